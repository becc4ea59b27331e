// The BIOS keyboard buffer (head 001Ah, tail 001Ch, 16 words from 001Eh, 15 keys at most) and
// INT 16h functions 00h and 01h, with the keys they translate or throw away.
#include <gtest/gtest.h>
#include "modex/hw.h"
#include "pc/pc.h"

namespace {

void zerocostreset()
{
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
}

// Presses keys now and lets the keyboard interrupt store them.
void press(uint16_t key)
{
    pcpresskey(key, pcnow());
    hwidle();
}

TEST(Keyboard, HeadAndTailWalkTheRingAndWrap)
{
    zerocostreset();
    EXPECT_EQ(hwbiosword(biosdatakeyhead), 0x1E);
    EXPECT_EQ(hwbiosword(biosdatakeytail), 0x1E);
    uint16_t key;
    EXPECT_EQ(hwkeyready(&key), 0);
    // Twenty keys, read as they come: the pointers go round the 16 words once.
    for (uint16_t i = 0; i < 20; i++) {
        press(uint16_t(0x1E61 + i));
        uint16_t expectedtail = uint16_t(0x1E + 2 * ((i + 1) % 16));
        ASSERT_EQ(hwbiosword(biosdatakeytail), expectedtail) << i;
        ASSERT_EQ(hwkeyready(&key), 1);
        EXPECT_EQ(key, 0x1E61 + i);
        EXPECT_EQ(hwreadkey(), 0x1E61 + i);
        EXPECT_EQ(hwbiosword(biosdatakeyhead), expectedtail);
    }
}

TEST(Keyboard, FifteenKeysFitAndTheSixteenthIsDropped)
{
    zerocostreset();
    for (uint16_t i = 0; i < 16; i++)
        press(uint16_t(0x0200 + i));
    EXPECT_EQ(hwbiosword(biosdatakeyhead), 0x1E);
    EXPECT_EQ(hwbiosword(biosdatakeytail), 0x3C);  // tail + 2 would meet the head
    for (uint16_t i = 0; i < 15; i++)
        EXPECT_EQ(hwreadkey(), 0x0200 + i);
    uint16_t key;
    EXPECT_EQ(hwkeyready(&key), 0);
}

TEST(Keyboard, ExtendedKeysAsInt16hFunctions00hAnd01hGiveThem)
{
    zerocostreset();
    press(0x48E0);  // grey up arrow: stored with E0h
    press(0x4800);  // keypad up arrow
    press(0x011B);  // Esc
    EXPECT_EQ(pcbiosdata()[0x1E], 0xE0);
    uint16_t key;
    ASSERT_EQ(hwkeyready(&key), 1);
    EXPECT_EQ(key, 0x4800);
    EXPECT_EQ(hwreadkey(), 0x4800);
    EXPECT_EQ(hwreadkey(), 0x4800);
    EXPECT_EQ(hwreadkey(), 0x011B);
}

// Keys of the enhanced keyboard that the 84-key functions do not know: 01h removes them and
// looks at the next key, 00h removes them and waits for another. Each is followed by Esc.
TEST(Keyboard, Functions00hAnd01hThrowAwayKeysOnlyTheEnhancedFunctionsKnow)
{
    struct {
        uint16_t stored;
        uint16_t given;  // 0: thrown away
    } cases[] = {
        {0x8500, 0},       // F11
        {0x8600, 0},       // F12
        {0x8700, 0},       // Shift-F11
        {0x8A00, 0},       // Ctrl-F12
        {0x8C00, 0},       // Alt-F12
        {0x8DE0, 0},       // Ctrl and grey up arrow
        {0x84E0, 0x8400},  // Ctrl and grey PgUp: known to the 84-key keyboard
        {0xE00D, 0x1C0D},  // keypad Enter
        {0xE02F, 0x352F},  // keypad /
        {0x3B00, 0x3B00},  // F1
    };
    for (auto& c : cases) {
        for (int function : {0x00, 0x01}) {
            zerocostreset();
            press(c.stored);
            press(0x011B);
            uint16_t key = 0;
            if (function == 0x01) {
                ASSERT_EQ(hwkeyready(&key), 1);
            } else {
                key = hwreadkey();
            }
            EXPECT_EQ(key, c.given ? c.given : 0x011B) << std::hex << c.stored << " function " << function;
            int left = (hwbiosword(biosdatakeytail) - hwbiosword(biosdatakeyhead) + 32) % 32 / 2;
            EXPECT_EQ(left, (c.given ? 2 : 1) - (function == 0x00)) << std::hex << c.stored;
        }
    }
    // Alone in the buffer: 01h finds nothing and leaves the buffer empty; 00h waits for another.
    zerocostreset();
    press(0x8600);
    uint16_t key;
    EXPECT_EQ(hwkeyready(&key), 0);
    EXPECT_EQ(hwbiosword(biosdatakeyhead), hwbiosword(biosdatakeytail));
    press(0x8600);
    pcpresskey(0x1E61, pcnow() + pcnanosecondspersecond / 10);
    EXPECT_EQ(hwreadkey(), 0x1E61);
    EXPECT_GE(pcnow(), pcnanosecondspersecond / 10);
}

TEST(Keyboard, ReadKeyWaitsForAKeyPressedLater)
{
    zerocostreset();
    int64_t at = pcnanosecondspersecond / 2;
    pcpresskey(0x1C0D, at);
    EXPECT_EQ(hwbiosword(biosdatakeyhead), hwbiosword(biosdatakeytail));
    EXPECT_EQ(hwreadkey(), 0x1C0D);
    EXPECT_GE(pcnow(), at);
    EXPECT_LT(pcnow(), at + 1000000);
    // The BIOS clock ran meanwhile: about nine ticks in half a second.
    EXPECT_EQ(hwbiosticks(), 9u);
}

TEST(Keyboard, ReadKeyWithNoKeyToComeFailsLoudly)
{
    zerocostreset();
    EXPECT_DEATH(hwreadkey(), "none will ever come");
}

}  // namespace
