#include "patchset/embedded.h"

#include <string>

// Defined by the build with the assembler's .incbin (cmake/Embed.cmake),
// which also writes the table of payloads by name, release_payloads.inc.
extern "C" {
extern const unsigned char hm2_item_data_json[], hm2_item_data_json_end[];
extern const unsigned char hm2_item_patched_json[], hm2_item_patched_json_end[];
extern const unsigned char hm2_item_decoder[], hm2_item_decoder_end[];
#define HM2_EMBEDDED_ITEM(name, begin, end) extern const unsigned char begin[], end[];
#include "release_payloads.inc"
#undef HM2_EMBEDDED_ITEM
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

constexpr Payload kPayloads[] = {
#define HM2_EMBEDDED_ITEM(name, begin, end) {name, begin, end},
#include "release_payloads.inc"
#undef HM2_EMBEDDED_ITEM
};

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

std::vector<std::string> payload_names() {
    std::vector<std::string> names;
    for (const auto& p : kPayloads) names.emplace_back(p.name);
    return names;
}

std::span<const std::byte> decoder_executable() {
    return span_of(hm2_item_decoder, hm2_item_decoder_end);
}

}  // namespace patchset
