// tools/mva/input.cpp: see input.h.
#include "tools/mva/input.h"
#include "hosted/media/ffmpeg.h"

std::unique_ptr<videosource> opensource(const inputoptions& options, safeoutputs& scratch,
                                        std::string& message)
{
    const ffmpegparts* ffmpeg = loadffmpeg(message);
    if (ffmpeg == nullptr)
        return nullptr;
    std::unique_ptr<videosource> source(ffmpeg->newsource());
    source->input = options.input;
    source->keepgoing = options.keepgoing;
    source->maxpixels = options.maxpixels;
    source->maxgap = options.maxgap;
    if (options.input == "-" && !spoolinput(scratch, options.inputwait, source->spool, message))
        return nullptr;
    if (!source->open(message))
        return nullptr;
    return source;
}

int readfailure(const videosource& source) { return source.damaged ? 2 : 1; }

std::string damagesummary(const videosource& source, long pictures)
{
    const damagereport& d = source.damage;
    if (d.faults == 0)
        return "";
    std::string text = "the input is damaged (" + std::to_string(d.faults) +
                       (d.faults == 1 ? " fault" : " faults") + ", the first at picture " +
                       std::to_string(d.picture) + ": " + d.reason + ")";
    if (d.counted > pictures)
        return text + ": " + std::to_string(d.counted - pictures) + " of its " + std::to_string(d.counted) +
               " pictures lost";
    return text + ": made of the " + std::to_string(pictures) + " pictures that could be decoded";
}
