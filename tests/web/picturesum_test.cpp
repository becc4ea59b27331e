// tests/web/picturesum_test.cpp: the page's fast-mode sums equal the CRC-32 that zlib (and the
// web checks over mva render's output) gives the rgb24 bytes of each picture, over pictures of
// every length, palettes that change, and pictures held for several refreshes.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "hosted/pictures.h"
#include "web/picturesum.h"

namespace {

// The textbook CRC-32, a bit at a time: nothing shared with the code under test.
uint32_t bitwisecrc(const std::vector<uint8_t>& bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

std::vector<uint8_t> rgb24(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& dac)
{
    std::vector<uint8_t> rgb;
    for (uint8_t p : pixels)
        for (int c = 0; c < 3; c++)
            rgb.push_back(dacto8(dac[3 * p + c]));
    return rgb;
}

struct noise {
    uint32_t state;
    uint8_t next()
    {
        state = state * 1664525u + 1013904223u;
        return (uint8_t)(state >> 24);
    }
    std::vector<uint8_t> bytes(size_t n, int below = 256)
    {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = (uint8_t)(next() % below);
        return v;
    }
};

TEST(picturesum, referenceisthestandardcrc)
{
    const char* text = "123456789";
    EXPECT_EQ(bitwisecrc(std::vector<uint8_t>(text, text + 9)), 0xCBF43926u);
}

TEST(picturesum, wholepicturesmatchzlib)
{
    // zlib.crc32 of 192 000 bytes of 0 and of 255: a black screen and a white one.
    const struct {
        uint8_t level;
        uint32_t sum;
    } cases[] = {{0, 0x91875CCCu}, {63, 0x5F681C39u}};
    for (const auto& one : cases) {
        picturesum sums;
        const std::vector<uint8_t> dac(768, one.level), pixels(320 * 200, 7);
        EXPECT_EQ(sums.of(320, 200, pixels.data(), dac.data()), one.sum) << int(one.level);
    }
}

TEST(picturesum, everylengthandpalette)
{
    // Lengths around the runs of eight pixels the sum takes at a time, and the page's own size.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {7, 1}, {8, 1}, {9, 1}, {3, 5}, {15, 1}, {16, 2}, {17, 3}, {320, 200}, {321, 1}};
    noise n{1};
    for (const auto& size : sizes) {
        picturesum sums;
        for (int round = 0; round < 3; round++) {
            const std::vector<uint8_t> dac = n.bytes(768, 64);
            std::vector<uint8_t> pixels = n.bytes((size_t)size.width * size.height);
            EXPECT_EQ(sums.of(size.width, size.height, pixels.data(), dac.data()),
                      bitwisecrc(rgb24(pixels, dac)))
                << size.width << " x " << size.height << ", round " << round;
            // The same palette and all but the last pixel the same: the held picture is not taken.
            pixels.back() ^= 1;
            EXPECT_EQ(sums.of(size.width, size.height, pixels.data(), dac.data()),
                      bitwisecrc(rgb24(pixels, dac)))
                << size.width << " x " << size.height << ", round " << round << ", last pixel changed";
        }
    }
}

TEST(picturesum, heldpicturesandsmallchanges)
{
    // One picture after another as the refreshes bring them: each change, however small, is seen,
    // and a picture held is summed as before.
    noise n{2};
    std::vector<uint8_t> dac = n.bytes(768, 64), pixels = n.bytes(320 * 200);
    picturesum sums;
    const struct {
        const char* what;
        int pixel;   // -1: none changed
        int colour;  // -1: none changed
    } steps[] = {
        {"the first picture", -1, -1},
        {"held", -1, -1},
        {"the last pixel", 320 * 200 - 1, -1},
        {"held again", -1, -1},
        {"the first pixel", 0, -1},
        {"one colour", -1, 767},
        {"held", -1, -1},
        {"colour 0", -1, 0},
        {"both", 31999, 400},
    };
    for (const auto& step : steps) {
        if (step.pixel >= 0)
            pixels[step.pixel] ^= 0x5A;
        if (step.colour >= 0)
            dac[step.colour] = (uint8_t)((dac[step.colour] + 1) % 64);
        EXPECT_EQ(sums.of(320, 200, pixels.data(), dac.data()), bitwisecrc(rgb24(pixels, dac))) << step.what;
    }
}

}  // namespace
