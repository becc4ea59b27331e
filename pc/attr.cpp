// pc/attr.cpp: the attribute controller at 3C0h. One port for index and data, selected by a
// flip-flop that reading 3DAh resets to "index". Bit 5 of the index (palette address source)
// must be set for the screen to show; the sixteen palette registers take writes only while it
// is clear.
#include "pc/machine.h"

void attrportwrite(uint8_t value)
{
    if (!pc.attrdata) {
        pc.attrindex = value & 0x3F;
        pc.attrdata = true;
        return;
    }
    pc.attrdata = false;
    uint8_t index = pc.attrindex & 0x1F;
    if (index > attrindexlast)
        return;
    if (index < attrindexmodecontrol && (pc.attrindex & attrpaletteaddress))
        return;  // palette locked while the screen shows
    pc.attr[index] = value;
}

uint8_t attrportread()
{
    uint8_t index = pc.attrindex & 0x1F;
    return index <= attrindexlast ? pc.attr[index] : 0;
}
