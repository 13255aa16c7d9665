// Assumptions about the desktop's openers, and what breaks if one is wrong:
// - xdg-open and `gio open` end with 0 once the handler of the scheme was
//   started, and with another code when there is none or it failed; both
//   return at once for a handler that runs on (Steam hands the address to
//   the running client and ends). An opener that waits for a handler to end
//   is taken as having handed the address over after a few seconds.
// - Steam registers itself as the handler of steam:// wherever it is
//   installed (the .desktop file of its launcher, the Flatpak's export);
//   `steam steam://…` passes the address to a running client, or starts one
//   that acts on it. Without it, nothing here can reach Steam, and the
//   player is told so.
#include "platform/url_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/posix/program_path.h"

extern char** environ;

namespace platform {
namespace {

// How long an opener is waited for before it counts as handed over.
constexpr auto kWait = std::chrono::seconds(5);

// Owns a posix_spawn_file_actions_t or posix_spawnattr_t for one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_made = false, attributes_made = false;
    ~SpawnSetup() {
        if (actions_made) ::posix_spawn_file_actions_destroy(&actions);
        if (attributes_made) ::posix_spawnattr_destroy(&attributes);
    }
};

// Starts `program` with `arguments` in a session of its own, its standard
// streams on /dev/null; its exit code when it ended within kWait, nothing
// when it runs on (a thread then reaps it).
Result<std::optional<int>> start_and_wait(const std::string& program,
                                          const std::vector<std::string>& arguments) {
    SpawnSetup setup;
    if (int e = ::posix_spawn_file_actions_init(&setup.actions); e != 0)
        return fail(os_error_text(e));
    setup.actions_made = true;
    for (int fd = 0; fd <= 2; ++fd)
        if (int e = ::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                       fd == 0 ? O_RDONLY : O_WRONLY, 0);
            e != 0)
            return fail(os_error_text(e));
    if (int e = ::posix_spawnattr_init(&setup.attributes); e != 0) return fail(os_error_text(e));
    setup.attributes_made = true;
    // A default signal mask and handlers for the child, and no terminal.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int e = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                              environ);
        e != 0)
        return fail(os_error_text(e));

    const auto until = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
            return std::optional<int>(128 + WTERMSIG(status));
        }
        if (done < 0 && errno != EINTR) return fail(os_error_text(errno));
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Handed over: whatever it runs lives on; the child is reaped when it
    // ends, so that it leaves no zombie behind while the installer runs.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the finished child stays a zombie until the installer
        // ends, which harms nothing.
    }
    return std::optional<int>();
}

}  // namespace

Result<std::string> open_url(const std::string& url) {
    struct Opener {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Opener> openers = {
        {"xdg-open", {url}},
        {"gio", {"open", url}},
        {"steam", {url}},
    };
    std::string failures;
    bool desktop_opener_tried = false;
    for (const auto& opener : openers) {
        const bool is_steam = std::string_view(opener.name) == "steam";
        // Steam's own executable only where the desktop's opener is missing
        // or failed; the first desktop opener found is the desktop's answer.
        if (!is_steam && desktop_opener_tried) continue;
        const auto program = posix::find_on_path(opener.name);
        if (!program) continue;
        if (!is_steam) desktop_opener_tried = true;
        const auto ran = start_and_wait(*program, opener.arguments);
        if (ran && (!*ran || **ran == 0)) return std::string(opener.name);
        if (!failures.empty()) failures += "; ";
        failures += std::string(opener.name) + ": " +
                    (ran ? "terminó con el código " + std::to_string(**ran) : ran.error());
    }
    if (failures.empty()) return fail("no hay xdg-open, gio ni steam en PATH");
    return fail(failures);
}

}  // namespace platform
