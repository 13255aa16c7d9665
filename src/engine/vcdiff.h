#pragma once
// Reads the headers of a VCDIFF delta (RFC 3284) without decoding it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace engine {

// The length of the file that `delta` decodes to: the sum of the target
// window lengths in its window headers. Accepts xdelta3's two extensions (an
// application header after the file header, indicator bit 0x04; an Adler-32
// checksum in each window, window indicator bit 0x04), a secondary
// compressor and a custom code table. Every window is walked by its own
// "length of the delta encoding", which must match the sections it
// announces; anything that does not add up (wrong magic or version, unknown
// indicator bits, a number longer than 64 bits, a window running past the
// end) is an error, in English, for the caller to fall back on.
platform::Result<std::uint64_t> vcdiff_target_length(std::span<const std::byte> delta);

}  // namespace engine
