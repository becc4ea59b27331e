// tests/player/window_test.cpp: the hosted way of playing: the model on the host's clock with
// its window open, as tools/showmva runs it. Needs a display (run under xvfb-run); skipped
// without one. Bounds are loose: this is wall-clock time on a shared machine.
#include "tests/player/playertest.h"
#include "pc/pc.h"
#include "player/player.h"
#include "modex/modex.h"
#include <chrono>
#include <cstdlib>

namespace {

std::vector<bytes> framesfilling(int count)
{
    std::vector<bytes> frames;
    for (int i = 0; i < count; i++)
        frames.push_back({0x25, 0x12, 0x7F, 0x3E, (uint8_t)(i + 1), 0x00});
    return frames;
}

class window : public testing::Test {
protected:
    void SetUp() override
    {
        const char* display = getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        pcconfig config;
        config.clock = pcrealtime;
        config.timelimit = 0;
        pcreset(config);
        if (pcopenwindow("showmva test", 1) != 0)
            GTEST_SKIP() << "no window";
    }
    void TearDown() override { pcclosewindow(); }
    double play(const std::string& path)
    {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(runshowmva({path}), 0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

// 70 frames at speed 2, one refresh each at 70.09 Hz: about a second of wall time.
TEST_F(window, playsinrealtime)
{
    double seconds = play(writetemp("second.mva", mvafilebytes(framesfilling(70), 2)));
    EXPECT_GT(seconds, 0.9);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(mvareader.framesdone, 70);
}

TEST_F(window, akeystopsit)
{
    std::string path = writetemp("ten.mva", mvafilebytes(framesfilling(200), 4));
    pcpresskey(0x011B, pcnow() + pcnanosecondspersecond / 2);
    double seconds = play(path);
    EXPECT_LT(seconds, 3.0);
    EXPECT_LT(mvareader.framesdone, 100);
}

// At the size the hosted showmva opens (three times 320 x 240), presenting a picture takes the
// window a few milliseconds; the retrace timer must still calibrate and start.
TEST_F(window, retracetimerstartsatthehostedsize)
{
    pcclosewindow();
    ASSERT_EQ(pcopenwindow("showmva test", 3), 0);
    vgasetmode(0, 320);
    vgastarttimer(1);
    EXPECT_EQ(displaystate.timeron, 1);
    vgastoptimer();
    vgatextmode();
}

}  // namespace
