// modex/effects.cpp: palette effects on paletterecords: writing a record at its own or another
// start, one colour at once, rotation by one place in memory, and darkening into a copy or
// straight into the DAC.
#include "modex/modex.h"

#include <string.h>

namespace {

constexpr uint16_t dimmedrun = 41;  // colours written per retrace check

// Intensity 127 leaves a colour as it is, 64 or less makes every 6-bit component 0.
uint8_t dimamount(uint16_t intensity) { return static_cast<uint8_t>((255 - (intensity & 0xFF)) & 127); }

uint8_t dimmed(uint8_t component, uint8_t amount)
{
    return component >= amount ? static_cast<uint8_t>(component - amount) : 0;
}

}  // namespace

void vgawritepalette(const paletterecord* record)
{
    vgaloadpalette(record->colours, record->count, record->start);
}

void vgawritepaletteat(paletterecord* record, uint16_t start)
{
    record->start = static_cast<uint8_t>(start & 0xFF);
    vgawritepalette(record);
}

void vgasetcolor(uint16_t index, uint16_t r, uint16_t g, uint16_t b)
{
    // The retrace handler may write the DAC index: keep it out until the colour is complete.
    hwcli();
    hwoutb(portdacwrite, static_cast<uint8_t>(index & 0xFF));
    hwoutb(portdacdata, static_cast<uint8_t>(r & 0xFF));
    hwoutb(portdacdata, static_cast<uint8_t>(g & 0xFF));
    hwoutb(portdacdata, static_cast<uint8_t>(b & 0xFF));
    hwsti();
}

void vgarotatepalette(paletterecord* record, uint16_t direction)
{
    vgarotatepaletteraw(record->colours, direction, record->count);
}

void vgarotatepaletteraw(uint8_t* buffer, uint16_t direction, uint16_t count)
{
    // A count of 0 holds no colours (a 256-colour read stores 0): there is nothing to move.
    if (count < 2)
        return;
    uint8_t held[3];
    uint32_t last = (count - 1u) * 3u;
    if (direction != 0) {
        memcpy(held, buffer, 3);
        memmove(buffer, buffer + 3, last);
        memcpy(buffer + last, held, 3);
    } else {
        memcpy(held, buffer + last, 3);
        memmove(buffer + 3, buffer, last);
        memcpy(buffer, held, 3);
    }
}

uint16_t vgadimpalette(const paletterecord* source, paletterecord* destination, uint16_t intensity)
{
    uint8_t amount = dimamount(intensity);
    uint8_t count = source->count;
    destination->start = source->start;
    destination->count = count;
    uint16_t lit = 0;
    for (uint16_t i = 0; i < count * 3u; ++i) {
        uint8_t c = dimmed(source->colours[i], amount);
        destination->colours[i] = c;
        lit |= c;
    }
    return lit != 0 ? 1 : 0;
}

void vgawritedimmed(const paletterecord* record, uint16_t intensity)
{
    uint8_t count = record->count;
    if (count == 0)
        return;
    uint8_t amount = dimamount(intensity);
    vgawaitretrace();
    const uint8_t* colour = record->colours;
    for (uint16_t i = 0; i < count; ++i, colour += 3) {
        hwcli();
        hwoutb(portdacwrite, static_cast<uint8_t>((record->start + i) & 0xFF));
        hwoutb(portdacdata, dimmed(colour[0], amount));
        hwoutb(portdacdata, dimmed(colour[1], amount));
        hwoutb(portdacdata, dimmed(colour[2], amount));
        hwsti();
        if ((i + 1) % dimmedrun == 0) {
            vgawaitvretrace(true);
        }
    }
}
