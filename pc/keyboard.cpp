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
    setword(biosdata_keyhead, bufferstart);
    setword(biosdata_keytail, bufferstart);
    setword(0x80, bufferstart);
    setword(0x82, bufferend);
}

bool keyboardstore(uint16_t key)
{
    uint16_t head = word(biosdata_keyhead);
    uint16_t tail = word(biosdata_keytail);
    if (!pointersvalid(head, tail))
        pcfail("the keyboard buffer pointers (head %04Xh, tail %04Xh) are outside 001Eh-003Dh",
               head, tail);
    uint16_t next = uint16_t(tail + 2);
    if (next == bufferend)
        next = bufferstart;
    if (next == head) {
        tracepush(pctracekey, 0x60, 0);   // full: the BIOS beeps and drops the key
        return false;
    }
    setword(tail, key);
    setword(biosdata_keytail, next);
    tracepush(pctracekey, 0x60, key);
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
}

int pcpendingkeys()
{
    return int(pc.keys.size());
}

// INT 16h functions 00h and 01h give extended keys of the grey keypad with ASCII 00h, as the
// 84-key keyboard had them.
static uint16_t compatible(uint16_t key)
{
    if ((key & 0xFF) == 0xE0 && (key >> 8) != 0)
        return key & 0xFF00;
    return key;
}

int hwkeyready(uint16_t* key)
{
    beginaccess();
    spend(pc.config.costs.bioscall);
    uint16_t head = word(biosdata_keyhead);
    uint16_t tail = word(biosdata_keytail);
    if (head == tail)
        return 0;
    if (!pointersvalid(head, tail))
        pcfail("INT 16h: keyboard buffer pointers outside the buffer");
    if (key)
        *key = compatible(word(head));
    return 1;
}

uint16_t hwreadkey()
{
    beginaccess();
    spend(pc.config.costs.bioscall);
    // The BIOS waits with interrupts enabled and gives the flag back on return.
    bool saved = pc.iflag;
    pc.iflag = true;
    deliver();
    while (word(biosdata_keyhead) == word(biosdata_keytail)) {
        // Without a key to come, only the window or a sink (which may press one when it
        // sees a picture) can still end the wait.
        int64_t t = nextdeliverable();
        if (pc.keys.empty() && !windowactive() && !pc.sink)
            t = never;
        if (t == never) {
            if (pc.config.clock == pcrealtime && windowactive()) {
                waituntil(nextframeevent());   // the window may still bring one
                deliver();
                continue;
            }
            pcfail("INT 16h function 00h waits for a key, and none will ever come%s",
                   pc.isr0 ? " (IRQ 0 is in service: a missing end of interrupt holds IRQ 1)"
                           : "");
        }
        waituntil(t);
        deliver();
    }
    pc.iflag = saved;
    uint16_t head = word(biosdata_keyhead);
    if (!pointersvalid(head, word(biosdata_keytail)))
        pcfail("INT 16h: keyboard buffer pointers outside the buffer");
    uint16_t key = word(head);
    head = uint16_t(head + 2);
    setword(biosdata_keyhead, head == bufferend ? bufferstart : head);
    return compatible(key);
}
