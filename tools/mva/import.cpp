// tools/mva/import.cpp: mva import: an animated GIF or a PNG sequence made into a 320 x 200
// FLI with the project's FLI writer, ready for buildmva. Pictures of another size are scaled
// into the screen and letterboxed; the colours become one shared palette when they fit or when
// they must be reduced, and a palette per frame when each frame's own colours fit but all of them
// together do not. Frames shown longer in a GIF are repeated, so that the timing survives.
#include "tools/mva/commands.h"
#include "tools/mva/pictures.h"
#include "tools/mva/progress.h"
#include "tools/mva/quantise.h"
#include "tools/fli/fliwriter.h"
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

struct inputframe {
    std::vector<uint8_t> rgb;   // 320 x 200, 8-bit red, green, blue
    int delay = 0;              // 1/100 s, 0 when the input has none
};

struct importer {
    std::vector<inputframe> frames;
    int width = 0, height = 0;
    placement place;
    std::string message;

    bool take(const rgbapicture& picture, const std::string& name)
    {
        if (frames.empty()) {
            width = picture.width;
            height = picture.height;
            place = placepicture(width, height);
        } else if (picture.width != width || picture.height != height) {
            message = name + " is " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                      ", the first picture " + std::to_string(width) + " x " + std::to_string(height);
            return false;
        }
        if (frames.size() >= 65535) {
            message = "more than 65535 frames: an FLI counts its frames in 16 bits";
            return false;
        }
        frames.push_back({toscreen(picture, place), picture.delay});
        return true;
    }
};

bool startswith(const std::string& path, const char* magic)
{
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, (std::streamsize)strlen(magic));
    return in && memcmp(head, magic, strlen(magic)) == 0;
}

bool readinput(const std::string& input, importer& in)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> pngs;
    if (fs::is_directory(input, error)) {
        for (const fs::directory_entry& e : fs::directory_iterator(input, error)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)tolower(c); });
            if (ext == ".png" && e.is_regular_file())
                pngs.push_back(e.path().string());
        }
        std::sort(pngs.begin(), pngs.end());
        if (pngs.empty()) {
            in.message = "no .png files in the folder \"" + input + "\"";
            return false;
        }
    } else if (input.find('%') != std::string::npos) {
        if (!numberpattern(input)) {
            in.message = "the pattern \"" + input + "\" needs exactly one %d (such as %03d) and no other % conversion";
            return false;
        }
        int n = fs::exists(numbered(input, 0), error) ? 0 : 1;
        for (; fs::exists(numbered(input, n), error); n++)
            pngs.push_back(numbered(input, n));
        if (pngs.empty()) {
            in.message = "no file matches \"" + input + "\" (numbered from 0 or 1)";
            return false;
        }
    } else if (startswith(input, "GIF8")) {
        bool ok = readgif(
            input, [&](const rgbapicture& p) { return in.take(p, "a frame of " + input); }, in.message);
        return ok && in.message.empty();
    } else if (startswith(input, "\x89PNG")) {
        pngs.push_back(input);
    } else {
        in.message = fs::exists(input, error) ? "\"" + input + "\" is neither a GIF, a PNG, a folder of PNGs nor a pattern"
                                              : "cannot open \"" + input + "\"";
        return false;
    }
    for (const std::string& name : pngs) {
        rgbapicture picture;
        if (!readpng(name, picture, in.message) || !in.take(picture, name))
            return false;
    }
    return true;
}

// Per frame palettes: a colour that stays keeps its slot, so that a palette change touches only
// the colours that came or went.
struct slotkeeper {
    uint32_t slots[256];
    bool used[256] = {};
    slotkeeper() { std::fill(slots, slots + 256, 0u); }

    void frame(const std::set<uint32_t>& colours)
    {
        bool keep[256] = {};
        std::map<uint32_t, int> where;
        for (int i = 0; i < 256; i++)
            if (used[i] && colours.count(slots[i]) && !where.count(slots[i])) {
                keep[i] = true;
                where[slots[i]] = i;
            }
        int free = 0;
        for (uint32_t c : colours) {
            if (where.count(c))
                continue;
            while (keep[free])
                free++;
            slots[free] = c;
            used[free] = keep[free] = true;
            where[c] = free;
        }
    }
};

void palettebytes(const uint32_t* colours, int count, uint8_t* palette)
{
    memset(palette, 0, 768);
    for (int i = 0; i < count; i++) {
        palette[3 * i] = (uint8_t)(colours[i] >> 12);
        palette[3 * i + 1] = (uint8_t)((colours[i] >> 6) & 63);
        palette[3 * i + 2] = (uint8_t)(colours[i] & 63);
    }
}

std::set<uint32_t> coloursof(const std::vector<uint8_t>& rgb)
{
    std::set<uint32_t> out;
    for (size_t i = 0; i < rgb.size(); i += 3)
        out.insert(pack6(to6(rgb[i]), to6(rgb[i + 1]), to6(rgb[i + 2])));
    return out;
}

} // namespace

int importcommand(const importoptions& options)
{
    importer in;
    if (!readinput(options.input, in)) {
        fprintf(stderr, "mva import: %s\n", in.message.c_str());
        return 1;
    }
    const placement& place = in.place;
    if (place.scaled)
        fprintf(stderr, "mva import: the pictures are %i x %i: scaled to %i x %i at (%i, %i) of the 320 x 200 "
                        "screen%s\n",
                in.width, in.height, place.width, place.height, place.left, place.top,
                place.width < screenwidth || place.height < screenheight ? ", letterboxed for the 4:3 display"
                                                                         : " (4:3, as the display)");

    // Timing: the FLI has one speed, in 1/70 s; longer GIF frames are repeated.
    std::vector<int> repeats(in.frames.size(), 1);
    int speed = options.speed;
    bool delays = false;
    for (const inputframe& f : in.frames)
        delays = delays || f.delay > 0;
    if (speed == 0 && delays) {
        // A delay of 0 means "as fast as the viewer likes"; browsers make it 1/10 s.
        auto jiffies = [](int delay) { return (delay > 0 ? delay : 10) * 0.7; };
        double shortest = 1e9;
        for (const inputframe& f : in.frames)
            shortest = std::min(shortest, jiffies(f.delay));
        speed = std::max(1, (int)lround(shortest));
        double total = 0;
        long written = 0;
        for (size_t i = 0; i < in.frames.size(); i++) {
            total += jiffies(in.frames[i].delay);
            const long target = std::max(written + 1, lround(total / speed));
            repeats[i] = (int)(target - written);
            written = target;
        }
        if (written > 65535) {
            fprintf(stderr, "mva import: the delays ask for %ld frames of %i/70 s, more than an FLI holds; give "
                            "--speed\n", written, speed);
            return 1;
        }
    } else if (speed == 0) {
        speed = 5;
    }

    // Colours: exact when they fit, per frame when each frame fits, else a median cut.
    std::vector<std::set<uint32_t>> framecolours;
    std::set<uint32_t> all;
    bool eachfits = true;
    for (const inputframe& f : in.frames) {
        framecolours.push_back(coloursof(f.rgb));
        eachfits = eachfits && framecolours.back().size() <= 256;
        all.insert(framecolours.back().begin(), framecolours.back().end());
    }
    enum { sharedexact, perframe, reduced } plan = all.size() <= 256 ? sharedexact : eachfits ? perframe : reduced;
    const dithering dither = options.dither == "none"      ? dithernone
                             : options.dither == "ordered" ? ditherordered
                                                           : ditherfloyd;
    uint8_t palette[768];
    if (plan == sharedexact) {
        std::vector<uint32_t> colours(all.begin(), all.end());
        palettebytes(colours.data(), (int)colours.size(), palette);
        fprintf(stderr, "mva import: one shared palette of %zu colours, exact\n", all.size());
    } else if (plan == perframe) {
        fprintf(stderr, "mva import: %zu colours in all, at most 256 in each frame: a palette for each frame\n",
                all.size());
    } else {
        std::vector<uint32_t> histogram(1 << 18, 0);
        for (const inputframe& f : in.frames)
            for (size_t i = 0; i < f.rgb.size(); i += 3) {
                uint32_t& count = histogram[pack6(to6(f.rgb[i]), to6(f.rgb[i + 1]), to6(f.rgb[i + 2]))];
                count += count < 0xFFFFFFFFu;
            }
        std::vector<uint32_t> colours = mediancut(histogram, 256);
        palettebytes(colours.data(), (int)colours.size(), palette);
        fprintf(stderr, "mva import: %zu colours reduced to one shared palette of %zu (median cut, dithering %s)\n",
                all.size(), colours.size(), options.dither.c_str());
    }

    fli::writer out;
    if (!out.open(options.out.c_str(), (uint16_t)speed)) {
        fprintf(stderr, "mva import: cannot create \"%s\"\n", options.out.c_str());
        return 1;
    }
    progressbar progress("mva import", (long)in.frames.size());
    slotkeeper slots;
    std::vector<uint8_t> pixels((size_t)screenwidth * screenheight);
    long written = 0;
    for (size_t n = 0; n < in.frames.size(); n++) {
        const inputframe& f = in.frames[n];
        if (plan == perframe) {
            slots.frame(framecolours[n]);
            palettebytes(slots.slots, 256, palette);
            std::map<uint32_t, uint8_t> index;
            for (int i = 0; i < 256; i++)
                if (slots.used[i] && framecolours[n].count(slots.slots[i]))
                    index[slots.slots[i]] = (uint8_t)i;
            for (size_t i = 0; i < pixels.size(); i++)
                pixels[i] = index[pack6(to6(f.rgb[3 * i]), to6(f.rgb[3 * i + 1]), to6(f.rgb[3 * i + 2]))];
        } else {
            // Exact colours need no dithering: the nearest colour is the colour itself.
            mappicture(f.rgb, palette, plan == sharedexact ? dithernone : dither, pixels.data());
        }
        for (int r = 0; r < repeats[n]; r++, written++)
            if (!out.add(pixels.data(), palette)) {
                fprintf(stderr, "mva import: cannot write \"%s\"\n", options.out.c_str());
                return 1;
            }
        progress.update((long)n + 1);
    }
    progress.done();
    if (!out.close()) {
        fprintf(stderr, "mva import: cannot write \"%s\"\n", options.out.c_str());
        return 1;
    }
    fprintf(stderr, "mva import: %zu pictures, %ld FLI frames of %i/70 s written to %s; convert with: buildmva %s -s%i\n",
            in.frames.size(), written, speed, options.out.c_str(), options.out.c_str(), speed + 1);
    return 0;
}
