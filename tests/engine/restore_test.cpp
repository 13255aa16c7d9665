#include "engine/restore.h"

#include "engine/install.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::FailingSystem;
using testing_support::file_exists;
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
    EXPECT_EQ(get_status(game_).state, "Pristine");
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
    for (const std::string& path : {game_, root_ / "no such folder", std::string()}) {
        const auto r = restore(path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "No hay copias de seguridad guardadas; nada que restaurar.");
    }
}

TEST_F(Restore, StopsAtAFailedCopy) {
    lay("oooooo");
    ASSERT_TRUE(install(game_).ok);
    FailingSystem system;
    system.fail_on(FailingSystem::kCopy, 3, "en uso (os error 32)");
    const auto r = restore(game_, system);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "No se pudo restaurar a035: en uso (os error 32)");
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(same_content(target(i), i < 2 ? original(i) : translated(i))) << i;
}

}  // namespace
}  // namespace engine
