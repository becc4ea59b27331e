// tools/modexdemo/main.cpp: modexdemo on a modern machine, on the modelled PC. In a window in
// real time when there is a display (a key or closing the window ends it); headless on the
// virtual clock otherwise, or with --render, which writes every displayed refresh to a stream
// that a test can compare with DOSBox's recording, or with --gif, a picture of a few scenes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pc/pc.h"
#include "tools/modexdemo/demo.h"
#ifdef MVA_HAVE_GIF
#include "hosted/pictures.h"
#endif

namespace {

const char usage[] =
    "Usage: modexdemo [--render FILE | --gif FILE | --window | --headless]\n"
    "  Walks through the Mode X driver: every mode, pages, flips and pans, split screens,\n"
    "  the clip rectangle, palette loads, rotations and fades, the retrace timer.\n"
    "  (no option)     in a window when there is a display, else headless\n"
    "  --render FILE   headless: every displayed refresh to FILE (- for standard output):\n"
    "                  a line \"refresh N scene S width W height H time T lines L linedots D\n"
    "                  clock C new|same\", after \"new\" the 768 DAC bytes and W x H pixels\n"
    "  --gif FILE      headless: an animated GIF of mode 0, the split and the clip scenes\n"
    "  --window        in a window, or fail when none can be opened\n"
    "  --headless      on the virtual clock, showing nothing\n";

struct renderstate {
    FILE* out = nullptr;
    bool failed = false;
    std::vector<uint8_t> last;  // DAC and pixels of the last refresh written in full
    int width = 0, height = 0;
};

void rendersink(const pcpicture& picture, void* context)
{
    renderstate& r = *(renderstate*)context;
    if (r.failed)
        return;
    size_t size = (size_t)picture.width * picture.height;
    bool same = picture.width == r.width && picture.height == r.height && r.last.size() == 768 + size &&
                memcmp(r.last.data(), picture.dac, 768) == 0 &&
                memcmp(r.last.data() + 768, picture.pixels, size) == 0;
    pctiming t = pcgettiming();
    if (fprintf(r.out,
                "refresh %llu scene %d width %d height %d time %lld lines %u linedots %u clock %.0f %s\n",
                (unsigned long long)picture.refresh, (int)demoscene, picture.width, picture.height,
                (long long)picture.time, t.lines, t.linedots, t.dotclock, same ? "same" : "new") < 0) {
        r.failed = true;
        return;
    }
    if (same)
        return;
    r.last.assign(picture.dac, picture.dac + 768);
    r.last.insert(r.last.end(), picture.pixels, picture.pixels + size);
    r.width = picture.width;
    r.height = picture.height;
    if (fwrite(r.last.data(), 1, r.last.size(), r.out) != r.last.size())
        r.failed = true;
}

// The whole demo headless on the virtual clock, every displayed picture handed to sink.
void playheadless(pcsink sink, void* context)
{
    pcconfig config;
    pcreset(config);
    pcsetsink(sink, context);
    modexdemo();
    pcsetsink(nullptr, nullptr);
}

int render(const char* path)
{
    renderstate r;
    bool tostdout = strcmp(path, "-") == 0;
    r.out = tostdout ? stdout : fopen(path, "wb");
    if (!r.out) {
        fprintf(stderr, "modexdemo: cannot create %s\n", path);
        return 2;
    }
    playheadless(rendersink, &r);
    if (fflush(r.out) != 0)
        r.failed = true;
    if (!tostdout && fclose(r.out) != 0)
        r.failed = true;
    if (r.failed) {
        fprintf(stderr, "modexdemo: cannot write %s\n", path);
        if (!tostdout)
            remove(path);
        return 2;
    }
    return 0;
}

#ifdef MVA_HAVE_GIF
struct gifstate {
    gifwriter gif;
    std::string message;
    bool failed = false;
    uint64_t frames = 0;
};

// Every sixth refresh of the 320 x 200 scenes of mode 0, the split screen and the clip, at
// about the speed they play.
void gifsink(const pcpicture& picture, void* context)
{
    gifstate& g = *(gifstate*)context;
    int scene = demoscene;
    bool wanted = scene == 0 || scene == scene_splitdoubled || scene == scene_clip;
    if (g.failed || !wanted || picture.width != 320 || picture.height != 200 || picture.refresh % 6 != 0)
        return;
    // The black screens between scenes are left out.
    bool lit = false;
    for (int i = 0; i < picture.width * picture.height && !lit; i++) {
        const uint8_t* colour = picture.dac + picture.pixels[i] * 3;
        lit = (colour[0] | colour[1] | colour[2]) & 63;
    }
    if (!lit)
        return;
    if (!g.gif.add(picture.pixels, picture.dac, 9, g.message))
        g.failed = true;
    g.frames++;
}

int makegif(const char* path)
{
    gifstate g;
    if (!g.gif.open(path, path, 320, 200, g.message)) {
        fprintf(stderr, "modexdemo: %s\n", g.message.c_str());
        return 2;
    }
    playheadless(gifsink, &g);
    if (!g.gif.close(g.message) || g.failed) {
        fprintf(stderr, "modexdemo: %s\n", g.message.c_str());
        remove(path);
        return 2;
    }
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    enum { automatic, window, headless, renderto, gifto } how = automatic;
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            fputs(usage, stdout);
            return 0;
        }
        if (how != automatic) {
            fprintf(stderr, "modexdemo: one option at a time (%s)\n%s", a, usage);
            return 1;
        }
        if (!strcmp(a, "--render") || !strcmp(a, "--gif")) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                fprintf(stderr, "modexdemo: %s needs a file name\n%s", a, usage);
                return 1;
            }
            how = a[2] == 'r' ? renderto : gifto;
            path = argv[++i];
        } else if (!strcmp(a, "--window")) {
            how = window;
        } else if (!strcmp(a, "--headless")) {
            how = headless;
        } else {
            fprintf(stderr, "modexdemo: unknown argument %s\n%s", a, usage);
            return 1;
        }
    }
    if (how == renderto)
        return render(path);
    if (how == gifto) {
#ifdef MVA_HAVE_GIF
        return makegif(path);
#else
        fprintf(stderr, "modexdemo: built without giflib, no --gif\n");
        return 2;
#endif
    }
    pcconfig config;
    config.timelimit = 0;
    bool shown = false;
    const char* display = getenv("DISPLAY");
    if (how == window || (how == automatic && display && *display)) {
        config.clock = pcrealtime;
        pcreset(config);
        shown = pcopenwindow("modexdemo", 3) == 0;
        if (!shown && how == window) {
            fprintf(stderr, "modexdemo: no window could be opened\n");
            return 2;
        }
    }
    if (!shown) {
        config.clock = pcvirtual;
        pcreset(config);
    }
    int status = modexdemo();
    if (shown)
        pcclosewindow();
    if (status == 1)
        printf("modexdemo: stopped by a key\n");
    return 0;
}
