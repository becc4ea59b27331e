// pc/dac.cpp: the DAC (3C6h pel mask, 3C7h read index / state, 3C8h write index, 3C9h data).
// Colours are three 6-bit accesses, red, green, blue; the index advances after the third and
// wraps from 255 to 0. A write index commits a colour only with its third byte.
#include "pc/machine.h"
#include <string.h>

void dacportwrite(uint16_t port, uint8_t value)
{
    switch (port) {
    case portpelmask: pc.pelmask = value; break;
    case portdacread:
        pc.dacread = value;
        pc.dacreadphase = 0;
        pc.dacwrite = uint8_t(value + 1);  // one address register inside
        pc.dacstate = 3;
        break;
    case portdacwrite:
        pc.dacwrite = value;
        pc.dacwritephase = 0;
        pc.dacstate = 0;
        break;
    case portdacdata:
        pc.dacpending[pc.dacwritephase++] = value & 0x3F;
        if (pc.dacwritephase == 3) {
            uint8_t* colour = pc.dac + 3 * pc.dacwrite;
            colour[0] = pc.dacpending[0];
            colour[1] = pc.dacpending[1];
            colour[2] = pc.dacpending[2];
            pc.dacwritephase = 0;
            pc.dacwrite++;
        }
        break;
    default: break;
    }
}

// A palette load's bytes to the data port in one call: the same steps as dacportwrite's, byte
// after byte, the phase and index in registers meanwhile (the colour stores could otherwise be
// taken to change them).
void dacdatablock(const uint8_t* data, uint16_t count)
{
    uint8_t phase = pc.dacwritephase, index = pc.dacwrite;
    uint8_t pending[3] = {pc.dacpending[0], pc.dacpending[1], pc.dacpending[2]};
    for (uint16_t i = 0; i < count; i++) {
        pending[phase++] = data[i] & 0x3F;
        if (phase == 3) {
            uint8_t* colour = pc.dac + 3 * index;
            colour[0] = pending[0];
            colour[1] = pending[1];
            colour[2] = pending[2];
            phase = 0;
            index++;
        }
    }
    memcpy(pc.dacpending, pending, 3);
    pc.dacwritephase = phase;
    pc.dacwrite = index;
}

uint8_t dacportread(uint16_t port)
{
    switch (port) {
    case portpelmask: return pc.pelmask;
    case portdacread: return pc.dacstate;
    case portdacwrite: return pc.dacwrite;
    case portdacdata: {
        uint8_t value = pc.dac[3 * pc.dacread + pc.dacreadphase];
        if (++pc.dacreadphase == 3) {
            pc.dacreadphase = 0;
            pc.dacread++;
        }
        return value;
    }
    default: return 0xFF;
    }
}
