// pc/scanout.cpp: the display side of the VGA. Derives the frame timing from the registers as
// the CRTC counts it (dot clock, totals, display end, retrace), answers input status 1 from it,
// and once per refresh scans video memory out into a picture: start address latched at the
// start of vertical retrace, pel panning latched at the start of the frame, line pitch,
// line compare with the attribute controller's panning rule, row repeat and scan doubling.
#include <algorithm>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "pc/machine.h"

static const int64_t nanosecond = pcnanosecondspersecond;

vgatiming timingfromregisters()
{
    vgatiming t;
    // Miscellaneous output bits 3:2: 00 25.175 MHz, 01 28.322 MHz (10 and 11 are external).
    t.clock = ((pc.misc >> 2) & 3) == 1 ? 28322000 : 25175000;
    uint32_t charwidth = (pc.seq[seqclocking] & 0x01) ? 8 : 9;
    uint32_t halved = (pc.seq[seqclocking] & 0x08) ? 2 : 1;
    t.linedots = (pc.crtc[crtchtotal] + 5u) * charwidth * halved;
    t.hdedots = std::min(t.linedots, (pc.crtc[crtchdisplayend] + 1u) * charwidth * halved);
    uint8_t overflow = pc.crtc[crtcoverflow];
    uint32_t total = pc.crtc[crtcvtotal] | ((overflow & 0x01) << 8) | ((overflow & 0x20) << 4);
    uint32_t displayend = pc.crtc[crtcvdisplayend] | ((overflow & 0x02) << 7) | ((overflow & 0x40) << 3);
    uint32_t retrace = pc.crtc[crtcvretracestart] | ((overflow & 0x04) << 6) | ((overflow & 0x80) << 2);
    t.lines = total + 2;
    t.activelines = std::min(displayend + 1, t.lines - 1);
    t.vrs = retrace;
    // The retrace ends at the first later line whose low four bits match 11h bits 3:0.
    uint32_t length = ((pc.crtc[crtcvretraceend] & 0x0F) - (retrace & 0x0F)) & 0x0F;
    t.vre = retrace + (length ? length : 16);
    return t;
}

// Nanoseconds from dot 0 until dot has begun (rounded up, so that dotat() agrees).
static int64_t dotspan(uint64_t dot)
{
    __int128 n = (__int128)dot * nanosecond;
    return int64_t((n + pc.timing.clock - 1) / pc.timing.clock);
}

static int64_t dottime(uint64_t dot) { return pc.t0 + dotspan(dot); }

static uint64_t dotat(int64_t t)
{
    if (t <= pc.t0)
        return 0;
    return uint64_t((__int128)(t - pc.t0) * pc.timing.clock / nanosecond);
}

static uint64_t framedots() { return uint64_t(pc.timing.linedots) * pc.timing.lines; }

static void buildevents()
{
    pc.events.clear();
    pc.events.push_back({0, eventframestart});
    pc.events.push_back({pc.timing.activelines, eventrender});
    if (pc.timing.vrs < pc.timing.lines)
        pc.events.push_back({pc.timing.vrs, eventlatchstart});
    std::stable_sort(pc.events.begin(), pc.events.end(),
                     [](const frameevent& a, const frameevent& b) { return a.line < b.line; });
}

void timingreset()
{
    pc.timing = timingfromregisters();
    pc.t0 = pc.now;
    pc.framen = 0;
    pc.eventi = 0;
    pc.eventtime = -1;
    unsettle();
    buildevents();
}

// A timing register changed: the counters go on from where they are under the new values.
void timingchanged()
{
    if (pc.events.empty()) {
        timingreset();  // power-on: nothing counted yet
        return;
    }
    vgatiming t = timingfromregisters();
    if (t == pc.timing)
        return;
    pc.torn = true;
    uint64_t pos = dotat(pc.now) % framedots();
    uint32_t line = uint32_t(pos / pc.timing.linedots);
    uint32_t x = uint32_t(pos % pc.timing.linedots);
    pc.timing = t;
    buildevents();
    if (line >= t.lines) {
        line = t.lines - 1;
        x = t.linedots - 1;
    }
    if (x >= t.linedots)
        x = t.linedots - 1;
    uint64_t newpos = uint64_t(line) * t.linedots + x;
    pc.t0 = pc.now - dotspan(newpos);
    pc.framen = 0;
    pc.eventi = 0;
    pc.eventtime = -1;
    unsettle();
    while (pc.eventi < pc.events.size() && uint64_t(pc.events[pc.eventi].line) * t.linedots <= newpos)
        pc.eventi++;
    if (pc.eventi == pc.events.size()) {
        pc.framen = 1;
        pc.eventi = 0;
    }
}

int64_t nextframeevent()
{
    if (pc.eventtime >= 0)
        return pc.eventtime;
    uint64_t dot = pc.framen * framedots() + uint64_t(pc.events[pc.eventi].line) * pc.timing.linedots;
    pc.eventtime = dottime(dot);
    return pc.eventtime;
}

void doframeevent()
{
    frameeventkind kind = pc.events[pc.eventi].kind;
    pc.eventtime = -1;
    unsettle();
    if (++pc.eventi == pc.events.size()) {
        pc.eventi = 0;
        pc.framen++;
    }
    switch (kind) {
    case eventframestart:
        pc.latchedpan = pc.attr[attrindexpelpanning];
        pc.framestarttime = pc.now;
        pc.torn = false;
        break;
    case eventrender:
        pc.refreshes++;
        scanout();
        break;
    case eventlatchstart:
        pc.latchedstart = uint16_t((pc.crtc[crtcstarthigh] << 8) | pc.crtc[crtcstartlow]);
        break;
    }
}

static uint8_t statusatpos(uint64_t pos)
{
    const vgatiming& t = pc.timing;
    uint32_t line = uint32_t(pos / t.linedots);
    uint32_t x = uint32_t(pos % t.linedots);
    uint8_t s = 0;
    if (line >= t.activelines || x >= t.hdedots)
        s |= status1displayoff;
    // CRTC 17h bit 7 clear holds the sync signals inactive.
    if (t.vrs < t.lines && (pc.crtc[crtcmodecontrol] & 0x80)) {
        bool in =
            t.vre <= t.lines ? (line >= t.vrs && line < t.vre) : (line >= t.vrs || line < t.vre - t.lines);
        if (in)
            s |= status1vretrace;
    }
    return s;
}

uint8_t status1at(int64_t t) { return statusatpos(dotat(t) % framedots()); }

int64_t nextstatusedge(int64_t t)
{
    const vgatiming& tm = pc.timing;
    uint64_t frame = framedots();
    uint64_t dot = dotat(t);
    uint64_t base = dot - dot % frame;
    uint64_t pos = dot % frame;
    uint8_t now = statusatpos(pos);
    for (uint32_t k = 0; k < 2 * tm.lines + 4; k++) {
        uint32_t line = uint32_t(pos / tm.linedots);
        uint32_t x = uint32_t(pos % tm.linedots);
        if (line < tm.activelines && x < tm.hdedots)
            pos = uint64_t(line) * tm.linedots + tm.hdedots;
        else
            pos = uint64_t(line + 1) * tm.linedots;
        if (pos >= frame) {
            pos -= frame;
            base += frame;
        }
        if (statusatpos(pos) != now)
            return dottime(base + pos);
    }
    return never;
}

pctiming pcgettiming()
{
    const vgatiming& t = pc.timing;
    pctiming r;
    r.dotclock = double(t.clock);
    r.linedots = t.linedots;
    r.lines = t.lines;
    r.activelines = t.activelines;
    r.retracestart = t.vrs;
    r.retraceend = t.vre;
    r.linehz = r.dotclock / t.linedots;
    r.framehz = r.linehz / t.lines;
    uint32_t rowlines =
        ((pc.crtc[crtcmaxscanline] & 0x1F) + 1u) * ((pc.crtc[crtcmaxscanline] & 0x80) ? 2u : 1u);
    r.width = (pc.crtc[crtchdisplayend] + 1) * 4;
    r.height = int(t.activelines / rowlines);
    return r;
}

// Memory offset of character address a under the CRTC's addressing mode.
static inline uint16_t fetchoffset(uint32_t a, bool dword, bool bytemode, int wrapbit)
{
    if (dword)
        return uint16_t(a << 2);
    if (bytemode)
        return uint16_t(a);
    return uint16_t((a << 1) | ((a >> wrapbit) & 1));
}

// One row of the picture from video memory at address: four planes a quad, as the CRTC's
// addressing mode (byte, word or double word) and the pel panning take them.
static void fetchrow(uint8_t* out, uint32_t address, int width, uint32_t pan, bool bytemode, bool dword,
                     int wrapbit)
{
    uint32_t quads = uint32_t(width) / 4 + 1;
    static uint8_t line[4 * 256 + 8];
    if (pan == 0 && bytemode && !dword) {
        uint32_t c = 0;
#ifdef __SSE2__
        // Sixteen addresses at a time where the row does not wrap at 64 KB: the four
        // planes' bytes interleaved into 64 pixels.
        for (; c + 16 <= uint32_t(width) / 4 && uint16_t(address + c) <= 65536u - 16; c += 16) {
            uint16_t o = uint16_t(address + c);
            __m128i p0 = _mm_loadu_si128((const __m128i*)(pc.planes[0] + o));
            __m128i p1 = _mm_loadu_si128((const __m128i*)(pc.planes[1] + o));
            __m128i p2 = _mm_loadu_si128((const __m128i*)(pc.planes[2] + o));
            __m128i p3 = _mm_loadu_si128((const __m128i*)(pc.planes[3] + o));
            __m128i lo01 = _mm_unpacklo_epi8(p0, p1), hi01 = _mm_unpackhi_epi8(p0, p1);
            __m128i lo23 = _mm_unpacklo_epi8(p2, p3), hi23 = _mm_unpackhi_epi8(p2, p3);
            _mm_storeu_si128((__m128i*)(out + 0), _mm_unpacklo_epi16(lo01, lo23));
            _mm_storeu_si128((__m128i*)(out + 16), _mm_unpackhi_epi16(lo01, lo23));
            _mm_storeu_si128((__m128i*)(out + 32), _mm_unpacklo_epi16(hi01, hi23));
            _mm_storeu_si128((__m128i*)(out + 48), _mm_unpackhi_epi16(hi01, hi23));
            out += 64;
        }
#endif
        for (; c < uint32_t(width) / 4; c++) {
            uint16_t o = uint16_t(address + c);
            out[0] = pc.planes[0][o];
            out[1] = pc.planes[1][o];
            out[2] = pc.planes[2][o];
            out[3] = pc.planes[3][o];
            out += 4;
        }
    } else {
        for (uint32_t c = 0; c < quads; c++) {
            uint16_t o = fetchoffset(address + c, dword, bytemode, wrapbit);
            for (int p = 0; p < 4; p++)
                line[4 * c + p] = pc.planes[p][o];
        }
        memcpy(out, line + pan, size_t(width));
    }
}

// The picture's rows down the raster, as the CRTC walks them: scan doubling, the maximum scan
// line, the line compare (split screen, with its panning rule), the line pitch, the pel mask.
static void drawraster(uint8_t* pixels, int width, int height)
{
    uint8_t msr = pc.crtc[crtcmaxscanline];
    uint32_t maxscan = msr & 0x1F;
    bool doubled = msr & 0x80;
    uint32_t rowlines = (maxscan + 1) * (doubled ? 2 : 1);
    uint32_t pitch = pc.crtc[crtcoffset] * 2u;
    uint32_t linecompare =
        pc.crtc[crtclinecompare] | ((pc.crtc[crtcoverflow] & 0x10) << 4) | ((msr & 0x40) << 3);
    bool dword = pc.crtc[crtcunderline] & 0x40;
    bool bytemode = pc.crtc[crtcmodecontrol] & 0x40;
    int wrapbit = (pc.crtc[crtcmodecontrol] & 0x20) ? 15 : 13;
    bool splitnopan = pc.attr[attrindexmodecontrol] & 0x20;
    uint32_t address = pc.latchedstart + ((pc.crtc[crtcpresetrowscan] >> 5) & 3u);
    uint32_t rowscan = pc.crtc[crtcpresetrowscan] & 0x1F;
    uint32_t pan = (pc.latchedpan & 7u) >> 1;
    bool halfline = false;
    uint32_t last = uint32_t(height) * rowlines;
    for (uint32_t y = 0; y < last; y++) {
        if (y % rowlines == 0)
            fetchrow(pixels + size_t(y / rowlines) * width, address, width, pan, bytemode, dword, wrapbit);
        // End of raster line y: the line compare restarts the picture at address 0.
        if (y == linecompare) {
            address = 0;
            rowscan = 0;
            halfline = false;
            if (splitnopan)
                pan = 0;
            continue;
        }
        if (doubled) {
            halfline = !halfline;
            if (halfline)
                continue;
        }
        if (rowscan >= maxscan) {
            rowscan = 0;
            address += pitch;
        } else {
            rowscan++;
        }
    }
    if (pc.pelmask != 0xFF)
        for (size_t i = 0; i < pc.pixels.size(); i++)
            pixels[i] &= pc.pelmask;
}

void scanout()
{
    uint8_t mode = pc.attr[attrindexmodecontrol];
    // Text and 16-colour graphics are not drawn; nor is a frame whose timing changed on the
    // way (a mode change: the monitor is resynchronising). The refresh still counts and the
    // window still reads its events.
    if (pc.torn) {
        windowpump();  // keep showing the last picture
        return;
    }
    if (!(mode & 0x01) || !(mode & 0x40)) {
        windowframe(nullptr);
        return;
    }
    pctiming size = pcgettiming();
    int width = size.width;
    int height = size.height;
    if (width <= 0 || height <= 0) {
        windowframe(nullptr);
        return;
    }
    // Only a picture someone looks at is built: most refreshes of a headless run have no taker.
    bool tosink = pc.sink && (!pc.sinkwants || pc.sinkwants(pc.sinkcontext));
    if (!tosink && !windowactive() && !pc.config.pictures) {
        windowpump();
        return;
    }
    pc.pixels.resize(size_t(width) * height);
    uint8_t* pixels = pc.pixels.data();
    // Palette address source clear, screen off, sequencer in reset or no sync: no picture.
    bool blank = !(pc.attrindex & attrpaletteaddress) || (pc.seq[seqclocking] & 0x20) ||
                 (pc.seq[seqreset] & 3) != 3 || !(pc.crtc[crtcmodecontrol] & 0x80);
    if (blank) {
        // The whole picture shows the overscan colour.
        memset(pixels, pc.attr[attrindexoverscan], pc.pixels.size());
    } else {
        drawraster(pixels, width, height);
    }
    memcpy(pc.picturedac, pc.dac, sizeof pc.picturedac);
    pc.picture.width = width;
    pc.picture.height = height;
    pc.picture.pixels = pixels;
    pc.picture.dac = pc.picturedac;
    pc.picture.refresh = pc.refreshes;
    pc.picture.time = pc.framestarttime;
    if (tosink)
        pc.sink(pc.picture, pc.sinkcontext);
    windowframe(&pc.picture);
}

void pcsetsink(pcsink sink, void* context, pcsinkwants wants)
{
    pc.sink = sink;
    pc.sinkwants = sink ? wants : nullptr;
    pc.sinkcontext = context;
}

const pcpicture& pclastpicture() { return pc.picture; }
