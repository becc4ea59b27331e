// modex/pages.cpp: two or three display pages behind the split area, and the flip or pan that
// shows a page from a start address and pel panning. While the retrace timer runs the flip is
// only handed over in displaystate; the retrace handler carries it out.
#include "modex/modex.h"

const uint8_t pelpanning[4] = {0, 2, 4, 6};

namespace {

// Pages of equal height from firstpage; refused with a height below one row.
bool setpages(int16_t height, uint16_t pages)
{
    if (height < 1) {
        displaystate.errorflag = 1;
        return false;
    }
    displaystate.visibleindex = 0;
    uint16_t h = static_cast<uint16_t>(displaystate.pageheight / pages);
    if (height < static_cast<int16_t>(h))
        h = static_cast<uint16_t>(height);
    displaystate.pageheight = h;
    if (static_cast<int16_t>(h) > displaystate.clipbottom)
        displaystate.clipbottom = static_cast<int16_t>(h);
    uint16_t size = static_cast<uint16_t>(h * displaystate.linebytes);
    displaystate.visiblepage = displaystate.firstpage;
    displaystate.secondpage = static_cast<uint16_t>(displaystate.firstpage + size);
    displaystate.hiddenpage = displaystate.secondpage;
    displaystate.freeoffset = static_cast<uint16_t>(displaystate.secondpage + size);
    displaystate.maxypan = static_cast<int16_t>(h - displaystate.screenheight + displaystate.splitrows);
    displaystate.errorflag = 0;
    return true;
}

// Start address for pan (x, y) over base. x is split as floor(x / 4) quads and x AND 3 pixels
// so that a negative x pans left instead of indexing outside pelpanning.
void showpanned(uint16_t base, int16_t x, int16_t y)
{
    uint16_t start = static_cast<uint16_t>(base + y * displaystate.linebytes + (x >> 2));
    vgashowstart(start, pelpanning[x & 3]);
}

}  // namespace

void vgatwopages(int16_t height)
{
    if (displaystate.twopages != 0) {
        displaystate.errorflag = 1;
        return;
    }
    if (setpages(height, 2))
        displaystate.twopages = 1;
}

void vgathreepages(int16_t height)
{
    if (displaystate.twopages != 0 || displaystate.threepages != 0) {
        displaystate.errorflag = 1;
        return;
    }
    if (!setpages(height, 3))
        return;
    uint16_t size = static_cast<uint16_t>(displaystate.pageheight * displaystate.linebytes);
    displaystate.thirdpage = static_cast<uint16_t>(displaystate.secondpage + size);
    displaystate.sparepage = displaystate.thirdpage;
    displaystate.freeoffset = static_cast<uint16_t>(displaystate.thirdpage + size);
    displaystate.threepages = 1;
}

void vgaflip(int16_t x, int16_t y)
{
    uint16_t base = displaystate.firstpage;
    if (displaystate.twopages == 1) {
        uint16_t shown = displaystate.hiddenpage;
        displaystate.hiddenpage = displaystate.visiblepage;
        displaystate.visiblepage = shown;
        displaystate.visibleindex ^= 1;
        base = shown;
    } else if (displaystate.threepages == 1) {
        uint16_t shown = displaystate.hiddenpage;
        displaystate.hiddenpage = displaystate.sparepage;
        displaystate.sparepage = displaystate.visiblepage;
        displaystate.visiblepage = shown;
        displaystate.visibleindex = static_cast<uint16_t>((displaystate.visibleindex + 1) % 3);
        base = shown;
    }
    showpanned(base, x, y);
}

void vgapan(int16_t x, int16_t y)
{
    uint16_t base = displaystate.firstpage;
    if (displaystate.twopages == 1 || displaystate.threepages == 1)
        base = displaystate.visiblepage;
    showpanned(base, x, y);
}

void vgashowstart(uint16_t start, uint8_t pel)
{
    uint16_t startlow = vgaword(crtcstartlow, static_cast<uint8_t>(start & 0xFF));
    uint16_t starthigh = vgaword(crtcstarthigh, static_cast<uint8_t>(start >> 8));
    uint16_t panning = vgaword(attrpelpanning, pel);
    if (displaystate.timeron == 1) {
        while (displaystate.flippending != 0)
            hwidle();
        hwcli();
        displaystate.pendingstartlow = startlow;
        displaystate.pendingstarthigh = starthigh;
        displaystate.pendingpanning = panning;
        displaystate.flippending = 1;
        hwsti();
    } else {
        // The start address is taken at the next retrace start, so write it while the display
        // is active; the panning is written inside that retrace.
        for (uint32_t i = 0; i < retracepolls && (hwinb(portstatus1) & status1displayoff); ++i) { }
        hwcli();
        hwoutw(portcrtc, startlow);
        hwoutw(portcrtc, starthigh);
        hwsti();
        vgawaitvretrace(true);
        hwcli();
        hwoutb(portattr, static_cast<uint8_t>(panning & 0xFF));
        hwoutb(portattr, static_cast<uint8_t>(panning >> 8));
        hwsti();
    }
    displaystate.errorflag = 0;
}
