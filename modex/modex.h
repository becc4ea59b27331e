// modex/modex.h: the Mode X display driver: 14 unchained 256-colour modes, two or three
// display pages with flips and pans, the retrace-synchronised timer, palette loads, split
// screen, clip rectangle and palette effects. The player calls it; it reaches the hardware
// only through modex/hw.h.
#pragma once
#include <stdint.h>

// The driver's one record of geometry and of the hand-over fields shared with the retrace
// handler. The main program writes a flip's words or a palette load only while flippending or
// palettecount is 0 and sets that word last; the handler clears it last.
struct displaystaterecord {
    int16_t modenumber;
    uint8_t modeactive;
    uint16_t screenbytes;
    uint16_t screenwidth;
    uint16_t screenheight;
    uint8_t errorflag;
    uint8_t splitactive;
    uint16_t twopages;
    uint16_t threepages;
    int16_t splitline;
    uint16_t splitrows;
    uint16_t firstpage;
    uint16_t secondpage;
    uint16_t thirdpage;
    uint16_t freeoffset;
    uint16_t linebytes;
    uint16_t logicalwidth;
    uint16_t pageheight;
    uint16_t maxxpan;
    int16_t maxypan;
    uint16_t visibleindex;
    uint16_t visiblepage;
    uint16_t hiddenpage;
    uint16_t sparepage;
    int16_t cliptop, clipbottom, clipleft, clipright;
    volatile uint16_t timeron;
    volatile uint16_t flippending;
    uint16_t pendingstartlow;
    uint16_t pendingstarthigh;
    uint16_t pendingpanning;
    uint16_t palettestart;
    volatile uint16_t palettecount;
    uint8_t palettebuffer[768];
};

extern displaystaterecord displaystate;
extern uint8_t doublescan;

// ---- Mode set --------------------------------------------------------------------------------
int16_t vgasetmode(int16_t mode, int16_t width);   // bytes of one screen per plane, or -1
void vgatextmode();
void vgaclear();
void vgaselectplane(uint16_t plane);
void vgawaitretrace();

// ---- Pages and flips -------------------------------------------------------------------------
void vgatwopages(int16_t height);
void vgathreepages(int16_t height);
void vgaflip(int16_t x, int16_t y);
void vgapan(int16_t x, int16_t y);

// ---- Retrace timer ---------------------------------------------------------------------------
void vgastarttimer(uint16_t retraces);
void vgastoptimer();
void vgasetuserroutine(void (*routine)());

// ---- Palettes --------------------------------------------------------------------------------
void vgaloadpalette(const uint8_t* data, uint16_t count, uint16_t start);
