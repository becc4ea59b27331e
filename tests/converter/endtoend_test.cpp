// FLI in, MVA out, MVA replayed on two pages: every frame must show the FLI frame pixel for
// pixel inside the window (and nothing outside it), and the DAC its palette colour for colour.
// The samples are compared with their frames as drawn, a.fli with ffmpeg's decoding of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "converter/fli.h"
#include "tests/converter/convertertest.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/fli/samples.h"

namespace {

struct window {
    const char* name;
    std::vector<std::string> args;
};

const window windows[] = {
    {"whole frame", {}},
    {"narrow and short", {"8", "10", "100", "50"}},
    {"one quad wide", {"4", "0", "4", "200"}},
    {"bottom right corner", {"300", "190", "20", "10"}},
};

// Converts fliname with the arguments and replays the result against the expected frames.
void convertandreplay(const std::string& fliname, const std::vector<std::string>& args, bool nopalette,
                      int frames, const std::function<fliframe(int)>& expected, const std::string& what)
{
    tempfolder out;
    const std::string mvaname = out.path + "/out.mva";
    std::vector<std::string> line = {fliname};
    line.insert(line.end(), args.begin(), args.end());
    if (nopalette)
        line.push_back("-p");
    line.push_back(mvaname);
    const buildrun r = runbuildmva(line);
    ASSERT_EQ(r.status, 0) << what << ": " << r.out;
    EXPECT_EQ(r.out, progress(frames)) << what;

    mvareplay replay;
    ASSERT_EQ(replay.open(mvaname), "") << what;
    ASSERT_EQ(replay.framecount, (unsigned)frames) << what;
    EXPECT_EQ(replay.speed, 1) << what;
    for (int i = 0; i < frames; i++) {
        ASSERT_EQ(replay.frame(), "") << what << ", frame " << i;
        fliframe want = expected(i);
        if (nopalette)
            want.palette.assign(768, 0);  // no palette chunk ever reaches the DAC
        const std::string difference = replay.compare(want, true);
        ASSERT_EQ(difference, "") << what << ", frame " << i
                                  << replay.writemismatch(want, what + "-frame" + std::to_string(i));
    }
    EXPECT_EQ(replay.at, replay.file.size()) << what << ": bytes behind the last frame";
}

TEST(ConvertEndToEnd, SamplesReplayExactlyInEveryWindow)
{
    tempfolder folder;
    for (int s = 0; s < fli::samplecount; s++) {
        const fli::sample& sample = fli::samples[s];
        std::string error;
        ASSERT_TRUE(fli::writesample(folder.path, sample, error)) << error;
        const std::string name = folder.path + "/" + sample.name;
        auto drawn = [&](int i) {
            fliframe f{std::vector<uint8_t>(64000), std::vector<uint8_t>(768)};
            sample.draw(i, f.pixels.data(), f.palette.data());
            return f;
        };
        for (const window& w : windows)
            convertandreplay(name, w.args, false, sample.frames, drawn,
                             std::string(sample.name) + ", " + w.name);
        convertandreplay(name, {}, true, sample.frames, drawn,
                         std::string(sample.name) + " without palettes");
        convertandreplay(name, {"8", "10", "100", "50"}, true, sample.frames, drawn,
                         std::string(sample.name) + " in a window without palettes");
    }
}

// What the first frame leaves unset starts as colour 0 on a black palette.
TEST(ConvertEndToEnd, UnsetPixelsAndColoursStartBlack)
{
    tempfolder folder;
    const fli::bytes colour = fli::chunk(flicolour, {1, 0, 1, 1, 63, 0, 0});
    const fli::bytes line = fli::chunk(flidelta, {5, 0, 1, 0, 1, 10, 3, 1, 1, 1});
    fli::bytes file = fli::header(2);
    for (const fli::bytes& f : {fli::frame({colour, line}), fli::frame({})})
        file.insert(file.end(), f.begin(), f.end());
    writefile(folder.path + "/dot.fli", file);
    fliframe expected{std::vector<uint8_t>(64000, 0), std::vector<uint8_t>(768, 0)};
    expected.palette[3] = 63;
    for (int x = 10; x < 13; x++)
        expected.pixels[5 * 320 + x] = 1;
    convertandreplay(
        folder.path + "/dot.fli", {}, false, 2, [&](int) { return expected; }, "dot.fli");
}

// Frame numbers from 32768 on are negative in the packing's 16-bit count and so are packed as
// frame 0 is (whole palette, every quad written): the pictures must stay right all the same.
TEST(ConvertEndToEnd, FrameNumbersPast32767)
{
    tempfolder folder;
    const int frames = 32771;
    auto values = [](int i) { return fli::bytes{(uint8_t)i, (uint8_t)(i >> 8), 7, (uint8_t)(i * 3)}; };
    auto line0 = [&](int i) {
        fli::bytes data = {0, 0, 1, 0, 1, 0, 4};
        for (uint8_t v : values(i))
            data.push_back(v);
        return fli::chunk(flidelta, data);
    };
    fli::bytes palette(768);
    for (int c = 0; c < 768; c++)
        palette[c] = (uint8_t)(c * 5 % 64);
    fli::bytes colours = {1, 0, 0, 0};
    for (uint8_t v : palette)
        colours.push_back(v);
    fli::bytes file = fli::header(frames);
    auto add = [&](const fli::bytes& f) { file.insert(file.end(), f.begin(), f.end()); };
    const std::vector<int> changes = {0, 32766, 32767, 32768, 32769};
    for (int i = 0; i < frames; i++) {
        if (i == 0)
            add(fli::frame({fli::chunk(flicolour, colours), line0(i)}));
        else if (i == 32768)
            add(fli::frame({fli::chunk(flicolour, {1, 0, 9, 1, 1, 2, 3}), line0(i)}));
        else if (std::find(changes.begin(), changes.end(), i) != changes.end())
            add(fli::frame({line0(i)}));
        else
            add(fli::frame({}));
    }
    writefile(folder.path + "/long.fli", file);
    const std::string mvaname = folder.path + "/long.mva";
    const buildrun r = runbuildmva({folder.path + "/long.fli", "0", "0", "4", "1", mvaname});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, progress(frames));

    mvareplay replay;
    ASSERT_EQ(replay.open(mvaname), "");
    ASSERT_EQ(replay.framecount, (unsigned)frames);
    int last = 0;
    for (int i = 0; i < frames; i++) {
        const size_t record = replay.at;
        ASSERT_EQ(replay.frame(), "") << "frame " << i;
        if (std::find(changes.begin(), changes.end(), i) != changes.end())
            last = i;
        if (i == 32768)
            palette[27] = 1, palette[28] = 2, palette[29] = 3;
        const fli::bytes want = values(last);
        for (int x = 0; x < 4; x++)
            ASSERT_EQ(replay.pixel(x, 0), want[x]) << "frame " << i << ", pixel " << x;
        ASSERT_EQ(fli::bytes(replay.dac, replay.dac + 768), palette) << "frame " << i;
        // Packed as frame 0 is: the whole palette first.
        const bool whole =
            replay.file[record + 4] == 0x30 && replay.file[record + 5] == 0 && replay.file[record + 6] == 255;
        ASSERT_EQ(whole, i == 0 || i >= 32768) << "frame " << i;
    }
}

TEST(ConvertEndToEnd, RealAnimationMatchesFfmpeg)
{
    const std::string name = std::string(MVA_SHARED_FLI) + "/a.fli";
    if (access(name.c_str(), R_OK) != 0)
        GTEST_SKIP() << name << " is not here";
    if (!haveffmpeg())
        GTEST_SKIP() << "no ffmpeg to decode " << name << " independently";
    const std::vector<fliframe> decoded = ffmpegframes(name);
    ASSERT_EQ(openfli(name.c_str()), fliopened);
    const int frames = fliframecount;
    closefli();
    ASSERT_GE((int)decoded.size(), frames);
    auto expected = [&](int i) { return decoded[i]; };
    for (const window& w : windows)
        convertandreplay(name, w.args, false, frames, expected, std::string("a.fli, ") + w.name);
    convertandreplay(name, {}, true, frames, expected, "a.fli without palettes");
}

}  // namespace
