#include "engine/install.h"
#include "engine/layout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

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

std::string suffix(std::size_t applied) {
    return testing_support::install_failure_suffix(applied);
}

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
    // Renames alternate: a target's backup put in place, then its decoded
    // file. The decoded file may replace the target only once the backup,
    // flushed beside the decoding, is in place.
    for (int k = 0; k < 6; ++k) {
        system_.before(FailingSystem::kRename, 2 * k + 2, [this, k] {
            expect_backup(k, true);
            EXPECT_TRUE(file_exists(target(k) + ".new")) << "target " << k;
        });
    }
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(
        r.message,
        "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el juego en español!");
    for (std::size_t i = 0; i < 6; ++i) {
        expect_translated(i);
        expect_backup(i, true);
    }
    EXPECT_EQ(get_status(game_).state, GameState::patched);
    // No payload ever reaches the disk: the staging folder holds the decoder.
    std::vector<std::string> staged;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::u8path(staging())))
        staged.push_back(entry.path().filename().string());
    EXPECT_EQ(staged, std::vector<std::string>{platform::executable_name(layout::kDecoderStem)});
}

// Nothing is called done before it is on the disk: every file that takes a
// name something relies on (the translation over a game file, a backup
// copied beside it, an original restored over a translation) is flushed
// before that rename, and the folders after the last one. Recorded in the
// order the calls are made, on whichever thread.
TEST_F(Install, EveryResultIsFlushedBeforeItTakesItsName) {
    class Recording : public FailingSystem {
    public:
        platform::Result<void> flush_file(const std::string& path) override {
            add("flush " + path);
            return FailingSystem::flush_file(path);
        }
        platform::Result<void> flush_folder(const std::string& folder) override {
            add("folder " + folder);
            return FailingSystem::flush_folder(folder);
        }
        platform::Result<void> rename_file(const std::string& from,
                                           const std::string& to) override {
            add("rename " + from + " > " + to);
            return FailingSystem::rename_file(from, to);
        }
        std::vector<std::string> log() const {
            const std::lock_guard lock(mutex_);
            return log_;
        }

    private:
        void add(std::string line) {
            const std::lock_guard lock(mutex_);
            log_.push_back(std::move(line));
        }
        mutable std::mutex mutex_;
        std::vector<std::string> log_;
    };
    // Each rename's source flushed before it (but a backup made as a second
    // name of the original, whose bytes are on the disk already); the folder
    // flushed after the last rename, before the run answered.
    const auto check = [](const std::vector<std::string>& log, std::size_t renames_at_least,
                          const std::string& folder, bool links) {
        std::size_t renames = 0, last_rename = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (!log[i].starts_with("rename ")) continue;
            ++renames;
            last_rename = i;
            const std::string from = log[i].substr(7, log[i].find(" > ") - 7);
            if (links && from.ends_with(".gamebak.part")) continue;
            bool flushed = false;
            for (std::size_t k = 0; k < i && !flushed; ++k) flushed = log[k] == "flush " + from;
            EXPECT_TRUE(flushed) << log[i];
        }
        EXPECT_GE(renames, renames_at_least);
        const auto folder_flush = std::find(log.begin(), log.end(), "folder " + folder);
        EXPECT_NE(folder_flush, log.end());
        EXPECT_GT(folder_flush - log.begin(), static_cast<std::ptrdiff_t>(last_rename));
    };
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "backups as links" : "backups as copies");
        fresh_folders();
        lay("oooooo");
        const std::string folder = target(0).substr(0, target(0).find_last_of("/\\"));
        Recording installing;
        if (!links) installing.refuse_links();
        ASSERT_TRUE(install(game_, installing).ok);
        // Six translations, and as copies six backups too.
        check(installing.log(), links ? 6 : 12, folder, links);
        Recording restoring;
        ASSERT_TRUE(restore(game_, restoring).ok);
        check(restoring.log(), 6, folder, false);
    }
}

TEST_F(Install, ReadsAgainADecodedFileThatIsNotTheOneItWrote) {
    // A second installer replaces the decoded file between its writing and
    // its rename: the digest of the bytes written no longer speaks for the
    // file in place, which is read again.
    lay("oooooo");
    system_.before(FailingSystem::kRename, 2, [&] {
        ASSERT_TRUE(platform::rename_file(target(0) + ".new", target(0) + ".new.theirs"));
        write_bytes(target(0) + ".new", "another installer's half-written file");
    });
    const auto r = install(game_, system_);
    EXPECT_EQ(r.message,
              "a036 quedó con un hash distinto del esperado. No lances el juego." + suffix(0));
    expect_backup(0, true);
}

TEST_F(Install, RelativeFoldersThatLookLikeOptions) {
    // A game folder given as "-dash" and a temporary folder "-x", both
    // relative to the current folder, reach the decoder as absolute paths.
    testing_support::ScopedCurrentDir here(root_.path());
    testing_support::lay_game(root_ / "-dash", "original");
    testing_support::ScopedEnv temp(testing_support::temp_variable(), "-x");
    const auto r = install("-dash", system_);
    EXPECT_TRUE(r.ok) << r.message;
    for (const auto& relative : testing_support::sample_relative_paths())
        EXPECT_TRUE(same_content(engine::target_path(root_ / "-dash", relative),
                                 testing_support::sample_file("translated", relative)));
    EXPECT_TRUE(platform::is_directory(root_ / ("-x/" + testing_support::staging_folder_name())));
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
    std::vector<std::string> each;  // the step of every report
};

const char* step_text(Step s) {
    switch (s) {
        case Step::checking:
            return "checking";
        case Step::backup:
            return "backup";
        case Step::applying:
            return "applying";
        case Step::verifying:
            return "verifying";
        case Step::restoring:
            return "restoring";
    }
    return "?";
}

ProgressSink listener(Heard& heard) {
    return [&heard](const Progress& p) {
        const std::string step = std::to_string(p.number) + " " + p.key + " " + step_text(p.step);
        if (heard.steps.empty() || heard.steps.back() != step) heard.steps.push_back(step);
        heard.fractions.push_back(p.fraction);
        heard.each.push_back(step);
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

TEST_F(Install, ADecodeReportsThePayloadFedAndTheResultWritten) {
    // Between its start and its end, a decode reports as its payload goes
    // to the decoder and as its result is written, not only at both ends.
    lay("oooooo");
    Heard heard;
    ASSERT_TRUE(install(game_, system_, embedded_targets, listener(heard)).ok);
    const std::string applying = "5 " + sample_keys()[4] + " applying";
    std::vector<double> seen;
    for (std::size_t i = 0; i < heard.each.size(); ++i)
        if (heard.each[i] == applying) seen.push_back(heard.fractions[i]);
    ASSERT_GE(seen.size(), 3u) << "the decode reported only as it started and ended";
    EXPECT_LT(seen.front(), seen[1]);
    EXPECT_LT(seen[1], seen.back());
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
    for (const auto& step : refused.steps)
        EXPECT_NE(step.find("checking"), std::string::npos) << step;
}

TEST_F(Install, CompletesAPartialInstall) {
    lay("ottott");
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message,
              "Parche instalado correctamente (2 archivo(s) aplicados, 4 ya lo estaban).");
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
        int translated;             // targets changed before the failure
        bool decoded_left = false;  // the decoded file stays beside the target
    };
    const std::string err = "fallo simulado (os error 99)";
    // The stand-in child plays a decoder that takes some of its input, writes
    // part of its output, then dies.
    const auto dies = [](int nth) {
        return [nth](FailingSystem& s) { s.run_instead(nth, testing_support::child_exe()); };
    };
    const std::vector<Case> cases = {
        // Backups as copies, where the file system takes no links.
        {"backup copy fails",
         [](FailingSystem& s) {
             s.refuse_links();
             s.fail_on(FailingSystem::kCopy, 1);
         },
         "No se pudo hacer copia de seguridad de a036: " + err + suffix(0), 0},
        // Flushes: a036's backup, a036's decoded file, a021's backup.
        {"backup flush fails",
         [](FailingSystem& s) {
             s.refuse_links();
             s.fail_on(FailingSystem::kFlush, 3);
         },
         "No se pudo hacer copia de seguridad de a021: " + err + suffix(1), 1},
        {"backup rename fails",
         [](FailingSystem& s) {
             s.refuse_links();
             s.fail_on(FailingSystem::kRename, 3);
         },
         "No se pudo hacer copia de seguridad de a021: " + err + suffix(1), 1},
        // Backups as second names.
        {"backup link rename fails", [](FailingSystem& s) { s.fail_on(FailingSystem::kRename, 3); },
         "No se pudo hacer copia de seguridad de a021: " + err + suffix(1), 1},
        {"link refused, then the copy made instead fails",
         [](FailingSystem& s) {
             s.fail_on(FailingSystem::kLink, 2);
             s.fail_on(FailingSystem::kCopy, 1);
         },
         "No se pudo hacer copia de seguridad de a021: " + err + suffix(1), 1},
        // Flushes: the decoded a036, a021 and a035, then a035's copy.
        {"link refused, then the copy made instead cannot be flushed",
         [](FailingSystem& s) {
             s.fail_on(FailingSystem::kLink, 3);
             s.fail_on(FailingSystem::kFlush, 4);
         },
         "No se pudo hacer copia de seguridad de a035: " + err + suffix(2), 2},
        {"decoder cannot start", [](FailingSystem& s) { s.fail_on(FailingSystem::kRun, 1); },
         "No se pudo ejecutar xdelta3 para a036: " + err + suffix(0), 0},
        {"decoder fails at the third target",
         [](FailingSystem& s) {
             s.answer_run(3, {1, "out", "xdelta3: target window checksum mismatch\n"});
         },
         "xdelta3 falló al aplicar el parche a a035.\nxdelta3: target window checksum mismatch\n" +
             suffix(2),
         2},
        {"decoder killed mid-stream", dies(2),
         "xdelta3 falló al aplicar el parche a a021.\n" + testing_support::killed_decoder_line() +
             suffix(1),
         1},
        {"decoder exits non-zero mid-stream", dies(3),
         "xdelta3 falló al aplicar el parche a a035.\nxd: bad" + suffix(2), 2},
        {"decoder rejects the payload at its first bytes",
         [](FailingSystem& s) { s.feed_instead(1, std::string(4u << 20, 'z')); },
         "xdelta3 falló al aplicar el parche a a036.\nxdelta3: ", 0},
        {"the decoded file cannot be flushed",
         [](FailingSystem& s) { s.fail_on(FailingSystem::kFlush, 2, "E/S (os error 5)"); },
         "No se pudo escribir a021: E/S (os error 5)" + suffix(1), 1},
        {"output write fails part-way",
         [](FailingSystem& s) {
             s.fail_on(FailingSystem::kOutput, 1, "disco lleno (os error 28)");
         },
         "No se pudo escribir a036: disco lleno (os error 28)" + suffix(0), 0},
        {"rename and copy both fail",
         [](FailingSystem& s) {
             s.refuse_links();
             s.fail_on(FailingSystem::kRename, 2, "renombrar (os error 5)");
             s.fail_on(FailingSystem::kCopy, 2, "copiar (os error 32)");
         },
         "No se pudo escribir a036: renombrar (os error 5)" + suffix(0), 0, true},
    };
    for (const auto& c : cases) {
        fresh_folders();
        lay("oooooo");
        FailingSystem system;
        c.arrange(system);
        // What the stand-in does when it plays the decoder: killed after part
        // of its output in one case, exiting with 1 in the other.
        testing_support::ScopedEnv child("HM2_TEST_CHILD",
                                         c.translated == 1
                                             ? "in:100 outn:300000 kill"
                                             : "in:100 outn:300000 errhex:78643a20626164 exit:1");
        const auto r = install(game_, system);
        EXPECT_FALSE(r.ok) << c.name;
        // The decoder's own words may follow "xdelta3: ".
        if (c.message.ends_with("xdelta3: ")) {
            EXPECT_TRUE(r.message.starts_with(c.message) &&
                        r.message.ends_with(suffix(c.translated)))
                << c.name << ": " << r.message;
        } else {
            std::string message = r.message;
            std::erase(message, '\r');
            EXPECT_EQ(message, c.message) << c.name;
        }
        EXPECT_EQ(file_exists(target(c.translated) + ".new"), c.decoded_left) << c.name;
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
    EXPECT_EQ(
        r.message,
        "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el juego en español!");
    expect_translated(0);
}

// A result is judged by its digest before it replaces anything: a wrong one
// goes, and the original stays in place, so the folder is still one that
// install can finish once the cause is gone. A backup made as a copy (beside
// the decoding) stays beside it; one made as a second name is given only to
// a target whose translation is right, so there is none.
TEST_F(Install, AWrongResultNeverReplacesItsTarget) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "copies");
        fresh_folders();
        lay("oooooo");
        FailingSystem system;
        if (!links) system.refuse_links();
        auto targets = *embedded_targets();
        targets[2].patched_digest = "00000000000000000000000000000000";
        const auto r = install(game_, system, [&] { return targets; });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message,
                  "a035 quedó con un hash distinto del esperado. No lances el juego." + suffix(2));
        expect_translated(1);
        EXPECT_TRUE(same_content(target(2), original(2)));
        EXPECT_FALSE(file_exists(target(2) + ".new"));
        expect_backup(2, !links);
        EXPECT_EQ(get_status(game_, [&] { return targets; }).state, GameState::partially_patched);
    }
}

TEST_F(Install, WithoutPatchedDigestsDecodesEverythingUnverified) {
    lay("oooooo");
    auto targets = *embedded_targets();
    for (auto& t : targets) t.patched_digest.reset();
    const auto r = install(game_, system_, [&] { return targets; });
    EXPECT_TRUE(r.ok) << r.message;
    for (std::size_t i = 0; i < 6; ++i) expect_translated(i);
}

TEST_F(Install, AMissingPayloadIsNamed) {
    lay("oooooo");
    auto targets = *embedded_targets();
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
    EXPECT_EQ(install(game_, system).message,
              "a036 no coincide con la versión original esperada." + suffix(0));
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

// Where backups are copies (the file system takes no links), a target is
// copied while it is hashed only where the status check found the original
// and no backup of its own holds it yet: a translated target, or one already
// backed up, is hashed alone and nothing is written for it.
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
        system.refuse_links();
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

// Where the file system takes hard links a backup is the original itself
// under a second name: nothing is copied, and its bytes and permission bits
// are the original's. Where it takes none (FAT32, exFAT: the folder's probe
// says so) the backup is a copy that keeps the same bits. Either way the
// translated game file and its backup are two different files afterwards,
// and restore brings back each original with its bits.
TEST_F(Install, BacksUpByLinkWhereTheFileSystemTakesLinksElseByCopy) {
    namespace fs = std::filesystem;
    const auto mode = [](const std::string& path) {
        return fs::status(fs::u8path(path)).permissions() & fs::perms::mask;
    };
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "copies");
        fresh_folders();
        lay("oooooo");
#ifdef HM2_TEST_POSIX
        const auto read_only =
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        fs::permissions(fs::u8path(target(0)), read_only);
        fs::permissions(fs::u8path(target(1)), read_only | fs::perms::owner_write |
                                                   fs::perms::owner_exec | fs::perms::group_exec |
                                                   fs::perms::others_exec);
#endif
        std::vector<platform::FileId> ids;
        std::vector<fs::perms> modes;
        for (std::size_t i = 0; i < 6; ++i) {
            ids.push_back(platform::file_id(target(i)).value());
            modes.push_back(mode(target(i)));
        }
        FailingSystem system;
        if (!links) system.refuse_links();
        const auto r = install(game_, system);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(system.count(FailingSystem::kCopy), links ? 0 : 6);
        EXPECT_EQ(system.count(FailingSystem::kLink), links ? 6 : 0);
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const std::string backup = target(i) + ".gamebak";
            expect_translated(i);
            expect_backup(i, true);
            EXPECT_EQ(platform::file_id(backup).value() == ids[i], links);
            EXPECT_TRUE(testing_support::separate_regular_file(backup, target(i)));
            EXPECT_FALSE(platform::same_file(backup, target(i)));
#ifdef HM2_TEST_POSIX
            EXPECT_EQ(mode(backup), modes[i]);
            EXPECT_EQ(mode(target(i)), modes[i]);
#endif
        }
        EXPECT_TRUE(restore(game_, system).ok);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(same_content(target(i), original(i))) << i;
            EXPECT_EQ(mode(target(i)), modes[i]) << i;
        }
    }
}

// A link refused at the moment it is made (a share that takes some links
// and not others), where the folder's probe said links work: that backup is
// copied instead, and the install goes on.
TEST_F(Install, ALinkRefusedAtTheMomentFallsBackToACopy) {
    lay("oooooo");
    system_.fail_on(FailingSystem::kLink, 2);
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(system_.count(FailingSystem::kCopy), 1);
    for (std::size_t i = 0; i < 6; ++i) {
        expect_translated(i);
        expect_backup(i, true);
    }
    EXPECT_FALSE(file_exists(target(1) + ".gamebak.part"));
}

// A link refused mid-run falls back to a copy, which the room asked for
// before the run did not count (it counted links): where the disk cannot
// hold the copy now, the run stops there, with nothing of that file left
// beside it and the files before it translated.
TEST_F(Install, ALinkRefusedWhereTheCopyHasNoRoomStops) {
    lay("oooooo");
    system_.fail_on(FailingSystem::kLink, 2);
    system_.before(FailingSystem::kLink, 2, [this] { system_.report_room(0); });
    const auto r = install(game_, system_);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(
        r.message.starts_with("No hay espacio suficiente en el disco del juego: hacen falta "))
        << r.message;
    EXPECT_TRUE(r.message.ends_with(suffix(1))) << r.message;
    expect_translated(0);
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_TRUE(same_content(target(i), original(i))) << i;
        EXPECT_FALSE(file_exists(target(i) + ".new")) << i;
        EXPECT_FALSE(file_exists(target(i) + ".gamebak.part")) << i;
    }
    EXPECT_EQ(system_.count(FailingSystem::kCopy), 0);
}

// A disk that takes every link but gives the second name an identity of
// its own (CIFS mounted with noserverino, some FUSE file systems): played
// here by a "link" that makes a copy. Such a backup could never be checked
// to be the original; the install copies the originals instead and goes
// on, never taking that for a file replaced meanwhile.
TEST_F(Install, ALinkThatIsAnotherFileFallsBackToACopy) {
    class NoRealLinks : public FailingSystem {
    public:
        platform::Result<void> link_file(const std::string& existing,
                                         const std::string& to) override {
            return platform::copy_file(existing, to);
        }
    };
    lay("oooooo");
    NoRealLinks system;
    const auto r = install(game_, system);
    EXPECT_TRUE(r.ok) << r.message;
    for (std::size_t i = 0; i < 6; ++i) {
        expect_translated(i);
        EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
        EXPECT_FALSE(file_exists(target(i) + ".gamebak.part")) << i;
    }
    EXPECT_TRUE(restore(game_, system).ok);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(same_content(target(i), original(i))) << i;
}

// While a target is decoded, the next one's hash is taken on a second
// thread where that hash reads the file alone (its backup will be a link,
// or is there already); where the hash is also the backup's copy, the next
// target is not touched before this one is done, so the disk holds one
// copy in the making at a time. Each decoder run waits (up to two seconds)
// for the hash ahead, which comes only when it is taken at once. Every
// target ends translated with its original backed up either way.
TEST_F(Install, HashesTheNextTargetWhileDecodingThisOne) {
    struct Case {
        const char* what;
        bool links;
        bool backed_up;
        bool ahead;
    };
    const std::vector<Case> cases = {
        {"links", true, false, true},
        {"copies made by an earlier run", false, true, true},
        {"copies made now", false, false, false},
    };
    // Counts the hashes started of each file.
    class System : public FailingSystem {
    public:
        platform::Result<std::string> file_md5(const std::string& path,
                                               const ChunkSeen& each_chunk) override {
            {
                const std::lock_guard lock(mutex_);
                ++started_[path];
            }
            return FailingSystem::file_md5(path, each_chunk);
        }
        int hashes_of(const std::string& path) {
            const std::lock_guard lock(mutex_);
            return started_[path];
        }

    private:
        std::mutex mutex_;
        std::map<std::string, int> started_;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        for (std::size_t i = 0; c.backed_up && i < 6; ++i) {
            ASSERT_TRUE(platform::copy_file(original(i), target(i) + ".gamebak"));
        }
        System system;
        if (!c.links) system.refuse_links();
        // At the decode of target k - 1: how often target k was hashed (once
        // by the status check, once more if ahead), and the copies made.
        std::vector<std::pair<int, int>> at_decode;
        for (int k = 1; k < 6; ++k)
            system.before(FailingSystem::kRun, k, [&, k] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (c.ahead && system.hashes_of(target(k)) < 2 &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                at_decode.emplace_back(system.hashes_of(target(k)),
                                       system.count(FailingSystem::kCopy));
            });
        const auto r = install(game_, system);
        EXPECT_TRUE(r.ok) << r.message;
        for (std::size_t i = 0; i < 6; ++i) {
            expect_translated(i);
            expect_backup(i, true);
        }
        ASSERT_EQ(at_decode.size(), 5u);
        for (int k = 1; k < 6; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(at_decode[k - 1].first, c.ahead ? 2 : 1);
            EXPECT_EQ(at_decode[k - 1].second, c.backed_up || c.links ? 0 : k);
        }
    }
}

// The largest later file whose backup will be a link is decoded beside the
// others from the moment the first decode starts: the first decode waits
// (up to a second) for a second one to start, which happens only when two
// run at once. Below the size from which a decode is worth a second decoder,
// and where backups are copies, one decoder runs at a time. The progress
// still goes forwards, and the result is the same.
TEST_F(Install, DecodesTheLargestFileBesideTheOthersWhereBackupsAreLinks) {
    struct Case {
        const char* what;
        bool links;
        std::optional<std::uint64_t> beside_from;  // nothing: the installer's own
        int at_once;
    };
    const std::vector<Case> cases = {
        {"links", true, 0, 2},
        {"links, every file too small to be worth it", true, std::nullopt, 1},
        {"copies", false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        FailingSystem system;
        if (!c.links) system.refuse_links();
        if (c.beside_from) system.decode_beside_from(*c.beside_from);
        system.before(FailingSystem::kRun, 1, [&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (system.count(FailingSystem::kRun) < 2 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        Heard heard;
        const auto r = install(game_, system, embedded_targets, listener(heard));
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(system.most_run_at_once(), c.at_once);
        expect_forward_to(heard, 1.0);
        for (std::size_t i = 0; i < 6; ++i) {
            expect_translated(i);
            expect_backup(i, true);
        }
    }
}

// The first file fails while the largest one is decoded beside it: the run
// ends the decode ahead at once, instead of waiting out a file nobody will
// take, and leaves nothing of it behind. That decoder is played by a run
// that writes its output slowly and steadily for seconds, as xdelta3 does
// on a file of the real size, and stops when told to as a real run does
// (its output refused ends the child).
TEST_F(Install, AFailureEndsTheDecodeAhead) {
    const auto keys = sample_keys();
    class Slow : public FailingSystem {
    public:
        explicit Slow(std::string slow_source) : slow_source_(std::move(slow_source)) {}
        platform::Result<platform::ProcessResult> run_process(
            const std::string& program, const std::vector<std::string>& arguments,
            const platform::ProcessStreams& streams) override {
            if (arguments.empty() || !arguments.back().ends_with(slow_source_))
                return FailingSystem::run_process(program, arguments, streams);
            started = true;
            const std::string chunk(4096, 'x');
            const auto bytes = std::as_bytes(std::span(chunk));
            for (int i = 0; i < 500; ++i) {  // five seconds
                if (auto r = streams.on_output(bytes); !r) {
                    stopped = true;
                    return platform::fail(r.error());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return platform::ProcessResult{0, "", ""};
        }
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};

    private:
        std::string slow_source_;
    };
    lay("oooooo");
    Slow system(keys[4]);
    system.decode_beside_from(0);
    system.answer_run_for(keys[0], {1, "", "xdelta3: target window checksum mismatch\n"});
    // The first file's decode fails once the one ahead has started.
    system.before(FailingSystem::kRun, 1, [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!system.started && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto started = std::chrono::steady_clock::now();
    const auto r = install(game_, system);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.starts_with("xdelta3 falló al aplicar el parche a " + keys[0]))
        << r.message;
    EXPECT_TRUE(system.started);
    EXPECT_TRUE(system.stopped);
    EXPECT_LT(took, std::chrono::seconds(3));
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(same_content(target(i), original(i))) << i;
        EXPECT_FALSE(file_exists(target(i) + ".new")) << i;
    }
}

// A file decoded beside the others that turns out not to be wanted at its
// turn, or that is never reached, leaves nothing behind, and the run ends as
// it did when each file was decoded at its own turn. In the sample the
// largest file is the fifth, sharedassets0.assets.
TEST_F(Install, AFileDecodedBesideLeavesNothingWhereItIsNotWanted) {
    const auto keys = sample_keys();
    struct Case {
        const char* what;
        std::function<void(FailingSystem&)> arrange;
        bool ok;
        std::string message;
        std::string states;  // afterwards: 't' translated, 'o' original
    };
    const auto replace_with = [](const std::string& path, const std::string& from) {
        ASSERT_TRUE(platform::copy_file(from, path + ".other"));
        ASSERT_TRUE(platform::rename_file(path + ".other", path));
    };
    const platform::ProcessResult failed{1, "", "xdelta3: target window checksum mismatch\n"};
    const std::vector<Case> cases = {
        {"the run stops at the first file",
         [&](FailingSystem& s) { s.answer_run_for(keys[0], failed); }, false,
         "xdelta3 falló al aplicar el parche a " + keys[0] +
             ".\nxdelta3: target window checksum mismatch\n" + suffix(0),
         "oooooo"},
        {"its own decode fails", [&](FailingSystem& s) { s.answer_run_for(keys[4], failed); },
         false,
         "xdelta3 falló al aplicar el parche a " + keys[4] +
             ".\nxdelta3: target window checksum mismatch\n" + suffix(4),
         "tttto"},
        // Another program translated it as the first decode started (which
        // is before its own hash, on the second thread after its decode): it
        // is counted as translated already.
        {"it became the translation before its turn",
         [&](FailingSystem& s) {
             s.before(FailingSystem::kRun, 1, [&] { replace_with(target(4), translated(4)); });
         },
         true, "Parche instalado correctamente (5 archivo(s) aplicados, 1 ya lo estaban).",
         "tttttt"},
        // It changed as the first decode started, and an earlier backup
        // holds the original: it is decoded again from the backup, at the
        // same name.
        {"it changed before its turn",
         [&](FailingSystem& s) {
             ASSERT_TRUE(platform::copy_file(original(4), target(4) + ".gamebak"));
             s.before(FailingSystem::kRun, 1, [&] {
                 write_bytes(target(4) + ".changed", "changed meanwhile");
                 ASSERT_TRUE(platform::rename_file(target(4) + ".changed", target(4)));
             });
         },
         true,
         "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el juego en español!",
         "tttttt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        FailingSystem system;
        system.decode_beside_from(0);
        c.arrange(system);
        const auto r = install(game_, system);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(file_exists(target(i) + ".new"));
            if (c.states[i] == 't') {
                expect_translated(i);
            } else {
                expect_original_with_backup(i);
                expect_backup(i, false);
            }
        }
    }
}

// No step writes into a game file in place: a backup that is a second name
// of it would change with it. Each game file gets a second name outside the
// folder (a witness) before a run; afterwards the witness holds what the
// file held before, whichever way the backups are made and the translation
// put in place.
TEST_F(Install, AndRestoreNeverWriteIntoAGameFileInPlace) {
    struct Case {
        const char* what;
        bool links;
        std::function<void(FailingSystem&)> arrange;
    };
    const std::vector<Case> cases = {
        {"links", true, [](FailingSystem&) {}},
        {"copies", false, [](FailingSystem&) {}},
        // Where a rename is refused, the translation is copied into place.
        {"links, translation copied into place", true,
         [](FailingSystem& s) { s.fail_on(FailingSystem::kRename, 2); }},
        {"copies, translation copied into place", false,
         [](FailingSystem& s) { s.fail_on(FailingSystem::kRename, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        const auto witness = [&](std::size_t i) {
            return std::string(root_ / ("witness " + std::to_string(i)));
        };
        const auto watch = [&] {
            for (std::size_t i = 0; i < 6; ++i) {
                static_cast<void>(platform::remove_file(witness(i)));
                testing_support::hard_link(target(i), witness(i));
            }
        };
        watch();
        FailingSystem system;
        if (!c.links) system.refuse_links();
        c.arrange(system);
        const auto r = install(game_, system);
        EXPECT_TRUE(r.ok) << r.message;
        for (std::size_t i = 0; i < 6; ++i) {
            expect_translated(i);
            EXPECT_TRUE(same_content(witness(i), original(i))) << i;
        }
        watch();
        EXPECT_TRUE(restore(game_, system).ok);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(same_content(target(i), original(i))) << i;
            EXPECT_TRUE(same_content(witness(i), translated(i))) << i;
        }
    }
}

// A kill between the backup's link and the rename of the translation leaves
// the original with a backup that is a second name of it (and, a step
// earlier, a second name at the temporary backup's name beside a stale
// backup). Install goes on from there without a copy or a new link.
TEST_F(Install, GoesOnFromABackupThatIsASecondNameOfTheOriginal) {
    lay("oooooo");
    for (std::size_t i = 0; i < 3; ++i)
        testing_support::hard_link(target(i), target(i) + ".gamebak");
    for (std::size_t i = 3; i < 6; ++i) {
        write_bytes(target(i) + ".gamebak", "a backup of an older game build");
        testing_support::hard_link(target(i), target(i) + ".gamebak.part");
    }
    const auto r = install(game_, system_);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(system_.count(FailingSystem::kLink), 3);
    EXPECT_EQ(system_.count(FailingSystem::kCopy), 0);
    for (std::size_t i = 0; i < 6; ++i) {
        expect_translated(i);
        expect_backup(i, true);
        EXPECT_TRUE(testing_support::separate_regular_file(target(i) + ".gamebak", target(i)));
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
