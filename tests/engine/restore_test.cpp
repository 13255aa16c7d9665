#include "engine/restore.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/install.h"
#include "engine/layout.h"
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

class Restore : public EngineTest {};

TEST_F(Restore, BringsBackEveryOriginalAndKeepsTheBackups) {
    lay("oooooo");
    ASSERT_TRUE(install(game_).ok);
    platform::remove_file(target(3)).value();
    for (int round = 0; round < 2; ++round) {
        const auto r = restore(game_);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.message, "Juego restaurado al inglés original (6 archivos).");
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(same_content(target(i), original(i))) << i;
            EXPECT_TRUE(file_exists(target(i) + ".gamebak")) << i;
        }
    }
    EXPECT_EQ(get_status(game_).state, GameState::pristine);
}

// Each file with a backup is told as its copy starts and ends, with the
// share of the backups' bytes copied so far; files without one are passed by.
TEST_F(Restore, ReportsEachFileCopiedWithTheShareOfBytesDone) {
    lay("oooooo");
    ASSERT_TRUE(install(game_).ok);
    platform::remove_file(target(3) + ".gamebak").value();
    std::vector<std::size_t> numbers;
    std::vector<double> fractions;
    const auto r = restore(game_, real_system(), embedded_targets, [&](const Progress& p) {
        EXPECT_EQ(p.step, Step::restoring);
        EXPECT_EQ(p.count, 6u);
        const auto& path = testing_support::sample_relative_paths()[p.number - 1];
        EXPECT_EQ(p.key, path.substr(path.find_last_of("\\/") + 1));
        if (numbers.empty() || numbers.back() != p.number) numbers.push_back(p.number);
        fractions.push_back(p.fraction);
    });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(numbers, (std::vector<std::size_t>{1, 2, 3, 5, 6}));
    ASSERT_FALSE(fractions.empty());
    for (std::size_t i = 1; i < fractions.size(); ++i) EXPECT_LE(fractions[i - 1], fractions[i]);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST_F(Restore, NamesTheTargetsWithoutBackup) {
    lay("tttttt");
    write_bytes(target(1) + ".gamebak", read_bytes(original(1)));
    const auto r = restore(game_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message,
              "Juego restaurado al inglés original (1 archivos).\nSin copia de seguridad (no se "
              "habían parcheado): a036, a035, a038, sharedassets0.assets, a024.");
    EXPECT_TRUE(same_content(target(1), original(1)));
}

// Steam updates a game under the translation: it builds each changed file
// in its own download folder and moves it in under the file's name; files
// it does not change stay translated. Restore must then put back only what
// it can tell is a translation, never an older build over a newer one, and
// never a backup that is not the original. `states` is laid first (as
// EngineTest::lay; 'n' is a file of a newer game build moved in by rename),
// `backups` per target: 'o' the original, 's' something else, '-' none.
// `after` per target: as `states`, 'o' original, '-' missing.
TEST_F(Restore, WritesABackupBackOnlyOverATranslation) {
    const std::string left_alone =
        "\nSin tocar, porque no son ni el original ni la traducción (puede que Steam los haya "
        "actualizado): ";
    const std::string bad_backup =
        "\nSin restaurar, porque su copia de seguridad no es el original: ";
    const std::string verify =
        "\nVerifica la integridad de los archivos del juego en Steam para volver al inglés "
        "original.";
    const std::string five_restored =
        "Restaurados al inglés original 5 archivos, pero el juego no ha quedado en inglés "
        "original.";
    struct Case {
        const char* what;
        std::string states;
        std::string backups;
        bool ok;
        std::string message;
        std::string after;
        GameState state_after;
    };
    const std::vector<Case> cases = {
        {"Steam moved a newer a021 in beside five translated files", "tntttt", "oooooo", false,
         five_restored + left_alone + "a021." + verify, "onoooo", GameState::unrecognized},
        {"the only file with a backup was updated by Steam", "ntoooo", "o-----", false,
         "No se ha restaurado ningún archivo.\nSin copia de seguridad (no se habían parcheado): "
         "a021, a035, a038, sharedassets0.assets, a024." +
             left_alone + "a036." + verify,
         "ntoooo", GameState::unrecognized},
        {"a backup that is not the original beside a translated file", "tttttt", "osoooo", false,
         five_restored + bad_backup + "a021." + verify, "otoooo", GameState::partially_patched},
        {"a backup that is not the original for a missing file", "t-tttt", "osoooo", false,
         five_restored + bad_backup + "a021." + verify, "o-oooo", GameState::file_missing},
        {"a missing file with the original for a backup is made again", "t-t-tt", "oooooo", true,
         "Juego restaurado al inglés original (6 archivos).", "oooooo", GameState::pristine},
        {"an earlier release's translation is restored", "pppooo", "oooooo", true,
         "Juego restaurado al inglés original (6 archivos).", "oooooo", GameState::pristine},
        {"files already original stay as they are", "oootto", "sssoos", true,
         "Juego restaurado al inglés original (6 archivos).", "oooooo", GameState::pristine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        std::string laid = c.states;
        std::replace(laid.begin(), laid.end(), 'n', 'o');
        lay(laid);
        std::vector<std::string> newer(6);
        for (std::size_t i = 0; i < 6; ++i) {
            if (c.states[i] == 'n') {
                // Built in Steam's download folder, then moved in.
                newer[i] = "a newer build of " + testing_support::sample_relative_paths()[i];
                const std::string staged = root_ / ("downloading " + std::to_string(i));
                write_bytes(staged, newer[i]);
                platform::rename_file(staged, target(i)).value();
            }
            if (c.backups[i] == 'o') write_bytes(target(i) + ".gamebak", read_bytes(original(i)));
            if (c.backups[i] == 's') write_bytes(target(i) + ".gamebak", "another tool's file");
        }
        std::vector<platform::FileId> ids(6);
        for (std::size_t i = 0; i < 6; ++i)
            if (c.states[i] == 'o') ids[i] = platform::file_id(target(i)).value();

        const auto r = restore(game_);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
        for (std::size_t i = 0; i < 6; ++i) {
            switch (c.after[i]) {
                case 'o':
                    EXPECT_TRUE(same_content(target(i), original(i))) << i;
                    break;
                case 't':
                    EXPECT_TRUE(same_content(target(i), translated(i))) << i;
                    break;
                case 'n':
                    EXPECT_EQ(read_bytes(target(i)), newer[i]) << i;
                    break;
                case '-':
                    EXPECT_FALSE(file_exists(target(i))) << i;
                    break;
            }
            // An original in place is not even rewritten.
            if (c.states[i] == 'o') {
                EXPECT_EQ(platform::file_id(target(i)).value(), ids[i]) << i;
            }
            EXPECT_FALSE(file_exists(target(i) + ".new")) << i;
        }
        EXPECT_EQ(get_status(game_).state, c.state_after);
    }
}

TEST_F(Restore, NothingToRestore) {
    lay("tttttt");
    for (const std::string& path :
         {game_, root_ / "no such folder", std::string(), std::string(" \t")}) {
        const auto r = restore(path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "No hay copias de seguridad guardadas; nada que restaurar.");
    }
}

#ifdef HM2_TEST_POSIX
// A blank folder text joined with the targets' paths names files under the
// root of the file system, or here, relative to the current folder, under a
// folder named with blanks. Restore must look at none of them.
TEST_F(Restore, ABlankFolderTextTouchesNoPath) {
    const std::string blank = "  ";
    const std::string folder = root_ / blank;
    testing_support::lay_game(folder, "translated");
    for (const auto& relative : testing_support::sample_relative_paths())
        write_bytes(engine::target_path(folder, relative) + ".gamebak", "not for restore");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root_.path());
    const auto r = restore(blank);
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "No hay copias de seguridad guardadas; nada que restaurar.");
    for (const auto& relative : testing_support::sample_relative_paths())
        EXPECT_TRUE(same_content(engine::target_path(folder, relative),
                                 testing_support::sample_file("translated", relative)))
            << relative;
}
#endif

// Each game file is replaced whole or not at all: a copy that fails, even
// part-way, or a flush or rename that fails, leaves it as it was, and the
// temporary copy beside it is removed.
TEST_F(Restore, AFailedStepLeavesTheGameFileAsItWas) {
    struct Case {
        const char* what;
        std::function<void(FailingSystem&)> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"copy fails",
         [](FailingSystem& s) { s.fail_on(FailingSystem::kCopy, 3, "en uso (os error 32)"); },
         "No se pudo restaurar a035: en uso (os error 32)"},
        {"copy cut short", [](FailingSystem& s) { s.cut_copy(3, 1000); },
         "No se pudo restaurar a035: File too large (os error 27)"},
        {"flush fails",
         [](FailingSystem& s) { s.fail_on(FailingSystem::kFlush, 3, "E/S (os error 5)"); },
         "No se pudo restaurar a035: E/S (os error 5)"},
        {"rename fails",
         [](FailingSystem& s) { s.fail_on(FailingSystem::kRename, 3, "denegado (os error 5)"); },
         "No se pudo restaurar a035: denegado (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        ASSERT_TRUE(install(game_).ok);
        FailingSystem system;
        c.arrange(system);
        const auto r = restore(game_, system);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(same_content(target(i), i < 2 ? original(i) : translated(i))) << i;
            EXPECT_FALSE(file_exists(target(i) + ".new")) << i;
            EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
        }
    }
}

// An original in place is never replaced, whatever its backup holds; a
// backup that is not a regular file of its own is never used, and the
// message names it. Each case is laid on real files; `after` gives what each
// target must hold afterwards ('o' original, 't' translated, 'x' the other
// content laid).
TEST_F(Restore, NeverReplacesAnOriginalAndUsesOnlyBackupsOfTheirOwn) {
    const std::string stale = "a backup of an older game build";
    const std::string refused_a035 = "No se pudo restaurar a035: ";
    const std::string unusable =
        " no es una copia de seguridad utilizable (es un enlace, una carpeta, un archivo "
        "especial o el propio archivo del juego con otro nombre).";
    struct Case {
        const char* what;
        std::string states;  // laid first, as EngineTest::lay
        std::function<void()> backups;
        bool ok;
        std::string message;  // "{backup2}" stands for target 2's backup path
        std::string after;
    };
    const auto stale_backups = [this, stale](const std::string& which) {
        return [this, stale, which] {
            for (std::size_t i = 0; i < 6; ++i)
                if (which[i] == 's')
                    write_bytes(target(i) + ".gamebak", stale);
                else if (which[i] == 'o')
                    write_bytes(target(i) + ".gamebak", read_bytes(original(i)));
        };
    };
    std::vector<Case> cases = {
        {"a pristine folder with stale backups", "oooooo", stale_backups("ssssss"), true,
         "Juego restaurado al inglés original (6 archivos).", "oooooo"},
        {"a partly translated folder whose originals have stale backups", "ttoooo",
         stale_backups("oossss"), true, "Juego restaurado al inglés original (6 archivos).",
         "oooooo"},
        {"neither original nor translation: left as it is, whatever its backup holds", "oxoooo",
         stale_backups("-o----"), false,
         "No se ha restaurado ningún archivo.\nSin copia de seguridad (no se habían parcheado): "
         "a036, a035, a038, sharedassets0.assets, a024.\nSin tocar, porque no son ni el "
         "original ni la traducción (puede que Steam los haya actualizado): a021.\nVerifica la "
         "integridad de los archivos del juego en Steam para volver al inglés original.",
         "oxoooo"},
        {"a backup hard-linked to its translated game file", "tttttt",
         [this] { testing_support::hard_link(target(2), target(2) + ".gamebak"); }, false,
         refused_a035 + "{backup2}" + unusable, "tttttt"},
        {"a folder for a backup", "tttttt",
         [this] { write_bytes(target(2) + ".gamebak/inside", "x"); }, false,
         refused_a035 + "{backup2}" + unusable, "tttttt"},
        {"a hard-linked backup beside an original counts as restored", "oooooo",
         [this] { testing_support::hard_link(target(2), target(2) + ".gamebak"); }, true,
         "Juego restaurado al inglés original (1 archivos).\nSin copia de seguridad (no se "
         "habían parcheado): a036, a021, a038, sharedassets0.assets, a024.",
         "oooooo"},
    };
#ifdef HM2_TEST_POSIX
    cases.push_back({"a backup that links to its translated game file", "tttttt",
                     [this] { testing_support::symbolic_link(target(2), target(2) + ".gamebak"); },
                     false, refused_a035 + "{backup2}" + unusable, "tttttt"});
    cases.push_back({"a FIFO for a backup", "tttttt",
                     [this] { testing_support::make_fifo(target(2) + ".gamebak"); }, false,
                     refused_a035 + "{backup2}" + unusable, "tttttt"});
    cases.push_back(
        {"a backup that links to /dev/zero", "tttttt",
         [this] { testing_support::symbolic_link("/dev/zero", target(2) + ".gamebak"); }, false,
         refused_a035 + "{backup2}" + unusable, "tttttt"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay(c.states);
        c.backups();
        const auto r = restore(game_);
        EXPECT_EQ(r.ok, c.ok);
        std::string message = c.message;
        if (const auto at = message.find("{backup2}"); at != std::string::npos)
            message.replace(at, 9, target(2) + ".gamebak");
        EXPECT_EQ(r.message, message);
        for (std::size_t i = 0; i < 6; ++i) {
            const char want = c.after[i];
            if (want == 'o') {
                EXPECT_TRUE(same_content(target(i), original(i))) << i;
            } else if (want == 't') {
                EXPECT_TRUE(same_content(target(i), translated(i))) << i;
            } else {
                EXPECT_EQ(read_bytes(target(i)), "not a game file " + std::to_string(i)) << i;
            }
        }
    }
}

// A game file that cannot be read cannot be judged: restore writes nothing
// and names it (a folder in its place here; on Windows a file the game
// holds open without sharing is refused as in use, by the check before).
TEST_F(Restore, AGameFileThatCannotBeReadStopsItBeforeAnythingIsWritten) {
    lay("tdtttt");
    for (std::size_t i = 0; i < 6; ++i)
        write_bytes(target(i) + ".gamebak", read_bytes(original(i)));
    const auto r = restore(game_);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(
        r.message.starts_with("No se pudo restaurar a021: no se pudo leer " + target(1) + ": "))
        << r.message;
    for (std::size_t i : {0, 2, 3, 4, 5}) EXPECT_TRUE(same_content(target(i), translated(i))) << i;
}

// The room check counts only the copies restore will make: a folder whose
// originals are all in place needs none, even on a full disk.
TEST_F(Restore, NeedsNoRoomForCopiesItDoesNotMake) {
    lay("oooooo");
    for (std::size_t i = 0; i < 6; ++i) write_bytes(target(i) + ".gamebak", "stale");
    FailingSystem full;
    full.report_room(0);
    const auto r = restore(game_, full);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Juego restaurado al inglés original (6 archivos).");

    lay("tttttt");
    const auto refused = restore(game_, full);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.starts_with("No hay espacio suficiente en el disco del juego"))
        << refused.message;
}

// What a cut-short install or restore left beside the targets, and the
// probes of a killed check, go with the next restore or install.
TEST_F(Restore, AndInstallRemoveTheLeftoversOfACutShortRun) {
    for (const bool installing : {false, true}) {
        SCOPED_TRACE(installing ? "install" : "restore");
        fresh_folders();
        lay("oooooo");
        ASSERT_TRUE(install(game_).ok);
        if (installing) {
            ASSERT_TRUE(restore(game_).ok);
        }
        const std::string folder = target(0).substr(0, target(0).find_last_of("/\\"));
        const std::string probe =
            platform::join_path(folder, std::string(layout::kProbePrefix) + "0123456789abcdef" +
                                            std::string(layout::kProbeSuffix));
        write_bytes(probe, "");
        for (std::size_t i = 0; i < 6; ++i) {
            write_bytes(target(i) + ".gamebak.part", "half a backup");
            write_bytes(target(i) + ".new", "half a decoded file");
        }
        const auto r = installing ? install(game_) : restore(game_);
        EXPECT_TRUE(r.ok) << r.message;
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_FALSE(file_exists(target(i) + ".gamebak.part")) << i;
            EXPECT_FALSE(file_exists(target(i) + ".new")) << i;
        }
        EXPECT_FALSE(file_exists(probe));
    }
}

// What a cut-short run left takes room on the game's disk: restore removes
// it before it asks for the room of its copies, so that it is not refused
// for want of the room those leftovers took. The room is read with none
// left.
TEST_F(Restore, RemovesTheLeftoversBeforeItAsksForRoom) {
    class Watching : public FailingSystem {
    public:
        explicit Watching(std::function<bool()> leftovers) : leftovers_(std::move(leftovers)) {}
        platform::Result<platform::VolumeSpace> volume_space(const std::string& folder) override {
            ++asked;
            if (leftovers_()) seen_leftovers = true;
            return FailingSystem::volume_space(folder);
        }
        int asked = 0;
        bool seen_leftovers = false;

    private:
        std::function<bool()> leftovers_;
    };
    lay("oooooo");
    ASSERT_TRUE(install(game_).ok);
    for (std::size_t i = 0; i < 6; ++i) {
        write_bytes(target(i) + ".new", read_bytes(translated(i)));
        write_bytes(target(i) + ".gamebak.part", read_bytes(original(i)));
    }
    Watching system([&] {
        for (std::size_t i = 0; i < 6; ++i)
            if (file_exists(target(i) + ".new") || file_exists(target(i) + ".gamebak.part"))
                return true;
        return false;
    });
    const auto r = restore(game_, system);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_GT(system.asked, 0);
    EXPECT_FALSE(system.seen_leftovers);
}

// Deduplicating tools hard-link each file of a restored folder to its
// backup, as both hold the same bytes; a player may link one to the other.
// Such a backup is the game file itself: it needs no copy, counts as
// restored, and both keep every byte. Install then makes a backup of its
// own before it changes the file.
TEST_F(Restore, ABackupThatIsTheGameFileItselfCountsAsRestored) {
    struct Case {
        const char* what;
        std::function<void(std::size_t)> link;  // for target i, its backup holding the original
    };
    const std::vector<Case> cases = {
        {"hard links",
         [this](std::size_t i) {
             testing_support::lay_file(game_, testing_support::sample_relative_paths()[i],
                                       "original");
             testing_support::hard_link(target(i), target(i) + ".gamebak");
         }},
#ifdef HM2_TEST_POSIX
        {"game files linked to their backups",
         [this](std::size_t i) {
             write_bytes(target(i) + ".gamebak", read_bytes(original(i)));
             testing_support::symbolic_link(target(i) + ".gamebak", target(i));
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        for (std::size_t i = 0; i < 6; ++i) c.link(i);
        for (int round = 0; round < 2; ++round) {
            const auto r = restore(game_);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.message, "Juego restaurado al inglés original (6 archivos).");
            for (std::size_t i = 0; i < 6; ++i) {
                EXPECT_TRUE(same_content(target(i), original(i))) << i;
                EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
            }
        }
        EXPECT_TRUE(install(game_).ok);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(same_content(target(i), translated(i))) << i;
            EXPECT_TRUE(testing_support::separate_regular_file(target(i) + ".gamebak", target(i)))
                << i;
            EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
        }
        EXPECT_TRUE(restore(game_).ok);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(same_content(target(i), original(i))) << i;
    }
}

// A leftover "<file>.new" (a killed restore or install leaves one) may be a
// link; the copy that restore makes there removes it and never writes
// through it.
TEST_F(Restore, NeverWritesThroughALeftoverTemporaryFile) {
    lay("oooooo");
    ASSERT_TRUE(install(game_).ok);
    const std::string outside = root_ / "outside/precious";
    write_bytes(outside, "not to be touched");
    testing_support::hard_link(target(0) + ".gamebak", target(0) + ".new");
    testing_support::hard_link(outside, target(1) + ".new");
#ifdef HM2_TEST_POSIX
    testing_support::symbolic_link(outside, target(2) + ".new");
    testing_support::symbolic_link(root_ / "outside/made", target(3) + ".new");
#endif
    const auto r = restore(game_);
    EXPECT_TRUE(r.ok) << r.message;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(same_content(target(i), original(i))) << i;
        EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
        EXPECT_FALSE(file_exists(target(i) + ".new")) << i;
    }
    EXPECT_EQ(read_bytes(outside), "not to be touched");
    EXPECT_FALSE(file_exists(root_ / "outside/made"));
}

}  // namespace
}  // namespace engine
