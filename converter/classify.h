// converter/classify.h: the classification of a frame's quads, called by frame packing once per
// frame: which chunks bring each quad of the page being drawn (showing the frame two back) to the
// current frame, by the fixed order of rules, into a frameplan.
#pragma once
#include <stdint.h>

#include "converter/frameplan.h"
#include "converter/simd.h"

enum { firstframe = 0, secondframe = 1, laterframe = 2 };  // which comparisons a frame makes

// What one classification reads: the three frames (320 pixels a row) and the window.
struct quadsource {
    int stage;                // firstframe, secondframe or laterframe
    const uint8_t* current;   // frame n
    const uint8_t* previous;  // frame n - 1, read from secondframe on (on display)
    const uint8_t* twoback;   // frame n - 2, read on laterframe (in the page being drawn)
    int x, y;                 // the window's left pixel (a multiple of 4) and top row
    int rowquads, rows;       // its quads a row and its rows: at most planquads quads
};

// A quad's decision byte: bits 0 to 3: planes that get their own pixel; bit 4: Fullcopy; bit 5:
// Writeall, with bits 6 and 7 naming the pixel whose value is written.
enum { decfullcopy = 0x10, decwriteall = 0x20 };

// Clears the plan's bitmaps for the window and classifies every quad into it, with the widest
// variant that the build and the processor have.
void classifyframe(const quadsource& s, frameplan& plan);

// The variants, each giving the same plan bits and the same values where a bit is set: quad by
// quad in plain C++ (every build, DOS's among them), sixteen quads at a time with SSE2, with
// AVX2 (only where haveavx2()), and with AVX-512, sixteen to a register (only where
// haveavx512()).
void classifyplain(const quadsource& s, frameplan& plan);
#if defined(MVA_SSE2)
void classifysse2(const quadsource& s, frameplan& plan);
#endif
#if defined(MVA_AVX2)
void classifyavx2(const quadsource& s, frameplan& plan);
#endif
#if defined(MVA_AVX512)
void classifyavx512(const quadsource& s, frameplan& plan);
#endif

// The decisions from three small tables: each part of a quad's index (its pairs, its pixels as
// the frame two back, as the previous frame) names a candidate decision and a rank, and the
// candidate of the highest rank is the quad's decision (the ranks never tie). The tables are
// indexed by the part's low six bits; the two four-bit parts' tables repeat every 16 entries.
struct rankedtable {
    uint8_t decision[64], rank[64];
};
struct rankedtables {
    rankedtable pairs, twoback, previous;
};
extern const rankedtables ranked;

#if defined(MVA_SSE2)
// The SSE2 variant's look-up: the decision of every 14-bit index (bits 0 to 5: pairs of equal
// pixels inside the quad; 6 to 9: pixel j as the frame two back; 10 to 13: pixel j as the
// previous frame), one table for each stage.
struct decisiontable {
    uint8_t d[3][1 << 14];
    uint8_t gatherslack[4];  // the AVX2 variant's four-byte gather of the last entry reads past it
};
extern const decisiontable decisions;
#endif
