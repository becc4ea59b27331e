// pc/seq.cpp: the VGA sequencer (3C4h/3C5h): reset, clocking mode, map mask, memory mode.
#include "pc/machine.h"

void seqwrite(uint8_t index, uint8_t value)
{
    index &= 7;
    pc.seq[index] = value;
    switch (index) {
    case seqreset:  // reset: bit 0 asynchronous, bit 1 synchronous; 03h runs
        break;
    case seqclocking:  // clocking mode: bit 0 8-dot characters, bit 3 dot clock / 2, bit 5 screen off
        timingchanged();
        break;
    case seqmapmask:     // bits 3:0 enable planes 3-0 for CPU writes
    case seqmemorymode:  // bit 2 odd/even off, bit 3 chain-4
        memoryderive();
        break;
    default: break;
    }
}
