// tools/mva/import.cpp: mva import: an animated GIF or a PNG sequence made into a 320 x 200
// FLI, ready for buildmva, by the road of mva make (animation.h): pictures of another size are
// scaled into the screen and letterboxed, the GIF's delays kept on the display's refreshes, the
// colours one shared palette or a palette per frame.
#include "hosted/animation.h"
#include "tools/mva/commands.h"
#include "hosted/pictures.h"
#include "hosted/safeoutput.h"
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

bool startswith(const std::string& path, const char* magic)
{
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, (std::streamsize)strlen(magic));
    return in && memcmp(head, magic, strlen(magic)) == 0;
}

// A GIF, or PNG files in order. Pictures of another size than the first are refused.
struct importsource : animationsource {
    std::string gif;
    std::vector<std::string> pngs;
    double pngseconds = 1 / sequencerate;  // a PNG has no delay: as make times a sequence
    int width = 0, height = 0;
    placement place;
    double finish = 0;

    double end() const override { return finish; }

    bool read(const framesink& take, std::string& message) override
    {
        double time = 0;
        bool stopped = false;
        auto one = [&](const rgbapicture& picture, const std::string& name, double seconds) {
            if (width == 0) {
                width = picture.width;
                height = picture.height;
                place = placepicture(width, height);
            } else if (picture.width != width || picture.height != height) {
                message = name + " is " + std::to_string(picture.width) + " x " +
                          std::to_string(picture.height) + ", the first picture " + std::to_string(width) +
                          " x " + std::to_string(height);
                return false;
            }
            if (!take(toscreen(picture, place), time)) {
                stopped = true;
                return false;
            }
            time += seconds;
            finish = time;
            return true;
        };
        if (!gif.empty()) {
            // A delay of 0 means "as fast as the viewer likes"; browsers make it 1/10 s.
            const bool ok = readgif(
                gif,
                [&](const rgbapicture& p) {
                    return one(p, "a frame of " + gif, (p.delay > 0 ? p.delay : 10) / 100.0);
                },
                message);
            return ok && (stopped || message.empty());
        }
        for (const std::string& name : pngs) {
            rgbapicture picture;
            if (!readpng(name, picture, message))
                return false;
            if (!one(picture, name, pngseconds))
                return stopped;
        }
        return true;
    }
};

bool findinput(const std::string& input, importsource& in, std::string& message)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(input, error)) {
        for (const fs::directory_entry& e : fs::directory_iterator(input, error)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return (char)tolower(c); });
            if (ext == ".png" && e.is_regular_file())
                in.pngs.push_back(e.path().string());
        }
        std::sort(in.pngs.begin(), in.pngs.end(), naturalless);
        if (in.pngs.empty()) {
            message = "no .png files in the folder \"" + input + "\"";
            return false;
        }
    } else if (input.find('%') != std::string::npos) {
        if (!numberpattern(input)) {
            message =
                "the pattern \"" + input + "\" needs exactly one %d (such as %03d) and no other % conversion";
            return false;
        }
        int n = fs::exists(numbered(input, 0), error) ? 0 : 1;
        for (; fs::exists(numbered(input, n), error); n++)
            in.pngs.push_back(numbered(input, n));
        if (in.pngs.empty()) {
            message = "no file matches \"" + input + "\" (numbered from 0 or 1)";
            return false;
        }
    } else if (startswith(input, "GIF8")) {
        in.gif = input;
    } else if (startswith(input, "\x89PNG")) {
        in.pngs.push_back(input);
    } else {
        message = fs::exists(input, error)
                      ? "\"" + input + "\" is neither a GIF, a PNG, a folder of PNGs nor a pattern"
                      : "cannot open \"" + input + "\": " + strerror(errno ? errno : ENOENT);
        return false;
    }
    return true;
}

}  // namespace

int importcommand(const importoptions& options)
{
    importsource in;
    std::string message;
    if (!findinput(options.input, in, message)) {
        fprintf(stderr, "mva import: %s\n", message.c_str());
        return 1;
    }
    std::vector<std::string> inputs = in.pngs;
    if (!in.gif.empty())
        inputs.push_back(in.gif);
    animationoptions how;
    how.who = "mva import";
    how.dither = options.dither == "none"      ? dithernone
                 : options.dither == "ordered" ? ditherordered
                                               : ditherfloyd;
    how.palette = options.palette == "shared"      ? paletteshared
                  : options.palette == "per-frame" ? paletteperframe
                                                   : paletteauto;
    if (options.speed > 0)
        how.fps = refreshhz / options.speed;
    safeoutputs outputs;
    std::string part;
    animationreport report;
    if (!outputisinput(options.out, inputs, message) ||
        !namesays(options.out, ".FLI", "an FLI file", message) ||
        !mayreplace(options.out, options.overwrite, message) || !outputs.begin(options.out, part, message) ||
        !writeanimation(in, how, part, report, message) || !outputs.commit(message)) {
        fprintf(stderr, "mva import: %s\n", message.c_str());
        return 1;
    }
    const placement& place = in.place;
    if (place.scaled)
        fprintf(stderr,
                "mva import: the pictures are %i x %i: scaled to %i x %i at (%i, %i) of the 320 x 200 "
                "screen%s\n",
                in.width, in.height, place.width, place.height, place.left, place.top,
                place.width < screenwidth || place.height < screenheight ? ", letterboxed for the 4:3 display"
                                                                         : " (4:3, as the display)");
    fprintf(stderr, "mva import: %s\n", report.colours.c_str());
    const timingplan& plan = report.timing;
    fprintf(stderr,
            "mva import: %ld pictures, %ld FLI frames of %i/70 s written to %s (%s); convert with: "
            "buildmva %s -s%i\n",
            report.pictures, plan.frames, plan.refreshes, options.out.c_str(), describetiming(plan).c_str(),
            options.out.c_str(), plan.speed);
    if (!plan.kept)
        fprintf(stderr,
                "mva import: warning: frames start up to %.1f refreshes off their time, the end %.1f off\n",
                plan.lateststart, plan.totaloff);
    const std::string note = dosnamenote(options.out, "FLI");
    if (!note.empty())
        fprintf(stderr, "mva import: %s\n", note.c_str());
    return 0;
}
