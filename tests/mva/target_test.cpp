// tests/mva/target_test.cpp: what a frame asks of the player, as the walk counts it on a record
// made byte by byte; the timeline that turns a frame's decoding into refreshes shown late; and
// mva info --target's lines.
#include <math.h>

#include "format/mva.h"
#include "hosted/mvascan.h"
#include "hosted/targets.h"
#include "hosted/timing.h"
#include "tests/mva/mvatest.h"

namespace {

// Frame 1 of info_test's known file, alone: colours 5 to 7; a Fullcopy of 64 quads; Plane 0:
// skip 80, two literal pixels. Frame 0 fills all 16000 quads with one value in Writeall.
TEST(targets, thewalkcountswhatarecordasks)
{
    bytes palette;
    for (int i = 0; i < 256; i++)
        palette.insert(palette.end(), {(uint8_t)(i & 63), 0, 0});
    const bytes frame0 = cat({{0x30, 0x00, 0xFF}, palette, {0x25, 0x12, 0x7F, 0x3E, 0x07}, {0x00}});
    const bytes frame1 = cat({{0x30, 0x05, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                              {0x24, 0x7F},
                              {0x20, 0xCF, 0x41, 0x01, 0x02},
                              {0x00}});
    const mvascan scan = scanmva(mvafile({frame0, frame1}, 3), false);
    ASSERT_FALSE(scan.damaged) << scan.problem;
    ASSERT_EQ(scan.frames.size(), 2u);
    struct expected {
        uint32_t chunks, runs, literal, filled, latched, palettes, colours;
    } const want[2] = {{1, 1, 0, 16000, 0, 1, 256}, {2, 3, 2, 0, 64, 1, 3}};
    for (int k = 0; k < 2; k++) {
        const mvaload& l = scan.frames[k].load;
        EXPECT_EQ(l.chunks, want[k].chunks) << k;
        EXPECT_EQ(l.runs, want[k].runs) << k;
        EXPECT_EQ(l.literalquads, want[k].literal) << k;
        EXPECT_EQ(l.filledquads, want[k].filled) << k;
        EXPECT_EQ(l.latchedquads, want[k].latched) << k;
        EXPECT_EQ(l.palettes, want[k].palettes) << k;
        EXPECT_EQ(l.colours, want[k].colours) << k;
    }
}

// A target on which a filled quad takes a thousandth of a refresh and nothing else costs time,
// so that a frame of n filled quads decodes in n / 1000 refreshes.
TEST(targets, aframelongerthanitswaitcomeslatebythewholerefreshesitran)
{
    pctarget t{"test", "a test PC", false, {}};
    t.weights[loadfilled] = 1.0 / (refreshhz * 1000.0);
    struct timing {
        const char* name;
        int speed;
        uint32_t quads;  // thousandths of a refresh
        int late;
    } const cases[] = {
        {"speed 1, half a refresh", 1, 500, 0},
        {"speed 1, past a whole refresh misses the next retrace", 1, 1001, 1},
        {"speed 1, 2.7 refreshes", 1, 2700, 2},
        {"speed 2 waits one refresh as speed 1", 2, 999, 0},
        {"speed 3, just inside its two refreshes", 3, 1999, 0},
        {"speed 3, past its two refreshes", 3, 2001, 1},
        {"speed 8, six refreshes of its seven", 8, 6000, 0},
    };
    for (const timing& c : cases) {
        targetjudgement j;
        mvaframe f{};
        judgeframe(t, c.speed, f, 1, j);  // the first frame only starts the timeline
        f.load.filledquads = c.quads;
        judgeframe(t, c.speed, f, 2, j);
        EXPECT_EQ(j.frames, 1) << c.name;
        EXPECT_EQ(j.late, c.late ? 1 : 0) << c.name;
        EXPECT_EQ(j.longest, c.late) << c.name;
        EXPECT_EQ(j.worstframe, 2) << c.name;
        const int wait = c.speed - 1 > 1 ? c.speed - 1 : 1;
        EXPECT_NEAR(j.worstshare, c.quads / 1000.0 / wait, 1e-9) << c.name;
    }
}

TEST(targets, infonamesthelateframesandsumsup)
{
    // 16000 quads filled in every frame but the first: heavy on the slowest PC, light on the fastest.
    const bytes fill = {0x25, 0x12, 0x7F, 0x3E, 0x07, 0x00};
    writefile(temppath("heavy.mva"), mvafile({fill, fill, fill}, 2));
    runresult slow = runmva({"info", "--target", "386sx-16", "heavy.mva"});
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_NE(slow.out.find("Late        frame 2 by "), std::string::npos) << slow.out;
    EXPECT_NE(slow.out.find("Late        frame 3 by "), std::string::npos) << slow.out;
    EXPECT_NE(slow.out.find("Target      late on 386sx-16 (an estimate): 2 of 2 frames"), std::string::npos)
        << slow.out;
    runresult fast = runmva({"info", "--target", "pentium-100", "heavy.mva"});
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(fast.out.find("Late"), std::string::npos) << fast.out;
    EXPECT_NE(fast.out.find("Target      on time on pentium-100 (an estimate): worst frame 2 at "),
              std::string::npos)
        << fast.out;
    runresult unknown = runmva({"info", "--target", "amiga-500", "heavy.mva"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("dosbox-26800"), std::string::npos) << unknown.err;
}

// The sprites sample builds its picture in its second frame: far too slow for the slowest PC, at
// ease on the fastest. verify keeps its verdict on the pictures and says how the file would
// play; with --strict-timing a frame late there is a difference.
TEST(targets, verifysayshowthefilewouldplaythere)
{
    const std::string fli = writesample("sprites.fli");
    ASSERT_EQ(runbuildmva({fli, temppath("s.mva"), "-s2"}).status, 0);
    struct verdict {
        const char* target;
        bool strict;
        int status;
        const char* summary;
    } const cases[] = {
        {"386sx-16", false, 0, "late on 386sx-16 (an estimate): 1 of "},
        {"386sx-16", true, 2, "late on 386sx-16 (an estimate): 1 of "},
        {"pentium-100", true, 0, "on time on pentium-100 (an estimate): worst frame 2 at "},
    };
    for (const verdict& c : cases) {
        std::vector<std::string> line = {"verify", fli, temppath("s.mva"), "--target", c.target};
        if (c.strict)
            line.push_back("--strict-timing");
        runresult r = runmva(line);
        EXPECT_EQ(r.status, c.status) << c.target << r.out << r.err;
        EXPECT_NE(r.out.find("frames identical"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << c.target << ": " << r.out;
    }
}

}  // namespace
