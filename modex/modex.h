// modex/modex.h: the Mode X display driver: 14 unchained 256-colour modes, two or three
// display pages with flips and pans, the retrace-synchronised timer, palette loads, split
// screen, clip rectangle and palette effects. The player calls it; it reaches the hardware
// only through modex/hw.h.
#pragma once
#include <stdint.h>
#include "modex/hw.h"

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
int16_t vgasetmode(int16_t mode, int16_t width);  // bytes of one screen per plane, or -1
void vgatextmode();
void vgaclear();
void vgaselectplane(uint16_t plane);
// Waits for the start of the next vertical retrace: out of the one under way, if any, then into
// the next. Every driver routine that waits for a retrace comes through here or vgawaitvretrace.
// False when a wait gave up (vgawaitvretrace).
bool vgawaitretrace();
// The vertical retrace bit of input status 1, for the waits that need only be inside a retrace
// (a run of DAC writes, the retrace handler) or outside one.
inline bool vgainretrace() { return (hwinb(portstatus1) & status1vretrace) != 0; }
// Waits until the retrace bit is set (inretrace) or clear. A VGA whose bit never changes would
// hold the wait for ever: it gives up after retracepolls reads, far more than a refresh lasts on
// any bus (a read takes 0.2 to 2 microseconds), and returns false.
enum : uint32_t { retracepolls = 1u << 20 };
bool vgawaitvretrace(bool inretrace);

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

// ---- Index/data pairs --------------------------------------------------------------------
// The one 16-bit write of an index/data pair: index in the low byte, value in the high byte.
constexpr uint16_t vgaword(uint8_t index, uint8_t value)
{
    return static_cast<uint16_t>(index | (value << 8));
}

// ---- The mode table --------------------------------------------------------------------------
// One record per mode: the miscellaneous output byte (0: keep what mode 13h set), the CRTC
// words written over mode 13h (index in the low byte, value in the high byte, ascending, so that
// 00h-07h go before the 11h that protects them again), and the visible size.
struct moderecord {
    uint8_t misc;
    uint8_t count;
    const uint16_t* crtc;
    uint16_t width;
    uint16_t height;
};
enum { modecount = 14 };
extern const moderecord modetable[modecount];

// Logical width step of vgasetmode: w pixels per row (at least the mode's width). Returns the
// bytes of one screen per plane, or -1 (compare as the 16-bit 0xFFFF: a wide screen's size can
// look negative) when w is 2048 or more or the screen would not fit in the 64 KB of a plane;
// a refused width changes nothing.
int16_t vgasetwidth(int16_t width);

// ---- Retrace timer state ---------------------------------------------------------------------
struct timerstaterecord {
    uint16_t refreshrate;       // frames per second, 1193000 / frameperiod
    uint32_t tickcount;         // handler runs since the handler was installed
    uint16_t frameperiod;       // timer counts from one retrace start to the next
    uint16_t timerreload;       // frameperiod - 100: the interrupt comes just before retrace
    uint16_t chainaccumulator;  // frame periods modulo 65536, for the old handler's rate
    void (*volatile userroutine)();
    volatile uint16_t inuserroutine;
    uint8_t privatestack[256];  // the user routine runs here, not on the interrupted stack
    volatile int16_t retracessinceflip;
    int16_t retracesperflip;
    hwvector oldhandler;  // interrupt 08h before vgastarttimer
    // 1 while the timer runs at the nominal rate because the retrace could not be measured:
    // channel 0 counts whole frame periods by itself, the handler does not wait for a retrace
    // that its input status cannot show, and a flip's start address, written at one run, is
    // taken by the VGA before the next: flippending is cleared only then, so that the page it
    // leaves is not drawn into while still on display. One flip takes two runs.
    uint8_t timerpaced;
};
extern timerstaterecord timerstate;

// One frame in timer counts, measured at the retrace; repeated until two measurements agree.
// 0 when no measurement of more than 100 counts could be had (a retrace bit that toggles at
// every read, or one that never changes): vgastarttimer then runs the timer at the mode's
// nominal rate (vganominalperiod), with timerpaced set.
uint16_t vgacalibrate();
// The frame period in timer counts that the current mode's registers give on a standard VGA:
// its dot clock (25.175 or 28.322 MHz), horizontal and vertical totals, mode 13h's where the
// mode's record leaves them.
uint16_t vganominalperiod();
// Interrupt 08h while the timer runs: the pending flip and palette at the retrace, the user
// routine, then the end of interrupt or the old handler at its old average rate.
void vgaretracehandler();

// ---- Palette records -------------------------------------------------------------------------
// A start index, a count and the colours, 3 bytes each. The count byte holds at most 255: a
// record read with 256 colours stores 0, which writing, rotating and dimming take as no colours.
// Records are usually smaller than this: only count colours need room.
struct paletterecord {
    uint8_t start;
    uint8_t count;
    uint8_t colours[768];
};
void vgareadpalette(paletterecord* record, uint16_t count, uint16_t start);
void vgareadpaletteraw(uint8_t* buffer, uint16_t count, uint16_t start);

// ---- Split screen and clip rectangle ---------------------------------------------------------
void vgasetsplit(int16_t line);
void vgahidesplit();
void vgashowsplit();
void vgamovesplit(int16_t line);
void vgasetclip(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// ---- Palette utilities -----------------------------------------------------------------------
void vgawritepalette(const paletterecord* record);
void vgawritepaletteat(paletterecord* record, uint16_t start);
void vgasetcolor(uint16_t index, uint16_t r, uint16_t g, uint16_t b);
void vgarotatepalette(paletterecord* record, uint16_t direction);
void vgarotatepaletteraw(uint8_t* buffer, uint16_t direction, uint16_t count);
uint16_t vgadimpalette(const paletterecord* source, paletterecord* destination, uint16_t intensity);
void vgawritedimmed(const paletterecord* record, uint16_t intensity);

// ---- Shared by the page and split routines ---------------------------------------------------
// Pel panning values for x mod 4: 256-colour pixels move 1 pixel per 2 units.
extern const uint8_t pelpanning[4];
// Shows video memory from start with the given pel panning: handed to the retrace handler while
// the timer runs, else written at the next retrace. Sets errorflag to 0.
void vgashowstart(uint16_t start, uint8_t pel);
