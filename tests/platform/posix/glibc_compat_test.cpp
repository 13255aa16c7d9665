// The portable build's own arc4random (src/platform/posix/glibc_compat.cpp),
// linked into this test as into that executable: std::random_device may
// draw from it for the bridge's event token and the volume probe's name.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

extern "C" std::uint32_t arc4random(void);

namespace {

// 64 draws: a constant or stuck shim repeats itself, a shim that fills only
// part of the value leaves bits that never change. For a working one each
// check fails with a chance far below 2^-30.
TEST(GlibcCompat, Arc4randomIsNotConstant) {
    std::set<std::uint32_t> seen;
    std::uint32_t ones = 0;
    std::uint32_t zeros = 0;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t value = arc4random();
        seen.insert(value);
        ones |= value;
        zeros |= ~value;
    }
    EXPECT_GE(seen.size(), 60u);
    EXPECT_EQ(ones, 0xFFFFFFFFu) << "bits never set";
    EXPECT_EQ(zeros, 0xFFFFFFFFu) << "bits never cleared";
}

}  // namespace
