// bench/player/playerbench.cpp: showmva on the modelled PC with free accesses and the virtual
// clock: frames decoded and displayed per second of host time on the FLI writer's long
// full-motion sample converted by buildmva, compared in the same run with ffmpeg decoding the
// same FLI; showmva and mva verify as programs on the heaviest kind against the same; then, per frame of each sample, the bytes written to and read from video memory
// and the bytes written to VGA ports, against what a mode 13h FLI player writes (the whole
// 64000-byte frame whenever a frame changes, or only its changed pixels).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>
#include "converter/fli.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include "hosted/fli/samples.h"
#include "hosted/mvareader.h"
#include "bench/player/heavy.h"

namespace {

// The benchmark's own folder for its conversions, removed again at exit.
struct benchfolder {
    std::string path;
    benchfolder()
    {
        path = (std::filesystem::temp_directory_path() / ("mvabench" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(path);
    }
    ~benchfolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string folder()
{
    static benchfolder f;
    return f.path;
}

struct converted {
    std::string fli, mva, mvanopalette;
    uint32_t frames = 0;
    uint64_t changedpixels = 0, changedframes = 0;  // what a mode 13h player has to write
    uint64_t changedcolours = 0, palettes = 0;      // and load into the DAC
    bool ok = false;
};

const fli::sample* findsample(const std::string& name)
{
    for (int i = 0; i < fli::samplecount; i++)
        if (name == fli::samples[i].name)
            return &fli::samples[i];
    for (int i = 0; i < fli::longsamplecount; i++)
        if (name == fli::longsamples[i].name)
            return &fli::longsamples[i];
    return nullptr;
}

// The FLI (written by the FLI writer, or a.fli from the shared folder), converted by buildmva
// with and without palettes, and its changed pixels counted from the FLI reader's frames.
converted& convert(const std::string& name)
{
    static std::map<std::string, converted> done;
    converted& c = done[name];
    if (c.ok || !c.fli.empty())
        return c;
    std::string error;
    const fli::sample* s = findsample(name);
    if (s) {
        if (!fli::writesample(folder(), *s, error))
            return c;
        c.fli = folder() + "/" + name;
    } else {
        c.fli = std::string(MVA_SHARED_FLI) + "/" + name;
        if (!std::filesystem::exists(c.fli))
            return c;
    }
    std::string base = folder() + "/" + name.substr(0, name.find('.'));
    c.mva = base + ".mva";
    c.mvanopalette = base + "p.mva";
    std::string run = std::string(MVA_BUILDMVA) + " '" + c.fli + "' ";
    if (std::system((run + "'" + c.mva + "' >/dev/null").c_str()) != 0 ||
        std::system((run + "-p '" + c.mvanopalette + "' >/dev/null").c_str()) != 0)
        return c;
    if (openfli(c.fli.c_str()) != fliopened)
        return c;
    std::vector<uint8_t> pixels(64000, 0), previous(64000, 0), palette(768, 0), previouspalette(768, 0);
    for (uint32_t i = 0; i < fliframecount; i++) {
        if (readframe(pixels.data(), palette.data()) != frameapplied)
            break;
        uint64_t changed = 0;
        for (int p = 0; p < 64000; p++)
            changed += i == 0 || pixels[p] != previous[p];
        c.changedpixels += changed;
        c.changedframes += changed != 0;
        uint64_t colours = 0;
        for (int k = 0; k < 256; k++)
            colours += i == 0 || memcmp(&palette[3 * k], &previouspalette[3 * k], 3) != 0;
        c.changedcolours += colours;
        c.palettes += colours != 0;
        previouspalette = palette;
        previous = pixels;
        c.frames++;
    }
    closefli();
    c.ok = c.frames == fliframecount;
    return c;
}

int playquietly(const std::string& path)
{
    char name[] = "showmva";
    std::string p = path;
    char* argv[] = {name, p.data(), nullptr};
    return showmva(2, argv);
}

// ffmpeg merely decoding the same FLI, frames a second (best of three; 0 without ffmpeg).
double ffmpegframespersecond(const converted& c)
{
    std::string command = "ffmpeg -v error -i '" + c.fli + "' -f null - >/dev/null 2>&1";
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            return 0;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return c.frames / best;
}

void playfullmotion(benchmark::State& state)
{
    converted& c = convert("longmotion.fli");
    if (!c.ok) {
        state.SkipWithError("could not make or convert longmotion.fli");
        return;
    }
    pcconfig config;
    config.costs = pczerocosts();
    config.timelimit = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pcreset(config);
        if (playquietly(c.mva) != 0)
            state.SkipWithError("showmva failed");
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double ours = c.frames * (double)state.iterations() / seconds;
    double ffmpeg = ffmpegframespersecond(c);
    state.counters["frames/s"] = ours;
    state.counters["ffmpeg_frames/s"] = ffmpeg;
    state.counters["ratio"] = ffmpeg > 0 ? ours / ffmpeg : 0;
    state.counters["time/ffmpeg"] = ffmpeg > 0 ? ffmpeg / ours : 0;  // at most 1: no slower than decoding
    state.SetLabel("longmotion: 2000 frames, every quad changes");
}
BENCHMARK(playfullmotion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double secondssince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// `mva verify` of the real animation (the program as a user runs it, start-up included) against
// ffmpeg decoding the same FLI, taken in turns in the same run: time/ffmpeg below 1 is faster.
void verifyafli(benchmark::State& state)
{
#ifdef MVA_MVA
    converted& c = convert("a.fli");
    if (!c.ok || std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("no a.fli or no ffmpeg");
        return;
    }
    const std::string verify = std::string(MVA_MVA) + " verify '" + c.fli + "' '" + c.mva + "' >/dev/null";
    const std::string ffmpeg = "ffmpeg -v error -i '" + c.fli + "' -f null - >/dev/null 2>&1";
    double verifying = 0, decoding = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(verify.c_str()) != 0)
            state.SkipWithError("mva verify failed");
        verifying += secondssince(t0);
        t0 = std::chrono::steady_clock::now();
        if (std::system(ffmpeg.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        decoding += secondssince(t0);
    }
    state.counters["verify ms"] = 1000 * verifying / (double)state.iterations();
    state.counters["ffmpeg ms"] = 1000 * decoding / (double)state.iterations();
    state.counters["time/ffmpeg"] = verifying / decoding;
#else
    state.SkipWithError("built without mva");
#endif
}
BENCHMARK(verifyafli)->Unit(benchmark::kMillisecond)->Iterations(30);

// The heaviest kind (see heavy.h), 1500 and 3000 frames, as users run the programs: headless showmva
// (the virtual clock, the 486 costs) and `mva verify`, each against ffmpeg decoding the same FLI,
// the three taken in turns in the same run, medians; time/ffmpeg below 1 is faster. One file of each
// kind and seed at a time, removed again afterwards (about 200 MB).
// ffmpeg's start-up (about 50 ms) hides a dearer frame at the shorter length, so the longer one
// is timed too.
const struct {
    heavy::kind kind;
    uint32_t seed;
    const char* name;
    int frames;
} heavyfiles[] = {
    {heavy::walk, 1, "walk1", 1500},   {heavy::walk, 2, "walk2", 1500},     {heavy::walk, 3, "walk3", 1500},
    {heavy::noise, 1, "noise1", 1500}, {heavy::walk, 4, "walk4long", 3000},
};

// The physical floor of a run: reading the file alone, in blocks of the given size, best of three
// (the file is in the page cache, as it is for the programs timed beside it).
double readseconds(const std::string& path, size_t block)
{
    std::vector<char> buffer(block);
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return 0;
        setvbuf(f, nullptr, _IONBF, 0);
        while (fread(buffer.data(), 1, block, f) == block) { }
        fclose(f);
        best = std::min(best, secondssince(t0));
    }
    return best;
}

void playheavy(benchmark::State& state)
{
    const auto& h = heavyfiles[state.range(0)];
    state.SetLabel(std::string(h.name) + ": " + std::to_string(h.frames) +
                   " frames, every pixel and colour changing every frame");
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    const int frames = h.frames;
    const std::string base = folder() + "/" + h.name, fli = base + ".fli", mva = base + ".mva";
    std::string error;
    // The classic command line keeps 80-byte names: short ones, from inside the folder.
    const std::string convert =
        "cd '" + folder() + "' && " + MVA_BUILDMVA + " " + h.name + ".fli " + h.name + ".mva >/dev/null";
    if (!heavy::writefli(fli, h.kind, h.seed, frames, error) || std::system(convert.c_str()) != 0) {
        state.SkipWithError(("could not make or convert " + fli + " " + error).c_str());
        return;
    }
    const std::string show = "env -u DISPLAY " + std::string(MVA_SHOWMVA) + " '" + mva + "' >/dev/null";
    const std::string ffmpeg = "ffmpeg -v error -i '" + fli + "' -f null - >/dev/null 2>&1";
#ifdef MVA_MVA
    const std::string verify = std::string(MVA_MVA) + " verify '" + fli + "' '" + mva + "' >/dev/null";
#endif
    // Medians of the runs, taken in turns: other work on the machine slows any one run.
    auto timed = [&](const std::string& command, std::vector<double>& runs) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
        runs.push_back(secondssince(t0));
    };
    auto median = [](std::vector<double> runs) {
        if (runs.empty())
            return 0.0;
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    };
    std::vector<double> showruns, verifyruns, decoderuns;
    for (auto _ : state) {
        timed(ffmpeg, decoderuns);
        timed(show, showruns);
#ifdef MVA_MVA
        timed(verify, verifyruns);
#endif
    }
    const double showing = median(showruns), verifying = median(verifyruns), decoding = median(decoderuns);
    state.counters["mvabytes/frame"] = (double)std::filesystem::file_size(mva) / frames;
    state.counters["ffmpeg ms"] = 1000 * decoding;
    state.counters["showmva ms"] = 1000 * showing;
    state.counters["showmva frames/s"] = frames / showing;
    state.counters["showmva time/ffmpeg"] = showing / decoding;  // at most 1: no slower than decoding
#ifdef MVA_MVA
    state.counters["verify ms"] = 1000 * verifying;
    state.counters["verify time/ffmpeg"] = verifying / decoding;
#endif
    // The floor: the MVA read in the player's 8 KB blocks and in 1 MB blocks; the FLI in 1 MB.
    state.counters["floor mva 8k ms"] = 1000 * readseconds(mva, 8192);
    state.counters["floor mva 1m ms"] = 1000 * readseconds(mva, 1 << 20);
    state.counters["floor fli 1m ms"] = 1000 * readseconds(fli, 1 << 20);
    std::filesystem::remove(fli);
    std::filesystem::remove(mva);
}
BENCHMARK(playheavy)->DenseRange(0, 4)->Iterations(7)->Unit(benchmark::kMillisecond);

// Model time stands still but for the accesses, so with one nanosecond per byte of one kind
// and nothing else, the time a playframe takes is its count of those bytes (the file without
// palettes, so that no palette load waits for a retrace).
uint64_t countbytes(const std::string& path, pccosts costs)
{
    pcconfig config;
    config.costs = costs;
    config.timelimit = 0;
    pcreset(config);
    vgasetmode(0, 320);
    vgatwopages(200);
    uint64_t total = 0;
    if (openmva(path.c_str()) != mvaopened)
        return 0;
    for (;;) {
        int64_t t0 = pcnow();
        if (playframe() != framedrawn)
            break;
        total += (uint64_t)(pcnow() - t0);
        vgaflip(0, 0);
    }
    closemva();
    return total;
}

// Bytes written to ports while the frames are decoded (map and bit masks, palette chunks).
uint64_t countportbytes(const std::string& path)
{
    pcconfig config;
    config.costs = pczerocosts();
    config.trace = true;
    config.timelimit = 0;
    pcreset(config);
    vgasetmode(0, 320);
    vgatwopages(200);
    uint64_t total = 0;
    if (openmva(path.c_str()) != mvaopened)
        return 0;
    for (;;) {
        pccleartrace();
        int drawn = playframe();
        for (const pctraceentry& e : pctrace())
            total += e.kind == pctraceout;
        if (drawn != framedrawn)
            break;
        vgaflip(0, 0);
    }
    closemva();
    return total;
}

// ---- What a frame costs on a real 486 with an ISA VGA ----------------------------------------
// DOSBox charges no bus time for video memory, so the format's case on real hardware is worked
// out from the model's counts instead. Assumed:
// - 486DX2-66: 2 clocks an instruction on average for this code (most of its instructions take
//   1 clock on a 486, taken branches 3, memory operands 1-2), so 30 ns an instruction.
// - SHOWMVA.COM's instructions (string instructions' steps apart): per frame and per element as
//   measured in DOSBox (where a cycle is an instruction) with MVATIME.COM's frame timer on frames
//   of one kind of element each: 570 a frame, 20 a short skip, 46 a literal or fill, 43 a latch
//   copy; a long element is taken as a literal.
// - ISA at 8.33 MHz, as the PC/AT's bus runs it: an 8-bit transfer takes 6 bus clocks (4 wait
//   states), a 16-bit one 3 (1 wait state): 0.72 us and 0.36 us. A VGA card may add wait states
//   of its own, so these are the best case. Memory: an 8-bit card takes every byte on its own; a
//   16-bit card takes the dwords of rep movsd / rep stosd as two words and the odd bytes one by
//   one; a latch copy is a byte read and a byte write either way. Ports: one transfer a byte.
// - A mode 13h FLI player: its bus time alone (its own instructions are few against it): every
//   pixel it writes (the whole 64000 bytes when a frame changes, or its changed pixels only), as
//   words on a 16-bit card, and 3 bytes a changed colour plus the DAC index for its palette.
struct elementcounts {
    double skips = 0, draws = 0, latches = 0, longs = 0;
    double cycles8 = 0, cycles16 = 0;  // bus transfers of the video writes and reads
};

elementcounts countelements(const std::string& path, uint32_t quads)
{
    elementcounts e;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return e;
    std::vector<uint8_t> file;
    uint8_t block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;)
        file.insert(file.end(), block, block + n);
    fclose(f);
    uint64_t at = mvaheadersize;
    std::vector<mvaelement> elements;
    while (at + 4 <= file.size()) {
        const uint64_t length = getle32(file.data() + at);
        elements.clear();
        mvafault fault;
        if (at + 4 + length > file.size() ||
            !mvareadrecord(file, at + 4, at + 4 + length, quads, elements, fault))
            break;
        for (const mvaelement& x : elements) {
            if (x.type != mvarunelement)
                continue;
            const bool isshort = x.opcode >= opshortcopy;
            if (x.kind == opskip) {
                (isshort ? e.skips : e.longs)++;
            } else if (x.kind == opcopy && x.code == chunkfullcopy) {
                (isshort ? e.latches : e.longs)++;
                e.cycles8 += 2.0 * x.count;
                e.cycles16 += 2.0 * x.count;
            } else {
                (isshort ? e.draws : e.longs)++;
                e.cycles8 += x.count;
                e.cycles16 += 2.0 * (x.count / 4) + x.count % 4;
            }
        }
        at += 4 + length;
    }
    return e;
}

const double instructionus = 0.030, isa8us = 0.72, isa16us = 0.36;

const char* bytesamples[] = {"fullmotion.fli", "sprites.fli",     "repeats.fli", "edges.fli",
                             "longmotion.fli", "longsprites.fli", "a.fli"};

void bytesperframe(benchmark::State& state)
{
    const char* name = bytesamples[state.range(0)];
    state.SetLabel(name);
    converted& c = convert(name);
    if (!c.ok) {
        state.SkipWithError("sample not available");
        return;
    }
    pccosts writes = pczerocosts(), reads = pczerocosts();
    writes.videowrite = 1;
    reads.videoread = 1;
    uint64_t written = 0, read = 0, ports = 0;
    for (auto _ : state) {
        written = countbytes(c.mvanopalette, writes);
        read = countbytes(c.mvanopalette, reads);
        ports = countportbytes(c.mva);
    }
    double n = c.frames;
    state.counters["frames"] = n;
    state.counters["mvabytes/frame"] = (double)std::filesystem::file_size(c.mva) / n;
    state.counters["videowrites/frame"] = (double)written / n;
    state.counters["videoreads/frame"] = (double)read / n;
    state.counters["portbytes/frame"] = (double)ports / n;
    state.counters["mode13whole/frame"] = 64000.0 * (double)c.changedframes / n;
    state.counters["mode13changed/frame"] = (double)c.changedpixels / n;
    // Estimated milliseconds a frame on a 486DX2-66 (see above), the 8-bit and the 16-bit card.
    mvaheader header{};
    {
        FILE* f = fopen(c.mva.c_str(), "rb");
        uint8_t raw[mvaheadersize] = {};
        if (f && fread(raw, 1, sizeof raw, f) == sizeof raw)
            mvaheaderunpack(raw, &header);
        if (f)
            fclose(f);
    }
    const elementcounts e = countelements(c.mva, (uint32_t)(header.dx / 4) * (uint32_t)header.dy);
    const double instructions = 570.0 * n + 20 * e.skips + 46 * (e.draws + e.longs) + 43 * e.latches;
    const double cpu = instructions * instructionus;
    state.counters["elements/frame"] = (e.skips + e.draws + e.latches + e.longs) / n;
    state.counters["486 isa8 mva ms"] = (cpu + (e.cycles8 + (double)ports) * isa8us) / n / 1000;
    state.counters["486 isa16 mva ms"] = (cpu + (e.cycles16 + (double)ports) * isa16us) / n / 1000;
    const double dac = 3.0 * (double)c.changedcolours + (double)c.palettes;
    const double whole = 64000.0 * (double)c.changedframes, changed = (double)c.changedpixels;
    state.counters["486 isa8 mode13 whole ms"] = (whole + dac) * isa8us / n / 1000;
    state.counters["486 isa16 mode13 whole ms"] = (whole / 2 + dac) * isa16us / n / 1000;
    state.counters["486 isa8 mode13 changed ms"] = (changed + dac) * isa8us / n / 1000;
    state.counters["486 isa16 mode13 changed ms"] = (changed / 2 + dac) * isa16us / n / 1000;
}
BENCHMARK(bytesperframe)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
