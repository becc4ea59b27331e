// converter/driver.h: buildmva, the conversion driver, as a library. convertfli takes a record of
// what to convert and gives back the status and the message the program prints; the classic
// command line (buildmvacommand, buildmva) reads its arguments into that record and prints. Callers:
// converter/main.cpp and dos/buildmva.cpp (the programs), mva make, the page, tests, fuzzers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/mva.h"

enum buildstatus {
    buildok = 0,
    buildusage = 1,         // no arguments (usage text) or no memory for the frame buffers
    buildbadinput = 2,      // openfli refused the input
    buildbadframe = 3,      // readframe refused a frame
    buildcannotcreate = 4,  // the output or the map file cannot be created
    buildpackfailed = 5,    // packintomva failed (a write of the record or a map row)
    buildwritefailed = 6,   // a header write, the final seek, the length query or a close failed
    buildrefused = 7,       // asked for what cannot be done: a window outside the frame, a name
                            // too long, an output or map file that is the input
};

// Called before the first frame with frame 0, then before each frame with its number from 1.
typedef void (*buildprogress)(void* context, unsigned frame, unsigned count);

struct buildoptions {
    const char* input = nullptr;   // the FLI: ".FLI" appended to a name without an extension
    const char* output = nullptr;  // the MVA: ".MVA" appended likewise; none: the input's name
                                   // with its extension replaced by ".MVA"
    // The window; x and dx in whole quads of 4 pixels.
    int x = 0, y = 0, dx = mvascreenwidth, dy = mvascreenheight;
    int16_t speed = 1;
    bool nopalette = false;     // no Palette chunk in any frame
    bool makemap = false;       // the map file beside the output, its extension replaced by ".MAP"
    bool classicnames = false;  // names held to the command line's 80-byte buffers
    buildprogress progress = nullptr;
    void* context = nullptr;
};

enum { buildmessagebytes = 320 };

struct buildresult {
    int status = buildok;
    char message[buildmessagebytes] = "";  // what buildmva prints when it fails ("" on success);
                                           // a long file name in it is cut short
};

// Converts options.input into options.output; the result's status as well.
int convertfli(const buildoptions& options, buildresult& result);

// The classic command line, its texts going to console.write: the window's adjustments and the
// option list as the arguments are read, the progress line, and the message at the end.
struct buildconsole {
    void (*write)(void* context, const char* text, size_t length);  // text ends in a NUL too
    void* context;
};
int buildmvacommand(int argc, char** argv, const buildconsole& console);

// The same, printed on standard output: the program's main.
int buildmva(int argc, char** argv);
