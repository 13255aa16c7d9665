#include "engine/preflight.h"

#include <filesystem>
#include <set>

#include "engine/status.h"
#include "support/engine_fixture.h"

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::file_exists;

TEST(Preflight, TellsTheRoomNeededAndLeftInWholeMegabytes) {
    const std::string game = "No hay espacio suficiente en el disco del juego: ";
    const std::string temp = "No hay espacio suficiente en la carpeta temporal: ";
    struct Case {
        bool game_disk;
        std::uint64_t needed, available;
        std::string message;  // empty: there is room
    };
    const std::vector<Case> cases = {
        {true, 0, 0, ""},
        // 1 % on top of the need, rounded up to the byte.
        {true, 1000000, 1010000, ""},
        {true, 1000000, 1009999, game + "hacen falta 2 MB y quedan 1 MB libres."},
        {true, 101, 103, ""},
        {true, 101, 102, game + "hacen falta 1 MB y quedan 0 MB libres."},
        // The need rounded up, the room rounded down.
        {true, 290000000, 292899999, game + "hacen falta 293 MB y quedan 292 MB libres."},
        {true, 290000000, 292900000, ""},
        {false, 617182, 0, temp + "hacen falta 1 MB y quedan 0 MB libres."},
        {false, 99000000, 50999999, temp + "hacen falta 100 MB y quedan 50 MB libres."},
        {true, 5000000000000, 4999999999999,
         game + "hacen falta 5050000 MB y quedan 4999999 MB libres."},
    };
    for (const auto& c : cases) {
        const auto r = check_room(c.game_disk, c.needed, c.available);
        if (c.message.empty()) {
            EXPECT_TRUE(r) << c.needed << " in " << c.available << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.needed << " in " << c.available;
            EXPECT_EQ(r.error(), c.message);
        }
    }
}

TEST(Preflight, NamesTheProgramThatHoldsAFileWhereItIsKnown) {
    struct Case {
        std::vector<std::string> programs;
        bool restoring;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, false, "Cierra el juego antes de instalar el parche: a021 está en uso."},
        {{"HOLLOWMERE 2"},
         false,
         "Cierra HOLLOWMERE 2 antes de instalar el parche: tiene abierto a021."},
        {{"HOLLOWMERE 2", "Steam"},
         false,
         "Cierra HOLLOWMERE 2, Steam antes de instalar el parche: tiene abierto a021."},
        {{}, true, "Cierra el juego antes de restaurar el original: a021 está en uso."},
        {{"HOLLOWMERE 2"},
         true,
         "Cierra HOLLOWMERE 2 antes de restaurar el original: tiene abierto a021."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_use_message("a021", c.programs, c.restoring), c.message);
}

// Every name under `root`, with each file's size, to tell that nothing was
// written there.
std::set<std::string> listing(const std::string& root) {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    if (!fs::exists(fs::path(root))) return out;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root))) {
        out.insert(e.path().string() + " " +
                   (e.is_regular_file() ? std::to_string(e.file_size()) : std::string("dir")));
    }
    return out;
}

class PreflightChecks : public EngineTest {};

TEST_F(PreflightChecks, PassAFolderThatCanBeInstalledAndWriteNothing) {
    for (const char* states : {"oooooo", "ottott"}) {
        SCOPED_TRACE(states);
        fresh_folders();
        lay(states);
        const auto state = get_status(game_).state;
        const auto game_before = listing(game_), temp_before = listing(temp_);
        const auto r = check_install(real_system(), game_, state, *embedded_targets());
        EXPECT_TRUE(r) << r.error();
        EXPECT_EQ(listing(game_), game_before);
        EXPECT_EQ(listing(temp_), temp_before);
        EXPECT_FALSE(file_exists(staging()));

        std::vector<RestoreCopy> copies;
        for (std::size_t i = 0; i < 6; ++i) copies.push_back({"k", target(i), target(i) + "x"});
        const auto restore = check_restore(real_system(), copies);
        EXPECT_TRUE(restore) << restore.error();
        EXPECT_EQ(listing(game_), game_before);
    }
}

}  // namespace
}  // namespace engine
