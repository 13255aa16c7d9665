// The desktop's dialogs through zenity or kdialog.
//
// Assumptions about the dialog programs, and what breaks if one is wrong:
// - zenity (3.x, as SteamOS and Debian ship it) ends with 0 for OK, with 1
//   for Cancel and for a window closed, and with 1 after writing the label
//   of an extra button that was pressed; its question, info and error
//   dialogs take --no-markup, its progress dialog does not (its --text is
//   escaped for Pango instead). A changed exit code would read as the
//   player's choice; a dropped --no-markup makes the call fail (exit 255),
//   which ends window mode with 101 rather than showing a wrong text.
// - zenity --progress reads "NUMBER" and "# TEXT" lines from standard input
//   as they come; TEXT replaces the text above the bar as plain text, with
//   C escapes undone ("\n" a line break, "\\" a backslash). It closes
//   itself at 100 with --auto-close, and hides its Cancel button with
//   --no-cancel. Once its window is closed it reads no
//   more: writes then fail (EPIPE, no signal with MSG_NOSIGNAL on the
//   socket that stands for its input) and are dropped.
// - kdialog --menu writes the chosen item's tag and ends with 0, or ends
//   with 1 when closed; its texts are Qt rich text when they look like it,
//   so they are always given as rich text with every character escaped.
// - Without a display both programs end with the code of a closed dialog,
//   so the display is checked first: libX11 (present wherever GTK 3 or Qt
//   runs on X11) opens the X display, or the Wayland socket accepts a
//   connection.
#include "platform/dialogs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The first regular, executable file `name` in a folder of PATH. Empty and
// relative entries are skipped: they would name the current folder.
std::optional<std::string> find_on_path(const std::string& name) {
    const std::string path = env("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool wayland_reachable(const std::string& display) {
    std::string socket_path = display;
    if (socket_path.empty() || socket_path[0] != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        socket_path = runtime + "/" + display;
    }
    sockaddr_un address{};
    if (socket_path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool x11_reachable(const std::string& display) {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return true;  // nothing to ask; the dialog program will tell
    using Open = void* (*)(const char*);
    using Close = int (*)(void*);
    auto open = reinterpret_cast<Open>(::dlsym(library, "XOpenDisplay"));
    auto close = reinterpret_cast<Close>(::dlsym(library, "XCloseDisplay"));
    bool reached = true;
    if (open != nullptr && close != nullptr) {
        void* connection = open(display.c_str());
        reached = connection != nullptr;
        if (connection != nullptr) close(connection);
    }
    ::dlclose(library);
    return reached;
}

Result<void> check_display() {
    const std::string x11 = env("DISPLAY");
    const std::string wayland = env("WAYLAND_DISPLAY");
    if (x11.empty() && wayland.empty())
        return fail("no display to show dialogs on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    if (!wayland.empty() && wayland_reachable(wayland)) return {};
    if (!x11.empty() && x11_reachable(x11)) return {};
    std::string text = "the display could not be opened (";
    if (!wayland.empty()) text += "WAYLAND_DISPLAY=" + wayland + (x11.empty() ? "" : ", ");
    if (!x11.empty()) text += "DISPLAY=" + x11;
    return fail(text + ")");
}

std::string without_final_newline(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string program_failure(const std::string& program, const ProcessResult& result) {
    return program + " ended with exit code " + std::to_string(result.exit_code) +
           (result.standard_error.empty() ? std::string()
                                          : ": " + without_final_newline(result.standard_error));
}

// Text for markup, Pango's or Qt's rich text: the characters either reads
// as markup escaped (the quote as a character reference, which both take);
// a line break stays one, or becomes `line_break`.
std::string markup_escaped(std::string_view text, std::string_view line_break = "\n") {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\n':
                out += line_break;
                break;
            default:
                out += c;
        }
    }
    return out;
}

// `text` with its lines broken at spaces so that none is longer than
// `width` characters (a word longer than that keeps its own line): a GTK
// message dialog grows as wide as its longest line, past the screen's edge
// for a long message.
std::string wrapped(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line_start = 0;   // in out
    std::size_t line_length = 0;  // characters, not bytes
    std::size_t last_space = std::string::npos;
    std::size_t length_at_space = 0;
    for (char c : text) {
        if (c == '\n') {
            out += c;
            line_start = out.size();
            line_length = 0;
            last_space = std::string::npos;
            continue;
        }
        if (c == ' ') {
            last_space = out.size();
            length_at_space = line_length;
        }
        out += c;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++line_length;
        if (line_length > width && last_space != std::string::npos && last_space >= line_start) {
            out[last_space] = '\n';
            line_start = last_space + 1;
            line_length -= length_at_space + 1;
            last_space = std::string::npos;
        }
    }
    return out;
}

// Text for a zenity progress line: backslashes and line breaks as C escapes.
std::string c_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// The progress dialog of zenity, fed through a socket that is its input.
class ZenityProgress final : public ProgressDialog {
public:
    ZenityProgress(pid_t child, UniqueFd input, std::string heading)
        : child_(child), input_(std::move(input)), heading_(std::move(heading)) {}
    ~ZenityProgress() override { finish(); }

    void update(double fraction, const std::string& text) override {
        if (!input_) return;
        const double clamped = std::isfinite(fraction) ? std::min(1.0, std::max(0.0, fraction)) : 0;
        // Below 100 until finish(): at 100 the dialog closes itself.
        const int percent = std::min(99, static_cast<int>(std::floor(clamped * 100)));
        send_line(std::to_string(percent) + "\n# " + c_escaped(heading_) + "\\n" + c_escaped(text) +
                  "\n");
    }

    void finish() override {
        if (child_ <= 0) return;
        send_line("100\n");
        input_.reset();
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }

private:
    void send_line(const std::string& line) {
        if (!input_) return;
        // All of it or none: a half line would be read as another one.
        const ssize_t sent = ::send(input_.get(), line.data(), line.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) input_.reset();  // closed
    }

    pid_t child_;
    UniqueFd input_;
    std::string heading_;  // kept above the line of each update
};

class NoProgress final : public ProgressDialog {
public:
    void update(double, const std::string&) override {}
    void finish() override {}
};

// Starts `program` with `arguments`, its standard input the returned socket
// (non-blocking on this side), its output and error the null device.
std::unique_ptr<ProgressDialog> start_fed(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          const std::string& heading) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::make_unique<NoProgress>();
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    // Large enough for every line of a run to wait in while the dialog starts.
    const int buffer = 1 << 20;
    ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
    ::shutdown(ours.get(), SHUT_RD);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int error =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::make_unique<NoProgress>();
    return std::make_unique<ZenityProgress>(child, std::move(ours), heading);
}

// Runs a dialog program with `text` on its standard input, its output
// dropped: a text dialog's text never touches the disk.
Result<ProcessResult> run_fed(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& text) {
    ProcessStreams streams;
    streams.input = std::as_bytes(std::span(text.data(), text.size()));
    streams.on_output = [](std::span<const std::byte>) -> Result<void> { return {}; };
    return run_process(program, arguments, streams);
}

class Zenity final : public DesktopDialogs {
public:
    Zenity(std::string program, std::string title)
        : program_(std::move(program)), title_(std::move(title)) {}

    std::string_view program() const override { return "zenity"; }

    Result<std::optional<std::size_t>> ask(const std::string& text,
                                           const std::vector<std::string>& actions,
                                           std::optional<std::size_t> suggested,
                                           const std::string& close_label) override {
        if (actions.empty()) {
            auto told = tell(text, false, close_label);
            if (!told) return fail(told.error());
            return std::optional<std::size_t>();
        }
        // OK is the default button: the suggested action, else the first
        // one with Cancel ("close") as the default.
        const std::size_t ok = suggested.value_or(0);
        std::vector<std::string> arguments = common("--question", text);
        arguments.push_back("--ok-label=" + actions[ok]);
        arguments.push_back("--cancel-label=" + close_label);
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (i != ok) arguments.push_back("--extra-button=" + actions[i]);
        if (!suggested) arguments.push_back("--default-cancel");
        auto ran = run_process(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return std::optional<std::size_t>(ok);
        if (ran->exit_code != 1) return fail(program_failure("zenity", *ran));
        const std::string pressed = without_final_newline(ran->standard_output);
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (i != ok && actions[i] == pressed) return std::optional<std::size_t>(i);
        return std::optional<std::size_t>();
    }

    Result<bool> tell(const std::string& text, bool error, const std::string& ok_label) override {
        std::vector<std::string> arguments = common(error ? "--error" : "--info", text);
        arguments.push_back("--ok-label=" + ok_label);
        auto ran = run_process(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return true;
        if (ran->exit_code == 1) return false;
        return fail(program_failure("zenity", *ran));
    }

    Result<std::optional<std::string>> choose_folder() override {
        auto ran = run_process(program_, {"--file-selection", "--directory", "--title=" + title_});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 1) return std::optional<std::string>();
        if (ran->exit_code != 0) return fail(program_failure("zenity", *ran));
        return std::optional<std::string>(without_final_newline(ran->standard_output));
    }

    Result<std::optional<bool>> tell_or(const std::string& text, bool error,
                                        const std::string& ok_label,
                                        const std::string& extra_label) override {
        std::vector<std::string> arguments = common(error ? "--error" : "--info", text);
        arguments.push_back("--ok-label=" + ok_label);
        arguments.push_back("--extra-button=" + extra_label);
        auto ran = run_process(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return std::optional<bool>(false);
        if (ran->exit_code != 1) return fail(program_failure("zenity", *ran));
        if (without_final_newline(ran->standard_output) == extra_label)
            return std::optional<bool>(true);
        return std::optional<bool>();
    }

    // --text-info reads the text from standard input as plain text.
    Result<void> show_text(const std::string& text, const std::string& ok_label) override {
        auto ran = run_fed(program_,
                           {"--text-info", "--title=" + title_, "--ok-label=" + ok_label,
                            "--cancel-label=Cerrar", "--width=640", "--height=520"},
                           text);
        if (!ran) return fail(ran.error());
        if (ran->exit_code > 1) return fail(program_failure("zenity", *ran));
        return {};
    }

    std::unique_ptr<ProgressDialog> progress(const std::string& text) override {
        return start_fed(program_,
                         {"--progress", "--title=" + title_, "--text=" + markup_escaped(text),
                          "--percentage=0", "--auto-close", "--no-cancel", "--width=460"},
                         text);
    }

private:
    // The width is given: older zenity (3.32, Debian 11) otherwise makes a
    // message dialog so narrow that it breaks the text after every word or
    // two and cuts the title short. 560 pixels hold a line of 72 characters.
    std::vector<std::string> common(const char* kind, const std::string& text) const {
        return {kind, "--title=" + title_, "--text=" + wrapped(text, 72), "--no-markup",
                "--width=560"};
    }

    std::string program_;
    std::string title_;
};

class Kdialog final : public DesktopDialogs {
public:
    Kdialog(std::string program, std::string title)
        : program_(std::move(program)), title_(std::move(title)) {}

    std::string_view program() const override { return "kdialog"; }

    // A menu of the actions: OK runs the highlighted one, which is the
    // suggested action, or a first item that closes.
    Result<std::optional<std::size_t>> ask(const std::string& text,
                                           const std::vector<std::string>& actions,
                                           std::optional<std::size_t> suggested,
                                           const std::string& close_label) override {
        std::vector<std::string> arguments = {
            "--title",        title_,
            "--ok-label",     "Aceptar",
            "--cancel-label", close_label,
            "--menu",         "<qt>" + markup_escaped(text, "<br>") + "</qt>"};
        if (!suggested) {
            arguments.push_back("close");
            arguments.push_back(close_label);
        }
        for (std::size_t i = 0; i < actions.size(); ++i) {
            arguments.push_back(std::to_string(i));
            arguments.push_back(actions[i]);
        }
        arguments.push_back("--default");
        arguments.push_back(suggested ? actions[*suggested] : close_label);
        auto ran = run_process(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 1) return std::optional<std::size_t>();
        if (ran->exit_code != 0) return fail(program_failure("kdialog", *ran));
        const std::string tag = without_final_newline(ran->standard_output);
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (tag == std::to_string(i)) return std::optional<std::size_t>(i);
        return std::optional<std::size_t>();
    }

    Result<bool> tell(const std::string& text, bool error, const std::string& ok_label) override {
        auto ran = run_process(
            program_, {"--title", title_, "--ok-label", ok_label, error ? "--error" : "--msgbox",
                       "<qt>" + markup_escaped(text, "<br>") + "</qt>"});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return true;
        if (ran->exit_code == 1 || ran->exit_code == 2) return false;
        return fail(program_failure("kdialog", *ran));
    }

    Result<std::optional<std::string>> choose_folder() override {
        auto ran =
            run_process(program_, {"--title", title_, "--getexistingdirectory", env("HOME")});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 1) return std::optional<std::string>();
        if (ran->exit_code != 0) return fail(program_failure("kdialog", *ran));
        return std::optional<std::string>(without_final_newline(ran->standard_output));
    }

    // Yes is `ok_label` (the default), No `extra_label`; Cancel, the
    // window's close and Escape end with 2.
    Result<std::optional<bool>> tell_or(const std::string& text, bool error,
                                        const std::string& ok_label,
                                        const std::string& extra_label) override {
        auto ran = run_process(
            program_, {"--title", title_, "--yes-label", ok_label, "--no-label", extra_label,
                       "--cancel-label", "Cerrar", error ? "--warningyesnocancel" : "--yesnocancel",
                       "<qt>" + markup_escaped(text, "<br>") + "</qt>"});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return std::optional<bool>(false);
        if (ran->exit_code == 1) return std::optional<bool>(true);
        if (ran->exit_code == 2) return std::optional<bool>();
        return fail(program_failure("kdialog", *ran));
    }

    // --textbox reads a file, or standard input for "-"; given /dev/stdin,
    // kdialog 22.12 shows an empty box.
    Result<void> show_text(const std::string& text, const std::string&) override {
        auto ran = run_fed(program_, {"--title", title_, "--textbox", "-", "640", "520"}, text);
        if (!ran) return fail(ran.error());
        if (ran->exit_code > 2) return fail(program_failure("kdialog", *ran));
        return {};
    }

    std::unique_ptr<ProgressDialog> progress(const std::string&) override {
        return std::make_unique<NoProgress>();
    }

private:
    std::string program_;
    std::string title_;
};

}  // namespace

Result<std::unique_ptr<DesktopDialogs>> open_desktop_dialogs(const std::string& title) {
    if (auto display = check_display(); !display) return fail(display.error());
    if (auto zenity = find_on_path("zenity"))
        return std::unique_ptr<DesktopDialogs>(std::make_unique<Zenity>(*zenity, title));
    if (auto kdialog = find_on_path("kdialog"))
        return std::unique_ptr<DesktopDialogs>(std::make_unique<Kdialog>(*kdialog, title));
    return fail("neither zenity nor kdialog is on PATH");
}

Result<std::string> dialog_program_version() {
    for (const char* name : {"zenity", "kdialog"}) {
        const auto program = find_on_path(name);
        if (!program) continue;
        // zenity prints "3.44.0", kdialog "kdialog 22.12.3".
        auto ran = run_process(*program, {"--version"});
        std::string version = ran && ran->exit_code == 0
                                  ? without_final_newline(ran->standard_output)
                                  : std::string("(sin versión)");
        version = version.substr(0, std::min<std::size_t>(version.find('\n'), 60));
        if (version.rfind(std::string(name) + " ", 0) == 0)
            version = version.substr(std::strlen(name) + 1);
        return std::string(name) + " " + version;
    }
    return fail("neither zenity nor kdialog is on PATH");
}

}  // namespace platform
