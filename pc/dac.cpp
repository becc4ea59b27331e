// pc/dac.cpp: the DAC (3C6h pel mask, 3C7h read index / state, 3C8h write index, 3C9h data).
// Colours are three 6-bit accesses, red, green, blue; the index advances after the third and
// wraps from 255 to 0. A write index commits a colour only with its third byte.
#include "pc/machine.h"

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
