// What Steam for Linux records, on a fake home: HOME is pointed at a fresh
// folder for each case, and the client's process is stood in for by `sleep`
// started through a link named "steam", which the kernel then names so.
#include "platform/steam_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

// Checks steam_client_record against homes and processes built for each case. A FakeHome lays a
// registry.vdf and steam.pid, native or Flatpak, and points HOME at them. NamedChild supplies the
// processes those pid files may name, live, killed or already gone. The test then compares the
// returned record field by field, including the text that says where the client was found. HOME
// and /proc are shared by the whole process, so each object undoes its change when it leaves
// scope. Tests that depend on no other "steam" process running skip themselves when one is found.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_bytes;

// Relative to HOME. The expected client texts spell the same folders out after "~/", so a change
// here must be repeated there.
const std::string kNative = ".steam";
const std::string kFlatpak = ".var/app/com.valvesoftware.Steam/.steam";

// An absolute path is wanted because the result becomes a symlink's target, which is resolved from
// the link's own folder and not searched for on PATH.
std::string sleep_program() {
    for (const char* path : {"/bin/sleep", "/usr/bin/sleep"})
        if (fs::exists(path)) return path;
    return "sleep";
}

// A child process running `sleep` under the name of its link `name`, in a
// folder whose path holds spaces, accents and a quote. Killed and reaped
// when the object goes.
class NamedChild {
public:
    // The kernel takes a process's name from the last part of the path it executes, here the link,
    // not from the link's target or argv[0]. It keeps 15 bytes at most: "steamwebhelper" has 14
    // and fits, while a longer name would never equal `name` and the wait would time out.
    NamedChild(const std::string& folder, const std::string& name) {
        fs::create_directories(folder);
        const std::string link = folder + "/" + name;
        // Throws if the link already exists, so two children of the same name need separate
        // folders. That is why callers pass "/1", "/2" and so on.
        fs::create_symlink(sleep_program(), link);
        // A writable buffer, since argv takes char* and not const char*. Ten minutes outlasts the
        // tests, yet the child still ends by itself if the test process dies before killing it.
        std::string seconds = "600";
        char* argv[] = {const_cast<char*>(name.c_str()), seconds.data(), nullptr};
        // posix_spawn returns the error number itself, with 0 for success. EXPECT is used because
        // ASSERT returns from the function, which a constructor does not allow.
        EXPECT_EQ(::posix_spawn(&pid_, link.c_str(), nullptr, nullptr, argv, environ), 0);
        // Named once it has run its program: until then it is the test's
        // copy, with the test's name.
        wait_for_state([&](const std::string& comm, char) { return comm == name; });
    }
    ~NamedChild() { end(); }
    // A copy would own the same pid, and the second destructor would signal a pid already reaped
    // and perhaps given to another process.
    NamedChild(const NamedChild&) = delete;
    NamedChild& operator=(const NamedChild&) = delete;

    std::string pid() const { return std::to_string(pid_); }

    // Killed and reaped: its pid names no process any more.
    void end() {
        // Makes a second call harmless, and keeps -1 away from kill(), where it means every
        // process the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // Until it is reaped, a killed child stays in /proc as a zombie. A signal can interrupt
        // the wait, so EINTR tries again.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // Killed and left unreaped, a zombie: its pid and name stay in /proc.
    void kill_only() {
        ::kill(pid_, SIGKILL);
        // SIGKILL takes effect some time after kill() returns, so this waits for state Z. pid_ is
        // kept, and the destructor reaps the zombie later.
        wait_for_state([](const std::string&, char state) { return state == 'Z'; });
    }

private:
    // Polls /proc every 5 ms until `ready` accepts the name and state letter, for at most 10
    // seconds.
    template <class Ready>
    void wait_for_state(Ready ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // Opened afresh each round, because the kernel produces the contents when they are
            // read and an open stream would keep the old text.
            std::ifstream comm_file("/proc/" + pid() + "/comm");
            std::ifstream stat_file("/proc/" + pid() + "/stat");
            std::string comm, stat;
            std::getline(comm_file, comm);
            std::getline(stat_file, stat);
            // The stat line reads like "123 (steam) S 1 ...". The name may itself hold spaces or
            // brackets, so the last ") " marks its end. Here that is at index 10, and the state
            // letter is two further on, at 12.
            const auto close = stat.rfind(") ");
            // If the process has gone, both strings are empty, nothing is found, and the loop runs
            // on to its deadline.
            if (close != std::string::npos && ready(comm, stat[close + 2])) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Records the failure without stopping the test, which carries on with a child in the
        // wrong state.
        ADD_FAILURE() << "the child " << pid() << " did not come to the state asked for";
    }

    pid_t pid_ = -1;
};

// Live processes named "steam" other than the test's own, by our own reading
// of /proc: a machine running the real client cannot show its absence.
bool foreign_steam_runs(const std::vector<std::string>& ours) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        // Process folders are named by digits alone; /proc also holds entries such as "meminfo"
        // and "self".
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::find(ours.begin(), ours.end(), pid) != ours.end()) continue;
        std::ifstream comm_file(entry.path() / "comm");
        std::string comm;
        // A process can end between the listing and this read; getline then fails and the entry is
        // passed over. Only the name is compared, so an unreaped zombie counts too, and a test
        // that keeps one must list its pid in `ours`.
        if (std::getline(comm_file, comm) && comm == "steam") return true;
    }
    return false;
}

// registry.vdf as Steam for Linux writes it, with `steam` inside the Steam
// key.
std::string registry(const std::string& steam) {
    // `steam` goes in unchanged between the braces of the Steam key, so it must balance its own
    // braces. An empty string gives a Steam key with nothing in it.
    return "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
           "\t\t\t\t\"Steam\"\n\t\t\t\t{\n" +
           steam + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// The two apps differ in "Updating", so reading the wrong app's block shows up in the result.
// ActiveProcess names pid 1, which exists on a running system, so a client taken from there would
// be noticed.
const std::string kFullSteamKey =
    "\t\t\t\t\t\"language\"\t\t\"spanish\"\n"
    "\t\t\t\t\t\"AutoLoginUser\"\t\t\"jose\"\n"
    "\t\t\t\t\t\"SteamPath\"\t\t\"/home/jose/.local/share/Steam\"\n"
    "\t\t\t\t\t\"RunningAppID\"\t\t\"1234560\"\n"
    "\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n"
    "\t\t\t\t\t\t\"pid\"\t\t\"1\"\n"
    "\t\t\t\t\t\t\"SteamClientDll\"\t\t\"/home/jose/.local/share/Steam/ubuntu12_32/"
    "steamclient.so\"\n"
    "\t\t\t\t\t}\n"
    "\t\t\t\t\t\"Apps\"\n\t\t\t\t\t{\n"
    "\t\t\t\t\t\t\"228980\"\n\t\t\t\t\t\t{\n"
    "\t\t\t\t\t\t\t\"Updating\"\t\t\"1\"\n"
    "\t\t\t\t\t\t\t\"Running\"\t\t\"1\"\n"
    "\t\t\t\t\t\t}\n"
    "\t\t\t\t\t\t\"1234560\"\n\t\t\t\t\t\t{\n"
    "\t\t\t\t\t\t\t\"installed\"\t\t\"1\"\n"
    "\t\t\t\t\t\t\t\"Running\"\t\t\"1\"\n"
    "\t\t\t\t\t\t\t\"Updating\"\t\t\"0\"\n"
    "\t\t\t\t\t\t\t\"name\"\t\t\"HOLLOWMERE 2\"\n"
    "\t\t\t\t\t\t}\n"
    "\t\t\t\t\t}\n";

// nullopt means the file is not created, while an empty string creates an empty file. The cases
// fill this by position, so the order of the members matters.
struct Files {
    std::optional<std::string> native_registry, native_pid, flatpak_registry, flatpak_pid;
};

// A fresh home holding `files`, HOME pointing at it for the object's life.
class FakeHome {
public:
    // scoped_ remembers the old HOME before the body sets the new one. The folder's name holds
    // spaces, quotes and accents, so each case also tries a path that is awkward to handle.
    explicit FakeHome(const Files& files)
        : home_(tmp_ / "home \"José\" ñ"), scoped_("HOME", nullptr) {
        // Made even when no file is laid, so that HOME names a real folder in those cases too.
        fs::create_directories(home_);
        const auto lay = [&](const std::string& folder, const char* name,
                             const std::optional<std::string>& bytes) {
            if (bytes) write_bytes(home_ + "/" + folder + "/" + name, *bytes);
        };
        lay(kNative, "registry.vdf", files.native_registry);
        lay(kNative, "steam.pid", files.native_pid);
        lay(kFlatpak, "registry.vdf", files.flatpak_registry);
        lay(kFlatpak, "steam.pid", files.flatpak_pid);
        ::setenv("HOME", home_.c_str(), 1);
    }
    const std::string& path() const { return home_; }

private:
    // Declared first because home_ is built from it. Members are destroyed in reverse order, so
    // HOME is put back before the folder goes.
    TempDir tmp_;
    std::string home_;
    ScopedEnv scoped_;  // puts HOME back as it was
};

TEST(SteamClientPosix, ReadsTheValuesOfTheRecord) {
    struct Case {
        const char* name;
        std::optional<std::string> registry_vdf;
        std::string appid;
        bool record_found;
        std::optional<std::uint64_t> running_app_id;
        bool app_running, app_updating;
    };
    // Leaves two blocks open; each case that uses it closes them with its own "} }".
    const std::string app = "\"Apps\" { \"1234560\" { ";
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits, and 18446744073709551616 is
    // 2^64, one more than 64 bits hold. The "cut short" text ends inside the SteamClientDll path,
    // after a complete RunningAppID, yet no value may come out of it. The "4 MiB" case is filled
    // up with a comment: the record, two slashes, and 4194304 minus both, which makes exactly
    // 4194304 bytes, the largest size still read.
    const std::vector<Case> cases = {
        {"as Steam writes it", registry(kFullSteamKey), "1234560", true, 1234560, true, false},
        {"another game's values", registry(kFullSteamKey), "228980", true, 1234560, true, true},
        {"a game it has no key for", registry(kFullSteamKey), "42", true, 1234560, false, false},
        {"nothing runs", registry("\"RunningAppID\" \"0\"\n"), "1234560", true, 0, false, false},
        {"an empty Steam key", registry(""), "1234560", true, std::nullopt, false, false},
        {"keys in other letter case",
         registry("\"runningappid\" \"7\" \"APPS\" { \"1234560\" { \"running\" \"1\" "
                  "\"UPDATING\" \"1\" } }"),
         "1234560", true, 7, true, true},
        {"any nonzero number counts",
         registry(app + "\"Running\" \"2\" \"Updating\" \"4294967296\" } }"), "1234560", true,
         std::nullopt, true, true},
        {"malformed numbers count as absent",
         registry("\"RunningAppID\" \"-1\" " + app +
                  "\"Running\" \"yes\" \"Updating\" \"0x1\" } }"),
         "1234560", true, std::nullopt, false, false},
        {"numbers past 64 bits",
         registry("\"RunningAppID\" \"18446744073709551616\" " + app +
                  "\"Running\" \"18446744073709551616\" } }"),
         "1234560", true, std::nullopt, false, false},
        {"values as blocks", registry("\"RunningAppID\" { } " + app + "\"Running\" { } } }"),
         "1234560", true, std::nullopt, false, false},
        {"app id not digits", registry("\"Apps\" { \"12a\" { \"Running\" \"1\" } }"), "12a", true,
         std::nullopt, false, false},
        {"app id empty", registry("\"Apps\" { \"\" { \"Running\" \"1\" } }"), "", true,
         std::nullopt, false, false},
        {"app id of 11 digits", registry("\"Apps\" { \"12345678901\" { \"Running\" \"1\" } }"),
         "12345678901", true, std::nullopt, false, false},
        {"no Steam key", "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { } } } }", "1234560",
         false, std::nullopt, false, false},
        {"Steam as a text",
         "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" \"1\" } } } }", "1234560",
         false, std::nullopt, false, false},
        {"cut short", registry(kFullSteamKey).substr(0, 300), "1234560", false, std::nullopt, false,
         false},
        {"not UTF-8", registry("\"RunningAppID\" \"5\" \"x\" \"\xFE\"\n"), "1234560", false,
         std::nullopt, false, false},
        {"4 MiB",
         registry("\"RunningAppID\" \"5\"\n") + "//" +
             std::string((4u << 20) - registry("\"RunningAppID\" \"5\"\n").size() - 2, 'x'),
         "1234560", true, 5, false, false},
        {"over 4 MiB", registry("\"RunningAppID\" \"5\"\n") + std::string(4u << 20, ' '), "1234560",
         false, std::nullopt, false, false},
        {"no registry.vdf", std::nullopt, "1234560", false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No pid file is laid in any of these cases, so whatever the record says, no client may be
        // reported.
        FakeHome home({c.registry_vdf, std::nullopt, std::nullopt, std::nullopt});
        const SteamClientRecord record = steam_client_record(c.appid);
        EXPECT_EQ(record.record_found, c.record_found);
        EXPECT_EQ(record.running_app_id, c.running_app_id);
        EXPECT_EQ(record.app_running, c.app_running);
        EXPECT_EQ(record.app_updating, c.app_updating);
        EXPECT_FALSE(record.client_running);
        EXPECT_EQ(record.client, "") << "no steam.pid, and ActiveProcess is not read here";
    }
}

// Placeholders in the pid files and the expected texts, replaced with the
// pids of the test's processes.
struct Pids {
    std::string steam, helper, ended, zombie;
    // Works on its own copy and replaces each mark until none is left. Pids are digits and cannot
    // form a mark again, so the loop ends. With steam at 4242, "~/.steam/steam.pid: <steam>"
    // becomes "~/.steam/steam.pid: 4242"; the bare words "steam" stay.
    std::string operator()(std::string text) const {
        for (const auto& [mark, pid] : {std::pair<std::string, std::string>{"<steam>", steam},
                                        {"<helper>", helper},
                                        {"<ended>", ended},
                                        {"<zombie>", zombie}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), pid);
        return text;
    }
};

TEST(SteamClientPosix, NativeClientFromItsPidFile) {
    TempDir programs;
    const std::string folder = programs / "bin \"dos\" ñ";
    NamedChild steam(folder + "/1", "steam");
    NamedChild helper(folder + "/2", "steamwebhelper");
    NamedChild zombie(folder + "/3", "steam");
    zombie.kill_only();
    // Outlives the child below, whose pid() would give -1 once it has been ended.
    std::string ended_pid;
    {
        NamedChild ended(folder + "/4", "steam");
        ended_pid = ended.pid();
    }
    const Pids pids{steam.pid(), helper.pid(), ended_pid, zombie.pid()};

    // An empty `client` means the file held no usable pid. A filled one with `running` false means
    // a pid was read, but no live process named "steam" has it.
    struct Case {
        const char* name;
        std::optional<std::string> pid_file;
        bool running;
        std::string client;
    };
    const std::string shown = "~/.steam/steam.pid: ";
    // In "over 64 bytes" the pid is followed by 64 line feeds, at least 65 bytes in all. White
    // space after a pid is otherwise accepted, so only the size limit turns this file down.
    const std::vector<Case> cases = {
        {"the live client", "<steam>", true, shown + "<steam>"},
        {"with a line feed after it", "<steam>\n", true, shown + "<steam>"},
        {"with white space after it", "<steam> \r\n\t", true, shown + "<steam>"},
        {"a process that ended", "<ended>\n", false, shown + "<ended>"},
        {"a client killed but not reaped", "<zombie>\n", false, shown + "<zombie>"},
        {"a process of another name", "<helper>\n", false, shown + "<helper>"},
        {"no pid file", std::nullopt, false, ""},
        {"empty", "", false, ""},
        {"not a number", "steam\n", false, ""},
        {"text after the pid", "<steam> 12\n", false, ""},
        {"a sign", "+<steam>\n", false, ""},
        {"white space before", " <steam>\n", false, ""},
        {"zero", "0\n", false, ""},
        {"past any pid", "99999999999999999999\n", false, ""},
        {"over 64 bytes", "<steam>" + std::string(64, '\n'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marks are replaced here because the pids are known only once the children have
        // started.
        const auto pid_file = c.pid_file ? std::optional(pids(*c.pid_file)) : std::nullopt;
        FakeHome home({registry(kFullSteamKey), pid_file, std::nullopt, std::nullopt});
        const SteamClientRecord record = steam_client_record("1234560");
        EXPECT_EQ(record.client_running, c.running);
        EXPECT_EQ(record.client, pids(c.client));
        EXPECT_TRUE(record.record_found);
        EXPECT_TRUE(record.app_running);
    }

    // The pid file still counts beside a record that cannot be read.
    FakeHome broken({"\"Registry\" {", pids("<steam>"), std::nullopt, std::nullopt});
    // Reads from `broken`, whose registry.vdf ends inside its first block.
    const SteamClientRecord record = steam_client_record("1234560");
    EXPECT_FALSE(record.record_found);
    EXPECT_TRUE(record.client_running);

    // The pid file as anything but a regular file names nothing.
    TempDir tmp;
    const std::string home = tmp / "home";
    write_bytes(home + "/.steam/registry.vdf", registry(kFullSteamKey));
    // Holds the live client's pid, so a reader that followed the link would report a client and
    // fail the check.
    write_bytes(tmp / "pid", steam.pid());
    // Set on top of the HOME that `broken` installed; the two are undone in reverse order when the
    // test ends.
    ScopedEnv scoped("HOME", home.c_str());
    testing_support::symbolic_link(tmp / "pid", home + "/.steam/steam.pid");
    EXPECT_EQ(steam_client_record("1234560").client, "") << "a link";
    fs::remove(home + "/.steam/steam.pid");
    // A plain open of a FIFO for reading waits for a writer, and there is none, so a reader that
    // did not look at the file's type first would hang here.
    testing_support::make_fifo(home + "/.steam/steam.pid");
    EXPECT_EQ(steam_client_record("1234560").client, "") << "a FIFO";
}

// The Flatpak client's pid file holds the pid it has in its sandbox: any
// live process named "steam" is taken for it.
TEST(SteamClientPosix, FlatpakClientFoundByItsName) {
    TempDir programs;
    const std::string folder = programs / "bin \"tres\" ñ";
    // Alive throughout, with a name that begins with "steam": the search must compare whole names.
    NamedChild helper(folder + "/1", "steamwebhelper");
    NamedChild zombie(folder + "/2", "steam");
    zombie.kill_only();
    const std::string shown = "~/.var/app/com.valvesoftware.Steam/.steam/steam.pid: ";
    // The pid 2 stands for a number that means something only inside the sandbox; on the host it
    // does not belong to the test's client.
    const Files flatpak = {std::nullopt, std::nullopt, registry(kFullSteamKey), "2\n"};

    // The test's own zombie bears the name, so it is left out of the search. The helper has
    // another name and needs no mention.
    if (foreign_steam_runs({zombie.pid()})) {
        GTEST_SKIP() << "a process named steam runs on this machine";
    }
    {
        FakeHome home(flatpak);
        const SteamClientRecord record = steam_client_record("1234560");
        EXPECT_FALSE(record.client_running) << "no live process named steam";
        // The pid file's number is still reported when no client is found running.
        EXPECT_EQ(record.client, shown + "2");
        EXPECT_TRUE(record.record_found);
        EXPECT_TRUE(record.app_running);
    }

    // Started only now, so that the block above ran with nothing but a zombie of that name.
    NamedChild steam(folder + "/3", "steam");
    // With the client at pid 4242, a file holding 2 gives its own text, then "; /proc/4242/comm:
    // steam". Without a pid file only the /proc part remains. When the file already holds 4242,
    // its text stands alone, since the process it names is the client.
    const std::vector<std::pair<Files, std::string>> cases = {
        {flatpak, shown + "2; /proc/" + steam.pid() + "/comm: steam"},
        {{std::nullopt, std::nullopt, registry(kFullSteamKey), std::nullopt},
         "/proc/" + steam.pid() + "/comm: steam"},
        {{std::nullopt, std::nullopt, registry(kFullSteamKey), steam.pid()}, shown + steam.pid()},
    };
    for (const auto& [files, client] : cases) {
        FakeHome home(files);
        const SteamClientRecord record = steam_client_record("1234560");
        EXPECT_TRUE(record.client_running) << client;
        EXPECT_EQ(record.client, client);
    }

    // The native record is read without looking for a process by its name.
    FakeHome native({registry(""), "2\n", std::nullopt, std::nullopt});
    // The live "steam" child is still running here, so a search by name would have reported it.
    const SteamClientRecord record = steam_client_record("1234560");
    EXPECT_FALSE(record.client_running);
    EXPECT_EQ(record.client, "~/.steam/steam.pid: 2");
}

TEST(SteamClientPosix, TheFirstRegistryThatExistsIsTheRecord) {
    const std::string native = registry("\"RunningAppID\" \"1\"\n");
    const std::string flatpak = registry("\"RunningAppID\" \"2\"\n");
    struct Case {
        const char* name;
        Files files;
        bool record_found;
        std::optional<std::uint64_t> running_app_id;
        std::string client;
    };
    // Native files hold app 1 and pid 7, Flatpak ones app 2 and pid 8, so each result shows which
    // folder was read. The pid file comes from the same folder as the registry: a native 7 beside
    // a Flatpak registry is ignored, and with no registry at all neither pid is reported.
    const std::vector<Case> cases = {
        {"native alone",
         {native, "7", std::nullopt, std::nullopt},
         true,
         1,
         "~/.steam/steam.pid: 7"},
        {"Flatpak alone",
         {std::nullopt, std::nullopt, flatpak, "8"},
         true,
         2,
         "~/.var/app/com.valvesoftware.Steam/.steam/steam.pid: 8"},
        {"both: native", {native, "7", flatpak, "8"}, true, 1, "~/.steam/steam.pid: 7"},
        {"Flatpak's with the native pid file",
         {std::nullopt, "7", flatpak, std::nullopt},
         true,
         2,
         ""},
        {"a malformed native record still is the record",
         {"\"Registry\"", std::nullopt, flatpak, "8"},
         false,
         std::nullopt,
         ""},
        {"neither", {std::nullopt, "7", std::nullopt, "8"}, false, std::nullopt, ""},
    };
    // A running "steam" would add its /proc part to the client text of the cases that use the
    // Flatpak record.
    if (foreign_steam_runs({})) GTEST_SKIP() << "a process named steam runs on this machine";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome home(c.files);
        const SteamClientRecord record = steam_client_record("1234560");
        EXPECT_EQ(record.record_found, c.record_found);
        EXPECT_EQ(record.running_app_id, c.running_app_id);
        EXPECT_EQ(record.client, c.client);
    }

    // A folder at the native record's name exists: it is the record, and
    // reads as none.
    FakeHome home({std::nullopt, "7", flatpak, "8"});
    // Possible because no native registry.vdf was laid above. The Flatpak record beside it is
    // valid, so falling through to it would give a found record and pid 8.
    fs::create_directories(home.path() + "/.steam/registry.vdf");
    const SteamClientRecord record = steam_client_record("1234560");
    EXPECT_FALSE(record.record_found);
    EXPECT_EQ(record.client, "~/.steam/steam.pid: 7");
}

TEST(SteamClientPosix, NothingKnownWithoutHome) {
    // Unset and empty must give the same result. The cast gives both list elements the type const
    // char*, without which the list's type could not be deduced.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv scoped("HOME", home);
        const SteamClientRecord record = steam_client_record("1234560");
        EXPECT_FALSE(record.client_running);
        EXPECT_EQ(record.client, "");
        EXPECT_FALSE(record.record_found);
        EXPECT_EQ(record.running_app_id, std::nullopt);
        EXPECT_FALSE(record.app_running);
        EXPECT_FALSE(record.app_updating);
    }
}

}  // namespace
}  // namespace platform
