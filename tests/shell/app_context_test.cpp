#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"

namespace shell {
namespace {

std::string text_of(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(AppContext, HoldsTheCompiledInConfiguration) {
    const auto context = build_context();
    ASSERT_TRUE(context) << context.error();
    const AppConfig& c = context->config;
    EXPECT_EQ(c.product_name, "HOLLOWMERE2 Parche ES");
    EXPECT_EQ(c.identifier, "com.hollowmere2esp.patcher");
    EXPECT_EQ(c.package_name, "hollowmere2-parche");
}

TEST(AppContext, DescribesTheOneWindow) {
    const auto context = build_context();
    ASSERT_TRUE(context) << context.error();
    const platform::WindowDescription& w = context->webview.window;
    EXPECT_EQ(w.title, "HOLLOWMERE 2 \u2014 Parche en Espa\u00f1ol");
    EXPECT_EQ(w.width, 620);
    EXPECT_EQ(w.height, 600);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_TRUE(w.centred);
    EXPECT_FALSE(w.developer_tools);
    EXPECT_EQ(w.icon_size, 16);
    EXPECT_EQ(w.icon_rgba.size(), 16u * 16u * 4u);
    EXPECT_EQ(context->webview.program_name, "hollowmere2-parche");
    EXPECT_EQ(context->webview.application_name, "HOLLOWMERE2 Parche ES");
    EXPECT_EQ(context->webview.bridge_global, "hollowmere2Parche");
}

TEST(AppContext, ServesThePageUnderIndexHtml) {
    const auto context = build_context();
    ASSERT_TRUE(context) << context.error();
    const auto& setup = context->webview;
    EXPECT_EQ(setup.start_path, "/index.html");
    ASSERT_EQ(setup.assets.size(), 1u);
    EXPECT_EQ(setup.assets[0].path, "/index.html");
    EXPECT_EQ(setup.assets[0].mime_type, "text/html");
    // The page served is ui/index.html byte for byte, used in place.
    const std::string page = testing_support::read_bytes(HM2_TEST_SOURCE_DIR "/ui/index.html");
    EXPECT_EQ(text_of(setup.assets[0].bytes), page);
    EXPECT_EQ(setup.assets[0].bytes.data(), embedded_page().data());
    // The page reads the bridge from the global object the shell defines.
    EXPECT_NE(page.find(std::string("window.") + setup.bridge_global), std::string::npos);
}

TEST(AppContext, CarriesTheWindowIconFromTheIconsFolder) {
    const auto context = build_context();
    ASSERT_TRUE(context) << context.error();
    const std::string icon = testing_support::read_bytes(HM2_TEST_SOURCE_DIR "/icons/icon-16.rgba");
    EXPECT_EQ(text_of(context->webview.window.icon_rgba), icon);
    // A gold trident on a dark square: the centre column is gold, a corner
    // pixel inside the square dark.
    const auto* px = reinterpret_cast<const unsigned char*>(icon.data());
    const auto at = [px](int x, int y) { return px + 4 * (16 * y + x); };
    EXPECT_GT(at(8, 10)[0], 150);                // red of gold
    EXPECT_GT(at(8, 10)[0] - at(8, 10)[2], 50);  // more red than blue
    EXPECT_LT(at(3, 13)[0], 40);                 // the ground
    EXPECT_EQ(at(3, 13)[3], 255);                // opaque inside the square
}

}  // namespace
}  // namespace shell
