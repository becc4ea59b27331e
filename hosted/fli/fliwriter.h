// hosted/fli/fliwriter.h: an FLI writer made from the published format (file magic 0xAF11,
// 320 x 200, 8 bits, frames with magic 0xF1FA, chunks 11 COLOR, 12 LC, 13 BLACK, 15 BRUN,
// 16 COPY, and the ring frame that leads from the last frame back to the first). Used by the
// sample maker and by tests, which also build damaged files from the pieces below.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "format/fli.h"

namespace fli {

using bytes = std::vector<uint8_t>;

// The picture's sizes under the writer's short names; the layout itself is in format/fli.h.
enum { width = fliwidth, height = fliheight, pixelbytes = flipixelbytes, palettebytes = flipalettebytes };

// Appends a little-endian field, as a chunk's data and hand-made damaged files have them.
void append16(bytes& b, uint16_t v);
void append32(bytes& b, uint32_t v);

// ---- Pieces of a file ------------------------------------------------------------------------
// The 128-byte file header.
bytes header(uint16_t frames, uint32_t filesize = 0, uint16_t speed = 5);
// A chunk: its 6-byte head (size, type) and data, padded to an even size.
bytes chunk(uint16_t type, const bytes& data);
// A frame: the 16-byte frame header and its chunks.
bytes frame(const std::vector<bytes>& chunks);

// ---- Chunk encoders (return an empty vector when there is nothing to say) ------------------------
// COLOR: the whole palette when previous is null, else one packet per run of changed colours.
bytes colourchunk(const uint8_t* palette, const uint8_t* previous);
bytes byterunchunk(const uint8_t* pixels);
// LC: the lines from the first to the last changed one, as skips, literals and repeats.
bytes deltachunk(const uint8_t* pixels, const uint8_t* previous);
bytes copychunk(const uint8_t* pixels);
// A whole frame as a writer would choose: the first BLACK, BRUN or COPY, later ones BLACK, LC or
// COPY (the smallest that fits), a COLOR chunk for changed colours, nothing for no change.
bytes encodeframe(const uint8_t* pixels, const uint8_t* palette, const uint8_t* previouspixels,
                  const uint8_t* previouspalette);

// ---- A file, frame by frame ----------------------------------------------------------------
// Keeps only the first and the last frame, so long animations cost no memory.
struct writer {
    FILE* file = nullptr;
    uint16_t frames = 0;
    uint16_t speed = 5;
    bytes firstpixels, firstpalette, lastpixels, lastpalette;

    bool open(const char* name, uint16_t speed = 5);
    bool add(const uint8_t* pixels, const uint8_t* palette);
    // Writes the ring frame and the final header; false when anything failed to be written.
    bool close();
    ~writer();
};

}  // namespace fli
