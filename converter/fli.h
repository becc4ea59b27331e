// converter/fli.h: the FLI reader. The conversion driver opens the animation once with openfli and
// then applies its frames one by one, in file order, with readframe, on top of a copy of the
// frame before. Only the 320 x 200 picture and the chunk types 11, 12, 13, 15 and 16 are read.
#pragma once
#include <stdint.h>

#include "format/fli.h"

// openfli results.
enum fliopenresult {
    fliopened = 0,
    flicannotopen = 1,   // the file cannot be opened
    flinotfli = 2,       // the header's magic is not 0xAF11 (an FLC, or no animation at all)
    flishortheader = 3,  // the file ends inside the 128-byte header
};

// readframe results. 0x1000 + type names a chunk type the reader does not handle; the codes
// below 0x1000 are refusals of damaged data, each used for one fault only.
enum readframeresult {
    frameapplied = 0,
    framebadmagic = 1,       // the frame header's magic is not 0xF1FA
    framenomemory = 2,       // no block for the frame's data: never given, as every frame
                             // passes through the reader's one buffer, and kept apart
    framemissing = 3,        // the file ends where a counted frame should start
    frameshortheader = 4,    // the file ends inside a frame header
    frameshortdata = 5,      // the file ends inside a frame's data
    framebadsize = 6,        // a frame size below the 16 bytes of its own header
    frametoolarge = 7,       // a frame size beyond any 320 x 200 frame (over 16 MiB)
    chunkpastframe = 8,      // a chunk's head or data runs past the end of the frame's data
                             // or its data past the chunk's own size
    linepastpicture = 9,     // a line delta names lines past line 199
    deltapastline = 10,      // a line delta packet writes past column 319
    runpastline = 11,        // a byte-run packet writes past column 319
    colourpastpalette = 12,  // a colour packet runs past entry 255
    chunktypewraps = 13,     // an unknown chunk type of 0xF000 or more (0x1000 + type would wrap)
    chunkbadsize = 14,       // a chunk size below the 6 bytes of its own head
    unknownchunk = 0x1000,   // plus the type
};

// Opens the animation and reads its header; on 0 the file stands at its first frame and
// fliframecount holds the header's frame count.
uint16_t openfli(const char* name);
extern uint16_t fliframecount;

// Applies the next frame's chunks to the pixels and the palette; 0 when applied. On a refusal
// the picture is left as far as the chunks before the bad one changed it. With before given,
// the frame is applied on top of those 64000 pixels instead of on top of pixels' own, as if they
// had been copied in first; a frame that draws every pixel anew spares the copy.
uint16_t readframe(uint8_t* pixels, uint8_t* palette, const uint8_t* before = nullptr);

// The open file's handle, so the driver can refuse an output that names the same file; -1 when
// none is open.
int flihandle();
void closefli();
