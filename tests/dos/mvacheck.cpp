// tests/dos/mvacheck.cpp: MVACHECK.COM <mva file>: plays the file with the player's own reader
// and the driver, frame by frame and with no retrace timer, and after each flip prints the
// frame's reference line (framecheck.h) from what the VGA holds: CRTC start address, the
// visible page read back plane by plane, and the DAC read back. The test compares the lines
// with the model's.
#include <stdio.h>

#include "modex/modex.h"
#include "player/player.h"
#include "tests/dos/framecheck.h"

namespace {

uint8_t plane[checkpagebytes];
uint8_t dac[768];

uint8_t crtc(uint8_t index)
{
    hwoutb(portcrtc, index);
    return hwinb(portcrtc + 1);
}

void report(unsigned frame)
{
    uint32_t sums[4];
    for (int p = 0; p < 4; p++) {
        hwoutw(portgc, (uint16_t)(p << 8 | gcreadmap));
        for (uint16_t i = 0; i < checkpagebytes; i++)
            plane[i] = hwvideoread((uint16_t)(displaystate.visiblepage + i));
        sums[p] = checksum(plane, checkpagebytes);
    }
    hwoutb(portdacread, 0);
    for (int i = 0; i < 768; i++)
        dac[i] = hwinb(portdacdata);
    unsigned start = (unsigned)crtc(crtcstarthigh) << 8 | crtc(crtcstartlow);
    printf(CHECKLINE, frame, start, (unsigned long)sums[0], (unsigned long)sums[1], (unsigned long)sums[2],
           (unsigned long)sums[3], (unsigned long)checksum(dac, 768));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("Usage mvacheck <mva file>\n");
        return 1;
    }
    vgasetmode(0, 320);
    vgatwopages(200);
    int16_t result = openmva(argv[1]);
    if (result != mvaopened) {
        vgatextmode();
        printf("Error: %i\n", result);
        return result;
    }
    unsigned frame = 0;
    report(frame);
    for (;;) {
        int16_t played = playframe();
        if (played != framedrawn) {
            if (played == framedamaged)
                printf("damaged\n");
            break;
        }
        vgaflip(0, 0);
        report(++frame);
    }
    closemva();
    vgatextmode();
    return 0;
}
