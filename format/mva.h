// format/mva.h: the MVA file as both programs see it: the 32-byte header, the chunk codes and
// the three count forms of the copy, fill and skip opcodes. Shared by buildmva and showmva, so
// it stays freestanding (no library calls, plain records, fixed widths).
#pragma once
#include <stdint.h>

#include "format/le.h"

// ---- The header ----------------------------------------------------------------------------
// On disk: magic "MV" (2), x (2), y (2), dx (2), dy (2), alwaysone (2), framecount (2),
// speed (2), datasize (4), reserved (12): 32 bytes, every number little-endian.
enum { mvaheadersize = 32 };

struct mvaheader {
    char magic[2];         // 'M', 'V': the only field a reader checks
    int16_t x;             // window left edge, pixels, multiple of 4
    int16_t y;             // window top row
    int16_t dx;            // window width, pixels, multiple of 4
    int16_t dy;            // window height, rows
    uint16_t alwaysone;    // always 1
    uint16_t framecount;   // frame records in the file
    int16_t speed;         // retraces per frame, as the player paces it
    uint32_t datasize;     // bytes behind the header
    uint8_t reserved[12];  // zero
};

static inline void mvaheaderpack(const mvaheader* h, uint8_t out[mvaheadersize])
{
    out[0] = (uint8_t)h->magic[0];
    out[1] = (uint8_t)h->magic[1];
    putle16(out + 2, (uint16_t)h->x);
    putle16(out + 4, (uint16_t)h->y);
    putle16(out + 6, (uint16_t)h->dx);
    putle16(out + 8, (uint16_t)h->dy);
    putle16(out + 10, h->alwaysone);
    putle16(out + 12, h->framecount);
    putle16(out + 14, (uint16_t)h->speed);
    putle32(out + 16, h->datasize);
    for (int i = 0; i < 12; i++)
        out[20 + i] = h->reserved[i];
}

static inline void mvaheaderunpack(const uint8_t in[mvaheadersize], mvaheader* h)
{
    h->magic[0] = (char)in[0];
    h->magic[1] = (char)in[1];
    h->x = (int16_t)getle16(in + 2);
    h->y = (int16_t)getle16(in + 4);
    h->dx = (int16_t)getle16(in + 6);
    h->dy = (int16_t)getle16(in + 8);
    h->alwaysone = getle16(in + 10);
    h->framecount = getle16(in + 12);
    h->speed = (int16_t)getle16(in + 14);
    h->datasize = getle32(in + 16);
    for (int i = 0; i < 12; i++)
        h->reserved[i] = in[20 + i];
}

static inline int mvamagicok(const mvaheader* h) { return h->magic[0] == 'M' && h->magic[1] == 'V'; }

// ---- The window ----------------------------------------------------------------------------
enum { mvascreenwidth = 320, mvascreenheight = 200 };

// The window a file may name: inside the 320 x 200 screen, on whole quads, at least one quad
// wide and one row high. Positions and sizes as plain ints, so that no sum wraps.
static inline int mvawindowfits(int x, int y, int dx, int dy)
{
    return x >= 0 && x % 4 == 0 && dx > 0 && dx % 4 == 0 && x + dx <= mvascreenwidth && y >= 0 && dy > 0 &&
           y + dy <= mvascreenheight;
}

// ---- Chunk codes, in the order they stand in a frame ----------------------------------------
enum {
    chunkpalette = 0x30,   // '0': first index, count - 1, colours
    chunkfullcopy = 0x24,  // '$': quads copied from the page on display through the latches
    chunkwriteall = 0x25,  // '%': one byte into all four planes
    chunkplane0 = 0x20,    // ' ', '!', '"', '#': one plane each
    chunkplane1 = 0x21,
    chunkplane2 = 0x22,
    chunkplane3 = 0x23,
    endofframe = 0x00,
};

// ---- Opcodes and their three count forms -----------------------------------------------------
// Short form: base OR (n - 1) for n up to 64. Byte count: code, n - 1 (n up to 256).
// Word count: code, n - 1 as a little-endian word.
enum opkind { opcopy = 0, opfill = 1, opskip = 2 };
enum {
    opshortcopy = 0x40,
    opshortfill = 0x80,
    opshortskip = 0xC0,
    opbytecopy = 0x01,
    opbytefill = 0x02,
    opbyteskip = 0x03,
    opwordcopy = 0x11,
    opwordfill = 0x12,
    opwordskip = 0x13,
    opshortmax = 64,
    opbytemax = 256,
};

// Writes the opcode for a run of n positions (1 to 65536) of the given kind and returns the
// byte behind it; a fill's value byte or a literal's data follow there.
static inline uint8_t* mvaputopcode(uint8_t* out, int kind, uint32_t n)
{
    if (n <= opshortmax) {
        *out++ = (uint8_t)((0x40 * (kind + 1)) | (n - 1));
    } else if (n <= opbytemax) {
        *out++ = (uint8_t)(opbytecopy + kind);
        *out++ = (uint8_t)(n - 1);
    } else {
        *out++ = (uint8_t)(opwordcopy + kind);
        putle16(out, (uint16_t)(n - 1));
        out += 2;
    }
    return out;
}

// Reads the opcode at p, of which at most left bytes are there: its kind and count. Returns the
// opcode's length (1, 2 or 3); 0 when p holds no opcode; -1 when its count is cut off.
static inline int mvagetopcode(const uint8_t* p, uint64_t left, int* kind, uint32_t* n)
{
    const uint8_t b = p[0];
    if (b >= opshortcopy) {
        *kind = (b >> 6) - 1;
        *n = (b & 0x3Fu) + 1;
        return 1;
    }
    if (b >= opbytecopy && b <= opbyteskip) {
        if (left < 2)
            return -1;
        *kind = b - opbytecopy;
        *n = p[1] + 1u;
        return 2;
    }
    if (b >= opwordcopy && b <= opwordskip) {
        if (left < 3)
            return -1;
        *kind = b - opwordcopy;
        *n = getle16(p + 1) + 1u;
        return 3;
    }
    return 0;
}
