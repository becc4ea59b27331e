// format/mva.h: the MVA file as both programs see it: the 32-byte header, the chunk codes and
// the three count forms of the copy, fill and skip opcodes. Shared by buildmva and showmva, so
// it stays freestanding (no library calls, plain records, fixed widths).
#pragma once
#include <stdint.h>

// ---- Little-endian fields, whatever the host ------------------------------------------------
static inline uint16_t mvaget16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t mvaget32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void mvaput16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void mvaput32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// ---- The header ----------------------------------------------------------------------------
// On disk: magic "MV" (2), x (2), y (2), dx (2), dy (2), alwaysone (2), framecount (2),
// speed (2), datasize (4), reserved (12): 32 bytes, every number little-endian.
enum { mvaheadersize = 32 };

struct mvaheader {
    char magic[2];        // 'M', 'V': the only field a reader checks
    int16_t x;            // window left edge, pixels, multiple of 4
    int16_t y;            // window top row
    int16_t dx;           // window width, pixels, multiple of 4
    int16_t dy;           // window height, rows
    uint16_t alwaysone;   // always 1
    uint16_t framecount;  // frame records in the file
    int16_t speed;        // retraces per frame, as the player paces it
    uint32_t datasize;    // bytes behind the header
    uint8_t reserved[12]; // zero
};

static inline void mvaheaderpack(const mvaheader* h, uint8_t out[mvaheadersize])
{
    out[0] = (uint8_t)h->magic[0];
    out[1] = (uint8_t)h->magic[1];
    mvaput16(out + 2, (uint16_t)h->x);
    mvaput16(out + 4, (uint16_t)h->y);
    mvaput16(out + 6, (uint16_t)h->dx);
    mvaput16(out + 8, (uint16_t)h->dy);
    mvaput16(out + 10, h->alwaysone);
    mvaput16(out + 12, h->framecount);
    mvaput16(out + 14, (uint16_t)h->speed);
    mvaput32(out + 16, h->datasize);
    for (int i = 0; i < 12; i++)
        out[20 + i] = h->reserved[i];
}

static inline void mvaheaderunpack(const uint8_t in[mvaheadersize], mvaheader* h)
{
    h->magic[0] = (char)in[0];
    h->magic[1] = (char)in[1];
    h->x = (int16_t)mvaget16(in + 2);
    h->y = (int16_t)mvaget16(in + 4);
    h->dx = (int16_t)mvaget16(in + 6);
    h->dy = (int16_t)mvaget16(in + 8);
    h->alwaysone = mvaget16(in + 10);
    h->framecount = mvaget16(in + 12);
    h->speed = (int16_t)mvaget16(in + 14);
    h->datasize = mvaget32(in + 16);
    for (int i = 0; i < 12; i++)
        h->reserved[i] = in[20 + i];
}

static inline int mvamagicok(const mvaheader* h) { return h->magic[0] == 'M' && h->magic[1] == 'V'; }

// ---- Chunk codes, in the order they stand in a frame ----------------------------------------
enum {
    chunkpalette = 0x30,  // '0': first index, count - 1, colours
    chunkfullcopy = 0x24, // '$': quads copied from the page on display through the latches
    chunkwriteall = 0x25, // '%': one byte into all four planes
    chunkplane0 = 0x20,   // ' ', '!', '"', '#': one plane each
    chunkplane1 = 0x21,
    chunkplane2 = 0x22,
    chunkplane3 = 0x23,
    endofframe = 0x00,
};

static inline int mvaischunkcode(uint8_t b) { return (b >= chunkplane0 && b <= chunkwriteall) || b == chunkpalette; }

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
        mvaput16(out, (uint16_t)(n - 1));
        out += 2;
    }
    return out;
}
