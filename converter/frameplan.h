// converter/frameplan.h: the working arrays of one frame: what each of its six chunks does at
// each quad of the window. The classification fills them (classify.h), the run encoders read
// them (encode.h), frame packing owns one for the whole run and hands it to both.
#pragma once
#include <stdint.h>

enum {
    planquads = 16000,                  // the largest window: 80 quads x 200 rows
    planbitwords = planquads / 64 + 2,  // a bitmap of planquads bits and a word to spare
    planslack = 64,                     // block loads and stores run this far past the last quad
};

// The five chunks that write values, in the order they stand in a record after Fullcopy.
enum { writeallvalues = 0, planevalues = 1 /* and the next three: plane 0 to 3 */, valuechunks = 5 };

// Bit q of a bitmap is bit q % 64 of word q / 64. A value is one byte: a pixel. Where a chunk's
// bit is clear its value is of no account (the encoders leave those quads alone).
struct frameplan {
    uint64_t fullcopy[planbitwords];                     // quad q is copied from the page on display
    uint64_t writes[valuechunks][planbitwords];          // the chunk writes quad q ...
    uint8_t values[valuechunks][planquads + planslack];  // ... with this value
};
