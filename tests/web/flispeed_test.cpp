// tests/web/flispeed_test.cpp: the speed the page converts an FLI with keeps the FLI's own pace:
// the header's delay in 1/70 s becomes that many refreshes a frame.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include "hosted/flispeed.h"

namespace {

struct header {
    uint8_t bytes[128] = {};
    header(uint16_t magic, unsigned delay)
    {
        bytes[4] = magic & 0xFF;
        bytes[5] = magic >> 8;
        bytes[16] = delay & 0xFF;
        bytes[17] = delay >> 8;
    }
};

TEST(flispeed, delayin70thsbecomesrefreshesaframe)
{
    const struct {
        uint16_t magic;
        unsigned delay;
        int speed;  // max(1, speed - 1) refreshes a frame
    } cases[] = {
        {0xAF11, 5, 6},          // 14 frames a second: 5 refreshes each
        {0xAF11, 1, 2},          // every refresh
        {0xAF11, 0, 2},          // as fast as it goes: every refresh too
        {0xAF11, 70, 71},        // one a second
        {0xAF11, 32766, 32767},  // the largest speed the player takes
        {0xAF11, 65535, 32767},  // longer delays are held at it
        {0xAF12, 5, 0},          // an FLC: buildmva refuses it
        {0x1234, 5, 0},          // no animation
    };
    for (const auto& c : cases) {
        const header h(c.magic, c.delay);
        EXPECT_EQ(flispeed(h.bytes, sizeof h.bytes), c.speed)
            << std::hex << c.magic << std::dec << " delay " << c.delay;
    }
}

TEST(flispeed, aheadercuttooshortisnoflis)
{
    const header h(0xAF11, 5);
    EXPECT_EQ(flispeed(h.bytes, 17), 0);
    EXPECT_EQ(flispeed(h.bytes, 18), 6);
}

// The real a.fli: 384 frames at 14 a second, 27.4 s, as ffmpeg and mva make time it.
TEST(flispeed, realfli)
{
    const std::string name = std::string(MVA_SHARED_FLI) + "/a.fli";
    FILE* file = fopen(name.c_str(), "rb");
    if (!file)
        GTEST_SKIP() << name << " is not there";
    uint8_t bytes[128];
    const size_t got = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    const int speed = flispeed(bytes, got);
    EXPECT_EQ(speed, 6);
    const unsigned frames = bytes[6] | bytes[7] << 8;
    EXPECT_NEAR(frames * (speed - 1) / (25175000.0 / (800.0 * 449.0)), 27.4, 0.05);
}

}  // namespace
