// Speed of the modelled PC: pictures a second headless on the virtual clock, a 64 000-byte block
// write into one page against a plain memcpy, short block writes as the frame decoder makes
// them, and the host CPU the real-time clock uses while a
// program waits for vertical retraces.
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <vector>
#include "modex/hw.h"
#include "pc/pc.h"

namespace {

void modex(pcclockkind clock, bool free = false)
{
    pcconfig config;
    config.clock = clock;
    if (free)
        config.costs = pczerocosts();
    config.timelimit = 0;
    pcreset(config);
    hwsetmode(0x13);
    hwoutw(portseq, 0x0600 | seqmemorymode);
    hwoutw(portcrtc, 0x0000 | crtcunderline);
    hwoutw(portcrtc, 0xE300 | crtcmodecontrol);
    for (int p = 0; p < 4; p++)
        for (int o = 0; o < 65536; o++)
            pcplane(p)[o] = uint8_t(o * 4 + p);
}

void countpicture(const pcpicture& picture, void* sum)
{
    *static_cast<uint64_t*>(sum) += picture.pixels[picture.width * picture.height / 2];
}

// One 320 x 200 picture per iteration, scanned out and handed to a sink.
void refreshes(benchmark::State& state)
{
    modex(pcvirtual);
    uint64_t sum = 0;
    pcsetsink(countpicture, &sum);
    for (auto _ : state)
        pcadvancerefreshes(1);
    benchmark::DoNotOptimize(sum);
    state.counters["refreshes/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    pcsetsink(nullptr, nullptr);
}
BENCHMARK(refreshes);

// The same, with the program waiting for each retrace by polling input status 1.
void retracewaits(benchmark::State& state)
{
    modex(pcvirtual);
    for (auto _ : state) {
        while (hwinb(portstatus1) & status1vretrace) { }
        while (!(hwinb(portstatus1) & status1vretrace)) { }
    }
    state.counters["retraces/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(retracewaits);

std::vector<uint8_t> source(64000, 0x5A);
std::vector<uint8_t> target(65536);

// Zero costs, so that no model time passes and no picture is drawn on the way: the store alone.
void blockwrite(benchmark::State& state)
{
    modex(pcvirtual, true);
    hwoutw(portseq, uint16_t(state.range(0) << 8 | seqmapmask));
    for (auto _ : state) {
        hwvideowriteblock(16000, source.data(), 64000);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(blockwrite)->Arg(0x1)->Arg(0xF);

// The decoder's usual call: a short run into one plane, with the 486 costs, so that model time
// passes by each write's cost and the frame events and timer reloads fall between the writes as
// they do in play. The time a call takes is the model's bookkeeping per element.
void shortwrites(benchmark::State& state)
{
    modex(pcvirtual);
    hwoutw(portseq, uint16_t(0x01 << 8 | seqmapmask));
    const uint32_t n = uint32_t(state.range(0));
    uint16_t to = 0;
    for (auto _ : state) {
        hwvideowriteblock(to, source.data(), n);
        to = uint16_t(to + 2 * n);
    }
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(shortwrites)->Arg(1)->Arg(3)->Arg(16)->Arg(64);

void plainmemcpy(benchmark::State& state)
{
    for (auto _ : state) {
        memcpy(target.data(), source.data(), 64000);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(plainmemcpy);

double cputime()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double walltime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Two seconds of real time spent waiting for retraces, as the driver's waits do; the counter is
// the share of one host core used meanwhile.
void realtimeretracewaits(benchmark::State& state)
{
    for (auto _ : state) {
        modex(pcrealtime);
        double cpu = cputime(), wall = walltime();
        int retraces = 0;
        while (walltime() - wall < 2.0) {
            while (hwinb(portstatus1) & status1vretrace) { }
            while (!(hwinb(portstatus1) & status1vretrace)) { }
            retraces++;
        }
        state.counters["cpu%"] = 100 * (cputime() - cpu) / (walltime() - wall);
        state.counters["retraces/s"] = retraces / (walltime() - wall);
    }
}
BENCHMARK(realtimeretracewaits)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with a timer interrupt once per frame and the main loop idling, as the player does.
volatile int flips;
void perframe()
{
    flips = flips + 1;
    hwoutb(portpic, piceoi);
}

void realtimeidle(benchmark::State& state)
{
    for (auto _ : state) {
        modex(pcrealtime);
        hwcli();
        hwsetvector08(hwhandlervector(perframe));
        hwoutb(portpitcontrol, pitmode2lohi);
        hwoutb(portpit0, 0x80);  // 17024 clocks: one mode 13h frame
        hwoutb(portpit0, 0x42);
        hwsti();
        double cpu = cputime(), wall = walltime();
        while (walltime() - wall < 2.0) {
            int seen = flips;
            while (flips == seen)
                hwidle();
        }
        state.counters["cpu%"] = 100 * (cputime() - cpu) / (walltime() - wall);
        state.counters["interrupts/s"] = flips / (walltime() - wall);
    }
}
BENCHMARK(realtimeidle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
