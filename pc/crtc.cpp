// pc/crtc.cpp: the CRT controller (3D4h/3D5h), registers 00h-18h. Bit 7 of the vertical
// retrace end register (11h) protects 00h-07h, except the line compare bit 8 in 07h bit 4.
#include "pc/machine.h"

void crtcwrite(uint8_t index, uint8_t value)
{
    if (index > crtclinecompare)
        return;  // no such register on a VGA
    if (index <= crtcoverflow && (pc.crtc[crtcvretraceend] & 0x80)) {
        if (index != crtcoverflow)
            return;
        value = uint8_t((pc.crtc[crtcoverflow] & ~0x10) | (value & 0x10));
    }
    uint8_t old = pc.crtc[index];
    pc.crtc[index] = value;
    if (old == value)
        return;
    switch (index) {
    case crtchtotal:
    case crtchdisplayend:
    case crtcvtotal:
    case crtcoverflow:     // bits 8 (and 9) of the vertical counts
    case crtcmaxscanline:  // bit 5 vertical blank start bit 9, bit 6 line compare bit 9
    case crtcvretracestart:
    case crtcvretraceend:  // bits 3:0 retrace end
    case crtcvdisplayend: timingchanged(); break;
    default: break;  // start address, offset, modes and line compare are read at scan-out
    }
}
