// hosted/targets.h: the PCs an MVA is made for, and what its frames cost SHOWMVA.COM there. A
// frame's decoding is a sum of weights times what its record asks (hosted/mvascan.h: the record's
// bytes, chunks, runs, quads copied, filled and latched, Palette chunks and colours); DOSBox's
// weights are measured (bench/dos/calibrate.py), the real PCs' are estimates from published
// figures. For mva info, verify and make (--target), and the page.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "hosted/mvascan.h"

enum targetload {
    loadframe,     // once a frame: the flip, the loop, the record's length
    loadbytes,     // a byte of the record read from the file
    loadchunks,    // a chunk code (the map mask, the latches for Fullcopy)
    loadruns,      // a run of more than one quad
    loadsingles,   // a run of one quad (the player's quickest path)
    loadnarrow,    // what a run in a window narrower than the screen costs more
    loadliteral,   // a quad copied from the record
    loadfilled,    // a quad filled
    loadlatched,   // a quad copied through the latches
    loadpalettes,  // a Palette chunk
    loadcolours,   // a colour loaded into the DAC
    targetloads,
};

struct pctarget {
    const char* name;             // as --target takes it
    const char* description;      // for the messages
    bool estimate;                // from published figures, not measured here
    double weights[targetloads];  // seconds per unit of each load
};

const std::vector<pctarget>& pctargets();
const pctarget* findtarget(const std::string& name);
// The names, for help texts and the message of an unknown name.
std::string targetnames();
// The PC the README names for a plain "will it play" (a 486DX2-66 with a local-bus VGA).
const pctarget& referencetarget();

// Seconds the decoding of one frame record takes on the target (length: the record's length field).
double framecost(const pctarget& target, const mvaload& load, uint32_t length);

struct framejudgement {
    long frame;    // from 1
    double share;  // its decoding over the time it has, 1 = all of it
    int late;      // refreshes it comes late
};

struct targetjudgement {
    long frames = 0;      // judged (the first frame starts the timeline and is not)
    long late = 0;        // frames shown late
    int longest = 0;      // refreshes, the most any frame comes late
    long worstframe = 0;  // the frame with the largest share (0: none judged)
    double worstshare = 0;
    std::vector<framejudgement> lateframes;   // every late frame, in order
    double seconds = 0;                       // all frames' decoding
    double tight = 0;                         // > 0: the frames whose share is above it,
    std::vector<framejudgement> tightframes;  // late or not, are listed here too
};

// Every frame of the scanned file on the target at speed (0: the file's own). A frame is shown
// after its predecessor has stayed max(1, speed - 1) refreshes, or once its decoding is done at
// the next retrace when that takes longer.
void judgeframe(const pctarget& target, int speed, const mvaframe& frame, long number, targetjudgement& j);
bool judgefile(const std::string& path, const pctarget& target, int speed, targetjudgement& j,
               std::string& message);

// "on time on 486dx2-66-vlb: worst frame 312 at 83 % of its time" or "late on ...".
std::string targetsummary(const pctarget& target, const targetjudgement& j);
