/*
 * Walks a VCDIFF delta header by header and adds up the target length that each window announces,
 * without decoding a section. A bounds-checked cursor yields bytes and base-128 integers, or
 * nothing once the input runs out, which the walk turns into an error. The file header comes
 * first, its optional parts in the order of their indicator bits, then windows until the bytes
 * end.
 */
#include "engine/vcdiff.h"

#include <optional>

namespace engine {

using platform::fail;
using platform::Result;

namespace {

constexpr unsigned kDecompress = 0x01, kCodeTable = 0x02, kAppHeader = 0x04;  // file header
constexpr unsigned kSource = 0x01, kTarget = 0x02, kAdler32 = 0x04;           // window header

// Keeps at_ at or below the size of bytes_, so left() cannot wrap. The bytes are borrowed and must
// outlive the reader.
class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    bool done() const { return at_ == bytes_.size(); }
    std::size_t at() const { return at_; }
    std::size_t left() const { return bytes_.size() - at_; }

    std::optional<unsigned> byte() {
        if (done()) return std::nullopt;
        return std::to_integer<unsigned>(bytes_[at_++]);
    }
    // An unsigned integer in base 128, most significant digit first, every
    // byte but the last with its top bit set.
    std::optional<std::uint64_t> integer() {
        std::uint64_t value = 0;
        for (;;) {
            const auto b = byte();
            if (!b) return std::nullopt;
            // Tested before the shift, which would push out any of the top seven bits still set.
            // The bytes 0x81 0x00 give 1, then 1 * 128 + 0 = 128.
            if (value > (UINT64_MAX >> 7)) return std::nullopt;
            value = (value << 7) | (*b & 0x7f);
            if ((*b & 0x80) == 0) return value;
        }
    }
    bool skip(std::uint64_t n) {
        // Compared in 64 bits before the cast, so a huge length is refused, not narrowed to one
        // that fits.
        if (n > left()) return false;
        at_ += static_cast<std::size_t>(n);
        return true;
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

Result<std::uint64_t> vcdiff_target_length(std::span<const std::byte> delta) {
    Reader in(delta);
    // An empty optional differs from every value, so a delta shorter than four bytes fails here
    // too.
    for (unsigned magic : {0xd6u, 0xc3u, 0xc4u, 0x00u})
        if (in.byte() != magic) return fail("not a VCDIFF file (magic or version)");
    const auto header = in.byte();
    if (!header || (*header & ~(kDecompress | kCodeTable | kAppHeader)) != 0)
        return fail("bad header indicator");
    if ((*header & kDecompress) && !in.byte()) return fail("truncated header");
    if (*header & kCodeTable) {
        const auto n = in.integer();
        if (!n || !in.skip(*n)) return fail("truncated code table");
    }
    if (*header & kAppHeader) {
        const auto n = in.integer();
        if (!n || !in.skip(*n)) return fail("truncated application header");
    }

    std::uint64_t total = 0;
    while (!in.done()) {
        const auto window = in.byte();
        if (!window || (*window & ~(kSource | kTarget | kAdler32)) != 0 ||
            (*window & (kSource | kTarget)) == (kSource | kTarget))
            return fail("bad window indicator at byte " + std::to_string(in.at()));
        if (*window & (kSource | kTarget)) {
            if (!in.integer() || !in.integer()) return fail("truncated source segment");
        }
        const auto encoding = in.integer();
        if (!encoding || *encoding > in.left()) return fail("window runs past the end");
        // Taken after the length itself, which counts only the bytes that follow it.
        const std::size_t start = in.at();
        const auto length = in.integer();
        const auto indicator = in.byte();
        const auto data = in.integer();
        const auto instructions = in.integer();
        const auto addresses = in.integer();
        if (!length || !indicator || !data || !instructions || !addresses)
            return fail("truncated window header");
        if ((*window & kAdler32) && !in.skip(4)) return fail("truncated checksum");
        // The three sections end the window exactly where its length says.
        const std::uint64_t head = in.at() - start;
        // Each section is bounded first, so the sum cannot wrap. With a length of 12, five header
        // bytes and sections of 4, 2 and 1 match. Equality also means head is at most the length,
        // which the subtraction below needs.
        if (*data > *encoding || *instructions > *encoding || *addresses > *encoding ||
            head + *data + *instructions + *addresses != *encoding)
            return fail("window sections do not match its length");
        if (!in.skip(*encoding - head)) return fail("window runs past the end");
        if (*length > UINT64_MAX - total) return fail("target length overflows");
        total += *length;
    }
    // Zero when no window follows the file header.
    return total;
}

}  // namespace engine
