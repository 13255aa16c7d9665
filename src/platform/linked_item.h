#pragma once
// An item the build links into the executable with the assembler's .incbin
// (cmake/Embed.cmake): its bytes lie between two symbols in the image's
// read-only data and are used in place, never copied.

#include <cstddef>
#include <span>

// Declares, at global scope, the two symbols of the item `name`:
// hm2_item_<name> and hm2_item_<name>_end.
#define HM2_LINKED_ITEM(name) \
    extern "C" const unsigned char hm2_item_##name[], hm2_item_##name##_end[]

namespace platform {

// The bytes from `begin` up to `end`.
inline std::span<const std::byte> linked_bytes(const unsigned char* begin,
                                               const unsigned char* end) {
    return {reinterpret_cast<const std::byte*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace platform
