// tests/modexdemo/demo_test.cpp: the driver demo on the PC model: every mode's picture at its
// size and refresh rate, the scenes in order, the checks the demo shows on screen, a key that
// ends it with the machine put back, and its command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "modex/modex.h"
#include "pc/pc.h"
#include "tests/modexdemo/renderstream.h"
#include "tools/modexdemo/demo.h"

namespace {

using renderstream::scene;

const std::vector<scene>& rendered()
{
    static std::vector<scene> scenes;
    static std::string error = "not read";
    if (error == "not read") {
        // CTest runs each case in a process of its own, several at once.
        std::string path = MVA_MODEXDEMO_WORK "/demo" + std::to_string(getpid()) + ".render";
        std::string command = "'" MVA_MODEXDEMO "' --render '" + path + "'";
        error = std::system(command.c_str()) == 0 ? renderstream::read(path, scenes)
                                                  : "modexdemo --render failed";
        std::remove(path.c_str());
    }
    EXPECT_EQ(error, "");
    return scenes;
}

// The timing each mode's registers give: dots per line from the horizontal total (CRTC 00h + 5
// characters of 8 dots), lines per frame from the vertical total (+ 2), and the dot clock
// from the miscellaneous output (E7h: 28.322 MHz, else 25.175 MHz).
struct modecase {
    int mode, width, height;
    unsigned lines, linedots;
    double clock, hz;
};
const modecase modes[] = {
    {0, 320, 200, 449, 800, 25.175e6, 70.0863},  {1, 320, 240, 527, 800, 25.175e6, 59.7130},
    {2, 360, 200, 449, 896, 28.322e6, 70.3995},  {3, 360, 240, 527, 896, 28.322e6, 59.9798},
    {4, 376, 282, 612, 920, 28.322e6, 50.3019},  {5, 320, 400, 449, 800, 25.175e6, 70.0863},
    {6, 320, 480, 527, 800, 25.175e6, 59.7130},  {7, 360, 400, 449, 896, 28.322e6, 70.3995},
    {8, 360, 480, 527, 896, 28.322e6, 59.9798},  {9, 360, 360, 449, 896, 28.322e6, 70.3995},
    {10, 376, 308, 356, 920, 28.322e6, 86.4741}, {11, 376, 564, 612, 920, 28.322e6, 50.3019},
    {12, 256, 200, 449, 800, 25.175e6, 70.0863}, {13, 256, 240, 527, 800, 25.175e6, 59.7130},
};

void PrintTo(const modecase& c, std::ostream* out) { *out << "mode " << c.mode; }

const uint8_t* pixel(const std::vector<uint8_t>& rgb, int width, int x, int y)
{
    return &rgb[((size_t)y * width + x) * 3];
}

class demomode : public ::testing::TestWithParam<modecase> { };

// The test picture shows at the mode's size, its border on the outermost pixels, after a black
// screen, for 30 refreshes at the rate of the mode's registers.
TEST_P(demomode, showsitstestpictureatitssizeandrate)
{
    const modecase& c = GetParam();
    const std::vector<scene>& scenes = rendered();
    ASSERT_GT(scenes.size(), (size_t)c.mode);
    const scene& s = scenes[c.mode];
    EXPECT_EQ(s.number, c.mode);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.lines, c.lines);
    EXPECT_EQ(s.linedots, c.linedots);
    EXPECT_EQ(s.clock, c.clock);
    EXPECT_NEAR(s.rate(), c.hz, 0.0001);
    ASSERT_EQ(s.runs.size(), 2u) << "a black screen, then the test picture";
    EXPECT_EQ(s.runs[1].refreshes, 29u) << "the test picture's refreshes";
    const std::vector<uint8_t>& picture = s.runs[1].rgb;
    const int xs[] = {0, c.width / 2 + 1, c.width - 1}, ys[] = {0, c.height / 2 + 1, c.height - 1};
    for (int x : xs)
        for (int y : ys) {
            bool edge = x == 0 || y == 0 || x == c.width - 1 || y == c.height - 1;
            const uint8_t* p = pixel(picture, c.width, x, y);
            EXPECT_EQ(edge, p[0] == 255 && p[1] == 255 && p[2] == 255) << "at " << x << ", " << y;
        }
    // Just inside the border: the pictures of the four planes differ (each its own tint).
    const uint8_t* p1 = pixel(picture, c.width, 1, 5);
    const uint8_t* p2 = pixel(picture, c.width, 2, 5);
    EXPECT_NE(std::vector<uint8_t>(p1, p1 + 3), std::vector<uint8_t>(p2, p2 + 3));
}

INSTANTIATE_TEST_SUITE_P(modes, demomode, ::testing::ValuesIn(modes));

// The checks the demo draws in a colour of their own, green when they hold: hiding a split in a
// mode above 4 is refused, the DAC reads back what was written, the BIOS clock kept time.
struct verdictcase {
    const char* name;
    int scene, x, y;
};
const verdictcase verdicts[] = {
    {"splitrefused", scene_splitsingle, 160, 361},
    {"palettereadback", scene_palette, 88, 7},
    {"biosclockkept", scene_timer, 280, 200},
};
void PrintTo(const verdictcase& c, std::ostream* out) { *out << c.name; }
class demoverdict : public ::testing::TestWithParam<verdictcase> { };

TEST_P(demoverdict, showsgreen)
{
    const verdictcase& c = GetParam();
    const std::vector<scene>& scenes = rendered();
    ASSERT_GT(scenes.size(), (size_t)c.scene);
    const scene& s = scenes[c.scene];
    const uint8_t* p = pixel(s.runs.back().rgb, s.width, c.x, c.y);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 227);  // green 56 of 63
    EXPECT_EQ(p[2], 0);
}

INSTANTIATE_TEST_SUITE_P(checks, demoverdict, ::testing::ValuesIn(verdicts),
                         [](const ::testing::TestParamInfo<verdictcase>& info) {
                             return std::string(info.param.name);
                         });

TEST(demoscenes, playinorderandeachshowsmorethanablackscreen)
{
    const std::vector<scene>& scenes = rendered();
    ASSERT_EQ(scenes.size(), (size_t)scenecount);
    for (int i = 0; i < scenecount; i++) {
        EXPECT_EQ(scenes[i].number, i);
        EXPECT_STRNE(demoscenename(i), "");
        ASSERT_GE(scenes[i].runs.size(), 2u) << demoscenename(i);
        EXPECT_EQ(std::count(scenes[i].runs[0].rgb.begin(), scenes[i].runs[0].rgb.end(), 0),
                  (long)scenes[i].runs[0].rgb.size())
            << demoscenename(i) << " begins black";
    }
    // The flips and pans of the two-page scene: one picture a refresh while it scrolls.
    const scene& pages = scenes[scene_twopages];
    EXPECT_GE(pages.runs.size(), 60u);
}

// A key ends the demo wherever it comes: text mode, the timer and its vector as they were, the
// key taken out of the buffer.
class demokey : public ::testing::TestWithParam<double> { };

TEST_P(demokey, endsthedemoandputsthemachineback)
{
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    hwvector before = hwgetvector08();
    int64_t at = (int64_t)(GetParam() * pcnanosecondspersecond);
    pcpresskey(0x011B, at);
    EXPECT_EQ(modexdemo(), 1);
    EXPECT_LT(pcnow() - at, pcnanosecondspersecond / 2) << "it ends soon after the key";
    EXPECT_EQ(hwgetvector08(), before);
    EXPECT_EQ(pcpitreload(), 65536u);
    EXPECT_EQ(displaystate.timeron, 0);
    EXPECT_EQ(hwbiosword(biosdatakeyhead), hwbiosword(biosdatakeytail));
    EXPECT_EQ(pcattr(0x10) & 0x40, 0) << "text mode";
}

// In a mode's black screen, in its picture, while pages scroll, while colours fade, while the
// timer counts.
INSTANTIATE_TEST_SUITE_P(times, demokey, ::testing::Values(0.05, 0.5, 11.0, 17.5, 21.0));

TEST(demokey, noneletsitplaytotheend)
{
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    EXPECT_EQ(modexdemo(), 0);
    EXPECT_EQ(displaystate.timeron, 0);
    EXPECT_EQ(demoscene, -1);
}

struct commandcase {
    const char* name;
    const char* arguments;
    int status;
    const char* says;
};
const commandcase commands[] = {
    {"unknown", "--bogus", 1, "unknown argument --bogus"},
    {"renderwithoutfile", "--render", 1, "--render needs a file name"},
    {"gifwithoutfile", "--gif", 1, "--gif needs a file name"},
    {"twooptions", "--headless --render x", 1, "one option at a time"},
    {"uncreatable", "--render /nonexistent/folder/x", 2, "cannot create /nonexistent/folder/x"},
    {"help", "--help", 0, "Usage: modexdemo"},
};
void PrintTo(const commandcase& c, std::ostream* out) { *out << c.name; }
class democommand : public ::testing::TestWithParam<commandcase> { };

TEST_P(democommand, saysitandendswithitsstatus)
{
    const commandcase& c = GetParam();
    std::string line = "'" MVA_MODEXDEMO "' " + std::string(c.arguments) + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int raw = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(lines, democommand, ::testing::ValuesIn(commands),
                         [](const ::testing::TestParamInfo<commandcase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
