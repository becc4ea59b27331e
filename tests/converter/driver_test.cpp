// buildmva's driver, in-process in a fresh folder per case: argument lines with the window,
// speed, flags, names, exact standard output and exit status they must give; the refusals that
// must leave every file as it was; and write failures that must never end with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/driver.h"
#include "tests/converter/convertertest.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/fli/samples.h"

namespace {

using fli::bytes;

// A three-frame animation: a picture, a small change, a colour change.
bytes animation()
{
    std::vector<uint8_t> pixels(64000), palette(768);
    for (int i = 0; i < 64000; i++)
        pixels[i] = (uint8_t)(i % 320 / 3 + i / 320);
    for (int i = 0; i < 768; i++)
        palette[i] = (uint8_t)(i % 64);
    bytes file = fli::header(3);
    auto add = [&](const bytes& f) { file.insert(file.end(), f.begin(), f.end()); };
    add(fli::encodeframe(pixels.data(), palette.data(), nullptr, nullptr));
    std::vector<uint8_t> second = pixels;
    second[100] ^= 1;
    add(fli::encodeframe(second.data(), palette.data(), pixels.data(), palette.data()));
    std::vector<uint8_t> colours = palette;
    colours[9] ^= 1;
    add(fli::encodeframe(second.data(), colours.data(), second.data(), palette.data()));
    return file;
}

// Each case runs in a fresh folder holding anim.FLI and whatever else it names.
struct infolder {
    tempfolder folder;
    char saved[4096];
    infolder()
    {
        EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
        EXPECT_EQ(chdir(folder.path.c_str()), 0);
        writefile("anim.FLI", animation());
    }
    ~infolder() { EXPECT_EQ(chdir(saved), 0); }
};

struct window {
    int x, y, dx, dy;
    bool operator==(const window&) const = default;
};
std::ostream& operator<<(std::ostream& o, const window& w)
{
    return o << w.x << " " << w.y << " " << w.dx << " " << w.dy;
}

window headerwindow(const bytes& mva)
{
    return {(int16_t)getle16(&mva[2]), (int16_t)getle16(&mva[4]), (int16_t)getle16(&mva[6]),
            (int16_t)getle16(&mva[8])};
}

const window whole = {0, 0, 320, 200};

struct linecase {
    const char* name;
    std::vector<std::string> args;
    std::string before;  // printed before the progress line
    std::string output;  // the MVA file made
    window w = whole;
    int speed = 1;
    bool palettes = true;
    std::string map = "";  // the map file made, if any
};

// Command lines that convert: names, window adjustment, options.
TEST(BuildmvaLines, ConvertAsTheArgumentsSay)
{
    const std::string options =
        " Options:\n   s<n>  set framerate to <n>\n   p     don't store any palette info\n"
        "   m     create map file\n";
    const linecase cases[] = {
        {"extension appended", {"anim"}, "", "anim.MVA"},
        {"extension replaced", {"anim.dat"}, "", "anim.MVA"},
        {"output name completed", {"anim", "out"}, "", "out.MVA"},
        {"output name with a dot kept", {"anim", "out.x"}, "", "out.x"},
        {"map beside the output", {"anim", "out.x", "-m"}, "", "out.x", whole, 1, true, "out.MAP"},
        {"x and dx on whole quads",
         {"anim", "6", "10", "100", "50"},
         "x value adjusted to 4\ndx value adjusted to 104\n",
         "anim.MVA",
         {4, 10, 104, 50}},
        {"both x and dx adjusted",
         {"anim", "2", "0", "2", "200"},
         "x value adjusted to 0\ndx value adjusted to 4\n",
         "anim.MVA",
         {0, 0, 4, 200}},
        {"dx rounded up then cut, one message",
         {"anim", "8", "0", "317", "200"},
         "dx value adjusted to 312\n",
         "anim.MVA",
         {8, 0, 312, 200}},
        {"dy cut",
         {"anim", "0", "150", "320", "100"},
         "dy value adjusted to 50\n",
         "anim.MVA",
         {0, 150, 320, 50}},
        {"lone number is the output", {"anim", "5"}, "", "5.MVA"},
        {"pair and a lone number; the size cut to the frame",
         {"anim", "4", "4", "100"},
         "dx value adjusted to 316\ndy value adjusted to 196\n",
         "100.MVA",
         {4, 4, 316, 196}},
        {"one pair only is cut at the edges",
         {"anim", "100", "50"},
         "dx value adjusted to 220\ndy value adjusted to 150\n",
         "anim.MVA",
         {100, 50, 220, 150}},
        {"one pair only, x rounded",
         {"anim", "102", "0"},
         "x value adjusted to 100\ndx value adjusted to 220\n",
         "anim.MVA",
         {100, 0, 220, 200}},
        {"later pair replaces the size",
         {"anim", "0", "0", "80", "40", "160", "100"},
         "",
         "anim.MVA",
         {0, 0, 160, 100}},
        {"speed, map, unknown option",
         {"anim", "-S3", "/m", "-x"},
         "",
         "anim.MVA",
         whole,
         3,
         true,
         "anim.MAP"},
        {"speed without digits", {"anim", "-s"}, "", "anim.MVA", whole, 0},
        {"negative speed", {"anim", "/s-2"}, "", "anim.MVA", whole, -2},
        {"speed wraps in 16 bits", {"anim", "-s65537"}, "", "anim.MVA", whole, 1},
        {"no palettes", {"anim", "/P"}, "", "anim.MVA", whole, 1, false},
        {"option texts, then the conversion", {"anim", "-?"}, options, "anim.MVA"},
        {"/? too", {"anim", "/?"}, options, "anim.MVA"},
        {"later output name wins", {"anim", "one", "two"}, "", "two.MVA"},
        {"a number after an option is the output", {"anim", "-p", "7"}, "", "7.MVA", whole, 1, false},
        {"absolute output path", {"anim", "@/abs/out.mva"}, "", "@/abs/out.mva"},
        {"absolute output path without a dot", {"anim", "@/abs/out"}, "", "@/abs/out.MVA"},
        {"absolute map path", {"anim", "@/abs/x.y", "/m"}, "", "@/abs/x.y", whole, 1, true, "@/abs/x.MAP"},
        {"found case-blind, output as completed", {"lower"}, "", "lower.MVA"},
        {"relative path up", {"sub/../anim"}, "", "sub/../anim.MVA"},
        {"DOS backslash up", {"..\\anim"}, "", "..\\anim.MVA"},
        {"dot in the directory part only", {"dir.x\\anim"}, "", "dir.MVA"},
        {"dot in a directory only, hosted", {"dir.x/anim"}, "", "dir.MVA"},
        {"longest input name that fits", {std::string(75, 'n')}, "", std::string(75, 'n') + ".MVA"},
    };
    for (const linecase& c : cases) {
        infolder here;
        mkdir("abs", 0777);
        mkdir("sub", 0777);
        mkdir("dir.x", 0777);
        writefile("anim.dat", animation());
        writefile("lower.fli", animation());
        writefile("..\\anim.FLI", animation());
        writefile("dir.x\\anim", animation());
        writefile("dir.x/anim", animation());
        writefile(std::string(75, 'n') + ".FLI", animation());
        std::vector<std::string> args;
        auto absolute = [&](std::string s) { return s[0] == '@' ? here.folder.path + s.substr(1) : s; };
        for (const std::string& a : c.args)
            args.push_back(absolute(a));
        const buildrun r = runbuildmva(args);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.out;
        EXPECT_EQ(r.out, c.before + progress(3)) << c.name;
        const bytes mva = readfile(absolute(c.output));
        ASSERT_GE(mva.size(), 37u) << c.name << ": no " << c.output;
        EXPECT_EQ(headerwindow(mva), c.w) << c.name;
        EXPECT_EQ((int16_t)getle16(&mva[14]), c.speed) << c.name;
        EXPECT_EQ(getle16(&mva[12]), 3) << c.name;
        EXPECT_EQ(getle32(&mva[16]), mva.size() - 32) << c.name;
        EXPECT_EQ(mva[36] == 0x30, c.palettes) << c.name << ": frame 0 starts with its palette";
        if (!c.map.empty()) {
            const bytes map = readfile(absolute(c.map));
            EXPECT_EQ(std::string(map.begin(), map.begin() + 32), "  Offset  Size   No Description\n")
                << c.name;
            EXPECT_EQ(std::string(map.begin() + 32, map.begin() + 68),
                      "      36   771    0 Palette (0-255)\n")
                << c.name;
        } else {
            EXPECT_FALSE(exists("anim.MAP") || exists("out.MAP")) << c.name;
        }
    }
}

struct refusal {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
};

// Lines that must be refused before anything is created: no output file appears, every file
// that was there keeps its bytes.
TEST(BuildmvaLines, RefusedBeforeAnythingIsCreated)
{
    const std::string longname(76, 'n');
    const refusal cases[] = {
        {"no arguments",
         {},
         1,
         "Usage: buildmva <fli file> [<x> <y> [<dx> <dy>]] [-s<n>|-p|-m] [<output file>]"},
        {"missing input", {"missing"}, 2, "File: \"missing.FLI\" returned error code 1"},
        {"extension given: no case-blind search",
         {"lower.FLI"},
         2,
         "File: \"lower.FLI\" returned error code 1"},
        {"not an FLI file", {"text.fli", "kept.mva"}, 2, "File: \"text.fli\" returned error code 2"},
        {"header cut short", {"short.fli", "kept.mva"}, 2, "File: \"short.fli\" returned error code 3"},
        {"x outside the frame",
         {"anim", "320", "0"},
         7,
         "Window 320 0 320 200 does not fit the 320 x 200 frame"},
        {"y outside the frame",
         {"anim", "0", "200", "320", "1"},
         7,
         "dy value adjusted to 0\nWindow 0 200 320 0 does not fit the 320 x 200 frame"},
        {"x wrapped negative",
         {"anim", "65532", "0"},
         7,
         "Window -4 0 320 200 does not fit the 320 x 200 frame"},
        {"dy wrapped negative",
         {"anim", "0", "0", "100", "65535"},
         7,
         "Window 0 0 100 -1 does not fit the 320 x 200 frame"},
        {"dx wrapped negative",
         {"anim", "0", "0", "40000", "100"},
         7,
         "Window 0 0 -25536 100 does not fit the 320 x 200 frame"},
        {"empty window",
         {"anim", "0", "0", "0", "100"},
         7,
         "Window 0 0 0 100 does not fit the 320 x 200 frame"},
        {"input name too long", {longname}, 7, "File name too long: \"" + longname + "\""},
        {"output name too long",
         {"anim", std::string(77, 'o')},
         7,
         "File name too long: \"" + std::string(77, 'o') + "\""},
        {"map name too long",
         {"anim", std::string(77, 'o') + ".x", "-m"},
         7,
         "File name too long: \"" + std::string(77, 'o') + ".x\""},
        {"output is the input", {"anim.FLI", "anim.FLI"}, 7, "Output file \"anim.FLI\" is the input file"},
        {"output is a link to the input", {"anim", "link.x"}, 7, "Output file \"link.x\" is the input file"},
        {"map is the input", {"anim", "in.x", "-m"}, 7, "Map file \"in.MAP\" is the input file"},
        {"map is the output", {"anim", "kept.MAP", "-m"}, 7, "Map file \"kept.MAP\" is the output file"},
        {"map would be the new output",
         {"anim", "new.MAP", "-m"},
         7,
         "Map file \"new.MAP\" is the output file"},
    };
    for (const refusal& c : cases) {
        infolder here;
        writefile("text.fli", bytes(300, 'x'));
        bytes cut = fli::header(2);
        cut.resize(60);
        writefile("short.fli", cut);
        writefile("lower.fli", animation());
        writefile("kept.mva", bytes{'k', 'e', 'p', 't'});
        writefile("kept.MAP", bytes{'m', 'a', 'p'});
        EXPECT_EQ(link("anim.FLI", "link.x"), 0);
        EXPECT_EQ(link("anim.FLI", "in.MAP"), 0);
        const buildrun r = runbuildmva(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(readfile("anim.FLI"), animation()) << c.name;
        EXPECT_EQ(readfile("kept.mva"), (bytes{'k', 'e', 'p', 't'})) << c.name;
        EXPECT_EQ(readfile("kept.MAP"), (bytes{'m', 'a', 'p'})) << c.name;
        for (const char* made : {"anim.MVA", "missing.MVA", "lower.MVA", "new.MAP", "anim.MAP"})
            EXPECT_FALSE(exists(made)) << c.name << ": " << made;
    }
}

// Failures in the frame loop keep what was written: the provisional header and the records of
// the frames before.
TEST(BuildmvaFailures, BadFrameKeepsProvisionalHeader)
{
    infolder here;
    bytes file = fli::header(3);
    const bytes good = fli::frame({fli::chunk(fliblack, {})});
    file.insert(file.end(), good.begin(), good.end());
    const bytes bad = fli::frame({fli::chunk(7, {})});
    file.insert(file.end(), bad.begin(), bad.end());
    writefile("broken.fli", file);
    const buildrun r = runbuildmva({"broken.fli"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "   0 of    3" + std::string(12, '\b') +
                         "   1\b\b\b\b   2\b\b\b\breadframe returned error 1007 at frame 2");
    const bytes mva = readfile("broken.MVA");
    ASSERT_GT(mva.size(), 32u);
    EXPECT_EQ(getle16(&mva[12]), 0);
    EXPECT_EQ(getle32(&mva[16]), 0u);
    EXPECT_EQ(getle32(&mva[32]) + 36, mva.size()) << "one whole record of frame 1";
}

TEST(BuildmvaFailures, NoFramesGivesTheHeaderAlone)
{
    infolder here;
    writefile("none.fli", fli::header(0));
    const buildrun r = runbuildmva({"none.fli"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, progress(0));
    const bytes expected = {'M', 'V', 0, 0, 0, 0, 64, 1, 200, 0, 1, 0, 0, 0, 1, 0,
                            0,   0,   0, 0, 0, 0, 0,  0, 0,   0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(readfile("none.MVA"), expected);
}

TEST(BuildmvaFailures, FullDiskIsNeverSuccess)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    {
        infolder here;
        ASSERT_EQ(symlink("/dev/full", "full.MVA"), 0);
        const buildrun r = runbuildmva({"anim", "full"});
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.out, "Error writing \"full.MVA\"");
    }
    {
        infolder here;
        ASSERT_EQ(symlink("/dev/full", "out.MAP"), 0);
        const buildrun r = runbuildmva({"anim", "out", "-m"});
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.out, progress(3) + "Error writing \"out.MAP\"");
    }
}

// Files that cannot be made, and a map that turns out to be the output only once the output
// exists (as "out.map" and "out.MAP" are on a file system blind to case; a link stands in here).
TEST(BuildmvaFailures, CreationFailures)
{
    const std::string started = "   0 of    3" + std::string(12, '\b');
    const refusal cases[] = {
        {"output folder missing", {"anim", "nodir/out"}, 4, "Error opening \"nodir/out.MVA\""},
        {"map cannot be created", {"anim", "out", "-m"}, 4, started + "Error opening \"out.MAP\""},
        {"map is the new output",
         {"anim", "same.map", "-m"},
         7,
         started + "Map file \"same.MAP\" is the output file"},
    };
    for (const refusal& c : cases) {
        infolder here;
        mkdir("out.MAP", 0777);
        EXPECT_EQ(symlink("same.map", "same.MAP"), 0);
        const buildrun r = runbuildmva(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
    infolder here;
    EXPECT_EQ(symlink("same.map", "same.MAP"), 0);
    runbuildmva({"anim", "same.map", "-m"});
    EXPECT_EQ(readfile("same.map").size(), 32u) << "the provisional header, nothing written over it";
}

// An output that already exists, longer than the new one, ends up as if it had been emptied
// first: on success, on a bad frame, on a failure after the header, and on a write failure.
TEST(BuildmvaFailures, OlderLongerOutputLeavesNothingBehind)
{
    struct olderoutput {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        int status;
        rlim_t sizelimit = RLIM_INFINITY;
    };
    const olderoutput cases[] = {
        {"conversion", {"anim", "-m"}, "anim.MVA", 0},
        {"bad frame", {"broken"}, "broken.MVA", 3},
        {"map cannot be created", {"anim", "out", "-m"}, "out.MVA", 4},
        {"file size limit", {"sprites.fli"}, "sprites.MVA", 5, 4000},
    };
    auto run = [](const olderoutput& c, bool older) {
        infolder here;
        bytes file = fli::header(3);
        const bytes good = fli::frame({fli::chunk(fliblack, {})}), bad = fli::frame({fli::chunk(7, {})});
        file.insert(file.end(), good.begin(), good.end());
        file.insert(file.end(), bad.begin(), bad.end());
        writefile("broken.FLI", file);
        std::string error;
        EXPECT_TRUE(fli::writesample(".", fli::samples[1], error)) << error;
        mkdir("out.MAP", 0777);
        if (older) {
            writefile(c.output, bytes(300000, 0xAB));
            writefile("anim.MAP", bytes(300000, 'x'));
        }
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old;
        limit.rlim_cur = c.sizelimit;
        setrlimit(RLIMIT_FSIZE, &limit);
        const buildrun r = runbuildmva(c.args);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_DFL);
        EXPECT_EQ(r.status, c.status) << c.name;
        return std::make_pair(readfile(c.output), exists("anim.MAP") ? readfile("anim.MAP") : bytes());
    };
    for (const olderoutput& c : cases) {
        const auto fresh = run(c, false), over = run(c, true);
        EXPECT_GE(fresh.first.size(), 32u) << c.name;
        EXPECT_EQ(over.first, fresh.first) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(over.second, fresh.second) << c.name;
        }
    }
}

TEST(BuildmvaFailures, FileSizeLimitMidwayIsReported)
{
    // The disk fills up during frame 1: the record cannot be written whole.
    infolder here;
    std::string error;
    ASSERT_TRUE(fli::writesample(".", fli::samples[1], error)) << error;
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4000;
    setrlimit(RLIMIT_FSIZE, &small);
    const buildrun r = runbuildmva({"sprites.fli"});
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out,
              "   0 of   60" + std::string(12, '\b') + "   1\b\b\b\bpackintomva returned error 1 at frame 1");
}

// The disk fills up at a later frame, with the frames before it written while the later ones are
// worked on: the failure is the frame whose record the disk stopped in, the progress line goes
// as far as that frame, and the file holds every byte up to the limit and nothing more. Limits
// at a record's first byte, inside its length field and inside its data, in the first frame, a
// middle one and the last, of full motion (big records) and of sprites (small ones).
TEST(BuildmvaFailures, FileSizeLimitAtAnyFrameStopsThere)
{
    infolder here;
    std::string error;
    for (const fli::sample* s : {&fli::samples[0], &fli::samples[1]}) {
        ASSERT_TRUE(fli::writesample(".", *s, error)) << error;
        ASSERT_EQ(runbuildmva({s->name, "whole"}).status, buildok);
        const bytes whole = readfile("whole.MVA");
        std::vector<size_t> starts;  // each record's first byte
        for (size_t at = mvaheadersize; at + 4 <= whole.size(); at += 4 + getle32(&whole[at]))
            starts.push_back(at);
        ASSERT_EQ(starts.size(), (size_t)s->frames) << s->name;
        for (const int frame : {0, s->frames / 2, s->frames - 1}) {
            const size_t end = frame + 1 < s->frames ? starts[frame + 1] : whole.size();
            for (const size_t into : {(size_t)0, (size_t)2, end - starts[frame] - 1}) {
                const size_t limit = starts[frame] + into;
                const std::string name = std::string(s->name) + " frame " + std::to_string(frame + 1) +
                                         " byte " + std::to_string(into);
                struct rlimit old;
                getrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit small = old;
                small.rlim_cur = limit;
                setrlimit(RLIMIT_FSIZE, &small);
                const buildrun r = runbuildmva({s->name, "cut"});
                setrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, SIG_DFL);
                std::string said = progress(s->frames).substr(0, 24 + 8 * (frame + 1));
                said += "packintomva returned error 1 at frame " + std::to_string(frame + 1);
                EXPECT_EQ(r.status, buildpackfailed) << name;
                EXPECT_EQ(r.out, said) << name;
                const bytes cut = readfile("cut.MVA");
                ASSERT_EQ(cut.size(), limit) << name;
                EXPECT_TRUE(std::equal(cut.begin() + mvaheadersize, cut.end(), whole.begin() + mvaheadersize))
                    << name;
                unlink("cut.MVA");
            }
        }
    }
}

// The converter as a library: the record in, the status and the message out, nothing printed,
// names of any length, and the same bytes as the command line gives.
struct progressseen {
    std::vector<unsigned> frames;
    unsigned count = 0;
};

void noteprogress(void* context, unsigned frame, unsigned count)
{
    progressseen& seen = *(progressseen*)context;
    seen.frames.push_back(frame);
    seen.count = count;
}

TEST(ConverterLibrary, GivesTheCommandLinesBytesAndTellsEachFrame)
{
    infolder here;
    ASSERT_EQ(runbuildmva({"anim", "4", "8", "100", "50", "-s3", "-m", "line"}).status, buildok);
    progressseen seen;
    buildoptions o;
    o.input = "anim";
    o.output = "record";
    o.x = 4, o.y = 8, o.dx = 100, o.dy = 50;
    o.speed = 3;
    o.makemap = true;
    o.progress = noteprogress;
    o.context = &seen;
    buildresult r;
    EXPECT_EQ(convertfli(o, r), buildok);
    EXPECT_EQ(r.status, buildok);
    EXPECT_STREQ(r.message, "");
    EXPECT_EQ(readfile("record.MVA"), readfile("line.MVA"));
    EXPECT_EQ(readfile("record.MAP"), readfile("line.MAP"));
    EXPECT_EQ(seen.frames, (std::vector<unsigned>{0, 1, 2, 3}));
    EXPECT_EQ(seen.count, 3u);
}

// Frames that change everywhere, in places and not at all, with colours changing now and then:
// frames frames, the one after goodframes (if fewer) refused.
bytes busyanimation(int frames, int goodframes)
{
    std::vector<uint8_t> pixels(64000), palette(768), before, colours;
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    bytes file = fli::header((uint16_t)frames);
    for (int f = 0; f < frames && f <= goodframes; f++) {
        before = pixels, colours = palette;
        const int kind = f % 4;
        for (int i = 0; i < 64000; i++)
            if (kind == 0 || (kind == 1 && next() % 7 == 0) || (kind == 2 && i / 320 == f % 200))
                pixels[i] = (uint8_t)(kind == 0 ? next() : pixels[i ^ 4] + 1);
        for (int c = 0; c < 768; c++)
            if (f % 3 == 0 && next() % 5 == 0)
                palette[c] = (uint8_t)(next() % 64);
        const bytes frame = f == goodframes
                                ? fli::frame({fli::chunk(7, {})})
                                : fli::encodeframe(pixels.data(), palette.data(), f ? before.data() : nullptr,
                                                   f ? colours.data() : nullptr);
        file.insert(file.end(), frame.begin(), frame.end());
    }
    return file;
}

// Frames are packed side by side where the processor has the cores, and frame by frame with a
// map: the same records either way, in every window, and the same end where a frame is refused.
TEST(ConverterLibrary, MapOrNotTheSameRecords)
{
    infolder here;
    writefile("busy.fli", busyanimation(60, 60));
    writefile("broken.fli", busyanimation(60, 37));
    struct setting {
        int x, y, dx, dy;
        bool nopalette;
    };
    const setting settings[] = {{0, 0, 320, 200, false}, {8, 10, 100, 50, false}, {0, 0, 320, 200, true}};
    for (const char* input : {"busy.fli", "broken.fli"}) {
        for (const setting& s : settings) {
            buildresult results[2];
            bytes made[2];
            for (int withmap = 0; withmap < 2; withmap++) {
                buildoptions o;
                o.input = input;
                o.output = withmap ? "mapped.mva" : "plain.mva";
                o.x = s.x, o.y = s.y, o.dx = s.dx, o.dy = s.dy;
                o.nopalette = s.nopalette;
                o.makemap = withmap;
                convertfli(o, results[withmap]);
                made[withmap] = readfile(o.output);
            }
            const std::string name =
                std::string(input) + " at " + std::to_string(s.x) + " " + std::to_string(s.dx);
            EXPECT_EQ(results[0].status, results[1].status) << name;
            EXPECT_STREQ(results[0].message, results[1].message) << name;
            EXPECT_EQ(made[0], made[1]) << name;
            EXPECT_GT(made[0].size(), 32u * 1024) << name;
        }
    }
}

TEST(ConverterLibrary, TakesNamesLongerThanTheCommandLinesBuffers)
{
    infolder here;
    const std::string folder(120, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string input = folder + "/anim.FLI", output = folder + "/" + std::string(100, 'o') + ".mva";
    writefile(input, animation());
    buildoptions o;
    o.input = input.c_str();
    o.output = output.c_str();
    o.makemap = true;
    buildresult r;
    EXPECT_EQ(convertfli(o, r), buildok) << r.message;
    EXPECT_TRUE(exists(output));
    EXPECT_TRUE(exists(folder + "/" + std::string(100, 'o') + ".MAP"));
    // The command line keeps its limit.
    EXPECT_EQ(runbuildmva({input}).status, buildrefused);
}

TEST(ConverterLibrary, FailuresComeBackAsStatusAndMessage)
{
    infolder here;
    struct refusal {
        const char* name;
        buildoptions options;
        int status;
        const char* message;
    };
    buildoptions missing, window, same;
    missing.input = "none";
    window.input = "anim";
    window.x = 2;  // not on a quad
    same.input = "anim";
    same.output = "anim.FLI";
    const refusal cases[] = {
        {"input missing", missing, buildbadinput, "File: \"none.FLI\" returned error code 1"},
        {"window off the quads", window, buildrefused, "Window 2 0 320 200 does not fit the 320 x 200 frame"},
        {"output is the input", same, buildrefused, "Output file \"anim.FLI\" is the input file"},
    };
    for (const refusal& c : cases) {
        buildresult r;
        EXPECT_EQ(convertfli(c.options, r), c.status) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_STREQ(r.message, c.message) << c.name;
    }
    EXPECT_FALSE(exists("anim.MVA"));
}

}  // namespace
