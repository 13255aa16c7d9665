#include "engine/preflight.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/status.h"
#include "patchset/embedded.h"
#include "platform/volume.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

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
        BackupMethods methods(real_system());
        const auto r = check_install(real_system(), game_, state, *embedded_targets(), methods);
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

// The room install asks for on the game's disk follows how its backups are
// made. Where they are second names the originals stay on the disk as the
// backups and only the translated files are new: their sum. Where they are
// copies: every backup to make plus the largest translated file (or the
// most the walk holds at once, where that is more); a backup of the
// original's size that does not hold the original is replaced, so it
// counts. The temporary folder is on the same disk here: the decoder to
// stage counts too. Room for the figure with its margin passes, a byte less
// is refused with the figure in the message.
TEST_F(PreflightChecks, AskForTheRoomOfTheWayBackupsAreMade) {
    const auto block = platform::volume_space(game_).value().block;
    const auto blocks = [&](std::uint64_t bytes) { return (bytes + block - 1) / block * block; };
    std::vector<std::uint64_t> originals, decoded;
    for (std::size_t i = 0; i < 6; ++i) {
        originals.push_back(
            blocks(std::filesystem::file_size(std::filesystem::u8path(original(i)))));
        decoded.push_back(
            blocks(std::filesystem::file_size(std::filesystem::u8path(translated(i)))));
    }
    const std::uint64_t decoder = blocks(patchset::decoder_executable().size());
    std::uint64_t linked = 0;
    for (const auto d : decoded) linked += d;
    // Copies, with backups made for the targets in `to_make`.
    const auto copied = [&](const std::vector<bool>& to_make) {
        std::uint64_t backups = 0, largest = 0;
        std::int64_t growth = 0, peak = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            const std::uint64_t backup = to_make[i] ? originals[i] : 0;
            backups += backup;
            largest = std::max(largest, decoded[i]);
            growth += static_cast<std::int64_t>(backup + decoded[i]);
            peak = std::max(peak, growth);
            growth -= static_cast<std::int64_t>(originals[i]);
        }
        return std::max(backups + largest, static_cast<std::uint64_t>(peak));
    };
    const std::vector<bool> all(6, true), none(6, false);
    struct Case {
        const char* what;
        bool links;
        std::function<void()> backups;
        std::uint64_t need;
    };
    const auto stale = [&] {
        for (std::size_t i = 0; i < 6; ++i) {
            std::string bytes = testing_support::read_bytes(original(i));
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
            testing_support::write_bytes(target(i) + ".gamebak", bytes);
        }
    };
    const auto good = [&] {
        for (std::size_t i = 0; i < 6; ++i)
            ASSERT_TRUE(platform::copy_file(original(i), target(i) + ".gamebak"));
    };
    const std::vector<Case> cases = {
        {"links, first install", true, [] {}, linked},
        {"links, backups of the original's size that are not it", true, stale, linked},
        {"copies, first install", false, [] {}, copied(all)},
        {"copies, backups of the original's size that are not it", false, stale, copied(all)},
        {"copies, backups holding the originals", false, good, copied(none)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        c.backups();
        const std::uint64_t need = c.need + decoder;
        const std::uint64_t with_margin = need + (need + 99) / 100;
        for (const std::uint64_t room : {with_margin, with_margin - 1}) {
            testing_support::FailingSystem system;
            if (!c.links) system.refuse_links();
            system.report_room(room);
            BackupMethods methods(system);
            const auto r =
                check_install(system, game_, GameState::pristine, *embedded_targets(), methods);
            if (room == with_margin) {
                EXPECT_TRUE(r) << r.error();
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), check_room(true, need, room).error());
            }
        }
    }
}

}  // namespace
}  // namespace engine
