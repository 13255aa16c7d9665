#include "patchset/embedded.h"

#include <array>

// Defined by the build with the assembler's .incbin (cmake/Embed.cmake).
extern "C" {
extern const unsigned char hm2_item_data_json[], hm2_item_data_json_end[];
extern const unsigned char hm2_item_patched_json[], hm2_item_patched_json_end[];
extern const unsigned char hm2_item_decoder[], hm2_item_decoder_end[];
extern const unsigned char hm2_item_payload_0[], hm2_item_payload_0_end[];
extern const unsigned char hm2_item_payload_1[], hm2_item_payload_1_end[];
extern const unsigned char hm2_item_payload_2[], hm2_item_payload_2_end[];
extern const unsigned char hm2_item_payload_3[], hm2_item_payload_3_end[];
extern const unsigned char hm2_item_payload_4[], hm2_item_payload_4_end[];
extern const unsigned char hm2_item_payload_5[], hm2_item_payload_5_end[];
}

namespace patchset {
namespace {

std::span<const std::byte> span_of(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const std::byte*>(begin), static_cast<std::size_t>(end - begin)};
}

struct Payload {
    std::string_view name;
    const unsigned char* begin;
    const unsigned char* end;
};

// The order matches the build's list of payload names.
constexpr std::array<Payload, 6> kPayloads{{
    {"a036.xdelta", hm2_item_payload_0, hm2_item_payload_0_end},
    {"a021.xdelta", hm2_item_payload_1, hm2_item_payload_1_end},
    {"a035.xdelta", hm2_item_payload_2, hm2_item_payload_2_end},
    {"a038.xdelta", hm2_item_payload_3, hm2_item_payload_3_end},
    {"a024.xdelta", hm2_item_payload_4, hm2_item_payload_4_end},
    {"sharedassets0.assets.xdelta", hm2_item_payload_5, hm2_item_payload_5_end},
}};

}  // namespace

std::span<const std::byte> embedded_data_json() {
    return span_of(hm2_item_data_json, hm2_item_data_json_end);
}

std::span<const std::byte> embedded_patched_json() {
    return span_of(hm2_item_patched_json, hm2_item_patched_json_end);
}

std::optional<std::span<const std::byte>> find_payload(std::string_view name) {
    for (const auto& p : kPayloads)
        if (p.name == name) return span_of(p.begin, p.end);
    return std::nullopt;
}

std::span<const std::byte> decoder_executable() {
    return span_of(hm2_item_decoder, hm2_item_decoder_end);
}

}  // namespace patchset
