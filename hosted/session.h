// hosted/session.h: one run of the player on the modelled PC, for play, render and verify.
// The frames are played by showmva's own play loop (playanimation: openmva, playframe, the
// pacing in retraces, the flips under the retrace timer, closemva); what the VGA then displays
// reaches a watcher picture by picture.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "format/mva.h"

// What the display showed: one entry per page flipped into view (a "shown frame"), with the
// picture as it was first displayed and the refreshes it stayed on display.
struct shownframe {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width x height colour indices
    std::vector<uint8_t> dac;     // 768 bytes, 6-bit values
    int refreshes = 0;
};

// Receives the pictures in display order. frame() once per shown frame, when it has left the
// display (so refreshes is final); refresh() for every single refresh, the first of each shown
// frame included. Both run inside model calls and must not touch the hardware.
struct watcher {
    virtual ~watcher() = default;
    virtual void start(double /*refreshhz*/) { }  // the mode is set: its refresh rate
    virtual void frame(const shownframe&) { }
    virtual void refresh(int /*width*/, int /*height*/, const uint8_t* /*pixels*/, const uint8_t* /*dac*/) { }
    // Whether refresh() looks at the pictures: if not, only each shown frame's first is scanned out.
    virtual bool everypicture() const { return false; }
    virtual bool failed() const { return false; }  // a writer failed: stop playing
};

struct sessionoptions {
    int16_t speed = 0;      // 0: the file's own
    bool realtime = false;  // the host's clock and a window, else the virtual clock
    int scale = 3;
    bool fullscreen = false;
    bool paused = false;  // stop after the first frame, waiting for a key
    bool keys = false;    // read the keys without a window too (the page puts them in)
    bool loop = false;    // play again from the first frame until the user quits
    std::string title;    // window title head, e.g. "mva play a.mva"
    // Refreshes after which the virtual clock stops (0: never): a valid file can ask for days
    // of display (speed 32767, thousands of frames), which a render must not spend hours on.
    long long maxrefreshes = 0;
};

// Ten hours of display at the mode's 70.086 Hz: more than any real animation asks.
const long long defaultmaxrefreshes = 2523096;

enum sessionresult {
    sessionplayed = 0,      // every frame shown
    sessionquit = 1,        // the user quit (key or window closed)
    sessioncannotopen = 2,  // openmva refused the file (message set)
    sessiondamaged = 3,     // playframe met a damaged frame (message set)
    sessionnowindow = 4,
    sessionwriterfailed = 5,
    sessiontoolong = 6,  // maxrefreshes reached (message set)
};

struct sessionreport {
    int result = sessionplayed;
    std::string message;
    mvaheader header{};     // as openmva read it
    int framesdrawn = 0;    // in the last pass
    int passes = 1;         // times the file was started (more than one with loop)
    double refreshhz = 0;   // refresh rate of the mode the frames were shown in
    uint64_t dotclock = 0;  // the same rate exactly: dotclock / framedots
    uint64_t framedots = 0;
};

// Powers the model on, plays the file and tears down. The last frame stays on display for the
// time its speed asks, as every other frame, and is watched like them.
sessionreport runsession(const char* file, const sessionoptions& options, watcher* watch);
