// Split screen and clip rectangle: the line compare value, the memory the split reserves, what
// the VGA shows below the split row, refusals.
#include "modexfixture.h"

namespace {

uint16_t linecompare()
{
    return static_cast<uint16_t>(pccrtc(crtclinecompare) | ((pccrtc(crtcoverflow) & 0x10) << 4) |
                                 ((pccrtc(crtcmaxscanline) & 0x40) << 3));
}

struct splitcase {
    const char* name;
    int16_t mode, line;
    uint16_t compare, splitrows, firstpage, pageheight;
    int16_t maxypan;
};
const splitcase splitcases[] = {
    {"mode0_150", 0, 150, 299, 50, 4000, 769, 619},
    {"mode5_300_single_scan", 5, 300, 300, 100, 8000, 719, 419},
    {"negative_is_row0", 0, -5, 0, 200, 16000, 619, 619},
    {"row0_not_1023", 0, 0, 0, 200, 16000, 619, 619},
    {"below_screen_is_bottom", 0, 250, 399, 0, 0, 819, 619},
    {"mode4_doubled_rows", 4, 141, 281, 141, 13254, 556, 415},
    {"mode12_doubled_rows", 12, 100, 199, 100, 6400, 923, 823},
    {"mode11_bit9", 11, 563, 563, 1, 94, 696, 133},
};

class split : public modextest, public ::testing::WithParamInterface<splitcase> { };

TEST_P(split, geometryandlinecompare)
{
    const splitcase& c = GetParam();
    vgasetmode(c.mode, 0);
    displaystate.errorflag = 1;
    vgasetsplit(c.line);
    EXPECT_EQ(displaystate.errorflag, 0);
    EXPECT_EQ(displaystate.splitactive, 1);
    EXPECT_EQ(linecompare(), c.compare);
    EXPECT_EQ(displaystate.splitrows, c.splitrows);
    EXPECT_EQ(displaystate.firstpage, c.firstpage);
    EXPECT_EQ(displaystate.secondpage, c.firstpage);
    EXPECT_EQ(displaystate.thirdpage, c.firstpage);
    EXPECT_EQ(displaystate.pageheight, c.pageheight);
    EXPECT_EQ(displaystate.maxypan, c.maxypan);
    EXPECT_EQ(pclatchedstart(), c.firstpage);
    EXPECT_NE(pcattr(0x10) & 0x20, 0);  // the split area is not panned
}

INSTANTIATE_TEST_SUITE_P(split, split, ::testing::ValuesIn(splitcases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(modextest, pagesaftersplitgobehindit)
{
    vgasetmode(0, 320);
    vgasetsplit(150);
    vgatwopages(200);
    EXPECT_EQ(displaystate.visiblepage, 4000);
    EXPECT_EQ(displaystate.hiddenpage, 20000);
    EXPECT_EQ(displaystate.maxypan, 50);
    EXPECT_EQ(displaystate.clipbottom, 819);
}

// Rows above the split show the page, panned; from the split row down offset 0, unpanned. The
// VGA starts the split one scan line after the line compare value: in modes with doubled rows
// (v = 2r - 1) that is row r; in the others v = r, so the area begins at row r + 1 and its
// last reserved row stays off screen.
struct shownsplit {
    int16_t mode, line;
};
class splitpicture : public modextest, public ::testing::WithParamInterface<shownsplit> { };

TEST_P(splitpicture, offset0belowthesplitrow)
{
    const shownsplit c = GetParam();
    vgasetmode(c.mode, 0);
    const int width = displaystate.screenwidth, height = displaystate.screenheight;
    vgasetsplit(c.line);
    const uint16_t first = displaystate.firstpage;
    // split area: colour 100 + row; page: colour (x + y) AND 63
    fill(0, height - c.line, [](int, int y) { return static_cast<uint8_t>(100 + y); });
    fill(first, height + 3, [](int x, int y) { return static_cast<uint8_t>((x + y) & 63); });
    vgapan(1, 2);
    const shownpicture& shown = nextpicture();
    ASSERT_EQ(shown.height, height);
    const int splitrow = c.line + (doublescan ? 0 : 1);
    for (int y : {0, splitrow - 1})
        EXPECT_EQ(shown.at(10, y), (10 + 1 + y + 2) & 63) << y;
    for (int y = splitrow; y < height; y += 7)
        for (int x : {0, width - 1})
            EXPECT_EQ(shown.at(x, y), static_cast<uint8_t>(100 + y - splitrow)) << x << "," << y;
    EXPECT_EQ(shown.at(0, height - 1), static_cast<uint8_t>(100 + height - 1 - splitrow));
}

INSTANTIATE_TEST_SUITE_P(split, splitpicture,
                         ::testing::Values(shownsplit{0, 150}, shownsplit{4, 141}, shownsplit{5, 300},
                                           shownsplit{13, 120}, shownsplit{1, 1}),
                         [](const auto& info) {
                             return "mode" + std::to_string(info.param.mode) + "_row" +
                                    std::to_string(info.param.line);
                         });

TEST_F(modextest, splitrefusals)
{
    struct refusal {
        const char* name;
        void (*setup)();
        void (*op)();
    };
    const refusal refusals[] = {
        {"after_two_pages", [] { vgatwopages(200); }, [] { vgasetsplit(100); }},
        // three pages from offset 0 would overlap the split area
        {"after_three_pages", [] { vgathreepages(200); }, [] { vgasetsplit(100); }},
        {"second_split", [] { vgasetsplit(150); }, [] { vgasetsplit(100); }},
        {"hide_without_split", [] {}, vgahidesplit},
        {"show_without_split", [] {}, vgashowsplit},
        {"move_without_split", [] {}, [] { vgamovesplit(180); }},
        {"hide_above_mode4",
         [] {
             vgasetmode(5, 0);
             vgasetsplit(300);
         },
         vgahidesplit},
        {"move_above_mode4",
         [] {
             vgasetmode(5, 0);
             vgasetsplit(300);
         },
         [] { vgamovesplit(350); }},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        vgasetmode(0, 320);
        r.setup();
        displaystaterecord before;
        memcpy(static_cast<void*>(&before), static_cast<const void*>(&displaystate), sizeof before);
        uint16_t compare = linecompare();
        r.op();
        EXPECT_EQ(displaystate.errorflag, 1);
        before.errorflag = 1;
        EXPECT_EQ(memcmp(&before, static_cast<const void*>(&displaystate), sizeof before), 0);
        EXPECT_EQ(linecompare(), compare);
    }
    // without a mode there is no line length to lay the area out by
    memset(static_cast<void*>(&displaystate), 0, sizeof displaystate);
    vgasetsplit(10);
    EXPECT_EQ(displaystate.errorflag, 1);
    EXPECT_EQ(displaystate.splitactive, 0);
}

TEST_F(modextest, hideshowandmove)
{
    vgasetmode(0, 320);
    vgasetsplit(150);
    vgahidesplit();
    EXPECT_EQ(displaystate.errorflag, 0);
    EXPECT_EQ(displaystate.splitrows, 0);
    EXPECT_EQ(displaystate.maxypan, 569);
    EXPECT_EQ(linecompare(), 399);
    fill(0, 50, [](int, int) { return uint8_t{9}; });
    EXPECT_NE(nextpicture().at(0, 199), 9);  // hidden: the page reaches the bottom row

    vgamovesplit(180);
    EXPECT_EQ(displaystate.errorflag, 0);
    EXPECT_EQ(displaystate.splitline, 150);
    EXPECT_EQ(displaystate.splitrows, 20);
    EXPECT_EQ(displaystate.maxypan, 589);
    EXPECT_EQ(linecompare(), 359);
    const shownpicture& moved = nextpicture();
    EXPECT_NE(moved.at(0, 179), 9);
    EXPECT_EQ(moved.at(0, 180), 9);

    displaystate.errorflag = 1;
    vgamovesplit(100);  // above the set row: ignored, reported as done
    EXPECT_EQ(displaystate.errorflag, 0);
    EXPECT_EQ(linecompare(), 359);
    EXPECT_EQ(displaystate.splitrows, 20);

    vgashowsplit();
    EXPECT_EQ(displaystate.splitrows, 50);
    EXPECT_EQ(displaystate.maxypan, 619);
    EXPECT_EQ(linecompare(), 299);
    EXPECT_EQ(nextpicture().at(0, 150), 9);
}

TEST_F(modextest, setclipordersthecorners)
{
    vgasetmode(0, 320);
    displaystate.errorflag = 1;
    vgasetclip(100, 50, 10, 5);
    EXPECT_EQ(displaystate.clipleft, 10);
    EXPECT_EQ(displaystate.cliptop, 5);
    EXPECT_EQ(displaystate.clipright, 100);
    EXPECT_EQ(displaystate.clipbottom, 50);
    EXPECT_EQ(displaystate.errorflag, 1);
    vgasetclip(-3, 7, -8, -1);
    EXPECT_EQ(displaystate.clipleft, -8);
    EXPECT_EQ(displaystate.clipright, -3);
    EXPECT_EQ(displaystate.cliptop, -1);
    EXPECT_EQ(displaystate.clipbottom, 7);
}

}  // namespace
