#include "patchset/embedded.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "patchset/manifest.h"
#include "patchset/patch_info.h"
#include "support/test_support.h"

namespace patchset {
namespace {

using testing_support::read_bytes;

// The names of the payloads the build carries, in its order.
std::vector<std::string> payload_names() {
    std::vector<std::string> names;
    const std::string_view list = HM2_TEST_PAYLOAD_NAMES;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        names.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

TEST(FindPayload, MatchesNamesExactly) {
    for (const std::string& name : payload_names()) {
        const auto payload = find_payload(name);
        ASSERT_TRUE(payload.has_value()) << name;
        // Every payload is a VCDIFF delta with xdelta3's application header
        // and no secondary compressor.
        ASSERT_GE(payload->size(), 5u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload->data()), 5),
                  std::string("\xD6\xC3\xC4\x00\x04", 5))
            << name;
    }
    for (const char* name : {"A036.xdelta", "a036.XDELTA", "a036", "a036.xdelta ", "", "data.json"})
        EXPECT_FALSE(find_payload(name).has_value()) << name;
}

TEST(EmbeddedRelease, TheSampleReleaseIsCarriedInPlace) {
    ASSERT_TRUE(read_embedded_manifest()) << read_embedded_manifest().error();
    const auto manifest = *read_embedded_manifest();
    EXPECT_EQ(patch_info().version, "1.9.5");
    const auto targets = patch_targets(manifest, load_patched_digests());
    ASSERT_EQ(targets.size(), 6u);
    EXPECT_EQ(targets[0].key, "a036");
    EXPECT_EQ(targets[4].key, "sharedassets0.assets");
    std::vector<std::string> named;
    for (const auto& t : targets) {
        EXPECT_TRUE(t.patched_digest.has_value()) << t.key;
        EXPECT_EQ(t.payload_name, t.key + ".xdelta");
        EXPECT_TRUE(find_payload(t.payload_name).has_value()) << t.payload_name;
        named.push_back(t.payload_name);
    }
    // The build's list of payloads and the release's manifest name the same
    // six files: nothing carried that the manifest never asks for.
    auto carried = payload_names();
    std::ranges::sort(carried);
    std::ranges::sort(named);
    EXPECT_EQ(carried, named);
    // The documents keep their CRLF line ends: they are the release's bytes.
    const auto data = embedded_data_json();
    EXPECT_NE(std::string(reinterpret_cast<const char*>(data.data()), data.size()).find("\r\n"),
              std::string::npos);
    EXPECT_GT(decoder_executable().size(), 100000u);
}

}  // namespace
}  // namespace patchset
