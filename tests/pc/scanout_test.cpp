// Scan-out of unchained memory with start address, pitch, pel panning and the split screen;
// the DAC's index cycles; the attribute controller's flip-flop; the BIOS's default palette.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "modex/hw.h"
#include "pc/pc.h"

namespace {

// Mode X 320 x 200 the way a driver makes it from mode 13h; every picture kept for show().
void modex(bool pictures = true)
{
    pcconfig config;
    config.costs = pczerocosts();
    config.pictures = pictures;
    pcreset(config);
    hwsetmode(0x13);
    hwoutw(portseq, 0x0600 | seqmemorymode);
    hwoutw(portcrtc, 0x0000 | crtcunderline);
    hwoutw(portcrtc, 0xE300 | crtcmodecontrol);
}

void crtc(uint8_t index, uint8_t value) { hwoutw(portcrtc, uint16_t(value << 8 | index)); }

void attr(uint8_t index, uint8_t value)
{
    hwinb(portstatus1);
    hwoutb(portattr, index);
    hwoutb(portattr, value);
}

// Every byte of plane p at offset o holds (4 o + p) mod 256: the pixel's number in a
// 320-wide linear picture, so a picture can be read off by arithmetic on the VGA's addressing.
void numberedplanes()
{
    for (int p = 0; p < 4; p++)
        for (int o = 0; o < 65536; o++)
            pcplane(p)[o] = uint8_t(4 * o + p);
}

const pcpicture& show()
{
    pcadvancerefreshes(2);  // one for the start address latch, one to draw it
    return pclastpicture();
}

uint8_t at(const pcpicture& picture, int x, int y) { return picture.pixels[y * picture.width + x]; }

TEST(Scanout, StartAddressAndPitch)
{
    modex();
    numberedplanes();
    crtc(crtcstarthigh, 0x01);
    crtc(crtcstartlow, 0x02);  // start 102h = 258: pixel 1032 at the top left
    crtc(crtcoffset, 50);      // 100 bytes a row
    const pcpicture& picture = show();
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 200);
    EXPECT_EQ(at(picture, 0, 0), uint8_t(1032));
    EXPECT_EQ(at(picture, 5, 0), uint8_t(1037));
    EXPECT_EQ(at(picture, 0, 1), uint8_t(1032 + 400));
    EXPECT_EQ(at(picture, 319, 199), uint8_t(1032 + 199 * 400 + 319));
}

TEST(Scanout, PelPanningShiftsBy256ColourPixels)
{
    const struct {
        uint8_t pan;
        int shift;
    } cases[] = {{0, 0}, {2, 1}, {4, 2}, {6, 3}};
    for (const auto& c : cases) {
        modex();
        numberedplanes();
        attr(attrpelpanning, c.pan);
        const pcpicture& picture = show();
        EXPECT_EQ(at(picture, 0, 0), c.shift) << int(c.pan);
        EXPECT_EQ(at(picture, 319, 10), uint8_t(10 * 320 + 319 + c.shift)) << int(c.pan);
    }
}

// The split at row 100 of a doubled mode: line compare 199, lower window from line 200 at
// offset 0; with attribute mode control bit 5 it ignores the pel panning.
TEST(Scanout, SplitScreenWithAndWithoutThePanningRule)
{
    for (bool nopan : {true, false}) {
        modex();
        numberedplanes();
        crtc(crtcstarthigh, 0x3E);  // 3E80h = 16000: the second page
        crtc(crtcstartlow, 0x80);
        crtc(crtclinecompare, 199);
        crtc(crtcoverflow, pccrtc(crtcoverflow) & ~0x10);
        crtc(crtcmaxscanline, pccrtc(crtcmaxscanline) & ~0x40);
        attr(attrpelpanning, 2);
        attr(attrmodecontrol, uint8_t(nopan ? 0x61 : 0x41));
        const pcpicture& picture = show();
        EXPECT_EQ(at(picture, 0, 0), uint8_t(64000 + 1));
        EXPECT_EQ(at(picture, 0, 99), uint8_t(64000 + 99 * 320 + 1));
        EXPECT_EQ(at(picture, 0, 100), nopan ? 0 : 1) << nopan;
        EXPECT_EQ(at(picture, 7, 101), uint8_t(320 + 7 + (nopan ? 0 : 1))) << nopan;
    }
}

// Line compare counts raster lines: 10 bits, of which 3FFh (the BIOS's value) never matches.
TEST(Scanout, LineCompareBits8And9)
{
    modex();
    numberedplanes();
    crtc(crtcstarthigh, 0x3E);
    crtc(crtcstartlow, 0x80);
    crtc(crtclinecompare, 0x2B);  // 12Bh = 299: split at row 150
    crtc(crtcmaxscanline, pccrtc(crtcmaxscanline) & ~0x40);
    const pcpicture& picture = show();
    EXPECT_EQ(at(picture, 0, 149), uint8_t(64000 + 149 * 320));
    EXPECT_EQ(at(picture, 0, 150), 0);
    crtc(crtcoverflow, pccrtc(crtcoverflow) & ~0x10);  // 02Bh = 43: split at row 22
    const pcpicture& second = show();
    EXPECT_EQ(at(second, 3, 21), uint8_t(64000 + 21 * 320 + 3));
    EXPECT_EQ(at(second, 3, 22), 3);
}

TEST(Scanout, PaletteAddressSourceClearBlanksThePicture)
{
    modex();
    numberedplanes();
    hwinb(portstatus1);
    hwoutb(portattr, 0x00);  // index 0 without bit 5: the screen goes to the overscan colour
    const pcpicture& blank = show();
    EXPECT_EQ(at(blank, 100, 100), 0);
    EXPECT_EQ(at(blank, 1, 0), 0);
    hwoutb(portattr, 0x00);  // the data byte; then the index with bit 5 again
    hwoutb(portattr, 0x20);
    const pcpicture& back = show();
    EXPECT_EQ(at(back, 1, 0), 1);
}

TEST(Dac, WriteIndexAdvancesAfterThreeBytesAndWrapsAfter255)
{
    modex();
    hwoutb(portdacwrite, 254);
    const uint8_t colours[9] = {1, 2, 3, 4, 5, 6, 0x47, 0x48, 0xFF};
    for (uint8_t c : colours)
        hwoutb(portdacdata, c);
    EXPECT_EQ(pcdac()[254 * 3], 1);
    EXPECT_EQ(pcdac()[255 * 3 + 2], 6);
    // Six bits only.
    EXPECT_EQ(pcdac()[0], 0x07);
    EXPECT_EQ(pcdac()[1], 0x08);
    EXPECT_EQ(pcdac()[2], 0x3F);
    hwoutb(portdacread, 255);
    uint8_t back[6];
    for (uint8_t& b : back)
        b = hwinb(portdacdata);
    const uint8_t expected[6] = {4, 5, 6, 0x07, 0x08, 0x3F};
    EXPECT_EQ(memcmp(back, expected, 6), 0);
    // Two bytes of a colour and a new index: the colour is never committed.
    hwoutb(portdacwrite, 9);
    hwoutb(portdacdata, 33);
    hwoutb(portdacdata, 33);
    uint8_t before = pcdac()[27];
    hwoutb(portdacwrite, 10);
    EXPECT_EQ(pcdac()[27], before);
}

TEST(Attribute, ReadingStatus1MakesTheNextWriteAnIndex)
{
    modex();
    hwinb(portstatus1);
    EXPECT_TRUE(pcattrexpectsindex());
    hwoutb(portattr, attrpelpanning);
    EXPECT_FALSE(pcattrexpectsindex());
    hwinb(portstatus1);  // reset in the middle of the pair
    hwoutb(portattr, attrpelpanning);
    hwoutb(portattr, 4);
    EXPECT_EQ(pcattr(0x13), 4);
    EXPECT_TRUE(pcattrexpectsindex());
    // Without the reset a second pair continues from wherever the flip-flop is.
    hwoutb(portattr, attrpelpanning);
    hwoutb(portattr, 6);
    hwoutb(portattr, 2);  // taken as an index (02h without bit 5)
    EXPECT_EQ(pcattr(0x13), 6);
    EXPECT_FALSE(pcattrexpectsindex());
    hwoutb(portattr, 0x3F);  // palette register 2 takes a write while bit 5 is clear
    EXPECT_EQ(pcattr(0x02), 0x3F);
    hwoutb(portattr, 0x20);
    EXPECT_EQ(hwinb(portattr), 0x20);
}

TEST(Bios, Mode13hDefaultPalette)
{
    modex();
    const struct {
        int index;
        uint8_t r, g, b;
    } colours[] = {
        {0, 0x00, 0x00, 0x00},   {1, 0x00, 0x00, 0x2A},   {6, 0x2A, 0x15, 0x00},   {15, 0x3F, 0x3F, 0x3F},
        {16, 0x00, 0x00, 0x00},  {17, 0x05, 0x05, 0x05},  {31, 0x3F, 0x3F, 0x3F},  {32, 0x00, 0x00, 0x3F},
        {36, 0x3F, 0x00, 0x3F},  {40, 0x3F, 0x00, 0x00},  {44, 0x3F, 0x3F, 0x00},  {48, 0x00, 0x3F, 0x00},
        {55, 0x00, 0x10, 0x3F},  {56, 0x1F, 0x1F, 0x3F},  {104, 0x00, 0x00, 0x1C}, {176, 0x00, 0x00, 0x10},
        {247, 0x0B, 0x0C, 0x10}, {248, 0x00, 0x00, 0x00}, {255, 0x00, 0x00, 0x00},
    };
    for (const auto& c : colours) {
        EXPECT_EQ(pcdac()[3 * c.index + 0], c.r) << c.index;
        EXPECT_EQ(pcdac()[3 * c.index + 1], c.g) << c.index;
        EXPECT_EQ(pcdac()[3 * c.index + 2], c.b) << c.index;
    }
}

TEST(Bios, TextModeShowsNoPictureButKeepsCounting)
{
    modex();
    pcadvancerefreshes(1);  // the frame in which the mode changed shows nothing
    int pictures = 0;
    pcsetsink([](const pcpicture&, void* n) { ++*static_cast<int*>(n); }, &pictures);
    pcadvancerefreshes(3);
    EXPECT_EQ(pictures, 3);
    hwsetmode(0x03);
    uint64_t before = pcrefresh();
    pcadvancerefreshes(3);
    EXPECT_EQ(pictures, 3);
    EXPECT_EQ(pcrefresh(), before + 3);
    EXPECT_NEAR(pcgettiming().framehz, 70.087, 0.001);
    pcsetsink(nullptr, nullptr);
}

// A picture is built only for a taker: none without a sink, window or pcconfig::pictures; with
// a sink that takes some refreshes, exactly those, each the picture of its own refresh.
TEST(Scanout, PicturesOnlyForATaker)
{
    modex(false);
    numberedplanes();
    pcadvancerefreshes(3);
    EXPECT_EQ(pclastpicture().width, 0);
    struct taker {
        std::vector<uint64_t> asked, given;
        std::vector<uint8_t> first;  // pixel 0 of each picture given
    } t;
    pcsetsink(
        [](const pcpicture& picture, void* c) {
            auto& t = *static_cast<taker*>(c);
            t.given.push_back(picture.refresh);
            t.first.push_back(picture.pixels[0]);
        },
        &t,
        [](void* c) {
            auto& t = *static_cast<taker*>(c);
            t.asked.push_back(pcrefresh());
            return t.asked.size() % 2 == 0;
        });
    for (uint8_t value : {0x10, 0x20, 0x30, 0x40}) {
        pcplane(0)[0] = value;
        pcadvancerefreshes(1);
    }
    pcsetsink(nullptr, nullptr);
    const uint64_t now = pcrefresh();
    EXPECT_EQ(t.asked, (std::vector<uint64_t>{now - 3, now - 2, now - 1, now}));
    EXPECT_EQ(t.given, (std::vector<uint64_t>{now - 2, now}));
    EXPECT_EQ(t.first, (std::vector<uint8_t>{0x20, 0x40}));
    EXPECT_EQ(pclastpicture().refresh, now);
}

}  // namespace
