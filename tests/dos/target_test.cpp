// tests/dos/target_test.cpp: the DOSBox targets of mva (hosted/targets.h) against DOSBox itself.
// MVATIME.COM times each frame's decoding in DOSBox at fixed cycles (busy waits taken out); how
// late that makes each frame at the file's own speed must be what the target predicts from the
// frame's record, within one refresh, frame by frame.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "hosted/mvascan.h"
#include "hosted/targets.h"
#include "hosted/timing.h"
#include "tests/dos/dosbox.h"
#include "tests/dos/samples.h"

namespace {

// Refreshes late for a decoding of seconds at speed, as the player's loop shows it.
int lateby(double seconds, int speed)
{
    const int wait = speed - 1 > 1 ? speed - 1 : 1;
    const int held = (int)floor(seconds * refreshhz) + 1;
    return held > wait ? held - wait : 0;
}

// Each frame's decoding in DOSBox, in seconds, by frame number from 1.
std::map<long, double> measured(const std::string& folder, const std::string& mva, int cycles)
{
    dosbox::writefile(folder + "/S.MVA", mva);
    dosbox::options how;
    how.cycles = "fixed " + std::to_string(cycles);
    how.core = "normal";
    how.timeoutseconds = 200;
    std::map<long, double> seconds;
    if (!dosbox::runheadless(folder, {"MVATIME.COM S.MVA 1 F > F.TXT"}, how))
        return seconds;
    const std::string text = dosbox::readfile(folder + "/F.TXT");
    for (size_t at = text.find("frame "); at != std::string::npos; at = text.find("frame ", at + 1)) {
        long k = 0;
        unsigned long counts = 0, waited = 0;
        if (sscanf(text.c_str() + at, "frame %ld %lu %lu", &k, &counts, &waited) == 3)
            seconds[k] = (double)(counts - waited) / 1193182.0;
    }
    return seconds;
}

TEST(dostargets, predictwhichframesdosboxshowslate)
{
    if (dosbox::executable().empty())
        MVA_DOS_SKIP("dosbox is not installed");
    struct file {
        const char* name;
        std::string bytes;
        int speed;  // the speed it is judged at
    };
    std::vector<file> files = {
        {"fullmotion", samples::convertedsample("fullmotion.fli"), 2},
        {"sprites", samples::convertedsample("sprites.fli"), 2},
        {"repeats", samples::convertedsample("repeats.fli"), 3},
        {"written full motion", samples::fullmotion(24, 2), 2},
        {"a.fli", samples::convertedfli("a.fli"), 6},
    };
    const std::string folder = dosbox::workfolder("targets");
    ASSERT_TRUE(dosbox::copyfile(MVA_DOS_BIN "/MVATIME.COM", folder + "/MVATIME.COM"));
    for (int cycles : {3000, 7800, 26800}) {
        const pctarget* target = findtarget("dosbox-" + std::to_string(cycles));
        ASSERT_NE(target, nullptr);
        long judged = 0, late = 0;
        for (const file& f : files) {
            if (f.bytes.empty())
                continue;  // a.fli is not beside the project here
            const std::map<long, double> dosbox = measured(folder, f.bytes, cycles);
            ASSERT_FALSE(dosbox.empty()) << f.name << " at " << cycles << " cycles: no frame times";
            const mvascan scan = scanmva(std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()), false);
            ASSERT_FALSE(scan.damaged) << f.name;
            for (size_t i = 1; i < scan.frames.size(); i++) {
                const long k = (long)i + 1;
                const auto there = dosbox.find(k);
                ASSERT_NE(there, dosbox.end()) << f.name << " frame " << k;
                const int shown = lateby(there->second, f.speed);
                const int predicted =
                    lateby(framecost(*target, scan.frames[i].load, scan.frames[i].length), f.speed);
                EXPECT_LE(abs(shown - predicted), 1)
                    << f.name << " frame " << k << " at " << cycles << " cycles: DOSBox shows it " << shown
                    << " refreshes late, the target says " << predicted;
                judged++;
                late += shown > 0;
            }
        }
        printf("dosbox-%d: %ld frames judged, %ld of them late in DOSBox\n", cycles, judged, late);
    }
}

#ifdef MVA_PROGRAM
// Heavy full-screen videos (a Mandelbrot zoom, every pixel changing; the same from 160 x 120,
// as camera video of that size is shown): made as they are, DOSBox at 26 800 cycles (about a
// 486DX2-66) and at 7 800 (about a 386DX-33) shows many of their frames late, and the target
// names those frames; made with --target for the setting, DOSBox shows every frame on time.
// The small zoom at 26 800 keeps its timing with colours held; the large one under a grain that
// changes its pixels by more than colours are held for needs longer frames there, and at 7 800
// the large one needs longer frames and colours held as well. (Without the grain the large zoom
// at 26 800 lies at the border: one frame more or less on time after holding, as the mapping
// to the palette goes.)
TEST(dostargets, avideomadeforasettingplaysontimethere)
{
    if (dosbox::executable().empty())
        MVA_DOS_SKIP("dosbox is not installed");
    if (dosbox::findprogram("ffmpeg").empty())
        MVA_DOS_SKIP("ffmpeg is not installed");
    const std::string folder = dosbox::workfolder("targetvideo");
    ASSERT_TRUE(dosbox::copyfile(MVA_DOS_BIN "/MVATIME.COM", folder + "/MVATIME.COM"));
    const std::string in = "cd '" + folder + "' && ";
    struct setting {
        const char* size;  // of the zoom
        int cycles;
        const char* said;  // what make must say it did
        int speed;         // 0: any
        const char* over;  // filters after the zoom
    };
    const setting settings[] = {
        {"160x120", 26800, "to keep up, pixels in", 2, ""},
        {"320x240", 26800, "every picture kept", 0, ",noise=alls=100:allf=t"},
        {"320x240", 7800, "to keep up, pixels in", 0, ""},
    };
    for (const setting& s : settings) {
        const std::string name = "dosbox-" + std::to_string(s.cycles);
        const std::string what = std::string(s.size) + " for " + name;
        ASSERT_EQ(system((in + "ffmpeg -v error -y -f lavfi -i mandelbrot=size=" + s.size + ":rate=25" +
                          s.over + " -t 3 zoom.mp4 && '" MVA_PROGRAM "' make zoom.mp4 plain.MVA 2> plain.txt")
                             .c_str()),
                  0);
        ASSERT_EQ(
            system((in + "'" MVA_PROGRAM "' make zoom.mp4 fit.MVA --target " + name + " 2> fit.txt").c_str()),
            0)
            << dosbox::readfile(folder + "/fit.txt");
        EXPECT_NE(dosbox::readfile(folder + "/fit.txt").find(s.said), std::string::npos)
            << what << "\n"
            << dosbox::readfile(folder + "/fit.txt");
        const pctarget* target = findtarget(name);
        ASSERT_NE(target, nullptr);
        long latethere[2] = {0, 0};
        const char* names[2] = {"plain.MVA", "fit.MVA"};
        for (int i = 0; i < 2; i++) {
            const std::string bytes = dosbox::readfile(folder + "/" + names[i]);
            const std::map<long, double> dosbox = measured(folder, bytes, s.cycles);
            ASSERT_FALSE(dosbox.empty()) << names[i];
            const mvascan scan = scanmva(std::vector<uint8_t>(bytes.begin(), bytes.end()), false);
            ASSERT_FALSE(scan.damaged) << names[i];
            if (i == 1 && s.speed) {
                EXPECT_EQ(scan.header.speed, s.speed) << what << ": the timing kept";
            }
            for (size_t f = 1; f < scan.frames.size(); f++) {
                const auto there = dosbox.find((long)f + 1);
                ASSERT_NE(there, dosbox.end()) << names[i] << " frame " << f + 1;
                const int shown = lateby(there->second, scan.header.speed);
                const int predicted =
                    lateby(framecost(*target, scan.frames[f].load, scan.frames[f].length), scan.header.speed);
                EXPECT_LE(abs(shown - predicted), 1)
                    << names[i] << " frame " << f + 1 << " of the zoom " << what << ": DOSBox shows it "
                    << shown << " refreshes late, the target says " << predicted;
                latethere[i] += shown > 0;
            }
            printf("%s of the zoom %s: %zu frames at speed %i, %ld of them late in DOSBox\n", names[i],
                   what.c_str(), scan.frames.size(), scan.header.speed, latethere[i]);
        }
        EXPECT_GT(latethere[0], 10) << "made as it is, the zoom " << what << " is too heavy";
        EXPECT_EQ(latethere[1], 0) << "made for " << name << ", every frame of the zoom " << s.size
                                   << " comes on time";
    }
}
#endif

}  // namespace
