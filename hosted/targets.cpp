// hosted/targets.cpp: the target PCs and the judgement of an MVA's frames on them. DOSBox at
// fixed cycles counts instructions, video memory and port accesses alike, so its weights are
// cycles measured per unit of load (bench/dos/calibrate.py over a corpus; DOSBox's work per unit
// is not the same at every setting, hence a row per setting). A real PC spends its time on its
// instructions and on the bus to the VGA: its weights are the instructions of SHOWMVA.COM per
// unit (DOSBox's at its highest setting) at the processor's published rate, plus the unit's
// video memory and port cycles at the bus's published timing.
#include "hosted/targets.h"

#include <math.h>
#include <stdio.h>

#include "hosted/timing.h"

namespace {

// Cycles per unit of load at DOSBox's fixed settings, as `calibrate.py BUILD FILES... --table`
// fitted them over the samples, a.fli and made videos (fit them again when the player changes).
struct dosboxrow {
    int cycles;
    double weights[targetloads];
};
const dosboxrow dosboxrows[] = {
    // cycles, then per frame, record byte, chunk, run, run of one quad, run in a narrow window,
    // literal, filled and latched quad, Palette chunk and colour
    {3000, {1712, 0.9995, 2626, 20.84, 6.219, 26.57, 0, 1.137, 0, 0, 0}},
    {7800, {1575, 1.336, 2933, 20.38, 6.268, 26.88, 0, 1.109, 0, 0, 0}},
    {26800, {1453, 3.299, 2076, 17.6, 5.916, 27.14, 0, 1.198, 0, 0, 0}},
    {60000, {1225, 3.613, 2309, 17.17, 7.917, 26.81, 0, 1.046, 0, 0, 0}},
};

// A real PC: the processor's rate (Intel's published MIPS ratings) and the bus's cycle times (the
// AT bus at 8 MHz: 6 clocks for an 8-bit and 3 for a 16-bit memory cycle, with the VGA's own wait
// states about 1 and 0.5 us a byte; a local-bus or PCI VGA a few cycles of a 33 MHz bus). The
// sources are named in mva(1).
struct pcfigures {
    const char* name;
    const char* description;
    double mips;        // the processor's published instruction rate
    double videowrite;  // seconds a byte written to video memory holds the bus
    double videoread;   // seconds a byte read from video memory
    double port;        // seconds an access to a VGA port
};
const pcfigures realpcs[] = {
    {"386sx-16", "a 386SX-16 with an 8-bit ISA VGA", 2.5, 1.0e-6, 1.0e-6, 1.0e-6},
    {"386dx-33", "a 386DX-33 with a 16-bit ISA VGA", 11.4, 0.5e-6, 0.5e-6, 1.0e-6},
    {"486dx2-66", "a 486DX2-66 with a 16-bit ISA VGA", 54.0, 0.5e-6, 0.5e-6, 1.0e-6},
    {"486dx2-66-vlb", "a 486DX2-66 with a VESA local-bus VGA", 54.0, 0.12e-6, 0.15e-6, 0.3e-6},
    {"pentium-100", "a Pentium 100 with a PCI VGA", 166.3, 0.09e-6, 0.12e-6, 0.25e-6},
};

// What each unit of load does on the bus: video memory writes, reads, port accesses.
struct bususe {
    double writes, reads, ports;
};
const bususe bus[targetloads] = {
    {0, 0, 6},  // frame: the flip's start address and panning, the status reads around it
    {0, 0, 0},  // a record byte comes from memory (the disk cache)
    {0, 0, 2},  // chunk: the map mask, index and value
    {0, 0, 0},  // run: its opcode is read from memory
    {0, 0, 0},  // run of one quad: likewise
    {0, 0, 0},  // run in a narrow window: the splitting at its rows
    {1, 0, 0},  // literal quad
    {1, 0, 0},  // filled quad
    {1, 1, 0},  // latched quad: a read loads the latches, a write stores them
    {0, 0, 1},  // Palette chunk: the DAC's write index
    {0, 0, 3},  // colour: red, green and blue
};

std::vector<pctarget> maketargets()
{
    std::vector<pctarget> all;
    static char names[sizeof dosboxrows / sizeof dosboxrows[0]][32];
    static char descriptions[sizeof dosboxrows / sizeof dosboxrows[0]][64];
    int i = 0;
    for (const dosboxrow& row : dosboxrows) {
        snprintf(names[i], sizeof names[i], "dosbox-%d", row.cycles);
        snprintf(descriptions[i], sizeof descriptions[i], "DOSBox at fixed %d cycles", row.cycles);
        pctarget t{names[i], descriptions[i], false, {}};
        for (int k = 0; k < targetloads; k++)
            t.weights[k] = row.weights[k] / (row.cycles * 1000.0);
        all.push_back(t);
        i++;
    }
    const dosboxrow& instructions = dosboxrows[sizeof dosboxrows / sizeof dosboxrows[0] - 1];
    for (const pcfigures& pc : realpcs) {
        pctarget t{pc.name, pc.description, true, {}};
        for (int k = 0; k < targetloads; k++)
            t.weights[k] = instructions.weights[k] / (pc.mips * 1e6) + bus[k].writes * pc.videowrite +
                           bus[k].reads * pc.videoread + bus[k].ports * pc.port;
        all.push_back(t);
    }
    return all;
}

}  // namespace

const std::vector<pctarget>& pctargets()
{
    static const std::vector<pctarget> all = maketargets();
    return all;
}

const pctarget* findtarget(const std::string& name)
{
    for (const pctarget& t : pctargets())
        if (name == t.name)
            return &t;
    return nullptr;
}

std::string targetnames()
{
    std::string names;
    for (const pctarget& t : pctargets())
        names += (names.empty() ? "" : ", ") + std::string(t.name);
    return names;
}

const pctarget& referencetarget() { return *findtarget("486dx2-66-vlb"); }

double framecost(const pctarget& target, const mvaload& load, uint32_t length)
{
    const double units[targetloads] = {1,
                                       (double)length + 4,
                                       (double)load.chunks,
                                       (double)(load.runs - load.singleruns),
                                       (double)load.singleruns,
                                       (double)load.narrowruns,
                                       (double)load.literalquads,
                                       (double)load.filledquads,
                                       (double)load.latchedquads,
                                       (double)load.palettes,
                                       (double)load.colours};
    double seconds = 0;
    for (int k = 0; k < targetloads; k++)
        seconds += target.weights[k] * units[k];
    return seconds;
}

void judgeframe(const pctarget& target, int speed, const mvaframe& frame, long number, targetjudgement& j)
{
    const double seconds = framecost(target, frame.load, frame.length);
    j.seconds += seconds;
    if (number <= 1)
        return;  // the first frame starts the timeline
    // The frame before stays max(wait, the refreshes this one's decoding began + 1).
    const int wait = speed - 1 > 1 ? speed - 1 : 1;
    const double refreshes = seconds * refreshhz;
    const int held = (int)floor(refreshes) + 1;
    const double share = refreshes / wait;
    j.frames++;
    if (share > j.worstshare || j.worstframe == 0) {
        j.worstshare = share;
        j.worstframe = number;
    }
    if (j.tight > 0 && share > j.tight)
        j.tightframes.push_back({number, share, held > wait ? held - wait : 0});
    if (held > wait) {
        j.late++;
        j.longest = held - wait > j.longest ? held - wait : j.longest;
        j.lateframes.push_back({number, share, held - wait});
    }
}

bool judgefile(const std::string& path, const pctarget& target, int speed, targetjudgement& j,
               std::string& message)
{
    mvascan scan;
    int own = 0;
    auto each = [&](int n, const mvaframe& f) {
        if (n == 0)
            own = scan.header.speed;
        judgeframe(target, speed ? speed : own, f, n + 1, j);
    };
    if (!scanmvafile(path, scan, false, each, message))
        return false;
    if (scan.damaged) {
        message = "\"" + path + "\" is " + damagetext(scan);
        return false;
    }
    return true;
}

std::string targetsummary(const pctarget& target, const targetjudgement& j)
{
    char text[256];
    const char* estimated = target.estimate ? " (an estimate)" : "";
    if (j.worstframe == 0)
        snprintf(text, sizeof text, "on time on %s%s: no frame waits on another", target.name, estimated);
    else if (j.late == 0)
        snprintf(text, sizeof text, "on time on %s%s: worst frame %ld at %.0f %% of its time", target.name,
                 estimated, j.worstframe, 100 * j.worstshare);
    else
        snprintf(
            text, sizeof text,
            "late on %s%s: %ld of %ld frames, up to %d refresh%s; worst frame %ld at %.0f %% of its time",
            target.name, estimated, j.late, j.frames, j.longest, j.longest == 1 ? "" : "es", j.worstframe,
            100 * j.worstshare);
    return text;
}
