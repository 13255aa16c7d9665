// A target that changes between the moment install hashed it and the moment
// it copies it to its backup. Two installers at once can meet this for real
// (tests/reliability/concurrent.py), but only now and then; the engine's
// system seam makes it happen every time, on real files: just before the
// backup copy, the file is replaced as the other program would replace it.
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
    struct Case {
        const char* what;
        // What happened to target 0 after it was hashed as the original.
        std::function<void()> change;
        // Whether a backup holding the original stands beside it afterwards.
        bool backup_expected;
    };
    const std::vector<Case> cases = {
        {"a second installer backed it up and put its translated file in place",
         [this] {
             testing_support::lay_file(game_, testing_support::sample_relative_paths()[0],
                                       "translated");
             write_bytes(target(0) + ".gamebak", testing_support::read_bytes(original(0)));
         },
         true},
        {"Steam updated the game file", [this] { write_bytes(target(0), "v1.1"); }, false},
    };
    const std::string key = patchset::target_key(testing_support::sample_relative_paths()[0]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        FailingSystem system;
        // The first copy of an install on a pristine folder is the backup of
        // target 0.
        system.before(FailingSystem::kCopy, 1, c.change);

        const auto result = install(game_, system);

        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, key +
                                      " no coincide con la versión original esperada.\nSe "
                                      "aplicaron 0 archivo(s) antes del fallo; pulsa «Restaurar "
                                      "original» y vuelve a intentarlo.");
        EXPECT_FALSE(file_exists(target(0) + ".gamebak.part"));
        if (c.backup_expected) {
            EXPECT_TRUE(same_content(target(0) + ".gamebak", original(0)));
            EXPECT_TRUE(restore(game_).ok);
            EXPECT_TRUE(same_content(target(0), original(0)));
        } else {
            EXPECT_FALSE(file_exists(target(0) + ".gamebak"));
        }
        for (std::size_t i = 1; i < 6; ++i) EXPECT_TRUE(same_content(target(i), original(i))) << i;
    }
}

}  // namespace
}  // namespace engine
