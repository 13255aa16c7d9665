// Window mode on a platform that has a web-view shell.
//
// The event loop never waits for an operation: each call from the page is
// queued for one worker thread, which runs the calls one at a time in the
// order they came and answers each through its reply; install and restore
// report their progress to the page as events meanwhile. While a call runs
// or waits, a close asked for by the user is refused and the page is told
// why; once the window is gone the worker finishes what runs and stops,
// before the window's resources go.
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "platform/console.h"
#include "platform/thread.h"
#include "platform/webview.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/call_queue.h"
#include "shell/progress_events.h"
#include "shell/window.h"

namespace shell {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;  // 8 MiB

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
    // The worker that will run the page's calls, made before anything of
    // the window: a process that cannot start a thread stops here.
    std::optional<CallQueue> calls;
    try {
        calls.emplace();
    } catch (const std::system_error& e) {
        return fatal(std::string("unable to create the worker thread: ") + e.what());
    }

    // Steps 1 and 2: the shell with its default settings and the command
    // table, reached through the bridge, as its only command handler. The
    // handler only queues the call, with what the worker needs to reach the
    // page: the reply and the call's event poster, never the window itself.
    platform::BridgeHandler handler = [&calls](std::string_view message,
                                               platform::BridgeReply reply,
                                               platform::EventPoster events) {
        calls->push(
            [message = std::string(message), reply, events] {
                reply(answer_call(message, events));
            },
            [reply] { reply(platform::fail("la ventana se cerró antes de atender la llamada")); });
    };

    // Step 3: the compiled-in context, built on its own thread with an 8 MiB
    // stack that is joined before the window exists.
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

    // Step 4: the one window, loading its page.
    auto webview = platform::Webview::create((*context)->webview, std::move(handler));
    if (!webview) return fatal("running the application failed: " + webview.error());
    platform::Webview* window = webview->get();
    window->set_close_guard([&calls, window] {
        if (calls->idle()) return true;
        window->post_event(close_held_event_json());
        return false;
    });

    // Step 5: the event loop, until the user closes the window; then the
    // worker ends the call it runs (its answer goes nowhere) while the
    // window's resources still exist.
    const auto ran = window->run();
    calls->stop();
    if (!ran) return fatal("running the application failed: " + ran.error());
    return 0;
}

}  // namespace shell
