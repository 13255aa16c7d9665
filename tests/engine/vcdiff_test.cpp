#include "engine/vcdiff.h"

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "patchset/embedded.h"
#include "patchset/manifest.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/engine_fixture.h"

namespace engine {
namespace {

using testing_support::EngineTest;
using testing_support::read_bytes;
using testing_support::write_bytes;

using testing_support::bytes_of;

// Bytes from hexadecimal digits; spaces only make them easier to read.
std::string hex(std::string text) {
    std::erase(text, ' ');
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Two windows written by hand: a file header with a secondary compressor and
// a code table (which xdelta3 never writes), a window without a source and
// one with a target segment whose length takes two bytes.
const std::string kHandMade =
    hex("d6c3c400 03 02 03 000000 "              // header, compressor 2, 3 bytes of code table
        "00 0c 05 00 05 02 00 68656c6c6f 0102 "  // no source, 5 bytes
        "02 05 00 07 8148 00 00 01 00 ff");      // a target segment, 200 bytes

TEST(Vcdiff, SumsTheTargetWindowsOfEveryCarriedPayload) {
    for (const auto& relative : testing_support::sample_relative_paths()) {
        const std::string key = patchset::target_key(relative);
        const auto payload = patchset::find_payload(key + ".xdelta");
        ASSERT_TRUE(payload) << key;
        const auto length = vcdiff_target_length(*payload);
        ASSERT_TRUE(length) << key << ": " << length.error();
        const auto translated =
            platform::file_size(testing_support::sample_file("translated", relative));
        EXPECT_EQ(*length, *translated) << key;
    }
    const auto hand_made = vcdiff_target_length(bytes_of(kHandMade));
    ASSERT_TRUE(hand_made) << hand_made.error();
    EXPECT_EQ(*hand_made, 5u + 200u);
}

// Deltas made by the carried xdelta3 itself with each option that changes
// what its headers hold.
class VcdiffEncoded : public EngineTest {};

TEST_F(VcdiffEncoded, ReadsWhatTheEncoderWritesWithEachHeaderOption) {
    const std::string encoder = platform::join_path(
        platform::join_path(testing_support::installer_exe().substr(
                                0, testing_support::installer_exe().find_last_of("/\\")),
                            "decoder"),
        platform::executable_name(layout::kDecoderStem));
    const std::string source = original(4), target = translated(4);  // the largest file
    const std::string empty = temp_ + "/empty";
    write_bytes(empty, "");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string to;
    };
    const std::vector<Case> cases = {
        {"one window, as the payloads are made", {"-S", "none", "-s", source}, target},
        {"windows of 16 KiB", {"-S", "none", "-W", "16384", "-s", source}, target},
        {"no application header", {"-S", "none", "-A", "-s", source}, target},
        {"no checksums", {"-S", "none", "-n", "-W", "16384", "-s", source}, target},
        {"no source at all", {"-S", "none", "-W", "16384"}, target},
        {"an empty target", {"-S", "none", "-s", source}, empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = temp_ + "/out.vcdiff";
        std::vector<std::string> args = {"-e", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.to, out});
        const auto run = platform::run_process(encoder, args);
        ASSERT_TRUE(run) << run.error();
        ASSERT_EQ(run->exit_code, 0) << run->standard_error;
        const std::string delta = read_bytes(out);
        const auto length = vcdiff_target_length(bytes_of(delta));
        ASSERT_TRUE(length) << length.error();
        EXPECT_EQ(*length, read_bytes(c.to).size());
    }
}

TEST(Vcdiff, RefusesWhatDoesNotAddUp) {
    const auto a036 = patchset::find_payload("a036.xdelta");
    ASSERT_TRUE(a036);
    const std::string good(reinterpret_cast<const char*>(a036->data()), a036->size());
    // a036's layout: 5 header bytes, an application header of 11 bytes, then
    // one window: indicator (offset 17), source segment (18..20), length of
    // the delta encoding (21..22), target length (23..24), delta indicator
    // (25), lengths of the data (26..27), instructions (28) and addresses (29).
    ASSERT_EQ(good.substr(17, 1), hex("05"));
    const auto changed = [&](std::size_t at, const std::string& with) {
        std::string s = good;
        s.replace(at, with.size(), with);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"another magic", changed(0, hex("d6c3c5"))},
        {"another version", changed(3, hex("01"))},
        {"an unknown header bit", changed(4, hex("0c"))},
        {"an application header past the end", good.substr(0, 12)},
        {"source and target segment at once", changed(17, hex("07"))},
        {"an unknown window bit", changed(17, hex("0d"))},
        {"a window cut short", good.substr(0, good.size() - 1)},
        {"a window cut inside its header", good.substr(0, 27)},
        {"sections longer than the window", changed(28, hex("35"))},
        {"sections shorter than the window", changed(28, hex("33"))},
        {"a number longer than 64 bits",
         good.substr(0, 5) + hex("81818181818181818181") + hex("00")},
        {"a trailing byte", good + hex("00")},
    };
    for (const auto& c : cases) {
        const auto length = vcdiff_target_length(bytes_of(c.bytes));
        EXPECT_FALSE(length) << c.what << " read as " << (length ? *length : 0);
    }
}

}  // namespace
}  // namespace engine
