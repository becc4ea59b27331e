// tests/player/endtoend_test.cpp: frames packed by the converter's packintomva (as buildmva's
// frame loop does it) and, when the converter's FLI reader and buildmva are built, real FLI
// files converted by buildmva, then played by showmva on the model: every frame's pixels and
// colours must be on display exactly, in order, none skipped, each for the refreshes its speed
// asks, the last one included.
#include "tests/player/playertest.h"
#include "tests/player/animations.h"
#include "converter/packing.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include "converter/fli.h"
#include "hosted/fli/samples.h"
#ifdef MVA_PICTURES
#include "hosted/pictures.h"
#endif

namespace {

bytes biospalette()
{
    pcpoweron();
    hwsetmode(0x13);
    return bytes(pcdac(), pcdac() + 768);
}

// The first pixel where the picture differs from the frame inside the window (or from black
// outside it), as text; empty when they agree.
std::string firstdifference(const uint8_t* shownpixels, const picture& expected, mvawindow w)
{
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            bool inside = x >= w.x && x < w.x + w.dx && y >= w.y && y < w.y + w.dy;
            uint8_t want = inside ? expected.pixels[y * 320 + x] : 0;
            if (shownpixels[y * 320 + x] != want)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): shown " +
                       std::to_string(shownpixels[y * 320 + x]) + ", expected " + std::to_string(want);
        }
    return "";
}

// Both pictures of a mismatch, the shown one and the expected one (black outside the window), as
// PNG files in mismatches/ of the test's folder, named after the test and the frame; the text
// that tells where they are.
std::string writemismatch(size_t frame, const shown& actual, const picture& expected, const bytes& colours,
                          mvawindow w)
{
#ifdef MVA_PICTURES
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string base =
        std::string(test->test_suite_name()) + "." + test->name() + "-frame" + std::to_string(frame);
    for (char& c : base)
        if (c == '/')
            c = '_';
    std::filesystem::create_directories("mismatches");
    bytes want(64000, 0);
    for (int y = w.y; y < w.y + w.dy; y++)
        for (int x = w.x; x < w.x + w.dx; x++)
            want[y * 320 + x] = expected.pixels[y * 320 + x];
    const std::string shownpath = std::filesystem::absolute("mismatches/" + base + "-shown.png").string();
    const std::string wantpath = std::filesystem::absolute("mismatches/" + base + "-expected.png").string();
    std::string message;
    if (!writepng(shownpath, shownpath, 320, 200, actual.pixels.data(), actual.dac.data(), message) ||
        !writepng(wantpath, wantpath, 320, 200, want.data(), colours.data(), message))
        return "; the pictures could not be written: " + message;
    return "; pictures: " + shownpath + " (shown), " + wantpath + " (expected)";
#else
    (void)frame, (void)actual, (void)expected, (void)colours, (void)w;
    return "";
#endif
}

std::string firstcolourdifference(const uint8_t* shown, const bytes& expected)
{
    for (int i = 0; i < 768; i++)
        if (shown[i] != expected[i])
            return "colour " + std::to_string(i / 3) + " component " + std::to_string(i % 3) + ": shown " +
                   std::to_string(shown[i]) + ", expected " + std::to_string(expected[i]);
    return "";
}

// Maximal runs of colours that differ from the previous palette: one palette chunk each.
int paletteruns(const bytes& palette, const bytes& previous)
{
    int runs = 0;
    bool inrun = false;
    for (int c = 0; c < 256; c++) {
        bool differs = memcmp(&palette[c * 3], &previous[c * 3], 3) != 0;
        runs += differs && !inrun;
        inrun = differs;
    }
    return runs;
}

// Plays the file with showmva and checks every displayed frame, the last one included.
void expectplayedexactly(const std::string& path, const animation& frames, mvawindow window, int16_t speed,
                         bool withoutpalettes, const char* speedargument = nullptr)
{
    bytes defaultcolours = biospalette();
    pcpoweron();
    startwatching();
    std::vector<std::string> arguments = {path};
    if (speedargument)
        arguments.push_back(speedargument);
    std::string output;
    ASSERT_EQ(runshowmva(arguments, &output), 0);
    EXPECT_EQ(output, "");
    pcsetsink(nullptr, nullptr);

    std::vector<shown> pages;
    bool flipped = false;
    for (const shown& s : watched()) {
        flipped = flipped || s.start != 0;
        if (flipped)
            pages.push_back(s);
    }
    size_t n = frames.size();
    ASSERT_EQ(pages.size(), n) << "every frame shown, none skipped, the last one included";
    int refreshes = speed > 2 ? speed - 1 : 1;
    for (size_t i = 0; i < pages.size(); i++) {
        const bytes& colours = withoutpalettes ? defaultcolours : frames[i].palette;
        std::string difference = firstdifference(pages[i].pixels.data(), frames[i], window);
        ASSERT_EQ(difference, "") << "frame " << i << writemismatch(i, pages[i], frames[i], colours, window);
        ASSERT_EQ(firstcolourdifference(pages[i].dac.data(), colours), "") << "frame " << i;
        EXPECT_EQ(pages[i].start, i % 2 ? 0 : 16000) << "frame " << i;
        EXPECT_EQ(pages[i].changedpixels, 0) << "frame " << i;
        // Each palette chunk of the next frame waits for the retrace that loads the one before
        // it, and they load while this frame is still on display; after the last frame no
        // palette comes.
        int chunks =
            withoutpalettes || i + 1 == n ? 0 : paletteruns(frames[i + 1].palette, frames[i].palette);
        EXPECT_EQ(pages[i].refreshes, std::max(refreshes, chunks)) << "frame " << i;
        if ((refreshes == 1 && chunks <= 1) || i + 1 == n) {
            EXPECT_EQ(pages[i].changedcolours, 0) << "frame " << i;
        }
    }
}

class packed : public testing::TestWithParam<packedcase> { };

TEST_P(packed, showmvashowseveryframeexactly)
{
    const packedcase& c = GetParam();
    animation frames = c.make();
    std::string path = packmva(tempfolder() + "/packed.mva", frames, c.window, c.speed, c.withoutpalettes);
    ASSERT_NE(path, "");
    expectplayedexactly(path, frames, c.window, c.speed, c.withoutpalettes);
}

const mvawindow full = {0, 0, 320, 200}, narrow = {36, 18, 100, 150}, edgewindow = {216, 101, 104, 99};

INSTANTIATE_TEST_SUITE_P(
    animations, packed,
    testing::Values(packedcase{"fullmotion", [] { return fullmotion(12); }, full, 1, false},
                    packedcase{"fullmotionspeed3", [] { return fullmotion(8); }, full, 3, false},
                    packedcase{"fullmotionnarrow", [] { return fullmotion(8); }, narrow, 2, false},
                    packedcase{"sprites", [] { return sprites(16); }, full, 1, false},
                    packedcase{"spritesnarrowatedge", [] { return sprites(10); }, edgewindow, 1, false},
                    packedcase{"spritesspeed4", [] { return sprites(6); }, full, 4, false},
                    packedcase{"awkward", awkward, full, 1, false},
                    packedcase{"awkwardnarrow", awkward, narrow, 1, false},
                    packedcase{"awkwardwithoutpalettes", awkward, full, 2, true}),
    [](const testing::TestParamInfo<packedcase>& i) { return std::string(i.param.name); });

// Real FLI files, decoded by the converter's own reader: every frame as the FLI has it.
bool readfli(const std::string& path, animation* frames)
{
    if (openfli(path.c_str()) != fliopened)
        return false;
    picture current;
    for (uint32_t i = 0; i < fliframecount; i++) {
        if (readframe(current.pixels.data(), current.palette.data()) != frameapplied) {
            closefli();
            return false;
        }
        frames->push_back(current);
    }
    closefli();
    return true;
}

// Outside the window nothing is ever drawn: the pages stay black there.
void blankoutside(animation& frames, mvawindow w)
{
    for (picture& p : frames)
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                if (x < w.x || x >= w.x + w.dx || y < w.y || y >= w.y + w.dy)
                    p.pixels[y * 320 + x] = 0;
}

struct flicase {
    const char* name;
    mvawindow window;
    int16_t speed;
    bool withoutpalettes;
};
void PrintTo(const flicase& c, std::ostream* os) { *os << c.name; }

class realfli : public testing::TestWithParam<flicase> { };

// a.fli through the converter's reader and packing (the frame loop of buildmva) and showmva;
// and through the buildmva program itself.
TEST_P(realfli, afliplaysexactlyasitsframes)
{
    const flicase& c = GetParam();
    std::string fli = std::string(MVA_SHARED_FLI) + "/a.fli";
    if (!std::filesystem::exists(fli))
        GTEST_SKIP() << fli << " is not there";
    animation frames;
    ASSERT_TRUE(readfli(fli, &frames));
    ASSERT_EQ(frames.size(), 384u);
    blankoutside(frames, c.window);
    std::string path = packmva(tempfolder() + "/a.mva", frames, c.window, c.speed, c.withoutpalettes);
    ASSERT_NE(path, "");
    expectplayedexactly(path, frames, c.window, c.speed, c.withoutpalettes);
    std::string out = tempfolder() + "/abuilt.mva";
    std::string command = std::string(MVA_BUILDMVA) + " '" + fli + "'";
    if (c.window.dx != 320 || c.window.dy != 200)
        command += " " + std::to_string(c.window.x) + " " + std::to_string(c.window.y) + " " +
                   std::to_string(c.window.dx) + " " + std::to_string(c.window.dy);
    if (c.speed != 1)
        command += " -s" + std::to_string(c.speed);
    if (c.withoutpalettes)
        command += " -p";
    command += " '" + out + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectplayedexactly(out, frames, c.window, c.speed, c.withoutpalettes);
}

INSTANTIATE_TEST_SUITE_P(afli, realfli,
                         testing::Values(flicase{"full", {0, 0, 320, 200}, 1, false},
                                         flicase{"speed3", {0, 0, 320, 200}, 3, false},
                                         flicase{"narrowandshort", {60, 30, 200, 120}, 2, false},
                                         flicase{"withoutpalettes", {0, 0, 320, 200}, 1, true}),
                         [](const testing::TestParamInfo<flicase>& i) { return std::string(i.param.name); });

// The FLI writer's samples, converted by the buildmva program: FLI -> buildmva -> showmva.
struct samplecase {
    std::string name;
    int sample;
    mvawindow window;
    int16_t speed;
    bool withoutpalettes;
};
void PrintTo(const samplecase& c, std::ostream* os) { *os << c.name; }

std::vector<samplecase> samplecases()
{
    std::vector<samplecase> cases;
    for (int i = 0; i < fli::samplecount; i++) {
        std::string name = fli::samples[i].name;
        name = name.substr(0, name.find('.'));
        cases.push_back({name, i, {0, 0, 320, 200}, 1, false});
        cases.push_back({name + "speed3", i, {0, 0, 320, 200}, 3, false});
        cases.push_back({name + "narrowandshort", i, {44, 23, 180, 101}, 2, false});
        cases.push_back({name + "withoutpalettes", i, {0, 0, 320, 200}, 1, true});
    }
    return cases;
}

class samples : public testing::TestWithParam<samplecase> { };

TEST_P(samples, buildmvathenshowmvashowseveryframeexactly)
{
    const samplecase& c = GetParam();
    const fli::sample& sample = fli::samples[c.sample];
    std::string folder = tempfolder(), error;
    ASSERT_TRUE(fli::writesample(folder, sample, error)) << error;
    animation frames;
    ASSERT_TRUE(readfli(folder + "/" + sample.name, &frames));
    ASSERT_EQ(frames.size(), (size_t)sample.frames);
    blankoutside(frames, c.window);
    std::string command = "cd '" + folder + "' && " + MVA_BUILDMVA + " " + sample.name;
    if (c.window.dx != 320 || c.window.dy != 200)
        command += " " + std::to_string(c.window.x) + " " + std::to_string(c.window.y) + " " +
                   std::to_string(c.window.dx) + " " + std::to_string(c.window.dy);
    if (c.speed != 1)
        command += " -s" + std::to_string(c.speed);
    if (c.withoutpalettes)
        command += " -p";
    command += " out.mva >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectplayedexactly(folder + "/out.mva", frames, c.window, c.speed, c.withoutpalettes);
}

INSTANTIATE_TEST_SUITE_P(fliwriter, samples, testing::ValuesIn(samplecases()),
                         [](const testing::TestParamInfo<samplecase>& i) { return i.param.name; });

}  // namespace
