#include "engine/install.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <thread>

#include "engine/restore.h"
#include "platform/files.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::FailingSystem;
using testing_support::file_exists;
using testing_support::read_bytes;
using testing_support::same_content;
using testing_support::write_bytes;

const std::string kSuffix = " archivo(s) antes del fallo; pulsa «Restaurar original» y vuelve a intentarlo.";
std::string suffix(int applied) { return "\nSe aplicaron " + std::to_string(applied) + kSuffix; }

class Install : public EngineTest {
protected:
    using EngineTest::EngineTest;

    void expect_translated(std::size_t i) const {
        EXPECT_TRUE(same_content(target(i), translated(i))) << "target " << i;
        EXPECT_FALSE(file_exists(target(i) + ".new")) << "target " << i;
    }
    void expect_original_with_backup(std::size_t i) const {
        EXPECT_TRUE(same_content(target(i), original(i))) << "target " << i;
    }
    void expect_backup(std::size_t i, bool present) const {
        EXPECT_EQ(file_exists(target(i) + ".gamebak"), present) << "target " << i;
        if (present) {
            EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << "target " << i;
        }
        EXPECT_FALSE(file_exists(target(i) + ".gamebak.part")) << "target " << i;
    }
    FailingSystem system_;
};

TEST_F(Install, PatchesAPristineFolderWithBackups) {
    lay("oooooo");
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el juego en español!");
    for (std::size_t i = 0; i < 6; ++i) {
        expect_translated(i);
        expect_backup(i, true);
    }
    EXPECT_EQ(get_status(game_).state, "Patched");
}

std::vector<std::string> sample_keys() {
    std::vector<std::string> keys;
    for (const auto& path : testing_support::sample_relative_paths())
        keys.push_back(path.substr(path.find_last_of("\\/") + 1));
    return keys;
}

// What a sink hears of a run: each file's steps in the order they happen,
// with the fraction of the run's bytes going only forwards, to 1 at the end.
struct Heard {
    std::vector<std::string> steps;  // "number key step", once per change
    std::vector<double> fractions;
    std::size_t count = 0;
    std::size_t reports = 0;
};

const char* step_text(Step s) {
    switch (s) {
        case Step::checking: return "checking";
        case Step::backup: return "backup";
        case Step::applying: return "applying";
        case Step::verifying: return "verifying";
        case Step::restoring: return "restoring";
    }
    return "?";
}

ProgressSink listener(Heard& heard) {
    return [&heard](const Progress& p) {
        const std::string step =
            std::to_string(p.number) + " " + p.key + " " + step_text(p.step);
        if (heard.steps.empty() || heard.steps.back() != step) heard.steps.push_back(step);
        heard.fractions.push_back(p.fraction);
        heard.count = p.count;
        ++heard.reports;
    };
}

void expect_forward_to(const Heard& heard, double last) {
    ASSERT_FALSE(heard.fractions.empty());
    for (std::size_t i = 1; i < heard.fractions.size(); ++i)
        EXPECT_LE(heard.fractions[i - 1], heard.fractions[i]) << "report " << i;
    EXPECT_GE(heard.fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ(heard.fractions.back(), last);
}

TEST_F(Install, ReportsEachFileAndStepWithTheShareOfBytesDone) {
    const auto keys = sample_keys();
    struct Case {
        std::string states;
        std::function<std::vector<std::string>()> steps;
        std::string message;
    };
    const auto all_steps = [&](const std::string& states) {
        std::vector<std::string> steps;
        for (std::size_t i = 0; i < 6; ++i)
            steps.push_back(std::to_string(i + 1) + " " + keys[i] + " checking");
        for (std::size_t i = 0; i < 6; ++i) {
            const std::string file = std::to_string(i + 1) + " " + keys[i] + " ";
            steps.push_back(file + "backup");
            if (states[i] == 'o') steps.push_back(file + "applying");
            steps.push_back(file + "verifying");
        }
        return steps;
    };
    const std::vector<Case> cases = {
        {"oooooo", [&] { return all_steps("oooooo"); },
         "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el juego en español!"},
        {"ottott", [&] { return all_steps("ottott"); },
         "Parche instalado correctamente (2 archivo(s) aplicados, 4 ya lo estaban)."},
    };
    for (const auto& c : cases) {
        fresh_folders();
        lay(c.states);
        Heard heard;
        const auto r = install(game_, system_, embedded_targets, listener(heard));
        EXPECT_TRUE(r.ok) << c.states;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(heard.steps, c.steps()) << c.states;
        EXPECT_EQ(heard.count, 6u);
        expect_forward_to(heard, 1.0);
        for (std::size_t i = 0; i < 6; ++i) expect_translated(i);
    }
}

TEST_F(Install, ProgressEndsWhereAFailureStopsTheRun) {
    lay("oooooo");
    system_.fail_on(FailingSystem::kRun, 3);  // the third target's decode
    Heard heard;
    const auto r = install(game_, system_, embedded_targets, listener(heard));
    EXPECT_FALSE(r.ok);
    const auto keys = sample_keys();
    ASSERT_FALSE(heard.steps.empty());
    EXPECT_EQ(heard.steps.back(), "3 " + keys[2] + " applying");
    expect_forward_to(heard, heard.fractions.back());
    EXPECT_LT(heard.fractions.back(), 1.0);
    // And a folder that cannot be patched reports nothing past its check.
    fresh_folders();
    lay("oxoooo");
    Heard refused;
    EXPECT_FALSE(install(game_, system_, embedded_targets, listener(refused)).ok);
    for (const auto& step : refused.steps) EXPECT_NE(step.find("checking"), std::string::npos) << step;
}

// A decoder slow enough to be watched: half of its output is on disk for a
// while before the real decoder runs.
TEST_F(Install, ReportsADecodeAsItsOutputGrows) {
    struct SlowDecoder : engine::RealSystem {
        platform::Result<platform::ProcessResult> run_process(
            const std::string& program, const std::vector<std::string>& arguments) override {
            const auto source = platform::file_size(arguments.at(3));
            const std::string half(source ? *source / 2 : 0, 'x');
            EXPECT_TRUE(platform::write_file(arguments.back(), std::as_bytes(std::span(half))));
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            return RealSystem::run_process(program, arguments);
        }
    } slow;
    lay("tooooo");  // the first target decoded is the second
    std::vector<double> applying;
    const auto r = install(game_, slow, embedded_targets, [&](const Progress& p) {
        if (p.number == 2 && p.step == Step::applying) applying.push_back(p.fraction);
    });
    EXPECT_TRUE(r.ok) << r.message;
    ASSERT_GE(applying.size(), 3u);
    // Between the decode's start and its end, at least one report in between.
    const auto between = std::count_if(applying.begin(), applying.end(), [&](double f) {
        return f > applying.front() && f < applying.back();
    });
    EXPECT_GE(between, 1);
}

TEST_F(Install, CompletesAPartialInstall) {
    lay("ottott");
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Parche instalado correctamente (2 archivo(s) aplicados, 4 ya lo estaban).");
    for (std::size_t i = 0; i < 6; ++i) {
        expect_translated(i);
        expect_backup(i, i == 0 || i == 3);
    }
}

TEST_F(Install, ATranslatedFolderWritesNothing) {
    lay("tttttt");
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Ya estaba instalado.");
    EXPECT_FALSE(file_exists(staging()));
    for (std::size_t i = 0; i < 6; ++i) expect_backup(i, false);
}

TEST_F(Install, RefusesWhatItCannotPatchWithTheStatusMessage) {
    std::vector<std::string> all_states = {"otxooo", "oo-ooo", "odoooo"};
#ifdef HM2_TEST_POSIX
    all_states.insert(all_states.end(), {"ofoooo", "ozoooo"});  // a FIFO, a link to /dev/zero
#endif
    for (const std::string& states : all_states) {
        fresh_folders();
        lay(states);
        const auto status = get_status(game_);
        const auto r = install(game_, system_);
        EXPECT_FALSE(r.ok) << states;
        EXPECT_EQ(r.message, status.message) << states;
        EXPECT_FALSE(file_exists(target(0) + ".gamebak")) << states;
    }
    const auto r = install(root_ / "no such folder", system_);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "No se encuentra esa carpeta.");
    EXPECT_FALSE(file_exists(staging()));
    EXPECT_EQ(system_.count(FailingSystem::kWrite), 0);
}

TEST_F(Install, StopsAtTheFirstFailureWithItsMessageAndCount) {
    struct Case {
        const char* name;
        std::function<void(FailingSystem&)> arrange;
        std::string message;
        int translated;  // targets changed before the failure
    };
    const std::string err = "fallo simulado (os error 99)";
    const std::vector<Case> cases = {
        {"backup copy fails", [](FailingSystem& s) { s.fail_on(FailingSystem::kCopy, 1); },
         "No se pudo hacer copia de seguridad de a036: " + err + suffix(0), 0},
        {"backup flush fails", [](FailingSystem& s) { s.fail_on(FailingSystem::kFlush, 2); },
         "No se pudo hacer copia de seguridad de a021: " + err + suffix(1), 1},
        {"payload write fails", [](FailingSystem& s) { s.fail_on(FailingSystem::kWrite, 3); },
         "No se pudo preparar a021.xdelta: " + err + suffix(1), 1},
        {"decoder cannot start", [](FailingSystem& s) { s.fail_on(FailingSystem::kRun, 1); },
         "No se pudo ejecutar xdelta3 para a036: " + err + suffix(0), 0},
        {"decoder fails at the third target",
         [](FailingSystem& s) { s.answer_run(3, {1, "out", "xdelta3: target window checksum mismatch\n"}); },
         "xdelta3 falló al aplicar el parche a a035.\nxdelta3: target window checksum mismatch\n" + suffix(2), 2},
        {"rename and copy both fail",
         [](FailingSystem& s) {
             s.fail_on(FailingSystem::kRename, 2, "renombrar (os error 5)");
             s.fail_on(FailingSystem::kCopy, 2, "copiar (os error 32)");
         },
         "No se pudo escribir a036: renombrar (os error 5)" + suffix(0), 0},
    };
    for (const auto& c : cases) {
        fresh_folders();
        lay("oooooo");
        FailingSystem system;
        c.arrange(system);
        const auto r = install(game_, system);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        for (int i = 0; i < 6; ++i) {
            if (i < c.translated) {
                expect_translated(i);
                expect_backup(i, true);
            } else if (i > c.translated) {
                EXPECT_TRUE(same_content(target(i), original(i))) << c.name << " target " << i;
                EXPECT_FALSE(file_exists(target(i) + ".gamebak")) << c.name << " target " << i;
            }
        }
        // The failing target keeps its original; a backup, if any, is whole.
        EXPECT_TRUE(same_content(target(c.translated), original(c.translated))) << c.name;
        if (file_exists(target(c.translated) + ".gamebak")) expect_backup(c.translated, true);
        EXPECT_FALSE(file_exists(target(c.translated) + ".gamebak.part")) << c.name;
    }
}

TEST_F(Install, ARenameThatFailsFallsBackToACopy) {
    lay("oooooo");
    system_.fail_on(FailingSystem::kRename, 2);  // the first rename puts the backup in place
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el juego en español!");
    expect_translated(0);
}

TEST_F(Install, VerifiesEveryResult) {
    lay("oooooo");
    auto targets = embedded_targets();
    targets[2].patched_digest = "00000000000000000000000000000000";
    const auto r = install(game_, system_, [&] { return targets; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "a035 quedó con un hash distinto del esperado. No lances el juego." + suffix(2));
    expect_translated(1);
    EXPECT_TRUE(same_content(target(2), translated(2)));
    expect_backup(2, true);
    EXPECT_EQ(get_status(game_, [&] { return targets; }).state, "Unrecognized");
}

TEST_F(Install, WithoutPatchedDigestsDecodesEverythingUnverified) {
    lay("oooooo");
    auto targets = embedded_targets();
    for (auto& t : targets) t.patched_digest.reset();
    const auto r = install(game_, system_, [&] { return targets; });
    EXPECT_TRUE(r.ok) << r.message;
    for (std::size_t i = 0; i < 6; ++i) expect_translated(i);
}

TEST_F(Install, AMissingPayloadIsNamed) {
    lay("oooooo");
    auto targets = embedded_targets();
    targets[0].payload_name = "A036.xdelta";
    const auto r = install(game_, system_, [&] { return targets; });
    EXPECT_EQ(r.message, "Falta el parche embebido para A036.xdelta." + suffix(0));
}

TEST_F(Install, ADecoderThatCannotBeStagedStopsBeforeTheGame) {
    lay("oooooo");
    system_.fail_on(FailingSystem::kWrite, 1, "disco lleno (os error 28)");
    const auto r = install(game_, system_);
    EXPECT_EQ(r.message, "No se pudo preparar xdelta3: disco lleno (os error 28)");
    for (std::size_t i = 0; i < 6; ++i) expect_backup(i, false);
}

TEST_F(Install, KeepsOnlyBackupsThatHoldTheOriginal) {
    lay("oooooo");
    write_bytes(target(0) + ".gamebak", "left by another tool");
    testing_support::lay_file(game_, testing_support::sample_relative_paths()[1], "original");
    ASSERT_TRUE(platform::copy_file(original(1), target(1) + ".gamebak"));
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok) << r.message;
    expect_backup(0, true);
    expect_backup(1, true);
}

TEST_F(Install, DecodesFromTheBackupWhenTheTargetChangedMeanwhile) {
    lay("oooooo");
    ASSERT_TRUE(platform::copy_file(original(0), target(0) + ".gamebak"));
    // The decoder is staged after the status check and before the walk: the
    // moment another program could change a file.
    system_.before(FailingSystem::kWrite, 1, [&] { write_bytes(target(0), "changed meanwhile"); });
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok) << r.message;
    expect_translated(0);
    expect_backup(0, true);

    fresh_folders();
    lay("oooooo");
    FailingSystem system;
    system.before(FailingSystem::kWrite, 1, [&] { write_bytes(target(0), "changed meanwhile"); });
    EXPECT_EQ(install(game_, system).message, "a036 no coincide con la versión original esperada." + suffix(0));
}

// Whatever stands at a side file's name is never written through: a link
// left at the temporary backup's or the decoded file's name is removed, not
// followed, and a backup counts only when it is a file of its own.
TEST_F(Install, NeverWritesThroughWhatStandsBesideATarget) {
    struct Case {
        const char* what;
        std::function<void()> plant;  // target 0 is the original meanwhile
    };
    const std::string outside = root_ / "outside/precious";
    const std::vector<Case> cases = {
        {"temporary backup hard-linked to the target",
         [&] { testing_support::hard_link(target(0), target(0) + ".gamebak.part"); }},
        {"decoded file hard-linked to a file elsewhere",
         [&] { testing_support::hard_link(outside, target(0) + ".new"); }},
#ifdef HM2_TEST_POSIX
        {"temporary backup a link to a file elsewhere",
         [&] { testing_support::symbolic_link(outside, target(0) + ".gamebak.part"); }},
        {"temporary backup a link to where a file could be made",
         [&] {
             testing_support::symbolic_link(root_ / "outside/made", target(0) + ".gamebak.part");
         }},
        {"backup a link to the target",
         [&] { testing_support::symbolic_link(target(0), target(0) + ".gamebak"); }},
        {"backup a link to an original elsewhere",
         [&] {
             write_bytes(root_ / "outside/original", read_bytes(original(0)));
             testing_support::symbolic_link(root_ / "outside/original", target(0) + ".gamebak");
         }},
        {"backup a FIFO", [&] { testing_support::make_fifo(target(0) + ".gamebak"); }},
        {"decoded file a link to a file elsewhere",
         [&] { testing_support::symbolic_link(outside, target(0) + ".new"); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        write_bytes(outside, "not to be touched");
        c.plant();
        const auto r = install(game_, system_);
        EXPECT_TRUE(r.ok) << r.message;
        for (std::size_t i = 0; i < 6; ++i) {
            expect_translated(i);
            expect_backup(i, true);
        }
        EXPECT_TRUE(testing_support::separate_regular_file(target(0) + ".gamebak", target(0)));
        EXPECT_EQ(read_bytes(outside), "not to be touched");
        EXPECT_FALSE(file_exists(root_ / "outside/made"));
        if (file_exists(root_ / "outside/original")) {
            EXPECT_TRUE(same_content(root_ / "outside/original", original(0)));
        }
        EXPECT_TRUE(restore(game_, system_).ok);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(same_content(target(i), original(i))) << i;
        EXPECT_EQ(read_bytes(outside), "not to be touched");
    }
}

// A target is copied while it is hashed only where the status check found
// the original and no backup of its own holds it yet: a translated target,
// or one already backed up, is hashed alone and nothing is written for it.
TEST_F(Install, CopiesWhileHashingOnlyWhereItExpectsTheOriginal) {
    struct Case {
        const char* what;
        const char* states;
        std::function<void()> backups;
        int copies;  // copies of targets into temporary backups
    };
    const auto back_up = [this](std::size_t i) {
        ASSERT_TRUE(platform::copy_file(original(i), target(i) + ".gamebak"));
    };
    const std::vector<Case> cases = {
        {"first install", "oooooo", [] {}, 6},
        {"translated targets without backups", "ottott", [] {}, 2},
        {"every target backed up", "oooooo",
         [&] {
             for (std::size_t i = 0; i < 6; ++i) back_up(i);
         },
         0},
        {"translated targets and backed-up originals", "ottott",
         [&] {
             back_up(0);
             back_up(3);
         },
         0},
        {"a stale backup", "oooooo",
         [&] {
             for (std::size_t i = 1; i < 6; ++i) back_up(i);
             write_bytes(target(0) + ".gamebak", "stale");
         },
         1},
        {"a backup that is the target under a second name", "oooooo",
         [&] {
             for (std::size_t i = 1; i < 6; ++i) back_up(i);
             testing_support::hard_link(target(0), target(0) + ".gamebak");
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay(c.states);
        c.backups();
        FailingSystem system;
        const auto r = install(game_, system);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(system.count(FailingSystem::kCopy), c.copies);
        for (std::size_t i = 0; i < 6; ++i) {
            expect_translated(i);
            expect_backup(i, c.states[i] == 'o');
        }
        EXPECT_TRUE(testing_support::separate_regular_file(target(0) + ".gamebak", target(0)));
    }
}

class InstallUnusualNames : public Install {
protected:
    InstallUnusualNames() : Install("Жук 日本 HOLLOWMERE 2 ñ", "temp Жук 日本") {}
};

TEST_F(InstallUnusualNames, PathsWithSpacesAndOtherScripts) {
    lay("oooooo");
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok) << r.message;
    for (std::size_t i = 0; i < 6; ++i) expect_translated(i);
    EXPECT_TRUE(platform::is_directory(staging()));
}

}  // namespace
}  // namespace engine
