// bench/hostile/hostilebench.cpp: the time and peak memory (resident set, from wait4) of mva
// make and mva import on each hostile input of fuzz/hostilemedia.h, each run as its own process
// with a limit of 120 s. A run that ends in time with a message is the aim; the counters say
// how long and how much.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>
#include "fuzz/hostilemedia.h"

namespace {

std::string folder()
{
    static std::string f;
    if (f.empty()) {
        f = (std::filesystem::temp_directory_path() / ("mvahostile" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(f);
    }
    return f;
}

void write(const std::string& name, const hostile::bytes& b)
{
    FILE* f = fopen((folder() + "/" + name).c_str(), "wb");
    if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0)
        abort();
}

const char* program()
{
    const char* other = getenv("MVA_HOSTILE_PROGRAM");
    return other && *other ? other : MVA_PROGRAM;
}

struct outcome {
    double seconds = 0;
    long peakkb = 0;
    int status = -1;
};

outcome run(const std::vector<std::string>& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder().c_str()) != 0)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        alarm(120);
        std::vector<char*> argv = {(char*)"mva"};
        for (const std::string& a : arguments)
            argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(program(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peakkb = usage.ru_maxrss;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

void hostilecase(benchmark::State& state, const char* command, const char* name, hostile::bytes content)
{
    write(name, content);
    outcome o;
    for (auto _ : state)
        o = run({command, name, std::string(command) == "make" ? "out.MVA" : "out.fli"});
    state.counters["seconds"] = o.seconds;
    state.counters["peakMB"] = (double)o.peakkb / 1024;
    state.counters["status"] = o.status;
}

#define HOSTILE(command, name, content) \
    BENCHMARK_CAPTURE(hostilecase, command##_##name, #command, #name, content)->Iterations(1)->UseRealTime()

HOSTILE(make, self_m3u8, hostile::selfplaylist("self.m3u8"));
HOSTILE(make, live_m3u8, hostile::liveplaylist("live.m3u8"));
HOSTILE(make, list_ffconcat, hostile::concatlist());
HOSTILE(make, screen_gif, hostile::tinyframesgif(8192, 8192, 20, 10));
HOSTILE(import, screen_gif, hostile::tinyframesgif(8192, 8192, 20, 10));
HOSTILE(import, thousand_gif, hostile::tinyframesgif(8192, 8192, 1000, 30));
HOSTILE(make, huge_png, hostile::hugepngheader(16000, 16000));
HOSTILE(import, huge_png, hostile::hugepngheader(16000, 16000));
HOSTILE(make, huge_gif, hostile::hugegifheader(16000, 16000));
HOSTILE(import, huge_gif, hostile::hugegifheader(16000, 16000));
HOSTILE(make, longdelay_gif, hostile::tinyframesgif(16, 16, 3, 65000));

}  // namespace

BENCHMARK_MAIN();
