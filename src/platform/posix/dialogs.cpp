// The desktop's dialogs through zenity or kdialog.
//
// Assumptions about the dialog programs, and what breaks if one is wrong:
// - zenity (3.x, as SteamOS and Debian ship it) ends with 0 for OK, with 1
//   for Cancel and for a window closed, and with 1 after writing the label
//   of an extra button that was pressed; its question, info and error
//   dialogs take --no-markup, its progress dialog does not: its --text is
//   Pango markup after C escapes are undone (g_strcompress), so it is
//   escaped for both. The exit codes can be remapped through ZENITY_OK and
//   its kin, which the dialogs are started without. A changed exit code
//   would read as the player's choice; a dropped --no-markup makes the call
//   fail (exit 255), which ends window mode with 101 rather than showing a
//   wrong text.
// - zenity --progress reads "NUMBER" and "# TEXT" lines from standard input
//   as they come; TEXT replaces the text above the bar, with C escapes
//   undone ("\n" a line break, "\\" a backslash), as plain text up to
//   zenity 3 and as Pango markup from zenity 4 (whose major version
//   `zenity --version` gives; one that cannot be read counts as 3). It closes
//   itself at 100 with --auto-close, and hides its Cancel button with
//   --no-cancel. Once its window is closed it reads no more and ends: the
//   lines queued for it then are dropped (the process runner's feed refuses
//   them).
// - kdialog --menu writes the chosen item's tag and ends with 0, or ends
//   with 1 when closed; its texts are Qt rich text when they look like it,
//   so they are always given as rich text with every character escaped.
// - Without a display both programs end with the code of a closed dialog,
//   so the display is checked first: libX11 (present wherever GTK 3 or Qt
//   runs on X11) opens the X display, or without libX11 the X server's
//   socket accepts a connection, or the Wayland socket does. A server that
//   accepts the connection and then refuses the client is seen only by the
//   dialog program: GTK then writes "cannot open display" (GTK 3) or
//   "Failed to open display" (GTK 4) before zenity ends as if closed, and
//   that text makes the call a failure.
#include "platform/dialogs.h"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "platform/posix/display_socket.h"
#include "platform/posix/program_path.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform {
namespace {

using posix::find_on_path;
using posix::UniqueFd;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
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
    if (library == nullptr) return posix::x11_socket_reachable(display);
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

// zenity and dialog(1) read these to remap their exit codes: set by a
// player's own scripts, "closed" could come back as "OK".
const std::vector<std::string> kExitCodeVariables = {
    "ZENITY_OK", "ZENITY_CANCEL", "ZENITY_ESC", "ZENITY_EXTRA",
    "DIALOG_OK", "DIALOG_CANCEL", "DIALOG_ESC"};

// A dialog program run to its end, without the variables above.
Result<ProcessResult> run_dialog(const std::string& program,
                                 const std::vector<std::string>& arguments) {
    return run_process(program, arguments, kExitCodeVariables);
}

// GTK's message when it cannot open the display (GTK 3: "cannot open
// display: …", GTK 4: "Failed to open display"), after which zenity ends
// with the code of a closed dialog.
bool display_refused(const ProcessResult& result) {
    const auto& text = result.standard_error;
    return text.find("cannot open display") != std::string::npos ||
           text.find("Failed to open display") != std::string::npos;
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

// The progress dialog of zenity, run to its end on a thread of its own,
// its input fed with the lines of the updates as they come.
class ZenityProgress final : public ProgressDialog {
public:
    // `markup`: this zenity reads the progress lines as Pango markup.
    ZenityProgress(const std::string& program, std::vector<std::string> arguments,
                   std::string heading, bool markup)
        : heading_(std::move(heading)), markup_(markup) {
        // Whatever the dialog says goes nowhere: it cannot stop the work.
        streams_.on_output = [](std::span<const std::byte>) -> Result<void> { return {}; };
        streams_.feed = &feed_;
        streams_.without_environment = kExitCodeVariables;
        thread_ = std::thread([this, program, arguments = std::move(arguments)] {
            static_cast<void>(run_process(program, arguments, streams_));
        });
    }
    ~ZenityProgress() override { finish(); }

    void update(double fraction, const std::string& text) override {
        const double clamped = std::isfinite(fraction) ? std::min(1.0, std::max(0.0, fraction)) : 0;
        // Below 100 until finish(): at 100 the dialog closes itself. A line
        // goes whole or not at all; once the dialog is closed none goes.
        const int percent = std::min(99, static_cast<int>(std::floor(clamped * 100)));
        feed_.push(std::to_string(percent) + "\n# " + line_text(heading_) + "\\n" +
                   line_text(text) + "\n");
    }

    void finish() override {
        if (!thread_.joinable()) return;
        feed_.push("100\n");
        feed_.close();
        thread_.join();
    }

private:
    std::string line_text(const std::string& text) const {
        return c_escaped(markup_ ? markup_escaped(text) : text);
    }

    std::string heading_;  // kept above the line of each update
    bool markup_;
    ProcessFeed feed_;
    ProcessStreams streams_;
    std::thread thread_;  // last: it uses the members above
};

class NoProgress final : public ProgressDialog {
public:
    void update(double, const std::string&) override {}
    void finish() override {}
};

// The progress dialog of `program`, or none where no thread can run it.
std::unique_ptr<ProgressDialog> start_progress(const std::string& program,
                                               std::vector<std::string> arguments,
                                               const std::string& heading, bool markup) {
    try {
        return std::make_unique<ZenityProgress>(program, std::move(arguments), heading, markup);
    } catch (const std::system_error&) {
        return std::make_unique<NoProgress>();
    }
}

// Runs a dialog program with `text` on its standard input, its output
// dropped: a text dialog's text never touches the disk.
Result<ProcessResult> run_fed(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& text) {
    ProcessStreams streams;
    streams.without_environment = kExitCodeVariables;
    streams.input = std::as_bytes(std::span(text.data(), text.size()));
    streams.on_output = [](std::span<const std::byte>) -> Result<void> { return {}; };
    return run_process(program, arguments, streams);
}

class Zenity final : public DesktopDialogs {
public:
    Zenity(std::string program, std::string title)
        : program_(std::move(program)), title_(std::move(title)) {
        // zenity 4 reads the progress dialog's lines as markup, older ones
        // as plain text. A version that cannot be read counts as older.
        if (auto version = run_dialog(program_, {"--version"}); version && version->exit_code == 0)
            progress_markup_ = std::atoi(version->standard_output.c_str()) >= 4;
    }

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
        auto ran = run_dialog(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return std::optional<std::size_t>(ok);
        if (ran->exit_code != 1 || display_refused(*ran))
            return fail(program_failure("zenity", *ran));
        const std::string pressed = without_final_newline(ran->standard_output);
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (i != ok && actions[i] == pressed) return std::optional<std::size_t>(i);
        return std::optional<std::size_t>();
    }

    Result<bool> tell(const std::string& text, bool error, const std::string& ok_label) override {
        std::vector<std::string> arguments = common(error ? "--error" : "--info", text);
        arguments.push_back("--ok-label=" + ok_label);
        auto ran = run_dialog(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return true;
        if (ran->exit_code == 1 && !display_refused(*ran)) return false;
        return fail(program_failure("zenity", *ran));
    }

    Result<std::optional<std::string>> choose_folder() override {
        auto ran = run_dialog(program_, {"--file-selection", "--directory", "--title=" + title_});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 1 && !display_refused(*ran)) return std::optional<std::string>();
        if (ran->exit_code != 0) return fail(program_failure("zenity", *ran));
        return std::optional<std::string>(without_final_newline(ran->standard_output));
    }

    Result<std::optional<bool>> tell_or(const std::string& text, bool error,
                                        const std::string& ok_label, const std::string& extra_label,
                                        const std::string&) override {
        std::vector<std::string> arguments = common(error ? "--error" : "--info", text);
        arguments.push_back("--ok-label=" + ok_label);
        arguments.push_back("--extra-button=" + extra_label);
        auto ran = run_dialog(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return std::optional<bool>(false);
        if (ran->exit_code != 1 || display_refused(*ran))
            return fail(program_failure("zenity", *ran));
        if (without_final_newline(ran->standard_output) == extra_label)
            return std::optional<bool>(true);
        return std::optional<bool>();
    }

    // --text-info reads the text from standard input as plain text.
    Result<void> show_text(const std::string& text, const std::string& ok_label,
                           const std::string& close_label) override {
        auto ran = run_fed(program_,
                           {"--text-info", "--title=" + title_, "--ok-label=" + ok_label,
                            "--cancel-label=" + close_label, "--width=640", "--height=520"},
                           text);
        if (!ran) return fail(ran.error());
        if (ran->exit_code > 1 || display_refused(*ran))
            return fail(program_failure("zenity", *ran));
        return {};
    }

    // No button: the window's own close ends it (--no-cancel).
    std::unique_ptr<ProgressDialog> progress(const std::string& text, const std::string&) override {
        // The text is markup, and every zenity undoes C escapes in it first.
        return start_progress(
            program_,
            {"--progress", "--title=" + title_, "--text=" + c_escaped(markup_escaped(text)),
             "--percentage=0", "--auto-close", "--no-cancel", "--width=460"},
            text, progress_markup_);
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
    bool progress_markup_ = false;
};

class Kdialog final : public DesktopDialogs {
public:
    Kdialog(std::string program, std::string title, std::string menu_ok)
        : program_(std::move(program)), title_(std::move(title)), menu_ok_(std::move(menu_ok)) {}

    std::string_view program() const override { return "kdialog"; }

    // A menu of the actions: OK runs the highlighted one, which is the
    // suggested action, or a first item that closes.
    Result<std::optional<std::size_t>> ask(const std::string& text,
                                           const std::vector<std::string>& actions,
                                           std::optional<std::size_t> suggested,
                                           const std::string& close_label) override {
        std::vector<std::string> arguments = {
            "--title",        title_,
            "--ok-label",     menu_ok_,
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
        auto ran = run_dialog(program_, arguments);
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 1) return std::optional<std::size_t>();
        if (ran->exit_code != 0) return fail(program_failure("kdialog", *ran));
        const std::string tag = without_final_newline(ran->standard_output);
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (tag == std::to_string(i)) return std::optional<std::size_t>(i);
        return std::optional<std::size_t>();
    }

    Result<bool> tell(const std::string& text, bool error, const std::string& ok_label) override {
        auto ran = run_dialog(
            program_, {"--title", title_, "--ok-label", ok_label, error ? "--error" : "--msgbox",
                       "<qt>" + markup_escaped(text, "<br>") + "</qt>"});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return true;
        if (ran->exit_code == 1 || ran->exit_code == 2) return false;
        return fail(program_failure("kdialog", *ran));
    }

    Result<std::optional<std::string>> choose_folder() override {
        auto ran = run_dialog(program_, {"--title", title_, "--getexistingdirectory", env("HOME")});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 1) return std::optional<std::string>();
        if (ran->exit_code != 0) return fail(program_failure("kdialog", *ran));
        return std::optional<std::string>(without_final_newline(ran->standard_output));
    }

    // Yes is `ok_label` (the default), No `extra_label`; Cancel, the
    // window's close and Escape end with 2.
    Result<std::optional<bool>> tell_or(const std::string& text, bool error,
                                        const std::string& ok_label, const std::string& extra_label,
                                        const std::string& close_label) override {
        auto ran = run_dialog(program_, {"--title", title_, "--yes-label", ok_label, "--no-label",
                                         extra_label, "--cancel-label", close_label,
                                         error ? "--warningyesnocancel" : "--yesnocancel",
                                         "<qt>" + markup_escaped(text, "<br>") + "</qt>"});
        if (!ran) return fail(ran.error());
        if (ran->exit_code == 0) return std::optional<bool>(false);
        if (ran->exit_code == 1) return std::optional<bool>(true);
        if (ran->exit_code == 2) return std::optional<bool>();
        return fail(program_failure("kdialog", *ran));
    }

    // --textbox reads a file, or standard input for "-"; given /dev/stdin,
    // kdialog 22.12 shows an empty box.
    Result<void> show_text(const std::string& text, const std::string&,
                           const std::string&) override {
        auto ran = run_fed(program_, {"--title", title_, "--textbox", "-", "640", "520"}, text);
        if (!ran) return fail(ran.error());
        if (ran->exit_code > 2) return fail(program_failure("kdialog", *ran));
        return {};
    }

    std::unique_ptr<ProgressDialog> progress(const std::string&, const std::string&) override {
        return std::make_unique<NoProgress>();
    }

private:
    std::string program_;
    std::string title_;
    std::string menu_ok_;
};

}  // namespace

Result<std::unique_ptr<DesktopDialogs>> open_desktop_dialogs(const std::string& title,
                                                             const std::string& menu_ok) {
    if (auto display = check_display(); !display) return fail(display.error());
    if (auto zenity = find_on_path("zenity"))
        return std::unique_ptr<DesktopDialogs>(std::make_unique<Zenity>(*zenity, title));
    if (auto kdialog = find_on_path("kdialog"))
        return std::unique_ptr<DesktopDialogs>(std::make_unique<Kdialog>(*kdialog, title, menu_ok));
    return fail("neither zenity nor kdialog is on PATH");
}

bool notify_without_dialogs(const std::string& title, const std::string& text) {
    if (!check_display()) return false;
    // A notification, where a notification service runs.
    if (auto notify = find_on_path("notify-send")) {
        auto ran = run_process(*notify, {"--urgency=critical", "--app-name=" + title,
                                         "--icon=dialog-error", title, text});
        if (ran && ran->exit_code == 0) return true;
    }
    // X's own message window, on any X display; it stays until it is
    // closed. Its fonts follow the locale's encoding where it is told to.
    if (auto xmessage = find_on_path("xmessage")) {
        auto ran = run_process(*xmessage, {"-center", "-title", title, "-xrm",
                                           "*international: true", "-buttons", "OK:0", text});
        if (ran && ran->exit_code == 0) return true;
    }
    return false;
}

Result<std::string> dialog_program_version() {
    for (const char* name : {"zenity", "kdialog"}) {
        const auto program = find_on_path(name);
        if (!program) continue;
        // zenity prints "3.44.0", kdialog "kdialog 22.12.3".
        auto ran = run_dialog(*program, {"--version"});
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

namespace platform::posix {

bool x11_socket_reachable(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.size() > 4 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        for (const bool abstract : {true, false}) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // An abstract name begins with a zero byte and is not ended by one.
            const std::size_t offset = abstract ? 1 : 0;
            std::memcpy(address.sun_path + offset, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                       path.size() + (abstract ? 0 : 1));
            const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
                return true;
        }
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + std::stoi(number));
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool reached = false;
    for (addrinfo* a = found; a != nullptr && !reached; a = a->ai_next) {
        const UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        reached = fd && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0;
    }
    ::freeaddrinfo(found);
    return reached;
}

}  // namespace platform::posix
