// modex/palette.cpp: colours into and out of the DAC. While the retrace timer runs a load is
// handed to the retrace handler through palettebuffer; otherwise it is written at the retrace
// in runs short enough to end before the retrace does. The frame decoder loads every palette
// chunk through here.
#include "modex/modex.h"

#include <string.h>

namespace {

constexpr uint16_t directrun = 61;  // colours written per retrace check

}  // namespace

void vgaloadpalette(const uint8_t* data, uint16_t count, uint16_t start)
{
    // palettebuffer and the DAC hold 256 colours; more would run past the buffer.
    if (count > 256)
        count = 256;
    if (displaystate.timeron == 1) {
        while (displaystate.palettecount != 0)
            hwidle();
        memcpy(displaystate.palettebuffer, data, count * 3u);
        displaystate.palettestart = start;
        displaystate.palettecount = count;
        return;
    }
    if (count == 0)
        return;
    // The timer is stopped, so no handler writes the DAC index between ours and the data.
    vgawaitretrace();
    for (uint16_t i = 0; i < count; ++i) {
        hwoutb(portdacwrite, static_cast<uint8_t>((start + i) & 0xFF));
        hwoutb(portdacdata, data[i * 3]);
        hwoutb(portdacdata, data[i * 3 + 1]);
        hwoutb(portdacdata, data[i * 3 + 2]);
        if ((i + 1) % directrun == 0) {
            vgawaitvretrace(true);
        }
    }
}

void vgareadpalette(paletterecord* record, uint16_t count, uint16_t start)
{
    record->start = static_cast<uint8_t>(start & 0xFF);
    record->count = static_cast<uint8_t>(count & 0xFF);
    vgareadpaletteraw(record->colours, count, start);
}

void vgareadpaletteraw(uint8_t* buffer, uint16_t count, uint16_t start)
{
    vgawaitretrace();
    // The retrace handler writes the DAC index: keep it out between the index and the data.
    hwcli();
    hwoutb(portdacread, static_cast<uint8_t>(start & 0xFF));
    for (uint32_t i = 0; i < count * 3u; ++i)
        buffer[i] = hwinb(portdacdata);
    hwsti();
}
