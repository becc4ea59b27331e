// tools/mva/session.cpp: the player on the modelled PC for mva's play, render and verify. The
// play loop is showmva's, step for step (draw into the hidden page, wait speed - 1 retraces,
// flip, wait for the flip), with three additions of the tool: keys for pause, single step and
// quit in the window, the last frame held for its time, and the watcher fed from the VGA's own
// displayed pictures, a new shown frame starting whenever the VGA latches another start address.
#include "tools/mva/session.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <stdio.h>

#ifdef MVA_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

struct capturestate {
    watcher* watch = nullptr;
    bool armed = false;        // the first flip has been requested
    bool on = false;           // pictures are being watched
    bool have = false;         // current holds a shown frame
    uint16_t start = 0;        // start address of the page on display
    shownframe current;
};
capturestate capture;

void emitcurrent()
{
    if (capture.have && capture.watch)
        capture.watch->frame(capture.current);
    capture.have = false;
}

void picturesink(const pcpicture& picture, void*)
{
    if (!capture.on || !capture.armed)
        return;
    const uint16_t start = pclatchedstart();
    if (!capture.have || start != capture.start) {
        if (!capture.have && start == capture.start)
            return;   // still the page shown before the first flip
        emitcurrent();
        capture.start = start;
        capture.have = true;
        capture.current.width = picture.width;
        capture.current.height = picture.height;
        capture.current.pixels.assign(picture.pixels, picture.pixels + (size_t)picture.width * picture.height);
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

#ifdef MVA_HAVE_SDL2
// The model owns the one window of the process; we only retitle it and switch it full-screen.
SDL_Window* modelwindow()
{
    for (Uint32 id = 1; id < 64; id++)
        if (SDL_Window* w = SDL_GetWindowFromID(id))
            return w;
    return nullptr;
}
#endif

void settitle(const std::string& text)
{
#ifdef MVA_HAVE_SDL2
    if (SDL_Window* w = modelwindow())
        SDL_SetWindowTitle(w, text.c_str());
#else
    (void)text;
#endif
}

void setfullscreen()
{
#ifdef MVA_HAVE_SDL2
    if (SDL_Window* w = modelwindow())
        SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
#endif
}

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

} // namespace

sessionreport runsession(const char* file, const sessionoptions& options, watcher* watch)
{
    sessionreport report;
    pcconfig config;
    config.timelimit = 0;   // a long animation plays for hours of model time
    config.clock = options.realtime ? pcrealtime : pcvirtual;
    pcreset(config);
    bool window = false;
    if (options.realtime) {
        if (pcopenwindow(options.title.c_str(), options.scale) != 0) {
            report.result = sessionnowindow;
            report.message = "no window could be opened (is DISPLAY set?)";
            return report;
        }
        window = true;
        if (options.fullscreen)
            setfullscreen();
    }
    capture = capturestate();
    capture.watch = watch;
    pcsetsink(picturesink, nullptr);

    vgasetmode(0, 320);
    vgastarttimer(1);
    ticks = 0;
    vgasetuserroutine(countticks);
    vgatwopages(200);
    const pctiming timing = pcgettiming();
    report.refreshhz = timing.framehz;
    report.dotclock = (uint64_t)(timing.dotclock + 0.5);
    report.framedots = (uint64_t)timing.linedots * timing.lines;
    if (watch)
        watch->start(report.refreshhz);
    const int16_t opened = openmva(file);
    keystate keys;
    keys.paused = options.paused;
    if (opened != mvaopened) {
        report.result = sessioncannotopen;
        report.message = opened == mvacannotopen ? "cannot open the file"
                         : opened == mvanotmva   ? "not an MVA file (no \"MV\" at its start)"
                                                 : "not enough memory";
    } else {
        report.header = mvareader.header;
        if (options.speed != 0)
            mvareader.header.speed = options.speed;
        // In 32 bits, so that a speed of -32768 does not wrap to a wait of 32767 retraces.
        const int32_t wait = (int32_t)mvareader.header.speed - 1;
        const int frames = mvareader.header.framecount;
        capture.on = true;
        std::string shown;
        auto retitle = [&] {
            if (!window)
                return;
            std::string title = titlefor(options.title, keys, report.framesdrawn, frames);
            if (title != shown)
                settitle(shown = title);
        };
        auto stopping = [&] {
            if (window)
                readkeys(keys);
            return keys.quit || (watch && watch->failed());
        };
        int16_t played = framedrawn;
        retitle();
        while (!stopping()) {
            played = playframe();
            if (played != framedrawn)
                break;
            report.framesdrawn++;
            while (ticks < wait && !stopping())
                hwidle();
            if (!capture.armed) {
                capture.start = pclatchedstart();
                capture.armed = true;
            }
            vgaflip(0, 0);
            ticks = 0;
            while (displaystate.flippending)
                hwidle();
            retitle();
            // Paused: the frame just flipped in stays until a key asks for more.
            keys.step = false;
            while (keys.paused && !keys.step && !stopping()) {
                retitle();
                hwidle();
            }
            retitle();
        }
        if (played == framesalldone && !keys.quit) {
            // Hold the last frame for its speed, one refresh at least, until its last refresh
            // has been displayed (the handler's next run comes after that picture).
            const int32_t hold = (wait > 1 ? wait : 1) + 1;
            while (ticks < hold && !stopping())
                hwidle();
        }
        capture.on = false;
        if (!keys.quit)
            emitcurrent();
        closemva();
        if (played == framedamaged) {
            report.result = sessiondamaged;
            char text[96];
            snprintf(text, sizeof text, "frame %i is damaged (its bytes end early or are no frame record)",
                     report.framesdrawn);
            report.message = text;
        } else if (watch && watch->failed()) {
            report.result = sessionwriterfailed;
        } else if (keys.quit) {
            report.result = sessionquit;
        }
    }
    capture.on = false;
    vgastoptimer();
    vgatextmode();
    pcsetsink(nullptr, nullptr);
    if (window)
        pcclosewindow();
    return report;
}
