// Window mode on a platform that has a web-view shell.
//
// The event loop never waits for an operation: each call from the page is
// queued for one worker thread, which runs the calls one at a time in the
// order they came and answers each through its reply; install and restore
// report their progress to the page as events meanwhile. A close the user
// asks for while an install or restore is queued or runs is held (the page
// is told why) and carried out once that operation has ended and the page
// has taken its answer (CloseHold); during a status check or a detection
// the window closes at once. Once the window is gone the worker finishes
// what runs and stops, before the window's resources go.
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "platform/clipboard.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/thread.h"
#include "platform/webview.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/call_queue.h"
#include "shell/close_hold.h"
#include "shell/dialog_mode.h"
#include "shell/progress_events.h"
#include "shell/window.h"

namespace shell {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;  // 8 MiB
constexpr const char* kDropped = "la ventana se cerró antes de atender la llamada";
constexpr const char* kClosing = "la ventana se está cerrando";

int fatal(const std::string& message) {
    platform::write_standard_error(message + "\n");
    return 101;
}

// One call from the page, on the worker: the command table's answer, with
// the run's progress sent to the page as it goes and its last report before
// the answer.
platform::Result<std::string> answer_call(const std::string& message,
                                          const platform::EventPoster& events) {
    ProgressThrottle throttle(
        [&events](const engine::Progress& p) { events(progress_event_json(p)); });
    platform::Result<std::string> answer = platform::fail("");
    try {
        answer =
            answer_bridge_message(message, [&throttle](const engine::Progress& p) { throttle(p); });
    } catch (const std::exception& e) {
        // Only an exhausted memory gets here; the page is told, the worker lives.
        answer = platform::fail(std::string("error interno del instalador: ") + e.what());
    }
    throttle.flush();
    return answer;
}

}  // namespace

int run_window_mode() {
    // Shared by the close guard, the handler and the worker's tasks, so it
    // outlives the worker.
    CloseHold hold;

    // The worker that will run the page's calls, made before anything of
    // the window: a process that cannot start a thread stops here.
    std::optional<CallQueue> calls;
    try {
        calls.emplace();
    } catch (const std::system_error& e) {
        return fatal(std::string("unable to create the worker thread: ") + e.what());
    }

    // The command table, reached through the bridge, is the shell's only
    // command handler. The handler only queues the call, with what the
    // worker needs to reach the page: the reply and the call's event poster,
    // never the window itself. An install or restore is counted from here
    // until it has ended, just before its answer leaves the worker.
    platform::Webview* window = nullptr;
    platform::BridgeHandler handler = [&calls, &window, &hold](std::string_view message,
                                                               platform::BridgeReply reply,
                                                               platform::EventPoster events) {
        if (hold.close_due()) {
            // The page has logged the answer of the operation that held the
            // close, and calls again: the close the user asked for is
            // carried out now, on the event loop's thread, and this call is
            // not run. (A close is due only after the guard below, set once
            // the window exists, has held one.)
            window->close();
            reply(platform::fail(kClosing));
            return;
        }
        // The clipboard belongs to the window's thread, and a copy is quick:
        // done here, at once, not queued behind the operations.
        if (auto copy = clipboard_request(message)) {
            if (!*copy) {
                reply(platform::fail(copy->error()));
            } else if (auto copied = platform::copy_to_clipboard(**copy); !copied) {
                reply(platform::fail("no se pudo copiar al portapapeles: " + copied.error()));
            } else {
                reply(std::string("{\"copied\":true}"));
            }
            return;
        }
        const bool changes = bridge_message_changes_game(message);
        if (changes) hold.change_started();
        calls->push(
            [message = std::string(message), reply, events, &hold, changes] {
                auto answer = answer_call(message, events);
                if (changes) hold.change_ended();
                reply(std::move(answer));
            },
            [reply, &hold, changes] {
                if (changes) hold.change_ended();
                reply(platform::fail(kDropped));
            });
    };

    // The compiled-in context (configuration, window description, page,
    // icon) is built on its own thread with an 8 MiB stack, joined before
    // the window exists: what it may use does not then depend on the main
    // thread's stack, whose size differs between systems (1 MiB by default
    // on Windows).
    std::optional<platform::Result<AppContext>> context;
    const auto started = platform::run_on_thread(kContextStackBytes, [&context] {
        try {
            context = build_context();
        } catch (const std::exception& e) {
            context = platform::fail(e.what());
        }
    });
    if (!started) return fatal("unable to create thread with 8MiB stack");
    if (!context || !*context)
        return fatal("the compiled-in application context failed while it was being created: " +
                     (context ? context->error() : std::string("no context")));

    // The one window, loading its page.
    // Where the web view's library cannot be loaded at all, the desktop's
    // own dialogs run the operations instead.
    if (auto library = platform::web_view_library(); !library) {
        calls->stop();
        return run_dialog_mode((*context)->webview.window.title, library.error());
    }
    auto webview = platform::Webview::create((*context)->webview, std::move(handler));
    if (!webview) return fatal("running the application failed: " + webview.error());
    window = webview->get();
    window->set_close_guard([&hold, window] {
        if (hold.close_asked()) return true;
        window->post_event(close_held_event_json());
        return false;
    });

    // The event loop, until the window closes; then the worker ends the
    // call it runs (its answer goes nowhere) while the window's resources
    // still exist.
    const auto ran = window->run();
    calls->stop();
    if (!ran) return fatal("running the application failed: " + ran.error());
    return 0;
}

}  // namespace shell
