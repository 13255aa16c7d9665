// Window mode on a platform that has a web-view shell.
#include <exception>
#include <optional>

#include "platform/console.h"
#include "platform/thread.h"
#include "platform/webview.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/window.h"

namespace shell {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;  // 8 MiB

int fatal(const std::string& message) {
    platform::write_standard_error(message + "\n");
    return 101;
}

}  // namespace

int run_window_mode() {
    // Steps 1 and 2: the shell with its default settings and the command
    // table, reached through the bridge, as its only command handler.
    platform::BridgeHandler handler = [](std::string_view message, platform::BridgeReply reply) {
        reply(answer_bridge_message(message));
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

    // Step 5: the event loop, until the user closes the window.
    if (const auto ran = webview->run(); !ran)
        return fatal("running the application failed: " + ran.error());
    return 0;
}

}  // namespace shell
