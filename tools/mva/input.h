// tools/mva/input.h: the source of mva make and mva import, set up alike from their options:
// FFmpeg's module loaded, standard input kept in a scratch file, the limits and --keep-going
// handed on; and what both say when a source was damaged.
#pragma once
#include <memory>
#include <string>
#include "hosted/media/decode.h"
#include "hosted/safeoutput.h"

struct inputoptions {
    std::string input;
    bool keepgoing = false;  // damage counted and passed over
    long long maxpixels = defaultmaxpixels;
    double maxgap = defaultmaxgap;
    double inputwait = defaultinputwait;
};

// The source opened (null with message when it cannot be); scratch holds standard input's copy.
std::unique_ptr<videosource> opensource(const inputoptions& options, safeoutputs& scratch,
                                        std::string& message);

// The exit status of a failed read: 2 for a damaged source, else 1.
int readfailure(const videosource& source);

// With --keep-going, what was lost ("" when nothing was), pictures: those made.
std::string damagesummary(const videosource& source, long pictures);
