// modex/modeset.cpp: the 14 unchained 256-colour modes, set over BIOS mode 13h from modetable,
// the logical width, and the small helpers around them (clear, plane select, retrace wait).
// The player sets mode 0 at start and text mode at the end.
#include "modex/modex.h"

#include <string.h>

displaystaterecord displaystate;
uint8_t doublescan;

namespace {

// Mode 13h's maximum scan line: two scan lines per row, the doubling the unchained modes keep
// unless their record sets 09h.
constexpr uint8_t mode13maxscanline = 0x41;
constexpr uint8_t maxscanlinerows = 0x1F;  // scan lines per row, less one
constexpr uint8_t vretraceend_protect = 0x80;
constexpr uint8_t memorymode_unchained = 0x06;  // chain-4 and odd/even off
constexpr uint8_t reset_hold = 0x01;
constexpr uint8_t reset_run = 0x03;
constexpr uint8_t allplanes = 0x0F;

const uint16_t mode0crtc[] = {vgaword(0x14, 0x00), vgaword(0x17, 0xE3)};
const uint16_t mode1crtc[] = {
    vgaword(0x06, 0x0D), vgaword(0x07, 0x3E), vgaword(0x09, 0x41), vgaword(0x10, 0xEA), vgaword(0x11, 0xAC),
    vgaword(0x12, 0xDF), vgaword(0x14, 0x00), vgaword(0x15, 0xE7), vgaword(0x16, 0x06), vgaword(0x17, 0xE3)};
const uint16_t mode2crtc[] = {vgaword(0x00, 0x6B), vgaword(0x01, 0x59), vgaword(0x02, 0x5A),
                              vgaword(0x03, 0x8E), vgaword(0x04, 0x5E), vgaword(0x05, 0x8A),
                              vgaword(0x14, 0x00), vgaword(0x17, 0xE3)};
const uint16_t mode3crtc[] = {
    vgaword(0x00, 0x6B), vgaword(0x01, 0x59), vgaword(0x02, 0x5A), vgaword(0x03, 0x8E), vgaword(0x04, 0x5E),
    vgaword(0x05, 0x8A), vgaword(0x06, 0x0D), vgaword(0x07, 0x3E), vgaword(0x09, 0x41), vgaword(0x10, 0xEA),
    vgaword(0x11, 0xAC), vgaword(0x12, 0xDF), vgaword(0x13, 0x2D), vgaword(0x14, 0x00), vgaword(0x15, 0xE7),
    vgaword(0x16, 0x06), vgaword(0x17, 0xE3)};
const uint16_t mode4crtc[] = {
    vgaword(0x00, 0x6E), vgaword(0x01, 0x5D), vgaword(0x02, 0x5E), vgaword(0x03, 0x91), vgaword(0x04, 0x62),
    vgaword(0x05, 0x8F), vgaword(0x06, 0x62), vgaword(0x07, 0xF0), vgaword(0x09, 0x61), vgaword(0x0F, 0x31),
    vgaword(0x10, 0x37), vgaword(0x11, 0x89), vgaword(0x12, 0x33), vgaword(0x13, 0x2F), vgaword(0x14, 0x00),
    vgaword(0x15, 0x3C), vgaword(0x16, 0x5C), vgaword(0x17, 0xE3)};
const uint16_t mode5crtc[] = {vgaword(0x09, 0x40), vgaword(0x14, 0x00), vgaword(0x17, 0xE3)};
const uint16_t mode6crtc[] = {
    vgaword(0x06, 0x0D), vgaword(0x07, 0x3E), vgaword(0x09, 0x40), vgaword(0x10, 0xEA), vgaword(0x11, 0xAC),
    vgaword(0x12, 0xDF), vgaword(0x14, 0x00), vgaword(0x15, 0xE7), vgaword(0x16, 0x06), vgaword(0x17, 0xE3)};
const uint16_t mode7crtc[] = {vgaword(0x00, 0x6B), vgaword(0x01, 0x59), vgaword(0x02, 0x5A),
                              vgaword(0x03, 0x8E), vgaword(0x04, 0x5E), vgaword(0x05, 0x8A),
                              vgaword(0x09, 0x40), vgaword(0x14, 0x00), vgaword(0x17, 0xE3)};
const uint16_t mode8crtc[] = {
    vgaword(0x00, 0x6B), vgaword(0x01, 0x59), vgaword(0x02, 0x5A), vgaword(0x03, 0x8E), vgaword(0x04, 0x5E),
    vgaword(0x05, 0x8A), vgaword(0x06, 0x0D), vgaword(0x07, 0x3E), vgaword(0x09, 0x40), vgaword(0x10, 0xEA),
    vgaword(0x11, 0xAC), vgaword(0x12, 0xDF), vgaword(0x13, 0x2D), vgaword(0x14, 0x00), vgaword(0x15, 0xE7),
    vgaword(0x16, 0x06), vgaword(0x17, 0xE3)};
const uint16_t mode9crtc[] = {
    vgaword(0x00, 0x6B), vgaword(0x01, 0x59), vgaword(0x02, 0x5A), vgaword(0x03, 0x8E), vgaword(0x04, 0x5E),
    vgaword(0x05, 0x8A), vgaword(0x09, 0x40), vgaword(0x10, 0x88), vgaword(0x11, 0x85), vgaword(0x12, 0x67),
    vgaword(0x13, 0x2D), vgaword(0x14, 0x00), vgaword(0x15, 0x6D), vgaword(0x16, 0xBA), vgaword(0x17, 0xE3)};
const uint16_t mode10crtc[] = {
    vgaword(0x00, 0x6E), vgaword(0x01, 0x5D), vgaword(0x02, 0x5E), vgaword(0x03, 0x91), vgaword(0x04, 0x62),
    vgaword(0x05, 0x8F), vgaword(0x06, 0x62), vgaword(0x07, 0x0F), vgaword(0x09, 0x40), vgaword(0x0F, 0x31),
    vgaword(0x10, 0x37), vgaword(0x11, 0x89), vgaword(0x12, 0x33), vgaword(0x13, 0x2F), vgaword(0x14, 0x00),
    vgaword(0x15, 0x3C), vgaword(0x16, 0x5C), vgaword(0x17, 0xE3)};
const uint16_t mode11crtc[] = {
    vgaword(0x00, 0x6E), vgaword(0x01, 0x5D), vgaword(0x02, 0x5E), vgaword(0x03, 0x91), vgaword(0x04, 0x62),
    vgaword(0x05, 0x8F), vgaword(0x06, 0x62), vgaword(0x07, 0xF0), vgaword(0x09, 0x60), vgaword(0x0F, 0x31),
    vgaword(0x10, 0x37), vgaword(0x11, 0x89), vgaword(0x12, 0x33), vgaword(0x13, 0x2F), vgaword(0x14, 0x00),
    vgaword(0x15, 0x3C), vgaword(0x16, 0x5C), vgaword(0x17, 0xE3)};
const uint16_t mode12crtc[] = {vgaword(0x00, 0x5F), vgaword(0x01, 0x3F), vgaword(0x02, 0x42),
                               vgaword(0x03, 0x9F), vgaword(0x04, 0x4C), vgaword(0x05, 0x00),
                               vgaword(0x14, 0x00), vgaword(0x17, 0xE3)};
const uint16_t mode13crtc[] = {
    vgaword(0x00, 0x5F), vgaword(0x01, 0x3F), vgaword(0x02, 0x42), vgaword(0x03, 0x9F),
    vgaword(0x04, 0x4C), vgaword(0x05, 0x00), vgaword(0x06, 0x0D), vgaword(0x07, 0x3E),
    vgaword(0x09, 0x41), vgaword(0x10, 0xEA), vgaword(0x11, 0xAC), vgaword(0x12, 0xDF),
    vgaword(0x14, 0x00), vgaword(0x15, 0xE7), vgaword(0x16, 0x06), vgaword(0x17, 0xE3)};

template <unsigned n> constexpr uint8_t countof(const uint16_t (&)[n]) { return static_cast<uint8_t>(n); }

// Pixels of one row from the offset register (13h counts words of 2 bytes, 4 pixels a byte).
uint16_t linebytesfor(int16_t width)
{
    uint16_t w = width >= static_cast<int16_t>(displaystate.screenwidth) ? static_cast<uint16_t>(width)
                                                                         : displaystate.screenwidth;
    return static_cast<uint16_t>((w / 8) * 2);
}

// Whether a logical width can be programmed: the offset register holds w / 8 in 8 bits, and
// one screen of it must fit in a plane's 64 KB (the step's result and freeoffset are 16-bit).
bool widthfits(int16_t width, uint16_t screenwidth, uint16_t screenheight)
{
    if (width >= 2048)
        return false;
    uint16_t w = width >= static_cast<int16_t>(screenwidth) ? static_cast<uint16_t>(width) : screenwidth;
    uint32_t screen = static_cast<uint32_t>((w / 8) * 2) * screenheight;
    return screen <= 0xFFFF;
}

// Two scan lines per row when the record leaves mode 13h's 09h or sets it doubled: such modes
// count the line compare in scan lines.
uint8_t rowsdoubled(const moderecord& record)
{
    uint8_t maxscanline = mode13maxscanline;
    for (uint8_t i = 0; i < record.count; ++i)
        if ((record.crtc[i] & 0xFF) == crtcmaxscanline)
            maxscanline = static_cast<uint8_t>(record.crtc[i] >> 8);
    return (maxscanline & maxscanlinerows) == 1 ? 1 : 0;
}

}  // namespace

const moderecord modetable[modecount] = {
    {0x00, countof(mode0crtc), mode0crtc, 320, 200},   {0xE3, countof(mode1crtc), mode1crtc, 320, 240},
    {0xE7, countof(mode2crtc), mode2crtc, 360, 200},   {0xE7, countof(mode3crtc), mode3crtc, 360, 240},
    {0xE7, countof(mode4crtc), mode4crtc, 376, 282},   {0xE3, countof(mode5crtc), mode5crtc, 320, 400},
    {0xE3, countof(mode6crtc), mode6crtc, 320, 480},   {0xE7, countof(mode7crtc), mode7crtc, 360, 400},
    {0xE7, countof(mode8crtc), mode8crtc, 360, 480},   {0xE7, countof(mode9crtc), mode9crtc, 360, 360},
    {0xE7, countof(mode10crtc), mode10crtc, 376, 308}, {0xE7, countof(mode11crtc), mode11crtc, 376, 564},
    {0xE3, countof(mode12crtc), mode12crtc, 256, 200}, {0xE3, countof(mode13crtc), mode13crtc, 256, 240},
};

int16_t vgasetmode(int16_t mode, int16_t width)
{
    // The handler must not stay on interrupt 08h once timeron is cleared below: it would
    // outlive the program, and a later vgastarttimer would chain it to itself.
    vgastoptimer();
    memset(&displaystate, 0, sizeof displaystate);
    if (mode < 0 || mode >= modecount)
        return -1;
    const moderecord& record = modetable[mode];
    if (!widthfits(width, record.width, record.height))
        return -1;

    displaystate.modenumber = mode;
    displaystate.modeactive = 1;
    doublescan = rowsdoubled(record);

    vgaclear();
    hwsetmode(biosmode13h);
    hwoutw(portseq, vgaword(seqmemorymode, memorymode_unchained));
    hwoutw(portseq, vgaword(seqreset, reset_hold));
    if (record.misc != 0)
        hwoutb(portmisc, record.misc);
    hwoutw(portseq, vgaword(seqreset, reset_run));
    hwoutb(portcrtc, crtcvretraceend);
    uint8_t vretraceend = hwinb(portcrtcdata);
    hwoutw(portcrtc, vgaword(crtcvretraceend, vretraceend & ~vretraceend_protect));
    for (uint8_t i = 0; i < record.count; ++i)
        hwoutw(portcrtc, record.crtc[i]);
    hwoutw(portseq, vgaword(seqmapmask, allplanes));
    hwvideofill(0, 0, 65536);

    displaystate.screenwidth = record.width;
    displaystate.screenbytes = static_cast<uint16_t>(record.width / 4);
    displaystate.screenheight = record.height;
    return vgasetwidth(width);
}

int16_t vgasetwidth(int16_t width)
{
    if (!widthfits(width, displaystate.screenwidth, displaystate.screenheight))
        return -1;
    uint16_t linebytes = linebytesfor(width);
    hwoutw(portcrtc, vgaword(crtcoffset, static_cast<uint8_t>(linebytes / 2)));
    displaystate.linebytes = linebytes;
    displaystate.clipright = static_cast<int16_t>(linebytes);
    displaystate.maxxpan = static_cast<uint16_t>((linebytes - displaystate.screenbytes) * 4);
    displaystate.logicalwidth = static_cast<uint16_t>(linebytes * 4);
    displaystate.pageheight = static_cast<uint16_t>(65535u / linebytes);
    displaystate.clipbottom = static_cast<int16_t>(displaystate.pageheight);
    displaystate.maxypan = static_cast<int16_t>(displaystate.pageheight - displaystate.screenheight);
    displaystate.freeoffset = static_cast<uint16_t>(linebytes * displaystate.screenheight);
    return static_cast<int16_t>(displaystate.freeoffset);
}

void vgatextmode()
{
    vgaclear();
    hwsetmode(biosmodetext);
}

void vgaclear()
{
    hwoutw(portseq, vgaword(seqmapmask, allplanes));
    if (vgawaitvretrace(true))
        vgawaitvretrace(false);
    hwvideofill(0, 0, 65536);
}

void vgaselectplane(uint16_t plane)
{
    plane &= 3;
    hwoutw(portseq, vgaword(seqmapmask, static_cast<uint8_t>(1 << plane)));
    hwoutw(portgc, vgaword(gcreadmap, static_cast<uint8_t>(plane)));
}

bool vgawaitvretrace(bool inretrace)
{
    for (uint32_t i = 0; i < retracepolls; ++i)
        if (vgainretrace() == inretrace)
            return true;
    return false;
}

bool vgawaitretrace() { return vgawaitvretrace(false) && vgawaitvretrace(true); }
