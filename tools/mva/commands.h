// tools/mva/commands.h: the subcommands of mva, each returning the program's exit status.
// Messages go to standard error, results (info, verify) to standard output.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "tools/mva/input.h"
#include "tools/mva/outputs.h"

struct renderoptions {
    std::string file, out;
    int16_t speed = 0;
    bool everyrefresh = false;
    bool y4m = false;  // raw video as YUV4MPEG2 (4:4:4) instead of rgb24
    long long maxrefreshes = 0;
    int scale = 0;  // pictures this many times the display's size (0: 2 for video, else 1)
    int fps = 0;    // video: pictures a second (0: one per frame shown, on the display's timeline)
    bool squarepixels = false;  // 320 x 200 as stored, not the display's 4:3 shape
    overwriting overwrite = overwritereplace;
};
int rendercommand(const renderoptions& options);

struct playoptions {
    std::string file;
    int16_t speed = 0;
    int scale = 3;
    bool fullscreen = false;
    bool paused = false;
    bool loop = false;
};
int playcommand(const playoptions& options);

// Pictures and timing; with stricttiming a frame shown late is a difference too. maxrefreshes:
// the display refreshes after which it stops with an error (0: none). A target: also how the
// file would play there (with stricttiming, a frame late there is a difference). stayed, when
// given: the shown frames (from 0) that stayed longer than their speed asks, so that the frame
// after each came late.
struct pctarget;
int verifycommand(const std::string& fli, const std::string& mva, bool stricttiming = false,
                  long long maxrefreshes = 0, const pctarget* target = nullptr,
                  std::vector<long>* stayed = nullptr);

// input and the bounds on it: see input.h.
struct importoptions : inputoptions {
    std::string out;
    int16_t speed = 0;               // 0: from the input's delays
    std::string dither = "ordered";  // none, ordered (still parts stay still), floyd
    std::string palette = "auto";    // auto, shared, per-frame
    overwriting overwrite = overwritereplace;
};
int importcommand(const importoptions& options);

struct makeoptions : inputoptions {
    std::string out;                 // empty for the input's name with .MVA
    std::string fit = "letterbox";   // letterbox, crop, stretch
    bool window = false;             // a smaller picture kept pixel for pixel as the MVA's window
    std::string palette = "shared";  // shared, per-frame
    std::string dither = "none";     // none, ordered, floyd
    double fps = 0;                  // > 0: overrides the source's times
    double rate = 0;                 // > 0: pictures a second, the source's length kept
    std::string keepfli;             // also keep the FLI under this name
    std::string target;              // a PC it must play on time on (hosted/targets.h)
    overwriting overwrite = overwritereplace;
};
int makecommand(const makeoptions& options);

struct weboptions {
    int port = 8000;      // 0: any free port
    std::string dir;      // the page's folder; empty: the installed one
    bool browser = true;  // open the address in the desktop's browser when there is one
};
int webcommand(const weboptions& options);
