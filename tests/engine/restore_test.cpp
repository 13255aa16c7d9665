#include "engine/restore.h"

#include <filesystem>
#include <functional>

#include "engine/install.h"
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
    const auto r = restore(game_, real_system(), manifest_targets, [&](const Progress& p) {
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
    write_bytes(target(1) + ".gamebak", "whatever the backup holds");
    const auto r = restore(game_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message,
              "Juego restaurado al inglés original (1 archivos).\nSin copia de seguridad (no se "
              "habían parcheado): a036, a035, a038, sharedassets0.assets, a024.");
    EXPECT_EQ(testing_support::read_bytes(target(1)), "whatever the backup holds");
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

#ifdef HM2_TEST_POSIX
// A backup that is a FIFO or a link to a device is refused at once, with
// what it is; the game file stays as it was.
TEST_F(Restore, ABackupThatIsNoRegularFileIsRefusedAtOnce) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        std::string message;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { testing_support::make_fifo(path); },
         "No se pudo restaurar a035: es una tubería con nombre (FIFO), no un archivo normal"},
        {"a link to /dev/zero",
         [](const std::string& path) { testing_support::symbolic_link("/dev/zero", path); },
         "No se pudo restaurar a035: es un dispositivo, no un archivo normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        ASSERT_TRUE(install(game_).ok);
        ASSERT_TRUE(platform::remove_file(target(2) + ".gamebak"));
        c.plant(target(2) + ".gamebak");
        const auto r = restore(game_);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(same_content(target(2), translated(2)));
        EXPECT_FALSE(file_exists(target(2) + ".new"));
    }
}
#endif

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
