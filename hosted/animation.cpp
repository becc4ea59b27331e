// hosted/animation.cpp: the two passes over a source and the FLI they write.
#include "hosted/animation.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/progress.h"
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

void palettebytes(const std::vector<uint32_t>& colours, uint8_t* palette)
{
    memset(palette, 0, 768);
    for (size_t i = 0; i < colours.size() && i < 256; i++) {
        palette[3 * i] = (uint8_t)(colours[i] >> 12);
        palette[3 * i + 1] = (uint8_t)((colours[i] >> 6) & 63);
        palette[3 * i + 2] = (uint8_t)(colours[i] & 63);
    }
}

void count(std::vector<uint32_t>& histogram, const std::vector<uint8_t>& rgb)
{
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        uint32_t& n = histogram[pack6(to6(rgb[i]), to6(rgb[i + 1]), to6(rgb[i + 2]))];
        n += n < 0xFFFFFFFFu;
    }
}

}  // namespace

bool writeanimation(animationsource& source, const animationoptions& options, const std::string& fliname,
                    animationreport& report, std::string& message)
{
    const std::string who = options.who;
    // First pass: the times, the colours of all frames, and whether each frame's fit.
    std::vector<double> starts;
    std::vector<uint32_t> histogram(1 << 18, 0);
    bool eachfits = true;
    {
        // How many pictures there are is known only at the end: a count, on a terminal.
        const bool terminal = isatty(2);
        time_t shown = 0;
        const bool ok = source.read(
            [&](const std::vector<uint8_t>& rgb, double start) {
                if (terminal && time(nullptr) != shown) {
                    shown = time(nullptr);
                    fprintf(stderr, "\r%s: reading, %zu pictures\033[K", options.who, starts.size());
                }
                starts.push_back(options.fps > 0 ? (double)starts.size() / options.fps : start);
                count(histogram, rgb);
                if (eachfits && options.palette == paletteauto)
                    eachfits = distinctcolours(rgb, 256).size() <= 256;
                return true;
            },
            message);
        if (terminal && shown)
            fprintf(stderr, "\r\033[K");
        if (!ok)
            return false;
    }
    if (starts.empty()) {
        message = "the input holds no pictures";
        return false;
    }
    // Times as the player needs them: from 0, never going back.
    const double origin = starts[0];
    for (size_t i = 0; i < starts.size(); i++)
        starts[i] = std::max(i ? starts[i - 1] : 0.0, starts[i] - origin);
    double end = options.fps > 0 ? (double)starts.size() / options.fps : source.end() - origin;
    if (!(end > starts.back()))
        end = starts.back() + (starts.size() > 1 ? starts.back() / (double)(starts.size() - 1) : 0.1);
    report.pictures = (long)starts.size();
    report.timing = plantiming(starts, end);
    const timingplan& plan = report.timing;
    if (plan.frames > mostmvaframes) {
        message = "the animation lasts " + std::to_string(end) + " s, more than " +
                  std::to_string(mostmvaframes) + " frames of the slowest speed";
        return false;
    }

    size_t allcolours = 0;
    for (uint32_t n : histogram)
        allcolours += n != 0;
    palettemode mode = options.palette;
    if (mode == paletteauto)
        mode = allcolours <= 256 || !eachfits ? paletteshared : paletteperframe;
    uint8_t palette[768];
    bool exact = false;
    char text[200];
    if (mode == paletteshared && allcolours <= 256) {
        std::vector<uint32_t> colours;
        for (uint32_t c = 0; c < histogram.size(); c++)
            if (histogram[c])
                colours.push_back(c);
        palettebytes(colours, palette);
        exact = true;
        snprintf(text, sizeof text, "one shared palette of %zu colours, exact", allcolours);
    } else if (mode == paletteshared) {
        palettebytes(mediancut(histogram, 256), palette);
        snprintf(text, sizeof text,
                 "%zu colours reduced to one shared palette of 256 (median cut, dithering %s)", allcolours,
                 options.dither == dithernone      ? "none"
                 : options.dither == ditherordered ? "ordered"
                                                   : "floyd");
    } else {
        snprintf(text, sizeof text, "%zu colours in all, at most 256 in each frame: a palette for each frame",
                 allcolours);
    }
    report.colours = text;
    histogram = std::vector<uint32_t>();

    // Second pass: each shown frame mapped and written, then repeated for its time.
    fli::writer out;
    if (!out.open(fliname.c_str(), (uint16_t)plan.refreshes)) {
        message = "cannot create \"" + fliname + "\": " + strerror(errno);
        return false;
    }
    progressbar progress((who + ": mapping").c_str(), (long)starts.size());
    palettekeeper keeper;
    std::vector<uint8_t> pixels((size_t)screenwidth * screenheight);
    size_t n = 0;
    bool writefailed = false;
    const bool ok = source.read(
        [&](const std::vector<uint8_t>& rgb, double) {
            if (n >= starts.size())
                return false;
            const long first = plan.first[n];
            const long next = n + 1 < starts.size() ? plan.first[n + 1] : plan.frames;
            n++;
            progress.update((long)n);
            if (next <= first)
                return true;  // dropped: the next frame starts in the same place
            if (mode == paletteperframe) {
                std::vector<uint32_t> colours = distinctcolours(rgb, 256);
                bool fits = colours.size() <= 256;
                if (!fits) {
                    std::vector<uint32_t> h(1 << 18, 0);
                    count(h, rgb);
                    colours = mediancut(h, 256);
                }
                keeper.frame(colours);
                memcpy(palette, keeper.palette, 768);
                mappicture(rgb, palette, fits ? dithernone : options.dither, pixels.data());
                keeper.shown(pixels.data(), pixels.size());
            } else {
                // Exact colours need no dithering: the nearest colour is the colour itself.
                mappicture(rgb, palette, exact ? dithernone : options.dither, pixels.data());
            }
            for (long r = first; r < next; r++)
                if (!out.add(pixels.data(), palette)) {
                    writefailed = true;
                    return false;
                }
            return true;
        },
        message);
    progress.done();
    if (writefailed) {
        message = "cannot write \"" + fliname + "\": " + strerror(errno);
        return false;
    }
    if (!ok)
        return false;
    if (n != starts.size()) {
        message = "the input gave " + std::to_string(n) + " pictures the second time it was read, " +
                  std::to_string(starts.size()) + " the first";
        return false;
    }
    if (!out.close()) {
        message = "cannot write \"" + fliname + "\": " + strerror(errno);
        return false;
    }
    return true;
}
