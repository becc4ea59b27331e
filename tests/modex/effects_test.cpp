// Palette utilities: dimming figures, rotations, writing records at a start, single colours and
// the dimmed write with its retrace checks.
#include "modexfixture.h"

namespace {

paletterecord makerecord(uint8_t start, std::initializer_list<uint8_t> bytes)
{
    paletterecord r;
    memset(&r, 0xCC, sizeof r);
    r.start = start;
    r.count = static_cast<uint8_t>(bytes.size() / 3);
    size_t i = 0;
    for (uint8_t b : bytes)
        r.colours[i++] = b;
    return r;
}

struct dimcase {
    const char* name;
    uint16_t intensity;
    std::vector<uint8_t> in, out;
    uint16_t lit;
};
const dimcase dimcases[] = {
    {"full_127_unchanged", 127, {63, 40, 0, 1, 2, 3}, {63, 40, 0, 1, 2, 3}, 1},
    {"intensity_100_less_27", 100, {40, 20, 27, 28, 63, 0}, {13, 0, 0, 1, 36, 0}, 1},
    {"intensity_64_black", 64, {63, 63, 63, 10, 20, 30}, {0, 0, 0, 0, 0, 0}, 0},
    {"intensity_0_black", 0, {63, 63, 63}, {0, 0, 0}, 0},
    {"low_byte_only", 0x100 + 127, {5, 6, 7}, {5, 6, 7}, 1},
    {"above_127_wraps", 200, {63, 55, 54}, {8, 0, 0}, 1},  // d = 55
};

class dim : public ::testing::TestWithParam<dimcase> { };

TEST_P(dim, lowerseverycomponent)
{
    const dimcase& c = GetParam();
    paletterecord source;
    source.start = 17;
    source.count = static_cast<uint8_t>(c.in.size() / 3);
    memcpy(source.colours, c.in.data(), c.in.size());
    paletterecord destination;
    memset(&destination, 0xCC, sizeof destination);
    EXPECT_EQ(vgadimpalette(&source, &destination, c.intensity) != 0, c.lit != 0);
    EXPECT_EQ(destination.start, 17);
    EXPECT_EQ(destination.count, source.count);
    EXPECT_EQ(std::vector<uint8_t>(destination.colours, destination.colours + c.out.size()), c.out);
    EXPECT_EQ(destination.colours[c.out.size()], 0xCC);
    // in place
    EXPECT_EQ(vgadimpalette(&source, &source, c.intensity) != 0, c.lit != 0);
    EXPECT_EQ(std::vector<uint8_t>(source.colours, source.colours + c.out.size()), c.out);
}

INSTANTIATE_TEST_SUITE_P(effects, dim, ::testing::ValuesIn(dimcases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(effects, rotations)
{
    const struct {
        const char* name;
        std::vector<uint8_t> in;
        uint16_t direction;
        std::vector<uint8_t> out;
    } cases[] = {
        {"one_colour", {1, 2, 3}, 1, {1, 2, 3}},
        {"towards_start", {1, 1, 1, 2, 2, 2, 3, 3, 3}, 1, {2, 2, 2, 3, 3, 3, 1, 1, 1}},
        {"towards_end", {1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, {3, 3, 3, 1, 1, 1, 2, 2, 2}},
        {"any_nonzero_direction", {1, 2, 3, 4, 5, 6}, 0x8000, {4, 5, 6, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paletterecord r;
        r.start = 0;
        r.count = static_cast<uint8_t>(c.in.size() / 3);
        memcpy(r.colours, c.in.data(), c.in.size());
        r.colours[c.in.size()] = 0xAB;
        vgarotatepalette(&r, c.direction);
        EXPECT_EQ(std::vector<uint8_t>(r.colours, r.colours + c.in.size()), c.out);
        EXPECT_EQ(r.colours[c.in.size()], 0xAB);
        std::vector<uint8_t> raw = c.in;
        raw.push_back(0xAB);
        vgarotatepaletteraw(raw.data(), c.direction, static_cast<uint16_t>(c.in.size() / 3));
        raw.pop_back();
        EXPECT_EQ(raw, c.out);
    }
    // 256 colours
    std::vector<uint8_t> all(768);
    for (int i = 0; i < 768; ++i)
        all[i] = static_cast<uint8_t>(i / 3);
    vgarotatepaletteraw(all.data(), 0, 256);
    EXPECT_EQ(all[0], 255);
    EXPECT_EQ(all[3], 0);
    EXPECT_EQ(all[767], 254);
}

// A record read with 256 colours stores count 0: nothing to rotate or dim, and nothing is
// touched beyond the record (the fault moved 65535 colours).
TEST(effects, countzeroisanoop)
{
    paletterecord r;
    memset(&r, 0x11, sizeof r);
    r.start = 3;
    r.count = 0;
    paletterecord before = r;
    vgarotatepalette(&r, 1);
    vgarotatepalette(&r, 0);
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
    vgarotatepaletteraw(raw, 1, 0);
    EXPECT_EQ(raw[0], 1);
    paletterecord destination;
    memset(&destination, 0x22, sizeof destination);
    EXPECT_EQ(vgadimpalette(&r, &destination, 100), 0);
    EXPECT_EQ(destination.count, 0);
    EXPECT_EQ(destination.colours[0], 0x22);
}

TEST_F(modextest, writepaletteatandsetcolor)
{
    vgasetmode(0, 320);
    paletterecord r = makerecord(200, {1, 2, 3, 4, 5, 6});
    vgawritepalette(&r);
    EXPECT_EQ(memcmp(pcdac() + 200 * 3, r.colours, 6), 0);
    vgawritepaletteat(&r, 0x110);  // low byte
    EXPECT_EQ(r.start, 16);
    EXPECT_EQ(memcmp(pcdac() + 16 * 3, r.colours, 6), 0);
    vgastarttimer(1);
    r.colours[0] = 60;
    vgawritepaletteat(&r, 255);  // deferred while the timer runs; wraps to 0
    EXPECT_EQ(displaystate.palettecount, 2);
    pcadvancerefreshes(2);
    EXPECT_EQ(pcdac()[255 * 3], 60);
    EXPECT_EQ(pcdac()[2], 6);
    vgasetcolor(0x107, 0x120, 33, 44);  // low bytes of each
    EXPECT_EQ(pcdac()[7 * 3], 0x20);
    EXPECT_EQ(pcdac()[7 * 3 + 1], 33);
    EXPECT_EQ(pcdac()[7 * 3 + 2], 44);
}

// vgawritedimmed checks the retrace after every 41st colour: 100 colours in runs of 41, 41
// and 18.
TEST_F(modextest, writedimmedrunsof41)
{
    power(true, true);
    vgasetmode(0, 320);
    paletterecord r;
    r.start = 250;
    r.count = 100;
    for (int i = 0; i < 300; ++i)
        r.colours[i] = static_cast<uint8_t>(20 + i % 40);
    pccleartrace();
    vgawritedimmed(&r, 117);  // d = 10
    std::vector<int> runs;
    int run = 0;
    int index = 250;
    for (const pctraceentry& e : pctrace()) {
        bool poll = (e.kind == pctracein || e.kind == pctracewait) && e.port == portstatus1;
        if (e.kind == pctraceout && e.port == portdacwrite) {
            EXPECT_EQ(e.value, index++ & 0xFF);
            ++run;
        } else if (poll && run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run > 0)
        runs.push_back(run);
    EXPECT_EQ(runs, (std::vector<int>{41, 41, 18}));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(pcdac()[(250 * 3 + i) % 768], 10 + i % 40) << i;

    paletterecord none = r;
    none.count = 0;
    pccleartrace();
    vgawritedimmed(&none, 117);
    EXPECT_TRUE(writesto(portdacwrite).empty());
}

// ... and never goes through the retrace handler, even while the timer runs.
TEST_F(modextest, writedimmedbypassesthehandler)
{
    vgasetmode(0, 320);
    vgastarttimer(1);
    paletterecord r = makerecord(5, {30, 31, 32});
    vgawritedimmed(&r, 107);  // d = 20
    EXPECT_EQ(displaystate.palettecount, 0);
    EXPECT_EQ(pcdac()[15], 10);
    EXPECT_EQ(pcdac()[16], 11);
    EXPECT_EQ(pcdac()[17], 12);
}

}  // namespace
