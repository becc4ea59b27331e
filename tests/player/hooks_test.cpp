// tests/player/hooks_test.cpp: playanimation with hooks, as mva runs it, on the virtual clock
// with the retrace timer: the hooks are called where they are told they are, their pause keeps
// a frame on display and playback then goes on, their stop ends playback at the same points as
// a key, and the keyboard is left to them.
#include "tests/player/playertest.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {

// A hook run by a script: pause once a given frame has been flipped in, for a number of turns;
// stop at the stopturn-th call at a given place once a given number of frames is drawn. Logs
// every call.
struct script {
    int pauseafter = -1;  // frames drawn when the pause begins
    int pauseturns = 0;
    int stopwhere = -1;  // where to answer playstop
    int stopafter = 0;   // frames drawn by then
    int stopturn = 1;
    std::vector<int> log;       // every call, in order
    std::vector<int> framesat;  // frames drawn at each call
    int turnspaused = 0;
    int callsafterstop = 0;  // asked again for an answer after playstop
    int flipsafterstop = 0;
    bool stopped = false;
};

int scripthook(void* context, int where)
{
    script& s = *(script*)context;
    s.log.push_back(where);
    s.framesat.push_back(mvareader.framesdone);
    s.callsafterstop += s.stopped && where != playflipping && where != playended;
    s.flipsafterstop += s.stopped && where == playflipping;
    if (where == s.stopwhere && mvareader.framesdone >= s.stopafter && --s.stopturn <= 0) {
        s.stopped = true;
        return playstop;
    }
    if (where == playflipped && (int)mvareader.framesdone == s.pauseafter)
        return s.pauseturns > 0 ? playpause : playgo;
    if (where == playpaused)
        return ++s.turnspaused < s.pauseturns ? playpause : playgo;
    return playgo;
}

class hooks : public testing::Test {
protected:
    void SetUp() override
    {
        pcpoweron(true);
        oldvector = hwgetvector08();
        startwatching();
    }
    int16_t play(const std::string& path, script& s, int16_t speed = 0)
    {
        const playhooks h = {scripthook, &s};
        return playanimation(path.c_str(), speed, &h);
    }
    void expecttorndown()
    {
        EXPECT_EQ(displaystate.timeron, 0);
        EXPECT_EQ(hwgetvector08(), oldvector);
        EXPECT_EQ(pcpitreload(), 65536u);
        EXPECT_EQ(mvareader.handle, -1) << "the file is closed";
    }
    int count(const script& s, int where) { return (int)std::count(s.log.begin(), s.log.end(), where); }
    hwvector oldvector;
};

// Hooks that always go on see the set-up first, the opening next, one flip before and after
// each frame, and the end last; the pictures are showmva's own: every frame for the refreshes
// its speed asks, the last one included.
TEST_F(hooks, goingonplayslikeshowmva)
{
    const std::string path = writetemp("six.mva", mvafilebytes(numberedframes(6), 3));
    script s;
    EXPECT_EQ(play(path, s), 0);
    ASSERT_GE(s.log.size(), 3u);
    EXPECT_EQ(s.log.front(), playsetup);
    EXPECT_EQ(s.log[1], playopened);
    EXPECT_EQ(s.log.back(), playended);
    EXPECT_EQ(s.framesat.back(), 6);
    EXPECT_EQ(count(s, playflipping), 6);
    EXPECT_EQ(count(s, playflipped), 6);
    EXPECT_EQ(count(s, playpaused), 0);
    for (size_t i = 0; i < s.log.size(); i++)
        if (s.log[i] == playflipping) {
            EXPECT_EQ(s.framesat[i], std::count(s.log.begin(), s.log.begin() + (long)i, playflipping) + 1)
                << "each flip comes after its frame is drawn";
        }
    const std::vector<shown> pages = flippedpages();
    ASSERT_EQ(pages.size(), 6u);
    for (size_t i = 0; i < pages.size(); i++) {
        EXPECT_EQ(pages[i].pixels[0], i + 1) << "frame " << i;
        EXPECT_EQ(pages[i].refreshes, 2) << "frame " << i;
    }
    expecttorndown();
}

// With hooks the keyboard is theirs: a key that would end showmva neither stops the loop nor
// is taken out of the buffer.
TEST_F(hooks, keysareleftforthehooks)
{
    const std::string path = writetemp("ten.mva", mvafilebytes(numberedframes(10), 2));
    pcpresskey(0x011B, pcnanosecondspersecond / 20);
    script s;
    EXPECT_EQ(play(path, s), 0);
    EXPECT_EQ(flippedpages().size(), 10u);
    EXPECT_NE(hwbiosword(biosdatakeyhead), hwbiosword(biosdatakeytail)) << "the Esc is still there";
    expecttorndown();
}

// What a pause and a stop leave on display: the frames shown, in order, and the refreshes of
// the paused one.
struct stopcase {
    const char* name;
    int16_t speed;
    int pauseafter, pauseturns;
    int stopwhere, stopafter, stopturn;
    size_t pages;  // frames shown
    int pausedrefreshesatleast;
    int flipsafterstop;  // frames flipped after the stop was asked for
};
void PrintTo(const stopcase& c, std::ostream* os) { *os << c.name; }

class pausestop : public hooks, public testing::WithParamInterface<stopcase> { };

TEST_P(pausestop, showstheframesuptowhereitended)
{
    const stopcase& c = GetParam();
    const int frames = 8;
    const std::string path = writetemp("eight.mva", mvafilebytes(numberedframes(frames), c.speed));
    script s;
    s.pauseafter = c.pauseafter;
    s.pauseturns = c.pauseturns;
    s.stopwhere = c.stopwhere;
    s.stopafter = c.stopafter;
    s.stopturn = c.stopturn;
    EXPECT_EQ(play(path, s), 0);
    EXPECT_EQ(s.flipsafterstop, c.flipsafterstop);
    EXPECT_EQ(s.callsafterstop, 0) << "a hook that asked to stop is not asked again";
    EXPECT_EQ(s.log.back(), playended);
    const std::vector<shown> pages = flippedpages();
    ASSERT_EQ(pages.size(), c.pages);
    for (size_t i = 0; i < pages.size(); i++) {
        EXPECT_EQ(pages[i].pixels[0], i + 1) << "frame " << i << " in order, none skipped";
        EXPECT_EQ(pages[i].changedpixels + pages[i].changedcolours, 0) << "frame " << i;
        if ((int)i + 1 == c.pauseafter) {
            EXPECT_GE(pages[i].refreshes, c.pausedrefreshesatleast) << "the paused frame";
        } else if (i + 1 < pages.size()) {
            EXPECT_EQ(pages[i].refreshes, c.speed > 2 ? c.speed - 1 : 1) << "frame " << i;
        }
    }
    expecttorndown();
}

INSTANTIATE_TEST_SUITE_P(
    cases, pausestop,
    testing::Values(
        // The pause holds frame 3 for 30 turns, then the rest plays at its pace.
        stopcase{"pausethengoon", 3, 3, 30, -1, 0, 1, 8, 30, 0},
        stopcase{"pauseatthelastframe", 2, 8, 30, -1, 0, 1, 8, 30, 0},
        // A stop in the fifth turn of frame 3's pacing wait still lets frame 3 be flipped, as
        // a key does; the flip is then left pending and never shown.
        stopcase{"stopduringthepace", 10, -1, 0, playwaiting, 3, 5, 2, 0, 1},
        // Frame 5's flip is done, but text mode comes back before its first refresh.
        stopcase{"stopafteraflip", 3, -1, 0, playflipped, 5, 1, 4, 0, 0},
        stopcase{"stopwhilepaused", 3, 2, 1000, playpaused, 0, 1, 2, 1, 0}),
    [](const testing::TestParamInfo<stopcase>& i) { return std::string(i.param.name); });

// Every way out calls the hooks it reaches and tears down the same way; the result is showmva's
// status.
TEST_F(hooks, waysout)
{
    bytes damaged = mvafilebytes(numberedframes(3));
    damaged.resize(damaged.size() - 3);
    struct {
        const char* name;
        std::string path;
        int16_t result;
        std::vector<int> calls;  // the calls other than waits and flips
    } cases[] = {
        {"missing", tempfolder() + "/none.mva", mvacannotopen, {playsetup}},
        {"noname", "", mvacannotopen, {playsetup}},
        {"zeroframes", writetemp("zero.mva", mvafilebytes({})), 0, {playsetup, playopened, playended}},
        {"damaged", writetemp("cut.mva", damaged), mvadamaged, {playsetup, playopened, playended}},
    };
    for (auto& c : cases) {
        script s;
        const playhooks h = {scripthook, &s};
        EXPECT_EQ(playanimation(c.path.empty() ? nullptr : c.path.c_str(), 0, &h), c.result) << c.name;
        std::vector<int> calls;
        for (int where : s.log)
            if (where == playsetup || where == playopened || where == playended)
                calls.push_back(where);
        EXPECT_EQ(calls, c.calls) << c.name;
        expecttorndown();
    }
}

}  // namespace
