// What Steam says of the game, as the operations use it: a game in a real
// Steam library (its app manifest beside it) and, on Linux, a Steam client's
// record in a home folder of the test's own, with a live process named
// "steam" where Steam is to be running.
#include "shell/steam_game.h"

#include <gtest/gtest.h>

#ifdef HM2_TEST_POSIX
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/layout.h"
#include "shell/commands.h"
#include "shell/operations.h"
#include "shell/report.h"
#include "support/engine_fixture.h"

namespace shell {
namespace {

using engine::GameState;
using testing_support::file_exists;
using testing_support::read_bytes;
using testing_support::same_content;
using testing_support::write_bytes;

constexpr const char* kApp = "1451230";
// A library whose path holds spaces, accents and quotes (Windows allows no
// double quote in a name).
#ifdef HM2_TEST_POSIX
constexpr const char* kLibrary = "Biblioteca «Steam» 'q' \"d\"";
#else
constexpr const char* kLibrary = "Biblioteca «Steam» 'q'";
#endif

// One manifest as Steam writes it, with the fields a case sets.
struct Manifest {
    std::string flags = "4";
    std::string buildid = "16650001";
    std::string target = "16650001";
    std::string to_download = "0", downloaded = "0", to_stage = "0", staged = "0";
    std::string last_updated = "1765984215";  // 17 December 2025, 15:10 UTC
};

std::string manifest_text(const Manifest& m) {
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(kApp) +
           "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"HOLLOWMERE 2\"\n\t\"StateFlags\"\t\t\"" +
           m.flags + "\"\n\t\"installdir\"\t\t\"HOLLOWMERE_2\"\n\t\"LastUpdated\"\t\t\"" +
           m.last_updated + "\"\n\t\"SizeOnDisk\"\t\t\"2990000000\"\n\t\"buildid\"\t\t\"" +
           m.buildid + "\"\n\t\"LastOwner\"\t\t\"76561198000000000\"\n\t\"BytesToDownload\"\t\t\"" +
           m.to_download + "\"\n\t\"BytesDownloaded\"\t\t\"" + m.downloaded +
           "\"\n\t\"BytesToStage\"\t\t\"" + m.to_stage + "\"\n\t\"BytesStaged\"\t\t\"" + m.staged +
           "\"\n\t\"TargetBuildID\"\t\t\"" + m.target +
           "\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"1451231\"\n\t\t{\n\t\t\t\"manifest\"\t\t"
           "\"123456789\"\n\t\t\t\"size\"\t\t\"2990000000\"\n\t\t}\n\t}\n\t\"UserConfig\"\n\t{"
           "\n\t\t"
           "\"language\"\t\t\"english\"\n\t}\n\t\"MountedConfig\"\n\t{\n\t\t\"language\"\t\t"
           "\"english\"\n\t}\n}\n";
}

class SteamGameTest : public testing_support::EngineTest {
protected:
    SteamGameTest()
        : EngineTest(std::string(kLibrary) + "/steamapps/common/HOLLOWMERE_2"),
          home_env_("HOME", (root_ / "home").c_str()) {
        platform_create(root_ / "home");
    }
#ifdef HM2_TEST_POSIX
    ~SteamGameTest() override {
        stop_steam();
    }
#endif

    std::string steamapps() const {
        return root_ / (std::string(kLibrary) + "/steamapps");
    }
    void write_manifest(const Manifest& m) {
        write_bytes(steamapps() + "/appmanifest_" + kApp + ".acf", manifest_text(m));
    }

#ifdef HM2_TEST_POSIX
    // Steam's client record in the home folder: what it says runs and
    // updates, and its process id file, naming a live process called
    // "steam" when `steam_runs`, else one that has ended.
    void write_client(bool steam_runs, const std::string& running_app_id, bool app_running,
                      bool app_updating) {
        const std::string dot_steam = root_ / "home/.steam";
        write_bytes(dot_steam + "/registry.vdf",
                    "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n"
                    "\t\t\t{\n\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"RunningAppID\"\t\t\"" +
                        running_app_id + "\"\n\t\t\t\t\t\"Apps\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"" +
                        kApp + "\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"Running\"\t\t\"" +
                        (app_running ? "1" : "0") + "\"\n\t\t\t\t\t\t\t\"Updating\"\t\t\"" +
                        (app_updating ? "1" : "0") +
                        "\"\n\t\t\t\t\t\t}\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
        stop_steam();
        pid_t pid = start_steam();
        if (!steam_runs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        } else {
            steam_ = pid;
        }
        write_bytes(dot_steam + "/steam.pid", std::to_string(pid) + "\n");
    }

    // `sleep` started through a link named "steam": the kernel names the
    // process after the link.
    pid_t start_steam() {
        const std::string link = root_ / "bin/steam";
        if (!file_exists(link)) {
            platform_create(root_ / "bin");
            testing_support::symbolic_link("/bin/sleep", link);
        }
        const char* argv[] = {"steam", "600", nullptr};
        pid_t pid = 0;
        EXPECT_EQ(
            ::posix_spawn(&pid, link.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
        // The process is named once it has run its exec.
        for (int i = 0; i < 200; ++i) {
            if (read_bytes("/proc/" + std::to_string(pid) + "/comm") == "steam\n") break;
            ::usleep(5000);
        }
        return pid;
    }
    void stop_steam() {
        if (steam_ <= 0) return;
        ::kill(steam_, SIGKILL);
        ::waitpid(steam_, nullptr, 0);
        steam_ = 0;
    }
    pid_t steam_ = 0;
#endif

    bool untouched() const {
        for (std::size_t i = 0; i < 6; ++i)
            if (!same_content(target(i), original(i)) || file_exists(target(i) + ".gamebak"))
                return false;
        return true;
    }

    testing_support::ScopedEnv home_env_;
};

// The folder's Steam app goes with its status, and for files install cannot
// take, the date Steam last wrote the game; the state and the first line
// stay the engine's. Outside a library nothing changes.
TEST_F(SteamGameTest, StatusNamesTheAppAndWhenSteamLastWroteTheGame) {
    lay("oooooo");
    const std::string no_app = folder_status(game_).message;
    write_manifest({});
    const auto pristine = folder_status(game_);
    EXPECT_EQ(pristine.state, GameState::pristine);
    EXPECT_EQ(pristine.steam_app_id, kApp);
    EXPECT_EQ(pristine.message, no_app);
    EXPECT_EQ(
        nlohmann::json::parse(
            dispatch_command("get_status", nlohmann::json{{"gamePath", game_}}.dump()).value())
            .at("steamAppId"),
        kApp);

    write_bytes(target(1), "a newer build");
    const auto updated = folder_status(game_);
    EXPECT_EQ(updated.state, GameState::unrecognized);
    EXPECT_EQ(updated.message,
              "Estos archivos no coinciden ni con el original ni con el parcheado: a021. Puede "
              "que Steam haya actualizado el juego; verifica la integridad de los archivos.\n"
              "Steam actualizó el juego el 17 de diciembre de 2025. Espera una versión nueva de "
              "la traducción, o verifica el juego en Steam para jugar en inglés.");
    platform::remove_file(target(1)).value();
    const auto missing = folder_status(game_);
    EXPECT_EQ(missing.state, GameState::file_missing);
    EXPECT_NE(missing.message.find("\nSteam actualizó el juego el 17 de diciembre"),
              std::string::npos);

    // Another folder of the same library, which the manifest does not name.
    const std::string other = root_ / (std::string(kLibrary) + "/steamapps/common/OTHER");
    testing_support::lay_game(other, "original");
    write_bytes(engine::target_path(other, testing_support::sample_relative_paths()[1]), "x");
    const auto elsewhere = folder_status(other);
    EXPECT_EQ(elsewhere.steam_app_id, "");
    EXPECT_EQ(elsewhere.message.find("Steam actualizó"), std::string::npos);
}

#ifdef HM2_TEST_POSIX
// Steam at work: an update under way refuses install and restore before
// anything is written, while Steam runs; a pending one lets install go on
// and says what will happen; the game running by Steam's record refuses
// both. A Steam that does not run leaves its values behind: they refuse
// nothing.
TEST_F(SteamGameTest, SteamAtWorkRefusesOrWarns) {
    enum class Want { allowed, refused_updating, refused_running, pending, unfinished };
    struct Case {
        const char* what;
        Manifest manifest;
        bool steam_runs;
        std::string running_app_id;
        bool app_running, app_updating;
        Want want;
    };
    Manifest downloading;
    downloading.flags = "1030";
    downloading.target = "16700000";
    downloading.to_download = "500000000";
    downloading.downloaded = "120000000";
    Manifest staging = downloading;
    staging.flags = "2097158";
    staging.downloaded = staging.to_download;
    staging.to_stage = "300000000";
    staging.staged = "100";
    Manifest committing = staging;
    committing.flags = "4194310";
    committing.staged = committing.to_stage;
    Manifest paused = downloading;  // bytes still to come, no flag of work
    paused.flags = "6";
    Manifest pending;
    pending.flags = "6";
    Manifest next_build;
    next_build.target = "16700000";
    Manifest done;  // an update that ended: counts equal, target reached
    done.to_download = done.downloaded = "500000000";
    const std::vector<Case> cases = {
        {"installed, nothing going on", {}, true, "0", false, false, Want::allowed},
        {"downloading", downloading, true, "0", false, false, Want::refused_updating},
        {"staging", staging, true, "0", false, false, Want::refused_updating},
        {"committing", committing, true, "0", false, false, Want::refused_updating},
        {"bytes still to come towards another build", paused, true, "0", false, false,
         Want::refused_updating},
        {"Steam's record says it updates", {}, true, "0", false, true, Want::refused_updating},
        {"an update required", pending, true, "0", false, false, Want::pending},
        {"another build targeted", next_build, true, "0", false, false, Want::pending},
        {"an update that ended", done, true, "0", false, false, Want::allowed},
        {"the game runs (RunningAppID)", {}, true, kApp, false, false, Want::refused_running},
        {"the game runs (its Running value)", {}, true, "0", true, false, Want::refused_running},
        {"another game runs", {}, true, "730", false, false, Want::allowed},
        {"Steam ended while the game ran", {}, false, kApp, true, false, Want::allowed},
        {"Steam ended while it updated", downloading, false, "0", false, true, Want::unfinished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        game_ = root_ / (std::string(kLibrary) + "/steamapps/common/HOLLOWMERE_2");
        static_cast<void>(platform::remove_file(steamapps() + "/appmanifest_" + kApp + ".acf"));
        std::filesystem::remove_all(std::filesystem::path(game_));
        lay("oooooo");
        write_manifest(c.manifest);
        write_client(c.steam_runs, c.running_app_id, c.app_running, c.app_updating);

        const auto installed = install_game(game_);
        const auto& m = installed.message;
        switch (c.want) {
            case Want::allowed:
                EXPECT_TRUE(installed.ok) << m;
                EXPECT_EQ(m,
                          "Parche instalado correctamente (6 archivos). ¡Ya puedes lanzar el "
                          "juego en español!")
                    << m;
                break;
            case Want::pending:
            case Want::unfinished:
                EXPECT_TRUE(installed.ok) << m;
                EXPECT_TRUE(
                    m.starts_with("Parche instalado correctamente (6 archivos). ¡Ya puedes "
                                  "lanzar el juego en español!\nSteam "))
                    << m;
                EXPECT_NE(m.find(c.want == Want::pending ? "tiene pendiente" : "dejó a medias"),
                          std::string::npos)
                    << m;
                EXPECT_NE(m.find("la traducción dejará de funcionar"), std::string::npos) << m;
                break;
            case Want::refused_updating:
            case Want::refused_running: {
                EXPECT_FALSE(installed.ok);
                const bool updating = c.want == Want::refused_updating;
                EXPECT_TRUE(m.starts_with(updating
                                              ? "Steam está actualizando HOLLOWMERE 2 ("
                                              : "Steam dice que HOLLOWMERE 2 está en marcha ("))
                    << m;
                EXPECT_NE(m.find("~/.steam/steam.pid"), std::string::npos) << m;
                EXPECT_TRUE(m.ends_with("; no se ha cambiado nada.")) << m;
                EXPECT_TRUE(untouched());
                // Restore is refused alike, on a translated folder too.
                lay("tttttt");
                for (std::size_t i = 0; i < 6; ++i)
                    write_bytes(target(i) + ".gamebak", read_bytes(original(i)));
                const auto restored = restore_game(game_);
                EXPECT_FALSE(restored.ok);
                EXPECT_NE(restored.message.find("antes de restaurar el original"),
                          std::string::npos)
                    << restored.message;
                for (std::size_t i = 0; i < 6; ++i)
                    EXPECT_TRUE(same_content(target(i), translated(i))) << i;
                break;
            }
        }
    }
}

// What Steam says of the game goes into the player's report.
TEST_F(SteamGameTest, TheReportCarriesSteamsRecord) {
    lay("oooooo");
    Manifest m;
    m.flags = "6";
    m.target = "16700000";
    write_manifest(m);
    write_client(true, kApp, false, false);
    const std::string report = make_report(game_, std::nullopt).report;
    for (const std::string line :
         {"**Registro de Steam del juego**\n", "- Aplicación: 1451230 (",
          "- Compilación: 16650001\n",
          "- Última actualización: 17 de diciembre de 2025 (LastUpdated 1765984215)\n",
          "- Estado: actualización pendiente, instalado (StateFlags 6)\n",
          "- Actualización: pendiente (", "- Steam en marcha: sí (~/.steam/steam.pid: ",
          "- Steam dice que el juego está en marcha: sí (RunningAppID = 1451230"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;

    const std::string outside = root_ / "copy of the game";
    testing_support::lay_game(outside, "original");
    EXPECT_NE(make_report(outside, std::nullopt).report.find("- Sin registro de Steam"),
              std::string::npos);
}
#endif

// «Verificar en Steam» asks Steam through the desktop's opener with the
// address built from the manifest's app id alone; a folder without a
// manifest asks nothing.
#ifdef HM2_TEST_POSIX
TEST_F(SteamGameTest, VerifyHandsSteamTheAppsAddress) {
    lay("tttttt");
    const std::string bin = root_ / "opener bin";
    const std::string record = root_ / "asked";
    write_bytes(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record + "'\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    testing_support::ScopedEnv path("PATH", bin.c_str());

    const auto without = verify_in_steam(game_);
    EXPECT_FALSE(without.ok);
    EXPECT_TRUE(without.message.starts_with("No se sabe qué juego de Steam")) << without.message;
    EXPECT_FALSE(file_exists(record));

    write_manifest({});
    const auto asked = verify_in_steam(game_);
    EXPECT_TRUE(asked.ok) << asked.message;
    EXPECT_EQ(
        asked.message,
        "Se ha pedido a Steam que verifique los archivos del juego (steam://validate/1451230, "
        "con xdg-open). Cuando Steam termine, vuelve a comprobar el estado.");
    EXPECT_EQ(read_bytes(record), "1\nsteam://validate/1451230\n");

    // An opener that fails is said, with Steam's own program tried after it.
    write_bytes(bin + "/xdg-open", "#!/bin/sh\nexit 4\n");
    const auto failed = verify_in_steam(game_);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message,
              "No se pudo pedir a Steam que verifique el juego (steam://validate/1451230): "
              "xdg-open: terminó con el código 4");
    write_bytes(bin + "/steam", "#!/bin/sh\nprintf '%s\\n' steam \"$@\" >> '" + record + "'\n");
    ::chmod((bin + "/steam").c_str(), 0755);
    EXPECT_TRUE(verify_in_steam(game_).ok);
    EXPECT_EQ(read_bytes(record), "1\nsteam://validate/1451230\nsteam\nsteam://validate/1451230\n");
}
#endif

}  // namespace
}  // namespace shell
