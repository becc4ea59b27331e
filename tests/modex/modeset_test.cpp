// Mode set: geometry of the logical width, refused modes and widths, and what the VGA really
// displays in each of the 14 modes.
#include "modexfixture.h"

namespace {

struct geometrycase {
    const char* name;
    int16_t mode, width;
    uint16_t result, linebytes, logicalwidth, pageheight, maxxpan;
    int16_t maxypan;
    uint8_t offsetregister;
};

const geometrycase geometrycases[] = {
    {"mode0_320", 0, 320, 16000, 80, 320, 819, 0, 619, 40},
    {"mode0_narrower_is_mode_width", 0, 100, 16000, 80, 320, 819, 0, 619, 40},
    {"mode0_330_rounds_to_8", 0, 330, 16400, 82, 328, 799, 8, 599, 41},
    {"mode2_360", 2, 360, 18000, 90, 360, 728, 0, 528, 45},
    {"mode0_negative_width", 0, -5, 16000, 80, 320, 819, 0, 619, 40},
    // 65200 bytes: a valid size that looks negative as a signed word
    {"mode0_1304_largest_that_fits", 0, 1304, 65200, 326, 1304, 201, 984, 1, 163},
};

class geometry : public modextest, public ::testing::WithParamInterface<geometrycase> { };

TEST_P(geometry, fieldsandoffsetregister)
{
    const geometrycase& c = GetParam();
    EXPECT_EQ(static_cast<uint16_t>(vgasetmode(c.mode, c.width)), c.result);
    EXPECT_EQ(displaystate.modeactive, 1);
    EXPECT_EQ(displaystate.modenumber, c.mode);
    EXPECT_EQ(displaystate.linebytes, c.linebytes);
    EXPECT_EQ(displaystate.logicalwidth, c.logicalwidth);
    EXPECT_EQ(displaystate.pageheight, c.pageheight);
    EXPECT_EQ(displaystate.maxxpan, c.maxxpan);
    EXPECT_EQ(displaystate.maxypan, c.maxypan);
    EXPECT_EQ(displaystate.freeoffset, c.result);
    EXPECT_EQ(displaystate.clipright, c.linebytes);
    EXPECT_EQ(displaystate.clipbottom, c.pageheight);
    EXPECT_EQ(pccrtc(crtcoffset), c.offsetregister);
}

INSTANTIATE_TEST_SUITE_P(modeset, geometry, ::testing::ValuesIn(geometrycases),
                         [](const auto& info) { return std::string(info.param.name); });

struct refusedcase {
    const char* name;
    int16_t mode, width;
};
const refusedcase refusedcases[] = {
    {"mode14", 14, 320},
    {"modeminus1", -1, 320},
    {"width2048", 0, 2048},
    {"width_wraps_offset_register", 0, 2047 + 2048},
    {"mode0_1312_does_not_fit_64k", 0, 1312},    // 328 x 200 = 65600
    {"mode11_1000_does_not_fit_64k", 11, 1000},  // 250 x 564
};

class refused : public modextest, public ::testing::WithParamInterface<refusedcase> { };

TEST_P(refused, returnsminus1andleavesscreen)
{
    const refusedcase& c = GetParam();
    power(true, true);
    pcplane(0)[100] = 0x5A;
    displaystate.cliptop = 7;
    EXPECT_EQ(static_cast<uint16_t>(vgasetmode(c.mode, c.width)), 0xFFFF);
    EXPECT_EQ(displaystate.modeactive, 0);
    EXPECT_EQ(displaystate.cliptop, 0);
    EXPECT_EQ(countkind(pctracemode), 0u);
    EXPECT_EQ(countkind(pctraceout), 0u);
    EXPECT_EQ(pcplane(0)[100], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(modeset, refused, ::testing::ValuesIn(refusedcases),
                         [](const auto& info) { return std::string(info.param.name); });

// What each mode's registers give: picture size, refresh rate from dot clock and totals
// (25.175 or 28.322 MHz, (HT + 5) x 8 dots a line, VT + 2 lines), rows doubled or not.
struct displaycase {
    int16_t mode;
    int width, height;
    double hz;
    uint8_t doublescan;
};
const displaycase displaycases[] = {
    {0, 320, 200, 25175000.0 / 800 / 449, 1},  {1, 320, 240, 25175000.0 / 800 / 527, 1},
    {2, 360, 200, 28322000.0 / 896 / 449, 1},  {3, 360, 240, 28322000.0 / 896 / 527, 1},
    {4, 376, 282, 28322000.0 / 920 / 612, 1},  {5, 320, 400, 25175000.0 / 800 / 449, 0},
    {6, 320, 480, 25175000.0 / 800 / 527, 0},  {7, 360, 400, 28322000.0 / 896 / 449, 0},
    {8, 360, 480, 28322000.0 / 896 / 527, 0},  {9, 360, 360, 28322000.0 / 896 / 449, 0},
    {10, 376, 308, 28322000.0 / 920 / 356, 0}, {11, 376, 564, 28322000.0 / 920 / 612, 0},
    {12, 256, 200, 25175000.0 / 800 / 449, 1}, {13, 256, 240, 25175000.0 / 800 / 527, 1},
};

class display : public modextest, public ::testing::WithParamInterface<displaycase> { };

TEST_P(display, pictureofthemodesizeandrate)
{
    const displaycase& c = GetParam();
    ASSERT_NE(vgasetmode(c.mode, 0), -1);
    EXPECT_EQ(doublescan, c.doublescan);
    EXPECT_EQ(displaystate.screenwidth, c.width);
    EXPECT_EQ(displaystate.screenheight, c.height);
    EXPECT_EQ(displaystate.screenbytes, c.width / 4);
    // corners and a middle pixel, each in the plane and offset Mode X puts it
    putpixel(0, 0, 0, 11);
    putpixel(0, c.width - 1, 0, 22);
    putpixel(0, c.width - 1, c.height - 1, 33);
    putpixel(0, 5, c.height / 2, 44);
    nextpicture();  // the refresh of the switch itself is irregular
    const shownpicture& first = nextpicture();
    ASSERT_EQ(first.width, c.width);
    ASSERT_EQ(first.height, c.height);
    EXPECT_EQ(first.at(0, 0), 11);
    EXPECT_EQ(first.at(c.width - 1, 0), 22);
    EXPECT_EQ(first.at(c.width - 1, c.height - 1), 33);
    EXPECT_EQ(first.at(5, c.height / 2), 44);
    EXPECT_EQ(first.at(1, 0), 0);
    int64_t start = first.time;
    pcadvancerefreshes(10);
    double hz = 10.0 * pcnanosecondspersecond / static_cast<double>(pictures.back().time - start);
    EXPECT_NEAR(hz, c.hz, 0.01);
}

INSTANTIATE_TEST_SUITE_P(modeset, display, ::testing::ValuesIn(displaycases),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

TEST_F(modextest, setmodeclearsallfourplanesandsetsunchained)
{
    for (int p = 0; p < 4; ++p)
        pcplane(p)[p * 1000 + 7] = 0xEE;
    pcplane(3)[65535] = 0xEE;
    vgasetmode(0, 320);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(pcplane(p)[p * 1000 + 7], 0);
    EXPECT_EQ(pcplane(3)[65535], 0);
    EXPECT_EQ(pcseq(seqmemorymode), 0x06);
    EXPECT_EQ(pccrtc(crtcunderline), 0x00);
    EXPECT_EQ(pccrtc(crtcmodecontrol), 0xE3);
    EXPECT_EQ(pccrtc(crtcvretraceend) & 0x80, 0);  // mode 0 leaves 11h unprotected
    vgasetmode(1, 320);
    EXPECT_EQ(pccrtc(crtcvretraceend), 0xAC);  // its record protects 00h-07h again
    EXPECT_EQ(pccrtc(0x06), 0x0D);             // written before the protection
    EXPECT_EQ(pcmisc(), 0xE3);
}

TEST_F(modextest, setmodesequenceoverbiosmode13)
{
    power(true, true);
    vgasetmode(2, 360);
    // BIOS 13h, then sequencer memory mode, reset hold, misc, reset run, in this order
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    bool afterbios = false;
    for (const pctraceentry& e : pctrace()) {
        if (e.kind == pctracemode && e.value == 0x13)
            afterbios = true;
        if (afterbios && e.kind == pctraceout &&
            (e.port == portseq || e.port == portseq + 1 || e.port == portmisc))
            writes.push_back({e.port, static_cast<uint8_t>(e.value)});
    }
    ASSERT_GE(writes.size(), 9u);
    const std::pair<uint16_t, uint8_t> expected[] = {
        {portseq, 0x04},  {portseq + 1, 0x06}, {portseq, 0x00},    {portseq + 1, 0x01},
        {portmisc, 0xE7}, {portseq, 0x00},     {portseq + 1, 0x03}};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(writes[i], expected[i]) << i;
}

TEST_F(modextest, setmodestopsarunningtimer)
{
    hwvector bios = hwgetvector08();
    vgasetmode(0, 320);
    vgastarttimer(1);
    ASSERT_EQ(displaystate.timeron, 1);
    vgasetmode(0, 320);
    EXPECT_EQ(displaystate.timeron, 0);
    EXPECT_EQ(hwgetvector08(), bios);
    EXPECT_EQ(pcpitreload(), 65536u);
    // a new start chains to the BIOS, not to the driver's own handler: the clock keeps time
    vgastarttimer(1);
    EXPECT_EQ(timerstate.oldhandler, bios);
    uint32_t ticks = hwbiosticks();
    pcadvance(10 * pcnanosecondspersecond);
    EXPECT_NEAR(static_cast<double>(hwbiosticks() - ticks), 182.0, 2.0);
}

TEST_F(modextest, setwidthafterthemode)
{
    vgasetmode(0, 320);
    EXPECT_EQ(vgasetwidth(640), 32000);
    EXPECT_EQ(displaystate.linebytes, 160);
    EXPECT_EQ(displaystate.maxxpan, 320);
    EXPECT_EQ(pccrtc(crtcoffset), 80);
    putpixel(0, 3, 1, 77);  // row 1 is now 160 quads on
    EXPECT_EQ(nextpicture().at(3, 1), 77);
    EXPECT_EQ(static_cast<uint16_t>(vgasetwidth(2048)), 0xFFFF);
    EXPECT_EQ(displaystate.linebytes, 160);
    EXPECT_EQ(pccrtc(crtcoffset), 80);
}

TEST_F(modextest, selectplaneandtextmode)
{
    vgasetmode(0, 320);
    vgaselectplane(6);  // the low two bits count
    EXPECT_EQ(pcseq(seqmapmask), 0x04);
    EXPECT_EQ(pcgc(gcreadmap), 2);
    hwvideowrite(10, 0x77);
    EXPECT_EQ(pcplane(2)[10], 0x77);
    EXPECT_EQ(pcplane(1)[10], 0);
    power(true, true);
    vgasetmode(0, 320);
    pcplane(1)[10] = 0x77;
    pccleartrace();
    vgatextmode();
    EXPECT_EQ(pcplane(1)[10], 0);
    bool text = false;
    for (const pctraceentry& e : pctrace())
        text = text || (e.kind == pctracemode && e.value == 0x03);
    EXPECT_TRUE(text);
}

}  // namespace
