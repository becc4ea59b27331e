// tests/player/playahead_test.cpp: showmva with its frames decoded ahead on other threads
// (hosted/playahead.h) against showmva decoding each frame itself, on the model with the 486's
// costs and the retrace timer: the same pictures on display at the same model times for the same
// refreshes, the same port writes at the same times, the same result, on files of every kind of
// window and element and on damaged ones.
#include "tests/player/playertest.h"
#include "tests/player/animations.h"
#include "hosted/playahead.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <cstring>

namespace {

struct playback {
    int status = -1;
    std::vector<shown> pages;
    std::vector<pctraceentry> trace;
    int64_t end = 0;
};

playback play(const std::string& path, bool ahead)
{
    playahead(ahead);
    pcconfig config;  // the 486's costs: every access takes time, interrupts land inside frames
    config.trace = true;
    config.timelimit = 600LL * pcnanosecondspersecond;
    pcreset(config);
    // As a program starts on DOS: the timer's count towards chaining the BIOS handler from 0
    // (it carries over from one run to the next in one process).
    timerstate.chainaccumulator = 0;
    startwatching();
    playback p;
    p.status = runshowmva({path});
    pcsetsink(nullptr, nullptr);
    p.pages = watched();
    p.trace = pctrace();
    p.end = pcnow();
    playahead(false);
    return p;
}

void expectsameplayback(const std::string& path)
{
    const playback plain = play(path, false), ahead = play(path, true);
    EXPECT_EQ(ahead.status, plain.status);
    EXPECT_EQ(ahead.end, plain.end) << "the same model time at the end";
    ASSERT_EQ(ahead.pages.size(), plain.pages.size());
    for (size_t i = 0; i < plain.pages.size(); i++) {
        const shown &a = ahead.pages[i], &b = plain.pages[i];
        ASSERT_TRUE(a.start == b.start && a.pixels == b.pixels && a.dac == b.dac &&
                    a.refreshes == b.refreshes && a.time == b.time)
            << "page " << i << " shown at " << a.time << " for " << a.refreshes << ", played plainly at "
            << b.time << " for " << b.refreshes;
    }
    ASSERT_EQ(ahead.trace.size(), plain.trace.size());
    for (size_t i = 0; i < plain.trace.size(); i++) {
        const pctraceentry &a = ahead.trace[i], &b = plain.trace[i];
        ASSERT_TRUE(a.time == b.time && a.kind == b.kind && a.port == b.port && a.value == b.value &&
                    a.waited == b.waited)
            << "trace entry " << i << ": port " << a.port << " at " << a.time << ", played plainly: port "
            << b.port << " at " << b.time;
    }
}

class playaheadpacked : public testing::TestWithParam<packedcase> { };

TEST_P(playaheadpacked, showsthesamepicturesatthesametimes)
{
    const packedcase& c = GetParam();
    const std::string path =
        packmva(tempfolder() + "/ahead.mva", c.make(), c.window, c.speed, c.withoutpalettes);
    ASSERT_NE(path, "");
    expectsameplayback(path);
}

// Every pixel one colour up or down from frame to frame, every colour moving: short literals
// and skips all over each plane, the busiest kind of frame, in long runs of short writes.
animation stepping()
{
    animation frames(10);
    uint64_t r = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < frames.size(); i++) {
        for (int p = 0; p < 64000; p++) {
            r ^= r << 13, r ^= r >> 7, r ^= r << 17;
            frames[i].pixels[p] = (uint8_t)(i == 0 ? r : frames[i - 1].pixels[p] + ((r & 1) ? 1 : 255));
        }
        for (int c = 0; c < 768; c++)
            frames[i].palette[c] = (uint8_t)((c + 7 * i) & 63);
    }
    return frames;
}

INSTANTIATE_TEST_SUITE_P(
    kinds, playaheadpacked,
    testing::Values(packedcase{"fullmotion", [] { return fullmotion(14); }, {}, 1, false},
                    packedcase{"stepping", stepping, {}, 1, false},
                    packedcase{"steppingnarrow", stepping, {12, 30, 120, 100}, 2, false},
                    packedcase{"fullmotionslow", [] { return fullmotion(5); }, {}, 4, false},
                    packedcase{"spritesnarrow", [] { return sprites(12); }, {40, 20, 200, 150}, 2, false},
                    packedcase{"column", [] { return fullmotion(6); }, {8, 3, 8, 190}, 1, false},
                    packedcase{"awkward", awkward, {}, 3, true}),
    [](const testing::TestParamInfo<packedcase>& i) { return std::string(i.param.name); });

// Records that a real conversion rarely makes: a literal longer than the stream buffer, a fill
// across the whole plane, Fullcopy quads, a palette, bytes behind the end byte, and then damage.
bytes wordlong(uint8_t op, uint32_t n) { return {op, (uint8_t)(n - 1), (uint8_t)((n - 1) >> 8)}; }

std::vector<bytes> oddframes()
{
    bytes palette = {chunkpalette, 0, 255};
    for (int i = 0; i < 768; i++)
        palette.push_back((uint8_t)(i * 5 % 64));
    return {
        cat({palette, {chunkwriteall}, wordlong(opwordfill, 65536), {0x33}, {endofframe}}),
        cat({{chunkplane1},
             wordlong(opwordcopy, 9000),
             counting(9000),
             {0xC5, 0x41, 7, 8},
             {endofframe},
             repeat(0x41, 9000)}),
        cat({{chunkfullcopy},
             {0x45, 0xC3},
             wordlong(opwordcopy, 3000),
             {chunkplane2, 0x80, 9},
             {endofframe}}),
        cat({{chunkplane3}, counting(70, 0x41), {0x99, 0xAB}, {endofframe}}),
    };
}

TEST(playahead, oddrecordsanddamagedfilesplaythesame)
{
    const bytes valid = mvafilebytes(oddframes(), 2);
    expectsameplayback(writetemp("odd.mva", valid));
    // The file cut inside the second record, inside a length field, and before a record.
    const size_t second = 32 + 4 + oddframes()[0].size();
    for (size_t cut : {second + 4 + 5000, second + 2, second})
        expectsameplayback(writetemp("cut.mva", bytes(valid.begin(), valid.begin() + (long)cut)));
    // A length field far beyond what any frame holds: played by playframe itself from there on.
    bytes huge = valid;
    const uint32_t length = 0x7FFFFFF0;
    memcpy(&huge[second], &length, 4);
    expectsameplayback(writetemp("huge.mva", huge));
    // A record whose elements run past its end.
    std::vector<bytes> frames = oddframes();
    frames[2].pop_back();
    expectsameplayback(writetemp("unended.mva", mvafilebytes(frames, 2)));
    // And one that a valid frame runs into the next, in a narrow window.
    expectsameplayback(writetemp("narrowodd.mva", mvafilebytes(oddframes(), 1, {16, 10, 40, 100})));
}

}  // namespace
