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
// what runs and stops, before the window's resources go. A page loaded again
// after its process ended gets the answer of an install or restore that
// the page before it started (AnswerRelay); a file or folder dropped on the
// window fills the page's folder field with the game folder it stands for.
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "location/dropped.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/thread.h"
#include "platform/webview.h"
#include "shell/answer_relay.h"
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
// For a player without a console, when the web view is gone for good.
constexpr const char* kViewLost =
    "La ventana del instalador se cerró por un fallo de Microsoft Edge WebView2, el componente "
    "de Windows que la muestra.";
constexpr const char* kViewLostWhileWorking =
    "\n\nLa instalación o restauración en curso sigue hasta el final: el instalador se cerrará "
    "cuando termine y te dirá cómo ha ido. No lo abras de nuevo mientras tanto.";
constexpr const char* kViewLostAgain = "\n\nPuedes volver a abrir el instalador.";

int fatal(const std::string& message) {
    platform::write_standard_error(message + "\n");
    return 101;
}

// What an install's or restore's answer event says, for a message box.
std::string answer_text(const std::string& event_json) {
    const auto event = nlohmann::json::parse(event_json, nullptr, false);
    if (!event.is_object()) return {};
    const auto reply = event.find("reply");
    if (reply != event.end() && reply->is_object() && reply->contains("message") &&
        (*reply)["message"].is_string())
        return (*reply)["message"].get<std::string>();
    const auto error = event.find("error");
    return error != event.end() && error->is_string() ? "Error: " + error->get<std::string>()
                                                      : std::string();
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
    // Shared by the close guard, the handler and the worker's tasks, so
    // they outlive the worker.
    CloseHold hold;
    AnswerRelay relay;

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
    platform::BridgeHandler handler = [&calls, &window, &hold, &relay](
                                          std::string_view message, platform::BridgeReply reply,
                                          platform::EventPoster events) {
        // What the page before this one was answered, now that this one listens.
        for (std::string& event : relay.page_called()) events(std::move(event));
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
            [message = std::string(message), reply, events, &hold, &relay, changes,
             page = relay.page()] {
                auto answer = answer_call(message, events);
                if (changes) {
                    if (auto event = relay.answered(page, answer_event_json(message, answer)))
                        events(std::move(*event));
                    hold.change_ended();
                }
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
    if (!webview) {
        if (webview.error().notice.empty())
            return fatal("running the application failed: " + webview.error().text);
        // The web view's runtime is missing or failed before the page was
        // shown (Windows): the same dialogs take over, after telling the
        // player what the window lacks and where to get it.
        calls->stop();
        return run_dialog_mode((*context)->webview.window.title, webview.error().text,
                               webview.error().notice);
    }
    window = webview->get();
    window->set_close_guard([&hold, window] {
        if (hold.close_asked()) return true;
        window->post_event(close_held_event_json());
        return false;
    });
    window->set_page_reloaded([&relay] { relay.page_reloaded(); });
    // Reading whether the path is a folder is the one thing done on the
    // event loop's thread: the player has just dragged it from a file
    // manager, which has read it too.
    window->set_drop_handler([window](std::string path) {
        window->post_event(dropped_event_json(location::dropped_game_folder(path)));
    });

    // The event loop, until the window closes; then the worker ends the
    // call it runs (its answer goes nowhere) while the window's resources
    // still exist.
    const auto ran = window->run();
    if (ran) {
        calls->stop();
        return 0;
    }
    // The web view is gone for good (its browser process ended). An install
    // or restore that runs goes on to its end before the process does, and
    // a player without a console is told, then told how it went.
    platform::write_standard_error("running the application failed: " + ran.error() + "\n");
    const std::string& title = (*context)->webview.application_name;
    const bool working = hold.changing();
    platform::tell_player_without_console(
        title, std::string(kViewLost) + (working ? kViewLostWhileWorking : kViewLostAgain), true);
    calls->stop();
    if (working) {
        if (const auto answer = relay.take_unlogged()) {
            const auto event = nlohmann::json::parse(*answer, nullptr, false);
            const bool ok = event.is_object() && event.contains("reply") &&
                            event["reply"].is_object() && event["reply"].value("ok", false);
            platform::tell_player_without_console(title, answer_text(*answer), !ok);
        }
    }
    return 101;
}

}  // namespace shell
