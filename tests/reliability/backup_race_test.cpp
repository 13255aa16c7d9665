// A target that changes after the status check, before install reaches it.
// Two installers at once meet this for real (tests/reliability/concurrent.py),
// but only now and then; the engine's system seam makes it happen every time,
// on real files: just before target 0 is read for its backup, the file is
// replaced as the other program would replace it. Where backups are copies,
// install hashes the target while it copies it, so the backup is made of the
// bytes it judged; where they are second names, the file hashed is held
// open and the name given later is checked to lead to it: either way a file
// that is no longer the original never becomes the backup.
#include <gtest/gtest.h>

#include <functional>

#include "engine/install.h"
#include "engine/restore.h"
#include "patchset/manifest.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::FailingSystem;
using testing_support::file_exists;
using testing_support::same_content;
using testing_support::write_bytes;

class BackupRace : public EngineTest {};

TEST_F(BackupRace, ACopyThatIsNotTheOriginalNeverBecomesTheBackup) {
    const std::string key = patchset::target_key(testing_support::sample_relative_paths()[0]);
    const std::string mismatch = key + " no coincide con la versión original esperada." +
                                 testing_support::install_failure_suffix(0);
    struct Case {
        const char* what;
        const char* stale_backup;  // what target 0's backup held before, if it existed
        // What happened to target 0 after the status check.
        std::function<void()> change;
        bool ok;
        std::string message;
        // What target 0's backup holds afterwards: "original", "stale" or nothing.
        std::string backup;
    };
    const std::vector<Case> cases = {
        {"a second installer backed it up and put its translated file in place", nullptr,
         [this] {
             testing_support::lay_file(game_, testing_support::sample_relative_paths()[0],
                                       "translated");
             write_bytes(target(0) + ".gamebak", testing_support::read_bytes(original(0)));
         },
         true, "Parche instalado correctamente (5 archivo(s) aplicados, 1 ya lo estaban).",
         "original"},
        {"Steam updated the game file", nullptr, [this] { write_bytes(target(0), "v1.1"); }, false,
         mismatch, ""},
        {"Steam updated it while a stale backup was being replaced", "stale",
         [this] { write_bytes(target(0), "v1.1"); }, false, mismatch, "stale"},
    };
    for (const bool links : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(links ? "links" : "copies");
            fresh_folders();
            lay("oooooo");
            if (c.stale_backup != nullptr) write_bytes(target(0) + ".gamebak", c.stale_backup);
            FailingSystem system;
            if (links) {
                // The status check hashes the six targets; the seventh hash is
                // install's own of target 0, before its backup.
                system.before(FailingSystem::kHash, 7, c.change);
            } else {
                // The first copy of an install on a pristine folder is target 0's.
                system.refuse_links();
                system.before(FailingSystem::kCopy, 1, c.change);
            }

            const auto result = install(game_, system);

            EXPECT_EQ(result.ok, c.ok);
            EXPECT_EQ(result.message, c.message);
            EXPECT_FALSE(file_exists(target(0) + ".gamebak.part"));
            if (c.backup == "original") {
                EXPECT_TRUE(same_content(target(0) + ".gamebak", original(0)));
            } else if (c.backup == "stale") {
                EXPECT_EQ(testing_support::read_bytes(target(0) + ".gamebak"), c.stale_backup);
            } else {
                EXPECT_FALSE(file_exists(target(0) + ".gamebak"));
            }
            // Every original that install touched comes back.
            if (c.ok) {
                EXPECT_TRUE(restore(game_).ok);
                EXPECT_TRUE(same_content(target(0), original(0)));
            }
            for (std::size_t i = 1; i < 6; ++i)
                EXPECT_TRUE(same_content(target(i), original(i))) << i;
        }
}

// A second installer on the same folder, with the same names: its rename
// takes this install's copy as its own backup, and its next copy takes the
// temporary name, while this install's copy waits for the disk. The file at
// the temporary name is then not this install's copy: it stops before it
// changes the target, and leaves the other's files alone.
TEST_F(BackupRace, ABackupTakenOverByASecondInstallerIsNotCountedOn) {
    lay("oooooo");
    const std::string part = target(0) + ".gamebak.part";
    FailingSystem system;
    system.refuse_links();
    system.before(FailingSystem::kFlush, 1, [&] {
        ASSERT_TRUE(platform::rename_file(part, target(0) + ".gamebak"));
        write_bytes(part, "the second installer's copy, half-way");
    });
    const auto result = install(game_, system);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "No se pudo hacer copia de seguridad de a036: otro programa cambió la copia mientras "
              "se hacía (¿hay otro instalador abierto?)" +
                  testing_support::install_failure_suffix(0));
    EXPECT_TRUE(same_content(target(0), original(0)));
    EXPECT_FALSE(file_exists(target(0) + ".new"));
    EXPECT_EQ(testing_support::read_bytes(part), "the second installer's copy, half-way");
    EXPECT_TRUE(same_content(target(0) + ".gamebak", original(0)));
}

// Where backups are second names, the window is between the hash of the
// target and the link made after its decode: a second installer that puts
// its translation in place meanwhile (with its own backup, a second name of
// the original) would have that translation linked as this install's
// backup. POSIX: the name is checked to lead to the file that was hashed; it
// does not, so it is removed, nothing of the other's is touched, and the
// target is not counted as translated. Windows: the file hashed is held
// open, and a file that is open cannot be replaced by a rename there: the
// other's rename is refused, and this install goes on with the file it
// hashed (the backup's name, already the original's, stays so).
TEST_F(BackupRace, ALinkToAFileReplacedAfterItsHashIsNeverTheBackup) {
    lay("oooooo");
    FailingSystem system;
    bool replaced = false;
    system.before(FailingSystem::kLink, 1, [&] {
        ASSERT_TRUE(platform::link_file(target(0), target(0) + ".theirs.gamebak"));
        ASSERT_TRUE(platform::rename_file(target(0) + ".theirs.gamebak", target(0) + ".gamebak"));
        ASSERT_TRUE(platform::copy_file(translated(0), target(0) + ".theirs"));
        replaced = static_cast<bool>(platform::rename_file(target(0) + ".theirs", target(0)));
    });
    const auto result = install(game_, system);
#ifdef HM2_TEST_POSIX
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "No se pudo hacer copia de seguridad de a036: otro programa cambió la copia mientras "
              "se hacía (¿hay otro instalador abierto?)" +
                  testing_support::install_failure_suffix(0));
    for (std::size_t i = 1; i < 6; ++i) EXPECT_TRUE(same_content(target(i), original(i))) << i;
#else
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(result.ok) << result.message;
    for (std::size_t i = 1; i < 6; ++i) EXPECT_TRUE(same_content(target(i), translated(i))) << i;
#endif
    EXPECT_TRUE(same_content(target(0), translated(0)));
    EXPECT_TRUE(same_content(target(0) + ".gamebak", original(0)));
    EXPECT_FALSE(file_exists(target(0) + ".gamebak.part"));
    EXPECT_FALSE(file_exists(target(0) + ".new"));
}

}  // namespace
}  // namespace engine
