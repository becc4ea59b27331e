// tools/mva/make.cpp: mva make: any animation FFmpeg's libraries decode to a verified MVA in one
// command. The frames are fitted into the screen, given one palette (or one a frame), timed on
// the display's refreshes and written as an FLI (animation.h); buildmva's own driver converts
// it in-process, mva verify plays the result on the model against the FLI, and only then is the
// MVA (and with --keep-fli the FLI) put in place.
#include "converter/driver.h"
#include "hosted/animation.h"
#include "tools/mva/commands.h"
#include "hosted/media/decode.h"
#include "hosted/session.h"
#include "hosted/pictures.h"
#include "hosted/safeoutput.h"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace {

// Two outputs that would land on one file: the same name once resolved, or the same file.
bool samefileorname(const std::string& a, const std::string& b)
{
    std::error_code error;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, error),
                                pb = std::filesystem::weakly_canonical(b, error);
    if (pa == pb)
        return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// anim.gif gives anim.MVA beside it, a folder frames/ gives frames.MVA, a pattern f%03d.png f.MVA.
std::string outputfor(const std::string& input)
{
    std::string name = input;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    std::error_code error;
    if (!std::filesystem::is_directory(name, error)) {
        // A pattern's number goes, a % of a file's own name stays ("100%.gif": "100%.MVA").
        const size_t percent = name.find('%');
        if (percent != std::string::npos && numberpattern(name) && !std::filesystem::exists(name, error)) {
            for (size_t at = name.find('%'); at != std::string::npos; at = name.find('%', at + 1)) {
                if (name[at + 1] == '%') {
                    name.erase(at, 1);
                    continue;
                }
                const size_t d = name.find('d', at);
                name.erase(at, d + 1 - at);
                break;
            }
        }
        const size_t slash = name.rfind('/'), dot = name.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            name.erase(dot);
    }
    return name + ".MVA";
}

// An FLI is judged as buildmva judges it: converted once by the converter's own code, whose
// refusal (a frame cut short, bad run data) is the damage FFmpeg might pass over.
bool judgedasbuildmva(const std::string& input, safeoutputs& scratch, std::string& message)
{
    FILE* f = fopen(input.c_str(), "rb");
    uint8_t head[6] = {};
    const bool fli = f && fread(head, 1, 6, f) == 6 && head[4] == 0x11 && head[5] == 0xAF;
    if (f)
        fclose(f);
    std::string trial;
    if (!fli)
        return true;
    if (!scratch.scratch("judge.mva", trial, message, true))
        return false;
    buildoptions convert;
    convert.input = input.c_str();
    convert.output = trial.c_str();
    buildresult built;
    if (convertfli(convert, built) == buildok)
        return true;
    message = "\"" + input + "\" is damaged: buildmva refuses it (status " + std::to_string(built.status) +
              "): " + built.message;
    return false;
}

}  // namespace

int makecommand(const makeoptions& options)
{
    const char* who = "mva make";
    auto fail = [&](const std::string& message, int status = 1) {
        fprintf(stderr, "%s: %s\n", who, message.c_str());
        return status;
    };
    setstopmessage(who);
    std::string message;
    if (options.input == "-" && options.out.empty())
        return fail("standard input has no name to make the output's from: give OUTPUT.MVA");
    const std::string out = options.out.empty() ? outputfor(options.input) : options.out;
    if (!options.keepfli.empty() && samefileorname(out, options.keepfli))
        return fail("the MVA and the FLI to keep are both \"" + out + "\"");

    // The FLI on its way, standard input's copy: scratch files, gone at the end whatever ends it.
    safeoutputs scratch;
    const std::unique_ptr<videosource> made = opensource(options, scratch, message);
    if (!made)
        return fail(message);
    videosource& source = *made;
    source.fit = options.fit == "crop" ? fitcrop : options.fit == "stretch" ? fitstretch : fitletterbox;
    source.window = options.window;
    source.longest = (double)defaultmaxrefreshes / refreshhz;  // what render and verify play
    if (!options.keepgoing && options.input != "-" && !judgedasbuildmva(options.input, scratch, message))
        return fail(message, 2);
    const std::vector<std::string> inputs = source.files();
    if (!outputisinput(out, inputs, message) ||
        (!options.keepfli.empty() && !outputisinput(options.keepfli, inputs, message)))
        return fail(message);

    // The outputs' temporary files first, so that a folder that cannot take them is said at once.
    safeoutputs outputs;
    std::string mvatemp, flitemp;
    // Named files: the converter completes names that have no ending.
    if (!outputs.begin(out, mvatemp, message, true) ||
        (!options.keepfli.empty() && !outputs.begin(options.keepfli, flitemp, message, true)))
        return fail(message);
    std::string fli = flitemp;
    if (fli.empty() && !scratch.scratch("make.fli", fli, message, true))
        return fail(message);

    animationoptions how;
    how.who = who;
    how.dither = options.dither == "none"    ? dithernone
                 : options.dither == "floyd" ? ditherfloyd
                                             : ditherordered;
    how.palette = options.palette == "per-frame" ? paletteperframe : paletteshared;
    how.fps = options.fps;
    animationreport report;
    if (!writeanimation(source, how, fli, report, message))
        return fail(scratch.named(outputs.named(message)), readfailure(source));
    const placement& p = source.fitted.place;
    fprintf(stderr, "%s: %s: %i x %i (%s), %ld pictures, %.3f s\n", who,
            options.input == "-" ? "standard input" : options.input.c_str(), source.width, source.height,
            source.format.c_str(), report.pictures, source.end());
    if (p.scaled)
        fprintf(stderr, "%s: %s %i x %i at (%i, %i) of the 320 x 200 screen%s\n", who,
                p.width == source.width && p.height == source.height ? "kept at" : "scaled to", p.width,
                p.height, p.left, p.top, options.window ? ", the MVA's window" : "");
    fprintf(stderr, "%s: %s\n", who, report.colours.c_str());
    const timingplan& plan = report.timing;
    fprintf(stderr, "%s: %s", who, describetiming(plan).c_str());
    if (plan.dropped)
        fprintf(stderr, ", %ld pictures dropped (shorter than a refresh)", plan.dropped);
    fprintf(stderr, "\n");
    if (!plan.kept)
        fprintf(stderr, "%s: warning: frames start up to %.1f refreshes off their time, the end %.1f off\n",
                who, plan.lateststart, plan.totaloff);
    const std::string lost = damagesummary(source, report.pictures);
    if (!lost.empty())
        fprintf(stderr, "%s: warning: %s\n", who, lost.c_str());
    if ((long long)plan.frames * plan.refreshes > defaultmaxrefreshes)
        return fail("the MVA would last " + std::to_string((long long)plan.frames * plan.refreshes) +
                    " refreshes, more than the " + std::to_string(defaultmaxrefreshes) +
                    " (10 hours) that render and verify play: nothing written");

    buildoptions convert;
    convert.input = fli.c_str();
    convert.output = mvatemp.c_str();
    if (options.window && p.scaled) {
        const int right = std::min(screenwidth, (p.left + p.width + 3) & ~3);
        convert.x = p.left & ~3;
        convert.y = p.top;
        convert.dx = right - convert.x;
        convert.dy = p.height;
    }
    convert.speed = (int16_t)plan.speed;
    const bool terminal = isatty(2);
    if (terminal)
        fprintf(stderr, "%s: converting with buildmva's code\033[K", who);
    buildresult built;
    convertfli(convert, built);
    if (terminal)
        fprintf(stderr, "\r\033[K");
    if (built.status != buildok)
        return fail(outputs.named(scratch.named("the converter stopped (status " +
                                                std::to_string(built.status) + "): " + built.message)));

    fflush(stdout);
    const int verified = verifycommand(fli, mvatemp, false);
    fflush(stdout);
    if (verified != 0)
        return fail("the MVA does not play as the FLI shows: nothing written", verified);

    if (!outputs.commit(message))
        return fail(message);
    scratch.abandon();
    std::error_code error;
    fprintf(stderr, "%s: wrote %s (%ju bytes)%s%s; play it with: mva play %s\n", who, out.c_str(),
            (uintmax_t)std::filesystem::file_size(out, error), options.keepfli.empty() ? "" : " and ",
            options.keepfli.c_str(), out.c_str());
    return 0;
}
