// tools/mva/render.cpp: mva render: the file played on the virtual clock, and what the display
// showed written as an animated GIF, a numbered PNG sequence or raw video (rgb24 or YUV4MPEG2)
// on standard output. GIF delays come from the refreshes each frame stayed on display at the
// mode's own refresh rate, accumulated and rounded to 1/100 s so that the total stays right.
#include "tools/mva/commands.h"
#include "hosted/mvascan.h"
#include "hosted/pictures.h"
#include "hosted/progress.h"
#include "hosted/safeoutput.h"
#include "hosted/session.h"
#ifdef MVA_HAVE_VIDEO
#include "hosted/media/ffmpeg.h"
#endif
#include <math.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace {

// r.gif gives r, for the name of another output beside it.
std::string stem(const std::string& name)
{
    const size_t slash = name.rfind('/'), dot = name.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot)
                                                                                   : name;
}

// Refreshes to 1/100 s: each delay is the rounded end time less the rounded start time.
struct delayclock {
    double hz = 70.0;
    long refreshes = 0;
    long centiseconds = 0;
    int next(int count)
    {
        refreshes += count;
        const long end = lround((double)refreshes * 100.0 / hz);
        const int delay = (int)(end - centiseconds);
        centiseconds = end;
        return delay;
    }
};

struct renderwatcher : watcher {
    enum kind { gif, png, raw, video } type;
    bool everyrefresh;
    std::string out, input;
    int total;
    safeoutputs outputs;  // nothing replaces an older output before the whole render succeeded
    std::string temp;     // GIF, video: the temporary file, made before the first run
    progressbar progress{"mva render", 0};
    gifwriter writer;
    delayclock clock;
    int rawevery = 1;  // raw: one picture every this many refreshes
    long refreshcount = 0;
    long written = 0;
    long framesshown = 0;
    int shortest = 1 << 30;  // GIF: the shortest delay written
    bool y4m = false;
    overwriting overwrite = overwritereplace;
    bool broken = false;
    std::string message;
    std::vector<uint8_t> rgb;
#ifdef MVA_HAVE_VIDEO
    std::unique_ptr<videowriter> movie;  // from FFmpeg's module, made before the session
#endif
    bool webm = false;
    int fps = 0;                           // video: pictures a second, 0 for the display's own timeline
    uint64_t dotclock = 0, framedots = 0;  // the refresh rate, exactly
    int64_t videotime = 0;                 // refreshes shown so far
    // Pictures as the display shows them: 4:3 (each of the 200 rows drawn 1.2 times, nearest
    // neighbour, as the window does) and scale times larger; the raw video stays as stored.
    int scale = 1;
    bool squarepixels = false;
    std::vector<uint8_t> shaped;

    const uint8_t* shape(const uint8_t* pixels, int& width, int& height)
    {
        const int outwidth = width * scale, outheight = (squarepixels ? height : height * 6 / 5) * scale;
        if (outwidth == width && outheight == height)
            return pixels;
        shaped.resize((size_t)outwidth * outheight);
        for (int y = 0; y < outheight; y++) {
            const uint8_t* from = pixels + (size_t)(y * height / outheight) * width;
            uint8_t* to = &shaped[(size_t)y * outwidth];
            for (int x = 0; x < outwidth; x++)
                to[x] = from[x / scale];
        }
        width = outwidth;
        height = outheight;
        return shaped.data();
    }

    renderwatcher(kind type, bool everyrefresh, const std::string& out, int total)
        : type(type), everyrefresh(everyrefresh), out(out), total(total), progress("mva render", total)
    { }
    bool failed() const override { return broken; }
    void start(double refreshhz) override { clock.hz = refreshhz; }

    void picture(int width, int height, const uint8_t* pixels, const uint8_t* dac, int refreshes)
    {
        if (broken)
            return;
        if (type != raw)
            pixels = shape(pixels, width, height);
        if (type == gif) {
            if (written == 0 && !writer.open(temp, out, width, height, message)) {
                broken = true;
                return;
            }
            const int delay = clock.next(refreshes);
            shortest = delay < shortest ? delay : shortest;
            broken = !writer.add(pixels, dac, delay, message);
        } else if (type == video) {
#ifdef MVA_HAVE_VIDEO
            if (written == 0) {
                // On the display's timeline a unit is one refresh; at a chosen rate, one picture.
                const double hz = (double)dotclock / (double)framedots;
                if (!movie->open(temp, out, webm, width, height, fps ? 1 : (int64_t)framedots,
                                 fps ? fps : (int64_t)dotclock, fps ? fps : hz / (everyrefresh ? 1 : 2),
                                 message)) {
                    broken = true;
                    return;
                }
            }
            const int64_t start = videotime, end = videotime + refreshes;
            videotime = end;
            if (!fps) {
                broken = !movie->add(pixels, dac, start, refreshes, message);
            } else {
                // Every picture whose time k / fps falls while this frame is on display.
                const int64_t per = (int64_t)framedots * fps, d = (int64_t)dotclock;
                for (int64_t k = (start * per + d - 1) / d; !broken && k * d < end * per; k++)
                    broken = !movie->add(pixels, dac, k, 1, message);
            }
#endif
        } else if (type == png) {
            const std::string name = numbered(out, (int)written);
            std::string temp;
            broken = !outputisinput(name, {input}, message) || !mayreplace(name, overwrite, message) ||
                     !outputs.begin(name, temp, message) ||
                     !writepng(temp, name, width, height, pixels, dac, message);
        } else {
            const size_t n = (size_t)width * height;
            rgb.resize(n * 3);
            if (!y4m) {
                for (size_t i = 0; i < n; i++)
                    for (int c = 0; c < 3; c++)
                        rgb[3 * i + c] = dacto8(dac[3 * pixels[i] + c]);
            } else {
                // BT.601 in studio range, one plane after the other, no subsampling.
                uint8_t yuv[256][3];
                for (int k = 0; k < 256; k++) {
                    const double r = dacto8(dac[3 * k]), g = dacto8(dac[3 * k + 1]),
                                 b = dacto8(dac[3 * k + 2]);
                    yuv[k][0] = (uint8_t)lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
                    yuv[k][1] = (uint8_t)lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
                    yuv[k][2] = (uint8_t)lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
                }
                for (size_t i = 0; i < n; i++)
                    for (int c = 0; c < 3; c++)
                        rgb[c * n + i] = yuv[pixels[i]][c];
                fputs("FRAME\n", stdout);
            }
            if (fwrite(rgb.data(), 1, rgb.size(), stdout) != rgb.size()) {
                message =
                    writeerror("standard output") + " (the reader of the video stopped, or the disk is full)";
                broken = true;
            }
        }
        written++;
    }

    void frame(const shownframe& f) override
    {
        framesshown++;
        progress.update(framesshown);
        if (type != raw && !everyrefresh)
            picture(f.width, f.height, f.pixels.data(), f.dac.data(), f.refreshes);
    }
    bool everypicture() const override { return type == raw || everyrefresh; }
    void refresh(int width, int height, const uint8_t* pixels, const uint8_t* dac) override
    {
        if (type == raw) {
            if (refreshcount++ % rawevery == 0)
                picture(width, height, pixels, dac, 1);
        } else if (everyrefresh) {
            picture(width, height, pixels, dac, 1);
        }
    }
};

// The colours an animation shows, gathered in a first run, so that the GIF's global table can
// hold them: all of them when they are at most 255 (one index stays free for transparency),
// else the 255 that the most frames show; the colours that most frames show come first.
struct colourwatcher : watcher {
    bool everyrefresh = false;
    std::vector<uint32_t> frames = std::vector<uint32_t>(1 << 18);  // by 6-bit red, green, blue
    std::vector<uint32_t> order;                                    // keys, in order of appearance

    bool everypicture() const override { return everyrefresh; }
    void take(int width, int height, const uint8_t* pixels, const uint8_t* dac)
    {
        bool used[256] = {};
        for (size_t i = 0; i < (size_t)width * height; i++)
            used[pixels[i]] = true;
        uint32_t keys[256];
        int count = 0;
        for (int k = 0; k < 256; k++)
            if (used[k])
                keys[count++] = (uint32_t)dac[3 * k] << 12 | (uint32_t)dac[3 * k + 1] << 6 | dac[3 * k + 2];
        std::sort(keys, keys + count);
        for (int n = 0; n < count; n++) {
            if (n > 0 && keys[n] == keys[n - 1])
                continue;
            if (frames[keys[n]]++ == 0)
                order.push_back(keys[n]);
        }
    }
    std::vector<uint32_t> colours()
    {
        // The most shown first: frames that use only the first entries code with fewer bits.
        std::vector<uint32_t> keys = order;
        std::stable_sort(keys.begin(), keys.end(),
                         [&](uint32_t a, uint32_t b) { return frames[a] > frames[b]; });
        if (keys.size() > 255)
            keys.resize(255);
        std::vector<uint32_t> rgb;
        for (uint32_t k : keys)
            rgb.push_back((uint32_t)dacto8((uint8_t)(k >> 12)) << 16 |
                          (uint32_t)dacto8((uint8_t)(k >> 6 & 63)) << 8 | dacto8((uint8_t)(k & 63)));
        return rgb;
    }
    void frame(const shownframe& f) override
    {
        if (!everyrefresh)
            take(f.width, f.height, f.pixels.data(), f.dac.data());
    }
    void refresh(int width, int height, const uint8_t* pixels, const uint8_t* dac) override
    {
        if (everyrefresh)
            take(width, height, pixels, dac);
    }
};

// The kind of output OUT's name asks for, checked against the options: -1 when it can be
// written, else the exit status, the message said.
int choosekind(const renderoptions& options, renderwatcher::kind& type)
{
    const std::string& out = options.out;
    if (out == "-")
        type = renderwatcher::raw;
    else if (out.find('%') != std::string::npos)
        type = renderwatcher::png;
    else if (endsincaseblind(out, ".gif"))
        type = renderwatcher::gif;
    else if (endsincaseblind(out, ".mp4") || endsincaseblind(out, ".webm"))
        type = renderwatcher::video;
    else {
        fprintf(
            stderr,
            "mva render: OUT must be a .gif, .mp4 or .webm file, a PNG pattern such as frame%%04d.png, or - "
            "for raw rgb24 video on standard output: its ending chooses what is written, and \"%s\" has "
            "none of them\n",
            out.c_str());
        return 1;
    }
#ifndef MVA_HAVE_VIDEO
    if (type == renderwatcher::video) {
        fprintf(
            stderr,
            "mva render: built without FFmpeg's libraries: no MP4 or WebM (scripts/setup.sh --media installs "
            "them, then build again); mva render FILE - | ffmpeg ... makes one\n");
        return 1;
    }
#endif
    if (options.fps && type != renderwatcher::video) {
        fprintf(stderr,
                "mva render: --fps is for .mp4 and .webm outputs (and so is --rate, its other name)\n");
        return 1;
    }
    if (type == renderwatcher::png && !numberpattern(out)) {
        fprintf(stderr,
                "mva render: the pattern \"%s\" needs exactly one %%d (such as %%04d) and no other %% "
                "conversion (%%%% for a %% sign)\n",
                out.c_str());
        return 1;
    }
    if (type == renderwatcher::raw && isatty(1)) {
        fprintf(stderr, "mva render: raw video goes to standard output: send it to a file or a pipe, e.g. "
                        "| ffmpeg ...\n");
        return 1;
    }
    return -1;
}

// The MVA walked before anything is played: -1 when it can be rendered, else the exit status.
int checkinput(const std::string& file, mvascan& scan)
{
    std::string message;
    if (!scanmvafile(file, scan, false, nullptr, message)) {
        fprintf(stderr, "mva render: %s\n", message.c_str());
        return 1;
    }
    if (scan.damaged) {
        fprintf(stderr, "mva render: %s: %s\n", file.c_str(), damagetext(scan).c_str());
        return 2;
    }
    if (scan.header.framecount == 0) {
        fprintf(stderr, "mva render: %s holds no frames: nothing to render\n", file.c_str());
        return 2;
    }
    return -1;
}

// A GIF or video output checked and its temporary file made, and the video writer loaded,
// before anything is played. False when the message was said.
bool prepareoutput(const renderoptions& options, renderwatcher& watch)
{
    std::string message;
#ifdef MVA_HAVE_VIDEO
    if (watch.type == renderwatcher::video) {
        const ffmpegparts* ffmpeg = loadffmpeg(message);
        if (ffmpeg == nullptr) {
            fprintf(stderr, "mva render: %s\n", message.c_str());
            return false;
        }
        watch.movie.reset(ffmpeg->newwriter());
    }
#endif
    if ((watch.type == renderwatcher::gif || watch.type == renderwatcher::video) &&
        (!outputisinput(options.out, {options.file}, message) ||
         !mayreplace(options.out, options.overwrite, message) ||
         !watch.outputs.begin(options.out, watch.temp, message))) {
        fprintf(stderr, "mva render: %s\n", message.c_str());
        return false;
    }
    return true;
}

// Raw and video: the rate must be known before the first picture, so that the encoder (or the
// reader of the stream) can be told: a dry run sets the mode and reads its refresh rate from the
// model's registers.
void announcerate(const renderoptions& options, const sessionoptions& session, renderwatcher& watch)
{
    sessionreport probe = runsession("/dev/null", session, nullptr);
    watch.dotclock = probe.dotclock;
    watch.framedots = probe.framedots;
    // The exact rate as a fraction, so that a long video does not drift.
    const double rate = probe.refreshhz / watch.rawevery;
    watch.y4m = options.y4m;
    if (watch.type == renderwatcher::video)
        return;
    const unsigned long long num = probe.dotclock, den = probe.framedots * (unsigned long long)watch.rawevery;
    if (options.y4m) {
        // A 320 x 200 picture on a 4:3 display: pixels 5/6 as wide as tall.
        printf("YUV4MPEG2 W320 H200 F%llu:%llu Ip A5:6 C444\n", num, den);
        fprintf(stderr, "mva render: YUV4MPEG2 320x200 at %.4f frames/s\n", rate);
    } else {
        fprintf(stderr,
                "mva render: rgb24 320x200 at %.4f frames/s; e.g. | ffmpeg -f rawvideo -pixel_format "
                "rgb24 -video_size 320x200 -framerate %llu/%llu -i - out.mp4\n",
                rate, num, den);
    }
}

// GIF: the colours the animation shows, gathered in a first run, for the global table.
bool gathercolours(const renderoptions& options, const sessionoptions& session, renderwatcher& watch)
{
    colourwatcher colours;
    colours.everyrefresh = options.everyrefresh;
    const sessionreport first = runsession(options.file.c_str(), session, &colours);
    if (first.result == sessiontoolong) {
        fprintf(stderr, "mva render: %s: %s; nothing written\n", options.file.c_str(), first.message.c_str());
        return false;
    }
    watch.writer.setcolours(colours.colours());
    watch.writer.mergerepeats = !options.everyrefresh;
    return true;
}

// After the run: the writers closed and the outputs put in place. The exit status.
int finishrender(const renderoptions& options, const sessionreport& report, renderwatcher& watch)
{
    if (watch.type == renderwatcher::gif && !watch.broken && !watch.writer.close(watch.message))
        watch.broken = true;
#ifdef MVA_HAVE_VIDEO
    if (watch.type == renderwatcher::video && !watch.broken && !watch.movie->close(watch.message))
        watch.broken = true;
#endif
    if (watch.type == renderwatcher::raw && fflush(stdout) != 0 && !watch.broken) {
        watch.message = writeerror("standard output");
        watch.broken = true;
    }
    if (report.result == sessioncannotopen || report.result == sessiondamaged) {
        fprintf(stderr, "mva render: %s: %s\n", options.file.c_str(), report.message.c_str());
        return 2;
    }
    if (report.result == sessiontoolong) {
        fprintf(stderr, "mva render: %s: %s; nothing written\n", options.file.c_str(),
                report.message.c_str());
        return 1;
    }
    // A sequence is published whole: numbered files of an earlier, longer one would follow the
    // new pictures and be taken for part of them.
    std::error_code error;
    if (!watch.broken && watch.type == renderwatcher::png &&
        std::filesystem::exists(numbered(watch.out, (int)watch.written), error)) {
        // Appended piece by piece: GCC 12 takes a chain of + here for overlapping copies.
        std::string message = "\"";
        message += numbered(watch.out, (int)watch.written);
        message += "\" and perhaps more of an earlier sequence follow the ";
        message += std::to_string(watch.written);
        message += " new pictures: remove them or choose another name; nothing written";
        watch.message = message;
        watch.broken = true;
    }
    if (!watch.broken && !watch.outputs.commit(watch.message))
        watch.broken = true;
    if (watch.broken) {
        fprintf(stderr, "mva render: %s\n", watch.message.c_str());
        return 1;
    }
    return 0;
}

// What was written, for the user.
void sayrendered(const renderoptions& options, const renderwatcher& watch)
{
    const std::string& out = options.out;
    const char* unit =
        options.everyrefresh || watch.type == renderwatcher::raw ? "refreshes" : "frames shown";
    if (watch.type == renderwatcher::png) {
        fprintf(stderr, "mva render: %ld pictures (%s) %s to %s\n", watch.written, unit,
                numbered(out, 0).c_str(), numbered(out, (int)watch.written - 1).c_str());
    } else if (watch.type == renderwatcher::gif) {
        fprintf(stderr, "mva render: %ld pictures (%s), %.2f s, written to %s\n", watch.written, unit,
                watch.clock.centiseconds / 100.0, out.c_str());
        if (watch.shortest < 2)
            // A larger --speed would lengthen the whole; a video keeps every delay.
            fprintf(stderr,
                    "mva render: note: most browsers show GIF delays under 2/100 s as 1/10 s, so this GIF "
                    "plays slower there; a video keeps its length everywhere: mva render %s %s.mp4\n",
                    options.file.c_str(), stem(out).c_str());
    } else if (watch.type == renderwatcher::video) {
        fprintf(stderr, "mva render: %ld frames shown, %.2f s, written to %s (%s)\n", watch.written,
                (double)watch.videotime * (double)watch.framedots / (double)watch.dotclock, out.c_str(),
                watch.webm ? "WebM, VP9" : "MP4, H.264");
    } else {
        fprintf(stderr, "mva render: %ld pictures of raw video\n", watch.written);
    }
}

}  // namespace

int rendercommand(const renderoptions& options)
{
    renderwatcher::kind type = renderwatcher::raw;
    int status = choosekind(options, type);
    mvascan scan;
    if (status < 0)
        status = checkinput(options.file, scan);
    if (status >= 0)
        return status;

    const int16_t speed = options.speed != 0 ? options.speed : scan.header.speed;
    renderwatcher watch(type, options.everyrefresh, options.out, scan.header.framecount);
    watch.input = options.file;
    watch.overwrite = options.overwrite;
    if (!prepareoutput(options, watch))
        return 1;
    // Video is twice the size unless asked otherwise: its colour is kept for 2 x 2 pixels only.
    watch.scale = options.scale ? options.scale : type == renderwatcher::video ? 2 : 1;
    watch.webm = endsincaseblind(options.out, ".webm");
    watch.fps = options.fps;
    watch.squarepixels = options.squarepixels;
    watch.rawevery = options.everyrefresh || speed <= 2 ? 1 : speed - 1;
    sessionoptions session;
    session.speed = options.speed;
    session.maxrefreshes = options.maxrefreshes;
    if (type == renderwatcher::raw || type == renderwatcher::video)
        announcerate(options, session, watch);
    if (type == renderwatcher::gif && !gathercolours(options, session, watch))
        return 1;
    sessionreport report = runsession(options.file.c_str(), session, &watch);
    watch.progress.done();
    status = finishrender(options, report, watch);
    if (status == 0)
        sayrendered(options, watch);
    return status;
}
