// The WebKitGTK shell with a page of the test's own: what the page sees of
// the bridge, and what the program gets from it. Needs a display; CTest runs
// it under xvfb-run.
#include "platform/webview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <thread>

namespace platform {
namespace {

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

    auto created = Webview::create(setup, [&](std::string_view message) -> Result<std::string> {
        if (std::this_thread::get_id() != main_thread) other_thread = true;
        calls.emplace_back(message);
        const auto m = nlohmann::json::parse(message);
        const std::string cmd = m.at("cmd");
        if (cmd == "echo") return std::string(message);
        if (cmd == "record") return std::string(R"({"state":"Pristine","message":"Listo «sí»"})");
        if (cmd == "reject") return fail("no se pudo: «x» <b>");
        if (cmd == "done") {
            results = m.at("args");
            view->close();
            return std::string("null");
        }
        return fail("unknown");
    });
    ASSERT_TRUE(created) << created.error();
    view = &*created;
    const auto ran = created->run();
    ASSERT_TRUE(ran) << ran.error();

    EXPECT_FALSE(other_thread) << "the handler ran off the main thread";
    ASSERT_TRUE(results.is_object()) << "the page never reported";
    EXPECT_EQ(results["definedBeforePageScript"], true);
    EXPECT_EQ(results["globalKept"], true);
    EXPECT_EQ(results["secure"], true);
    EXPECT_EQ(results["url"], "hollowmere2-app://main/index.html");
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
    for (const auto& c : calls) EXPECT_EQ(c.find("self"), std::string::npos) << c;
}

TEST(Webview, RefusesABridgeNameThatIsNotAnIdentifier) {
    WebviewSetup setup;
    setup.bridge_global = "x'); alert(1); ('";
    const auto created =
        Webview::create(setup, [](std::string_view) { return Result<std::string>(); });
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find("not a JavaScript identifier"), std::string::npos);
}

}  // namespace
}  // namespace platform
