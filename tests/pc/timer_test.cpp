// The 8254's channel 0 (reload, latch, new counts), IRQ 0 through the 8259A (interrupt flag,
// in-service bit, EOI), the 08h vector and the BIOS's own handler keeping the time of day.
#include <gtest/gtest.h>
#include "modex/hw.h"
#include "pc/pc.h"
#include <vector>

namespace {

const int64_t pitclock = 1193182;

void zerocostreset()
{
    pcconfig config;
    config.costs = pczerocosts();
    config.trace = true;
    pcreset(config);
}

void program(uint16_t count)
{
    hwoutb(portpitcontrol, pitmode2lohi);
    hwoutb(portpit0, uint8_t(count));
    hwoutb(portpit0, uint8_t(count >> 8));
}

uint16_t latched()
{
    hwoutb(portpitcontrol, pitlatch0);
    uint8_t low = hwinb(portpit0);
    return uint16_t(low | hwinb(portpit0) << 8);
}

// Lets time pass to the moment the PIT has counted ticks more clocks.
void advanceticks(int64_t ticks)
{
    int64_t now = (__int128)pcnow() * pitclock / pcnanosecondspersecond;
    int64_t target = now + ticks;
    int64_t at = ((__int128)target * pcnanosecondspersecond + pitclock - 1) / pitclock;
    pcadvance(at - pcnow());
}

TEST(Pit, CounterFallsOnePerClockAndReloads)
{
    zerocostreset();
    hwcli();  // no interrupts: only the counter is looked at
    program(1000);
    // It loads on the clock after the count: 1000, then one less per clock.
    advanceticks(1);
    EXPECT_EQ(latched(), 1000);
    advanceticks(300);
    EXPECT_EQ(latched(), 700);
    advanceticks(699);
    EXPECT_EQ(latched(), 1);
    advanceticks(1);
    EXPECT_EQ(latched(), 1000);
    EXPECT_EQ(pcpitreload(), 1000u);
    program(0);
    EXPECT_EQ(pcpitreload(), 65536u);
}

TEST(Pit, PowerOnSquareWaveCountsByTwos)
{
    zerocostreset();
    hwcli();
    advanceticks(1001);  // loaded on clock 1: a thousand clocks into the first half
    EXPECT_EQ(latched(), uint16_t(65536 - 2000));
    advanceticks(32768);  // the second half counts down from the top again
    EXPECT_EQ(latched(), uint16_t(65536 - 2000));
    EXPECT_EQ(pcpitreload(), 65536u);
}

TEST(Pit, LatchFreezesTheCountUntilRead)
{
    zerocostreset();
    hwcli();
    program(5000);
    advanceticks(1001);
    hwoutb(portpitcontrol, pitlatch0);
    advanceticks(100);
    hwoutb(portpitcontrol, pitlatch0);  // ignored: the first latch is not read yet
    uint8_t low = hwinb(portpit0);
    advanceticks(100);
    uint8_t high = hwinb(portpit0);
    EXPECT_EQ(low | high << 8, 4000);
    EXPECT_EQ(latched(), 3800);
}

TEST(Pit, NewCountAfterAControlWordAtOnceWithoutOneAtTheReload)
{
    zerocostreset();
    hwcli();
    program(10000);
    advanceticks(2001);
    program(300);  // control word and count: the counter restarts
    advanceticks(101);
    EXPECT_EQ(latched(), 200);
    hwoutb(portpit0, 0x10);  // 2710h = 10000 without a control word
    hwoutb(portpit0, 0x27);
    advanceticks(150);
    EXPECT_EQ(latched(), 50);
    advanceticks(51);
    EXPECT_EQ(latched(), 9999);
}

int entries;
void countingnoeoi() { entries++; }
void countingeoi()
{
    entries++;
    EXPECT_FALSE(pcinterruptflag());
    hwoutb(portpic, piceoi);
}

TEST(Pic, Irq0OnlyWithInterruptsEnabledAndAgainOnlyAfterEoi)
{
    zerocostreset();
    entries = 0;
    hwcli();
    hwsetvector08(hwhandlervector(countingnoeoi));
    program(1000);
    advanceticks(5000);
    EXPECT_EQ(entries, 0);  // IF clear: the request waits
    hwsti();
    EXPECT_EQ(entries, 1);  // taken right after sti, one request kept, not five
    EXPECT_TRUE(pcirq0inservice());
    advanceticks(5000);
    EXPECT_EQ(entries, 1);  // no EOI: in service, no further IRQ 0
    hwoutb(portpic, piceoi);
    EXPECT_EQ(entries, 2);  // the request kept meanwhile, right after the EOI
    hwsetvector08(hwhandlervector(countingeoi));
    hwoutb(portpic, piceoi);
    int64_t start = pcnow();
    advanceticks(10000);
    EXPECT_EQ(entries, 2 + 10);  // one per 1000 clocks
    EXPECT_GT(pcnow(), start);
}

TEST(Pic, MaskedIrq0Waits)
{
    zerocostreset();
    entries = 0;
    hwsetvector08(hwhandlervector(countingeoi));
    hwoutb(portpic + 1, 0x01);
    program(1000);
    advanceticks(3000);
    EXPECT_EQ(entries, 0);
    hwoutb(portpic + 1, 0x00);
    EXPECT_EQ(entries, 1);
}

hwvector biosvector;
uint32_t sum;
// The chaining pattern: run at four times the rate, pass one in four to the BIOS.
void fastclock()
{
    sum += 16384;
    if (sum >= 65536) {
        sum -= 65536;
        hwchain(biosvector);
        return;
    }
    hwoutb(portpic, piceoi);
}

TEST(Bios, TicksAt18_2HzWhenTheHandlerChains)
{
    zerocostreset();
    EXPECT_EQ(hwbiosticks(), 0u);
    pcadvance(pcnanosecondspersecond * 10);
    // 1 193 182 / 65536 = 18.2065 a second.
    EXPECT_EQ(hwbiosticks(), 182u);
    biosvector = hwgetvector08();
    sum = 0;
    hwcli();
    hwsetvector08(hwhandlervector(fastclock));
    program(16384);
    hwsti();
    uint64_t before = pcinterruptcount();
    pcadvance(pcnanosecondspersecond * 10);
    EXPECT_NEAR(double(pcinterruptcount() - before), 728.26, 1.0);
    EXPECT_NEAR(double(hwbiosticks()), 364.13, 1.0);
}

TEST(Bios, TickCountRollsOverAtMidnight)
{
    zerocostreset();
    uint8_t* data = pcbiosdata();
    data[0x6C] = 0xAF;  // 1800AFh: the last tick of the day
    data[0x6D] = 0x00;
    data[0x6E] = 0x18;
    advanceticks(65537);
    EXPECT_EQ(hwbiosticks(), 0u);
    EXPECT_EQ(data[0x70], 1);
}

// A handler that waits for the retrace itself, as a retrace timer's does, runs in the middle of
// the program's own wait for the same retrace: the program still sees that retrace begin.
void waitsforretrace()
{
    while (!(hwinb(portstatus1) & status1vretrace)) { }
    hwoutb(portpic, piceoi);
}

TEST(Pic, HandlerPollingTheRetraceDoesNotHideItFromTheProgram)
{
    zerocostreset();
    hwsetmode(0x13);
    for (int turn = 0; turn < 2; turn++) {
        while (hwinb(portstatus1) & status1vretrace) { }
        while (!(hwinb(portstatus1) & status1vretrace)) { }
    }
    int64_t start = pcnow();
    hwcli();
    hwsetvector08(hwhandlervector(waitsforretrace));
    program(17024 - 100);  // one mode 13h frame less 100 clocks
    hwsti();
    for (int frame = 1; frame <= 3; frame++) {
        while (hwinb(portstatus1) & status1vretrace) { }
        while (!(hwinb(portstatus1) & status1vretrace)) { }
        EXPECT_NEAR(double(pcnow() - start), frame * 14268004.0, 1000.0) << frame;
    }
    EXPECT_EQ(pcinterruptcount(), 3u);
}

std::vector<int64_t> entrytimes;
void timedeoi()
{
    entrytimes.push_back(pcnow());
    hwoutb(portpic, piceoi);
}

// What a run of plane writes sees of time and interrupts: the model time at each IRQ 0 handler's
// entry, and the write after which a key pressed meanwhile reached the BIOS buffer.
struct writesseen {
    std::vector<int64_t> entries;
    int keyafter = -1;
};

// Unchained mode 13h on the virtual clock with its costs, the timer at 1000 clocks, and 3000
// writes of 1-64 bytes through the map mask given, a key pressed 1.5 ms in.
writesseen planewrites(uint8_t mapmask)
{
    pcconfig config;
    pcreset(config);
    hwsetmode(0x13);
    hwoutw(portseq, 0x0600 | seqmemorymode);
    hwoutw(portseq, uint16_t(mapmask << 8 | seqmapmask));
    entrytimes.clear();
    hwsetvector08(hwhandlervector(timedeoi));
    program(1000);
    pcpresskey(0x1C0D, pcnow() + 1500000);
    std::vector<uint8_t> data(64, 0x5A);
    writesseen seen;
    uint16_t at = 0;
    for (int i = 0; i < 3000; i++) {
        const uint32_t n = 1 + (i * 37) % 64;
        hwvideowriteblock(at, data.data(), n);
        at = uint16_t(at + n + 1);
        if (seen.keyafter < 0 && pcbiosdata()[biosdatakeytail] != 0x1E)
            seen.keyafter = i;
    }
    seen.entries = entrytimes;
    return seen;
}

// One plane's writes take the model's quickest way, two planes' the general one: the same
// writes must take their interrupts and keys at the same moments either way.
TEST(Pic, PlaneWritesTakeInterruptsAndKeysAsEveryWriteDoes)
{
    const writesseen one = planewrites(0x02), two = planewrites(0x03);
    ASSERT_GE(one.entries.size(), 4u);  // the writes span several timer periods
    EXPECT_EQ(one.entries, two.entries);
    EXPECT_GE(one.keyafter, 0);
    EXPECT_EQ(one.keyafter, two.keyafter);
}

// Palettes to the DAC, 768 bytes at a time, 200 of them, the timer at 1000 clocks: as one block
// each (blocks) or byte after byte: the model time at each IRQ 0 handler's entry and at the end,
// and the colours.
struct dacseen {
    std::vector<int64_t> entries;
    int64_t end = 0;
    std::vector<uint8_t> dac;
};

dacseen palettes(bool blocks, bool trace)
{
    pcconfig config;
    config.trace = trace;
    pcreset(config);
    hwsetmode(0x13);
    entrytimes.clear();
    hwsetvector08(hwhandlervector(timedeoi));
    program(1000);
    std::vector<uint8_t> colours(768);
    for (int k = 0; k < 200; k++) {
        for (int c = 0; c < 768; c++)
            colours[c] = uint8_t((c * 7 + k) & 63);
        hwoutb(portdacwrite, uint8_t(k));  // a start other than 0: the index wraps
        if (blocks)
            hwoutblock(portdacdata, colours.data(), 768);
        else
            for (uint8_t v : colours)
                hwoutb(portdacdata, v);
    }
    dacseen seen;
    seen.entries = entrytimes;
    seen.end = pcnow();
    seen.dac.assign(pcdac(), pcdac() + 768);
    return seen;
}

// The model takes a block to the DAC its quick way while no event falls inside it: the same
// interrupts at the same moments, the same time and the same colours as byte by byte.
TEST(Pic, PaletteBlocksTakeInterruptsAsEveryByteDoes)
{
    for (bool trace : {false, true}) {
        const dacseen blocks = palettes(true, trace), bytes = palettes(false, trace);
        ASSERT_GE(blocks.entries.size(), 4u);  // the palettes span several timer periods
        EXPECT_EQ(blocks.entries, bytes.entries) << "trace " << trace;
        EXPECT_EQ(blocks.end, bytes.end);
        EXPECT_EQ(blocks.dac, bytes.dac);
    }
}

TEST(Pic, VectorWithoutAHandlerFailsLoudly)
{
    zerocostreset();
    hwsetvector08(0x12345678);
    EXPECT_DEATH(pcadvance(pcnanosecondspersecond), "no handler");
}

TEST(Pic, IdleWithNothingToComeFailsLoudly)
{
    zerocostreset();
    hwcli();
    EXPECT_DEATH(hwidle(), "nothing left to wait for");
}

}  // namespace
