// The dialog programs as the installer runs them, with stand-ins on PATH
// that record what they were given (a real zenity needs a display), and the
// X server's socket checked without libX11, against real listening sockets.
#include "platform/dialogs.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/posix/display_socket.h"
#include "platform/posix/unique_fd.h"
#include "support/test_support.h"

namespace platform {
namespace {

using posix::UniqueFd;
using testing_support::read_bytes;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_bytes;

UniqueFd listen_unix(const std::string& path, bool abstract) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstract ? 0 : 1));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 4) != 0)
        return UniqueFd();
    return fd;
}

// A display number whose abstract socket, file socket and TCP port are all
// free here.
int free_display() {
    for (int n = 4321; n < 4400; ++n) {
        if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
        if (listen_unix("/tmp/.X11-unix/X" + std::to_string(n), true)) return n;
    }
    return -1;
}

TEST(X11Socket, ReachedOnlyWhereAServerListens) {
    const int n = free_display();
    ASSERT_GT(n, 0);
    const std::string number = std::to_string(n);
    // Nothing listens yet.
    for (const auto& display :
         {":" + number, ":" + number + ".0", "unix:" + number, "localhost:" + number})
        EXPECT_FALSE(posix::x11_socket_reachable(display)) << display;
    for (const char* display : {"", "nonsense", ":", ":x", ":1a"})
        EXPECT_FALSE(posix::x11_socket_reachable(display)) << display;
    {
        const UniqueFd server = listen_unix("/tmp/.X11-unix/X" + number, true);
        ASSERT_TRUE(server);
        EXPECT_TRUE(posix::x11_socket_reachable(":" + number));
        EXPECT_TRUE(posix::x11_socket_reachable(":" + number + ".0"));
        EXPECT_TRUE(posix::x11_socket_reachable("unix:" + number));
        EXPECT_FALSE(posix::x11_socket_reachable("localhost:" + number));
    }
    {
        UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int yes = 1;
        ::setsockopt(server.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            GTEST_SKIP() << "port " << 6000 + n << " is taken";
        ASSERT_EQ(::listen(server.get(), 4), 0);
        EXPECT_TRUE(posix::x11_socket_reachable("127.0.0.1:" + number));
        EXPECT_FALSE(posix::x11_socket_reachable(":" + number)) << "local, not TCP";
    }
}

// A stand-in zenity in a folder of its own, on PATH, with a display (a
// Wayland socket that accepts) to show on. It records its arguments, its
// standard input and the exit-code variables it sees, writes `stderr` and
// ends with `code`, or with ZENITY_CANCEL's code when `code` is "cancel".
class StandInZenity : public ::testing::Test {
protected:
    StandInZenity()
        : path_("PATH", (dir_ / "bin").c_str()),
          display_("DISPLAY", nullptr),
          wayland_("WAYLAND_DISPLAY", (dir_ / "wayland-0").c_str()) {
        wayland_socket_ = listen_unix(dir_ / "wayland-0", false);
        write_bytes(dir_ / "bin/zenity",
                    "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                    "d='" +
                        dir_.path() +
                        "'\n"
                        "if [ \"$1\" = --version ]; then cat \"$d/version\"; exit 0; fi\n"
                        "printf '%s\\n' \"$@\" >\"$d/args\"\n"
                        "env | grep -E '^(ZENITY|DIALOG)_' | sort >\"$d/env\"\n"
                        "[ \"$1\" != --progress ] || cat >\"$d/input\"\n"
                        "cat \"$d/stderr\" >&2\n"
                        "code=$(cat \"$d/code\")\n"
                        "[ \"$code\" != cancel ] || code=${ZENITY_CANCEL:-1}\n"
                        "exit \"$code\"\n");
        ::chmod((dir_ / "bin/zenity").c_str(), 0755);
        answer("3.44.0", "0", "");
    }
    void answer(const std::string& version, const std::string& code, const std::string& err) {
        write_bytes(dir_ / "version", version + "\n");
        write_bytes(dir_ / "code", code);
        write_bytes(dir_ / "stderr", err);
    }
    std::unique_ptr<DesktopDialogs> open() {
        auto dialogs = open_desktop_dialogs("Título", "Elegir");
        EXPECT_TRUE(dialogs) << dialogs.error();
        return dialogs ? std::move(*dialogs) : nullptr;
    }

    TempDir dir_;
    ScopedEnv path_, display_, wayland_;
    UniqueFd wayland_socket_;
};

// Exit codes read as the player's answer; a zenity that could not open the
// display, or ended otherwise, fails the call with its reason.
TEST_F(StandInZenity, ExitCodesAndDisplayFailures) {
    struct Case {
        std::string code, err;
        bool fails;
        bool shown;  // tell's answer when it does not fail
    };
    const std::vector<Case> cases = {
        {"0", "", false, true},
        {"1", "", false, false},
        {"1", "(zenity:12): Gtk-WARNING **: 12:00:00.000: cannot open display: :0\n", true, false},
        {"1", "Failed to open display\n", true, false},
        {"5", "broken\n", true, false},
    };
    auto dialogs = open();
    ASSERT_TRUE(dialogs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code + " " + c.err);
        answer("3.44.0", c.code, c.err);
        const auto told = dialogs->tell("hola", false, "Aceptar");
        const auto asked = dialogs->ask("hola", {"Uno", "Dos"}, 0, "Cerrar");
        const auto chosen = dialogs->choose_folder();
        EXPECT_EQ(!told, c.fails);
        EXPECT_EQ(!asked, c.fails);
        EXPECT_EQ(!chosen, c.fails);
        if (c.fails) {
            EXPECT_NE(told.error().find("zenity ended with exit code " + c.code), std::string::npos)
                << told.error();
            EXPECT_NE(told.error().find(c.err.substr(0, c.err.size() - 1)), std::string::npos);
        } else {
            EXPECT_EQ(*told, c.shown);
        }
    }
}

// Variables that remap zenity's exit codes are not passed on: with
// ZENITY_CANCEL=0 a closed dialog would read as OK.
TEST_F(StandInZenity, StartsWithoutExitCodeVariables) {
    const ScopedEnv cancel("ZENITY_CANCEL", "0");
    const ScopedEnv ok("ZENITY_OK", "1");
    const ScopedEnv esc("DIALOG_ESC", "0");
    auto dialogs = open();
    ASSERT_TRUE(dialogs);
    answer("3.44.0", "cancel", "");
    const auto asked = dialogs->ask("hola", {"Instalar"}, 0, "Cerrar");
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(*asked, std::nullopt);
    EXPECT_EQ(read_bytes(dir_ / "env"), "");
    auto progress = dialogs->progress("x", "Cerrar");
    progress->finish();
    EXPECT_EQ(read_bytes(dir_ / "env"), "");
}

// The progress dialog's text is markup after C escapes are undone, on every
// zenity; its lines are plain text up to zenity 3 and markup from zenity 4.
TEST_F(StandInZenity, ProgressTextsAreEscapedForTheVersion) {
    const std::string text = "A & B <c> \\d 'e' \"f\"";
    struct Case {
        std::string version;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"3.44.0", "A & B <c> \\\\d 'e' \"f\""},
        {"4.0.1", "A &amp; B &lt;c&gt; \\\\d &#39;e&#39; &quot;f&quot;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        answer(c.version, "0", "");
        auto dialogs = open();
        ASSERT_TRUE(dialogs);
        auto progress = dialogs->progress(text, "Cerrar");
        progress->update(0.5, text);
        progress->finish();
        EXPECT_EQ(read_bytes(dir_ / "input"), "50\n# " + c.line + "\\n" + c.line + "\n100\n");
        EXPECT_NE(read_bytes(dir_ / "args")
                      .find("--text=A &amp; B &lt;c&gt; \\\\d &#39;e&#39; &quot;f&quot;\n"),
                  std::string::npos)
            << read_bytes(dir_ / "args");
    }
}

}  // namespace
}  // namespace platform
