// Folders holding an earlier release of the translation, on real files: the
// sample's earlier release (1.9.4, listed by the release the tests carry)
// translated a036 and a038 otherwise and the other four files as 1.9.5 does.

#include "engine/earlier.h"

#include <cctype>
#include <filesystem>
#include <set>

#include "engine/file_report.h"
#include "engine/install.h"
#include "engine/restore.h"
#include "engine/status.h"
#include "patchset/embedded.h"
#include "support/engine_fixture.h"
#include "support/failing_system.h"

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::file_exists;
using testing_support::read_bytes;
using testing_support::same_content;
using testing_support::write_bytes;

const std::string kOutdated = "Está instalada una versión anterior del parche (";
const std::string kToCurrent = "). Pulsa «Actualizar parche» para actualizarla a la v1.9.5.";
const std::string kSteam =
    ": verifica la integridad de los archivos del juego en Steam y vuelve a pulsar «Instalar "
    "parche».";
const std::string kUnrecognized =
    "Estos archivos no coinciden ni con el original ni con el parcheado: ";
const std::string kUnrecognizedEnd =
    ". Puede que Steam haya actualizado el juego; verifica la integridad de los archivos.";

// Every name under `root` with its size and bytes' digest: what a refused
// install must leave as it was.
std::set<std::string> listing(const std::string& root) {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    if (!fs::exists(fs::u8path(root))) return out;
    for (const auto& e : fs::recursive_directory_iterator(fs::u8path(root))) {
        const auto u8 = e.path().u8string();
        const std::string name(u8.begin(), u8.end());
        out.insert(name + " " + (e.is_regular_file() ? file_md5(name).value_or("?") : "dir"));
    }
    return out;
}

class Earlier : public EngineTest {
protected:
    // The original of target `i` as its backup, as the earlier release's
    // installer left it.
    void back_up(std::size_t i) const {
        write_bytes(target(i) + ".gamebak", read_bytes(original(i)));
    }
    // The digest of what 'x' lays at target `i`.
    std::string digest_of_other(std::size_t i) const { return file_md5(target(i)).value_or(""); }
};

TEST_F(Earlier, StatusNamesTheEarlierReleaseUnlessSomethingWorseIsThere) {
    const std::string missing =
        "No se encuentra HOLLOWMERE_2_Data\\StreamingAssets\\a021 en esa "
        "carpeta. ¿Es la carpeta correcta de HOLLOWMERE 2?";
    struct Case {
        const char* states;
        const char* state;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The earlier release as it left the folder; one earlier file among
        // originals; earlier, current and original mixed.
        {"pttptt", "OutdatedPatch", kOutdated + "v1.9.4" + kToCurrent},
        {"pooooo", "OutdatedPatch", kOutdated + "v1.9.4" + kToCurrent},
        {"otopot", "OutdatedPatch", kOutdated + "v1.9.4" + kToCurrent},
        // Files the earlier release translated as this one does are
        // this release's translation.
        {"tpptpp", "Patched", "El parche en español ya está instalado."},
        // A file that matches nothing, or a missing one, wins.
        {"pxoooo", "Unrecognized", kUnrecognized + "a021" + kUnrecognizedEnd},
        {"ottpox", "Unrecognized", kUnrecognized + "a024" + kUnrecognizedEnd},
        {"p-oooo", "FileMissing", missing},
        {"o-ptpt", "FileMissing", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states);
        fresh_folders();
        lay(c.states);
        const auto r = get_status(game_);
        EXPECT_EQ(state_name(r.state), c.state);
        EXPECT_EQ(r.message, c.message);
    }
}

// Two earlier releases: a file only one of them explains names that one, a
// file both made alike goes with the release another file names, and the
// versions are listed newest first.
TEST_F(Earlier, SeveralEarlierReleasesAreNamedNewestFirst) {
    struct Case {
        const char* states;
        bool shared_a036;  // 1.9.3 translated a036 as 1.9.4 did
        std::string versions;
        std::vector<std::string> per_file;
        bool older_a035 = false;  // 1.9.2 translated a035 as 1.9.3 did
    };
    const std::vector<Case> cases = {
        {"poxooo", false, "v1.9.4, v1.9.3", {"1.9.4", "", "1.9.3", "", "", ""}},
        {"poxooo", true, "v1.9.3", {"1.9.3", "", "1.9.3", "", "", ""}},
        {"pooooo", true, "v1.9.4", {"1.9.4", "", "", "", "", ""}},
        {"ooxooo", false, "v1.9.3", {"", "", "1.9.3", "", "", ""}},
        // {1.9.4, 1.9.3} and {1.9.3, 1.9.2}: 1.9.3 alone explains both.
        {"poxooo", true, "v1.9.3", {"1.9.3", "", "1.9.3", "", "", ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states + std::string(c.shared_a036 ? ", a036 shared" : ""));
        fresh_folders();
        lay(c.states);
        auto targets = *embedded_targets();
        ASSERT_EQ(targets[0].earlier_digests.size(), 1u);
        const std::string a036 = targets[0].earlier_digests[0].digest;
        if (c.shared_a036) targets[0].earlier_digests.push_back({"1.9.3", a036});
        // 1.9.3 made a035 into what 'x' lays there, its digest written in
        // capitals: digests match whatever their case.
        std::string x = digest_of_other(2);
        for (auto& ch : x) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (c.states[2] != 'x') x = "0123456789abcdef0123456789abcdef";
        targets[2].earlier_digests.push_back({"1.9.3", x});
        if (c.older_a035) targets[2].earlier_digests.push_back({"1.9.2", x});

        const auto scan = scan_folder(game_, [&] { return targets; });
        EXPECT_EQ(state_name(scan.status.state), "OutdatedPatch");
        EXPECT_EQ(scan.status.message, kOutdated + c.versions + kToCurrent);
        EXPECT_EQ(scan.earlier_versions, c.per_file);
        // The player's report names each file's release as the status does.
        const auto facts = describe_targets(game_, targets, earlier_translation);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(facts[i].file.version, c.per_file[i]) << i;
    }
}

TEST(EarlierVersions, AttributionNamesAsFewReleasesAsItCan) {
    using V = std::vector<std::string>;
    struct Case {
        std::vector<V> candidates;
        V attributed;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{}, {"2"}, {}}, {"", "2", ""}},
        {{{"3", "2"}, {"2"}}, {"2", "2"}},
        {{{"3", "2"}, {"3", "2"}}, {"3", "3"}},
        {{{"3", "2", "1"}, {"1"}, {"2"}}, {"2", "1", "2"}},
        {{{"3", "2"}, {"2", "1"}}, {"2", "2"}},
        {{{"3"}, {"2", "1"}, {"1"}}, {"3", "1", "1"}},
        {{{"1.10.0", "1.9.4"}, {"1.9.4", "1.9.3"}, {}}, {"1.9.4", "1.9.4", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(attribute_earlier_versions(c.candidates), c.attributed);
    EXPECT_EQ(outdated_message({"1.9.3", "", "1.10.0", "1.9.3"}, "1.10.1"),
              kOutdated +
                  "v1.10.0, v1.9.3). Pulsa «Actualizar parche» para actualizarla a la "
                  "v1.10.1.");
}

TEST_F(Earlier, InstallUpdatesTheEarlierFilesFromTheirBackups) {
    struct Case {
        const char* states;
        const char* backed_up;  // '+' where the original is kept beside the file
        std::string message;
    };
    const std::vector<Case> cases = {
        // The earlier release's folder: a036 and a038 updated, four already
        // this release's.
        {"pttptt", "++++++",
         "Parche instalado correctamente (2 archivo(s) aplicados, 4 ya lo estaban)."},
        // An earlier file among originals, which get their backups now.
        {"pooooo", "+-----",
         "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el juego en español!"},
        {"otopot", "+--+-+",
         "Parche instalado correctamente (4 archivo(s) aplicados, 2 ya lo estaban)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states);
        fresh_folders();
        lay(c.states);
        for (std::size_t i = 0; i < 6; ++i)
            if (c.backed_up[i] == '+') back_up(i);
        const auto r = install(game_);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.message, c.message);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(same_content(target(i), translated(i))) << i;
            // Every file the install changed has the original beside it.
            if (c.states[i] != 't' || c.backed_up[i] == '+') {
                EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
            }
            EXPECT_FALSE(file_exists(target(i) + ".new")) << i;
        }
        EXPECT_EQ(get_status(game_).state, GameState::patched);

        const auto restored = restore(game_);
        EXPECT_TRUE(restored.ok) << restored.message;
        for (std::size_t i = 0; i < 6; ++i) {
            if (c.states[i] != 't' || c.backed_up[i] == '+') {
                EXPECT_TRUE(same_content(target(i), original(i))) << i;
            }
        }
    }
}

// What pre-flight finds in the earlier files' backups stops the install
// before anything is written (the staging folder included); so do the
// states that win over an earlier translation.
TEST_F(Earlier, InstallIsRefusedUpFrontWithoutAnOriginalToUpdateFrom) {
    struct Case {
        const char* states;
        const char* backups;  // '+' original, 's' stale, '-' none, 'd' a folder
        std::string message;
    };
    const std::vector<Case> cases = {
        {"pooooo", "------",
         "a036 tiene la versión 1.9.4 del parche y no queda copia del original" + kSteam},
        {"pttptt", "+++-++",
         "a038 tiene la versión 1.9.4 del parche y no queda copia del original" + kSteam},
        {"pttptt", "+++s++", "La copia de seguridad de a038 no es el original" + kSteam},
        {"pooooo", "s-----", "La copia de seguridad de a036 no es el original" + kSteam},
        {"pooooo", "d-----",
         "a036 tiene la versión 1.9.4 del parche y no queda copia del original" + kSteam},
        {"pxoooo", "+-----", kUnrecognized + "a021" + kUnrecognizedEnd},
        {"p-oooo", "+-----",
         "No se encuentra HOLLOWMERE_2_Data\\StreamingAssets\\a021 en esa carpeta. ¿Es la "
         "carpeta correcta de HOLLOWMERE 2?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.states) + " " + c.backups);
        fresh_folders();
        lay(c.states);
        for (std::size_t i = 0; i < 6; ++i) {
            if (c.backups[i] == '+') back_up(i);
            if (c.backups[i] == 's') write_bytes(target(i) + ".gamebak", "an older game build");
            if (c.backups[i] == 'd') write_bytes(target(i) + ".gamebak/inside", "x");
        }
        const auto game_before = listing(game_);
        const auto r = install(game_);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(listing(game_), game_before);
        EXPECT_FALSE(file_exists(staging()));
    }
}

// Pre-flight's room check counts the earlier files: their decoded files,
// and no backup, since the backups they have are used. In the sample the
// two decoded files take 4 KiB and 8 KiB on a disk of 4 KiB blocks, the
// backups that would be made of them as much again; the decoder staged in
// the temporary folder, on the same disk, is counted too.
TEST_F(Earlier, RoomIsCountedForTheDecodedFilesAndNoNewBackup) {
    const auto block = real_system().volume_space(game_);
    ASSERT_TRUE(block) << block.error();
    if (block->block != 4096) GTEST_SKIP() << "blocks of " << block->block << " bytes here";
    struct Case {
        std::uint64_t room;
        bool ok;
    };
    const std::uint64_t decoder = (patchset::decoder_executable().size() + 4095) / 4096 * 4096;
    // With the 1 % margin: 8 KiB more than the decoder needs 8274 bytes on
    // top of its own 1 %; 20 KiB (the backups counted) would need 20685.
    const std::uint64_t with_decoder = decoder + (decoder + 99) / 100;
    for (const Case c : {Case{with_decoder + 14000, true}, Case{with_decoder + 5000, false}}) {
        SCOPED_TRACE(c.room);
        fresh_folders();
        lay("pttptt");
        for (std::size_t i = 0; i < 6; ++i) back_up(i);
        testing_support::FailingSystem system;
        system.report_room(c.room);
        const auto r = install(game_, system);
        EXPECT_EQ(r.ok, c.ok) << r.message;
        if (!c.ok) {
            EXPECT_TRUE(r.message.starts_with("No hay espacio suficiente en el disco del juego"))
                << r.message;
        }
    }
}

// After Steam's check the earlier file is the original again: install takes
// it as today, replacing the stale backup with a fresh copy.
TEST_F(Earlier, AfterSteamsCheckTheStaleBackupIsReplaced) {
    lay("pooooo");
    write_bytes(target(0) + ".gamebak", "an older game build");
    EXPECT_FALSE(install(game_).ok);
    lay("o");
    const auto r = install(game_);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(same_content(target(0) + ".gamebak", original(0)));
    EXPECT_TRUE(same_content(target(0), translated(0)));
}

}  // namespace
}  // namespace engine
