// tests/mva/play_test.cpp: mva play in a window on a virtual X screen (xvfb-run): the title
// names the keys and the pause, keys sent with xdotool pause, step and quit. Skipped cleanly
// when Xvfb or xdotool is not installed. Without any display it refuses with a message.
#include "tests/mva/mvatest.h"
#include "hosted/fli/samples.h"
#include "hosted/session.h"

namespace {

bool have(const char* program) { return runshell(std::string("command -v ") + program).status == 0; }

TEST(play, keysinthewindowpausestepandquit)
{
    if (!have("xvfb-run") || !have("xdotool") || !have("xauth"))
        GTEST_SKIP() << "xvfb-run, xauth or xdotool is not installed";
    const std::string fli = writesample("fullmotion.fli");
    ASSERT_EQ(runbuildmva({fli, temppath("f.mva"), "-s20"}).status, 0);  // 19 retraces a frame: slow
    // Waits for the window, pauses it, reads the title, steps one frame, reads it again, quits.
    const std::string script =
        "cd '" + tempfolder() +
        "'\n"
        // The system's D-Bus library, which SDL loads, keeps a block to the end on purpose.
        "echo leak:libdbus-1.so > lsan.supp; export LSAN_OPTIONS=suppressions=$PWD/lsan.supp\n"
        "'" MVA_PROGRAM "' play f.mva --scale 1 2>play.err & pid=$!\n"
        "w=$(timeout 20 xdotool search --sync --name 'mva play f.mva' | head -1)\n"
        "xdotool key --window $w space; sleep 0.5; xdotool getwindowname $w\n"
        "xdotool key --window $w s; sleep 0.5; xdotool getwindowname $w\n"
        "xdotool key --window $w q; wait $pid; echo status $?; cat play.err\n";
    writefile(temppath("play.sh"), bytes(script.begin(), script.end()));
    runresult r = runshell("timeout 60 xvfb-run -a sh '" + temppath("play.sh") + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The first title line: paused at some frame; the second: one frame further.
    int first = -1, second = -1;
    size_t a = r.out.find("paused at frame ");
    ASSERT_NE(a, std::string::npos) << r.out;
    first = atoi(r.out.c_str() + a + 16);
    size_t b = r.out.find("paused at frame ", a + 1);
    ASSERT_NE(b, std::string::npos) << r.out;
    second = atoi(r.out.c_str() + b + 16);
    EXPECT_EQ(second, first + 1) << r.out;
    EXPECT_NE(r.out.find("Space: play  S: step  Q: quit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stopped by the user"), std::string::npos) << r.out;
}

// A short file looped: it starts again after its last frame until the user quits, and the
// report says how often it was played.
TEST(play, loopplaysagainuntilthequitkey)
{
    if (!have("xvfb-run") || !have("xdotool") || !have("xauth"))
        GTEST_SKIP() << "xvfb-run, xauth or xdotool is not installed";
    const std::string fli = writesample("edges.fli");
    ASSERT_EQ(runbuildmva({fli, temppath("e.mva"), "-s2"}).status, 0);  // 30 frames, under half a second
    const std::string script =
        "cd '" + tempfolder() +
        "'\n"
        "echo leak:libdbus-1.so > lsan.supp; export LSAN_OPTIONS=suppressions=$PWD/lsan.supp\n"
        "'" MVA_PROGRAM "' play e.mva --loop --scale 1 2>play.err & pid=$!\n"
        "w=$(timeout 20 xdotool search --sync --name 'mva play e.mva' | head -1)\n"
        "sleep 2; xdotool key --window $w q; wait $pid; echo status $?; cat play.err\n";
    writefile(temppath("loop.sh"), bytes(script.begin(), script.end()));
    runresult r = runshell("timeout 60 xvfb-run -a sh '" + temppath("loop.sh") + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
    const size_t played = r.out.find("played ");
    ASSERT_NE(played, std::string::npos) << r.out;
    EXPECT_GE(atoi(r.out.c_str() + played + 7), 2) << r.out;
    EXPECT_NE(r.out.find("stopped by the user"), std::string::npos) << r.out;

    // A file of no frames has nothing to wait for: looping it would never end.
    writefile(temppath("empty.mva"), mvafile({}));
    runresult empty = runshell("cd '" + tempfolder() +
                               "' && LSAN_OPTIONS=suppressions=$PWD/lsan.supp timeout 20 "
                               "xvfb-run -a '" MVA_PROGRAM "' play empty.mva --loop --scale 1");
    EXPECT_EQ(empty.status, 0) << empty.out << empty.err;
    EXPECT_NE(empty.err.find("0 of 0 frames shown"), std::string::npos) << empty.err;
}

// Looping on the virtual clock, watched until three passes are shown: every pass shows the
// same pictures and colours for the same refreshes as the first, the last frame of a pass
// included, and no picture of the mode set comes between two passes.
struct collector : watcher {
    size_t enough = 0;
    std::vector<shownframe> frames;
    void frame(const shownframe& f) override { frames.push_back(f); }
    bool failed() const override { return frames.size() >= enough; }  // stops the loop
};

TEST(play, loopshowseverypassasthefirst)
{
    for (const char* sample : {"fullmotion.fli", "sprites.fli"}) {
        SCOPED_TRACE(sample);
        const std::string fli = writesample(sample);
        const std::string mva = temppath("loop.mva");
        ASSERT_EQ(runbuildmva({fli, mva, "-s3"}).status, 0);
        const size_t count = decodefli(fli).size();
        collector watch;
        watch.enough = 3 * count + 1;
        sessionoptions options;
        options.loop = true;
        const sessionreport report = runsession(mva.c_str(), options, &watch);
        ASSERT_GE(watch.frames.size(), 3 * count);
        EXPECT_GE(report.passes, 3);
        for (size_t i = 0; i < 2 * count; i++) {
            const shownframe& first = watch.frames[i % count];
            const shownframe& later = watch.frames[i + count];
            ASSERT_EQ(later.pixels, first.pixels) << "frame " << i % count << " of pass " << 2 + i / count;
            ASSERT_EQ(later.dac, first.dac)
                << "colours of frame " << i % count << " of pass " << 2 + i / count;
            EXPECT_EQ(watch.frames[i].refreshes, 2) << "shown frame " << i;
        }
    }
}

TEST(play, withoutadisplayitrefusesandpointstorender)
{
    writefile(temppath("one.mva"), mvafile({{0x25, 0xBF, 0x01, 0x00}}));
    runresult r = runshell("cd '" + tempfolder() +
                           "' && env -u DISPLAY -u WAYLAND_DISPLAY '" MVA_PROGRAM "' play one.mva");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mva render one.mva out.gif"), std::string::npos) << r.err;
}

// Files play cannot show are refused before any window opens, with what they are.
TEST(play, hostileinputsgetamessageandastatus)
{
    bytes fli(128, 0);
    fli[4] = 0x11, fli[5] = 0xAF;
    writefile(temppath("anim.fli"), fli);
    writefile(temppath("short.mva"), {'M', 'V', 1});
    struct testcase {
        const char* file;
        int status;
        const char* message;
    } cases[] = {
        {"nothere.mva", 1, "mva play: cannot open \"nothere.mva\": No such file or directory"},
        {"anim.fli", 2, "mva play: anim.fli: no \"MV\" at the start: not an MVA file but an FLI animation"},
        {"short.mva", 2, "mva play: short.mva: the file ends inside the 32-byte header"},
        {"/dev/zero", 1, "mva play: cannot read \"/dev/zero\": not a regular file"},
        {".", 1, "mva play: cannot read \".\": Is a directory"},
    };
    for (const testcase& c : cases) {
        runresult r = runshell("cd '" + tempfolder() +
                               "' && env -u DISPLAY -u WAYLAND_DISPLAY '" MVA_PROGRAM "' play " + c.file);
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
    }
}

}  // namespace
