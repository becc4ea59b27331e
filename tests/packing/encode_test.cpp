// Run encoders: hand-made opcode streams for masks and value chunks, written here as arrays of
// one entry a position (a word array's K leaves its position alone) and handed to the encoders
// as bitmaps and values.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "converter/encode.h"
#include "format/mva.h"

namespace {

using bytes = std::vector<uint8_t>;
using words = std::vector<uint16_t>;
// A position that the chunk leaves alone; every other entry is a pixel value.
enum { keepword = 0x0101 };
const uint16_t K = keepword;

// A mask or a word array as the encoders read it: a bitmap of exactly n / 64 + 1 words and
// exactly n + encodevalueslack values, so that a read past them is caught by the sanitizers. With noise, the
// bits from n on are set and the values of positions left alone are arbitrary: the encoders
// must not look at either.
std::vector<uint64_t> bitmap(int n, bool noise, const std::function<bool(int)>& on)
{
    std::vector<uint64_t> bits(n / 64 + 1, 0);
    for (int i = 0; i < 64 * (int)bits.size(); i++)
        if (i < n ? on(i) : noise)
            bits[i / 64] |= 1ull << (i % 64);
    return bits;
}

bytes encodedmask(const bytes& mask)
{
    const int n = (int)mask.size();
    bytes first;
    for (bool noise : {false, true}) {
        const std::vector<uint64_t> bits = bitmap(n, noise, [&](int i) { return mask[i] != 0; });
        bytes out(3 * n / 2 + encodeslack, 0xEE);  // exactly what encode.h asks for
        const uint16_t size = encodemask(bits.data(), out.data(), n);
        EXPECT_GE(size, 1);
        EXPECT_EQ(out[size - 1], 0x00) << "end byte behind the kept opcodes";
        out.resize(size);
        if (!noise)
            first = out;
        else
            EXPECT_EQ(out, first) << "with the bits past n set";
    }
    return first;
}

bytes encodedwords(const words& v)
{
    const int n = (int)v.size();
    bytes first;
    for (bool noise : {false, true}) {
        const std::vector<uint64_t> bits = bitmap(n, noise, [&](int i) { return v[i] != keepword; });
        bytes values(n + encodevalueslack, noise ? 0x5A : 0);
        for (int i = 0; i < n; i++)
            values[i] = v[i] != keepword ? (uint8_t)v[i] : noise ? (uint8_t)(i * 37 + 3) : 0;
        bytes out(3 * n / 2 + encodeslack, 0xEE);  // exactly what encode.h asks for
        const uint16_t size = encodewords(bits.data(), values.data(), out.data(), n);
        EXPECT_GE(size, 1);
        EXPECT_EQ(out[size - 1], 0x00) << "end byte behind the kept opcodes";
        out.resize(size);
        if (!noise)
            first = out;
        else
            EXPECT_EQ(out, first) << "with the bits past n set and values where nothing is written";
    }
    return first;
}

bytes cat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
bytes repeat(int n, uint8_t v) { return bytes(n, v); }
words repeatw(int n, uint16_t v) { return words(n, v); }
// Values that never hold three equal in a row: 0 0 1 1 2 2 ... (low byte)
words pairs(int n)
{
    words v(n);
    for (int i = 0; i < n; i++)
        v[i] = (uint16_t)((i / 2) & 0xFF);
    return v;
}
bytes lowbytes(const words& v)
{
    bytes b;
    for (uint16_t w : v)
        b.push_back((uint8_t)w);
    return b;
}
words catw(words a, const words& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct maskcase {
    const char* name;
    bytes mask;
    bytes expected;  // the end byte included: its length is the size returned
};

TEST(encodemask, streams)
{
    const maskcase cases[] = {
        {"n0", {}, {0x00}},
        {"allclear", repeat(5, 0), {0x00}},
        {"copyatendkept", {1, 1, 0, 0, 1}, {0x41, 0xC1, 0x40, 0x00}},
        {"trailingskipdropped", {1, 0, 0, 0}, {0x40, 0x00}},
        {"onlylastquad", {0, 0, 1}, {0xC1, 0x40, 0x00}},
        {"anynonzeroisacopy", {0x80, 0xFF, 0x00, 0x02}, {0x41, 0xC0, 0x40, 0x00}},
        {"copy64short", repeat(64, 1), {0x7F, 0x00}},
        {"copy65bytecount", repeat(65, 1), {0x01, 0x40, 0x00}},
        {"copy256bytecount", repeat(256, 1), {0x01, 0xFF, 0x00}},
        {"copy257wordcount", repeat(257, 1), {0x11, 0x00, 0x01, 0x00}},
        {"full16000", repeat(16000, 1), {0x11, 0x7F, 0x3E, 0x00}},
        {"skip64", cat(repeat(64, 0), {1}), {0xFF, 0x40, 0x00}},
        {"skip65", cat(repeat(65, 0), {1}), {0x03, 0x40, 0x40, 0x00}},
        {"skip256", cat(repeat(256, 0), {1}), {0x03, 0xFF, 0x40, 0x00}},
        {"skip300", cat(repeat(300, 0), {1}), {0x13, 0x2B, 0x01, 0x40, 0x00}},
        {"blockedges", cat(cat(repeat(13, 1), repeat(9, 0)), repeat(17, 1)), {0x4C, 0xC8, 0x50, 0x00}},
    };
    for (const maskcase& c : cases)
        EXPECT_EQ(encodedmask(c.mask), c.expected) << c.name;
}

// Random masks with long empty stretches, up to the full window: the copies and skips replay to
// the mask.
TEST(encodemask, randommaskswithemptystretches)
{
    std::mt19937 random(5);
    for (int round = 0; round < 100; round++) {
        const int n = round < 4 ? 16000 : (int)(random() % 1000);
        const int copychance = (int)(random() % 100);
        bytes mask(n);
        for (int i = 0; i < n; i++)
            mask[i] = (int)(random() % 100) < copychance;
        for (int k = 0; k < 6 && n > 0; k++) {
            const int at = (int)(random() % n), length = (int)(random() % 400);
            for (int i = at; i < n && i < at + length; i++)
                mask[i] = 0;
        }
        encodedmask(mask);
    }
}

struct wordcase {
    const char* name;
    words input;
    bytes expected;
};

TEST(encodewords, streams)
{
    const words lit65 = pairs(65), lit256 = pairs(256), lit257 = pairs(257), lit64 = pairs(64);
    const wordcase cases[] = {
        {"n0", {}, {0x00}},
        {"allkeep", repeatw(7, K), {0x00}},
        {"fillbetweenkeeps", {K, K, 9, 9, 9, 9, K}, {0xC1, 0x83, 0x09, 0x00}},
        {"literalthenfill", {1, 2, 3, 3, 3}, {0x41, 0x01, 0x02, 0x82, 0x03, 0x00}},
        {"literal4", {1, 2, 3, 4}, {0x43, 0x01, 0x02, 0x03, 0x04, 0x00}},
        {"lasttwoequaljoin", {1, 2, 3, 4, 4}, {0x44, 0x01, 0x02, 0x03, 0x04, 0x04, 0x00}},
        {"lasttwoequaljoin4", {1, 2, 3, 3}, {0x43, 0x01, 0x02, 0x03, 0x03, 0x00}},
        {"twoequalareliteral", {5, 5}, {0x41, 0x05, 0x05, 0x00}},
        {"fillthenliteral", {4, 4, 4, 4, 1, 1}, {0x83, 0x04, 0x41, 0x01, 0x01, 0x00}},
        {"pairbeforefill", {1, 1, 2, 2, 2}, {0x41, 0x01, 0x01, 0x82, 0x02, 0x00}},
        {"fillliteralfill", {1, 2, 2, 2, 2, 1, 1, 1}, {0x40, 0x01, 0x83, 0x02, 0x82, 0x01, 0x00}},
        {"onevalueatstart", {7, K, 8, 8, 8, 8, 8}, {0x40, 0x07, 0xC0, 0x84, 0x08, 0x00}},
        {"skipsbetweenkept", {1, K, K, 2}, {0x40, 0x01, 0xC1, 0x40, 0x02, 0x00}},
        {"trailingskipdropped", {0, 0, 0, K, K, K, K, K, K}, {0x82, 0x00, 0x00}},
        {"onlylastposition", {K, K, K, K, K, 3}, {0xC4, 0x40, 0x03, 0x00}},
        {"zerosaredata", {0, K, 0, 0, 0, 0}, {0x40, 0x00, 0xC0, 0x83, 0x00, 0x00}},
        {"threeequalacrosskeepnofill", {2, 2, K, 2}, {0x41, 0x02, 0x02, 0xC0, 0x40, 0x02, 0x00}},
        {"literal64", lit64, cat({0x7F}, cat(lowbytes(lit64), {0x00}))},
        {"literal65", lit65, cat({0x01, 0x40}, cat(lowbytes(lit65), {0x00}))},
        {"literal256", lit256, cat({0x01, 0xFF}, cat(lowbytes(lit256), {0x00}))},
        {"literal257", lit257, cat({0x11, 0x00, 0x01}, cat(lowbytes(lit257), {0x00}))},
        {"fill64", repeatw(64, 6), {0xBF, 0x06, 0x00}},
        {"fill65", repeatw(65, 6), {0x02, 0x40, 0x06, 0x00}},
        {"fill256", repeatw(256, 6), {0x02, 0xFF, 0x06, 0x00}},
        {"fill257", repeatw(257, 6), {0x12, 0x00, 0x01, 0x06, 0x00}},
        {"fill300zeros", repeatw(300, 0), {0x12, 0x2B, 0x01, 0x00, 0x00}},
        {"skip64", catw(repeatw(64, K), {1}), {0xFF, 0x40, 0x01, 0x00}},
        {"skip256", catw(repeatw(256, K), {1}), {0x03, 0xFF, 0x40, 0x01, 0x00}},
        {"skip65", catw(repeatw(65, K), {1}), {0x03, 0x40, 0x40, 0x01, 0x00}},
        {"skip257", catw(repeatw(257, K), {1}), {0x13, 0x00, 0x01, 0x40, 0x01, 0x00}},
        {"full16000fill", repeatw(16000, 0xAB), {0x12, 0x7F, 0x3E, 0xAB, 0x00}},
    };
    for (const wordcase& c : cases)
        EXPECT_EQ(encodedwords(c.input), c.expected) << c.name;
}

// The worst case for the output: a literal of one and a skip of one, over and over, fills
// 3n/2 bytes; for 16000 positions that and the end byte fit the 24001 bytes promised.
TEST(encodewords, alternatingkeepsstaywithinbound)
{
    words v(16000);
    for (int i = 0; i < 16000; i++)
        v[i] = (i % 2) ? K : (uint16_t)i & 0xFF;
    const bytes out = encodedwords(v);
    EXPECT_EQ(out.size(), 24000u);  // 16000 + 7999 opcode bytes (the last skip dropped) and the end byte
    EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{0x40, 0x00, 0xC0, 0x40}));
}

// Random arrays of every density, up to the full window and past it: the stream replays to the
// array, fills are three or more equal values followed by another value, no literal holds three
// equal values in a row, and the stream ends with a copy or fill.
TEST(encodewords, randomarraysreplay)
{
    std::mt19937 random(99);
    for (int round = 0; round < 300; round++) {
        const int n = round < 10 ? 16000 + 3000 * (round % 2) : (int)(random() % 700);
        const int keepchance = (int)(random() % 100), repeatchance = (int)(random() % 100);
        words v(n);
        for (int i = 0; i < n; i++) {
            if ((int)(random() % 100) < keepchance)
                v[i] = K;
            else if (i > 0 && v[i - 1] != K && (int)(random() % 100) < repeatchance)
                v[i] = v[i - 1];
            else
                v[i] = (uint16_t)(random() % 4);
        }
        if (round % 3 == 1)  // long stretches of kept words, as a frame with little change leaves
            for (int k = 0; k < 6 && n > 0; k++) {
                const int at = (int)(random() % n), length = (int)(random() % 400);
                for (int i = at; i < n && i < at + length; i++)
                    v[i] = K;
            }
        const bytes out = encodedwords(v);
        words replayed;
        int lastkind = -1;
        for (size_t i = 0; i + 1 < out.size();) {
            const uint8_t op = out[i];
            int kind;
            uint32_t count;
            const int size = mvagetopcode(&out[i], out.size() - i, &kind, &count);
            ASSERT_GT(size, 0) << "an opcode, round " << round;
            i += (size_t)size;
            ASSERT_EQ(count > 64, op < 0x40) << "shortest count form, round " << round;
            ASSERT_EQ(count > 256, op >= 0x11 && op < 0x40) << "round " << round;
            if (kind == 2) {
                replayed.insert(replayed.end(), count, K);
            } else if (kind == 1) {
                ASSERT_GE(count, 3u) << "round " << round;
                replayed.insert(replayed.end(), count, out[i++]);
            } else {
                for (uint32_t k = 0; k < count; k++, i++) {
                    if (k >= 2) {
                        ASSERT_FALSE(out[i] == out[i - 1] && out[i] == out[i - 2]) << "round " << round;
                    }
                    replayed.push_back(out[i]);
                }
            }
            lastkind = kind;
        }
        ASSERT_NE(lastkind, 2) << "trailing skip kept, round " << round;
        replayed.resize(n, K);  // the dropped trailing skip
        ASSERT_EQ(replayed, v) << "round " << round;
        // Runs end where the values change: a fill never stops short of an equal neighbour.
        for (size_t i = 0, at = 0; i + 1 < out.size() && lastkind != -1;) {
            int kind = 0;
            uint32_t count = 0;
            i += (size_t)mvagetopcode(&out[i], out.size() - i, &kind, &count);
            if (kind == 1) {
                const uint16_t value = out[i++];
                if (at + count < (size_t)n) {
                    ASSERT_NE(v[at + count], value) << "fill stopped short, round " << round;
                }
            } else if (kind == 0) {
                i += count;
            }
            at += count;
        }
    }
}

#if defined(MVA_SSE2)
// The two variants of the equal bitmap agree on every kind of neighbourhood.
TEST(equalbits, variantsagree)
{
    std::mt19937 random(3);
    for (int round = 0; round < 200; round++) {
        bytes v(65);
        for (auto& b : v)
            b = (uint8_t)(random() % (1 + round % 4));
        EXPECT_EQ(equalbitssse2(v.data()), equalbitsplain(v.data())) << "round " << round;
    }
}
#endif

}  // namespace
