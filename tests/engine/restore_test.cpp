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
