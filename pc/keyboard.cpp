// pc/keyboard.cpp: the BIOS keyboard buffer in the data area (16 words at 001Eh-003Dh, head at
// 001Ah, tail at 001Ch, so at most 15 keys), the keyboard interrupt's store, and INT 16h
// functions 00h (wait and take) and 01h (look). Keys pressed ahead of time wait in a queue of
// the model's own until their time comes and IRQ 1 can be served.
#include <algorithm>
#include "pc/machine.h"

static const uint16_t bufferstart = 0x1E;
static const uint16_t bufferend = 0x3E;

static uint16_t word(uint16_t offset)
{
    return uint16_t(pc.biosdata[offset] | (pc.biosdata[offset + 1] << 8));
}

static void setword(uint16_t offset, uint16_t value)
{
    pc.biosdata[offset] = uint8_t(value);
    pc.biosdata[offset + 1] = uint8_t(value >> 8);
}

// The buffer limits the BIOS really uses, checked so that a program that wrote nonsense into
// the data area cannot make the model store outside it.
static bool pointersvalid(uint16_t head, uint16_t tail)
{
    return head >= bufferstart && head < bufferend && tail >= bufferstart && tail < bufferend &&
           head % 2 == 0 && tail % 2 == 0;
}

void keyboardreset()
{
    pc.keys.clear();
    quickderive();
    setword(biosdatakeyhead, bufferstart);
    setword(biosdatakeytail, bufferstart);
    setword(biosdatakeybufferstart, bufferstart);
    setword(biosdatakeybufferend, bufferend);
}

bool keyboardstore(uint16_t key)
{
    uint16_t head = word(biosdatakeyhead);
    uint16_t tail = word(biosdatakeytail);
    if (!pointersvalid(head, tail))
        pcfail("the keyboard buffer pointers (head %04Xh, tail %04Xh) are outside 001Eh-003Dh", head, tail);
    uint16_t next = uint16_t(tail + 2);
    if (next == bufferend)
        next = bufferstart;
    if (next == head) {
        tracepush(pctracekey, portkeyboard, 0);  // full: the BIOS beeps and drops the key
        return false;
    }
    setword(tail, key);
    setword(biosdatakeytail, next);
    tracepush(pctracekey, portkeyboard, key);
    return true;
}

void pcpresskey(uint16_t key, int64_t at)
{
    if (at < pc.now)
        at = pc.now;
    pendingkey k{at, key};
    auto place = std::upper_bound(pc.keys.begin(), pc.keys.end(), k,
                                  [](const pendingkey& a, const pendingkey& b) { return a.at < b.at; });
    pc.keys.insert(place, k);
    quickderive();
}

// INT 16h functions 00h and 01h serve the 84-key keyboard's programs, as an AT BIOS with the
// enhanced keyboard translates for them: the grey keys' E0h becomes 00h, keypad Enter and
// keypad / (stored with E0h as their scan code) get their main keys' codes, and keys that only
// functions 10h and 11h know are thrown away: scan codes above 84h (F11, F12 and their Shift,
// Ctrl and Alt forms at 85h-8Ch, the Ctrl and Alt forms of the grey keys) and the F0h fill-ins.
// False: the function removes the key and looks at the next one.
static bool compatible(uint16_t* key)
{
    uint8_t scan = uint8_t(*key >> 8), ascii = uint8_t(*key);
    if (scan == 0xE0) {
        *key = uint16_t((ascii == 0x0D || ascii == 0x0A ? 0x1C : 0x35) << 8 | ascii);
        return true;
    }
    if (scan > 0x84)
        return false;
    if (ascii == 0xF0)
        return scan == 0;
    if (ascii == 0xE0 && scan != 0)
        *key = uint16_t(scan << 8);
    return true;
}

static void removehead()
{
    uint16_t head = uint16_t(word(biosdatakeyhead) + 2);
    setword(biosdatakeyhead, head == bufferend ? bufferstart : head);
}

int hwkeyready(uint16_t* key)
{
    beginaccess();
    spend(pc.config.costs.bioscall);
    for (;;) {
        uint16_t head = word(biosdatakeyhead);
        uint16_t tail = word(biosdatakeytail);
        if (head == tail)
            return 0;
        if (!pointersvalid(head, tail))
            pcfail("INT 16h: keyboard buffer pointers outside the buffer");
        uint16_t found = word(head);
        if (compatible(&found)) {
            if (key)
                *key = found;
            return 1;
        }
        removehead();
    }
}

// Function 00h's wait, with interrupts enabled: takes the next key out of the buffer as stored.
static uint16_t waitforkey()
{
    while (word(biosdatakeyhead) == word(biosdatakeytail)) {
        // Without a key to come, only the window or a sink (which may press one when it
        // sees a picture) can still end the wait.
        const bool nonetocome = pc.keys.empty() && !windowactive() && !pc.sink;
        if (nonetocome || !waitstep())
            pcfail("INT 16h function 00h waits for a key, and none will ever come%s",
                   pc.isr0 ? " (IRQ 0 is in service: a missing end of interrupt holds IRQ 1)" : "");
    }
    uint16_t head = word(biosdatakeyhead);
    if (!pointersvalid(head, word(biosdatakeytail)))
        pcfail("INT 16h: keyboard buffer pointers outside the buffer");
    uint16_t key = word(head);
    removehead();
    return key;
}

uint16_t hwreadkey()
{
    beginaccess();
    spend(pc.config.costs.bioscall);
    // The BIOS waits with interrupts enabled and gives the flag back on return.
    bool saved = pc.iflag;
    pc.iflag = true;
    deliver();
    for (;;) {
        uint16_t key = waitforkey();
        if (compatible(&key)) {
            pc.iflag = saved;
            return key;
        }
    }
}
