// The WebKitGTK shell with a page of the test's own: what the page sees of
// the bridge, and what the program gets from it. Needs a display; CTest runs
// it under xvfb-run.
#include "platform/webview.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <thread>

#include "platform/clipboard.h"
#include "platform/process.h"

namespace platform {
namespace {

// Sets a variable for the process (and the children it starts) while it
// lives.
struct ScopedEnvVar {
    explicit ScopedEnvVar(const char* name) : name_(name) { ::setenv(name, "1", 1); }
    ~ScopedEnvVar() { ::unsetenv(name_); }
    const char* name_;
};

// Every check runs in the page; the results come back through the bridge
// itself as the "done" call.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/missing.js"></script></head><body><script>
'use strict';
const bridge = window.testBridge;
(async () => {
  const r = {};
  r.definedBeforePageScript = typeof bridge === 'object' && typeof bridge.invoke === 'function';
  try { window.testBridge = null; } catch (_) {}
  r.globalKept = window.testBridge === bridge;
  r.secure = window.isSecureContext;
  r.url = location.href;
  try { r.echo = await bridge.invoke('echo', { path: 'C:\\Juegos\\ñandú', n: [1, null, true] }); }
  catch (e) { r.echo = 'rejected: ' + e; }
  try { r.noArgs = await bridge.invoke('echo'); } catch (e) { r.noArgs = 'rejected: ' + e; }
  try { r.reply = await bridge.invoke('record'); } catch (e) { r.reply = 'rejected: ' + e; }
  try { await bridge.invoke('reject', {}); r.rejected = 'resolved'; }
  catch (e) { r.rejected = { isError: e instanceof Error, message: e.message }; }
  try { r.dropped = await bridge.invoke('echo', { f: function () {}, u: undefined, k: 1 }); }
  catch (e) { r.dropped = 'rejected: ' + e; }
  const cycle = {};
  cycle.self = cycle;
  try { await bridge.invoke('echo', cycle); r.cycle = 'resolved'; }
  catch (e) { r.cycle = 'rejected'; }
  try { r.posted = await window.webkit.messageHandlers.testBridge.postMessage({ cmd: 'echo', args: [2] }); }
  catch (e) { r.posted = 'rejected: ' + e; }
  const order = [];
  await Promise.all([1, 2, 3].map((i) => bridge.invoke('echo', { i }).then((m) => order.push(m.args.i))));
  r.order = order;
  // Events reach every listener in the order posted, before the answer of
  // the call that posted them; a listener that throws stops no other.
  const seen = [];
  const seen2 = [];
  bridge.listen((e) => seen.push(e));
  bridge.listen(() => { throw new Error('listener fault'); });
  bridge.listen((e) => seen2.push(e.n));
  try { bridge.listen('not a function'); r.listenChecks = false; } catch (e) { r.listenChecks = e instanceof TypeError; }
  const reply = await bridge.invoke('slow', {});
  r.events = seen.slice();
  r.events2 = seen2.slice();
  r.slowReply = reply;
  // A script of the page cannot make up events without the shell's secret.
  const deliver = window.__testBridge_deliver;
  r.deliverIsFunction = typeof deliver === 'function';
  try { deliver('guess', { n: 99 }); deliver(undefined, { n: 98 }); } catch (_) {}
  r.forged = seen.length !== r.events.length;
  await bridge.invoke('done', r);
})();
</script></body></html>
)html";

TEST(Webview, CarriesCallsBetweenThePageAndTheProgram) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (CTest uses xvfb-run)";

    const auto main_thread = std::this_thread::get_id();
    std::vector<std::string> calls;
    nlohmann::json results;
    bool other_thread = false;
    Webview* view = nullptr;

    std::vector<std::byte> icon(16 * 16 * 4, std::byte{0x80});
    WebviewSetup setup;
    setup.program_name = "hm2-webview-test";
    setup.application_name = "webview test";
    setup.window = {.title = "webview test",
                    .width = 320,
                    .height = 200,
                    .resizable = false,
                    .maximizable = false,
                    .centred = true,
                    .icon_rgba = icon,
                    .icon_size = 16};
    setup.assets = {
        {"/index.html", "text/html", std::as_bytes(std::span(kPage.data(), kPage.size()))}};
    setup.start_path = "/index.html";
    setup.bridge_global = "testBridge";

    // Most calls are answered at once on the main thread; "slow" is answered
    // from another thread after posting events from it through the poster
    // the call came with, while the event loop runs on.
    std::thread worker;
    auto created = Webview::create(
        setup, [&](std::string_view message, BridgeReply reply, EventPoster events) {
            if (std::this_thread::get_id() != main_thread) other_thread = true;
            calls.emplace_back(message);
            const auto m = nlohmann::json::parse(message);
            const std::string cmd = m.at("cmd");
            if (cmd == "echo") return reply(std::string(message));
            if (cmd == "record")
                return reply(std::string(R"({"state":"Pristine","message":"Listo «sí»"})"));
            if (cmd == "reject") return reply(fail("no se pudo: «x» <b>"));
            if (cmd == "slow") {
                worker = std::thread([events, reply] {
                    for (int n = 1; n <= 5; ++n) {
                        events(nlohmann::json{{"type", "progress"}, {"n", n}}.dump());
                        std::this_thread::sleep_for(std::chrono::milliseconds(40));
                    }
                    reply(std::string(R"({"ok":true})"));
                    reply(std::string(R"({"ok":"twice"})"));  // only the first answer counts
                });
                return;
            }
            if (cmd == "done") {
                results = m.at("args");
                view->close();
                return reply(std::string("null"));
            }
            reply(fail("unknown"));
        });
    ASSERT_TRUE(created) << created.error().text;
    view = created->get();
    const auto ran = view->run();
    if (worker.joinable()) worker.join();
    ASSERT_TRUE(ran) << ran.error();

    EXPECT_FALSE(other_thread) << "the handler ran off the main thread";
    ASSERT_TRUE(results.is_object()) << "the page never reported";
    EXPECT_EQ(results["definedBeforePageScript"], true);
    EXPECT_EQ(results["globalKept"], true);
    EXPECT_EQ(results["secure"], true);
    EXPECT_EQ(results["url"], "hm2-webview-test://main/index.html");
    // The message is {cmd, args}; the reply JSON becomes the resolved value.
    EXPECT_EQ(results["echo"],
              nlohmann::json::parse(
                  R"({"cmd":"echo","args":{"path":"C:\\Juegos\\ñandú","n":[1,null,true]}})"));
    // An undefined argument object is left out of the message.
    EXPECT_EQ(results["noArgs"], nlohmann::json::parse(R"({"cmd":"echo"})"));
    EXPECT_EQ(results["reply"],
              nlohmann::json::parse(R"({"state":"Pristine","message":"Listo «sí»"})"));
    // A rejection is an Error whose message is the handler's text, unchanged.
    EXPECT_EQ(results["rejected"],
              nlohmann::json::parse(R"({"isError":true,"message":"no se pudo: «x» <b>"})"));
    // What JSON cannot hold is left out, as JSON.stringify leaves it out; a
    // message that is no JSON at all rejects without reaching the program.
    EXPECT_EQ(results["dropped"], nlohmann::json::parse(R"({"cmd":"echo","args":{"k":1}})"));
    EXPECT_EQ(results["cycle"], "rejected");
    // A page script posting an object by itself reaches the handler as JSON.
    EXPECT_EQ(results["posted"], nlohmann::json::parse(R"({"cmd":"echo","args":[2]})"));
    // Calls are answered one at a time, in the order they were made.
    EXPECT_EQ(results["order"], nlohmann::json::parse("[1,2,3]"));
    const auto events = nlohmann::json::parse(
        R"([{"type":"progress","n":1},{"type":"progress","n":2},{"type":"progress","n":3},)"
        R"({"type":"progress","n":4},{"type":"progress","n":5}])");
    EXPECT_EQ(results["events"], events);
    EXPECT_EQ(results["events2"], nlohmann::json::parse("[1,2,3,4,5]"));
    EXPECT_EQ(results["listenChecks"], true);
    EXPECT_EQ(results["slowReply"], nlohmann::json::parse(R"({"ok":true})"));
    EXPECT_EQ(results["deliverIsFunction"], true);
    EXPECT_EQ(results["forged"], false);
    for (const auto& c : calls) EXPECT_EQ(c.find("self"), std::string::npos) << c;
}

// The other end of the clipboard test, run by it as a child process: what
// another program pastes from the CLIPBOARD selection, between markers.
TEST(Webview, ClipboardReaderChild) {
    if (std::getenv("HM2_TEST_CLIPBOARD_READER") == nullptr)
        GTEST_SKIP() << "run by CopiesTextToTheSystemClipboard";
    void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW);
    ASSERT_NE(gtk, nullptr);
    using Init = int (*)(int*, char***);
    using Get = void* (*)(void*);
    using Wait = char* (*)(void*);
    const auto init = reinterpret_cast<Init>(::dlsym(gtk, "gtk_init_check"));
    const auto get = reinterpret_cast<Get>(::dlsym(gtk, "gtk_clipboard_get"));
    const auto wait = reinterpret_cast<Wait>(::dlsym(gtk, "gtk_clipboard_wait_for_text"));
    ASSERT_TRUE(init != nullptr && get != nullptr && wait != nullptr);
    ASSERT_TRUE(init(nullptr, nullptr));
    void* const clipboard_atom = reinterpret_cast<void*>(69);  // GDK_SELECTION_CLIPBOARD
    char* text = wait(get(clipboard_atom));
    std::printf("[[%s]]\n", text != nullptr ? text : "(nothing)");
    std::fflush(stdout);
}

// copy_to_clipboard on the window's thread puts the text where another
// program pastes it from, while the window runs.
TEST(Webview, CopiesTextToTheSystemClipboard) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (CTest uses xvfb-run)";
    constexpr std::string_view page =
        "<!DOCTYPE html><meta charset=\"utf-8\"><script>window.testBridge.invoke('copy');"
        "</script>";
    const std::string text = "### Informe «ñ»\n- Carpeta: ~/Juegos con espacios\n";
    WebviewSetup setup;
    setup.program_name = "hm2-clipboard-test";
    setup.application_name = "clipboard test";
    setup.window.title = "clipboard test";
    setup.window.width = 200;
    setup.window.height = 100;
    setup.assets = {
        {"/index.html", "text/html", std::as_bytes(std::span(page.data(), page.size()))}};
    setup.start_path = "/index.html";
    setup.bridge_global = "testBridge";
    Result<void> copied = fail("not called");
    std::string pasted;
    std::thread reader;
    Webview* view = nullptr;
    auto created = Webview::create(setup, [&](std::string_view, BridgeReply reply, EventPoster) {
        copied = copy_to_clipboard(text);
        reply(std::string("null"));
        // Another program asks for it while this loop runs and serves it.
        reader = std::thread([&] {
            std::string self(4096, '\0');
            self.resize(
                std::max<ssize_t>(0, ::readlink("/proc/self/exe", self.data(), self.size())));
            const ScopedEnvVar reader_mode("HM2_TEST_CLIPBOARD_READER");
            const auto ran = run_process(self, {"--gtest_filter=Webview.ClipboardReaderChild"});
            pasted = ran ? ran->standard_output : "run failed: " + ran.error();
            view->close();
        });
    });
    ASSERT_TRUE(created) << created.error().text;
    view = created->get();
    const auto ran = view->run();
    if (reader.joinable()) reader.join();
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_NE(pasted.find("[[" + text + "]]"), std::string::npos) << pasted;
}

// Replies and events that come after the window is gone, or after the
// Webview itself is gone, do nothing: no crash, nothing run. close() from
// another thread closes the window.
// A 200 x 100 window serving `page` as its one asset, with the bridge
// "testBridge".
WebviewSetup small_window(std::string_view page) {
    WebviewSetup setup;
    setup.program_name = "webview-test";
    setup.window.title = "webview test";
    setup.window.width = 200;
    setup.window.height = 100;
    setup.assets = {
        {"/index.html", "text/html", std::as_bytes(std::span(page.data(), page.size()))}};
    setup.start_path = "/index.html";
    setup.bridge_global = "testBridge";
    return setup;
}

TEST(Webview, AnswersAndEventsAfterTheWindowAreDropped) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (CTest uses xvfb-run)";
    constexpr std::string_view page = R"html(<!DOCTYPE html><meta charset="utf-8"><script>
window.testBridge.invoke('held', {});
window.testBridge.invoke('close', {});
</script>)html";
    const WebviewSetup setup = small_window(page);
    std::optional<BridgeReply> kept;
    EventPoster kept_events;
    Webview* view = nullptr;
    std::thread closer;
    auto created = Webview::create(
        setup, [&](std::string_view message, BridgeReply reply, EventPoster events) {
            if (message.find("held") != std::string_view::npos) {
                kept = reply;
                kept_events = events;
                return;
            }
            closer = std::thread([view] { view->close(); });
            reply(std::string("null"));
        });
    ASSERT_TRUE(created) << created.error().text;
    view = created->get();
    view->set_close_guard([] { return false; });  // close() does not ask it
    ASSERT_TRUE(view->run());
    closer.join();
    ASSERT_TRUE(kept.has_value());
    // The window is gone, the Webview not yet.
    std::thread([&] {
        view->post_event(R"({"type":"late"})");
        view->close();
        kept_events(R"({"type":"late"})");
        (*kept)(std::string(R"({"late":true})"));
    }).join();
    created = fail("gone");              // the Webview goes
    kept_events(R"({"type":"later"})");  // after it: nothing happens
    (*kept)(std::string(R"({"later":true})"));
}

// The value of `name` in the environment of the web process serving the
// page (a descendant of this process named WebKitWebProcess), or nothing.
std::optional<std::string> web_process_variable(const std::string& name) {
    namespace fs = std::filesystem;
    const auto parent_of = [](const std::string& pid) -> std::string {
        std::ifstream status("/proc/" + pid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("PPid:")) return std::to_string(std::stol(line.substr(5)));
        return "0";
    };
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm_file("/proc/" + pid + "/comm");
        std::string comm;
        std::getline(comm_file, comm);
        if (!comm.starts_with("WebKitWebProces")) continue;
        bool ours = false;
        for (std::string p = pid; p != "0" && p != "1" && !ours; p = parent_of(p)) ours = p == self;
        if (!ours) continue;
        std::ifstream environ_file("/proc/" + pid + "/environ", std::ios::binary);
        for (std::string entry_text; std::getline(environ_file, entry_text, '\0');)
            if (entry_text.starts_with(name + "=")) return entry_text.substr(name.size() + 1);
        return std::string("(unset)");
    }
    return std::nullopt;
}

// WebKitGTK's DMA-BUF drawing shows a blank window on some drivers: the
// web process starts with it turned off, unless the player's environment
// already set the variable, whose value is then kept.
TEST(Webview, TheWebProcessDrawsWithoutDmabufUnlessThePlayerSaidOtherwise) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (CTest uses xvfb-run)";
    constexpr std::string_view page = R"html(<!DOCTYPE html><meta charset="utf-8"><script>
window.testBridge.invoke('look', {});
</script>)html";
    for (const char* players : {static_cast<const char*>(nullptr), "0"}) {
        SCOPED_TRACE(players ? players : "unset");
        if (players)
            ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", players, 1);
        else
            ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        const WebviewSetup setup = small_window(page);
        std::optional<std::string> seen;
        Webview* view = nullptr;
        std::thread closer;
        auto created =
            Webview::create(setup, [&](std::string_view, BridgeReply reply, EventPoster) {
                seen = web_process_variable("WEBKIT_DISABLE_DMABUF_RENDERER");
                closer = std::thread([&view] { view->close(); });
                reply(std::string("null"));
            });
        ASSERT_TRUE(created) << created.error().text;
        view = created->get();
        ASSERT_TRUE(view->run());
        closer.join();
        const std::string want = players ? players : "1";
        EXPECT_EQ(std::string(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")), want);
        ASSERT_TRUE(seen.has_value()) << "no web process of this program was found";
        EXPECT_EQ(*seen, want);
    }
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

// Names that go into script text or into the page's address are refused
// before any window is made.
TEST(Webview, RefusesNamesThatCannotGoIntoScriptOrAddress) {
    struct Case {
        const char* bridge_global;
        const char* program_name;
        const char* error;
    };
    const Case cases[] = {
        {"x'); alert(1); ('", "webview-test", "not a JavaScript identifier"},
        {"", "webview-test", "not a JavaScript identifier"},
        {"1bridge", "webview-test", "not a JavaScript identifier"},
        {"testBridge", "", "cannot name the page's origin"},
        {"testBridge", "Webview-Test", "cannot name the page's origin"},
        {"testBridge", "2webview", "cannot name the page's origin"},
        {"testBridge", "webview-", "cannot name the page's origin"},
        {"testBridge", "webview.test", "cannot name the page's origin"},
        {"testBridge", "webview test", "cannot name the page's origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bridge_global) + " / " + c.program_name);
        WebviewSetup setup;
        setup.bridge_global = c.bridge_global;
        setup.program_name = c.program_name;
        const auto created =
            Webview::create(setup, [](std::string_view, BridgeReply, EventPoster) {});
        ASSERT_FALSE(created);
        EXPECT_NE(created.error().text.find(c.error), std::string::npos) << created.error().text;
    }
}

}  // namespace
}  // namespace platform
