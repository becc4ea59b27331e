// hosted/animation.cpp: the two passes over a source and the FLI they write, for mva import and
// mva make (animation.h). The source is decoded once: the first pass keeps its fitted screens in
// a scratch file for the second. The passes' work is spread over the cores, the result the same
// as on one.
#include "hosted/animation.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/progress.h"
#include "hosted/safeoutput.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <cmath>  // std::round and std::floor, which libc++ declares only here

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

// The colours of pictures, counted by 6-bit colour, with their 8-bit sums.
struct tally {
    std::vector<uint32_t> histogram = std::vector<uint32_t>(1 << 18, 0);
    std::vector<uint64_t> sums = std::vector<uint64_t>(3 << 18, 0);
    void count(const std::vector<uint8_t>& rgb) { tallycolours(rgb, histogram, sums); }
};

// 256 colours for the tally: the median cut, refined.
std::vector<uint32_t> reduced(const tally& t, int threads = 1)
{
    return refinepalette(t.histogram, mediancut(t.histogram, 256), 8, threads, &t.sums);
}

// The squared error of a mapped screen against its pictures, summed over the channels.
double mappingerror(const std::vector<uint8_t>& rgb, const uint8_t* pixels, const uint8_t* palette)
{
    double sum = 0;
    for (size_t i = 0; i < (size_t)screenwidth * screenheight; i++)
        for (int c = 0; c < 3; c++) {
            const int d = rgb[3 * i + c] - dacto8(palette[3 * pixels[i] + c]);
            sum += d * d;
        }
    return sum;
}

constexpr size_t screenbytes = (size_t)screenwidth * screenheight * 3;

// The cores to use: as asked, else the machine's.
int corestouse(const animationoptions& options)
{
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    (void)options;
    return 1;  // the page's WebAssembly has no threads: everything on the one it runs on
#else
    if (options.threads > 0)
        return options.threads;
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? (int)std::min(n, 8u) : 1;
#endif
}

// The first pass's screens, for the second: a scratch file of our own, its name removed as soon
// as it is open, so that nothing stays behind however the run ends. When it cannot be made or
// filled (a full disk), the second pass reads the source again instead.
class screenspool final : public animationsource {
public:
    screenspool()
    {
#ifndef __EMSCRIPTEN__  // the page holds its decoded pictures and reads them again
        const char* dir = getenv("TMPDIR");
        safeoutputs scratch;  // its end removes the name; the open file stays ours
        std::string name, message;
        if (scratch.begin(std::string(dir && *dir ? dir : "/tmp") + "/mva-screens", name, message))
            file = fopen(name.c_str(), "w+b");
#endif
    }
    ~screenspool() override
    {
        if (file)
            fclose(file);
    }
    screenspool(const screenspool&) = delete;
    screenspool& operator=(const screenspool&) = delete;

    void add(const std::vector<uint8_t>& rgb)
    {
        if (file && !failed &&
            (rgb.size() != screenbytes || fwrite(rgb.data(), 1, rgb.size(), file) != rgb.size()))
            failed = true;
        kept++;
    }
    bool usable() { return file && !failed && fflush(file) == 0; }
    // The screens kept, in order (their starts are the first pass's).
    bool read(const framesink& take, std::string& message) override
    {
        rewind(file);
        std::vector<uint8_t> rgb(screenbytes);
        for (long i = 0; i < kept; i++) {
            if (fread(rgb.data(), 1, rgb.size(), file) != rgb.size()) {
                message = std::string("cannot read back the pictures kept for the second pass: ") +
                          (ferror(file) ? strerror(errno) : "the scratch file is short");
                return false;
            }
            if (!take(rgb, 0))
                return true;
        }
        return true;
    }
    double end() const override { return 0; }

private:
    FILE* file = nullptr;
    bool failed = false;
    long kept = 0;
};

// Work on the frames in order on a thread of its own, while the source decodes the next: the
// frames wait in a short queue (a few screens), so memory stays flat. With one core the work is
// done at once, in the caller.
class framequeue {
public:
    framequeue(bool threaded, std::function<void(const std::vector<uint8_t>&)> work) : job(std::move(work))
    {
        if (threaded)
            worker = std::thread([this] { drain(); });
    }
    ~framequeue() { finish(); }
    void push(const std::vector<uint8_t>& rgb)
    {
        if (!worker.joinable()) {
            job(rgb);
            return;
        }
        std::unique_lock<std::mutex> lock(guard);
        changed.wait(lock, [this] { return waiting.size() < depth; });
        std::vector<uint8_t> copy;
        if (!spare.empty()) {
            copy = std::move(spare.back());
            spare.pop_back();
        }
        copy.assign(rgb.begin(), rgb.end());
        waiting.push_back(std::move(copy));
        changed.notify_all();
    }
    // Every frame pushed is done when it returns.
    void finish()
    {
        if (!worker.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(guard);
            closed = true;
        }
        changed.notify_all();
        worker.join();
    }

private:
    static constexpr size_t depth = 8;
    std::function<void(const std::vector<uint8_t>&)> job;
    std::mutex guard;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> waiting;
    std::vector<std::vector<uint8_t>> spare;
    bool closed = false;
    std::thread worker;

    void drain()
    {
        std::unique_lock<std::mutex> lock(guard);
        for (;;) {
            changed.wait(lock, [this] { return closed || !waiting.empty(); });
            if (waiting.empty())
                return;
            std::vector<uint8_t> rgb = std::move(waiting.front());
            waiting.pop_front();
            changed.notify_all();
            lock.unlock();
            job(rgb);
            lock.lock();
            spare.push_back(std::move(rgb));
        }
    }
};

// What the first pass learns.
struct survey {
    std::vector<double> starts;
    double end = 0;
    tally colours;
    bool eachfits = true;  // every frame's colours fit in 256
};

// Starts from 0, never going back; the end; and on another rate, each start on a tick.
void settimes(const animationsource& source, const animationoptions& options, survey& s);

// First pass: the times, the colours, and every screen kept in spool for the second.
bool readsurvey(animationsource& source, const animationoptions& options, survey& s, screenspool& spool,
                std::string& message)
{
    // How many pictures there are is known only at the end: a count, on a terminal.
    const bool terminal = isatty(2);
    time_t shown = 0;
    // The colours are counted and the screen kept on a second core, while the next decodes.
    framequeue counting(corestouse(options) > 1, [&](const std::vector<uint8_t>& rgb) {
        s.colours.count(rgb);
        if (s.eachfits && options.palette == paletteauto)
            s.eachfits = distinctcolours(rgb, 256).size() <= 256;
        spool.add(rgb);
    });
    const bool ok = source.read(
        [&](const std::vector<uint8_t>& rgb, double start) {
            if (terminal && time(nullptr) != shown) {
                shown = time(nullptr);
                fprintf(stderr, "\r%s: reading, %zu pictures\033[K", options.who, s.starts.size());
            }
            s.starts.push_back(options.fps > 0 ? (double)s.starts.size() / options.fps : start);
            counting.push(rgb);
            return true;
        },
        message);
    counting.finish();
    if (terminal && shown)
        fprintf(stderr, "\r\033[K");
    if (!ok)
        return false;
    if (s.starts.empty()) {
        message = "the input holds no pictures";
        return false;
    }
    settimes(source, options, s);
    return true;
}

void settimes(const animationsource& source, const animationoptions& options, survey& s)
{
    // Times as the player needs them: from 0, never going back.
    std::vector<double>& starts = s.starts;
    const double origin = starts[0];
    for (size_t i = 0; i < starts.size(); i++)
        starts[i] = std::max(i ? starts[i - 1] : 0.0, starts[i] - origin);
    s.end = options.fps > 0 ? (double)starts.size() / options.fps : source.end() - origin;
    if (!(s.end > starts.back()))
        s.end = starts.back() + (starts.size() > 1 ? starts.back() / (double)(starts.size() - 1) : 0.1);
    // Another rate, the length kept: each start on the nearest tick (the one before when the
    // nearest is the end); pictures that meet on a tick give way to the last of them.
    if (options.rate > 0)
        for (double& start : starts) {
            const double tick = std::round(start * options.rate) / options.rate;
            start = tick < s.end ? tick : std::floor(start * options.rate) / options.rate;
        }
}

const char* dithername(dithering d)
{
    return d == dithernone ? "nearest colours" : d == ditherordered ? "ordered dither" : "Floyd-Steinberg";
}

// The shared palette (exact when the colours fit), or the mode that needs none of its own.
palettemode choosepalette(const survey& s, const animationoptions& options, std::vector<uint32_t>& colours,
                          bool& exact, std::string& text)
{
    size_t allcolours = 0;
    for (uint32_t n : s.colours.histogram)
        allcolours += n != 0;
    palettemode mode = options.palette;
    if (mode == paletteauto)
        mode = allcolours <= 256 || !s.eachfits ? paletteshared : paletteperframe;
    char line[200];
    exact = allcolours <= 256;
    if (exact) {
        for (uint32_t c = 0; c < s.colours.histogram.size(); c++)
            if (s.colours.histogram[c])
                colours.push_back(c);
        snprintf(line, sizeof line, "one shared palette of %zu colours, exact", allcolours);
        mode = paletteshared;
    } else if (mode == paletteshared) {
        colours = reduced(s.colours, corestouse(options));
        snprintf(line, sizeof line,
                 "%zu colours reduced to one shared palette of 256 (median cut, k-means, %s)", allcolours,
                 dithername(options.dither));
    } else {
        colours = reduced(s.colours, corestouse(options));
        snprintf(line, sizeof line,
                 "%zu colours in all%s: a palette for each frame where it betters the picture", allcolours,
                 options.palette == paletteauto ? ", at most 256 in each frame" : "");
    }
    text = line;
    return mode;
}

// A palette a frame, taken only where it betters what the display shows: showmva loads a
// frame's Palette chunk while the MVA frame before is on display, at the first retrace after
// that one's flip, so the new colours also show the frame before's pixels for all its refreshes
// but the first. The frame is mapped with the palette shown so far and with one made for it; the
// new one is taken when the error over the refreshes both are seen, the frame before's
// included, drops by a tenth (half a dB), since every change costs a Palette chunk and a retrace.
struct frameskeeper {
    palettekeeper keeper;
    long changed = 0, mapped = 0, kept = 0;    // kept: held to the palette before them
    std::vector<uint32_t> shared;              // the colours of all frames, reduced
    std::vector<uint8_t> lastrgb, lastpixels;  // the frame before, as shown
    long each = 1;                             // refreshes an MVA frame is on display
    bool exactframes = false;                  // every frame in its own colours when they fit
    int cores = 1;                             // to share the reduction of a frame's colours

    // The first frame starts from the shared palette of all the frames' colours.
    frameskeeper(const std::vector<uint32_t>& colours, long refreshes) : shared(colours), each(refreshes)
    {
        keeper.frame(shared);
    }

    // The error on display with next in place of the palette shown so far (null: it stays).
    double error(const std::vector<uint8_t>& rgb, const palettekeeper* next, dithering dither, long refreshes,
                 uint8_t* pixels)
    {
        const uint8_t* palette = next ? next->palette : keeper.palette;
        mappicture(rgb, palette, dither, pixels);
        double sum = mappingerror(rgb, pixels, palette) * (double)refreshes;
        if (next && !lastpixels.empty() && each > 1)
            sum += (mappingerror(lastrgb, lastpixels.data(), next->palette) -
                    mappingerror(lastrgb, lastpixels.data(), keeper.palette)) *
                   (double)(each - 1);
        return sum;
    }

    // The frame's own colours or the shared ones in place of those shown so far, where either
    // takes a tenth off the error. The first frame shows the shared palette: colours of its own
    // would stay on for the frames after it, made for none of them.
    void choose(const std::vector<uint8_t>& rgb, const std::vector<uint32_t>& colours, bool fits,
                dithering dither, long refreshes, palettekeeper& chosen, uint8_t* pixels)
    {
        double best = 0.9 * error(rgb, nullptr, dither, refreshes, pixels);
        if (mapped == 1)
            return;
        std::vector<uint8_t> trial((size_t)screenwidth * screenheight);
        const std::vector<uint32_t>* mine = &colours;
        for (const std::vector<uint32_t>* candidate : {mine, (const std::vector<uint32_t>*)&shared}) {
            palettekeeper next = keeper;
            next.frame(*candidate);
            if (memcmp(next.palette, keeper.palette, 768) == 0)
                continue;
            const double e = error(rgb, &next, candidate == &colours && fits ? dithernone : dither, refreshes,
                                   trial.data());
            if (e < best) {
                best = e;
                chosen = next;
                memcpy(pixels, trial.data(), trial.size());
            }
        }
    }

    // The frame's own colours (reduced when they do not fit) or the shared ones, where they
    // better it; else the palette shown so far.
    void choosecolours(const std::vector<uint8_t>& rgb, dithering dither, long refreshes,
                       palettekeeper& chosen, uint8_t* pixels)
    {
        std::vector<uint32_t> colours = distinctcolours(rgb, 256);
        const bool fits = colours.size() <= 256;
        if (!fits) {
            tally t;
            t.count(rgb);
            colours = reduced(t, cores);
        }
        if (exactframes && fits) {
            // Exact is the aim (auto, every frame's colours fitting): its own colours always.
            chosen.frame(colours);
            mappicture(rgb, chosen.palette, dithernone, pixels);
        } else {
            choose(rgb, colours, fits, dither, refreshes, chosen, pixels);
        }
    }

    // refreshes: how long the frame is on display, its repeats included. keep: the palette shown
    // stays, whatever the frame's own colours would give (they would show it late).
    void map(const std::vector<uint8_t>& rgb, dithering dither, long refreshes, bool keep, uint8_t* palette,
             uint8_t* pixels)
    {
        mapped++;
        palettekeeper chosen = keeper;
        if (keep) {
            kept++;
            mappicture(rgb, keeper.palette, dither, pixels);
        } else {
            choosecolours(rgb, dither, refreshes, chosen, pixels);
        }
        changed += memcmp(chosen.palette, keeper.palette, 768) != 0;
        keeper = chosen;
        keeper.shown(pixels, (size_t)screenwidth * screenheight);
        memcpy(palette, keeper.palette, 768);
        lastrgb = rgb;
        lastpixels.assign(pixels, pixels + (size_t)screenwidth * screenheight);
    }
};

// How the second pass maps: the mode, and the shared palette (exact: every colour in it).
struct mapping {
    palettemode mode;
    uint8_t palette[768];
    std::vector<uint32_t> colours;  // the shared palette's
    bool exact = false;
};

// Screens of one palette mapped on several cores at once: each is mapped alone (what a core
// keeps from one screen to the next is what each colour's nearest is), so the pixels are the
// ones a single core makes; they are written in order when the batch is done.
struct mappingbatch {
    struct entry {
        std::vector<uint8_t> rgb, pixels = std::vector<uint8_t>((size_t)screenwidth * screenheight);
        long repeats = 0;
    };
    std::vector<entry> entries;
    size_t used = 0;
    int cores = 1;
    std::vector<std::unique_ptr<palettemapper>> mappers;  // a core's, kept from batch to batch

    explicit mappingbatch(int threads)
        : entries((size_t)threads * 2), cores(threads), mappers((size_t)threads)
    { }
    bool full() const { return used == entries.size(); }
    void add(const std::vector<uint8_t>& rgb, long repeats)
    {
        entries[used].rgb.assign(rgb.begin(), rgb.end());
        entries[used++].repeats = repeats;
    }
    void map(const uint8_t* palette, dithering dither)
    {
        std::atomic<size_t> next{0};
        auto work = [&](int core) {
            if (!mappers[(size_t)core])
                mappers[(size_t)core] = std::make_unique<palettemapper>(palette);
            for (size_t i; (i = next++) < used;)
                mappers[(size_t)core]->map(entries[i].rgb, dither, entries[i].pixels.data());
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < cores && (size_t)t < used; t++)
            helpers.emplace_back(work, t);
        work(0);
        for (std::thread& h : helpers)
            h.join();
    }
};

// The frames held to the palette before them, for the report on the colours.
std::string keptnote(long kept)
{
    if (kept == 0)
        return "";
    return ", " + std::to_string(kept) + (kept == 1 ? " keeps" : " keep") + " the palette before " +
           (kept == 1 ? "it" : "them") + " (colours of " + (kept == 1 ? "its" : "their") +
           " own would show " + (kept == 1 ? "it" : "them") + " late)";
}

// Second pass: each shown frame mapped and written, then repeated for its time.
bool writeframes(animationsource& source, const animationoptions& options, const survey& s,
                 const timingplan& plan, mapping& how, fli::writer& out, animationreport& report,
                 std::string& message)
{
    uint8_t* palette = how.palette;
    progressbar progress((std::string(options.who) + ": mapping").c_str(), (long)s.starts.size());
    frameskeeper frames(how.colours, plan.refreshes);
    frames.exactframes = options.palette == paletteauto;
    frames.cores = corestouse(options);
    std::vector<uint8_t> pixels((size_t)screenwidth * screenheight);
    mappingbatch batch(how.mode == paletteperframe ? 1 : corestouse(options));
    // exact colours need no dithering: the nearest colour is the colour itself
    const dithering shareddither = how.exact ? dithernone : options.dither;
    size_t n = 0;
    bool writefailed = false;
    auto writebatch = [&]() {
        batch.map(palette, shareddither);
        for (size_t i = 0; i < batch.used && !writefailed; i++)
            for (long r = 0; r < batch.entries[i].repeats && !writefailed; r++)
                writefailed = !out.add(batch.entries[i].pixels.data(), palette);
        batch.used = 0;
        return !writefailed;
    };
    bool ok = source.read(
        [&](const std::vector<uint8_t>& rgb, double) {
            if (n >= s.starts.size())
                return false;
            const long first = plan.first[n];
            const long next = n + 1 < s.starts.size() ? plan.first[n + 1] : plan.frames;
            n++;
            progress.update((long)n);
            if (next <= first)
                return true;  // dropped: the next frame starts in the same place
            if (how.mode != paletteperframe) {
                batch.add(rgb, next - first);
                return !batch.full() || writebatch();
            }
            const bool keep =
                std::binary_search(options.keeppalette.begin(), options.keeppalette.end(), first);
            const long before = frames.changed;
            frames.map(rgb, options.dither, (next - first) * plan.refreshes, keep, palette, pixels.data());
            if (frames.changed > before)
                report.paletteframes.push_back(first);
            for (long r = first; r < next; r++)
                if (!out.add(pixels.data(), palette)) {
                    writefailed = true;
                    return false;
                }
            return true;
        },
        message);
    if (ok && !writefailed && batch.used)
        writebatch();
    progress.done();
    report.palettechanges = frames.changed;
    if (how.mode == paletteperframe)
        report.colours += ": " + std::to_string(frames.changed) + " of " + std::to_string(frames.mapped) +
                          " pictures have one" + keptnote(frames.kept);
    if (writefailed) {
        message = std::string("cannot write the FLI: ") + strerror(errno);
        return false;
    }
    if (ok && n != s.starts.size()) {
        message = "the input gave " + std::to_string(n) + " pictures the second time it was read, " +
                  std::to_string(s.starts.size()) + " the first";
        return false;
    }
    return ok;
}

}  // namespace

bool writeanimation(animationsource& source, const animationoptions& options, const std::string& fliname,
                    animationreport& report, std::string& message)
{
    survey s;
    screenspool spool;
    if (!readsurvey(source, options, s, spool, message))
        return false;
    report.pictures = (long)s.starts.size();
    report.timing = plantiming(s.starts, s.end, options.leastrefreshes);
    report.starts = s.starts;
    report.end = s.end;
    const timingplan& plan = report.timing;
    if (plan.frames > mostmvaframes) {
        message = "the animation lasts " + std::to_string(s.end) + " s, more than " +
                  std::to_string(mostmvaframes) + " frames of the slowest speed";
        return false;
    }
    mapping how;
    how.mode = choosepalette(s, options, how.colours, how.exact, report.colours);
    palettebytes(how.colours, how.palette);
    s.colours.histogram = std::vector<uint32_t>();
    s.colours.sums = std::vector<uint64_t>();

    fli::writer out;
    if (!out.open(fliname.c_str(), (uint16_t)plan.refreshes)) {
        message = "cannot create \"" + fliname + "\": " + strerror(errno);
        return false;
    }
    animationsource& again = spool.usable() ? (animationsource&)spool : source;
    if (!writeframes(again, options, s, plan, how, out, report, message)) {
        if (message.compare(0, 20, "cannot write the FLI") == 0)
            message = "cannot write \"" + fliname + "\"" + message.substr(20);
        return false;
    }
    if (!out.close()) {
        message = "cannot write \"" + fliname + "\": " + strerror(errno);
        return false;
    }
    return true;
}
