// The player's report on real folders: its lines for each file and backup,
// the home folder never named, and the log it carries.
#include "shell/report.h"

#include "platform/system_facts.h"
#ifndef HM2_TEST_POSIX
#include <windows.h>

#include "platform/win32/wide.h"
#endif

#include <gtest/gtest.h>

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "patchset/manifest.h"
#include "support/engine_fixture.h"

namespace shell {
namespace {

using testing_support::EngineTest;
using testing_support::ScopedEnv;

#ifdef _WIN32
// The variable that the tests point at a folder of their own, so that the real home plays no part
// in the expected text.
constexpr const char* kHomeVariable = "USERPROFILE";
// What the report must write in place of the home's path.
constexpr const char* kHomeShown = "%USERPROFILE%";
#else
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kHomeShown = "~";
#endif

// The index is the same one that target(), original() and the letters given to lay() use, so a
// test can name a file by its position alone.
std::string key(std::size_t i) {
    return patchset::target_key(testing_support::sample_relative_paths()[i]);
}

// Reads the file at the time of the call, so expected lines must be built after the folder has
// been laid out and changed.
std::string md5_of(const std::string& path) {
    return engine::file_md5(path).value();
}

std::string size_of(const std::string& path) {
    return std::to_string(testing_support::read_bytes(path).size());
}

// The report's line for target `i`, or "(none)".
std::string file_line(const std::string& report, std::size_t i) {
    // The backticks and the colon belong to the search, so a key that is only the start of another
    // does not match. The text returned runs from after this head to just before the line break.
    const std::string head = "- `" + key(i) + "`: ";
    const auto at = report.find(head);
    if (at == std::string::npos) return "(none)";
    return report.substr(at + head.size(), report.find('\n', at) - at - head.size());
}

class Report : public EngineTest {
public:
    // For the table's lambdas, which reach the fixture through a reference.
    using EngineTest::game_;
    using EngineTest::original;
    using EngineTest::target;
    using EngineTest::translated;

protected:
    // A home of its own, outside the game's folder, so that the game's paths
    // are written as they are.
    Report() : home_(root_ / "home"), home_env_(kHomeVariable, home_.c_str()) {
        // The folder is really created, so the variable names a home that exists.
        platform_create(home_);
    }

    // Must stay declared before home_env_: members are initialised in declaration order, and
    // home_env_ is built from home_.c_str().
    std::string home_;
    ScopedEnv home_env_;
};

// Each row checks the overall state and the lines of the first and last files in one report. The
// expected lines come from functions, not fixed strings, because sizes and digests are known only
// once the row's files are on disk.
TEST_F(Report, DescribesEachFileAndItsBackup) {
    // The lines of targets 0 and 5 for a folder laid out by `lay`, then
    // changed by `extra`.
    struct Case {
        const char* name;
        // One letter for each target, by position. In the rows below, o is the original, t the
        // translation, p an earlier translation, x other content, - a missing file and f a FIFO.
        std::string states;
        std::function<void(Report&)> extra;
        std::string state;
        // Called after the report is made, on the same files that it described.
        std::function<std::string(Report&)> first, last;
    };
    // These local helpers hide the fixture's methods of the same names, which is why the rows
    // write t.original(0) when they want the path of a sample file.
    const auto original = [](Report& t, std::size_t i) {
        return size_of(t.target(i)) + " bytes, MD5 " + md5_of(t.target(i)) + ", original";
    };
    const auto translated = [](Report& t, std::size_t i) {
        return size_of(t.target(i)) + " bytes, MD5 " + md5_of(t.target(i)) + ", esta traducción";
    };
    // Takes a path and the verdict as text, because a backup can hold the original, the
    // translation or something else, whatever its game file holds.
    const auto backup = [](const std::string& path, const std::string& what) {
        return size_of(path) + " bytes, MD5 " + md5_of(path) + ", " + what;
    };
    const std::vector<Case> cases = {
        {"pristine", "oooooo", nullptr, "Pristine",
         [&](Report& t) { return original(t, 0) + ". Copia: ninguna."; },
         [&](Report& t) { return original(t, 5) + ". Copia: ninguna."; }},
        {"patched", "tttttt",
         [](Report& t) {
             // Only file 0 gets a backup, so one report shows both a described backup and
             // "ninguna".
             testing_support::write_bytes(engine::layout::backup_path(t.target(0)),
                                          testing_support::read_bytes(t.original(0)));
         },
         "Patched",
         [&](Report& t) {
             return translated(t, 0) +
                    ". Copia: " + backup(engine::layout::backup_path(t.target(0)), "original") +
                    ".";
         },
         [&](Report& t) { return translated(t, 5) + ". Copia: ninguna."; }},
        {"partly patched", "ttoooo", nullptr, "PartiallyPatched",
         [&](Report& t) { return translated(t, 0) + ". Copia: ninguna."; },
         [&](Report& t) { return original(t, 5) + ". Copia: ninguna."; }},
        {"a stale backup: the translation kept as the original", "oooooo",
         [](Report& t) {
             // The backup is judged by its content, not by its place: it holds the translation and
             // must be named so, while the folder still counts as Pristine.
             testing_support::write_bytes(engine::layout::backup_path(t.target(5)),
                                          testing_support::read_bytes(t.translated(5)));
         },
         "Pristine", [&](Report& t) { return original(t, 0) + ". Copia: ninguna."; },
         [&](Report& t) {
             return original(t, 5) + ". Copia: " +
                    backup(engine::layout::backup_path(t.target(5)), "esta traducción") + ".";
         }},
        {"an earlier release's translation, its backup the original", "pooooo",
         [](Report& t) {
             // One file from an earlier translation among five originals is enough for
             // OutdatedPatch.
             testing_support::write_bytes(engine::layout::backup_path(t.target(0)),
                                          testing_support::read_bytes(t.original(0)));
         },
         "OutdatedPatch",
         [&](Report& t) {
             return size_of(t.target(0)) + " bytes, MD5 " + md5_of(t.target(0)) +
                    ", traducción anterior v1.9.4. Copia: " +
                    backup(engine::layout::backup_path(t.target(0)), "original") + ".";
         },
         [&](Report& t) { return original(t, 5) + ". Copia: ninguna."; }},
        {"a missing file", "ooooo-", nullptr, "FileMissing",
         [&](Report& t) { return original(t, 0) + ". Copia: ninguna."; },
         [](Report&) { return std::string("no está. Copia: ninguna."); }},
        {"a file of other content, and a backup that is the game file itself", "xoooo",
         [](Report& t) {
             // The row's states stop at five letters, so file 5 is written here, with content that
             // the report must call original.
             testing_support::lay_file(t.game_, testing_support::sample_relative_paths()[5],
                                       "original");
             // Both names now lead to the same file, so writing in place through one changes what
             // the other reads. The report still gives its size and digest, but adds that it does
             // not count as a backup.
             testing_support::hard_link(t.target(5), engine::layout::backup_path(t.target(5)));
         },
         "Unrecognized",
         [](Report& t) {
             return size_of(t.target(0)) + " bytes, MD5 " + md5_of(t.target(0)) +
                    ", desconocido. Copia: ninguna.";
         },
         [&](Report& t) {
             return original(t, 5) +
                    ". Copia: " + backup(engine::layout::backup_path(t.target(5)), "original") +
                    " (enlace o el mismo archivo: no cuenta).";
         }},
#ifdef HM2_TEST_POSIX
        {"an unreadable file (a FIFO)", "ooooof", nullptr, "error",
         [&](Report& t) { return original(t, 0) + ". Copia: ninguna."; },
         [](Report&) { return std::string("no se puede leer: "); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs folders of its own, or a backup written by one row's extra could show up
        // in the next row's report.
        fresh_folders();
        lay(c.states);
        // Rows without a change hold an empty function, and calling one throws.
        if (c.extra) c.extra(*this);
        // The report must be made after extra has run. With nullopt in place of log lines, it is
        // made as for a run without a window.
        const std::string report = make_report(game_, std::nullopt).report;
        EXPECT_NE(report.find("- Carpeta: " + game_ + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("- Estado: " + c.state + "\n"), std::string::npos) << report;
        EXPECT_EQ(file_line(report, 0), c.first(*this)) << report;
        // Kept in a variable because its length decides how much of the real line is compared.
        const std::string last = c.last(*this);
        // An unreadable file's line goes on with the system's error text.
        EXPECT_EQ(file_line(report, 5).substr(0, last.size()), last) << report;
    }
}

// The lookup passed as the third argument decides what counts as an earlier translation. The same
// kind of content is "desconocido" in the table above, where no lookup is given.
TEST_F(Report, NamesAnEarlierTranslationThroughItsLookup) {
    lay("xooooo");
    const std::string other = md5_of(target(0));
    // Answers only for file 0 with this exact digest. The backup has the same key but another
    // digest, so it stays unknown.
    const engine::EarlierTranslation earlier = [&](const patchset::PatchTarget& t,
                                                   std::string_view md5) {
        return t.key == key(0) && md5 == other ? std::optional<std::string>("1.8.2") : std::nullopt;
    };
    // Seven characters, hence the "7 bytes" expected below.
    testing_support::write_bytes(engine::layout::backup_path(target(0)), "neither");
    const std::string report = make_report(game_, std::nullopt, earlier).report;
    EXPECT_EQ(file_line(report, 0), size_of(target(0)) + " bytes, MD5 " + other +
                                        ", traducción anterior v1.8.2. Copia: 7 bytes, MD5 " +
                                        md5_of(engine::layout::backup_path(target(0))) +
                                        ", desconocido.")
        << report;
    // Every other file the original: the folder holds an earlier release.
    EXPECT_NE(report.find("- Estado: OutdatedPatch\n"), std::string::npos);
}

TEST_F(Report, InstallerSystemDisksAndLog) {
    lay("oooooo");
    const std::string report =
        make_report(game_, std::vector<std::string>{"[9:05:07] Instalando…", "[9:05:09] Listo"})
            .report;
    // Lines whose values depend on the machine or the build are checked by their label alone. The
    // version, the log and the closing sentence are checked in full, and the log's lines must
    // stand in order inside one code fence.
    for (const char* line :
         {"- Parche: v1.9.5\n", "- Compilado desde: ", "- Sistema: ", "- Idioma: ", "- Ventana: ",
          "- Carpeta temporal: ", "```\n[9:05:07] Instalando…\n[9:05:09] Listo\n```\n",
          "Nada de esto se ha enviado a ningún sitio.\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    // Only the start is compared, since the free space differs from run to run.
    EXPECT_NE(report.find("- Espacio libre en " + game_), std::string::npos) << report;
    EXPECT_NE(report.find("puede ejecutar el descodificador"), std::string::npos) << report;
    // A normal folder's report fits in a forum post.
    EXPECT_LT(report.size(), 4096u) << report;
    // Without log lines, the report must say that there was no window.
    EXPECT_NE(make_report(game_, std::nullopt)
                  .report.find("(sin ventana: informe del modo de "
                               "prueba)"),
              std::string::npos);
}

TEST_F(Report, AFolderThatIsNotThere) {
    // The suffix makes a sibling path that is never created. With no folder there is nothing to
    // judge, so the state line must be absent, not filled with an error.
    const std::string report = make_report(game_ + "-nope", std::nullopt).report;
    EXPECT_NE(report.find("- No se encuentra esa carpeta.\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("- Estado:"), std::string::npos) << report;
}

#ifdef HM2_TEST_POSIX
// An empty path asks the report to find the game by itself. The fixture's home is new and empty,
// so a Steam folder in the real home is not picked up.
TEST_F(Report, NoGameFound) {
    // No Steam under this home: detection finds nothing, and says so.
    const std::string report = make_report("", std::nullopt).report;
    EXPECT_NE(report.find("- Raíz: no encontrada\n"), std::string::npos) << report;
    EXPECT_NE(report.find("- Carpeta: no encontrada\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("- Estado:"), std::string::npos) << report;
}
#endif

// Places the game inside what will be the home, at the path where Steam keeps its games on Linux.
// The constructor leaves the home variable alone; the test sets it.
class ReportHomeHoldsTheGame : public EngineTest {
protected:
    // A user name with a space and letters outside ASCII, as players have.
    ReportHomeHoldsTheGame()
        : EngineTest("Usuario Ñandú/.local/share/Steam/steamapps/common/HOLLOWMERE_2") {}
};

TEST_F(ReportHomeHoldsTheGame, NeverNamesTheHomeFolder) {
    const std::string home = root_ / "Usuario Ñandú";
    // Set before any report is made, since both the hiding of the home and the detection depend on
    // it.
    const ScopedEnv home_env(kHomeVariable, home.c_str());
    lay("ttoooo");
    testing_support::write_bytes(engine::layout::backup_path(target(0)),
                                 testing_support::read_bytes(original(0)));
    // The same checks run for a path given by the caller and, on POSIX, for one found by
    // detection, because the home must be hidden either way.
    std::vector<std::string> asked_for = {game_};
#ifdef HM2_TEST_POSIX
    asked_for.push_back("");  // what detection finds through the home's Steam
#endif
    for (const std::string& asked : asked_for) {
        const std::string report =
            make_report(asked, std::vector<std::string>{"[1:02:03] Detectado: " + game_}).report;
        // The folder's name is searched for on its own as well as within the full path, since it
        // could remain where the path was written in another form.
        EXPECT_EQ(report.find("Usuario Ñandú"), std::string::npos) << report;
        EXPECT_EQ(report.find(home), std::string::npos) << report;
        // The log's path too, from the home's sign on.
        ASSERT_EQ(game_.rfind(home, 0), 0u);
        // The home's part is swapped for its sign and the rest kept from the separator on, so on
        // POSIX the log line must read "Detectado:
        // ~/.local/share/Steam/steamapps/common/HOLLOWMERE_2".
        const std::string shown = kHomeShown + game_.substr(home.size());
        EXPECT_NE(report.find("Detectado: " + shown + "\n"), std::string::npos) << report;
#ifdef HM2_TEST_POSIX
        // Detection found it through the home's Steam folder.
        EXPECT_NE(report.find("- Raíz: ~/.local/share/Steam (hallada en ~/.local/share/Steam "
                              "(nativo))\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("  - ~/.local/share/Steam — tiene el juego\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find("- Carpeta: ~/.local/share/Steam/steamapps/common/HOLLOWMERE_2"),
                  std::string::npos)
            << report;
#endif
        // Two translated files among originals must give this state in both rounds, which shows
        // that detection reached the same folder.
        EXPECT_NE(report.find("- Estado: PartiallyPatched\n"), std::string::npos) << report;
    }
}

// Removable disks are mounted under the login's name (/run/media/<login>
// by udisks on most desktops, /media/<login> on Debian and Ubuntu): a game
// in a library on an SD card never names the player, and its path stays
// recognisable. The report of a folder on such a disk, and the table of
// texts.
TEST(HideLogin, WritesTheLoginOfMountPointsAsUsuario) {
#ifdef HM2_TEST_POSIX
    const auto facts = platform::system_facts();
    // With an empty login the searches below would look for the bare mount path, which the report
    // rightly keeps, so the test stops here.
    ASSERT_FALSE(facts.login.empty());
    for (const std::string mount : {"/run/media/", "/media/"}) {
        // Nothing is created at this path: the report must write the folder line, with the login
        // hidden, even when the folder does not exist.
        const std::string game = mount + facts.login + "/SD «juegos»/steamapps/common/HOLLOWMERE_2";
        const std::string report =
            make_report(game, std::vector<std::string>{"[1:02:03] Detectado: " + game}).report;
        EXPECT_EQ(report.find(mount + facts.login), std::string::npos) << report;
        EXPECT_NE(report.find("- Carpeta: " + mount +
                              "<usuario>/SD «juegos»/steamapps/common/"
                              "HOLLOWMERE_2\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("Detectado: " + mount + "<usuario>/SD «juegos»/"), std::string::npos)
            << report;
    }
#endif
    struct Case {
        std::string text, login, out;
    };
    // The login is replaced only as a whole name directly after a mount point that starts a path.
    // So "deckard" stays when the login is "deck", a closing bracket ends the name, and
    // "/home/deck/media/deck" stays because its "/media/" is in the middle of a path. An empty
    // login changes nothing.
    const std::vector<Case> cases = {
        {"/run/media/deck/SD/x /media/deck", "deck", "/run/media/<usuario>/SD/x /media/<usuario>"},
        {"/run/media/deckard/SD", "deck", "/run/media/deckard/SD"},
        {"(/media/ana)", "ana", "(/media/<usuario>)"},
        {"/home/deck/media/deck", "deck", "/home/deck/media/deck"},
        {"/media/ana", "", "/media/ana"},
    };
    for (const auto& c : cases) EXPECT_EQ(hide_login(c.text, c.login), c.out) << c.text;
}

#ifndef HM2_TEST_POSIX
// Windows keeps TEMP in the 8.3 short form of the profile
// (C:\Users\JUANPE~1\AppData\Local\Temp), which holds the start of the
// login: the report's temporary folder is written from %USERPROFILE% all
// the same, and neither form of the name shows.
TEST_F(Report, NamesNoFormOfTheProfileOnWindows) {
    // Longer than eight characters and with spaces, so its 8.3 form has to differ from it.
    const std::string profile = root_ / "Juan Pérez Largo";
    // Writing a file brings the folders into being; GetShortPathNameW fails on a path that does
    // not exist.
    testing_support::write_bytes(profile + "\\AppData\\Local\\Temp\\.keep", "");
    wchar_t buffer[1024];
    // On success the result is the length without the closing null, which is why the view below is
    // built from it. Zero means failure.
    const DWORD n = ::GetShortPathNameW(platform::win32::to_wide(profile).c_str(), buffer, 1024);
    ASSERT_GT(n, 0u);
    const std::string short_profile = platform::win32::from_wide(std::wstring_view(buffer, n));
    // On a volume without 8.3 names the short path equals the long one, and the test would then
    // prove nothing.
    ASSERT_NE(short_profile, profile);
    // Only the last part, because that is the form of the name that could show without the rest of
    // the path.
    const std::string short_name = short_profile.substr(short_profile.find_last_of('\\') + 1);
    // Takes the place of the home set by the fixture. The home is given in its long form and TEMP
    // in its short one, so the report must see that they are the same folder.
    const ScopedEnv home(kHomeVariable, profile.c_str());
    const std::string temp = short_profile + "\\AppData\\Local\\Temp";
    const ScopedEnv temp_env(testing_support::temp_variable(), temp.c_str());
    lay("oooooo");
    const std::string report =
        make_report(game_, std::vector<std::string>{"[1:02:03] " + temp}).report;
    // The start of the long name is enough to catch it even if the rest was cut off.
    for (const auto& name : std::vector<std::string>{"Juan Pérez", short_name})
        EXPECT_EQ(report.find(name), std::string::npos) << name << "\n" << report;
    EXPECT_NE(report.find("- Carpeta temporal: %USERPROFILE%\\AppData\\Local\\Temp"),
              std::string::npos)
        << report;
}
#endif

TEST(HideHomes, WritesPathsUnderTheHomeFromItsSign) {
    struct Case {
        std::string text;
        // A home can be known by more than one path, such as /home/ana and /var/home/ana.
        std::vector<std::string> homes;
        // Chooses both the sign to write and the way paths are compared.
        bool windows;
        std::string out;
    };
    // A home counts only as a whole name at the start of a path: "/home/anabel" and
    // "/run/media/root" stay. With two homes, "/var/home/ana/a" must give "~/a", not "/var~/a". A
    // bare root, "/" or "C:\", is never replaced, or every path under it would get the sign. On
    // Windows letter case and the kind of slash are ignored when comparing, and the rest of the
    // path is kept as written: "c:/users/ana/steam" gives "%USERPROFILE%/steam".
    const std::vector<Case> cases = {
        {"/home/ana/x y /home/ana", {"/home/ana"}, false, "~/x y ~"},
        {"/home/anabel/x", {"/home/ana"}, false, "/home/anabel/x"},
        {"/home/ana.old/x", {"/home/ana/"}, false, "/home/ana.old/x"},
        {"/run/media/root/SD /root/x", {"/root"}, false, "/run/media/root/SD ~/x"},
        {"D:\\Backup\\C:\\Users\\Ana", {"C:\\Users\\Ana"}, true, "D:\\Backup\\C:\\Users\\Ana"},
        {"(/home/ana)", {"/home/ana"}, false, "(~)"},
        {"Detectado: /home/ana y más", {"/home/ana"}, false, "Detectado: ~ y más"},
        {"/var/home/ana/a /home/ana/b", {"/home/ana", "/var/home/ana"}, false, "~/a ~/b"},
        {"/HOME/ANA/x", {"/home/ana"}, false, "/HOME/ANA/x"},
        {"/x", {"/"}, false, "/x"},
        {"c:/users/ana/steam C:\\Users\\Ana\\x",
         {"C:\\Users\\Ana"},
         true,
         "%USERPROFILE%/steam %USERPROFILE%\\x"},
        {"C:\\Users\\Anabel", {"C:\\Users\\Ana"}, true, "C:\\Users\\Anabel"},
        {"C:\\x", {"C:\\"}, true, "C:\\x"},
        {"nada", {}, false, "nada"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hide_homes(c.text, c.homes, c.windows ? "%USERPROFILE%" : "~", c.windows), c.out)
            << c.text;
}

}  // namespace
}  // namespace shell
