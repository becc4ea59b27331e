// bench/mva/memorybench.cpp: the peak memory (resident set) of mva's subcommands on animations
// of 40, 2000 and 65 535 frames, which must stay flat: every subcommand streams its frames. An
// FLI of one changing pixel per frame is written by the FLI writer and converted by buildmva;
// each subcommand runs as its own process and its peak is read from the kernel (wait4). The
// time each run takes is reported as well.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include "hosted/fli/fliwriter.h"

namespace {

std::string folder()
{
    static std::string f;
    if (f.empty()) {
        f = (std::filesystem::temp_directory_path() / ("mvamemory" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(f);
    }
    return f;
}

// The FLI and MVA of n frames: a grey ramp, then one pixel after another turned white.
std::string animation(int n)
{
    static std::map<int, std::string> done;
    if (done.count(n))
        return done[n];
    const std::string fli = folder() + "/f" + std::to_string(n) + ".fli";
    const std::string mva = folder() + "/f" + std::to_string(n) + ".mva";
    std::vector<uint8_t> pixels(64000), palette(768);
    for (int i = 0; i < 64000; i++)
        pixels[i] = (uint8_t)(i % 320 / 5);
    for (int k = 0; k < 256; k++)
        palette[3 * k] = palette[3 * k + 1] = palette[3 * k + 2] = (uint8_t)(k & 63);
    fli::writer w;
    if (!w.open(fli.c_str(), 1))
        return "";
    for (int i = 0; i < n; i++) {
        pixels[(size_t)i * 7919 % 64000] = 63;
        w.add(pixels.data(), palette.data());
    }
    if (!w.close())
        return "";
    const std::string command = std::string(MVA_BUILDMVA) + " '" + fli + "' '" + mva + "' >/dev/null";
    if (system(command.c_str()) != 0)
        return "";
    return done[n] = mva;
}

// Runs mva with these arguments; its peak resident set in kilobytes, -1 when it failed.
long peak(const std::vector<std::string>& arguments)
{
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv = {(char*)"mva"};
        for (const std::string& a : arguments)
            argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        execv(MVA_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void subcommand(benchmark::State& state, const char* name)
{
    const int n = (int)state.range(0);
    const std::string mva = animation(n);
    if (mva.empty()) {
        state.SkipWithError("the animation could not be made");
        return;
    }
    const std::string fli = mva.substr(0, mva.size() - 4) + ".fli";
    const std::string what = name;
    std::vector<std::string> arguments;
    if (what == "info")
        arguments = {"info", "--frames", mva};
    else if (what == "verify")
        arguments = {"verify", fli, mva};
    else if (what == "render-gif")
        arguments = {"render", mva, folder() + "/out.gif"};
    else if (what == "render-mp4")
        arguments = {"render", mva, folder() + "/out.mp4"};
    else if (what == "render-raw")
        arguments = {"render", mva, "-"};
    long kb = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kb = peak(arguments);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (kb < 0) {
            state.SkipWithError("mva failed");
            return;
        }
    }
    state.counters["peak_MB"] = (double)kb / 1024;
    state.counters["frames"] = n;
    state.counters["run_s"] = seconds;
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(40)->Arg(2000)->Arg(65535)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

BENCHMARK_CAPTURE(subcommand, info, "info")->Apply(sizes);
BENCHMARK_CAPTURE(subcommand, verify, "verify")->Apply(sizes);
BENCHMARK_CAPTURE(subcommand, render_gif, "render-gif")->Apply(sizes);
BENCHMARK_CAPTURE(subcommand, render_mp4, "render-mp4")->Apply(sizes);
BENCHMARK_CAPTURE(subcommand, render_raw, "render-raw")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
