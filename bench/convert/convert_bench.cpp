// The whole conversion, FLI file to MVA file, as buildmva runs it (in-process, output to a file,
// console output thrown away), in frames per second on the long samples: full motion where every
// quad changes in every frame, and sprites, and the real animation beside the project; and the
// heaviest kind there is (every pixel a new one of many colours in every frame, the whole palette
// changing too) in several seeds and lengths. Beside it, ffmpeg merely decoding the same file,
// and the peak memory of the buildmva program on short and long animations of the same kind.
//   convertbench [--benchmark_filter=...]     (the samples are made in a temporary folder first)
// The folder is made in $TMPDIR (else /tmp): TMPDIR=/dev/shm measures on tmpfs. With
// MVA_REFERENCE_BUILDMVA naming another buildmva program (an earlier build), every input the
// benchmarks convert is converted by it too and the two outputs compared byte for byte: the
// benchmark fails on any difference.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "converter/driver.h"
#include "hosted/fli/samples.h"

namespace {

// ---- The heaviest kind: noise ------------------------------------------------------------
using fli::mix;
uint8_t noisepixel(uint32_t seed, int i, int k)
{
    return (uint8_t)(mix(seed, (uint32_t)i, (uint32_t)k) >> 24);
}

// Every pixel differs from the frame before (and nearly always from the one two back), and
// every colour of the palette changes.
template <uint32_t seed> void drawnoise(int i, uint8_t* pixels, uint8_t* palette)
{
    for (int k = 0; k < 64000; k++) {
        const uint8_t v = noisepixel(seed, i, k);
        pixels[k] = (uint8_t)(i > 0 && v == noisepixel(seed, i - 1, k) ? v + 1 : v);
    }
    for (int c = 0; c < 768; c++)
        palette[c] = (uint8_t)(((mix(seed ^ 0x55u, (uint32_t)i, (uint32_t)c) >> 26) ^ (uint32_t)i) & 63);
}

const fli::sample heavysamples[] = {
    {"noise1.fli", 1500, drawnoise<1>, "1500 frames of noise, every pixel and colour changing"},
    {"noise2.fli", 700, drawnoise<2>, "700 frames of noise"},
    {"noise3.fli", 3000, drawnoise<3>, "3000 frames of noise"},
    {"noise4.fli", 2000, drawnoise<4>, "2000 frames of noise"},
};
const int heavysamplecount = sizeof heavysamples / sizeof heavysamples[0];
// Sprites over a still background for as long as the noise's longest.
const fli::sample longersprites = {"sprites3000.fli", 3000, fli::longsamples[1].draw,
                                   "3000 frames of sprites"};

struct samplefolder {
    std::string path;
    samplefolder()
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/convertbenchXXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        path = mkdtemp(name.data());
        std::string error;
        for (int i = 0; i < fli::longsamplecount; i++)
            if (!fli::writesample(path, fli::longsamples[i], error))
                fprintf(stderr, "convertbench: %s\n", error.c_str());
        for (int i = 0; i < fli::samplecount; i++)
            if (!fli::writesample(path, fli::samples[i], error))
                fprintf(stderr, "convertbench: %s\n", error.c_str());
        for (const fli::sample& s : heavysamples)
            if (!fli::writesample(path, s, error))
                fprintf(stderr, "convertbench: %s\n", error.c_str());
        if (!fli::writesample(path, longersprites, error))
            fprintf(stderr, "convertbench: %s\n", error.c_str());
    }
    ~samplefolder() { (void)!system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const char* name) const { return path + "/" + name; }
};

const samplefolder& folder()
{
    static samplefolder f;
    return f;
}

// The converter in-process, as buildmva input output would run it.
int convert(const std::string& input, const std::string& output)
{
    buildoptions options;
    options.input = input.c_str();
    options.output = output.c_str();
    buildresult result;
    return convertfli(options, result);
}

bool samefile(const std::string& a, const std::string& b)
{
    FILE* f = fopen(a.c_str(), "rb");
    FILE* g = fopen(b.c_str(), "rb");
    bool same = f && g;
    while (same) {
        char x[65536], y[65536];
        const size_t n = fread(x, 1, sizeof x, f), m = fread(y, 1, sizeof y, g);
        same = n == m && memcmp(x, y, n) == 0;
        if (n < sizeof x)
            break;
    }
    if (f)
        fclose(f);
    if (g)
        fclose(g);
    return same;
}

// The A/B check: input converted by the reference program, compared with output (already made
// by this build). Empty when they agree or no reference is named; else what went wrong.
std::string againstreference(const std::string& input, const std::string& output)
{
    const char* reference = getenv("MVA_REFERENCE_BUILDMVA");
    if (reference == nullptr || *reference == 0)
        return "";
    const std::string theirs = folder() / "reference.mva";
    const std::string command =
        std::string("'") + reference + "' '" + input + "' '" + theirs + "' >/dev/null";
    if (system(command.c_str()) != 0)
        return "the reference buildmva failed";
    const bool same = samefile(output, theirs);
    unlink(theirs.c_str());
    return same ? "" : "the MVA bytes differ from the reference buildmva's";
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void convertsample(benchmark::State& state, const fli::sample& sample)
{
    const std::string input = folder() / sample.name, output = folder() / "bench.mva";
    for (auto _ : state)
        if (convert(input, output) != 0)
            state.SkipWithError("buildmva failed");
    const std::string ab = againstreference(input, output);
    if (!ab.empty())
        state.SkipWithError(ab.c_str());
    state.counters["frames/s"] =
        benchmark::Counter((double)sample.frames * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_convertlongmotion(benchmark::State& state) { convertsample(state, fli::longsamples[0]); }
void BM_convertlongsprites(benchmark::State& state) { convertsample(state, fli::longsamples[1]); }
BENCHMARK(BM_convertlongmotion)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_convertlongsprites)->Unit(benchmark::kMillisecond)->MinTime(2);

// buildmva against `ffmpeg -v error -i X -f null -` on the same file, in the same run; ratio
// above 1 means the conversion is the faster. The output is written over the last run's, as a
// user converting again would; "fresh" removes it first (outside the timing), since emptying
// a long output file costs the kernel some time of its own (about 20 ms for longmotion's 94 MB
// on tmpfs).
void againstffmpeg(benchmark::State& state, const std::string& input, int frames, bool fresh)
{
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    if (access(input.c_str(), R_OK) != 0) {
        state.SkipWithError(("no " + input).c_str());
        return;
    }
    const std::string output = folder() / "bench.mva";
    const std::string ffmpeg = "ffmpeg -v error -i '" + input + "' -f null -";
    double converting = 0, decoding = 0;
    for (auto _ : state) {
        if (fresh)
            unlink(output.c_str());
        auto start = std::chrono::steady_clock::now();
        if (convert(input, output) != 0)
            state.SkipWithError("buildmva failed");
        converting += seconds(start);
        start = std::chrono::steady_clock::now();
        if (system(ffmpeg.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        decoding += seconds(start);
    }
    const std::string ab = againstreference(input, output);
    if (!ab.empty())
        state.SkipWithError(ab.c_str());
    const double n = (double)state.iterations() * frames;
    state.counters["buildmva frames/s"] = n / converting;
    state.counters["ffmpeg frames/s"] = n / decoding;
    state.counters["ratio"] = decoding / converting;
    state.counters["time/ffmpeg"] = converting / decoding;  // the conversion's time over the decoding's
}

void againstffmpeg(benchmark::State& state, const fli::sample& sample, bool fresh)
{
    againstffmpeg(state, folder() / sample.name, sample.frames, fresh);
}

void BM_againstffmpeglongmotion(benchmark::State& state) { againstffmpeg(state, fli::longsamples[0], false); }
void BM_againstffmpeglongmotionfresh(benchmark::State& state)
{
    againstffmpeg(state, fli::longsamples[0], true);
}
void BM_againstffmpeglongsprites(benchmark::State& state)
{
    againstffmpeg(state, fli::longsamples[1], false);
}
// The heaviest kind and the long sprites, into a new output in an ordinary folder (unless TMPDIR
// says otherwise), as a first conversion writes it.
void BM_againstffmpegnoise(benchmark::State& state)
{
    againstffmpeg(state, heavysamples[state.range(0)], true);
    state.SetLabel(heavysamples[state.range(0)].name);
}
void BM_againstffmpegsprites3000(benchmark::State& state) { againstffmpeg(state, longersprites, true); }
BENCHMARK(BM_againstffmpegnoise)
    ->DenseRange(0, heavysamplecount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_againstffmpegsprites3000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_againstffmpeglongmotion)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_againstffmpeglongmotionfresh)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_againstffmpeglongsprites)->Unit(benchmark::kMillisecond)->Iterations(10);

// The real animation beside the project, when it is there (384 frames, most of them deltas or
// empty): short, so ffmpeg's start-up weighs more than its decoding.
void BM_againstffmpegafli(benchmark::State& state)
{
    const std::string name = std::string(MVA_SHARED_FLI) + "/a.fli";
    uint8_t header[8] = {};
    FILE* f = fopen(name.c_str(), "rb");
    if (f != nullptr) {
        if (fread(header, 1, sizeof header, f) != sizeof header)
            header[6] = header[7] = 0;
        fclose(f);
    }
    againstffmpeg(state, name, header[6] | header[7] << 8, false);
}
BENCHMARK(BM_againstffmpegafli)->Unit(benchmark::kMillisecond)->Iterations(20);

// The peak resident memory of the buildmva program on a short and a long animation: it must not
// grow with the frame count.
long peakkilobytes(const std::string& input, const std::string& output)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(MVA_BUILDMVA, "buildmva", input.c_str(), output.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void BM_peakmemory(benchmark::State& state)
{
    long shortmotion = 0, longmotion = 0, shortsprites = 0, longsprites = 0, shortnoise = 0, longnoise = 0;
    for (auto _ : state) {
        shortnoise = peakkilobytes(folder() / heavysamples[1].name, folder() / "m.mva");
        longnoise = peakkilobytes(folder() / heavysamples[2].name, folder() / "m.mva");
        shortmotion = peakkilobytes(folder() / fli::samples[0].name, folder() / "m.mva");
        longmotion = peakkilobytes(folder() / fli::longsamples[0].name, folder() / "m.mva");
        shortsprites = peakkilobytes(folder() / fli::samples[1].name, folder() / "m.mva");
        longsprites = peakkilobytes(folder() / fli::longsamples[1].name, folder() / "m.mva");
    }
    if (shortmotion < 0 || longmotion < 0 || shortsprites < 0 || longsprites < 0 || shortnoise < 0 ||
        longnoise < 0)
        state.SkipWithError("buildmva failed");
    state.counters["kB 700 frames noise"] = (double)shortnoise;
    state.counters["kB 3000 frames noise"] = (double)longnoise;
    state.counters["kB 40 frames motion"] = (double)shortmotion;
    state.counters["kB 2000 frames motion"] = (double)longmotion;
    state.counters["kB 60 frames sprites"] = (double)shortsprites;
    state.counters["kB 2000 frames sprites"] = (double)longsprites;
}
BENCHMARK(BM_peakmemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
