// modex/split.cpp: the split screen, whose rows from the split line down show video memory from
// offset 0 without flips or pans, reserved in front of the pages; and the stored clip rectangle
// for drawing code.
#include "modex/modex.h"

namespace {

constexpr uint8_t attrmode_nosplitpan = 0x20;   // attribute 10h bit 5
constexpr uint8_t overflow_compare8 = 0x10;     // CRTC 07h bit 4: line compare bit 8
constexpr uint8_t maxscanline_compare9 = 0x40;  // CRTC 09h bit 6: line compare bit 9

int16_t onscreen(int16_t line)
{
    if (line < 0)
        return 0;
    if (line > static_cast<int16_t>(displaystate.screenheight))
        return static_cast<int16_t>(displaystate.screenheight);
    return line;
}

// The line compare counts scan lines: with rows on two scan lines, the split after row r - 1
// is at scan line 2r - 1. Row 0 is scan line 0, not 1023, which would turn the split off.
uint16_t comparevalue(int16_t row)
{
    if (doublescan == 1 && row > 0)
        return static_cast<uint16_t>((2 * row - 1) & 0x3FF);
    return static_cast<uint16_t>(row & 0x3FF);
}

// The three registers change inside one retrace with interrupts off, so no frame shows a
// split made of old and new bits.
void setlinecompare(int16_t row)
{
    uint16_t v = comparevalue(row);
    vgawaitretrace();
    hwcli();
    hwoutw(portcrtc, vgaword(crtclinecompare, static_cast<uint8_t>(v & 0xFF)));
    hwoutb(portcrtc, crtcoverflow);
    uint8_t overflow = hwinb(portcrtcdata);
    overflow = static_cast<uint8_t>((overflow & ~overflow_compare8) | ((v & 0x100) ? overflow_compare8 : 0));
    hwoutw(portcrtc, vgaword(crtcoverflow, overflow));
    hwoutb(portcrtc, crtcmaxscanline);
    uint8_t maxscanline = hwinb(portcrtcdata);
    maxscanline = static_cast<uint8_t>((maxscanline & ~maxscanline_compare9) |
                                       ((v & 0x200) ? maxscanline_compare9 : 0));
    hwoutw(portcrtc, vgaword(crtcmaxscanline, maxscanline));
    hwsti();
}

bool splitrefused()
{
    if (displaystate.splitactive != 1 || displaystate.modenumber > 4) {
        displaystate.errorflag = 1;
        return true;
    }
    return false;
}

}  // namespace

void vgasetsplit(int16_t line)
{
    // Pages already laid out from offset 0 would overlap the split area: three pages are
    // refused as two are. Without a mode there is no line length to lay the area out by.
    if (displaystate.modeactive == 0 || displaystate.twopages != 0 || displaystate.threepages != 0 ||
        displaystate.splitactive != 0) {
        displaystate.errorflag = 1;
        return;
    }
    // Reading 3DAh makes the next 3C0h write an index; the retrace handler reads 3DAh too, so
    // it must not come between index and data.
    hwcli();
    hwinb(portstatus1);
    hwoutb(portattr, attrmodecontrol);
    uint8_t modecontrol = hwinb(portattrread);
    hwoutb(portattr, static_cast<uint8_t>(modecontrol | attrmode_nosplitpan));
    hwsti();

    displaystate.splitactive = 1;
    displaystate.splitline = onscreen(line);
    setlinecompare(displaystate.splitline);
    displaystate.splitrows = static_cast<uint16_t>(displaystate.screenheight - displaystate.splitline);
    uint16_t size = static_cast<uint16_t>(displaystate.splitrows * displaystate.linebytes);
    displaystate.firstpage = size;
    displaystate.secondpage = size;
    displaystate.thirdpage = size;
    displaystate.pageheight = static_cast<uint16_t>((65535u - size) / displaystate.linebytes);
    if (static_cast<int16_t>(displaystate.pageheight) > displaystate.clipbottom)
        displaystate.clipbottom = static_cast<int16_t>(displaystate.pageheight);
    displaystate.maxypan = static_cast<int16_t>(displaystate.pageheight - displaystate.splitline);
    vgashowstart(size, pelpanning[0]);
}

void vgahidesplit()
{
    if (splitrefused())
        return;
    displaystate.maxypan = static_cast<int16_t>(displaystate.pageheight - displaystate.screenheight);
    displaystate.splitrows = 0;
    setlinecompare(static_cast<int16_t>(displaystate.screenheight));
    displaystate.errorflag = 0;
}

void vgashowsplit()
{
    if (splitrefused())
        return;
    displaystate.maxypan = static_cast<int16_t>(displaystate.pageheight - displaystate.splitline);
    displaystate.splitrows = static_cast<uint16_t>(displaystate.screenheight - displaystate.splitline);
    setlinecompare(displaystate.splitline);
    displaystate.errorflag = 0;
}

void vgamovesplit(int16_t line)
{
    if (splitrefused())
        return;
    if (line < displaystate.splitline) {
        displaystate.errorflag = 0;
        return;
    }
    line = onscreen(line);
    displaystate.maxypan = static_cast<int16_t>(displaystate.pageheight - line);
    displaystate.splitrows = static_cast<uint16_t>(displaystate.screenheight - line);
    setlinecompare(line);
    displaystate.errorflag = 0;
}

void vgasetclip(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    displaystate.clipleft = x1 < x2 ? x1 : x2;
    displaystate.clipright = x1 < x2 ? x2 : x1;
    displaystate.cliptop = y1 < y2 ? y1 : y2;
    displaystate.clipbottom = y1 < y2 ? y2 : y1;
}
