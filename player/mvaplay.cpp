// player/mvaplay.cpp: the reader and decoder of MVA frame records. A frame is read through the
// 8 KB stream buffer and drawn element by element straight into the hidden page: literals and
// fills as block moves, Fullcopy quads through the latches from the page on display, palette
// chunks handed to vgaloadpalette. Called by showmva's play loop, once per frame.
#include "player/player.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef O_BINARY
#define O_BINARY 0  // hosted systems have no text mode for files
#endif

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

mvareaderrecord mvareader = {-1, {}, 0, 0, 0, 0};

// Map mask words for chunk codes 20h to 25h. Fullcopy sets its own, together with the bit mask.
static const uint16_t chunkmasks[6] = {vgaword(seqmapmask, 0x01), vgaword(seqmapmask, 0x02),
                                       vgaword(seqmapmask, 0x04), vgaword(seqmapmask, 0x08),
                                       vgaword(seqmapmask, 0x0F), vgaword(seqmapmask, 0x0F)};

enum {
    mapmaskall = 0x0F00 | seqmapmask,
    bitmasklatches = 0x0000 | gcbitmask,  // every byte written stores the four latches
    bitmaskplain = 0xFF00 | gcbitmask,
};

// Where the next position lands. Positions run row by row, rowquads to a row, linebytes apart;
// a window as wide as the line walks the page straight on, which is a "row" of 65536 quads whose
// step wraps to nothing.
struct cursor {
    uint16_t to;        // destination offset in the page drawn into
    uint16_t rowstart;  // start of the current window row
    uint32_t left;      // quads from to to the row's end: 1 to rowquads
};

// The state of one playframe call.
struct framerecord {
    uint32_t left;       // bytes of this frame still in the file, not yet read
    uint8_t more;        // some are
    uint16_t readpos;    // next byte to decode in streambuffer
    uint16_t dataend;    // end of the bytes read into it
    uint16_t dststart;   // window's first quad in the page drawn into
    uint16_t srcstart;   // and in the page on display
    uint32_t rowquads;   // 1 to 65536
    uint16_t linebytes;  // from one row start to the next, modulo 64 KB
    cursor at;
    uint8_t fullcopy;  // bit mask at 00h: writes store the latches
    uint8_t inchunk;   // a chunk code was met; opcodes before it have no destination
};
static framerecord frame;

enum { elementok = 0, elementshort = 1 };

// Reads until count bytes are in or the file ends; a short count means the end of the data.
static uint32_t readbytes(int handle, uint8_t* to, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        int got = (int)read(handle, to + done, count - done);
        if (got <= 0)
            break;
        done += (uint32_t)got;
    }
    return done;
}

// Moves the k unread bytes to the buffer start and tops it up from the frame's bytes left.
// With nothing unread this is the whole-buffer refill. Never more than 8192 bytes go in.
static void topup()
{
    uint8_t* buffer = mvareader.streambuffer;
    uint16_t k = (uint16_t)(frame.dataend - frame.readpos);
    memmove(buffer, buffer + frame.readpos, k);
    uint32_t space = streambuffersize - k;
    uint32_t want = frame.left > space ? space : frame.left;
    frame.left -= want;
    if (frame.left == 0)
        frame.more = 0;
    uint32_t got = readbytes(mvareader.handle, buffer + k, want);
    if (got < want) {  // the file is shorter than the frame says
        frame.more = 0;
        frame.left = 0;
    }
    frame.dataend = (uint16_t)(k + got);
    frame.readpos = 0;
}

static inline void startrow(cursor& c, uint16_t rowstart)
{
    c.rowstart = rowstart;
    c.to = rowstart;
    c.left = frame.rowquads;
}

// n positions on; a run that reaches the row's end goes on at the next row's start.
static void advancerows(cursor& c, uint32_t n)
{
    n -= c.left;  // positions past the next row's start
    uint32_t rows = n / frame.rowquads;
    uint32_t column = n - rows * frame.rowquads;
    c.rowstart = (uint16_t)(c.rowstart + (rows + 1) * frame.linebytes);
    c.to = (uint16_t)(c.rowstart + column);
    c.left = frame.rowquads - column;
}

static inline void advance(cursor& c, uint32_t n)
{
    if (n < c.left) {
        c.to = (uint16_t)(c.to + n);
        c.left -= n;
    } else {
        advancerows(c, n);
    }
}

enum { runliteral, runfill, runlatch };

static inline void drawpiece(int kind, uint16_t to, const uint8_t* data, uint8_t value, uint32_t n)
{
    if (kind == runliteral) {
        hwvideowriteblock(to, data, n);
    } else if (kind == runfill) {
        hwvideofill(to, value, n);
    } else {
        // Each read loads the latches with the quad of the page on display at the same
        // position, and the write stores them.
        hwvideolatchcopy(to, (uint16_t)(frame.srcstart + (uint16_t)(to - frame.dststart)), n);
    }
}

// Draws n positions, split at the window's row ends; video offsets wrap at 64 KB.
static void drawrun(cursor& c, int kind, const uint8_t* data, uint8_t value, uint32_t n)
{
    if (!frame.inchunk) {
        advance(c, n);
        return;
    }
    while (n >= c.left) {
        uint32_t piece = c.left;
        drawpiece(kind, c.to, data, value, piece);
        if (kind == runliteral)
            data += piece;
        n -= piece;
        startrow(c, (uint16_t)(c.rowstart + frame.linebytes));
    }
    if (n) {
        drawpiece(kind, c.to, data, value, n);
        c.to = (uint16_t)(c.to + n);
        c.left -= n;
    }
}

// A literal that may run past the buffer: copied piece by piece with whole-buffer refills.
static int longliteral(uint32_t n)
{
    for (;;) {
        uint32_t avail = (uint32_t)(frame.dataend - frame.readpos);
        uint32_t piece = n < avail ? n : avail;
        drawrun(frame.at, runliteral, mvareader.streambuffer + frame.readpos, 0, piece);
        frame.readpos = (uint16_t)(frame.readpos + piece);
        n -= piece;
        if (n == 0)
            return elementok;
        if (!frame.more)
            return elementshort;
        topup();  // every refill reads at least a byte or ends the data
    }
}

// A palette chunk whose colours may straddle the end of the data in the buffer.
static int palettechunk()
{
    const uint8_t* p = mvareader.streambuffer + frame.readpos;
    if (frame.dataend - frame.readpos < 3)
        return elementshort;
    uint16_t first = p[1];
    uint16_t count = (uint16_t)(p[2] + 1);
    uint16_t need = (uint16_t)(3 * count);
    frame.readpos = (uint16_t)(frame.readpos + 3);
    uint16_t k = (uint16_t)(frame.dataend - frame.readpos);
    if (need <= k) {
        vgaloadpalette(mvareader.streambuffer + frame.readpos, count, first);
        frame.readpos = (uint16_t)(frame.readpos + need);
        return elementok;
    }
    uint8_t* scratch = mvareader.palettescratch;
    memcpy(scratch, mvareader.streambuffer + frame.readpos, k);
    frame.readpos = frame.dataend;
    if (frame.more)
        topup();
    uint16_t rest = (uint16_t)(need - k);
    if (frame.dataend - frame.readpos < rest)
        return elementshort;
    memcpy(scratch + k, mvareader.streambuffer + frame.readpos, rest);
    frame.readpos = (uint16_t)(frame.readpos + rest);
    vgaloadpalette(scratch, count, first);
    return elementok;
}

static void startchunk(uint8_t code)
{
    if (code == chunkfullcopy) {
        frame.fullcopy = 1;
        hwoutw(portseq, mapmaskall);
        hwoutw(portgc, bitmasklatches);
    } else {
        if (frame.fullcopy) {
            frame.fullcopy = 0;
            hwoutw(portgc, bitmaskplain);
        }
        hwoutw(portseq, chunkmasks[code - chunkplane0]);
    }
    frame.inchunk = 1;
    startrow(frame.at, frame.dststart);
}

// The elements other than the short forms, at frame.readpos: elementok with frame.readpos past
// the element, elementshort when it needs bytes that the frame does not have.
static int longelement()
{
    uint16_t avail = (uint16_t)(frame.dataend - frame.readpos);
    const uint8_t* p = mvareader.streambuffer + frame.readpos;
    uint8_t b = p[0];
    uint16_t used = 1;
    if ((b >= opbytecopy && b <= opbyteskip) || (b >= opwordcopy && b <= opwordskip)) {
        uint16_t countbytes = b < opwordcopy ? 1 : 2;
        if (avail < 1 + countbytes)
            return elementshort;
        // A word count of FFFFh is 65536 positions: the whole plane, wrapping.
        uint32_t n = (countbytes == 1 ? p[1] : getle16(p + 1)) + (uint32_t)1;
        used = (uint16_t)(1 + countbytes);
        switch (b & 0x0F) {
        case opbytecopy:
            if (frame.fullcopy) {
                drawrun(frame.at, runlatch, 0, 0, n);
            } else {
                frame.readpos = (uint16_t)(frame.readpos + used);
                return longliteral(n);
            }
            break;
        case opbytefill:
            if (avail < used + 1)
                return elementshort;
            drawrun(frame.at, runfill, 0, p[used], n);
            used++;
            break;
        default: advance(frame.at, n); break;
        }
    } else if (b >= chunkplane0 && b <= chunkwriteall) {
        startchunk(b);
    } else if (b == chunkpalette) {
        return palettechunk();
    }
    // Any other byte at an opcode position is passed over.
    frame.readpos = (uint16_t)(frame.readpos + used);
    return elementok;
}

// Refill rule: keep at least one whole short element in the buffer, that is, top up once the
// read position reaches dataend - streammargin (at once when fewer bytes are in), and never
// when the frame has no bytes left in the file. Short of that point a short element is whole in
// the buffer, whether more bytes are to come or not.
static inline uint16_t wholepoint(uint16_t dataend)
{
    return dataend > streammargin ? (uint16_t)(dataend - streammargin) : 0;
}

// The short forms of a chunk as wide as the line, up to end or the first other element, nearly
// every element of a frame: one loop for the chunks that write and one for Fullcopy's, each out of
// line, so that each keeps its few values in registers (on DOS an element costs a handful of
// instructions then, instead of dozens). to moves on past what they drew or skipped. end lies a
// whole short element short of the bytes in the buffer, so the byte behind an element is there.
NOINLINE static const uint8_t* shortwrites(const uint8_t* p, const uint8_t* end, uint16_t& to)
{
    uint16_t at = to;
    while (p < end) {
        uint8_t b = *p;
        if (b >= opshortskip) {
            at = (uint16_t)(at + (b - (opshortskip - 1)));
            p++;
        }
        // A processor that pays by the instruction (the 386, DOSBox) takes one quad and the skip
        // behind it on a path of its own; one that guesses its branches ahead (the hosted builds,
        // MVA_GUESSEDBRANCHES) would guess that test wrong at every other write of a busy frame.
#if !defined(MVA_GUESSEDBRANCHES)
        else if (b == opshortcopy) {          // one quad, the commonest write of a dithered picture,
            hwvideowriteblock(at, p + 1, 1);  // and mostly with one quad skipped behind it
            if (p[2] == opshortskip) {
                at = (uint16_t)(at + 2);
                p += 3;
            } else {
                at++;
                p += 2;
            }
        }
#endif
        else if (b >= opshortfill) {
            uint16_t n = (uint16_t)(b - (opshortfill - 1));
            hwvideofill(at, p[1], n);
            at = (uint16_t)(at + n);
            p += 2;
        } else if (b >= opshortcopy) {
            uint16_t n = (uint16_t)(b - (opshortcopy - 1));
            hwvideowriteblock(at, p + 1, n);
            at = (uint16_t)(at + n);
#if defined(MVA_GUESSEDBRANCHES)
            // The skip behind a write, nearly always there, is taken with it; the next element's
            // place is one addition to p from the opcode, the chain the whole loop waits on.
            const uint8_t* behind = p + (b - (opshortcopy - 2));
            if (*behind >= opshortskip) {
                at = (uint16_t)(at + (*behind - (opshortskip - 1)));
                p += b - (opshortcopy - 3);
            } else {
                p = behind;
            }
#else
            p += 1 + n;
#endif
        } else {
            break;
        }
    }
    to = at;
    return p;
}

NOINLINE static const uint8_t* shortlatches(const uint8_t* p, const uint8_t* end, uint16_t& to,
                                            uint16_t fromsource)
{
    uint16_t at = to;
    while (p < end) {
        uint8_t b = *p;
        if (b >= opshortskip) {
            at = (uint16_t)(at + (b - (opshortskip - 1)));
            p++;
        } else if (b == opshortcopy) {
            hwvideolatchcopy(at, (uint16_t)(at + fromsource), 1);
            if (p[1] == opshortskip) {
                at = (uint16_t)(at + 2);
                p += 2;
            } else {
                at++;
                p++;
            }
        } else if (b >= opshortfill) {
            uint16_t n = (uint16_t)(b - (opshortfill - 1));
            hwvideofill(at, p[1], n);
            at = (uint16_t)(at + n);
            p += 2;
        } else if (b >= opshortcopy) {
            // Each read loads the latches with the quad of the page on display at the same
            // position, and the write stores them.
            uint16_t n = (uint16_t)(b - (opshortcopy - 1));
            hwvideolatchcopy(at, (uint16_t)(at + fromsource), n);
            at = (uint16_t)(at + n);
            p++;
        } else {
            break;
        }
    }
    to = at;
    return p;
}

// A window as wide as the line: its one "row" is the whole plane, so a run never needs
// splitting (the block forms wrap at 64 KB as the row does) and the cursor is the destination
// alone, its quads left worked out again at the end. The short forms and, but for a literal not
// wholly in the buffer, the byte and word forms, from pos up to whole; the position it stopped at.
static inline uint16_t fullwidthelements(const uint8_t* buffer, uint16_t pos, uint16_t whole,
                                         uint16_t dataend, cursor& c, uint16_t fromsource, uint8_t fullcopy)
{
    const uint8_t* p = buffer + pos;
    const uint8_t* end = buffer + whole;
    const uint8_t* last = buffer + dataend;
    uint16_t to = c.to;
    while (p < end) {
        p = fullcopy ? shortlatches(p, end, to, fromsource) : shortwrites(p, end, to);
        if (p >= end)
            break;
        uint8_t b = *p;
        uint8_t kind = b & 0x0F;
        if ((b & 0xEC) != 0 || kind == 0)
            break;  // the end byte, a chunk code or anything else
        uint16_t countbytes = b < opwordcopy ? 1 : 2;
        uint32_t n = (countbytes == 1 ? p[1] : getle16(p + 1)) + (uint32_t)1;
        const uint8_t* data = p + 1 + countbytes;
        if (kind == opbyteskip) {
            p = data;
        } else if (kind == opbytefill) {
            hwvideofill(to, *data, n);
            p = data + 1;
        } else if (fullcopy) {
            hwvideolatchcopy(to, (uint16_t)(to + fromsource), n);
            p = data;
        } else if ((uint32_t)(last - data) >= n) {
            hwvideowriteblock(to, data, n);
            p = data + n;
        } else {
            break;
        }
        to = (uint16_t)(to + n);
    }
    c.left = 0x10000u - (uint16_t)(to - c.rowstart);
    c.to = to;
    return (uint16_t)(p - buffer);
}

// Decodes elements up to the end byte: elementok there, elementshort when an element needs
// bytes that the frame does not have. The short forms, nearly every element of a frame, are
// decoded on copies of the read position and the cursor: inside a window row and short of the
// whole point with no checks of the bytes in, else one at a time with them; everything else
// goes through longelement on the frame record.
static int decodeframe()
{
    const uint8_t* buffer = mvareader.streambuffer;
    uint16_t pos = frame.readpos;
    uint16_t dataend = frame.dataend;
    cursor c = frame.at;
    uint16_t srcstart = frame.srcstart;
    uint16_t dststart = frame.dststart;
    uint8_t fullcopy = frame.fullcopy;
    uint8_t inchunk = frame.inchunk;
    for (;;) {
        uint16_t whole = wholepoint(dataend);
        if (!frame.linebytes && inchunk)
            pos =
                fullwidthelements(buffer, pos, whole, dataend, c, (uint16_t)(srcstart - dststart), fullcopy);
        while (pos < whole) {
            uint8_t b = buffer[pos];
            if (b < opshortcopy)
                break;
            uint32_t n = (uint32_t)(b & 0x3F) + 1;
            if (b >= opshortskip) {
                advance(c, n);
                pos++;
                continue;
            }
            if (!inchunk || n >= c.left)
                break;  // no destination yet, or a run that meets the row's end
            uint16_t to = c.to;
            c.to = (uint16_t)(c.to + n);
            c.left -= n;
            if (b >= opshortfill) {
                drawpiece(runfill, to, 0, buffer[pos + 1], n);
                pos = (uint16_t)(pos + 2);
            } else if (!fullcopy) {
                drawpiece(runliteral, to, buffer + pos + 1, 0, n);
                pos = (uint16_t)(pos + 1 + n);
            } else {
                hwvideolatchcopy(to, (uint16_t)(srcstart + (uint16_t)(to - dststart)), n);
                pos++;
            }
        }
        if (pos >= whole && frame.more) {
            frame.readpos = pos;
            topup();
            pos = frame.readpos;
            dataend = frame.dataend;
            continue;
        }
        if (pos == dataend)
            return elementshort;  // the bytes ended before the end byte
        const uint8_t* p = buffer + pos;
        uint8_t b = p[0];
        if (b >= opshortcopy) {
            uint32_t n = (uint32_t)(b & 0x3F) + 1;
            if (b >= opshortskip) {
                advance(c, n);
                pos++;
                continue;
            }
            int kind = b >= opshortfill ? runfill : fullcopy ? runlatch : runliteral;
            uint16_t size = (uint16_t)(kind == runfill ? 2 : kind == runliteral ? 1 + n : 1);
            if ((uint16_t)(dataend - pos) < size)
                return elementshort;
            drawrun(c, kind, p + 1, kind == runfill ? p[1] : 0, n);
            pos = (uint16_t)(pos + size);
            continue;
        }
        frame.at = c;
        frame.readpos = pos;
        if (b == endofframe)
            return elementok;
        if (longelement() != elementok)
            return elementshort;
        pos = frame.readpos;
        dataend = frame.dataend;  // a long literal or a palette may have refilled
        c = frame.at;
        fullcopy = frame.fullcopy;
        inchunk = frame.inchunk;
    }
}

int16_t openmva(const char* name)
{
    int handle = open(name, O_RDONLY | O_BINARY);
    if (handle < 0)
        return mvacannotopen;
    uint8_t raw[mvaheadersize];
    if (readbytes(handle, raw, mvaheadersize) != mvaheadersize) {
        close(handle);
        return mvanotmva;
    }
    mvaheaderunpack(raw, &mvareader.header);
    if (!mvamagicok(&mvareader.header)) {
        close(handle);
        return mvanotmva;
    }
    mvareader.palettescratch = (uint8_t*)malloc(palettescratchsize);
    if (!mvareader.palettescratch) {
        close(handle);
        return mvanoscratch;
    }
    mvareader.streambuffer = (uint8_t*)malloc(streambuffersize);
    if (!mvareader.streambuffer) {
        close(handle);
        free(mvareader.palettescratch);
        mvareader.palettescratch = 0;
        return mvanobuffer;
    }
    mvareader.handle = handle;
    mvareader.framesdone = 0;
    mvareader.damaged = 0;
    return mvaopened;
}

int16_t playframe()
{
    if (mvareader.handle < 0 || mvareader.framesdone >= mvareader.header.framecount)
        return framesalldone;
    if (mvareader.damaged)
        return framedamaged;

    uint16_t linebytes = displaystate.linebytes;
    uint16_t window = (uint16_t)((mvareader.header.x >> 2) + (int32_t)mvareader.header.y * linebytes);
    frame.dststart = (uint16_t)(displaystate.hiddenpage + window);
    frame.srcstart = (uint16_t)(displaystate.visiblepage + window);
    int16_t rowquads = (int16_t)(mvareader.header.dx / 4);
    bool windowed = rowquads > 0 && rowquads < linebytes;
    frame.rowquads = windowed ? (uint32_t)rowquads : 0x10000;
    frame.linebytes = windowed ? linebytes : 0;
    startrow(frame.at, frame.dststart);
    frame.fullcopy = 0;
    frame.inchunk = 0;

    uint8_t length[4];
    if (readbytes(mvareader.handle, length, 4) != 4) {
        mvareader.damaged = 1;  // fewer frames than the header says
        return framedamaged;
    }
    uint32_t total = getle32(length);
    uint32_t want = total;
    frame.left = 0;
    frame.more = 0;
    if (total > streambuffersize) {
        want = streambuffersize;
        frame.left = total - streambuffersize;
        frame.more = 1;
    }
    uint32_t got = readbytes(mvareader.handle, mvareader.streambuffer, want);
    if (got < want) {
        frame.more = 0;
        frame.left = 0;
    }
    frame.dataend = (uint16_t)got;
    frame.readpos = 0;

    int outcome = decodeframe();
    if (frame.fullcopy)
        hwoutw(portgc, bitmaskplain);
    if (outcome != elementok) {
        mvareader.damaged = 1;
        return framedamaged;
    }
    // Bytes behind the end byte are passed over, so that the next record is found.
    while (frame.more) {
        frame.readpos = frame.dataend;
        topup();
    }
    mvareader.framesdone++;
    return framedrawn;
}

void closemva()
{
    if (mvareader.handle >= 0)
        close(mvareader.handle);
    mvareader.handle = -1;
    if (mvareader.palettescratch)
        free(mvareader.palettescratch);
    if (mvareader.streambuffer)
        free(mvareader.streambuffer);
    mvareader.palettescratch = 0;
    mvareader.streambuffer = 0;
}
