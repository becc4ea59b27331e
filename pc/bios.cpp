// pc/bios.cpp: power-on and the BIOS services the player calls: INT 10h function 00h for modes
// 13h and 03h with the standard register tables and default palettes, the BIOS data area, and
// the BIOS's own INT 08h handler (time-of-day count, midnight, motor count, end of interrupt).
#include <string.h>
#include "pc/machine.h"

void pitreset();
void picreset();

struct biosmode {
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gc[9];
    uint8_t attr[21];
};

// Mode 13h: 320 x 200, 256 colours, chain-4, each row scanned twice (maximum scan line 1).
static const biosmode mode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// Mode 03h: 80 x 25 text, 9-dot characters of 16 lines on the 28.322 MHz clock.
static const biosmode mode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

// The IBM VGA BIOS's default 256-colour palette: the 16 EGA colours, 16 grey levels, then
// nine hue wheels of 24 colours (three intensities, each at three saturations), then 8 black.
static void defaultpalette256(uint8_t* dac)
{
    static const uint8_t ega[16][3] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
        {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
        {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
        {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F},
    };
    static const uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                      0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    // Each wheel steps through five levels of its intensity, lowest to highest.
    static const uint8_t levels[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
        {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
    };
    // The wheel from blue through magenta, red, yellow, green and cyan back towards blue, as
    // level numbers of red, green and blue.
    static const uint8_t wheel[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
    };
    memset(dac, 0, 768);
    for (int i = 0; i < 16; i++)
        memcpy(dac + 3 * i, ega[i], 3);
    for (int i = 0; i < 16; i++)
        memset(dac + 3 * (16 + i), greys[i], 3);
    for (int w = 0; w < 9; w++)
        for (int i = 0; i < 24; i++)
            for (int c = 0; c < 3; c++)
                dac[3 * (32 + 24 * w + i) + c] = levels[w][wheel[i][c]];
}

// The 64-colour EGA palette of the text modes: index bits 5-0 are r g b R G B, the small
// letters adding 15h and the capitals 2Ah.
static void defaultpalette64(uint8_t* dac)
{
    memset(dac, 0, 768);
    for (int i = 0; i < 64; i++) {
        dac[3 * i + 0] = uint8_t(((i >> 2) & 1) * 0x2A + ((i >> 5) & 1) * 0x15);
        dac[3 * i + 1] = uint8_t(((i >> 1) & 1) * 0x2A + ((i >> 4) & 1) * 0x15);
        dac[3 * i + 2] = uint8_t(((i >> 0) & 1) * 0x2A + ((i >> 3) & 1) * 0x15);
    }
}

static void loadmode(const biosmode& m)
{
    pc.misc = m.misc;
    memcpy(pc.seq, m.seq, sizeof m.seq);
    memcpy(pc.crtc, m.crtc, sizeof m.crtc);
    memset(pc.gc, 0, sizeof pc.gc);
    memcpy(pc.gc, m.gc, sizeof m.gc);
    memcpy(pc.attr, m.attr, sizeof m.attr);
    pc.attrindex = 0x20;
    pc.attrdata = false;
    pc.pelmask = 0xFF;
    pc.dacwrite = 0;
    pc.dacread = 0;
    pc.dacwritephase = 0;
    pc.dacreadphase = 0;
    pc.dacstate = 0;
    memoryderive();
    timingchanged();
}

static const uint16_t videointerrupt = 0x10;  // a mode set's trace entry names INT 10h

void biossetmode(uint8_t mode)
{
    tracepush(pctracemode, videointerrupt, mode);
    if (mode == biosmode13h) {
        loadmode(mode13);
        defaultpalette256(pc.dac);
        memset(pc.planes, 0, sizeof pc.planes);
    } else if (mode == biosmodetext) {
        // Text is not drawn; the registers are those of the mode and memory is left alone.
        loadmode(mode03);
        defaultpalette64(pc.dac);
    } else {
        pcfail("INT 10h function 00h with mode %02Xh, which the model does not have", mode);
    }
    pc.biosdata[biosdatavideomode] = mode;
}

void hwsetmode(uint8_t mode)
{
    beginaccess();
    biossetmode(mode);
    // The BIOS writes its tables and, for 13h, clears the 64 KB window.
    endaccess(pc.config.costs.bioscall + (mode == biosmode13h ? 65536 * pc.config.costs.videowrite : 0));
}

static const uint32_t ticksperday = 0x1800B0u;  // 1573040: 24 hours of 18.2 Hz ticks

// The BIOS's INT 08h: count the tick, roll over at midnight, run down the diskette motor,
// end the interrupt.
void biosint08()
{
    spend(pc.config.costs.bioscall);
    uint32_t ticks;
    memcpy(&ticks, pc.biosdata + biosdataticks, 4);
    if (++ticks >= ticksperday) {
        ticks = 0;
        pc.biosdata[biosdatamidnight] = 1;
    }
    memcpy(pc.biosdata + biosdataticks, &ticks, 4);
    if (pc.biosdata[biosdatamotorcount])
        pc.biosdata[biosdatamotorcount]--;
    pc.isr0 = false;
}

uint16_t hwbiosword(uint16_t offset)
{
    beginaccess();
    if (offset >= 255)
        return offset == 255 ? pc.biosdata[255] : 0;
    return uint16_t(pc.biosdata[offset] | (pc.biosdata[offset + 1] << 8));
}

uint32_t hwbiosticks()
{
    beginaccess();
    uint32_t ticks;
    memcpy(&ticks, pc.biosdata + biosdataticks, 4);
    return ticks;
}

uint8_t* pcbiosdata() { return pc.biosdata; }

void pcreset(const pcconfig& config)
{
    windowreset();
    pc.config = config;
    pc.quickend = config.clock != pcvirtual                          ? INT64_MIN
                  : config.timelimit > 0 && config.timelimit < never ? config.timelimit + 1
                                                                     : never;
    unsettle();
    pc.now = 0;
    pc.hoststart = hostnow();
    pc.pollarmed = false;
    pc.stall = 0;
    pc.maskedcopies = hostmaskedcopies();
    pc.toggledstatus = 0;
    pc.trace.clear();
    pc.sink = nullptr;
    pc.sinkwants = nullptr;
    pc.sinkcontext = nullptr;
    pc.picture = pcpicture{0, 0, nullptr, pc.picturedac, 0, 0};
    pc.refreshes = 0;
    pc.latchedstart = 0;
    pc.latchedpan = 0;
    pc.framestarttime = 0;
    pc.torn = false;
    memset(pc.planes, 0, sizeof pc.planes);
    memset(pc.latch, 0, sizeof pc.latch);
    memset(pc.biosdata, 0, sizeof pc.biosdata);
    pc.seqindex = pc.gcindex = pc.crtcindex = 0;
    memset(pc.crtc, 0, sizeof pc.crtc);
    pc.events.clear();
    loadmode(mode03);
    defaultpalette64(pc.dac);
    pc.biosdata[biosdatavideomode] = biosmodetext;
    timingreset();
    pitreset();
    picreset();
    keyboardreset();
}
