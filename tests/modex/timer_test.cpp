// Retrace timer: calibration, the handler's phase against the retrace, deferred flips with
// retracesperflip, the user routine, the BIOS clock through the old handler, and stopping.
#include "modexfixture.h"

namespace {

constexpr double pithz = 1193182.0;
constexpr double mode0hz = 25175000.0 / 800 / 449;
const double mode0period = pithz / mode0hz;  // about 17024.4 counts

void waitflipdone()
{
    while (displaystate.flippending != 0)
        hwidle();
}

TEST_F(modextest, starttimermeasurestheframeandprogramsthereload)
{
    vgasetmode(0, 320);
    vgastarttimer(1);
    ASSERT_EQ(displaystate.timeron, 1);
    EXPECT_NEAR(timerstate.frameperiod, mode0period, 2.0);
    EXPECT_EQ(timerstate.timerreload, timerstate.frameperiod - 100);
    EXPECT_EQ(timerstate.refreshrate, 70);
    EXPECT_EQ(pcpitreload(), timerstate.timerreload);
    EXPECT_NE(hwgetvector08(), timerstate.oldhandler);
}

TEST_F(modextest, calibrationagreesinotherframerates)
{
    const struct {
        int16_t mode;
        double hz;
        uint16_t rate;
    } cases[] = {
        {1, 25175000.0 / 800 / 527, 59}, {4, 28322000.0 / 920 / 612, 50}, {10, 28322000.0 / 920 / 356, 86}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        vgasetmode(c.mode, 0);
        vgastarttimer(1);
        EXPECT_NEAR(timerstate.frameperiod, pithz / c.hz, 2.0);
        EXPECT_EQ(timerstate.refreshrate, c.rate);
        vgastoptimer();
    }
}

// An interrupt handler that spans a whole retrace, once, makes one measurement two frames long.
bool swallowed;
void swallowretraceonce()
{
    if (!swallowed) {
        swallowed = true;
        while (!(hwinb(portstatus1) & status1vretrace)) { }
        while (hwinb(portstatus1) & status1vretrace) { }
    }
    hwoutb(portpic, piceoi);
}

// A slow display (629 lines of 2080 dots, about 19.2 Hz) puts the first BIOS tick after the
// calibration restarts channel 0 inside its first measured frame.
TEST_F(modextest, calibrationrepeatsuntiltwomeasurementsagree)
{
    for (int phase = 0; phase < 12; ++phase) {
        SCOPED_TRACE(phase);
        power();
        vgasetmode(0, 320);
        for (uint16_t w : {vgaword(0x00, 0xFF), vgaword(0x06, 0x73), vgaword(0x07, 0x3E)})
            hwoutw(portcrtc, w);
        const double period = pithz / (25175000.0 / 2080 / 629);
        ASSERT_NEAR(pithz / pcgettiming().framehz, period, 1.0);
        hwvector bios = hwgetvector08();
        swallowed = false;
        hwsetvector08(hwhandlervector(swallowretraceonce));
        pcadvance(phase * 4500000LL);
        uint16_t measured = vgacalibrate();
        hwsetvector08(bios);
        EXPECT_TRUE(swallowed);
        EXPECT_NEAR(measured, period, 2.0);
    }
}

// A frame of two raster lines (76 counts) leaves no room for the 100-count margin: rather than
// reload a wrapped count, the timer paces at the rate mode 0 should have.
TEST_F(modextest, framesnolongerthanthemarginarepacedatthemodesrate)
{
    vgasetmode(0, 320);
    const uint16_t tiny[] = {vgaword(0x11, 0x01), vgaword(0x06, 0x00), vgaword(0x07, 0x00),
                             vgaword(0x10, 0x00), vgaword(0x12, 0x00), vgaword(0x15, 0x00),
                             vgaword(0x16, 0x01)};
    for (uint16_t w : tiny)
        hwoutw(portcrtc, w);
    ASSERT_LT(pcgettiming().lines, 3u) << "the model does not take the small vertical total";
    hwvector bios = hwgetvector08();
    EXPECT_EQ(vgacalibrate(), 0);
    vgastarttimer(1);
    EXPECT_EQ(displaystate.timeron, 1);
    EXPECT_EQ(timerstate.timerpaced, 1);
    EXPECT_NEAR(timerstate.frameperiod, mode0period, 1.0);
    EXPECT_EQ(pcpitreload(), timerstate.frameperiod);
    EXPECT_NE(hwgetvector08(), bios);
}

// The nominal period of every mode is the one its registers give the model's display.
TEST_F(modextest, nominalperiodisthemeasuredoneineverymode)
{
    for (int16_t mode = 0; mode < modecount; ++mode) {
        SCOPED_TRACE(mode);
        vgasetmode(mode, 0);
        EXPECT_NEAR(vganominalperiod(), pithz / pcgettiming().framehz, 1.0);
        EXPECT_NEAR(vgacalibrate(), vganominalperiod(), 2.0);
    }
}

// An input status whose retrace bit toggles at every read (as qemu's does) or never changes
// measures no frame; the timer then runs the handler at the mode's rate, the BIOS clock keeps
// time, and flips are still carried out, one per run at most.
TEST_F(modextest, afaultyretracebitpacesbythetimeratthemodesrate)
{
    for (auto fault : {pcconfig::statustoggles, pcconfig::statusstuck}) {
        for (int16_t mode : {0, 1, 4}) {
            SCOPED_TRACE(testing::Message() << "fault " << fault << " mode " << mode);
            pcconfig config;
            config.costs = pczerocosts();
            config.statusfault = fault;
            pcreset(config);
            memset(static_cast<void*>(&timerstate), 0, sizeof timerstate);
            vgasetmode(mode, 0);
            EXPECT_EQ(vgacalibrate(), 0);
            vgastarttimer(1);
            ASSERT_EQ(displaystate.timeron, 1);
            EXPECT_EQ(timerstate.timerpaced, 1);
            EXPECT_EQ(timerstate.frameperiod, vganominalperiod());
            EXPECT_EQ(timerstate.refreshrate, (uint16_t)(1193000 / vganominalperiod()));
            uint32_t ticks = hwbiosticks();
            uint32_t runs = timerstate.tickcount;
            pcadvance(10 * pcnanosecondspersecond);
            EXPECT_NEAR(timerstate.tickcount - runs, 10 * pcgettiming().framehz, 2.0);
            EXPECT_NEAR(hwbiosticks() - ticks, 10 * pithz / 65536, 1.5);
            vgatwopages(200);
            uint16_t before = displaystate.visiblepage;
            vgaflip(0, 0);
            waitflipdone();
            EXPECT_NE(displaystate.visiblepage, before);
            pcadvancerefreshes(2);
            EXPECT_EQ(pclatchedstart(), displaystate.visiblepage);
            vgastoptimer();
            EXPECT_EQ(pcpitreload(), 65536u);
        }
    }
}

// Every run after the first starts about 100 counts (83.8 us) before the retrace it waits for.
TEST_F(modextest, handlerrunsonceperrefreshjustbeforetheretrace)
{
    power(true, true);
    vgasetmode(0, 320);
    vgastarttimer(1);
    pccleartrace();
    uint64_t refreshes = pcrefresh();
    uint32_t runs = timerstate.tickcount;
    pcadvance(pcnanosecondspersecond);
    EXPECT_EQ(timerstate.tickcount - runs, pcrefresh() - refreshes);
    EXPECT_NEAR(static_cast<double>(timerstate.tickcount - runs), mode0hz, 1.0);

    const std::vector<pctraceentry>& trace = pctrace();
    int checked = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind != pctraceirq)
            continue;
        for (size_t j = i + 1; j < trace.size() && trace[j].kind != pctraceirq; ++j)
            if (trace[j].kind == pctracewait && trace[j].port == portstatus1) {
                EXPECT_NEAR(static_cast<double>(trace[j].waited), 100 / pithz * 1e9, 2000.0);
                ++checked;
                break;
            }
    }
    EXPECT_GE(checked, 65);
}

TEST_F(modextest, retracesperflipspacesthedeferredflips)
{
    for (uint16_t perflip : {0, 1, 2, 3}) {
        SCOPED_TRACE(perflip);
        vgasetmode(0, 320);
        vgatwopages(200);
        vgastarttimer(perflip);
        EXPECT_EQ(timerstate.retracesperflip, perflip == 0 ? 1 : perflip);
        vgaflip(0, 0);
        EXPECT_EQ(displaystate.flippending, 1);
        EXPECT_EQ(pclatchedstart(), 0);  // only handed over
        waitflipdone();
        uint32_t carried = timerstate.tickcount;
        EXPECT_EQ(pclatchedstart(), 16000);
        vgaflip(4, 0);
        waitflipdone();
        EXPECT_EQ(timerstate.tickcount - carried, perflip == 0 ? 1u : perflip);
        pcadvancerefreshes(1);
        EXPECT_EQ(pclatchedstart(), 1);
        EXPECT_EQ(pcattr(0x13), 0);
        vgastoptimer();
    }
}

TEST_F(modextest, deferredflipcarriesthepanning)
{
    vgasetmode(0, 320);
    vgatwopages(200);
    fill(16000, 203, [](int x, int y) { return static_cast<uint8_t>(x + y); });
    vgastarttimer(1);
    vgaflip(6, 2);
    waitflipdone();
    EXPECT_EQ(pclatchedstart(), 16000 + 161);
    EXPECT_EQ(pcattr(0x13), 4);
    EXPECT_EQ(nextpicture().at(10, 10), static_cast<uint8_t>(16 + 12));
}

TEST_F(modextest, restartwhilerunningonlysetsthecounts)
{
    power(true, true);
    vgasetmode(0, 320);
    vgastarttimer(1);
    pcadvance(pcnanosecondspersecond / 10);
    uint32_t runs = timerstate.tickcount;
    hwvector installed = hwgetvector08();
    hwvector old = timerstate.oldhandler;
    pccleartrace();
    vgastarttimer(2);
    EXPECT_EQ(timerstate.retracesperflip, 2);
    EXPECT_EQ(timerstate.retracessinceflip, 0);
    EXPECT_EQ(timerstate.tickcount, runs);
    EXPECT_EQ(hwgetvector08(), installed);
    EXPECT_EQ(timerstate.oldhandler, old);
    EXPECT_TRUE(writesto(portpitcontrol).empty());
}

// At 70 Hz one run in about four passes on to the BIOS handler, which keeps the time of day.
TEST_F(modextest, biosclockkeepstimeoveraminute)
{
    vgasetmode(0, 320);
    vgastarttimer(1);
    uint32_t ticks = hwbiosticks();
    uint32_t runs = timerstate.tickcount;
    pcadvance(60 * pcnanosecondspersecond);
    double biosticks = hwbiosticks() - ticks;
    EXPECT_NEAR(biosticks, 60 * pithz / 65536, 2.0);
    EXPECT_NEAR(biosticks / (timerstate.tickcount - runs), mode0period / 65536, 0.002);
}

TEST_F(modextest, stoptimerrestoresvectorandbiosrate)
{
    hwvector bios = hwgetvector08();
    vgasetmode(0, 320);
    vgastoptimer();  // stopped: nothing happens
    EXPECT_EQ(hwgetvector08(), bios);
    vgastarttimer(1);
    pcadvance(pcnanosecondspersecond / 2);
    vgastoptimer();
    EXPECT_EQ(displaystate.timeron, 0);
    EXPECT_EQ(hwgetvector08(), bios);
    EXPECT_EQ(pcpitreload(), 65536u);
    uint64_t interrupts = pcinterruptcount();
    uint32_t runs = timerstate.tickcount;
    uint32_t ticks = hwbiosticks();
    pcadvance(10 * pcnanosecondspersecond);
    EXPECT_NEAR(static_cast<double>(pcinterruptcount() - interrupts), 182.0, 1.5);
    EXPECT_NEAR(static_cast<double>(hwbiosticks() - ticks), 182.0, 1.5);
    EXPECT_EQ(timerstate.tickcount, runs);
    // a stopped timer lets flips wait for the retrace themselves
    vgaflip(0, 5);
    EXPECT_EQ(pclatchedstart(), 400);
}

// A flip and a palette load left pending at a stop must not reach the display after a restart.
TEST_F(modextest, restartdropsstalehandovers)
{
    vgasetmode(0, 320);
    vgatwopages(200);
    vgastarttimer(1);
    pcadvancerefreshes(2);
    const uint8_t stale[3] = {63, 0, 63};
    uint8_t before[3];
    memcpy(before, pcdac() + 9 * 3, 3);
    vgaloadpalette(stale, 1, 9);  // no model time passes: both stay pending
    vgaflip(0, 0);
    ASSERT_EQ(displaystate.palettecount, 1);
    ASSERT_EQ(displaystate.flippending, 1);
    vgastoptimer();
    vgastarttimer(1);
    EXPECT_EQ(displaystate.palettecount, 0);
    EXPECT_EQ(displaystate.flippending, 0);
    pcadvancerefreshes(3);
    EXPECT_EQ(memcmp(pcdac() + 9 * 3, before, 3), 0);
    EXPECT_EQ(pclatchedstart(), 0);
}

int userruns;
bool userinterruptsenabled;
bool userbeforeeoi;
void countruns()
{
    ++userruns;
    userinterruptsenabled = pcinterruptflag();
    userbeforeeoi = pcirq0inservice();
}

TEST_F(modextest, userroutinerunsoncepertickwithinterruptsenabled)
{
    userruns = 0;
    vgasetmode(0, 320);
    vgastarttimer(1);
    vgasetuserroutine(countruns);
    uint32_t runs = timerstate.tickcount;
    pcadvance(pcnanosecondspersecond / 2);
    EXPECT_EQ(static_cast<uint32_t>(userruns), timerstate.tickcount - runs);
    EXPECT_GT(userruns, 30);
    EXPECT_TRUE(userinterruptsenabled);
    EXPECT_TRUE(userbeforeeoi);
    EXPECT_EQ(timerstate.inuserroutine, 0);
    vgasetuserroutine(nullptr);
    int counted = userruns;
    pcadvance(pcnanosecondspersecond / 2);
    EXPECT_EQ(userruns, counted);
}

}  // namespace

namespace {

// One handler run with a flip and a palette load pending: start address before the wait, the
// channel parked, the reload at the retrace start, then panning, colours and the end of
// interrupt (or the old handler).
TEST_F(modextest, handlerrunwritesinitsorder)
{
    power(true, true);
    vgasetmode(0, 320);
    vgatwopages(200);
    vgastarttimer(1);
    pcadvancerefreshes(2);
    const uint8_t colour[6] = {1, 2, 3, 4, 5, 6};
    vgaflip(5, 0);  // start 16001, pel 2
    vgaloadpalette(colour, 2, 255);
    pccleartrace();
    while (displaystate.palettecount != 0)
        hwidle();
    std::vector<std::pair<uint16_t, uint16_t>> events;  // port, value; 3DAh waits as value 0x100
    bool inside = false;
    for (const pctraceentry& e : pctrace()) {
        if (e.kind == pctraceirq)
            inside = true;
        if (!inside)
            continue;
        if (e.kind == pctraceout)
            events.push_back({e.port, e.value});
        else if (e.kind == pctracewait && e.port == portstatus1)
            events.push_back({e.port, 0x100});
        if (e.kind == pctraceout && e.port == portpic)
            break;
    }
    const uint16_t reload = timerstate.timerreload;
    std::vector<std::pair<uint16_t, uint16_t>> expected = {
        {0x3D4, 0x0D},
        {0x3D5, 0x81},
        {0x3D4, 0x0C},
        {0x3D5, 0x3E},
        {0x43, 0x34},
        {0x40, 0xFF},
        {0x40, 0xFF},
        {0x3DA, 0x100},
        {0x43, 0x34},
        {0x40, static_cast<uint16_t>(reload & 0xFF)},
        {0x40, static_cast<uint16_t>(reload >> 8)},
        {0x3C0, 0x33},
        {0x3C0, 0x02},
        {0x3C8, 255},
        {0x3C9, 1},
        {0x3C9, 2},
        {0x3C9, 3},
        {0x3C9, 4},
        {0x3C9, 5},
        {0x3C9, 6},
    };
    ASSERT_GE(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(events[i], expected[i]) << i;
    EXPECT_EQ(memcmp(pcdac() + 255 * 3, colour, 3), 0);
    EXPECT_EQ(memcmp(pcdac(), colour + 3, 3), 0);
    EXPECT_EQ(displaystate.flippending, 0);
}

}  // namespace
