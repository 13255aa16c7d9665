#include "engine/status.h"
#include "engine/install.h"
#include "engine/restore.h"
#include "engine/system.h"

#include "support/engine_fixture.h"
#include "support/failing_system.h"

namespace engine {
namespace {

using testing_support::EngineTest;

class GetStatus : public EngineTest {};

const std::string kPath1 = "HOLLOWMERE_2_Data\\StreamingAssets\\a021";
const std::string kPath3 = "HOLLOWMERE_2_Data\\StreamingAssets\\a038";

TEST_F(GetStatus, SumsTheFolderUpInOrderOfPrecedence) {
    const std::string missing = " en esa carpeta. ¿Es la carpeta correcta de HOLLOWMERE 2?";
    const std::string unrecognized =
        "Estos archivos no coinciden ni con el original ni con el parcheado: ";
    const std::string steam =
        ". Puede que Steam haya actualizado el juego; verifica la integridad de los archivos.";
    struct Case {
        const char* states;
        const char* state;
        std::string message;  // exact, or a prefix for "error"
    };
    const std::vector<Case> cases = {
        {"oooooo", "Pristine", "Juego en inglés original. Listo para instalar el parche."},
        {"tttttt", "Patched", "El parche en español ya está instalado."},
        {"ttoooo", "PartiallyPatched",
         "Parche incompleto: 2 de 6 archivos ya parcheados. Pulsa «Instalar parche» para "
         "completarlo."},
        {"ttxttt", "Unrecognized", unrecognized + "a035" + steam},
        {"oxootx", "Unrecognized", unrecognized + "a021, a024" + steam},
        {"oeoooo", "Unrecognized", unrecognized + "a021" + steam},
        {"xoo-o-", "FileMissing", "No se encuentra " + kPath3 + missing},
        {"od----", "error", "No se pudo leer " + kPath1 + ": "},
        {"o-od--", "FileMissing", "No se encuentra " + kPath1 + missing},
    };
    // Hashed one file at a time (a spinning disk) and two at once.
    for (const bool slow : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(slow ? "one at a time" : "two at once");
            fresh_folders();
            lay(c.states);
            testing_support::FailingSystem system;
            system.report_disk(slow);
            const auto r = get_status(game_, embedded_targets, {}, system);
            EXPECT_EQ(state_name(r.state), c.state) << c.states;
            if (std::string(c.state) == "error") {
                EXPECT_TRUE(r.message.starts_with(c.message)) << r.message;
                EXPECT_NE(r.message.find(" (os error "), std::string::npos) << r.message;
            } else {
                EXPECT_EQ(r.message, c.message) << c.states;
            }
        }
    }
}

#ifdef HM2_TEST_POSIX
// A target that is a FIFO would block a plain open until some program wrote
// to it, and a link to /dev/zero would be read for ever: both are refused at
// once with what they are, and install stops on the same message.
TEST_F(GetStatus, SpecialFilesAreRefusedAtOnce) {
    const struct {
        const char* states;
        std::string message;
    } cases[] = {
        {"ofoooo",
         "No se pudo leer " + kPath1 + ": es una tubería con nombre (FIFO), no un archivo normal"},
        {"ozoooo", "No se pudo leer " + kPath1 + ": es un dispositivo, no un archivo normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states);
        fresh_folders();
        lay(c.states);
        const auto r = get_status(game_);
        EXPECT_EQ(r.state, GameState::unreadable);
        EXPECT_EQ(r.message, c.message);
    }
}
#endif

// Patch data that cannot be read is the operations' answer: status says so
// as an error, restore and install refuse and touch nothing. A folder is
// never judged against no files because of it.
TEST_F(GetStatus, UnreadablePatchDataIsTheOperationsError) {
    lay("tttttt");
    testing_support::write_bytes(target(0) + ".gamebak", "a backup");
    const TargetSource unreadable = [] {
        return platform::Result<std::vector<patchset::PatchTarget>>(
            platform::fail("embedded data.json malformed: at line 1"));
    };
    const std::string message =
        "No se pudieron leer los datos del parche que lleva el instalador: embedded data.json "
        "malformed: at line 1";
    const auto status = get_status(game_, unreadable);
    EXPECT_EQ(state_name(status.state), "error");
    EXPECT_EQ(status.message, message);
    const auto restored = restore(game_, real_system(), unreadable);
    EXPECT_FALSE(restored.ok);
    EXPECT_EQ(restored.message, message);
    const auto installed = install(game_, real_system(), unreadable);
    EXPECT_FALSE(installed.ok);
    EXPECT_NE(installed.message.find(message), std::string::npos) << installed.message;
    EXPECT_EQ(testing_support::read_bytes(target(0) + ".gamebak"), "a backup");
    EXPECT_FALSE(platform::exists(target(1) + ".gamebak"));
}

TEST_F(GetStatus, FolderNotFound) {
    lay("oooooo");
    testing_support::write_bytes(root_ / "a file", "x");
    std::vector<std::string> paths = {"",         "   ", " \t", root_ / "none", root_ / "a file",
                                      " " + game_};
#ifdef HM2_TEST_POSIX
    // Windows drops blanks at the end of a path before it looks it up, so
    // there the folder with a blank after it is the folder itself.
    paths.push_back(game_ + " ");
#endif
    for (const std::string& path : paths) {
        const auto r = get_status(path);
        EXPECT_EQ(r.state, GameState::path_not_found) << "[" << path << "]";
        EXPECT_EQ(r.message, "No se encuentra esa carpeta.");
    }
}

TEST_F(GetStatus, BackupsPlayNoPart) {
    lay("tttttt");
    EXPECT_EQ(get_status(game_).state, GameState::patched);
    lay("oooooo");
    for (std::size_t i = 0; i < 6; ++i) testing_support::write_bytes(target(i) + ".gamebak", "old");
    EXPECT_EQ(get_status(game_).state, GameState::pristine);
}

TEST_F(GetStatus, DigestRulesOfThePatchData) {
    lay("tto");
    auto targets = *embedded_targets();
    targets.resize(3);
    for (auto& t : targets) {
        for (auto& c : t.original_digest) c = static_cast<char>(std::toupper(c));
    }
    // Digests written in capitals still match.
    EXPECT_EQ(get_status(game_, [&] { return targets; }).state, GameState::partially_patched);
    // Without a patched digest a translated file is unrecognized (the
    // sample's earlier release translated a021 the same way: left out too).
    targets[1].patched_digest.reset();
    targets[1].earlier_digests.clear();
    EXPECT_EQ(get_status(game_, [&] { return targets; }).message,
              "Estos archivos no coinciden ni con el original ni con el parcheado: a021. Puede que "
              "Steam haya actualizado el juego; verifica la integridad de los archivos.");
    // A patch without targets counts as installed.
    EXPECT_EQ(get_status(game_, [] { return std::vector<patchset::PatchTarget>{}; }).state,
              GameState::patched);
}

TEST(FileHelpers, DigestsAndMatching) {
    testing_support::TempDir dir;
    testing_support::write_bytes(dir / "empty", "");
    testing_support::write_bytes(dir / "abc", "abc");
    EXPECT_EQ(file_md5(dir / "empty").value_or(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(file_md5(dir / "abc").value_or(""), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_FALSE(file_md5(dir / "none"));
    EXPECT_FALSE(file_md5(dir.path()));

    EXPECT_TRUE(
        digest_matches("900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(
        digest_matches("900150983cd24fb0d6963f7d28e17f7", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(digest_matches("", "0"));
    EXPECT_TRUE(digest_matches("", ""));
    EXPECT_FALSE(digest_matches("\xC3\xA1", "\xC3\x81"));  // only ASCII folds
}

// The copy that makes a backup: the digest is that of the bytes copied, and
// it is known even when the copy cannot be written.
TEST(FileHelpers, HashedCopy) {
    testing_support::TempDir dir;
    const std::string big(3 * 65536 + 17, 'x');  // several chunks, the last one short
    testing_support::write_bytes(dir / "big", big);
    testing_support::write_bytes(dir / "copy", "old, longer than nothing");
    struct Case {
        const char* what;
        std::string from, to;
        bool digest, written;
    };
    const Case cases[] = {
        {"a whole copy over an older file", dir / "big", dir / "copy", true, true},
        {"an empty file", dir / "empty", dir / "empty copy", true, true},
        {"the copy cannot be made", dir / "big", dir / "no folder/copy", true, false},
        {"the source cannot be read: no copy is made", dir / "none", dir / "copy of none", false,
         false},
    };
    testing_support::write_bytes(dir / "empty", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HashedCopy copy = real_system().copy_file_hashed(c.from, c.to, {});
        ASSERT_EQ(bool(copy.digest), c.digest);
        EXPECT_EQ(bool(copy.written), c.written);
        if (c.digest) {
            EXPECT_EQ(*copy.digest, file_md5(c.from).value_or("!"));
        }
        if (c.digest && c.written) {
            EXPECT_TRUE(testing_support::same_content(c.from, c.to));
            EXPECT_EQ(copy.id, platform::file_id(c.to).value_or(platform::FileId{}));
        }
        if (!c.digest) {
            EXPECT_FALSE(testing_support::file_exists(c.to));
        }
    }
}

}  // namespace
}  // namespace engine
