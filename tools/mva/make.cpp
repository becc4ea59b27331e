// tools/mva/make.cpp: mva make: any animation FFmpeg's libraries decode to a verified MVA in one
// command. The frames are fitted into the screen, given one palette (or one a frame), timed on
// the display's refreshes and written as an FLI (animation.h); buildmva's own driver converts
// it in-process, mva verify plays the result on the model against the FLI, and only then is the
// MVA (and with --keep-fli the FLI) put in place. An FLI whose frames each get one MVA frame is
// converted as it is, its pixels and colour numbers untouched.
#include "converter/driver.h"
#include "format/fli.h"
#include "format/le.h"
#include "format/mva.h"
#include "hosted/animation.h"
#include "tools/mva/commands.h"
#include "tools/mva/outputs.h"
#include "hosted/media/decode.h"
#include "hosted/session.h"
#include "hosted/pictures.h"
#include "hosted/safeoutput.h"
#include "hosted/targets.h"
#include "hosted/holding.h"
#include <errno.h>
#include <math.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <iterator>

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

// The first bytes of the input, when it is a file.
// Only a regular file is looked into: a pipe or a device is the source's to refuse, and opening
// one could wait for ever.
std::vector<uint8_t> headof(const std::string& input, size_t count)
{
    std::vector<uint8_t> bytes(count);
    const int fd = input == "-" ? -1 : open(input.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return {};
    const ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? pread(fd, bytes.data(), count, 0) : 0;
    close(fd);
    bytes.resize(got > 0 ? (size_t)got : 0);
    return bytes;
}

// An MVA is what make makes, not what it reads.
bool isanmva(const std::vector<uint8_t>& head)
{
    if (head.size() < (size_t)mvaheadersize)
        return false;
    mvaheader h;
    mvaheaderunpack(head.data(), &h);
    return mvamagicok(&h) && h.alwaysone == 1;
}

// An FLI (320 x 200, speed in 1/70 s) whose frames keep their timing one MVA frame each: then it
// is the converter's input as it is. False for anything else (FLC, other sizes, frames to repeat).
bool flithrough(const std::vector<uint8_t>& head, double fps, timingplan& plan)
{
    if (head.size() < 128 || getle16(head.data() + flimagicat) != flifilemagic)
        return false;
    const unsigned frames = getle16(head.data() + fliframesat);
    const double each =
        fps > 0 ? 1 / fps : std::max(1, (int)getle16(head.data() + flispeedat)) / dosrefreshhz;
    if (frames == 0)
        return false;
    std::vector<double> starts(frames);
    for (unsigned i = 0; i < frames; i++)
        starts[i] = i * each;
    plan = plantiming(starts, frames * each);
    return plan.kept && plan.dropped == 0 && plan.frames == (long)frames;
}

// The colour distances, in steps of the palette's 0-63 in any of red, green and blue, at which a
// late frame's pixels keep the colour shown rather than take their new one, tried in turn. One or
// two steps are hard to see anywhere; at eight, smooth gradients begin to move in bands.
constexpr int holdsteps[] = {1, 2, 3, 4, 6, 8};
constexpr int holdstepcount = sizeof holdsteps / sizeof holdsteps[0];
// The share of its time a frame made for a target may take: the cost model's error on a frame
// is a few per cent (more where many quads are copied through the latches), and a frame it
// puts just under its time may come a refresh late.
constexpr double spare = 0.9;

// What one make holds on its way: the outputs' temporary files and the FLI to convert.
struct making {
    const makeoptions& options;
    std::string out;
    safeoutputs outputs, scratch;
    std::string mvatemp, flitemp, fli;
    buildoptions convert;
    std::unique_ptr<videosource> source;  // through FFmpeg's libraries
    long palettechanges = 0;              // frames with colours of their own
    std::vector<long> paletteframes;      // those frames, from 0
    std::vector<long> keeppalette;        // frames held to the palette before them, from 0
    std::vector<long> stayed;             // shown frames that stayed too long, as verify found
    const pctarget* target = nullptr;     // --target: the PC it must play on time on
    int leastrefreshes = 1;               // what that PC has needed so far
    targetjudgement judgement;            // the last MVA on the target (or the README's PC)
    std::string heldfli;                  // the FLI with colours held (holding.h), when made
    bool holding = false;                 // the MVA is made from heldfli, not fli
    holdreport held;                      // what the holding did
    int mosttolerance = 0;                // the largest distance held at
    std::vector<double> starts;           // the source's pictures' times, as timed
    double end = 0;                       // and when the last ends
    long basedropped = -1;                // pictures the plan as made drops (-1: none made yet)
    explicit making(const makeoptions& o) : options(o) { }
};

const char* const who = "mva make";

int fail(const std::string& message, int status = 1)
{
    fprintf(stderr, "%s: %s\n", who, message.c_str());
    return status;
}

// The outputs' temporary files, so that a folder that cannot take them is said at once; the FLI
// on its way, when it is not kept, a temporary file that is never renamed into place, so removed
// at the end, on failure or on Ctrl-C alike.
bool beginoutputs(making& job, const std::vector<std::string>& inputs, std::string& message)
{
    const makeoptions& options = job.options;
    if (!outputisinput(job.out, inputs, message) ||
        (!options.keepfli.empty() && !outputisinput(options.keepfli, inputs, message)))
        return false;
    if (!namesays(job.out, ".MVA", "an MVA file", message) ||
        !mayreplace(job.out, options.overwrite, message) ||
        (!options.keepfli.empty() && (!namesays(options.keepfli, ".FLI", "an FLI file", message) ||
                                      !mayreplace(options.keepfli, options.overwrite, message))))
        return false;
    // Named files: the converter completes names that have no ending.
    if (!job.outputs.begin(job.out, job.mvatemp, message, true) ||
        (!options.keepfli.empty() && !job.outputs.begin(options.keepfli, job.flitemp, message, true)))
        return false;
    job.fli = job.flitemp;
    return !job.fli.empty() || job.scratch.scratch("make.fli", job.fli, message, true);
}

void saytiming(const timingplan& plan)
{
    fprintf(stderr, "%s: %s", who, describetiming(plan).c_str());
    if (plan.dropped)
        fprintf(stderr, ", %ld pictures dropped (shorter than a refresh)", plan.dropped);
    fprintf(stderr, "\n");
    if (!plan.kept)
        fprintf(stderr, "%s: warning: frames start up to %.1f refreshes off their time, the end %.1f off\n",
                who, plan.lateststart, plan.totaloff);
}

// Any input through FFmpeg's libraries: the source opened, and the outputs begun.
int openthroughffmpeg(making& job)
{
    const makeoptions& options = job.options;
    std::string message;
    job.source = opensource(options, job.scratch, message);  // standard input kept in scratch
    if (!job.source)
        return fail(message);
    videosource& source = *job.source;
    source.fit = options.fit == "crop" ? fitcrop : options.fit == "stretch" ? fitstretch : fitletterbox;
    source.window = options.window;
    source.longest = (double)defaultmaxrefreshes / refreshhz;  // what render and verify play
    if (!beginoutputs(job, source.files(), message))
        return fail(message);
    return 0;
}

// What --fit crop cut away, when it cut.
void saycrop(const videosource& source)
{
    const fitting& cut = source.fitted;
    if (cut.cropwidth <= 0 || (cut.cropwidth >= source.width && cut.cropheight >= source.height))
        return;
    const int right = source.width - cut.cropx - cut.cropwidth,
              bottom = source.height - cut.cropy - cut.cropheight;
    const std::string columns = std::to_string(cut.cropx) + " columns cut at the left, " +
                                std::to_string(right) + " at the right",
                      rows = std::to_string(cut.cropy) + " rows cut at the top, " + std::to_string(bottom) +
                             " at the bottom";
    fprintf(stderr, "%s: --fit crop kept the middle %i x %i of %i x %i: %s\n", who, cut.cropwidth,
            cut.cropheight, source.width, source.height,
            cut.cropwidth < source.width && cut.cropheight < source.height ? (columns + ", " + rows).c_str()
            : cut.cropwidth < source.width                                 ? columns.c_str()
                                                                           : rows.c_str());
}

// The source decoded, fitted, mapped and written as the FLI; what was done said.
int writethroughffmpeg(making& job, palettemode palette)
{
    const makeoptions& options = job.options;
    videosource& source = *job.source;
    std::string message;
    animationoptions how;
    how.who = who;
    how.dither = options.dither == "ordered" ? ditherordered
                 : options.dither == "floyd" ? ditherfloyd
                                             : dithernone;
    how.palette = palette;
    how.fps = options.fps;
    how.rate = options.rate;
    how.leastrefreshes = job.leastrefreshes;
    how.keeppalette = job.keeppalette;
    animationreport report;
    job.holding = false;  // a new mapping: every colour as mapped
    if (!writeanimation(source, how, job.fli, report, message))
        return fail(job.scratch.named(job.outputs.named(message)), readfailure(source));
    const placement& p = source.fitted.place;
    fprintf(stderr, "%s: %s: %i x %i (%s), %ld pictures, %.3f s\n", who,
            options.input == "-" ? "standard input" : options.input.c_str(), source.width, source.height,
            source.format.c_str(), report.pictures, source.end());
    saycrop(source);
    if (p.scaled)
        fprintf(stderr, "%s: %s %i x %i at (%i, %i) of the 320 x 200 screen%s\n", who,
                p.width == source.width && p.height == source.height ? "kept at" : "scaled to", p.width,
                p.height, p.left, p.top, options.window ? ", the MVA's window" : "");
    fprintf(stderr, "%s: %s\n", who, report.colours.c_str());
    saytiming(report.timing);
    const std::string lost = damagesummary(source, report.pictures);
    if (!lost.empty())
        fprintf(stderr, "%s: warning: %s\n", who, lost.c_str());
    const long long refreshes = (long long)report.timing.frames * report.timing.refreshes;
    if (refreshes > defaultmaxrefreshes)
        return fail("the MVA would last " + std::to_string(refreshes) + " refreshes, more than the " +
                    std::to_string(defaultmaxrefreshes) +
                    " (10 hours) that render and verify play: nothing written");
    if (options.window && p.scaled) {
        const int right = std::min(screenwidth, (p.left + p.width + 3) & ~3);
        job.convert.x = p.left & ~3;
        job.convert.y = p.top;
        job.convert.dx = right - job.convert.x;
        job.convert.dy = p.height;
    }
    job.convert.speed = (int16_t)report.timing.speed;
    job.palettechanges = report.palettechanges;
    job.paletteframes = std::move(report.paletteframes);
    job.starts = std::move(report.starts);
    job.end = report.end;
    if (job.basedropped < 0)
        job.basedropped = report.timing.dropped;
    return 0;
}

// An FLI converted as it is; with --keep-fli, copied.
int throughfli(making& job, const timingplan& plan)
{
    std::string message;
    if (!beginoutputs(job, {job.options.input}, message))
        return fail(message);
    if (!job.flitemp.empty()) {
        std::error_code error;
        std::filesystem::copy_file(job.options.input, job.flitemp,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            return fail("cannot write \"" + job.options.keepfli + "\": " + error.message());
    }
    job.fli = job.options.input;
    fprintf(stderr, "%s: %s: an FLI of %ld frames, converted as it is (its pixels and colours kept)\n", who,
            job.options.input.c_str(), plan.frames);
    saytiming(plan);
    job.convert.speed = (int16_t)plan.speed;
    return 0;
}

// An FLI is judged as buildmva judges it: converted once by the converter's own code, whose
// refusal (a frame cut short, bad run data) is the damage FFmpeg might pass over.
bool judgedasbuildmva(making& job, const std::vector<uint8_t>& head, std::string& message)
{
    if (head.size() < 128 || getle16(head.data() + flimagicat) != flifilemagic)
        return true;
    std::string trial;
    if (!job.scratch.scratch("judge.mva", trial, message, true))
        return false;
    buildoptions convert;
    convert.input = job.options.input.c_str();
    convert.output = trial.c_str();
    buildresult built;
    if (convertfli(convert, built) == buildok)
        return true;
    message = "\"" + job.options.input + "\" is damaged: buildmva refuses it (status " +
              std::to_string(built.status) + "): " + built.message;
    return false;
}

// Frames held late by their Palette chunks: those frames made again in the palette before them.
constexpr int latepalettes = -1;
// Frames late on the target PC: made again with more refreshes a frame.
constexpr int lateontarget = -2;

// What holding colours cost the pictures, once the MVA keeps up with it.
void sayholding(const making& job)
{
    const holdreport& h = job.held;
    const double share = h.changes ? 100.0 * (double)h.held / (double)h.changes : 0;
    char psnr[64] = "the pictures as mapped";
    if (h.psnr() > 0)
        snprintf(psnr, sizeof psnr, "%.1f dB PSNR against the pictures as mapped", h.psnr());
    fprintf(stderr,
            "%s: to keep up, pixels in %ld of %ld frames keep the colour shown where the new one is within "
            "%s%i step%s (of 63) of it: %.1f %% of the changes left out, %s\n",
            who, h.heldframes, h.frames, job.mosttolerance > holdsteps[0] ? "up to " : "", job.mosttolerance,
            job.mosttolerance == 1 ? "" : "s", share, psnr);
}

// With --keep-fli, the FLI kept is the one the MVA was made from.
bool keepheld(const making& job, std::string& message)
{
    if (!job.holding || job.flitemp.empty())
        return true;
    std::error_code error;
    std::filesystem::copy_file(job.heldfli, job.flitemp, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error)
        message = "cannot write \"" + job.options.keepfli + "\": " + error.message();
    return !error;
}

// "12 frames would come late on dosbox-7800", and those with too little to spare.
std::string latetext(const making& job)
{
    const targetjudgement& j = job.judgement;
    const size_t n = j.tightframes.size();
    return std::to_string(n) + (n == 1 ? " frame" : " frames") + " would come late on " + job.target->name +
           (n > (size_t)j.late
                ? " or with less than a tenth of " + std::string(n == 1 ? "its" : "their") + " time to spare"
                : "");
}

// How the MVA would play on the target, or on the README's PC when none was asked for: late on
// the target (or too near it, for the model's error) stops the make; late on the README's PC is
// said.
int judgeontarget(making& job)
{
    const pctarget& pc = job.target ? *job.target : referencetarget();
    job.judgement = targetjudgement();
    job.judgement.tight = job.target ? spare : 0;
    std::string message;
    if (!judgefile(job.mvatemp, pc, 0, job.judgement, message))
        return fail(message);
    if (job.target ? job.judgement.tightframes.empty() : job.judgement.late == 0) {
        if (job.target && job.holding)
            sayholding(job);
        if (job.target)
            fprintf(stderr, "%s: %s\n", who, targetsummary(pc, job.judgement).c_str());
        return 0;
    }
    if (job.target)
        return lateontarget;
    fprintf(stderr,
            "%s: warning: %ld of its frames would come late on %s (the PC the README's figures are for), "
            "up to %d refresh%s: --target %s makes one that keeps up (mva info --target names them)\n",
            who, job.judgement.late, pc.description, job.judgement.longest,
            job.judgement.longest == 1 ? "" : "es", pc.name);
    return 0;
}

// buildmva's driver converts the FLI (the one with colours held, when they are), verify plays the
// result against it, and only then are the outputs put in place.
int convertandverify(making& job)
{
    const std::string& fli = job.holding ? job.heldfli : job.fli;
    job.convert.input = fli.c_str();
    job.convert.output = job.mvatemp.c_str();
    const bool terminal = isatty(2);
    if (terminal)
        fprintf(stderr, "%s: converting with buildmva's code\033[K", who);
    buildresult built;
    convertfli(job.convert, built);
    if (terminal)
        fprintf(stderr, "\r\033[K");
    if (built.status != buildok)
        return fail(job.outputs.named(job.scratch.named(
            "the converter stopped (status " + std::to_string(built.status) + "): " + built.message)));
    // Palette chunks wait for retraces: with them the timing is part of the proof.
    fflush(stdout);
    const int verified = verifycommand(fli, job.mvatemp, job.palettechanges > 0, 0, nullptr, &job.stayed);
    fflush(stdout);
    if (verified != 0 && job.palettechanges > 0)
        return latepalettes;
    if (verified != 0)
        return fail("the MVA does not play as the FLI shows: nothing written", verified);
    if (const int judged = judgeontarget(job))
        return judged;
    std::string message;
    if (!keepheld(job, message) || !job.outputs.commit(message))
        return fail(message);
    std::error_code error;
    fprintf(stderr, "%s: wrote %s (%ju bytes)%s%s; play it with: mva play %s\n", who, job.out.c_str(),
            (uintmax_t)std::filesystem::file_size(job.out, error), job.options.keepfli.empty() ? "" : " and ",
            job.options.keepfli.c_str(), job.out.c_str());
    for (const std::string& note : {dosnamenote(job.out, "MVA"), dosnamenote(job.options.keepfli, "FLI")})
        if (!note.empty())
            fprintf(stderr, "%s: %s\n", who, note.c_str());
    return 0;
}

// Late on the target: the late frames do less, their pixels keeping the colour shown where the
// new one is within a step of it, then two, and so on, until every frame is on time or the late
// ones hold at the most; the timing, the colours and the frames on time stay as they were. The
// FLI to hold is the one as mapped, each round afresh.
int holdontarget(making& job)
{
    std::string message;
    if (job.heldfli.empty() && !job.scratch.scratch("held.fli", job.heldfli, message, true))
        return fail(message);
    const int had = job.convert.speed - 1 > 1 ? job.convert.speed - 1 : 1;
    fprintf(stderr,
            "%s: %s at %i refresh%s a frame: their pixels keep the colour shown where the new one is "
            "close, a step at a time (less to draw, the timing kept)\n",
            who, latetext(job).c_str(), had, had > 1 ? "es" : "");
    std::vector<int> level((size_t)job.judgement.frames + 1, 0), tolerances(level.size(), 0);
    // A frame made late by its neighbours' holding joins in a later round: twice the steps at most.
    for (int round = 0; round < 2 * holdstepcount; round++) {
        bool raised = false;
        for (const framejudgement& late : job.judgement.tightframes) {
            const size_t k = (size_t)late.frame - 1;
            if (k < level.size() && level[k] < holdstepcount) {
                tolerances[k] = holdsteps[level[k]++];
                job.mosttolerance = std::max(job.mosttolerance, tolerances[k]);
                raised = true;
            }
        }
        if (!raised)
            break;
        if (!holdcolours(job.fli, job.heldfli, tolerances, job.held, message))
            return fail(job.scratch.named(message));
        job.holding = true;
        const int made = convertandverify(job);
        if (made != lateontarget)
            return made;
    }
    job.holding = false;
    job.mosttolerance = 0;
    fprintf(stderr, "%s: with colours held up to %i steps, still %s\n", who, holdsteps[holdstepcount - 1],
            latetext(job).c_str());
    return lateontarget;
}

// Rounds of making again for frames that Palette chunks show late: a round may bring frames
// that come late only because the frames before them now map differently (a real video of
// 557 pictures needed two); past four it is taken as one that will not end.
constexpr int paletterounds = 4;

// The frames (from 0) that bring colours of their own and come late: the frame before each
// stayed on display while its Palette chunks waited for retraces.
std::vector<long> latepaletteframes(const making& job)
{
    std::vector<long> late;
    for (long stayed : job.stayed)
        if (std::binary_search(job.paletteframes.begin(), job.paletteframes.end(), stayed + 1))
            late.push_back(stayed + 1);
    return late;
}

// "frame 197", "frames 12, 197 and 305", as mva info numbers them (from 1).
std::string framenumbers(const std::vector<long>& frames)
{
    std::string text = frames.size() == 1 ? "frame " : "frames ";
    const size_t named = std::min<size_t>(frames.size(), 8);
    for (size_t i = 0; i < named; i++)
        text += (i == 0 ? "" : i + 1 == frames.size() ? " and " : ", ") + std::to_string(frames[i] + 1);
    if (frames.size() > named)
        text += " and " + std::to_string(frames.size() - named) + " more";
    return text;
}

// The MVA made again, and again, with the frames its Palette chunks show late held to the palette
// shown before them (their pixels mapped to it), until none is late; every other frame keeps its
// own colours. latepalettes when that does not end in its rounds.
int keeppalettes(making& job, palettemode palette)
{
    for (int round = 0; round < paletterounds; round++) {
        const std::vector<long> late = latepaletteframes(job);
        if (late.empty())
            break;
        const bool one = late.size() == 1;
        fprintf(stderr,
                "%s: the Palette chunks of %s would show %s late: made again, %s the palette before %s\n",
                who, framenumbers(late).c_str(), one ? "it" : "them",
                one ? "that frame keeping" : "those keeping", one ? "it" : "them");
        std::vector<long> keep;
        std::set_union(job.keeppalette.begin(), job.keeppalette.end(), late.begin(), late.end(),
                       std::back_inserter(keep));
        job.keeppalette = std::move(keep);
        int made = writethroughffmpeg(job, palette);
        made = made != 0 ? made : convertandverify(job);
        if (made != latepalettes)
            return made;
    }
    return latepalettes;
}

// Decoded, mapped, converted and verified; frames its Palette chunks would show late held to the
// palette before them.
int makeanew(making& job, palettemode palette)
{
    int made = writethroughffmpeg(job, palette);
    made = made != 0 ? made : convertandverify(job);
    return made == latepalettes ? keeppalettes(job, palette) : made;
}

// What longer frames of refreshes do to the source's pictures, for the messages: none lost
// that the MVA as first made shows (their starts may move by up to a refresh), or merged.
const char* whatlongerframesdo(const making& job, int refreshes)
{
    const bool kept =
        !job.starts.empty() && plantiming(job.starts, job.end, refreshes).dropped <= job.basedropped;
    return kept ? ", every picture kept" : ", the pictures that then start in one frame merged";
}

// Still late on the target with colours held: fewer, longer frames, each given the refreshes
// its decoding needs there, up to two frames a second, each length tried as mapped and then
// with colours held. What was done is said.
int fittarget(making& job, palettemode palette)
{
    const pctarget& pc = *job.target;
    int refreshes = 1;
    for (int attempt = 0; attempt < 8; attempt++) {
        // What the worst frame needs, from the refreshes it had, and at least one refresh more.
        const int had = job.convert.speed - 1 > 1 ? job.convert.speed - 1 : 1;
        refreshes = std::max(had + 1, (int)ceil(job.judgement.worstshare * had / spare));
        if (refreshes > 35)
            break;
        fprintf(stderr, "%s: %s at %i refresh%s a frame: %i refreshes a frame%s\n", who,
                latetext(job).c_str(), had, had > 1 ? "es" : "", refreshes,
                whatlongerframesdo(job, refreshes));
        job.leastrefreshes = refreshes;
        job.keeppalette.clear();  // frames late at the length before
        int made = makeanew(job, palette);
        made = made != lateontarget ? made : holdontarget(job);
        if (made != lateontarget)
            return made;
    }
    return fail(
        "even at " + std::to_string(refreshes > 35 ? 35 : refreshes) +
            " refreshes a frame it would not play on time on " + pc.description + " (" +
            targetsummary(pc, job.judgement) +
            "): a smaller picture asks less (--window keeps one as the MVA's window); nothing written",
        1);
}

// The exit status: frames of their own colours on time as first made may come late at another
// length, and that is said.
int finished(int made)
{
    return made == latepalettes ? fail("the Palette chunks would show frames late: nothing written") : made;
}

// Any other source: decoded, mapped and converted; frames that their Palette chunks would show
// late keep the palette before them, or, when that does not end, one shared palette is made;
// frames late on the target are fitted.
int throughffmpeg(making& job, palettemode palette)
{
    int made = openthroughffmpeg(job);
    made = made != 0 ? made : makeanew(job, palette);
    if (made == latepalettes) {
        fprintf(stderr, "%s: %s: one shared palette instead\n", who,
                job.keeppalette.empty()
                    ? "the Palette chunks of the frames above would show them late"
                    : ("frames still come late with " + std::to_string(job.keeppalette.size()) +
                       " held to the palette before them")
                          .c_str());
        job.keeppalette.clear();
        palette = paletteshared;
        made = writethroughffmpeg(job, palette);
        made = made != 0 ? made : convertandverify(job);
    }
    // Late: colours held at the timing as made, then longer frames.
    made = made != lateontarget ? made : holdontarget(job);
    made = made != lateontarget ? made : fittarget(job, palette);
    return finished(made);
}

}  // namespace

int makecommand(const makeoptions& options)
{
    if (options.input == "-" && options.out.empty())
        return fail("standard input has no name to make the output's from: give OUTPUT.MVA");
    making job(options);
    job.out = options.out.empty() ? outputfor(options.input) : options.out;
    if (!options.keepfli.empty() && samefileorname(job.out, options.keepfli))
        return fail("the MVA and the FLI to keep are both \"" + job.out + "\"");
    const std::vector<uint8_t> head = headof(options.input, 128);
    if (isanmva(head))
        return fail("\"" + options.input + "\" is an MVA already: play it with: mva play " + options.input);
    setstopmessage(who);
    std::string message;
    if (!options.keepgoing && !judgedasbuildmva(job, head, message))
        return fail(message, 2);
    if (!options.target.empty() && (job.target = findtarget(options.target)) == nullptr)
        return fail("no target PC \"" + options.target + "\": " + targetnames());
    timingplan plan;
    const palettemode palette = options.palette == "per-frame" ? paletteperframe : paletteshared;
    if (flithrough(head, options.fps, plan)) {
        int made = throughfli(job, plan);
        made = made != 0 ? made : convertandverify(job);
        made = made != lateontarget ? made : holdontarget(job);
        if (made != lateontarget)
            return made;
        // Too heavy for the target as it is: its pictures through the decoder like any source,
        // to be given longer frames (their colour numbers are then made anew).
        fprintf(stderr, "%s: made again with longer frames\n", who);
        job.outputs.abandon();
        job.scratch.abandon();
        job.mvatemp.clear();
        job.flitemp.clear();
        job.fli.clear();
        job.heldfli.clear();
        made = openthroughffmpeg(job);
        return finished(made != 0 ? made : fittarget(job, palette));
    }
    return throughffmpeg(job, palette);
}
