// bench/player/playerbench.cpp: showmva on the modelled PC with free accesses and the virtual
// clock: frames decoded and displayed per second of host time on a full-motion animation,
// compared with ffmpeg decoding an FLI (same run); then, per frame of each animation, the bytes
// written to and read from video memory and the bytes written to VGA ports, against what a
// mode 13h FLI player writes (the whole 64000-byte frame, or only the changed pixels).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include "tests/player/animations.h"

namespace {

std::string folder()
{
    static std::string f;
    if (f.empty()) {
        f = (std::filesystem::temp_directory_path() / ("mvabench" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(f);
    }
    return f;
}

struct sample {
    const char* name;
    animation frames;
    std::string withpalettes, withoutpalettes;
};

sample& getsample(int which)
{
    static sample samples[3] = {{"fullmotion", {}, "", ""}, {"sprites", {}, "", ""}, {"awkward", {}, "", ""}};
    sample& s = samples[which];
    if (s.withpalettes.empty()) {
        s.frames = which == 0 ? fullmotion(300) : which == 1 ? sprites(300) : awkward();
        s.withpalettes = packmva(folder() + "/" + s.name + ".mva", s.frames, mvawindow{}, 1, false);
        s.withoutpalettes = packmva(folder() + "/" + s.name + "p.mva", s.frames, mvawindow{}, 1, true);
    }
    return s;
}

int playquietly(const std::string& path)
{
    char name[] = "showmva";
    std::string p = path;
    char* argv[] = {name, p.data(), nullptr};
    return showmva(2, argv);
}

// ffmpeg decoding the real FLI, frames a second (0 when the file or ffmpeg is missing).
double ffmpegframespersecond()
{
    static double rate = -1;
    if (rate >= 0)
        return rate;
    rate = 0;
    std::string fli = std::string(MVA_SHARED_FLI) + "/a.fli";
    if (!std::filesystem::exists(fli))
        return rate;
    std::string command = "ffmpeg -v error -i '" + fli + "' -f null - >/dev/null 2>&1";
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            return rate;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    rate = 384 / best;   // a.fli has 384 frames
    return rate;
}

void playfullmotion(benchmark::State& state)
{
    sample& s = getsample(0);
    pcconfig config;
    config.costs = pczerocosts();
    config.timelimit = 0;
    for (auto _ : state) {
        pcreset(config);
        if (playquietly(s.withpalettes) != 0)
            state.SkipWithError("showmva failed");
    }
    double frames = (double)s.frames.size() * (double)state.iterations();
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    double ffmpeg = ffmpegframespersecond();
    state.counters["ffmpeg_a.fli_frames/s"] = ffmpeg;
    state.SetLabel("ratio: our frames/s over ffmpeg's on a.fli");
    if (ffmpeg > 0) {
        // The rate counter is finished only after the loop; work the ratio out from the timing.
        state.counters["ratio"] = benchmark::Counter(frames / ffmpeg, benchmark::Counter::kIsRate);
    }
}
BENCHMARK(playfullmotion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Model time stands still but for the accesses, so with one nanosecond per byte of one kind
// and nothing else, the time a playframe takes is its count of those bytes.
uint64_t countbytes(const std::string& path, pccosts costs, std::vector<uint64_t>* perframe)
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
        uint64_t n = (uint64_t)(pcnow() - t0);
        total += n;
        if (perframe)
            perframe->push_back(n);
        vgaflip(0, 0);
    }
    closemva();
    return total;
}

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

void bytesperframe(benchmark::State& state)
{
    sample& s = getsample((int)state.range(0));
    state.SetLabel(s.name);
    pccosts writes = pczerocosts(), reads = pczerocosts();
    writes.videowrite = 1;
    reads.videoread = 1;
    uint64_t written = 0, read = 0, ports = 0;
    for (auto _ : state) {
        written = countbytes(s.withoutpalettes, writes, nullptr);
        read = countbytes(s.withoutpalettes, reads, nullptr);
        ports = countportbytes(s.withpalettes);
    }
    uint64_t changed = 0, changedframes = 0;
    for (size_t i = 0; i < s.frames.size(); i++) {
        uint64_t c = 0;
        for (int p = 0; p < 64000; p++)
            c += i == 0 || s.frames[i].pixels[p] != s.frames[i - 1].pixels[p];
        changed += c;
        changedframes += c != 0;
    }
    double n = (double)s.frames.size();
    state.counters["frames"] = n;
    state.counters["videowrites/frame"] = (double)written / n;
    state.counters["videoreads/frame"] = (double)read / n;
    state.counters["portbytes/frame"] = (double)ports / n;
    state.counters["mode13whole/frame"] = 64000.0 * (double)changedframes / n;
    state.counters["mode13changed/frame"] = (double)changed / n;
}
BENCHMARK(bytesperframe)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
