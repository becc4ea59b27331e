// Video memory through the sequencer and graphics controller: map mask, read map select,
// latches, the latched copy with bit mask 00h, chain-4 in mode 13h and plain block writes.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "modex/hw.h"
#include "pc/pc.h"

namespace {

// Mode 13h, then unchained as a Mode X driver leaves it: seq 04h = 06h, all planes enabled.
void unchained()
{
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    hwsetmode(0x13);
    hwoutw(portseq, 0x0600 | seqmemorymode);
    hwoutw(portseq, 0x0F00 | seqmapmask);
}

void mapmask(uint8_t m) { hwoutw(portseq, uint16_t(m << 8 | seqmapmask)); }

void readmap(uint8_t p) { hwoutw(portgc, uint16_t(p << 8 | gcreadmap)); }

void bitmask(uint8_t m) { hwoutw(portgc, uint16_t(m << 8 | gcbitmask)); }

struct mapmaskcase {
    const char* name;
    uint8_t mask;
    uint8_t expected[4];  // byte in planes 0-3 after writing 5Ah over A5h
};

const mapmaskcase mapmaskcases[] = {
    {"none", 0x0, {0xA5, 0xA5, 0xA5, 0xA5}},   {"plane0", 0x1, {0x5A, 0xA5, 0xA5, 0xA5}},
    {"plane2", 0x4, {0xA5, 0xA5, 0x5A, 0xA5}}, {"planes1and3", 0xA, {0xA5, 0x5A, 0xA5, 0x5A}},
    {"all", 0xF, {0x5A, 0x5A, 0x5A, 0x5A}},    {"highbitsignored", 0xF8, {0xA5, 0xA5, 0xA5, 0x5A}},
};

class mapmasks : public ::testing::TestWithParam<mapmaskcase> { };

TEST_P(mapmasks, ByteWriteGoesToTheEnabledPlanesOnly)
{
    const mapmaskcase& c = GetParam();
    unchained();
    for (int p = 0; p < 4; p++)
        pcplane(p)[1234] = 0xA5;
    mapmask(c.mask);
    hwvideowrite(1234, 0x5A);
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(pcplane(p)[1234], c.expected[p]) << "plane " << p;
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(pcplane(p)[1235], 0) << "neighbour in plane " << p;
}

INSTANTIATE_TEST_SUITE_P(memory, mapmasks, ::testing::ValuesIn(mapmaskcases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Memory, ReadMapSelectPicksThePlaneAndEveryReadLoadsAllLatches)
{
    unchained();
    for (int p = 0; p < 4; p++) {
        pcplane(p)[100] = uint8_t(0x10 + p);
        pcplane(p)[65535] = uint8_t(0x20 + p);
    }
    for (uint8_t p = 0; p < 4; p++) {
        readmap(p);
        EXPECT_EQ(hwvideoread(100), 0x10 + p);
    }
    readmap(1);
    EXPECT_EQ(hwvideoread(65535), 0x21);
    const uint8_t latches[4] = {0x20, 0x21, 0x22, 0x23};
    EXPECT_EQ(memcmp(pclatches(), latches, 4), 0);
}

TEST(Memory, BitMaskZeroStoresTheLatchesWhateverTheData)
{
    unchained();
    for (int p = 0; p < 4; p++)
        pcplane(p)[10] = uint8_t(0x31 + p);
    bitmask(0x00);
    hwvideoread(10);
    mapmask(0x0D);  // planes 0, 2, 3
    hwvideowrite(500, 0xFF);
    EXPECT_EQ(pcplane(0)[500], 0x31);
    EXPECT_EQ(pcplane(1)[500], 0x00);
    EXPECT_EQ(pcplane(2)[500], 0x33);
    EXPECT_EQ(pcplane(3)[500], 0x34);
    // A partial mask mixes: 1 bits from the CPU byte, 0 bits from the latch.
    bitmask(0xF0);
    mapmask(0x0F);
    hwvideowrite(501, 0x00);
    EXPECT_EQ(pcplane(0)[501], 0x01);
    EXPECT_EQ(pcplane(3)[501], 0x04);
}

TEST(Memory, LatchedCopyMovesAllFourPlanesByteByByte)
{
    unchained();
    for (int i = 0; i < 8; i++)
        for (int p = 0; p < 4; p++)
            pcplane(p)[2000 + i] = uint8_t(16 * p + i);
    bitmask(0x00);
    hwvideolatchcopy(3000, 2000, 8);
    for (int i = 0; i < 8; i++)
        for (int p = 0; p < 4; p++)
            ASSERT_EQ(pcplane(p)[3000 + i], 16 * p + i) << i << " " << p;
    // Overlapping forward copy repeats the first byte, as movsb through the latches does.
    hwvideolatchcopy(2001, 2000, 4);
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(pcplane(2)[2000 + i], 32);
    // Only the planes of the map mask take the copy; offsets wrap at 64 KB.
    mapmask(0x02);
    hwvideolatchcopy(65535, 3000, 2);
    EXPECT_EQ(pcplane(1)[65535], 16);
    EXPECT_EQ(pcplane(1)[0], 17);
    EXPECT_EQ(pcplane(0)[65535], 0);
}

TEST(Memory, PlainBlockWriteAndFillWithBitMaskFFh)
{
    unchained();
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 7);
    mapmask(0x06);
    hwvideowriteblock(65400, data.data(), 300);  // wraps after 136 bytes
    EXPECT_EQ(pcplane(1)[65400], 0);
    EXPECT_EQ(pcplane(2)[65535], uint8_t(135 * 7));
    EXPECT_EQ(pcplane(2)[0], uint8_t(136 * 7));
    EXPECT_EQ(pcplane(1)[163], uint8_t(299 * 7));
    EXPECT_EQ(pcplane(0)[0], 0);
    EXPECT_EQ(pcplane(3)[10], 0);
    mapmask(0x09);
    hwvideofill(65530, 0x77, 10);
    EXPECT_EQ(pcplane(0)[65530], 0x77);
    EXPECT_EQ(pcplane(3)[3], 0x77);
    EXPECT_EQ(pcplane(3)[4], 0x00);
    EXPECT_EQ(pcplane(1)[65531], uint8_t(131 * 7));  // the block's, not the fill's
    hwvideofill(0, 0x11, 65536);
    EXPECT_EQ(pcplane(0)[65535], 0x11);
    EXPECT_EQ(pcplane(3)[32768], 0x11);
}

TEST(Memory, Mode13hChainsFourPlanesByTheLowAddressBits)
{
    pcconfig config;
    config.costs = pczerocosts();
    config.pictures = true;  // for pclastpicture
    pcreset(config);
    hwsetmode(0x13);
    for (uint16_t a = 0; a < 8; a++)
        hwvideowrite(uint16_t(320 + a), uint8_t(0x40 + a));
    // Byte a in plane a & 3 at a with its low two bits clear.
    EXPECT_EQ(pcplane(0)[320], 0x40);
    EXPECT_EQ(pcplane(3)[320], 0x43);
    EXPECT_EQ(pcplane(1)[324], 0x45);
    EXPECT_EQ(pcplane(0)[321], 0x00);
    EXPECT_EQ(hwvideoread(326), 0x46);
    // The BIOS picture shows them in order.
    pcadvancerefreshes(2);
    const pcpicture& picture = pclastpicture();
    ASSERT_EQ(picture.width, 320);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(picture.pixels[320 + x], 0x40 + x);
}

TEST(Memory, TextModeHasNoMemoryAtA000h)
{
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);  // mode 03h: the graphics controller maps B8000h
    hwvideowrite(0, 0x12);
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(pcplane(p)[0], 0);
    EXPECT_EQ(hwvideoread(0), 0xFF);
}

}  // namespace
