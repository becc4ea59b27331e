// Display pages: the layout of two and three pages, refusals, and flips and pans as the VGA
// shows them (start address latched at the retrace, pel panning).
#include "modexfixture.h"

namespace {

struct pagecase {
    const char* name;
    int pages;  // 2 or 3
    int16_t height;
    uint16_t pageheight, visible, hidden, spare, freeoffset;
    int16_t maxypan;
};
const pagecase pagecases[] = {
    {"two_200", 2, 200, 200, 0, 16000, 0, 32000, 0},
    {"two_500_limited_to_half", 2, 500, 409, 0, 32720, 0, 65440, 209},
    {"three_300_limited_to_third", 3, 300, 273, 0, 21840, 43680, 65520, 73},
    {"three_200", 3, 200, 200, 0, 16000, 32000, 48000, 0},
};

class pagelayout : public modextest, public ::testing::WithParamInterface<pagecase> { };

TEST_P(pagelayout, mode0)
{
    const pagecase& c = GetParam();
    vgasetmode(0, 320);
    displaystate.errorflag = 1;
    if (c.pages == 2)
        vgatwopages(c.height);
    else
        vgathreepages(c.height);
    EXPECT_EQ(displaystate.errorflag, 0);
    EXPECT_EQ(displaystate.pageheight, c.pageheight);
    EXPECT_EQ(displaystate.visiblepage, c.visible);
    EXPECT_EQ(displaystate.hiddenpage, c.hidden);
    EXPECT_EQ(displaystate.secondpage, c.hidden);
    EXPECT_EQ(displaystate.freeoffset, c.freeoffset);
    EXPECT_EQ(displaystate.maxypan, c.maxypan);
    EXPECT_EQ(displaystate.visibleindex, 0);
    if (c.pages == 3) {
        EXPECT_EQ(displaystate.sparepage, c.spare);
        EXPECT_EQ(displaystate.thirdpage, c.spare);
    }
    EXPECT_EQ(displaystate.clipbottom, 819);  // only ever raised
}

INSTANTIATE_TEST_SUITE_P(pages, pagelayout, ::testing::ValuesIn(pagecases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(modextest, secondpagesetupisrefusedandchangesnothing)
{
    struct step {
        const char* name;
        void (*first)(int16_t);
        void (*second)(int16_t);
        int16_t height;
    };
    const step steps[] = {
        {"two_then_two", vgatwopages, vgatwopages, 100},
        {"two_then_three", vgatwopages, vgathreepages, 100},
        {"three_then_three", vgathreepages, vgathreepages, 100},
        {"no_rows", vgatwopages, vgatwopages, 0},
        {"negative_rows", vgathreepages, vgathreepages, -3},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        vgasetmode(0, 320);
        if (s.height > 0) {
            s.first(200);
        }
        displaystaterecord before;
        memcpy(static_cast<void*>(&before), static_cast<const void*>(&displaystate), sizeof before);
        s.second(s.height);
        EXPECT_EQ(displaystate.errorflag, 1);
        before.errorflag = 1;
        EXPECT_EQ(memcmp(&before, static_cast<const void*>(&displaystate), sizeof before), 0);
    }
}

TEST_F(modextest, twopagesafterthreepagesgiveshalfthethreepageheight)
{
    vgasetmode(0, 320);
    vgathreepages(300);
    vgatwopages(300);
    EXPECT_EQ(displaystate.errorflag, 0);
    EXPECT_EQ(displaystate.pageheight, 136);
    EXPECT_EQ(displaystate.hiddenpage, 10880);
    vgaflip(0, 0);
    EXPECT_EQ(displaystate.visiblepage, 10880);  // flips as two pages from now on
    vgaflip(0, 0);
    EXPECT_EQ(displaystate.visiblepage, 0);
}

// Page 0 all colour 1, page 1 all colour 2: a flip shows page 1 from the next retrace on.
TEST_F(modextest, flipshowstheotherpagefromthenextretrace)
{
    vgasetmode(0, 320);
    vgatwopages(200);
    fill(0, 200, [](int, int) { return uint8_t{1}; });
    fill(16000, 200, [](int, int) { return uint8_t{2}; });
    EXPECT_EQ(nextpicture().at(160, 100), 1);
    uint64_t before = pcrefresh();
    vgaflip(0, 0);
    EXPECT_EQ(displaystate.visiblepage, 16000);
    EXPECT_EQ(displaystate.hiddenpage, 0);
    EXPECT_EQ(displaystate.visibleindex, 1);
    EXPECT_EQ(pclatchedstart(), 16000);
    EXPECT_LE(pcrefresh() - before, 1u);  // it waited for one retrace, not more
    const shownpicture& after = nextpicture();
    EXPECT_EQ(after.at(0, 0), 2);
    EXPECT_EQ(after.at(319, 199), 2);
    vgaflip(0, 0);
    EXPECT_EQ(nextpicture().at(160, 100), 1);
}

uint8_t pattern(int x, int y) { return static_cast<uint8_t>(x * 3 + y * 7 + 1); }

TEST_F(modextest, flipwithpanmovesthepicture)
{
    vgasetmode(0, 320);
    vgatwopages(200);
    fill(16000, 204, pattern);
    vgaflip(5, 3);
    EXPECT_EQ(pclatchedstart(), 16000 + 241);
    EXPECT_EQ(pcattr(0x13), 2);
    const shownpicture& shown = nextpicture();
    for (int y : {0, 1, 100, 199})
        for (int x : {0, 1, 2, 3, 4, 200, 310})
            EXPECT_EQ(shown.at(x, y), pattern(x + 5, y + 3)) << x << "," << y;
}

struct pancase {
    const char* name;
    int16_t x, y;
    uint16_t start;
    uint8_t pel;
};
const pancase pancases[] = {
    {"rows_only", 0, 10, 800, 0},       {"quads_and_pixels", 7, 0, 1, 6},
    {"left_one_pixel", -1, 1, 79, 6},  // x AND 3, not a negative index
    {"left_four_pixels", -4, 1, 79, 0}, {"left_five_pixels", -5, 1, 78, 6},
};

class pan : public modextest, public ::testing::WithParamInterface<pancase> { };

// Without pages both vgapan and vgaflip pan the one page at firstpage.
TEST_P(pan, onepageshowsthemovedpicture)
{
    const pancase& c = GetParam();
    vgasetmode(0, 320);
    fill(0, 215, pattern);
    for (auto op : {vgapan, vgaflip}) {
        op(c.x, c.y);
        EXPECT_EQ(pclatchedstart(), c.start);
        EXPECT_EQ(pcattr(0x13), c.pel);
        EXPECT_EQ(displaystate.visiblepage, 0);
        const shownpicture& shown = nextpicture();
        // the pixel the picture shows at (0, 0) is logical pixel x + y x 320
        int first = c.x + c.y * 320;
        EXPECT_EQ(shown.at(8, 0), pattern((first + 8) % 320, (first + 8) / 320));
        EXPECT_EQ(shown.at(2, 4), pattern((first + 2) % 320, 4 + (first + 2) / 320));
    }
}

INSTANTIATE_TEST_SUITE_P(pages, pan, ::testing::ValuesIn(pancases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(modextest, panwithtwopageskeepsthevisiblepage)
{
    vgasetmode(0, 320);
    vgatwopages(200);
    vgaflip(0, 0);
    vgapan(4, 0);
    EXPECT_EQ(displaystate.visiblepage, 16000);
    EXPECT_EQ(pclatchedstart(), 16001);
}

TEST_F(modextest, threeflipsbringthefirstpageback)
{
    vgasetmode(0, 320);
    vgathreepages(200);
    const uint16_t shown[] = {16000, 32000, 0};
    const uint16_t hidden[] = {32000, 0, 16000};
    const uint16_t spare[] = {0, 16000, 32000};
    for (int i = 0; i < 3; ++i) {
        vgaflip(0, 0);
        EXPECT_EQ(displaystate.visiblepage, shown[i]);
        EXPECT_EQ(displaystate.hiddenpage, hidden[i]);
        EXPECT_EQ(displaystate.sparepage, spare[i]);
        EXPECT_EQ(displaystate.visibleindex, (i + 1) % 3);
        EXPECT_EQ(pclatchedstart(), shown[i]);
    }
}

// The direct flip writes the start address while the display is active and the panning inside
// the retrace, each pair with interrupts off.
TEST_F(modextest, directflipwritesstartthenpanninginsidetheretrace)
{
    power(true, true);
    vgasetmode(0, 320);
    vgatwopages(200);
    pccleartrace();
    vgaflip(5, 0);
    std::vector<uint16_t> ports;
    for (const pctraceentry& e : pctrace())
        if (e.kind == pctraceout)
            ports.push_back(e.port);
    const std::vector<uint16_t> expected = {portcrtc,     portcrtc + 1, portcrtc,
                                            portcrtc + 1, portattr,     portattr};
    EXPECT_EQ(ports, expected);
    EXPECT_EQ(writesto(portcrtc), (std::vector<uint8_t>{0x0D, 0x0C}));
    EXPECT_EQ(writesto(portcrtc + 1), (std::vector<uint8_t>{0x81, 0x3E}));
    EXPECT_EQ(writesto(portattr), (std::vector<uint8_t>{0x33, 2}));
}

}  // namespace
