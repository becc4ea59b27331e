// tests/mva/make_test.cpp: mva make on a table of sources made here with ffmpeg's lavfi
// generators and ImageMagick: each MVA verifies with no frame shown late, every picture of the
// source starts within half a refresh of its time, and the whole lasts the source's duration
// within one refresh. Then the refusals, FLIs converted as they are, the timing plans of sources
// made for 70 Hz, the decoded colours against the true pictures, the mapping to the palette and
// palettes frame by frame.
#include "tests/mva/mvatest.h"
#include "format/mva.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/media/ffmpeg.h"
#include "hosted/quantise.h"
#include "hosted/timing.h"
#include <math.h>
#include <stdio.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

namespace {

constexpr double refreshhz = 25175000.0 / (800.0 * 449.0);

// ImageMagick's convert (a stand-in that cannot make GIFs may come first on the path).
std::string convertprogram()
{
    return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

std::string inthefolder(const std::string& command) { return "cd '" + tempfolder() + "' && " + command; }

// The test's folder emptied first: its name comes from the process id, which an earlier run's
// leftovers may share.
void emptyfolder()
{
    std::filesystem::remove_all(tempfolder());
    tempfolder();
}

// The source's frame times as FFmpeg's own ffprobe gives them, from 0, and its end.
struct sourcetimes {
    std::vector<double> starts;
    double end = 0;
};
sourcetimes probe(const std::string& input)
{
    runresult r = runshell(inthefolder("ffprobe -v error -select_streams v:0 -show_entries "
                                       "frame=best_effort_timestamp_time,pkt_duration_time -of csv=p=0 '" +
                                       input + "'"));
    EXPECT_EQ(r.status, 0) << r.err;
    sourcetimes t;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        double at = 0, duration = 0;
        if (sscanf(line.c_str(), "%lf,%lf", &at, &duration) < 1)
            continue;
        t.starts.push_back(at);
        t.end = std::max(t.end, at + duration);
    }
    if (!t.starts.empty()) {
        const double origin = t.starts[0];
        for (double& s : t.starts)
            s -= origin;
        t.end -= origin;
    }
    return t;
}

struct source {
    const char* name;
    std::string make;  // shell command, in the test's folder
    std::string input;
    std::vector<std::string> options;
    bool distinct = true;  // every picture differs from the one before
    std::function<void(const std::vector<fliframe>&, const std::vector<size_t>&)> check = nullptr;
    bool fromstdin = false;
};
void PrintTo(const source& s, std::ostream* os) { *os << s.name; }

std::string ffmpeg(const std::string& lavfi, const std::string& filters, const std::string& out)
{
    return "ffmpeg -v error -y -f lavfi -i '" + lavfi + "' " +
           (filters.empty() ? "" : "-vf '" + filters + "' ") + out;
}
const std::string globalpalette = "split[a][b];[a]palettegen[p];[b][p]paletteuse";
const std::string framepalettes = "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1";
std::string testsrc(const char* size, const char* rate, const char* seconds = "2")
{
    return std::string("testsrc=size=") + size + ":rate=" + rate + ":duration=" + seconds;
}

// 0xRRGGBB of FLI frame f at x, y.
uint32_t at(const std::vector<fliframe>& frames, size_t f, int x, int y) { return rgbof(frames[f], x, y); }

// The picture fills rows top to top + height - 1 (most of each row not black), the rest black.
void rows(const std::vector<fliframe>& frames, int top, int height)
{
    for (size_t f = 0; f < frames.size(); f += 5)
        for (int y = 0; y < 200; y++) {
            int lit = 0;
            for (int x = 0; x < 320; x++)
                lit += at(frames, f, x, y) != 0;
            if (y < top || y >= top + height)
                ASSERT_EQ(lit, 0) << "frame " << f << ", row " << y;
            else
                ASSERT_GT(lit, 160) << "frame " << f << ", row " << y;
        }
}

class makes : public testing::TestWithParam<source> { };

TEST_P(makes, averifiedmvawithitstimingkept)
{
    const source& s = GetParam();
    emptyfolder();
    if (s.make.empty() && !std::filesystem::exists(s.input))
        GTEST_SKIP() << s.input << " is not here";
    if (!s.make.empty()) {
        runresult made = runshell(inthefolder(s.make));
        ASSERT_EQ(made.status, 0) << s.make << "\n" << made.err;
    }
    std::vector<std::string> arguments = {"make", s.fromstdin ? "-" : s.input, "out.MVA", "--keep-fli",
                                          "out.fli"};
    arguments.insert(arguments.end(), s.options.begin(), s.options.end());
    runresult r;
    if (s.fromstdin) {
        std::string command = std::string("'") + MVA_PROGRAM + "'";
        for (const std::string& a : arguments)
            command += " '" + a + "'";
        r = runshell(inthefolder(command + " <'" + s.input + "'"));
    } else {
        r = runmva(arguments);
    }
    ASSERT_EQ(r.status, 0) << r.err;

    const bytes mva = readfile(temppath("out.MVA"));
    ASSERT_GE(mva.size(), (size_t)mvaheadersize);
    mvaheader header;
    mvaheaderunpack(mva.data(), &header);
    const int refreshes = std::max(1, header.speed - 1);
    // Verified by make itself, every frame in its time: no frame held by Palette chunks.
    EXPECT_EQ(r.out, std::to_string(header.framecount) + " frames identical\n") << r.err;

    const std::vector<fliframe> frames = decodefli(temppath("out.fli"));
    ASSERT_EQ(frames.size(), header.framecount);
    sourcetimes t;
    if (s.input.find('.') == std::string::npos) {
        // A folder: 25 pictures a second.
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(temppath(s.input)))
            n += e.is_regular_file();
        for (size_t i = 0; i < n; i++)
            t.starts.push_back(i / 25.0);
        t.end = n / 25.0;
    } else {
        t = probe(s.input);
    }
    ASSERT_FALSE(t.starts.empty());
    // The ring frame of an FLI or FLC leads back to the first and is no picture of its own.
    const std::string ext = std::filesystem::path(s.input).extension().string();
    if (ext == ".flc" || ext == ".fli") {
        const bytes file = readfile(s.input);
        const size_t count = file[6] | file[7] << 8;
        if (t.starts.size() > count) {
            t.starts.resize(count);
            t.end = probe(s.input).starts[count];
        }
    }

    // Where a new picture starts, it starts within half a refresh of a source frame's time, on the
    // display's clock or, where make says so, on the 70 Hz one.
    const double refreshhz =
        r.err.find("1/70 s taken as one refresh") != std::string::npos ? 70.0 : ::refreshhz;
    std::vector<size_t> changes;
    size_t next = 0;
    for (size_t f = 0; f < frames.size(); f++) {
        if (f > 0 && frames[f].pixels == frames[f - 1].pixels && frames[f].palette == frames[f - 1].palette)
            continue;
        changes.push_back(f);
        const double when = (double)f * refreshes;
        while (next < t.starts.size() && t.starts[next] * refreshhz < when - 0.5 - 1e-6)
            next++;
        ASSERT_LT(next, t.starts.size())
            << "MVA frame " << f << " at refresh " << when << ": no source frame";
        EXPECT_LE(fabs(t.starts[next] * refreshhz - when), 0.5 + 1e-6)
            << "MVA frame " << f << " starts at refresh " << when << ", source frame " << next << " at "
            << t.starts[next] * refreshhz;
        next++;
    }
    if (s.distinct) {
        EXPECT_EQ(changes.size(), t.starts.size()) << "every source frame shown, once";
    }
    EXPECT_LE(fabs((double)header.framecount * refreshes - t.end * refreshhz), 1.0 + 1e-6)
        << header.framecount << " frames of " << refreshes << " refreshes for " << t.end << " s";
    if (s.check)
        s.check(frames, changes);
}

const std::string im = convertprogram();

INSTANTIATE_TEST_SUITE_P(
    make, makes,
    testing::Values(
        source{"gif10fpsglobalpalette",
               ffmpeg(testsrc("320x200", "10", "3"), globalpalette, "in.gif"),
               "in.gif",
               {}},
        source{"gif12p5fpspaletteperframe",
               ffmpeg(testsrc("320x200", "12.5"), framepalettes, "in.gif"),
               "in.gif",
               {"--palette", "per-frame"}},
        source{"gif15fpspaletteperframe",
               ffmpeg(testsrc("320x200", "15"), framepalettes, "in.gif"),
               "in.gif",
               {}},
        source{"gif20fps",
               ffmpeg(testsrc("320x200", "20"), globalpalette, "in.gif"),
               "in.gif",
               {"--palette", "per-frame"}},
        source{"gif25fps",
               ffmpeg(testsrc("320x200", "25"), framepalettes, "in.gif"),
               "in.gif",
               {"--palette", "per-frame"}},
        source{"gif30fps", ffmpeg(testsrc("320x200", "30"), globalpalette, "in.gif"), "in.gif", {}},
        source{"gif50fps",
               ffmpeg(testsrc("320x200", "50"), framepalettes, "in.gif"),
               "in.gif",
               {"--dither", "floyd"}},
        source{"mp4640x480", ffmpeg(testsrc("640x480", "25"), "", "-c:v mpeg4 -q:v 3 in.mp4"), "in.mp4", {}},
        source{
            "mp4wideletterboxed",
            ffmpeg(testsrc("640x360", "25", "1"), "", "-c:v mpeg4 -q:v 3 in.mp4"),
            "in.mp4",
            {},
            true,
            [](const std::vector<fliframe>& frames, const std::vector<size_t>&) { rows(frames, 25, 150); }},
        source{"mp4widecropped",
               ffmpeg(testsrc("640x360", "25", "1"), "", "-c:v mpeg4 -q:v 3 in.mp4"),
               "in.mp4",
               {"--fit", "crop"},
               true,
               [](const std::vector<fliframe>& frames, const std::vector<size_t>&) { rows(frames, 0, 200); }},
        source{"mp4widestretched",
               ffmpeg(testsrc("640x360", "25", "1"), "", "-c:v mpeg4 -q:v 3 in.mp4"),
               "in.mp4",
               {"--fit", "stretch"},
               true,
               [](const std::vector<fliframe>& frames, const std::vector<size_t>&) { rows(frames, 0, 200); }},
        source{"gif100x80window",
               ffmpeg(testsrc("100x80", "10"), globalpalette, "in.gif"),
               "in.gif",
               {"--window"},
               true,
               [](const std::vector<fliframe>& frames, const std::vector<size_t>&) {
                   // Kept pixel for pixel in the middle: columns 108 (a multiple of 4) to 207, rows
                   // 60 to 139; black around it.
                   for (size_t f = 0; f < frames.size(); f += 7) {
                       int inside = 0, outside = 0;
                       for (int y = 0; y < 200; y++)
                           for (int x = 0; x < 320; x++) {
                               const bool in = x >= 108 && x < 208 && y >= 60 && y < 140;
                               (in ? inside : outside) += at(frames, f, x, y) != 0;
                           }
                       EXPECT_EQ(outside, 0) << f;
                       EXPECT_GT(inside, 100 * 80 / 2) << f;
                   }
               }},
        source{"giftransparencyanddisposal",
               im +
                   " -delay 10 -dispose Background"
                   " \\( -size 160x100 xc:none -fill red -draw 'rectangle 10,10 40,40' \\)"
                   " \\( -size 160x100 xc:none -fill blue -draw 'rectangle 60,20 90,50' \\)"
                   " \\( -size 160x100 xc:none -fill lime -draw 'rectangle 110,30 140,60' \\) -loop 0 in.gif",
               "in.gif",
               {},
               true,
               [](const std::vector<fliframe>& frames, const std::vector<size_t>& changes) {
                   // 160 x 100 letterboxed to 320 x 167 from row 16; each square alone on black.
                   ASSERT_EQ(changes.size(), 3u);
                   const uint32_t red = 0xFF0000, blue = 0x0000FF, lime = 0x00FF00;
                   const int points[3][2] = {{50, 50}, {150, 75}, {250, 90}};
                   const uint32_t colours[3] = {red, blue, lime};
                   for (int n = 0; n < 3; n++)
                       for (int k = 0; k < 3; k++)
                           EXPECT_EQ(at(frames, changes[n], points[k][0], points[k][1]),
                                     n == k ? colours[k] : 0u)
                               << "picture " << n << ", square " << k;
               }},
        source{"flc", "", MVA_SHARED_FLI "/2422.flc", {}, false},
        source{"pngfolderunpadded",
               "mkdir -p seq && for n in 1 2 3 4 5 6 7 8 9 10 11 12; do " + im +
                   " -size 320x200 xc:\"rgb($((n * 20)),0,0)\" seq/f$n.png; done",
               "seq",
               {},
               true,
               [](const std::vector<fliframe>& frames, const std::vector<size_t>& changes) {
                   // f2 before f10: the red grows picture by picture.
                   ASSERT_EQ(changes.size(), 12u);
                   for (size_t n = 1; n < changes.size(); n++)
                       EXPECT_GT(at(frames, changes[n], 5, 5), at(frames, changes[n - 1], 5, 5)) << n;
               }},
        source{"standardinput",
               ffmpeg(testsrc("320x200", "20"), globalpalette, "in.gif"),
               "in.gif",
               {},
               true,
               nullptr,
               true}),
    [](const testing::TestParamInfo<source>& i) { return std::string(i.param.name); });

struct refusal {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
    const char* untouched;  // a file that must stay as it was, or must not appear
};
void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }
class makerefuses : public testing::TestWithParam<refusal> { };

TEST_P(makerefuses, withamessageandstatus1)
{
    emptyfolder();
    runresult made =
        runshell(inthefolder(ffmpeg(testsrc("320x200", "10", "0.3"), globalpalette, "in.gif") +
                             " && cp in.gif in000.png && cp in.gif in001.png && ln -s in.gif link.gif"
                             " && mkdir empty && echo hello >text.gif"
                             " && ffmpeg -v error -f lavfi -i sine=duration=0.3 sound.wav"));
    ASSERT_EQ(made.status, 0) << made.err;
    writefile(temppath("clip.MVA"), mvafile({}));
    const refusal& c = GetParam();
    const bool existed = std::filesystem::exists(temppath(c.untouched));
    const bytes before = existed ? readfile(temppath(c.untouched)) : bytes();
    runresult r = runmva(c.arguments);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::exists(temppath(c.untouched)), existed);
    if (existed) {
        EXPECT_EQ(readfile(temppath(c.untouched)), before);
    }
    EXPECT_FALSE(std::filesystem::exists(temppath("in.MVA")));
}

INSTANTIATE_TEST_SUITE_P(
    make, makerefuses,
    testing::Values(
        refusal{"missingfile", {"make", "nothere.gif"}, "cannot open \"nothere.gif\"", "nothere.MVA"},
        refusal{"notananimation", {"make", "text.gif", "out.MVA"}, "cannot read \"text.gif\"", "out.MVA"},
        refusal{"emptyfolder", {"make", "empty", "out.MVA"}, "no pictures", "out.MVA"},
        refusal{"outputistheinput", {"make", "in.gif", "in.gif"}, "is the input", "in.gif"},
        refusal{"outputisthroughalink", {"make", "link.gif", "in.gif"}, "is the input", "in.gif"},
        refusal{"outputisoneofthepattern", {"make", "in%03d.png", "in000.png"}, "is the input", "in000.png"},
        refusal{"keptflioverinput",
                {"make", "in.gif", "out.MVA", "--keep-fli", "in.gif"},
                "is the input",
                "in.gif"},
        refusal{
            "keptfliistheoutput", {"make", "in.gif", "out.MVA", "--keep-fli", "out.MVA"}, "both", "out.MVA"},
        refusal{"standardinputwithoutname", {"make", "-"}, "give OUTPUT.MVA", "-.MVA"},
        refusal{"outputfolderismissing", {"make", "in.gif", "nofolder/out.MVA"}, "cannot write", "nofolder"},
        refusal{
            "anmva", {"make", "clip.MVA", "out.MVA"}, "is an MVA already: play it with: mva play", "out.MVA"},
        refusal{"novideostream",
                {"make", "sound.wav", "out.MVA"},
                "(FFmpeg's \"wav\"), not an input of mva",
                "out.MVA"}),
    [](const testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The FFmpeg module is loaded only by the commands that need it, from the program's own
// installation: a copy of mva with no module where it looks still verifies and makes from an FLI,
// and make from a picture and an MP4 render say that they cannot load the libraries (status 1,
// nothing written).
// An MPEG video stream with no container, as older encoders wrote .mpg files: its pictures carry
// no times of their own (ffprobe gives none), so the rate decides: 50 pictures at 25 a second,
// within the one picture FFmpeg's own timing of such a stream adds (ffmpeg gives 2.04 s too).
TEST(makempeg, avideostreamwithnocontainerismade)
{
    emptyfolder();
    ASSERT_EQ(runshell(inthefolder(ffmpeg(testsrc("320x240", "25"), "",
                                          "-c:v mpeg1video -q:v 3 -f mpeg1video in.mpg")))
                  .status,
              0);
    const runresult r = runmva({"make", temppath("in.mpg"), temppath("out.MVA")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("(mpegvideo), 50 pictures"), std::string::npos) << r.err;
    const bytes mva = readfile(temppath("out.MVA"));
    ASSERT_GE(mva.size(), (size_t)mvaheadersize);
    mvaheader header;
    mvaheaderunpack(mva.data(), &header);
    EXPECT_NEAR(header.framecount / dosrefreshhz, 2.0, 0.04 + 2 / dosrefreshhz) << r.err;
}

TEST(makemodule, onlythecommandsthatneeditloadit)
{
    emptyfolder();
    const std::string copy = temppath("bin/mva");
    std::filesystem::create_directories(temppath("bin"));
    std::filesystem::copy_file(MVA_PROGRAM, copy);
    const std::string fli = writesample("sprites.fli");
    runresult r = runbuildmva({fli, temppath("sprites.MVA")});
    ASSERT_EQ(r.status, 0) << r.out;
    auto run = [&](const std::string& arguments) {
        return runshell(inthefolder("'" + copy + "' " + arguments));
    };
    r = run("verify sprites.fli sprites.MVA");
    EXPECT_EQ(r.status, 0) << r.err;
    // An FLI is converted as it is, with no need of the libraries; a picture needs them.
    r = run("make sprites.fli fromfli.MVA");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(runshell(inthefolder(im + " -size 32x20 gradient: sprites.png")).status, 0);
    const struct {
        const char* arguments;
        const char* output;
    } needing[] = {{"make sprites.png made.MVA", "made.MVA"}, {"render sprites.MVA made.mp4", "made.mp4"}};
    for (const auto& c : needing) {
        r = run(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find("cannot load FFmpeg's libraries"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(temppath(c.output))) << c.arguments;
    }
}

}  // namespace

namespace {

// An FLI given to make keeps its pixels and colour numbers: the result verifies against the FLI
// itself, one MVA frame for each of its frames, at the speed its own says (1/70 s a refresh).
TEST(makefli, isconvertedasitis)
{
    const struct {
        const char* name;
        const char* sample;  // of the FLI writer's, or a path
        int flispeed;        // patched into the header; -1: as it is
        std::vector<std::string> options;
        int speed, frames;  // of the MVA; frames 0: the FLI's
    } cases[] = {
        {"speed1", "fullmotion.fli", 1, {}, 2, 0},
        {"speed5", "sprites.fli", 5, {}, 6, 0},
        {"speed0asfastaspossible", "sprites.fli", 0, {}, 2, 0},
        {"fpsgivestwo", "fullmotion.fli", 1, {"--fps", "35"}, 3, 0},
        {"reala", MVA_SHARED_FLI "/a.fli", -1, {}, 6, 384},
    };
    for (const auto& c : cases) {
        emptyfolder();
        std::string fli = temppath("in.fli");
        if (c.sample[0] == '/') {
            if (!std::filesystem::exists(c.sample))
                continue;
            fli = c.sample;
        } else {
            bytes file = readfile(writesample(c.sample));
            file[16] = (uint8_t)c.flispeed;
            file[17] = 0;
            writefile(fli, file);
        }
        std::vector<std::string> arguments = {"make", fli, "out.MVA", "--keep-fli", "kept.fli"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        runresult r = runmva(arguments);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("converted as it is"), std::string::npos) << c.name << "\n" << r.err;
        const bytes mva = readfile(temppath("out.MVA"));
        mvaheader header;
        mvaheaderunpack(mva.data(), &header);
        const bytes source = readfile(fli);
        EXPECT_EQ(header.speed, c.speed) << c.name;
        EXPECT_EQ(header.framecount, c.frames ? c.frames : source[6] | source[7] << 8) << c.name;
        runresult v = runmva({"verify", fli, "out.MVA"});
        EXPECT_EQ(v.status, 0) << c.name << "\n" << v.out << v.err;
        EXPECT_EQ(readfile(temppath("kept.fli")), source) << c.name;
    }
}

// Times made for 70 Hz (an FLI's 1/70 s, a GIF's 1/10 s) keep their speed and one refresh a
// 1/70 s; times that are not keep the display's own clock and the length within one refresh.
TEST(maketiming, sourcesmadefor70hzkeeptheirspeed)
{
    const struct {
        const char* name;
        int count;
        double each;  // seconds a frame
        int speed;
        long frames;
        double clock;
    } cases[] = {
        {"fli5of70", 384, 5 / 70.0, 6, 384, dosrefreshhz},
        {"gif10of100", 59, 0.1, 8, 59, dosrefreshhz},
        {"fli1of70long", 5000, 1 / 70.0, 2, 5000, dosrefreshhz},
        {"video25fps", 250, 0.04, 2, 701, refreshhz},
        {"display2refreshes", 1000, 2 / refreshhz, 3, 1000, refreshhz},
    };
    for (const auto& c : cases) {
        std::vector<double> starts((size_t)c.count);
        for (int i = 0; i < c.count; i++)
            starts[(size_t)i] = i * c.each;
        const timingplan plan = plantiming(starts, c.count * c.each);
        EXPECT_EQ(plan.speed, c.speed) << c.name;
        EXPECT_EQ(plan.frames, c.frames) << c.name;
        EXPECT_EQ(plan.clock, c.clock) << c.name;
        EXPECT_TRUE(plan.kept) << c.name;
        EXPECT_EQ(plan.dropped, 0) << c.name;
    }
}

// The picture rgb (width x height, 8-bit RGB) averaged over the area each pixel of w x h covers.
std::vector<double> areaaverage(const bytes& rgb, int width, int height, int w, int h)
{
    auto weights = [](int size, int count, int i, int k) {
        const double step = (double)size / count, from = i * step, to = from + step;
        return std::max(0.0, std::min<double>(k + 1, to) - std::max<double>(k, from)) / step;
    };
    std::vector<double> rows((size_t)w * height * 3, 0), out((size_t)w * h * 3, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < w; x++)
            for (int k = x * width / w; k < width && k < (x + 1) * width / w + 1; k++)
                for (int c = 0; c < 3; c++)
                    rows[((size_t)y * w + x) * 3 + c] +=
                        rgb[((size_t)y * width + k) * 3 + c] * weights(width, w, x, k);
    for (int y = 0; y < h; y++)
        for (int k = y * height / h; k < height && k < (y + 1) * height / h + 1; k++)
            for (int x = 0; x < w * 3; x++)
                out[(size_t)y * w * 3 + x] += rows[(size_t)k * w * 3 + x] * weights(height, h, y, k);
    return out;
}

// Colours come out near the true pictures a source was made of: a card and a fractal in RGB made
// MPEG-4 video of 640 x 400 pixels 5:6 (which make halves each way into the screen), and the
// fractal as a picture of 660 x 666 (into 238 x 200), decoded as make decodes, against the RGB
// pictures averaged over the area of each pixel. Video chroma interpolated bilinearly, the card
// comes out 35.6 dB from its truth and the fractal 33.6 dB (bicubically 39.6 and 37.1); the
// picture's colour halved across before scaling, 42.4 dB (in full, 60.5). Videos that say
// BT.709's matrix (H.264) or full range (VP9, range alone and with BT.709's) come out 10-11 dB
// nearer read as they say than read with BT.601's matrix in limited range (29.5 against 39.5 for
// the card in BT.709, 26.9 against 37.8 for the fractal full range in BT.709).
// Made YUV by the scaler before them: H.264 that says BT.709, VP9 that says full range.
#define BT709 ",format=yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:v libx264 -crf 12"
#define FULL ",format=yuv420p -color_range pc -c:v libvpx-vp9 -crf 15 -b:v 0"

TEST(makecolours, comenearthetruepictures)
{
    emptyfolder();
    std::string message;
    const ffmpegparts* ffmpeg = loadffmpeg(message);
    ASSERT_NE(ffmpeg, nullptr) << message;
    const struct {
        const char* name;
        const char* lavfi;
        int width, height;
        const char* made;  // ffmpeg's options and the source's name
        double least;      // dB
    } cases[] = {
        {"card", "smptehdbars", 640, 400, "-vf setsar=5/6 -c:v mpeg4 -q:v 2 -pix_fmt yuv420p card.avi", 38},
        {"fractal", "mandelbrot", 640, 400, "-vf setsar=5/6 -c:v mpeg4 -q:v 2 -pix_fmt yuv420p fractal.avi",
         35.5},
        {"picture", "mandelbrot", 660, 666, "picture.png", 50},
        {"hdcard", "smptehdbars", 640, 400, "-vf setsar=5/6,scale=out_color_matrix=bt709" BT709 " hdcard.mp4",
         38.5},
        {"hdfractal", "mandelbrot", 640, 400,
         "-vf setsar=5/6,scale=out_color_matrix=bt709" BT709 " hdfractal.mp4", 36.5},
        {"fullcard", "smptehdbars", 640, 400, "-vf setsar=5/6,scale=out_range=full" FULL " fullcard.webm",
         39},
        {"fullhd", "mandelbrot", 640, 400,
         "-vf setsar=5/6,scale=out_range=full:out_color_matrix=bt709" FULL " -colorspace bt709 fullhd.webm",
         36.5},
    };
    for (const auto& c : cases) {
        const std::string name = c.name, size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_EQ(runshell(inthefolder("ffmpeg -v error -y -f lavfi -i " + std::string(c.lavfi) +
                                       "=size=" + size + " -frames 1 -f rawvideo -pix_fmt rgb24 " + name +
                                       ".rgb && "
                                       "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " +
                                       size + " -i " + name + ".rgb " + c.made))
                      .status,
                  0);
        const bytes truth = readfile(temppath(name + ".rgb"));
        ASSERT_EQ(truth.size(), (size_t)c.width * c.height * 3);
        std::unique_ptr<videosource> source(ffmpeg->newsource());
        source->input = temppath(std::string(c.made).substr(std::string(c.made).rfind(' ') + 1));
        std::vector<uint8_t> screen;
        ASSERT_TRUE(source->open(message) && source->read(
                                                 [&](const std::vector<uint8_t>& rgb, double) {
                                                     screen = rgb;
                                                     return true;
                                                 },
                                                 message))
            << message;
        ASSERT_EQ(screen.size(), 320u * 200 * 3);
        const placement& p = source->fitted.place;
        const std::vector<double> want = areaaverage(truth, c.width, c.height, p.width, p.height);
        double squares = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width * 3; x++) {
                const double d =
                    screen[((size_t)(p.top + y) * 320 + p.left) * 3 + x] - want[(size_t)y * p.width * 3 + x];
                squares += d * d;
            }
        const double psnr = 10 * log10(255.0 * 255 * p.width * p.height * 3 / std::max(squares, 1.0));
        EXPECT_GE(psnr, c.least) << c.name << ", " << p.width << " x " << p.height;
    }
}

// Colours in the palette stay exact under every dithering; a flat area of a colour between the
// palette's stays its nearest colour under the ordered pattern, while a gradient beside it gets
// the pattern, whose local mean comes closer to the gradient than the nearest colours do.
TEST(makemapping, flatareasandpalettecoloursstayundithered)
{
    uint8_t palette[768] = {};
    for (int i = 0; i < 256; i++)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] =
            (uint8_t)(i % 8 * 8);  // greys 0, 8, ..., 56
    std::vector<uint8_t> rgb((size_t)screenwidth * screenheight * 3);
    auto grey = [](int x) { return x < 100 ? 81 : x < 220 ? 60 + (x - 100) * 120 / 120 : dacto8(32); };
    for (int y = 0; y < screenheight; y++)
        for (int x = 0; x < screenwidth; x++)
            for (int c = 0; c < 3; c++)
                rgb[((size_t)y * screenwidth + x) * 3 + c] = (uint8_t)grey(x);
    std::vector<uint8_t> pixels((size_t)screenwidth * screenheight);
    for (dithering d : {dithernone, ditherordered, ditherfloyd}) {
        mappicture(rgb, palette, d, pixels.data());
        for (int y = 0; y < screenheight; y++)
            for (int x = 220; x < screenwidth; x++)
                ASSERT_EQ(palette[3 * pixels[(size_t)y * screenwidth + x]], 32)
                    << d << " at " << x << ", " << y;
        if (d == ditherfloyd)
            continue;
        // Grey 81 is 6-bit 20, nearest 16 or 24 of the palette: one of them throughout.
        for (int y = 0; y < screenheight; y++)
            for (int x = 0; x < 99; x++)
                ASSERT_EQ(pixels[(size_t)y * screenwidth + x], pixels[0]) << d << " at " << x << ", " << y;
    }
    // The gradient's blocks of 4 x 4: their mean error, nearest colours against the pattern.
    double error[2] = {0, 0};
    for (int m = 0; m < 2; m++) {
        mappicture(rgb, palette, m == 0 ? dithernone : ditherordered, pixels.data());
        for (int by = 0; by < 200; by += 4)
            for (int bx = 104; bx < 216; bx += 4) {
                double got = 0, want = 0;
                for (int y = by; y < by + 4; y++)
                    for (int x = bx; x < bx + 4; x++) {
                        got += dacto8(palette[3 * pixels[(size_t)y * screenwidth + x]]);
                        want += rgb[((size_t)y * screenwidth + x) * 3];
                    }
                error[m] += fabs(got - want) / 16;
            }
    }
    EXPECT_LT(error[1], error[0] * 0.7) << "the ordered pattern keeps the gradient's local means";
}

// Undithered, a pixel whose colour the palette lacks takes the slot nearest its own 8-bit colour
// (the first of equals), not the slot nearest the middle of its 6-bit colour, on a palette dense
// enough that the two differ; Floyd-Steinberg's first pixel, which no error has reached yet, alike.
TEST(makemapping, thenearestcolourisnearesttothepixelitself)
{
    uint32_t seed = 7;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return (int)(seed >> 16) % n;
    };
    uint8_t palette[768];
    for (int i = 0; i < 768; i++)
        palette[i] = (uint8_t)(24 + next(12));  // 1 728 colours of a small cube: neighbours close
    std::vector<uint8_t> rgb((size_t)screenwidth * screenheight * 3);
    for (uint8_t& v : rgb)
        v = (uint8_t)(dacto8(24) - 6 + next(60));
    auto distance = [&](size_t i, int slot) {
        long d = 0;
        for (int c = 0; c < 3; c++)
            d += (long)(rgb[3 * i + c] - dacto8(palette[3 * slot + c])) *
                 (rgb[3 * i + c] - dacto8(palette[3 * slot + c]));
        return d;
    };
    std::vector<uint8_t> pixels((size_t)screenwidth * screenheight);
    mappicture(rgb, palette, dithernone, pixels.data());
    size_t checked = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
        int best = 0;
        for (int s = 1; s < 256; s++)
            if (distance(i, s) < distance(i, best))
                best = s;
        const uint32_t k = pack6(to6(rgb[3 * i]), to6(rgb[3 * i + 1]), to6(rgb[3 * i + 2]));
        bool held = false;
        for (int s = 0; s < 256 && !held; s++)
            held = pack6(palette[3 * s], palette[3 * s + 1], palette[3 * s + 2]) == k;
        if (held)
            continue;  // a palette colour: itself, as the test above holds
        ASSERT_EQ(pixels[i], best) << "pixel " << i;
        checked++;
    }
    EXPECT_GT(checked, pixels.size() / 2);
    mappicture(rgb, palette, ditherfloyd, pixels.data());
    int best = 0;
    for (int s = 1; s < 256; s++)
        if (distance(0, s) < distance(0, best))
            best = s;
    EXPECT_EQ(pixels[0], best);
}

// The k-means counts each 6-bit colour where its pixels are, when their sums are tallied: four
// pixels each at the top of its cell (red 2, 6, 10, 14: levels 0 to 3) have their mean at red 8,
// level 2; their cells' middles (0, 4, 8, 12) would put it at level 1.
TEST(makepalettes, therefinementfindsthepixelsownmean)
{
    std::vector<uint8_t> rgb = {2, 0, 0, 6, 0, 0, 10, 0, 0, 14, 0, 0};
    std::vector<uint32_t> histogram(1 << 18, 0);
    std::vector<uint64_t> sums(3 << 18, 0);
    tallycolours(rgb, histogram, sums);
    EXPECT_EQ(histogram[pack6(3, 0, 0)], 1u);
    EXPECT_EQ(sums[3 * pack6(3, 0, 0)], 14u);
    EXPECT_EQ(refinepalette(histogram, {pack6(0, 0, 0)}, 8, 1, &sums), std::vector<uint32_t>{pack6(2, 0, 0)});
    EXPECT_EQ(refinepalette(histogram, {pack6(0, 0, 0)}, 8), std::vector<uint32_t>{pack6(1, 0, 0)});
}

// Palettes frame by frame: the first picture shows the shared palette, a picture of colours of
// its own gets them, and one whose colours the palette shown already holds brings none.
TEST(makepalettes, aframegetscoloursofitsownonlywheretheybetterit)
{
    emptyfolder();
    // 200 colours each, 400 in all.
    runresult made = runshell(inthefolder(
        "mkdir seq && " + im + " -seed 1 -size 320x200 plasma:fractal -colors 200 -depth 8 seq/a.png && " +
        im +
        " -seed 2 -size 320x200 plasma:red-blue -colors 200 -depth 8 seq/b.png && cp seq/b.png seq/c.png"));
    ASSERT_EQ(made.status, 0) << made.err;
    runresult r = runmva({"make", "seq", "out.MVA", "--palette", "per-frame", "--keep-fli", "out.fli"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 of 3 pictures have one"), std::string::npos) << r.err;
    // The second picture in its own colours: exact, as its 200 colours fit.
    const std::vector<fliframe> frames = decodefli(temppath("out.fli"));
    runresult b = runshell(inthefolder(im + " seq/b.png -depth 8 rgb:-"));
    ASSERT_EQ(b.out.size(), 320u * 200 * 3);
    size_t second = frames.size() - 1, wrong = 0;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            const size_t i = ((size_t)y * 320 + x) * 3;
            const uint32_t want = (uint32_t)(uint8_t)b.out[i] << 16 | (uint32_t)(uint8_t)b.out[i + 1] << 8 |
                                  (uint8_t)b.out[i + 2];
            auto six = [](uint32_t v, int shift) { return ((v >> shift & 255) * 63 + 127) / 255; };
            const uint32_t got = rgbof(frames[second], x, y);
            wrong +=
                six(got, 16) != six(want, 16) || six(got, 8) != six(want, 8) || six(got, 0) != six(want, 0);
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(r.out.find("late"), std::string::npos) << r.out;
}

// Pictures of a few clusters of close colours (more than 256 in all, so each picture's own are
// reduced), the clusters drifting from picture to picture, one a refresh: the reduction of one of
// them leaves two of its colours the same, which splits its Palette chunk in two, and the second
// waits a retrace, so the frame before stays on display a refresh too long.
void writeclusters(const std::string& folder, int pictures)
{
    uint32_t seed = 6;
    auto next = [&](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 8) % below);
    };
    const int clusters = 8, spread = 12, drift = 10;
    std::vector<int> centres(3 * clusters), owner(64000), noise(3 * 64000);
    for (int& c : centres)
        c = next(256 - spread);
    for (int& o : owner)
        o = next(clusters);
    for (int& v : noise)
        v = next(spread);
    bytes rgb(3 * 64000);
    for (int f = 0; f < pictures; f++) {
        for (int i = 0; i < 64000; i++)
            for (int c = 0; c < 3; c++)
                rgb[3 * i + c] = (uint8_t)(centres[3 * owner[i] + c] + noise[3 * i + c]);
        const std::string name = folder + "/p" + std::to_string(f);
        writefile(temppath(name + ".rgb"), rgb);
        runresult png = runshell(inthefolder(im + " -size 320x200 -depth 8 rgb:" + name + ".rgb " + name +
                                             ".png && rm " + name + ".rgb"));
        ASSERT_EQ(png.status, 0) << png.err;
        for (int& c : centres)
            if (next(2) == 0)
                c = std::clamp(c + next(2 * drift + 1) - drift, 0, 255 - spread);
        for (int i = 0; i < 64000; i += 7)
            owner[i] = next(clusters);
    }
}

// Drifting clusters whose reduction gives one DAC colour twice in a frame (two centres rounded
// alike): each frame's new colours still go in one run of slots, so one Palette chunk, loaded in
// one retrace, and no frame is shown late; every frame but the first brings its own colours.
// (Were the colour placed twice, its second slot would not change and split the run; the second
// chunk would wait a refresh, and make would take that frame's colours away.)
TEST(makepalettes, eachframesnewcoloursgoinonerun)
{
    emptyfolder();
    std::filesystem::create_directory(temppath("seq"));
    writeclusters("seq", 7);
    runresult r =
        runmva({"make", "seq", "out.MVA", "--palette", "per-frame", "--fps", "70", "--keep-fli", "out.fli"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("6 of 7 pictures have one"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("late"), std::string::npos) << r.err;
    runresult strict = runmva({"verify", "--strict-timing", "out.fli", "out.MVA"});
    EXPECT_EQ(strict.status, 0) << strict.out << strict.err;
    const std::vector<fliframe> frames = decodefli(temppath("out.fli"));
    ASSERT_EQ(frames.size(), 7u);
    for (size_t f = 1; f < frames.size(); f++) {
        int first = -1, last = -1;
        for (int slot = 0; slot < 256; slot++)
            if (memcmp(&frames[f].palette[3 * slot], &frames[f - 1].palette[3 * slot], 3) != 0) {
                if (first < 0)
                    first = slot;
                last = slot;
            }
        ASSERT_GE(first, 0) << "frame " << f + 1 << " brings no colours";
        for (int slot = first; slot <= last; slot++)
            EXPECT_NE(memcmp(&frames[f].palette[3 * slot], &frames[f - 1].palette[3 * slot], 3), 0)
                << "frame " << f + 1 << ": slot " << slot << " splits the run " << first << "-" << last;
    }
}

}  // namespace

// An FLI of a frame each 1/70 s (the most any PC is asked) in which every other quad of every
// row takes new pixels each frame: a run for each changed quad and one for each kept, in every
// plane, too many for the README's PC in one refresh.
void writecheckers(const std::string& path, int frames)
{
    std::vector<uint8_t> pixels(64000, 0), previous(64000, 0), palette(768), none(768, 0xFF);
    for (int i = 0; i < 768; i++)
        palette[i] = (uint8_t)(i % 64);
    bytes file = fli::header((uint16_t)frames, 0, 1);
    uint32_t seed = 1;
    for (int f = 0; f < frames; f++) {
        for (int y = 0; y < 200; y++)
            for (int q = (y + f) % 2; q < 80; q += 2)
                for (int j = 0; j < 4; j++) {
                    seed = seed * 1103515245u + 12345u;
                    pixels[y * 320 + 4 * q + j] = (uint8_t)(seed >> 24);
                }
        const bytes frame = fli::encodeframe(pixels.data(), palette.data(), f ? previous.data() : nullptr,
                                             f ? palette.data() : nullptr);
        file.insert(file.end(), frame.begin(), frame.end());
        previous = pixels;
    }
    writefile(path, file);
}

// An FLI of a frame each 1/70 s: a grey ramp in which each pixel is, at random, its grey or one
// step of 63 lighter, under a white bar that moves across. Nearly every quad changes each frame,
// and differs from the frame two back as well: too much for DOSBox at 26 800 cycles in one
// refresh, though all but the bar's changes are close to what is shown.
void writeshimmer(const std::string& path, int frames)
{
    bytes palette(768);
    for (int i = 0; i < 256; i++)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = (uint8_t)(i / 4);
    fli::writer out;
    ASSERT_TRUE(out.open(path.c_str(), 1));
    std::vector<uint8_t> pixels(64000);
    uint32_t seed = 7;
    for (int f = 0; f < frames; f++) {
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) {
                seed = seed * 1103515245u + 12345u;
                const bool bar = y < 16 && x >= 32 * f && x < 32 * f + 32;
                pixels[y * 320 + x] = bar ? 255 : (uint8_t)(4 * ((x / 4 + y) % 60 + (seed >> 31)));
            }
        ASSERT_TRUE(out.add(pixels.data(), palette.data()));
    }
    ASSERT_TRUE(out.close());
}

// Too heavy for the PC as it is, and no longer frames wanted: the pixels whose new colour is a
// step from the one shown keep it, the bar moves as it did, the timing stays, and make says so.
TEST(maketarget, closecoloursareheldbeforeanypictureislost)
{
    emptyfolder();
    writeshimmer(temppath("shimmer.fli"), 8);
    runresult made =
        runmva({"make", "shimmer.fli", "held.MVA", "--target", "dosbox-26800", "--keep-fli", "held.FLI"});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* said :
         {"converted as it is",
          "7 frames would come late on dosbox-26800 at 1 refresh a frame: their pixels keep the colour shown",
          "to keep up, pixels in 7 of 8 frames keep the colour shown where the new one is within 1 step (of "
          "63)",
          "on time on dosbox-26800: "})
        EXPECT_NE(made.err.find(said), std::string::npos) << said << "\n" << made.err;
    EXPECT_EQ(made.err.find("longer frames"), std::string::npos) << made.err;
    mvaheader header;
    const bytes mva = readfile(temppath("held.MVA"));
    mvaheaderunpack(mva.data(), &header);
    EXPECT_EQ(header.speed, 2) << "the timing kept";
    EXPECT_NE(runmva({"info", "--target", "dosbox-26800", "held.MVA"}).out.find("Target      on time"),
              std::string::npos);
    // The FLI kept is the one the MVA shows; against the source, within a step, the bar exact.
    EXPECT_EQ(runmva({"verify", "held.FLI", "held.MVA"}).status, 0);
    const std::vector<fliframe> source = decodefli(temppath("shimmer.fli")),
                                held = decodefli(temppath("held.FLI"));
    ASSERT_EQ(held.size(), source.size());
    long far = 0, barwrong = 0;
    for (size_t f = 0; f < held.size(); f++)
        for (int i = 0; i < 64000; i++) {
            const int step = abs(held[f].pixels[i] / 4 - source[f].pixels[i] / 4);
            far += step > 1;
            barwrong += (source[f].pixels[i] == 255) != (held[f].pixels[i] == 255);
        }
    EXPECT_EQ(far, 0);
    EXPECT_EQ(barwrong, 0);
}

// The PC it is made for: without --target, a warning when the README's PC would show frames late;
// with it, frames long enough for that PC, said, and a file that plays on time there.
TEST(maketarget, warnsforthereadmespcandmakesonethatkeepsup)
{
    emptyfolder();
    writecheckers(temppath("checkers.fli"), 12);
    {
        bytes file = readfile(writesample("fullmotion.fli"));
        file[16] = 1;  // a frame each 1/70 s
        file[17] = 0;
        writefile(temppath("fullmotion.fli"), file);
    }
    runresult plain = runmva({"make", "checkers.fli", "plain.MVA"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("would come late on a 486DX2-66 with a VESA local-bus VGA"), std::string::npos)
        << plain.err;
    EXPECT_NE(plain.err.find("--target 486dx2-66-vlb"), std::string::npos) << plain.err;

    runresult made = runmva({"make", "fullmotion.fli", "slow.MVA", "--target", "386sx-16"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("converted as it is"), std::string::npos) << "an FLI is tried as it is first";
    // Every pixel of it changes far: no colour close enough to hold, so its pictures are merged.
    EXPECT_NE(made.err.find("39 frames would come late on 386sx-16 at 1 refresh a frame: their pixels keep"),
              std::string::npos)
        << made.err;
    EXPECT_NE(made.err.find("held up to 8 steps, still 39 frames would come late on 386sx-16\nmva make: made "
                            "again with longer frames\nmva make: 39 frames would come late on 386sx-16 at 1 "
                            "refresh a frame: "),
              std::string::npos)
        << made.err;
    EXPECT_NE(made.err.find("on time on 386sx-16"), std::string::npos) << made.err;
    runresult info = runmva({"info", "--target", "386sx-16", "slow.MVA"});
    EXPECT_EQ(info.out.find("Late "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Target      on time on 386sx-16"), std::string::npos) << info.out;
    mvaheader header;
    const bytes mva = readfile(temppath("slow.MVA"));
    mvaheaderunpack(mva.data(), &header);
    EXPECT_GT(header.speed, 2) << "fewer, longer frames";

    // A PC it is made for as it is: no second making.
    runresult fast = runmva({"make", "fullmotion.fli", "fast.MVA", "--target", "pentium-100"});
    ASSERT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(fast.err.find("would come late"), std::string::npos) << fast.err;
}
