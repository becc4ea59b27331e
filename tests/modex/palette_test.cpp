// Palette loads, direct at the retrace and deferred to the retrace handler, and reading back.
#include "modexfixture.h"

namespace {

std::vector<uint8_t> colours(int count, int seed)
{
    std::vector<uint8_t> c(static_cast<size_t>(count) * 3);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<uint8_t>((i * 7 + seed) % 64);
    return c;
}

void waitloaded()
{
    while (displaystate.palettecount != 0)
        hwidle();
}

class palettepath : public modextest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        modextest::SetUp();
        vgasetmode(0, 320);
        if (GetParam())
            vgastarttimer(1);
    }
    void load(const uint8_t* data, uint16_t count, uint16_t start)
    {
        vgaloadpalette(data, count, start);
        waitloaded();
    }
};

TEST_P(palettepath, start250count10wrapsto0to3)
{
    std::vector<uint8_t> before(pcdac(), pcdac() + 768);
    std::vector<uint8_t> c = colours(10, 1);
    load(c.data(), 10, 250);
    EXPECT_EQ(memcmp(pcdac() + 250 * 3, c.data(), 18), 0);
    EXPECT_EQ(memcmp(pcdac(), c.data() + 18, 12), 0);
    EXPECT_EQ(memcmp(pcdac() + 12, before.data() + 12, 250 * 3 - 12), 0);
}

TEST_P(palettepath, countzerowritesnothingandleavesnothingpending)
{
    power(true, true);
    vgasetmode(0, 320);
    if (GetParam())
        vgastarttimer(1);
    std::vector<uint8_t> before(pcdac(), pcdac() + 768);
    pccleartrace();
    vgaloadpalette(colours(1, 5).data(), 0, 3);
    EXPECT_EQ(displaystate.palettecount, 0);
    pcadvancerefreshes(2);
    EXPECT_TRUE(writesto(portdacwrite).empty());
    EXPECT_TRUE(writesto(portdacdata).empty());
    EXPECT_EQ(memcmp(pcdac(), before.data(), 768), 0);
}

// palettebuffer holds 256 colours: a larger count loads 256 and writes nothing past them.
TEST_P(palettepath, morethan256colourssaturate)
{
    std::vector<uint8_t> c = colours(300, 2);
    vgaloadpalette(c.data(), 300, 0);
    if (GetParam()) {
        EXPECT_EQ(displaystate.palettecount, 256);
    }
    waitloaded();
    EXPECT_EQ(memcmp(pcdac(), c.data(), 768), 0);
}

TEST_P(palettepath, fullpaletteinorder)
{
    std::vector<uint8_t> c = colours(256, 3);
    load(c.data(), 256, 0);
    EXPECT_EQ(memcmp(pcdac(), c.data(), 768), 0);
}

INSTANTIATE_TEST_SUITE_P(palette, palettepath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "deferred" : "direct"; });

// The direct load checks the retrace after every 61st colour, so that it never writes the DAC
// outside the retrace for long: 256 colours go in runs of 61, 61, 61, 61 and 12.
TEST_F(modextest, directloadrunsof61withretracechecks)
{
    power(true, true);
    vgasetmode(0, 320);
    std::vector<uint8_t> c = colours(256, 4);
    pccleartrace();
    vgaloadpalette(c.data(), 256, 0);
    std::vector<int> runs;
    int run = 0;
    bool started = false;
    uint8_t nextindex = 0;
    for (const pctraceentry& e : pctrace()) {
        bool poll = (e.kind == pctracein || e.kind == pctracewait) && e.port == portstatus1;
        if (e.kind == pctraceout && e.port == portdacwrite) {
            EXPECT_EQ(e.value, nextindex++);
            started = true;
            ++run;
        } else if (poll && started && run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    runs.push_back(run);
    EXPECT_EQ(runs, (std::vector<int>{61, 61, 61, 61, 12}));
    EXPECT_EQ(memcmp(pcdac(), c.data(), 768), 0);
}

// The second deferred load waits until the handler has written the first; the DAC gets both,
// first one then the other.
TEST_F(modextest, twodeferredloadsinorder)
{
    power(true, true);
    vgasetmode(0, 320);
    vgastarttimer(1);
    std::vector<uint8_t> a = colours(2, 10), b = colours(2, 20);
    pccleartrace();
    vgaloadpalette(a.data(), 2, 40);
    a.assign(6, 0);  // the caller may reuse its data at once
    vgaloadpalette(b.data(), 2, 40);
    std::vector<uint8_t> written = writesto(portdacdata);
    EXPECT_EQ(written, colours(2, 10));  // the first is in, the second still pending
    EXPECT_EQ(displaystate.palettecount, 2);
    waitloaded();
    std::vector<uint8_t> both = colours(2, 10);
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(writesto(portdacdata), both);
    EXPECT_EQ(writesto(portdacwrite), (std::vector<uint8_t>{40, 40}));
    EXPECT_EQ(memcmp(pcdac() + 40 * 3, b.data(), 6), 0);
}

TEST_F(modextest, readpaletteof256storescount0andreadsall)
{
    vgasetmode(0, 320);
    std::vector<uint8_t> c = colours(256, 6);
    vgaloadpalette(c.data(), 256, 0);
    paletterecord record;
    memset(&record, 0xEE, sizeof record);
    vgareadpalette(&record, 256, 0);
    EXPECT_EQ(record.start, 0);
    EXPECT_EQ(record.count, 0);
    EXPECT_EQ(memcmp(record.colours, c.data(), 768), 0);
    uint8_t raw[12];
    vgareadpaletteraw(raw, 4, 254);  // the read index wraps as well
    EXPECT_EQ(memcmp(raw, c.data() + 254 * 3, 6), 0);
    EXPECT_EQ(memcmp(raw + 6, c.data(), 6), 0);
    vgareadpalette(&record, 3, 0x105);
    EXPECT_EQ(record.start, 5);
    EXPECT_EQ(record.count, 3);
    EXPECT_EQ(memcmp(record.colours, c.data() + 15, 9), 0);
}

}  // namespace
