// The real executable in test mode: its output bytes and exit codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/run_modes.h"
#include "support/engine_fixture.h"

namespace run_modes {
namespace {

using testing_support::EngineTest;
using testing_support::run_installer;

const std::string kUsage = "usage: --selftest <detect|info|status|install|restore> [gamePath]\n";

class TestMode : public EngineTest {};

TEST_F(TestMode, PrintsOneLineAndEndsWithZero) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--selftest"}, kUsage},
        {{"--selftest", ""}, kUsage},
        {{"--selftest", "INFO"}, kUsage},
        {{"--selftest", "Status", game_}, kUsage},
        {{"--selftest", "uninstall"}, kUsage},
        {{"--selftest", "info"}, "{\"version\":\"1.9.5\"}\n"},
        {{"--selftest", "info", "extra", "words"}, "{\"version\":\"1.9.5\"}\n"},
        {{"--selftest", "status"},
         "{\"state\":\"GamePathNotFound\",\"message\":\"No se encuentra esa carpeta.\"}\n"},
        {{"--selftest", "install", root_ / "nope"},
         "{\"ok\":false,\"message\":\"No se encuentra esa carpeta.\"}\n"},
        {{"--selftest", "restore", root_ / "nope"},
         "{\"ok\":false,\"message\":\"No hay copias de seguridad guardadas; nada que "
         "restaurar.\"}\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_installer(c.args);
        EXPECT_EQ(run.standard_output, c.out) << c.args.size();
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_code, 0);
    }
}

// The report: one line of JSON, {"report": text}, with the folder given or,
// without one, what detection finds; exit code 0 and nothing else written.
TEST_F(TestMode, PrintsTheReportAsOneLineOfJson) {
    lay("tooooo");
    struct Case {
        std::vector<std::string> args;
        std::string holds;
    };
    const std::vector<Case> cases = {
        {{"--selftest", "report", game_, "ignored"}, "- Estado: PartiallyPatched\n"},
        {{"--selftest", "report", root_ / "nope"}, "- No se encuentra esa carpeta.\n"},
        {{"--selftest", "report"}, "- Carpeta: "},
    };
    for (const auto& c : cases) {
        const auto run = run_installer(c.args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.standard_error, "");
        const std::string& out = run.standard_output;
        ASSERT_TRUE(out.size() > 2 && out.back() == '\n') << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
        EXPECT_EQ(out.rfind("{\"report\":\"", 0), 0u) << out;
        const auto record = nlohmann::json::parse(out);
        ASSERT_EQ(record.size(), 1u);
        const std::string report = record["report"].get<std::string>();
        EXPECT_NE(report.find(c.holds), std::string::npos) << report;
        EXPECT_NE(report.find("(sin ventana: informe del modo de prueba)"), std::string::npos);
        EXPECT_NE(report.find("- Parche: v1.9.5\n"), std::string::npos);
    }
}

// status, install, status, restore, status through the executable.
void run_cycle(const std::string& game) {
    const std::string s = "{\"state\":\"";
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"status", s + "Pristine\",\"message\":\"Juego en inglés original. Listo para instalar el "
                       "parche.\"}\n"},
        {"install",
         "{\"ok\":true,\"message\":\"Parche instalado correctamente (6 archivos). ¡Ya puedes "
         "lanzar "
         "el juego en español!\"}\n"},
        {"status", s + "Patched\",\"message\":\"El parche en español ya está instalado.\"}\n"},
        {"restore",
         "{\"ok\":true,\"message\":\"Juego restaurado al inglés original (6 archivos).\"}\n"},
        {"status", s + "Pristine\",\"message\":\"Juego en inglés original. Listo para instalar el "
                       "parche.\"}\n"},
    };
    for (const auto& [mode, out] : steps) {
        const auto run = run_installer({"--selftest", mode, game, "ignored"});
        EXPECT_EQ(run.standard_output, out) << mode;
        EXPECT_EQ(run.exit_code, 0);
    }
}

TEST_F(TestMode, RunsTheWholeCycleOnAGameFolder) {
    lay("oooooo");
    run_cycle(game_);
}

class TestModeUnusualNames : public EngineTest {
protected:
    TestModeUnusualNames() : EngineTest("Жук 日本 ñ HOLLOWMERE 2", "temp «Жук» 日本") {}
};

TEST_F(TestModeUnusualNames, ArgumentsAndTemporaryFolderOutsideAnyCodePage) {
    lay("oooooo");
    run_cycle(game_);
}

// Steam updates a021 under the translation (built in its download folder,
// moved in under the file's name); the player then asks for the original.
// The newer build stays, restore does not call the game the original, and
// status afterwards names the file.
TEST_F(TestMode, RestoreLeavesAFileThatSteamUpdated) {
    lay("oooooo");
    const auto json = [this](const char* mode) {
        const auto run = run_installer({"--selftest", mode, game_});
        EXPECT_EQ(run.exit_code, 0);
        return nlohmann::json::parse(run.standard_output);
    };
    ASSERT_EQ(json("install").at("ok"), true);
    const std::string newer = "a021 as the next build of the game has it";
    const std::string staged = root_ / "steamapps downloading a021";
    testing_support::write_bytes(staged, newer);
    platform::rename_file(staged, target(1)).value();
    EXPECT_EQ(json("status").at("state"), "Unrecognized");

    const auto restored = json("restore");
    EXPECT_EQ(restored.at("ok"), false);
    const std::string message = restored.at("message");
    EXPECT_EQ(message.find("Juego restaurado al inglés original"), std::string::npos) << message;
    EXPECT_NE(message.find("a021"), std::string::npos) << message;
    EXPECT_EQ(testing_support::read_bytes(target(1)), newer);
    for (std::size_t i : {0, 2, 3, 4, 5})
        EXPECT_TRUE(testing_support::same_content(target(i), original(i))) << i;
    const auto status = json("status");
    EXPECT_EQ(status.at("state"), "Unrecognized");
    EXPECT_NE(std::string(status.at("message")).find("a021"), std::string::npos);
}

TEST_F(TestMode, AMessageWithALineBreakStaysOnOneLine) {
    lay("tttttt");
    const auto run = run_installer({"--selftest", "restore", game_});
    EXPECT_EQ(run.standard_output,
              "{\"ok\":false,\"message\":\"No hay copias de seguridad guardadas; nada que "
              "restaurar.\"}\n");
    lay("o");
    testing_support::write_bytes(target(0) + ".gamebak", "x");
    const auto restored = run_installer({"--selftest", "restore", game_});
    EXPECT_NE(restored.standard_output.find("(1 archivos).\\nSin copia"), std::string::npos)
        << restored.standard_output;
}

TEST(WindowMode, AnythingButTheSwitchFirstOpensTheWindow) {
    // This build's window mode is reached by every other command line.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--SELFTEST", "info"},
                                                 {"C:\\game"},
                                                 {"x", "--selftest", "info"}}) {
        const auto run = run_installer(args);
        EXPECT_EQ(run.standard_output, "");
        EXPECT_NE(run.exit_code, 0);
        EXPECT_FALSE(run.standard_error.empty());
    }
}

#ifdef HM2_TEST_POSIX
TEST(TestModeOutput, ClosedOrFailingStandardOutput) {
    const std::string exe = testing_support::installer_exe();
    // No standard output at all: the line is dropped and the run still ends well.
    auto closed = platform::run_process("/bin/sh", {"-c", "'" + exe + "' --selftest info >&-"});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->exit_code, 0);
    EXPECT_EQ(closed->standard_error, "");
    // A standard output that exists but cannot be written is a fault.
    auto full =
        platform::run_process("/bin/sh", {"-c", "'" + exe + "' --selftest info >/dev/full"});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->exit_code, 101);
    EXPECT_TRUE(full->standard_error.starts_with("failed to write to standard output: "))
        << full->standard_error;
}

// Builds with AddressSanitizer link the window library at start (its leak
// checker cannot scan a process that loaded GTK later).
#ifdef __SANITIZE_ADDRESS__
constexpr bool kWindowLibraryLoadedLate = false;
#else
constexpr bool kWindowLibraryLoadedLate = true;
#endif

// The window's libraries are loaded only for a window: test mode starts
// without them (the dynamic loader's own log lists every library it loads).
TEST_F(TestMode, LoadsNoWindowLibrary) {
    if (!kWindowLibraryLoadedLate) GTEST_SKIP() << "this build links the window library";
    lay("oooooo");
    testing_support::ScopedEnv log("LD_DEBUG", "libs");
    const auto run = run_installer({"--selftest", "status", game_});
    EXPECT_NE(run.standard_output.find("Pristine"), std::string::npos);
    EXPECT_NE(run.standard_error.find("libc.so"), std::string::npos) << "no loader log to read";
    for (const char* library : {"libgtk-3", "libwebkit2gtk", "libglib-2.0", "libjavascriptcoregtk"})
        EXPECT_EQ(run.standard_error.find(library), std::string::npos) << library;
}

// Window libraries that are there but cannot be loaded (4.1, and 4.0 in
// its place) end window mode with the loader's reasons, and, with no display
// for the desktop's dialogs either, with that reason too.
TEST_F(TestMode, WindowModeWithABrokenWindowLibrary) {
    if (!kWindowLibraryLoadedLate) GTEST_SKIP() << "this build links the window library";
    testing_support::write_bytes(root_ / "libwebkit2gtk-4.1.so.0", "not a library");
    testing_support::write_bytes(root_ / "libwebkit2gtk-4.0.so.37", "not a library");
    testing_support::ScopedEnv path("LD_LIBRARY_PATH", root_.path().c_str());
    const auto run = run_installer({});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_TRUE(run.standard_error.starts_with(
        "running the application failed: no window library (WebKitGTK 4.1 or 4.0) could be "
        "loaded: "))
        << run.standard_error;
    for (const char* library : {"libwebkit2gtk-4.1.so.0: ", "libwebkit2gtk-4.0.so.37: "})
        EXPECT_NE(run.standard_error.find(library), std::string::npos) << run.standard_error;
}
#endif

// The manifest is checked once, at start-up: a malformed one stops the
// program before any mode runs, with exit code 101 and the fault on standard
// error; nothing reaches standard output and no window opens.
TEST(MalformedManifest, StopsTheProgramAtStartUpInEitherMode) {
    const std::string fault =
        "embedded data.json malformed: member \"FilesInfo\" is missing at line 1, column 33\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--selftest", "info"},
                                                 {"--selftest", "detect"},
                                                 {"--selftest", "status", "nowhere"},
                                                 {"--selftest", "uninstall"},
                                                 {"--selftest"},
                                                 {}}) {
        const auto run = platform::run_process(HM2_TEST_MALFORMED_INSTALLER, args);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->exit_code, 101) << args.size();
        EXPECT_EQ(run->standard_output, "");
        EXPECT_EQ(run->standard_error, fault);
    }
}

// An update the way a player meets it: the earlier release's installer
// (1.9.4) translates a pristine game; this release's installer finds that
// release, updates it, finds its own translation byte for byte, and
// restores the English originals.
TEST_F(TestMode, UpdatesWhatTheEarlierReleasesInstallerLeft) {
    lay("oooooo");
    const auto earlier = [&](const std::string& mode) {
        const auto run =
            platform::run_process(HM2_TEST_EARLIER_INSTALLER, {"--selftest", mode, game_});
        EXPECT_TRUE(run) << run.error();
        EXPECT_EQ(run->exit_code, 0);
        EXPECT_EQ(run->standard_error, "");
        return run ? run->standard_output : std::string();
    };
    EXPECT_EQ(earlier("info"), "{\"version\":\"1.9.4\"}\n");
    EXPECT_EQ(earlier("install"),
              "{\"ok\":true,\"message\":\"Parche instalado correctamente (6 archivos). ¡Ya puedes "
              "lanzar el juego en español!\"}\n");
    EXPECT_EQ(earlier("status"),
              "{\"state\":\"Patched\",\"message\":\"El parche en español ya está instalado.\"}\n");
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(testing_support::same_content(target(i), this->earlier(i))) << i;

    const std::vector<std::pair<std::string, std::string>> steps = {
        {"status",
         "{\"state\":\"OutdatedPatch\",\"message\":\"Está instalada una versión anterior del "
         "parche (v1.9.4). Pulsa «Actualizar parche» para actualizarla a la v1.9.5.\"}\n"},
        {"install",
         "{\"ok\":true,\"message\":\"Parche instalado correctamente (2 archivo(s) aplicados, 4 ya "
         "lo estaban).\"}\n"},
        {"status",
         "{\"state\":\"Patched\",\"message\":\"El parche en español ya está instalado.\"}\n"},
    };
    for (const auto& [mode, out] : steps) {
        const auto run = run_installer({"--selftest", mode, game_});
        EXPECT_EQ(run.standard_output, out) << mode;
        EXPECT_EQ(run.exit_code, 0);
    }
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(testing_support::same_content(target(i), translated(i))) << i;
    EXPECT_EQ(run_installer({"--selftest", "restore", game_}).standard_output,
              "{\"ok\":true,\"message\":\"Juego restaurado al inglés original (6 archivos).\"}\n");
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(testing_support::same_content(target(i), original(i))) << i;
}

TEST(TestModeInProcess, MatchesTheExecutable) {
    EXPECT_EQ(test_mode_output({"exe", "--selftest", "info"}), "{\"version\":\"1.9.5\"}\n");
    EXPECT_EQ(test_mode_output({"exe", "--selftest"}), kUsage);
}

}  // namespace
}  // namespace run_modes
