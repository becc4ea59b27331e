// Display timing derived from the registers, input status 1, and when the start address and
// the pel panning take effect.
#include <gtest/gtest.h>
#include <time.h>
#include <vector>
#include "modex/hw.h"
#include "pc/pc.h"

namespace {

void zerocostreset()
{
    pcconfig config;
    config.costs = pczerocosts();
    config.pictures = true;  // for pclastpicture
    pcreset(config);
}

// Waits while a retrace is in progress, then until one begins: returns the model time.
int64_t waitretracestart()
{
    while (hwinb(portstatus1) & status1vretrace) { }
    while (!(hwinb(portstatus1) & status1vretrace)) { }
    return pcnow();
}

void setcrtc(const uint16_t* words, int count)
{
    hwoutw(portcrtc, uint16_t(crtcvretraceend | ((pccrtc(crtcvretraceend) & 0x7F) << 8)));
    for (int i = 0; i < count; i++)
        hwoutw(portcrtc, words[i]);
}

TEST(Timing, Mode13hIs449LinesAt70Hz)
{
    zerocostreset();
    hwsetmode(0x13);
    pctiming t = pcgettiming();
    EXPECT_EQ(t.lines, 449u);
    EXPECT_EQ(t.linedots, 800u);
    EXPECT_EQ(t.activelines, 400u);
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 200);
    EXPECT_NEAR(t.framehz, 70.086, 0.001);
    int64_t a = waitretracestart();
    int64_t b = waitretracestart();
    // 449 lines of 800 dots at 25.175 MHz: 14 268 ns per frame is 14.2678 ms.
    EXPECT_NEAR(double(b - a), 1e9 * 449 * 800 / 25175000.0, 2.0);
}

TEST(Timing, A240LineModeFromItsRegistersIs527LinesAt59_7Hz)
{
    zerocostreset();
    hwsetmode(0x13);
    hwoutb(portmisc, 0xE3);
    static const uint16_t mode1[] = {0x0D06, 0x3E07, 0x4109, 0xEA10, 0xAC11,
                                     0xDF12, 0x0014, 0xE715, 0x0616, 0xE317};
    setcrtc(mode1, 10);
    pctiming t = pcgettiming();
    EXPECT_EQ(t.lines, 527u);
    EXPECT_EQ(t.activelines, 480u);
    EXPECT_EQ(t.retracestart, 490u);
    EXPECT_EQ(t.retraceend, 492u);
    EXPECT_EQ(t.height, 240);
    EXPECT_NEAR(t.framehz, 59.713, 0.001);
    waitretracestart();
    int64_t a = waitretracestart();
    int64_t b = waitretracestart();
    EXPECT_NEAR(double(b - a), 1e9 * 527 * 800 / 25175000.0, 2.0);
}

TEST(Timing, WriteProtectKeepsHorizontalRegistersButNotLineCompareBit8)
{
    zerocostreset();
    hwsetmode(0x13);  // 11h = 8Eh: 00h-07h protected
    hwoutw(portcrtc, 0x6B00);
    hwoutw(portcrtc, 0x0007 | (0xFF << 8));
    EXPECT_EQ(pccrtc(0x00), 0x5F);
    EXPECT_EQ(pccrtc(crtcoverflow), 0x1F);  // 1Fh already has bit 4 set
    hwoutw(portcrtc, 0x0007);
    EXPECT_EQ(pccrtc(crtcoverflow), 0x0F);  // only bit 4 went
    hwoutw(portcrtc, 0x0E11);               // protection off
    hwoutw(portcrtc, 0x6B00);
    EXPECT_EQ(pccrtc(0x00), 0x6B);
}

// Bit 3 is set for two lines a frame and bit 0 whenever the display is not active.
TEST(Timing, StatusBitsFollowTheBeam)
{
    zerocostreset();
    hwsetmode(0x13);
    const double line = 1e9 * 800 / 25175000.0;
    int64_t start = waitretracestart();
    // Measure how long bit 3 stays set and how long bit 0 stays clear in a visible line.
    while (hwinb(portstatus1) & status1vretrace) { }
    int64_t end = pcnow();
    EXPECT_NEAR(double(end - start), 2 * line, 2.0);
    while (hwinb(portstatus1) & status1displayoff) { }
    int64_t visible = pcnow();
    // Retrace starts on line 412, the display on line 0 of the next frame: 449 - 412 lines.
    EXPECT_NEAR(double(visible - start), (449 - 412) * line, 2.0);
    while (!(hwinb(portstatus1) & status1displayoff)) { }
    // 320 pixels of 2 dots each out of 800.
    EXPECT_NEAR(double(pcnow() - visible), 640 * 1e9 / 25175000.0, 2.0);
}

TEST(Timing, StartAddressTakesEffectOnlyAtTheNextRetrace)
{
    zerocostreset();
    hwsetmode(0x13);
    waitretracestart();
    // Mid-frame: wait for the display to be active, then write a new start address.
    while (hwinb(portstatus1) & status1displayoff) { }
    hwoutw(portcrtc, 0x12 << 8 | crtcstarthigh);
    hwoutw(portcrtc, 0x34 << 8 | crtcstartlow);
    EXPECT_EQ(pclatchedstart(), 0);
    // Still this frame and its end of display: the old address.
    while (!(hwinb(portstatus1) & status1vretrace)) {
        EXPECT_EQ(pclatchedstart(), 0);
    }
    EXPECT_EQ(pclatchedstart(), 0x1234);
}

// The pictures themselves: a start address written while frame k is on the screen shows first in
// frame k + 1, whose start address the retrace between them latches.
TEST(Timing, MidFrameStartAddressShowsInTheNextPicture)
{
    zerocostreset();
    hwsetmode(0x13);
    hwoutw(portseq, 0x0600 | seqmemorymode);
    hwoutw(portcrtc, 0x0000 | crtcunderline);
    hwoutw(portcrtc, 0xE300 | crtcmodecontrol);
    for (int p = 0; p < 4; p++)
        for (int o = 0; o < 65536; o++)
            pcplane(p)[o] = uint8_t(o / 80);  // the byte says which 80-byte row it is in
    std::vector<uint8_t> tops;
    pcsetsink([](const pcpicture& picture,
                 void* tops) { static_cast<std::vector<uint8_t>*>(tops)->push_back(picture.pixels[0]); },
              &tops);
    waitretracestart();
    pcadvancerefreshes(1);
    tops.clear();
    // Frame k is now at the top of its active display.
    while (hwinb(portstatus1) & status1displayoff) { }
    hwoutw(portcrtc, 0x19 << 8 | crtcstarthigh);  // 1900h = 6400: row 80
    hwoutw(portcrtc, 0x00 << 8 | crtcstartlow);
    pcadvancerefreshes(2);
    pcsetsink(nullptr, nullptr);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[0], 0);
    EXPECT_EQ(tops[1], 80);
}

// Rows from the maximum scan line register: bits 4:0 repeat each row, bit 7 doubles every line.
TEST(Timing, RowRepeatAndScanDoubling)
{
    const struct {
        uint8_t maxscanline;
        int height;
    } cases[] = {{0x41, 200}, {0x40, 400}, {0x80, 200}, {0x43, 100}, {0x81, 100}};
    for (const auto& c : cases) {
        zerocostreset();
        hwsetmode(0x13);
        hwoutw(portseq, 0x0600 | seqmemorymode);
        hwoutw(portcrtc, 0x0000 | crtcunderline);
        hwoutw(portcrtc, 0xE300 | crtcmodecontrol);
        hwoutw(portcrtc, uint16_t(c.maxscanline << 8 | crtcmaxscanline));
        for (int p = 0; p < 4; p++)
            for (int o = 0; o < 65536; o++)
                pcplane(p)[o] = uint8_t(o / 80);
        pcadvancerefreshes(2);
        const pcpicture& picture = pclastpicture();
        ASSERT_EQ(picture.height, c.height) << int(c.maxscanline);
        for (int y : {0, 1, c.height / 2, c.height - 1})
            EXPECT_EQ(picture.pixels[y * 320 + 17], uint8_t(y)) << int(c.maxscanline) << " row " << y;
    }
}

// Miscellaneous output bit 0 clear moves the CRTC and input status 1 to 3B4h/3B5h/3BAh.
TEST(Timing, MonochromeAddressingMovesTheCrtcAway)
{
    zerocostreset();
    hwsetmode(0x13);
    hwoutb(portmisc, 0x62);
    EXPECT_EQ(hwinb(portstatus1), 0xFF);
    hwoutw(portcrtc, 0x3313);
    EXPECT_EQ(pccrtc(crtcoffset), 0x28);
    hwoutw(0x3B4, 0x3313);
    EXPECT_EQ(pccrtc(crtcoffset), 0x33);
    EXPECT_NE(hwinb(0x3BA), 0xFF);
    hwoutb(portmisc, 0x63);
    EXPECT_EQ(hwinb(0x3BA), 0xFF);
    EXPECT_NE(hwinb(portstatus1), 0xFF);
}

// A slow front end (a window that takes 6 ms to present each picture) must not make the real
// clock skip model time: a loop polling input status 1 still sees every two-line retrace, and
// channel 0 counts the same frame length between each two of them, as the retrace timer's
// calibration needs.
void slowsink(const pcpicture&, void*)
{
    timespec pause = {0, 6000000};
    nanosleep(&pause, nullptr);
}

TEST(Timing, RealTimeWithASlowFrontEndMissesNoRetrace)
{
    pcconfig config;
    config.clock = pcrealtime;
    config.timelimit = 0;
    pcreset(config);
    hwsetmode(0x13);
    pcsetsink(slowsink, nullptr);
    hwoutb(portpitcontrol, pitmode2lohi);
    hwoutb(portpit0, 0);
    hwoutb(portpit0, 0);
    auto retracecount = [] {
        hwoutb(portpitcontrol, pitlatch0);
        uint8_t low = hwinb(portpit0);
        return uint16_t(low | hwinb(portpit0) << 8);
    };
    waitretracestart();
    uint64_t first = pcrefresh();
    uint16_t last = retracecount();
    const int frames = 30;
    // 14.2678 ms of 1 193 182 Hz counts; channel 0 counts down.
    const int period = 17024;
    std::vector<int> periods;
    for (int i = 0; i < frames; i++) {
        waitretracestart();
        uint16_t now = retracecount();
        periods.push_back(uint16_t(last - now));
        last = now;
    }
    pcsetsink(nullptr, nullptr);
    EXPECT_EQ(pcrefresh() - first, uint64_t(frames)) << "one refresh for each retrace seen";
    for (int i = 0; i < frames; i++)
        EXPECT_NEAR(periods[i], period, 8) << "frame " << i;
}

// CRTC 17h bit 7 clear holds the syncs inactive: no retrace bit, no picture.
TEST(Timing, SyncDisabledMeansNoRetraceAndNoPicture)
{
    zerocostreset();
    hwsetmode(0x13);
    for (int p = 0; p < 4; p++)
        pcplane(p)[0] = 0x77;
    hwoutw(portcrtc, 0x2317);
    int retraces = 0;
    for (int i = 0; i < 2000; i++) {
        pcadvance(15000);
        retraces += (hwinb(portstatus1) & status1vretrace) != 0;
    }
    EXPECT_EQ(retraces, 0);
    EXPECT_EQ(pclastpicture().pixels[0], 0);
    hwoutw(portcrtc, 0xA317);
    for (int i = 0; i < 2000; i++) {
        pcadvance(15000);
        retraces += (hwinb(portstatus1) & status1vretrace) != 0;
    }
    EXPECT_GT(retraces, 0);
    EXPECT_EQ(pclastpicture().pixels[0], 0x77);
}

TEST(Trace, RecordsWritesWaitsAndInterruptsWithTheirTimes)
{
    pcconfig config;
    config.costs = pczerocosts();
    config.trace = true;
    pcreset(config);
    hwsetmode(0x13);
    pccleartrace();
    hwoutw(portcrtc, 0x1234);
    int64_t before = pcnow();
    waitretracestart();
    pcadvance(60 * 1000000);  // the BIOS's timer interrupt comes within 55 ms
    const std::vector<pctraceentry>& trace = pctrace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0].kind, pctraceout);
    EXPECT_EQ(trace[0].port, portcrtc);
    EXPECT_EQ(trace[0].value, 0x34);
    EXPECT_EQ(trace[1].port, portcrtc + 1);
    EXPECT_EQ(trace[1].value, 0x12);
    int waits = 0, irqs = 0;
    int64_t last = 0;
    for (const pctraceentry& e : trace) {
        EXPECT_GE(e.time, last);
        last = e.time;
        if (e.kind == pctracewait) {
            waits++;
            EXPECT_EQ(e.port, portstatus1);
            EXPECT_GT(e.waited, 0);
            EXPECT_GE(e.time, before);
        }
        irqs += e.kind == pctraceirq;
    }
    EXPECT_GT(waits, 0);
    EXPECT_EQ(irqs, 1);
}

}  // namespace
