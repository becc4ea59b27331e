// hosted/session.cpp: the player on the modelled PC for mva's play, render and verify. The
// frames are played by showmva's own loop, playanimation; its hooks add what the tool needs: keys
// for pause, single step and quit in the window, named in its title, and the watcher fed from the
// VGA's own displayed pictures, a new shown frame starting whenever the VGA latches another
// start address.
#include "hosted/session.h"
#if defined(MVA_PLAYAHEAD)
#include "hosted/playahead.h"
#endif
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <stdio.h>

namespace {

struct capturestate {
    watcher* watch = nullptr;
    bool armed = false;  // the first flip has been requested
    bool on = false;     // pictures are being watched
    bool have = false;   // current holds a shown frame
    uint16_t start = 0;  // start address of the page on display
    shownframe current;
};
capturestate capture;

void emitcurrent()
{
    if (capture.have && capture.watch)
        capture.watch->frame(capture.current);
    capture.have = false;
}

// Which refreshes need a picture: the first of each shown frame, and every one when the watcher
// looks at every one. The refreshes of a shown frame are counted here when no picture is made.
bool picturewanted(void*)
{
    if (!capture.on || !capture.armed)
        return false;
    if (pclatchedstart() != capture.start)
        return true;
    if (!capture.have)
        return false;  // still the page shown before the first flip
    if (capture.watch && capture.watch->everypicture())
        return true;
    capture.current.refreshes++;
    return false;
}

void picturesink(const pcpicture& picture, void*)
{
    if (!capture.on || !capture.armed)
        return;
    const uint16_t start = pclatchedstart();
    if (!capture.have || start != capture.start) {
        if (!capture.have && start == capture.start)
            return;  // still the page shown before the first flip
        emitcurrent();
        capture.start = start;
        capture.have = true;
        capture.current.width = picture.width;
        capture.current.height = picture.height;
        capture.current.pixels.assign(picture.pixels,
                                      picture.pixels + (size_t)picture.width * picture.height);
        capture.current.dac.assign(picture.dac, picture.dac + 768);
        capture.current.refreshes = 0;
    }
    capture.current.refreshes++;
    if (capture.watch)
        capture.watch->refresh(picture.width, picture.height, picture.pixels, picture.dac);
}

// ---- The window: keys and title --------------------------------------------------------------

struct keystate {
    bool paused = false;
    bool step = false;
    bool quit = false;
};

std::string titlefor(const std::string& head, const keystate& keys, int frame, int frames)
{
    char position[64];
    snprintf(position, sizeof position, "frame %i/%i", frame, frames);
    if (keys.paused)
        return head + " - paused at " + position + " - Space: play  S: step  Q: quit";
    return head + " - " + position + " - Space: pause  S: step  Q: quit";
}

// Space or P pauses and resumes, S or the right arrow shows the next frame and pauses, Q or Esc
// (also closing the window) quits. Any other key is passed over.
void readkeys(keystate& keys)
{
    uint16_t key;
    while (hwkeyready(&key)) {
        hwreadkey();
        const uint8_t ascii = (uint8_t)key, scan = (uint8_t)(key >> 8);
        if (ascii == ' ' || ascii == 'p' || ascii == 'P')
            keys.paused = !keys.paused;
        else if (ascii == 's' || ascii == 'S' || scan == 0x4D)
            keys.paused = keys.step = true;
        else if (ascii == 'q' || ascii == 'Q' || ascii == 0x1B)
            keys.quit = true;
    }
    if (pcwindowclosed())
        keys.quit = true;
}

// ---- The hooks ------------------------------------------------------------------------------

struct sessionrun {
    const sessionoptions* options;
    watcher* watch;
    sessionreport* report;
    bool window;
    keystate keys;
    std::string title;  // the title on display
    const char* file;
    bool reopenfailed = false;
    int shown = 0;  // the number of the frame on display, for the title
    bool toolong = false;
};

void retitle(sessionrun& run)
{
    if (!run.window)
        return;
    const std::string title =
        titlefor(run.options->title, run.keys, run.shown, run.report->header.framecount);
    if (title != run.title)
        pcsetwindowtitle((run.title = title).c_str());
}

// The keys are read only where a window or the page can bring them; a failed writer, or the
// refreshes allowed spent, stops as a quit does.
bool stopping(sessionrun& run)
{
    if (run.window || run.options->keys)
        readkeys(run.keys);
    if (run.options->maxrefreshes > 0 && (long long)pcrefresh() >= run.options->maxrefreshes)
        run.toolong = true;
    return run.keys.quit || run.toolong || (run.watch && run.watch->failed());
}

int sessionhook(void* context, int where)
{
    sessionrun& run = *(sessionrun*)context;
    sessionreport& report = *run.report;
    switch (where) {
    case playsetup: {
        const pctiming timing = pcgettiming();
        report.refreshhz = timing.framehz;
        report.dotclock = (uint64_t)(timing.dotclock + 0.5);
        report.framedots = (uint64_t)timing.linedots * timing.lines;
        if (run.watch)
            run.watch->start(report.refreshhz);
        return playgo;
    }
    case playopened:
        report.header = mvareader.header;
        capture.on = true;
        retitle(run);
        return playgo;
    case playflipping:
        if (!capture.armed) {
            capture.start = pclatchedstart();
            capture.armed = true;
        }
        return playgo;
    case playwaiting: return stopping(run) ? playstop : playgo;
    case playflipped:
        run.shown = mvareader.framesdone;
        // Looping: once the last frame is on display the file is opened again, so that the next
        // frame drawn is the first one, into the page that shows the frame before last, as every
        // frame is. Frames 0 and 1 set every quad they need, so the pass after looks as the
        // first, and the last frame stays on display for its time as every other does.
        if (run.options->loop && mvareader.framesdone > 0 &&
            mvareader.framesdone == mvareader.header.framecount) {
            closemva();
            if (openmva(run.file) != mvaopened) {
                run.reopenfailed = true;
                return playstop;
            }
            report.passes++;
        }
        // A step shows one frame: the one just flipped in. Then it stays until a key asks for more.
        retitle(run);
        run.keys.step = false;
        [[fallthrough]];
    case playpaused:
        if (stopping(run))
            return playstop;
        retitle(run);
        return run.keys.paused && !run.keys.step ? playpause : playgo;
    case playended:
        report.framesdrawn = mvareader.framesdone;
        capture.on = false;
        if (!run.keys.quit && !run.toolong)
            emitcurrent();
        return playgo;
    }
    return playgo;
}

}  // namespace

sessionreport runsession(const char* file, const sessionoptions& options, watcher* watch)
{
    sessionreport report;
    pcconfig config;
    config.timelimit = 0;  // a long animation plays for hours of model time
    config.clock = options.realtime ? pcrealtime : pcvirtual;
    pcreset(config);
    sessionrun run{&options, watch, &report, false, {}, options.title, file};
    if (options.realtime) {
        if (pcopenwindow(options.title.c_str(), options.scale, options.fullscreen) != 0) {
            report.result = sessionnowindow;
            report.message = "no window could be opened (is DISPLAY set?)";
            return report;
        }
        run.window = true;
    }
    run.keys.paused = options.paused;
    capture = capturestate();
    capture.watch = watch;
    pcsetsink(picturesink, nullptr, picturewanted);

    const playhooks hooks = {sessionhook, &run};
#if defined(MVA_PLAYAHEAD)
    playahead(true);  // the frames decoded ahead on other cores: the same calls, the same pictures
#endif
    const int16_t status = playanimation(file, options.speed, &hooks);
    if (status == mvadamaged) {
        report.result = sessiondamaged;
        char text[96];
        snprintf(text, sizeof text, "frame %i is damaged (its bytes end early or are no frame record)",
                 report.framesdrawn);
        report.message = text;
    } else if (run.reopenfailed) {
        report.result = sessioncannotopen;
        report.message = "cannot open the file again to play it from the start";
    } else if (status != mvaopened) {
        report.result = sessioncannotopen;
        report.message = status == mvacannotopen ? "cannot open the file"
                         : status == mvanotmva   ? "not an MVA file (no \"MV\" at its start)"
                                                 : "not enough memory";
    } else if (watch && watch->failed()) {
        report.result = sessionwriterfailed;
    } else if (run.toolong) {
        report.result = sessiontoolong;
        char text[200];
        snprintf(text, sizeof text,
                 "stopped after %lld refreshes (%.1f hours of display) at frame %i of %u: "
                 "--max-refreshes N allows more",
                 options.maxrefreshes, options.maxrefreshes / report.refreshhz / 3600, report.framesdrawn,
                 report.header.framecount);
        report.message = text;
    } else if (run.keys.quit) {
        report.result = sessionquit;
    }
    capture.on = false;
    pcsetsink(nullptr, nullptr);
    if (run.window)
        pcclosewindow();
    return report;
}
