// tools/mva/info.cpp: mva info: the header, the file size and, with --frames, each frame record
// and its chunks in the rows of buildmva's map file, from the bounded walk of hosted/mvascan.h.
#include "tools/mva/info.h"
#include <stdio.h>

#include <functional>

namespace {

const char* chunkname(uint8_t code)
{
    switch (code) {
    case chunkfullcopy: return "Fullcopy plane";
    case chunkwriteall: return "Writeall plane";
    case chunkplane0: return "Plane 0";
    case chunkplane1: return "Plane 1";
    case chunkplane2: return "Plane 2";
    case chunkplane3: return "Plane 3";
    default: return "Palette";
    }
}

}  // namespace

namespace {

// The late frames, the first few by number, and the summary.
void showtarget(const pctarget& target, const targetjudgement& j, FILE* out)
{
    const size_t shown = j.lateframes.size() < 20 ? j.lateframes.size() : 20;
    for (size_t i = 0; i < shown; i++) {
        const framejudgement& f = j.lateframes[i];
        fprintf(out, "Late        frame %ld by %i refresh%s (%.0f %% of its time)\n", f.frame, f.late,
                f.late == 1 ? "" : "es", 100 * f.share);
    }
    if (j.lateframes.size() > shown)
        fprintf(out, "Late        and %zu more frames\n", j.lateframes.size() - shown);
    fprintf(out, "Target      %s\n", targetsummary(target, j).c_str());
}

}  // namespace

int infocommand(const std::string& path, bool frames, FILE* out, FILE* err, const pctarget* target)
{
    targetjudgement judgement;
    std::string message;
    mvascan scan;
    bool headershown = false;
    auto showheader = [&]() {
        if (headershown)
            return;
        headershown = true;
        const mvaheader& h = scan.header;
        fprintf(out, "File        %s\n", path.c_str());
        fprintf(out, "File size   %llu bytes\n", (unsigned long long)scan.filesize);
        // The fields of a file that is no MVA would mean nothing.
        if (scan.haveheader && mvamagicok(&h)) {
            fprintf(out, "Magic       MV\n");
            fprintf(out, "Window      x %i, y %i, dx %i, dy %i\n", h.x, h.y, h.dx, h.dy);
            fprintf(out, "Always one  %u\n", h.alwaysone);
            fprintf(out, "Frames      %u\n", h.framecount);
            fprintf(out, "Speed       %i\n", h.speed);
            fprintf(out, "Data size   %lu bytes\n", (unsigned long)h.datasize);
        } else if (scan.haveheader) {
            fprintf(out, "Magic       %02X %02X\n", (uint8_t)h.magic[0], (uint8_t)h.magic[1]);
        }
    };
    // Each frame is printed as it is walked, so that nothing grows with the file.
    auto each = [&](int n, const mvaframe& f) {
        showheader();
        if (n == 0)
            fprintf(out, "\n  Offset  Size   No Description\n");
        fprintf(out, "%8llu %5lu %4i Frame record (length %lu)\n", (unsigned long long)f.offset,
                (unsigned long)f.length + 4, n, (unsigned long)f.length);
        for (const mvachunk& c : f.chunks) {
            if (c.code == chunkpalette)
                fprintf(out, "%8llu %5lu %4i Palette (%i-%i)\n", (unsigned long long)c.offset,
                        (unsigned long)c.size, n, c.first, c.last);
            else
                fprintf(out, "%8llu %5lu %4i %s\n", (unsigned long long)c.offset, (unsigned long)c.size, n,
                        chunkname(c.code));
        }
        fprintf(out, "\n");
    };
    auto judge = [&](int n, const mvaframe& f) {
        if (frames)
            each(n, f);
        judgeframe(*target, scan.header.speed, f, n + 1, judgement);
    };
    std::function<void(int, const mvaframe&)> visit;
    if (target)
        visit = judge;
    else if (frames)
        visit = each;
    if (!scanmvafile(path, scan, frames, visit, message)) {
        fflush(out);
        fprintf(err, "mva info: %s\n", message.c_str());
        return 1;
    }
    showheader();
    if (scan.highcolours > 0)
        fprintf(out,
                "Warning     %llu colour values above 63 (the first, %u, at byte %llu): the DAC keeps their "
                "low 6 bits, and so does mva\n",
                (unsigned long long)scan.highcolours, scan.firsthighvalue,
                (unsigned long long)scan.firsthighcolour);
    if (scan.damaged) {
        fprintf(out, "Check       %s\n", damagetext(scan).c_str());
        return 2;
    }
    fprintf(out, "Check       intact: %llu frame records, %llu bytes\n", (unsigned long long)scan.framesread,
            (unsigned long long)scan.filesize);
    if (target)
        showtarget(*target, judgement, out);
    return 0;
}
