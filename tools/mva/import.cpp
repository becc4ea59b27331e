// tools/mva/import.cpp: mva import: any animation or picture sequence mva make takes, read by the
// same decoder and scaler (hosted/media/decode.h), made into a 320 x 200 FLI ready for buildmva
// by the road of mva make (animation.h): pictures of another size are scaled into the screen and
// letterboxed, the delays kept on the display's refreshes (pictures of a sequence as make times
// them), the colours one shared palette or a palette per frame.
#include "hosted/animation.h"
#include "tools/mva/commands.h"
#include "tools/mva/input.h"
#include "hosted/safeoutput.h"
#include <stdio.h>

int importcommand(const importoptions& options)
{
    const char* who = "mva import";
    auto fail = [&](const std::string& message, int status = 1) {
        fprintf(stderr, "%s: %s\n", who, message.c_str());
        return status;
    };
    setstopmessage(who);
    safeoutputs scratch;
    std::string message;
    std::unique_ptr<videosource> made = opensource(options, scratch, message);
    if (!made)
        return fail(message);
    videosource& in = *made;
    in.samesize = true;  // one FLI frame size: a picture of another size is a mistake here
    animationoptions how;
    how.who = who;
    how.dither = options.dither == "none"      ? dithernone
                 : options.dither == "ordered" ? ditherordered
                                               : ditherfloyd;
    how.palette = options.palette == "shared"      ? paletteshared
                  : options.palette == "per-frame" ? paletteperframe
                                                   : paletteauto;
    if (options.speed > 0)
        how.fps = refreshhz / options.speed;
    else if (in.sequence)
        how.fps = sequencerate;  // a picture has no delay: as make times a sequence
    safeoutputs outputs;
    std::string part;
    animationreport report;
    if (!outputisinput(options.out, in.files(), message) ||
        !namesays(options.out, ".FLI", "an FLI file", message) ||
        !mayreplace(options.out, options.overwrite, message) || !outputs.begin(options.out, part, message))
        return fail(message);
    if (!writeanimation(in, how, part, report, message))
        return fail(outputs.named(message), readfailure(in));
    if (!outputs.commit(message))
        return fail(message);
    const placement& place = in.fitted.place;
    if (place.scaled)
        fprintf(stderr,
                "%s: the pictures are %i x %i: scaled to %i x %i at (%i, %i) of the 320 x 200 screen%s\n",
                who, in.width, in.height, place.width, place.height, place.left, place.top,
                place.width < screenwidth || place.height < screenheight ? ", letterboxed for the 4:3 display"
                                                                         : " (4:3, as the display)");
    fprintf(stderr, "%s: %s\n", who, report.colours.c_str());
    const timingplan& plan = report.timing;
    fprintf(
        stderr,
        "%s: %ld pictures, %ld FLI frames of %i/70 s written to %s (%s); convert with: buildmva %s -s%i\n",
        who, report.pictures, plan.frames, plan.refreshes, options.out.c_str(), describetiming(plan).c_str(),
        options.out.c_str(), plan.speed);
    if (!plan.kept)
        fprintf(stderr, "%s: warning: frames start up to %.1f refreshes off their time, the end %.1f off\n",
                who, plan.lateststart, plan.totaloff);
    const std::string lost = damagesummary(in, report.pictures);
    if (!lost.empty())
        fprintf(stderr, "%s: warning: %s\n", who, lost.c_str());
    const std::string note = dosnamenote(options.out, "FLI");
    if (!note.empty())
        fprintf(stderr, "%s: %s\n", who, note.c_str());
    return 0;
}
