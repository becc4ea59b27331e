// bench/dos/plain13.cpp: PLAIN13.COM <raw file>: the plain way to play the same frames, for the
// speed comparison with SHOWMVA.COM. The file holds frames of 768 DAC bytes and 64000 pixels;
// each frame is read into a buffer outside the program's segment, and at the start of every
// retrace its colours go to the DAC and its pixels are copied straight into A000h in mode 13h.
// A frame that is not copied before the next retrace begins misses a refresh: the program
// counts those with timer channel 0 and prints "frames <n> missed <m>" at the end.
#include <stdio.h>

#include "dos/dos.h"
#include "modex/hw.h"

namespace {

enum : uint16_t {
    framepixels = 64000,
    dacbytes = 768,
    bufferparagraphs = framepixels / 16,
};

uint8_t colours[dacbytes];
uint8_t shown[dacbytes];

// DOS function 4Ah shrinks the .COM's block (it owns all memory) to its 64 KB; 48h then gives a
// block for the frame. 0 when there is no room.
uint16_t allocateframe()
{
    uint16_t psp = doscodesegment();
    uint8_t carry;
    uint16_t ax = 0x4A00;
    asm volatile("pushw %%es\n\tmovw %w2, %%es\n\tint $0x21\n\tsetc %1\n\tpopw %%es"
                 : "+a"(ax), "=qm"(carry)
                 : "r"(psp), "b"((uint16_t)0x1000)
                 : "memory", "cc");
    if (carry)
        return 0;
    ax = 0x4800;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=qm"(carry) : "b"(bufferparagraphs) : "memory", "cc");
    return carry ? 0 : ax;
}

// DOS function 3Fh into segment:0000.
int readfar(int handle, uint16_t segment, uint16_t count)
{
    uint16_t ax = 0x3F00;
    uint8_t carry;
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\tint $0x21\n\tpopw %%ds\n\tsetc %1"
                 : "+a"(ax), "=qm"(carry)
                 : "b"((uint16_t)handle), "r"(segment), "c"(count), "d"((uint16_t)0)
                 : "memory", "cc");
    return carry ? -1 : ax;
}

void copytoscreen(uint16_t segment)
{
    uint16_t si = 0, di = 0, cx = framepixels / 4;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%ds\n\tmovw %w4, %%es\n\t"
                 "rep movsl\n\tpopw %%es\n\tpopw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(segment), "r"((uint16_t)0xA000)
                 : "memory");
}

void waitretracestart()
{
    while (hwinb(portstatus1) & status1vretrace) { }
    while (!(hwinb(portstatus1) & status1vretrace)) { }
}

uint16_t readchannel0()
{
    hwcli();
    hwoutb(portpitcontrol, pitlatch0);
    uint8_t low = hwinb(portpit0);
    uint8_t high = hwinb(portpit0);
    hwsti();
    return (uint16_t)(low | high << 8);
}

void loadchannel0(uint16_t count)
{
    hwcli();
    hwoutb(portpitcontrol, pitmode2lohi);
    hwoutb(portpit0, (uint8_t)count);
    hwoutb(portpit0, (uint8_t)(count >> 8));
    hwsti();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("Usage plain13 <raw file>\n");
        return 1;
    }
    uint16_t buffer = allocateframe();
    if (buffer == 0) {
        printf("Not enough memory\n");
        return 1;
    }
    int handle = dosopen(argv[1], 0);
    if (handle < 0) {
        printf("Cannot open %s\n", argv[1]);
        return 1;
    }
    hwsetmode(0x13);
    loadchannel0(0);  // 65536 counts in mode 2: the BIOS tick keeps its rate, and reads are exact
    waitretracestart();
    uint16_t period;
    {
        uint16_t a = readchannel0();
        waitretracestart();
        period = (uint16_t)(a - readchannel0());
    }
    unsigned frames = 0, missed = 0;
    uint16_t last = 0;
    uint16_t key;
    while (!hwkeyready(&key)) {
        if (dosread(handle, colours, dacbytes) != dacbytes ||
            readfar(handle, buffer, framepixels) != framepixels)
            break;
        waitretracestart();
        uint16_t now = readchannel0();
        // More than one and a half frame periods since the last retrace we copied at: one or
        // more retraces went by without a new frame.
        if (frames > 0) {
            uint32_t elapsed = (uint16_t)(last - now);
            while (elapsed > period + period / 2) {
                missed++;
                elapsed -= period;
            }
        }
        last = now;
        // The DAC is written only when the colours change, as the MVA player does.
        bool changed = frames == 0;
        for (uint16_t i = 0; i < dacbytes && !changed; i++)
            changed = colours[i] != shown[i];
        if (changed) {
            hwoutb(portdacwrite, 0);
            for (uint16_t i = 0; i < dacbytes; i++)
                hwoutb(portdacdata, shown[i] = colours[i]);
        }
        copytoscreen(buffer);
        frames++;
    }
    dosclose(handle);
    hwoutb(portpitcontrol, 0x36);  // back to the BIOS's own mode 3
    hwoutb(portpit0, 0);
    hwoutb(portpit0, 0);
    hwsetmode(0x03);
    printf("frames %u missed %u period %u\n", frames, missed, period);
    return 0;
}
