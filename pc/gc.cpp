// pc/gc.cpp: the VGA graphics controller (3CEh/3CFh): set/reset, data rotate and function,
// read map select, mode (write and read modes), memory map, colour compare, bit mask.
#include "pc/machine.h"

void gcwrite(uint8_t index, uint8_t value)
{
    index &= 15;
    if (index > gcbitmask)
        return;  // no such register
    pc.gc[index] = value;
    memoryderive();
}
