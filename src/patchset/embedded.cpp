/*
 * Gives the rest of the program byte spans over items linked into the executable. The documents
 * and the decoder each have a fixed accessor, while payloads are looked up by name in a table.
 * Both the declarations of the payload symbols and the rows of that table come from one generated
 * list, so they cannot drift apart.
 */
#include "patchset/embedded.h"

#include "platform/linked_item.h"

// Defined by the build (cmake/Embed.cmake), which also writes the table of
// payloads by name, release_payloads.inc.
HM2_LINKED_ITEM(data_json);
HM2_LINKED_ITEM(patched_json);
HM2_LINKED_ITEM(earlier_json);
HM2_LINKED_ITEM(decoder);
extern "C" {
// The first expansion of the list only declares the symbols, with C linkage so that their names
// are not mangled.
#define HM2_EMBEDDED_ITEM(name, begin, end) extern const unsigned char begin[], end[];
#include "release_payloads.inc"
#undef HM2_EMBEDDED_ITEM
}

namespace patchset {
namespace {

using platform::linked_bytes;

struct Payload {
    std::string_view name;
    const unsigned char* begin;
    const unsigned char* end;
};

// The second expansion turns the same entries into rows, which needs the symbols declared above.
constexpr Payload kPayloads[] = {
#define HM2_EMBEDDED_ITEM(name, begin, end) {name, begin, end},
#include "release_payloads.inc"
#undef HM2_EMBEDDED_ITEM
};

}  // namespace

std::span<const std::byte> embedded_data_json() {
    return linked_bytes(hm2_item_data_json, hm2_item_data_json_end);
}

std::span<const std::byte> embedded_patched_json() {
    return linked_bytes(hm2_item_patched_json, hm2_item_patched_json_end);
}

std::span<const std::byte> embedded_earlier_json() {
    return linked_bytes(hm2_item_earlier_json, hm2_item_earlier_json_end);
}

std::optional<std::span<const std::byte>> find_payload(std::string_view name) {
    for (const auto& p : kPayloads)
        if (p.name == name) return linked_bytes(p.begin, p.end);
    // Nothing, rather than an empty span, marks an unknown name.
    return std::nullopt;
}

std::span<const std::byte> decoder_executable() {
    return linked_bytes(hm2_item_decoder, hm2_item_decoder_end);
}

}  // namespace patchset
