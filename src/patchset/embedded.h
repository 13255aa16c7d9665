#pragma once
// The items linked into the executable: the three documents, the six delta
// payloads and the decoder. Each is a span over the executable's own image,
// read-only and never copied.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace patchset {

std::span<const std::byte> embedded_data_json();
std::span<const std::byte> embedded_patched_json();
std::span<const std::byte> embedded_earlier_json();

// The payload whose name equals `name` byte for byte, or nothing. The store
// knows its own six names (the build's list, tools/hm2release.py) and never
// reads the manifest.
std::optional<std::span<const std::byte>> find_payload(std::string_view name);

// The decoder program (xdelta3) for this platform.
std::span<const std::byte> decoder_executable();

}  // namespace patchset
