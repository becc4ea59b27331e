// tools/mva/verify.cpp: mva verify: the user's proof that a conversion is exact. The MVA is
// played on the model; each frame the display shows is compared, pixels inside the window and
// all 256 colours, with the same frame of the FLI as the converter's own reader decodes it.
#include "tools/mva/commands.h"
#include "hosted/mvascan.h"
#include "hosted/targets.h"
#include "hosted/progress.h"
#include "hosted/session.h"
#include "converter/fli.h"
#include <stdio.h>
#include <string.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char* flierror(uint16_t result)
{
    switch (result) {
    case flicannotopen: return "cannot be opened";
    case flinotfli: return "is not an FLI file (no magic 0xAF11; FLC files are not taken)";
    case flishortheader: return "ends inside its 128-byte header";
    default: return "cannot be read";
    }
}

// The FLI's frames read ahead of the play on a thread of their own, a few at a time, each as the
// converter's reader applies it on top of the one before; the play takes them in order.
class fliahead {
public:
    fliahead() : thread([this] { read(); }) { }
    ~fliahead()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }
    // The next frame as the reader applied it, with readframe's result for it: its pixels and
    // palette stay in place until the next call.
    uint16_t next(const uint8_t*& pixels, const uint8_t*& palette)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (holding) {
            taken++;
            holding = false;
            if (readerwaits && made - taken <= slotcount / 2)
                changed.notify_all();
        }
        playwaits = true;
        changed.wait(hold, [this] { return made > taken; });
        playwaits = false;
        holding = true;
        const slot& s = slots[taken % slotcount];
        pixels = s.pixels;
        palette = s.palette;
        return s.result;
    }

private:
    static const unsigned slotcount = 16;
    struct slot {
        uint8_t pixels[flipixelbytes];
        uint8_t palette[flipalettebytes];
        uint16_t result;
    };
    std::vector<slot> slots = std::vector<slot>(slotcount);
    std::mutex lock;
    std::condition_variable changed;
    unsigned long made = 0, taken = 0;
    bool stopping = false;
    bool holding = false;                         // the play has the slot at taken
    bool playwaits = false, readerwaits = false;  // a side asleep, to be woken: most turns neither
    std::thread thread;

    void read()
    {
        // Cleared as buildmva clears its buffers: what the first FLI frame leaves unset is colour
        // 0 on a black palette.
        std::vector<uint8_t> pixels(flipixelbytes), palette(flipalettebytes);
        for (unsigned long n = 0; n < fliframecount; n++) {
            {
                std::unique_lock<std::mutex> hold(lock);
                readerwaits = true;
                // A full ring waits until half of it is taken: the two sides wake each other
                // once every few frames, not at every frame.
                if (made - taken == slotcount)
                    changed.wait(hold, [this] { return stopping || made - taken <= slotcount / 2; });
                readerwaits = false;
                if (stopping)
                    return;
            }
            slot& s = slots[n % slotcount];
            s.result = readframe(pixels.data(), palette.data());
            memcpy(s.pixels, pixels.data(), sizeof s.pixels);
            memcpy(s.palette, palette.data(), sizeof s.palette);
            bool wake;
            {
                std::lock_guard<std::mutex> hold(lock);
                made++;
                wake = playwaits;
            }
            if (wake)
                changed.notify_all();
            if (s.result != frameapplied)
                return;  // nothing behind a refused frame is read
        }
    }
};

struct comparer : watcher {
    mvaheader header;
    const std::atomic<bool>* walkfailed = nullptr;  // the walk beside the play met a fault
    long frames = 0;                                // shown frames compared
    bool different = false;
    bool flifailed = false;
    std::string difference;
    progressbar progress;
    fliahead* fli = nullptr;
    const uint8_t* pixels = nullptr;  // the FLI's frame being compared, and its colours
    const uint8_t* palette = nullptr;

    // Timing: a frame stays max(1, speed - 1) refreshes; one that stays longer (Palette chunks
    // waiting for their retraces, a slow decode) shows the next frame late.
    int refreshes = 1;
    long late = 0;
    int longest = 0;
    std::string held;                     // the first of the frames that stayed longer, for the user
    std::vector<long>* stayed = nullptr;  // every one of them, from 0, when the caller asks

    comparer(const mvaheader& h) : header(h), progress("mva verify", fliframecount)
    {
        refreshes = header.speed - 1 > 1 ? header.speed - 1 : 1;
    }
    bool failed() const override { return different || (walkfailed && *walkfailed); }

    void frame(const shownframe& f) override
    {
        if (different)
            return;
        if (f.refreshes > refreshes) {
            late++;
            longest = f.refreshes - refreshes > longest ? f.refreshes - refreshes : longest;
            if (stayed)
                stayed->push_back(frames);
            if (late <= 8)
                held += (late > 1 ? ", " : "") + std::to_string(frames) + " (+" +
                        std::to_string(f.refreshes - refreshes) + ")";
        }
        char text[160];
        if (frames >= fliframecount) {
            snprintf(text, sizeof text, "frame %ld: shown by the MVA, but the FLI has only %u frames", frames,
                     fliframecount);
            difference = text;
            different = true;
            return;
        }
        const uint16_t result = fli->next(pixels, palette);
        if (result != frameapplied) {
            snprintf(text, sizeof text, "frame %ld: the FLI reader refused the frame (readframe returned %x)",
                     frames, result);
            difference = text;
            different = flifailed = true;
            return;
        }
        for (int y = header.y; y < header.y + header.dy && !different; y++) {
            // A whole row at once; pixel by pixel only to name the first that differs.
            if (y < f.height && header.x + header.dx <= f.width &&
                memcmp(pixels + y * 320 + header.x, f.pixels.data() + (size_t)y * f.width + header.x,
                       (size_t)header.dx) == 0)
                continue;
            for (int x = header.x; x < header.x + header.dx; x++) {
                const uint8_t expected = pixels[y * 320 + x];
                const uint8_t got = y < f.height && x < f.width ? f.pixels[(size_t)y * f.width + x] : 0;
                if (expected != got) {
                    snprintf(text, sizeof text, "frame %ld, x %i, y %i: expected colour %u, got %u", frames,
                             x, y, expected, got);
                    difference = text;
                    different = true;
                    break;
                }
            }
        }
        // The DAC keeps the low 6 bits of an FLI colour value above 63, as buildmva passes it on.
        for (int c = 0; c < 256 && !different; c++)
            if ((palette[3 * c] & 0x3F) != f.dac[3 * c] || (palette[3 * c + 1] & 0x3F) != f.dac[3 * c + 1] ||
                (palette[3 * c + 2] & 0x3F) != f.dac[3 * c + 2]) {
                const uint8_t* e = palette + 3 * c;
                const uint8_t* g = f.dac.data() + 3 * c;
                snprintf(text, sizeof text, "frame %ld, colour %i: expected %u %u %u, got %u %u %u", frames,
                         c, e[0], e[1], e[2], g[0], g[1], g[2]);
                difference = text;
                different = true;
            }
        frames++;
        progress.update(frames);
    }
};

// The walk over the whole file (is every frame record well formed?) takes about as long as the
// play itself, so it runs beside the play on a core of its own; its verdict still comes first, as
// if it had run before, and a fault it meets stops the play.
struct walkbeside {
    mvascan scan;
    std::string message;
    bool readable = false;
    std::atomic<bool> failed{false};
    const pctarget* target;
    targetjudgement judgement;  // on the target, when there is one
    std::thread thread;

    walkbeside(const std::string& mva, const pctarget* on)
        : target(on), thread([this, mva] {
              std::function<void(int, const mvaframe&)> judge;
              if (target)
                  judge = [this](int n, const mvaframe& f) {
                      judgeframe(*target, scan.header.speed, f, n + 1, judgement);
                  };
              readable = scanmvafile(mva, scan, false, judge, message);
              if (!readable || scan.damaged)
                  failed = true;
          })
    { }
    ~walkbeside()
    {
        if (thread.joinable())
            thread.join();
    }
    // 1 or 2 (and the message printed) when the file cannot be read or is damaged, else 0.
    int verdict(const std::string& mva)
    {
        if (thread.joinable())
            thread.join();
        if (!readable) {
            fprintf(stderr, "mva verify: %s\n", message.c_str());
            return 1;
        }
        if (scan.damaged) {
            printf("%s: %s\n", mva.c_str(), damagetext(scan).c_str());
            return 2;
        }
        return 0;
    }
};

// The header as openmva reads it, for the window the frames are compared in; a file too short
// for one, or no MVA, is the walk's to report.
mvaheader readheader(const std::string& mva)
{
    mvaheader header{};
    uint8_t raw[mvaheadersize] = {};
    if (FILE* f = fopen(mva.c_str(), "rb")) {
        if (fread(raw, 1, sizeof raw, f) == sizeof raw)
            mvaheaderunpack(raw, &header);
        fclose(f);
    }
    return header;
}

// The first bytes of a file: what tells an MVA ("MV") from an FLI (0xAF11 at byte 4).
std::string filehead(const std::string& path)
{
    char head[6] = {};
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "";
    const size_t n = fread(head, 1, sizeof head, file);
    fclose(file);
    return std::string(head, n);
}

// The two names given the wrong way round, the MVA first: a message saying so, as the command
// line to run, else empty.
std::string swapped(const std::string& fli, const std::string& mva)
{
    const std::string first = filehead(fli), second = filehead(mva);
    const bool firstismva = first.size() >= 2 && first.compare(0, 2, "MV") == 0;
    const bool secondisfli = second.size() >= 6 && (uint8_t)second[4] == 0x11 && (uint8_t)second[5] == 0xAF;
    if (!firstismva || !secondisfli)
        return "";
    return "the two files are the wrong way round: \"" + fli + "\" is the MVA file and \"" + mva +
           "\" the FLI animation; the FLI comes first: mva verify " + mva + " " + fli;
}

}  // namespace

// The late frames on the target, the first few named on standard error.
void namelateframes(const pctarget& target, const targetjudgement& j)
{
    if (j.late == 0)
        return;
    const size_t shown = j.lateframes.size() < 8 ? j.lateframes.size() : 8;
    std::string named;
    for (size_t i = 0; i < shown; i++)
        named += (i ? ", " : "") + std::to_string(j.lateframes[i].frame) + " (+" +
                 std::to_string(j.lateframes[i].late) + ")";
    fprintf(stderr, "mva verify: frames late on %s (refreshes): %s%s\n", target.name, named.c_str(),
            j.late > 8 ? (", and " + std::to_string(j.late - 8) + " more").c_str() : "");
}

int verifycommand(const std::string& fli, const std::string& mva, bool stricttiming, long long maxrefreshes,
                  const pctarget* target, std::vector<long>* stayed)
{
    if (stayed)
        stayed->clear();
    const std::string wrongway = swapped(fli, mva);
    if (!wrongway.empty()) {
        fprintf(stderr, "mva verify: %s\n", wrongway.c_str());
        return 1;
    }
    walkbeside walk(mva, target);
    const uint16_t opened = openfli(fli.c_str());
    if (opened != fliopened) {
        closefli();
        if (const int status = walk.verdict(mva))
            return status;
        fprintf(stderr, "mva verify: \"%s\" %s\n", fli.c_str(), flierror(opened));
        return 1;
    }
    comparer compare(readheader(mva));
    compare.walkfailed = &walk.failed;
    compare.stayed = stayed;
    sessionoptions options;
    options.maxrefreshes = maxrefreshes;
    sessionreport report;
    {
        fliahead ahead;
        compare.fli = &ahead;
        report = runsession(mva.c_str(), options, &compare);
    }
    compare.progress.done();
    closefli();
    if (const int status = walk.verdict(mva))
        return status;
    if (report.result == sessioncannotopen || report.result == sessiondamaged) {
        printf("%s: %s\n", mva.c_str(), report.message.c_str());
        return 2;
    }
    if (report.result == sessiontoolong) {
        fprintf(stderr, "mva verify: %s: %s\n", mva.c_str(), report.message.c_str());
        return 1;
    }
    if (!compare.different && compare.frames < fliframecount) {
        char text[160];
        snprintf(text, sizeof text, "frame %ld: not shown: the MVA shows %ld frames, the FLI has %u",
                 compare.frames, compare.frames, fliframecount);
        compare.difference = text;
        compare.different = true;
    }
    if (compare.different) {
        printf("%s\n", compare.difference.c_str());
        return 2;
    }
    const bool lateontarget = target && walk.judgement.late > 0;
    if (target)
        namelateframes(*target, walk.judgement);
    if (compare.late == 0) {
        printf("%ld frames identical\n", compare.frames);
        if (target)
            printf("%s\n", targetsummary(*target, walk.judgement).c_str());
        return stricttiming && lateontarget ? 2 : 0;
    }
    printf("%ld frames identical; %ld shown late, longest by %i refresh%s\n", compare.frames, compare.late,
           compare.longest, compare.longest == 1 ? "" : "es");
    fprintf(stderr, "mva verify: frames that stayed longer than their speed asks (refreshes more): %s%s\n",
            compare.held.c_str(),
            compare.late > 8 ? (", and " + std::to_string(compare.late - 8) + " more").c_str() : "");
    if (target)
        printf("%s\n", targetsummary(*target, walk.judgement).c_str());
    return stricttiming ? 2 : 0;
}
