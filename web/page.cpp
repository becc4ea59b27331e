// web/page.cpp: the page's front end of the modelled PC. The worker (convert.js) calls webconvert
// (buildmva on a file in its memory file system) and webcheck (mva play's walk over an MVA before
// it plays); page.js calls webplay (mva play's session on the virtual clock);
// every picture the VGA displays is held back until the page's display clock has passed its model
// time, then handed to the page, which puts the latest one on the canvas at its next display frame.
// The model waits for the page by Asyncify: pagewait gives control back to the browser and the
// page resumes the model from requestAnimationFrame.
#include <emscripten.h>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "converter/driver.h"
#include "hosted/animation.h"
#include "hosted/flispeed.h"
#include "hosted/mvascan.h"
#include "hosted/pictures.h"
#include "hosted/session.h"
#include "pc/pc.h"
#include "player/player.h"
#include "web/picturesum.h"

// The page's side, in page.js: Module.page is its bridge object.
EM_JS(double, pageclock, (), { return Module.page.clock(); });  // model ns the display has reached
// Gives the page a turn: until its next display frame, or (soon) only until its queued events ran.
EM_JS(void, pagewait, (int soon),
      { return Asyncify.handleSleep(function(wake) { Module.page.wait(wake, soon); }); });
EM_JS(void, pagesync, (double time), { Module.page.sync(time); });  // the display is at this model time
EM_JS(int, pageloop, (), { return Module.page.loop() ? 1 : 0; });   // whether to play on from the start
EM_JS(int, pagekey, (), { return Module.page.key(); });             // the next BIOS key word, 0: none
EM_JS(void, pageshow,
      (const uint8_t* rgba, int width, int height, int refresh, double time, int frame, int frames), {
          Module.page.show(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, refresh, time,
                           frame, frames);
      });
EM_JS(void, pagecheck, (int refresh, uint32_t crc), { Module.page.check(refresh, crc >>> 0); });
// The worker's side, in convert.js: the frames converted so far; a decoded picture, 320 x 200
// rgb24 already placed on the screen, copied into rgb, and its start in seconds.
EM_JS(void, workerprogress, (int frame, int count), { Module.progress(frame, count); });
EM_JS(double, workerpicture, (int index, uint8_t* rgb), { return Module.picture(index, rgb); });
EM_JS(void, pageended, (int result, int frames, const char* message),
      { Module.page.ended(result, frames, UTF8ToString(message)); });

namespace {

// Every refresh, as mva render --every-refresh sees it: paced to the page's clock, or as fast as
// the model runs with each picture's CRC-32 of its rgb24 bytes handed to the page. A seek plays the
// frames before the one asked for unpaced and unseen, then the page's clock takes the model's time.
struct pagewatcher : watcher {
    bool fast = false;
    sessionoptions* options = nullptr;
    int seekto = 0;        // the first frame to show (0, 1: from the start)
    bool pauseat = false;  // pause on that frame
    bool synced = false;   // the page's clock has been set to the first picture's time
    int refreshes = 0;
    uint64_t firstrefresh = 0;
    int shown = 0;         // shown frames so far: a new one at each new start address
    uint16_t address = 0;  // the start address on display
    double lastyield = 0;
    std::vector<uint8_t> rgba;
    picturesum sums;  // the fast mode's CRC-32 of each refresh's rgb24 picture

    bool seeking() const { return shown < seekto; }

    // The mode is set: the page gets a turn before the file is opened, so that starting up is
    // two short tasks, not one long one.
    void start(double) override
    {
        pagewait(1);
        lastyield = emscripten_get_now();
    }
    // Every refresh while the page watches: the fast mode sums each one, and the paced mode waits
    // at each one, so that the model is never more than a refresh ahead of the display when a key
    // comes. A seek needs only each frame's first.
    bool everypicture() const override { return !seeking(); }

    void takekeys()
    {
        for (int key; (key = pagekey()) != 0;)
            pcpresskey((uint16_t)key, pcnow());
    }

    // During a long seek or the fast mode the page still gets a turn now and then.
    void yieldsometimes()
    {
        if (emscripten_get_now() - lastyield < 40)
            return;
        pagewait(1);
        lastyield = emscripten_get_now();
    }

    void refresh(int width, int height, const uint8_t* pixels, const uint8_t* dac) override
    {
        const double time = (double)pclastpicture().time;
        const uint16_t latched = pclatchedstart();
        if (shown == 0) {
            firstrefresh = pcrefresh();
            shown++;
        } else if (latched != address) {
            shown++;
        }
        address = latched;
        // Counted by the model: a seek does not see each one.
        refreshes = (int)(pcrefresh() - firstrefresh) + 1;
        options->loop = pageloop() != 0;
        if (seeking()) {
            // The pause holds the frame flipped in after the key: asked for one frame early.
            if (pauseat && shown == seekto - 1)
                pcpresskey(0x3920, pcnow());
            takekeys();  // Q still stops a long seek
            yieldsometimes();
            return;
        }
        // The page's clock starts at the first picture it is to show: the black screen of the
        // player's start-up, or the frames a seek passes over, take no time on the page.
        if (!synced) {
            if (!fast)
                pagesync(time);
            synced = true;
        }
        if (!fast)
            while (time > pageclock())
                pagewait(0);
        takekeys();

        if (fast) {
            pagecheck(refreshes, sums.of(width, height, pixels, dac));
            // Now and then the page gets a turn: to show where playback is and to take keys.
            if (emscripten_get_now() - lastyield < 40)
                return;
        }
        show(width, height, pixels, dac, time);
        if (fast) {
            pagewait(1);
            lastyield = emscripten_get_now();
        }
    }

    void show(int width, int height, const uint8_t* pixels, const uint8_t* dac, double time)
    {
        uint8_t colour[256][3];
        for (int k = 0; k < 256; k++)
            for (int c = 0; c < 3; c++)
                colour[k][c] = dacto8(dac[3 * k + c]);
        const size_t n = (size_t)width * height;
        rgba.resize(n * 4);
        for (size_t i = 0; i < n; i++) {
            const uint8_t* rgb = colour[pixels[i]];
            rgba[4 * i] = rgb[0];
            rgba[4 * i + 1] = rgb[1];
            rgba[4 * i + 2] = rgb[2];
            rgba[4 * i + 3] = 255;
        }
        const int frames = mvareader.header.framecount;
        const int frame = frames > 0 ? (shown - 1) % frames + 1 : shown;
        pageshow(rgba.data(), width, height, refreshes, time, frame, frames);
    }
};

std::string checked;  // webcheck's answer, kept until the next call

// The pictures the browser decoded, as mva make's source hands them over.
struct pagesource : animationsource {
    int count = 0;
    double finish = 0;
    bool read(const framesink& take, std::string&) override
    {
        std::vector<uint8_t> rgb((size_t)320 * 200 * 3);
        for (int i = 0; i < count; i++) {
            const double start = workerpicture(i, rgb.data());
            if (!take(rgb, start))
                break;
        }
        return true;
    }
    double end() const override { return finish; }
};

}  // namespace

extern "C" {

// The MVA speed that keeps the FLI's own pace (hosted/flispeed.h), 0 when the file is no FLI.
EMSCRIPTEN_KEEPALIVE int webflispeed(const char* input)
{
    uint8_t header[128];
    FILE* file = fopen(input, "rb");
    if (!file)
        return 0;
    const size_t got = fread(header, 1, sizeof header, file);
    fclose(file);
    return flispeed(header, got);
}

// The converter from input to output, as buildmva input -s<speed> output converts (speed 0:
// buildmva's own, 1); the frames done go to the worker as they are, its message, when it fails,
// to the worker's output. Returns buildmva's exit status.
EMSCRIPTEN_KEEPALIVE int webconvert(const char* input, const char* output, int speed)
{
    buildoptions options;
    options.input = input;
    options.output = output;
    if (speed > 0)
        options.speed = (int16_t)speed;
    options.progress = [](void*, unsigned frame, unsigned count) { workerprogress((int)frame, (int)count); };
    buildresult result;
    convertfli(options, result);
    if (result.message[0])
        printf("%s\n", result.message);
    fflush(stdout);
    return result.status;
}

// mva make's road from pictures to an MVA: the timing, the palette and the FLI (kept at fli for
// buildmva on DOS) as mva make makes them, then the converter at the speed the timing chose. The
// pictures come from the worker (count of them, the last ending at end seconds); dither: none,
// ordered or floyd ("": mva make's default); perframe: a palette for each frame. Returns the converter's status, or -1
// with the message printed; the speed chosen is printed as "speed N" on the last line.
EMSCRIPTEN_KEEPALIVE int webmake(int count, double end, const char* dither, int perframe, const char* fli,
                                 const char* output)
{
    pagesource source;
    source.count = count;
    source.finish = end;
    // mva make's defaults: the road's own dithering (none), one shared palette.
    animationoptions how;
    how.who = "mva make";
    const std::string d = dither;
    if (d == "none" || d == "ordered" || d == "floyd")
        how.dither = d == "none" ? dithernone : d == "floyd" ? ditherfloyd : ditherordered;
    how.palette = perframe ? paletteperframe : paletteshared;
    animationreport report;
    std::string message;
    if (!writeanimation(source, how, fli, report, message)) {
        printf("%s\n", message.c_str());
        return -1;
    }
    buildoptions convert;
    convert.input = fli;
    convert.output = output;
    convert.speed = (int16_t)report.timing.speed;
    convert.progress = [](void*, unsigned frame, unsigned total) { workerprogress((int)frame, (int)total); };
    buildresult built;
    convertfli(convert, built);
    if (built.status != buildok)
        printf("the converter stopped (status %d): %s\n", built.status, built.message);
    // The timing as mva make tells it: the pictures dropped, and a warning when it is not kept.
    const timingplan& plan = report.timing;
    std::string timing = describetiming(plan);
    if (plan.dropped)
        timing += ", " + std::to_string(plan.dropped) + " pictures dropped (shorter than a refresh)";
    if (!plan.kept) {
        char off[120];
        snprintf(off, sizeof off,
                 "; warning: frames start up to %.1f refreshes off their time, the end %.1f off",
                 plan.lateststart, plan.totaloff);
        timing += off;
    }
    printf("%s; %s\nspeed %d\n", report.colours.c_str(), timing.c_str(), plan.speed);
    fflush(stdout);
    return built.status;
}

// What mva play says of a file before it plays it: "ok", "damaged TEXT" (it plays, with the
// warning) or "refused TEXT" (it is not played).
EMSCRIPTEN_KEEPALIVE const char* webcheck(const char* file)
{
    mvascan scan;
    std::string message;
    if (!scanmvafile(file, scan, false, nullptr, message))
        checked = "refused " + message;
    else if (!scan.haveheader || !mvamagicok(&scan.header))
        checked = "refused " + scan.problem;
    else if (scan.damaged)
        checked = "damaged " + damagetext(scan);
    else
        checked = "ok";
    return checked.c_str();
}

// Plays the MVA file at speed (0: its own) on the virtual clock, paced by the page or (fast) as
// fast as it goes, from frame seekto (0: the first), paused there when paused is set; Space, S
// and Q come from the page, and so does whether to loop. Reports the end to the page and returns
// the session's result.
EMSCRIPTEN_KEEPALIVE int webplay(const char* file, int speed, int fast, int seekto, int paused)
{
    sessionoptions options;
    options.speed = (int16_t)speed;
    options.keys = true;
    options.loop = pageloop() != 0;
    pagewatcher watch;
    watch.fast = fast != 0;
    watch.options = &options;
    watch.seekto = seekto;
    watch.pauseat = paused != 0 && seekto > 1;
    options.paused = paused != 0 && seekto <= 1;
    watch.lastyield = emscripten_get_now();
    const sessionreport report = runsession(file, options, &watch);
    pageended(report.result, report.framesdrawn, report.message.c_str());
    return report.result;
}
}
