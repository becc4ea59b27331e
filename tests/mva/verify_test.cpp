// tests/mva/verify_test.cpp: mva verify passes on converted samples (and on the real a.fli when
// it is there) and names the first difference when one byte of the MVA is changed: a pixel in
// the page or a colour of the palette, or a frame the MVA does not have.
#include "tests/mva/mvatest.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/fli/samples.h"
#include "hosted/mvascan.h"
#include <filesystem>

namespace {

class verifysample : public testing::TestWithParam<const char*> { };

TEST_P(verifysample, passesonitsconversion)
{
    std::string fli = GetParam();
    if (fli.find('/') == std::string::npos)
        fli = writesample(GetParam());
    else if (!std::filesystem::exists(fli))
        GTEST_SKIP() << fli << " is not here";
    const int frames = (int)decodefli(fli).size();
    ASSERT_EQ(runbuildmva({fli, temppath("out.mva")}).status, 0);
    runresult r = runmva({"verify", fli, temppath("out.mva")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Every picture identical; frames held by scattered palette changes may follow, named.
    const std::string identical = std::to_string(frames) + " frames identical";
    EXPECT_EQ(r.out.substr(0, identical.size()), identical) << r.out;
    EXPECT_TRUE(r.out == identical + "\n" || r.out.find("; ") == identical.size()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(verify, verifysample,
                         testing::Values("fullmotion.fli", "sprites.fli", "repeats.fli", "edges.fli",
                                         MVA_SHARED_FLI "/a.fli"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             std::string name = std::filesystem::path(i.param).stem().string();
                             return i.param[0] == '/' ? "real" + name : name;
                         });

// Three frames of colour 3 on a palette of colour k = k & 63, k >> 2, 63 - (k & 63); frames 1
// and 2 have colour 9 at x 101, y 50 (plane 1). extra: a fourth frame like the third.
std::string smallfli(const char* name, bool extra)
{
    std::vector<uint8_t> pixels(64000, 3), palette(768);
    for (int k = 0; k < 256; k++) {
        palette[3 * k] = (uint8_t)(k & 63);
        palette[3 * k + 1] = (uint8_t)(k >> 2);
        palette[3 * k + 2] = (uint8_t)(63 - (k & 63));
    }
    fli::writer w;
    const std::string path = temppath(name);
    EXPECT_TRUE(w.open(path.c_str()));
    w.add(pixels.data(), palette.data());
    pixels[50 * 320 + 101] = 9;
    w.add(pixels.data(), palette.data());
    w.add(pixels.data(), palette.data());
    if (extra)
        w.add(pixels.data(), palette.data());
    EXPECT_TRUE(w.close());
    return path;
}

TEST(verify, namesthefirstdifferentpixel)
{
    const std::string fli = smallfli("small.fli", false);
    ASSERT_EQ(runbuildmva({fli, temppath("small.mva")}).status, 0);
    bytes file = readfile(temppath("small.mva"));
    // The value 9 in frame 1's Plane 1 chunk is the pixel's: make it 10.
    mvascan scan = scanmva(file, true);
    ASSERT_EQ(scan.frames.size(), 3u);
    size_t at = 0;
    for (const mvachunk& c : scan.frames[1].chunks)
        if (c.code == 0x21)
            for (size_t p = c.offset; p < c.offset + c.size; p++)
                if (file[p] == 9)
                    at = p;
    ASSERT_NE(at, 0u) << "frame 1 writes the pixel in plane 1";
    file[at] = 10;
    writefile(temppath("small.mva"), file);
    runresult r = runmva({"verify", fli, temppath("small.mva")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "frame 1, x 101, y 50: expected colour 9, got 10\n");
}

TEST(verify, namesthefirstdifferentcolour)
{
    const std::string fli = smallfli("small.fli", false);
    ASSERT_EQ(runbuildmva({fli, temppath("small.mva")}).status, 0);
    bytes file = readfile(temppath("small.mva"));
    // Frame 0's palette chunk starts at 36; colour 7's green is 3 + 7 * 3 + 1 bytes into it.
    ASSERT_EQ(file[36], 0x30);
    ASSERT_EQ(file[36 + 3 + 22], 1);
    file[36 + 3 + 22] = 2;
    writefile(temppath("small.mva"), file);
    runresult r = runmva({"verify", fli, temppath("small.mva")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "frame 0, colour 7: expected 7 1 56, got 7 2 56\n");
}

TEST(verify, aframethemvadoesnothaveisadifference)
{
    ASSERT_EQ(runbuildmva({smallfli("three.fli", false), temppath("three.mva")}).status, 0);
    const std::string four = smallfli("four.fli", true);
    runresult r = runmva({"verify", four, temppath("three.mva")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "frame 3: not shown: the MVA shows 3 frames, the FLI has 4\n");
    runresult back = runmva({"verify", temppath("three.fli"), temppath("three.mva")});
    EXPECT_EQ(back.status, 0) << back.out;
}

// buildmva passes FLI colour values above 63 on; the DAC keeps their low 6 bits, and so does
// every subcommand: the file is not damaged, and it is the FLI's picture.
TEST(verify, colourvaluesabove63areasthedacreadsthem)
{
    std::vector<uint8_t> pixels(64000, 3), palette(768, 0);
    palette[9] = 64 + 20;  // colour 3's red: 20 on the DAC
    palette[10] = 255;     // its green: 63
    fli::writer w;
    ASSERT_TRUE(w.open(temppath("high.fli").c_str()));
    w.add(pixels.data(), palette.data());
    ASSERT_TRUE(w.close());
    ASSERT_EQ(runbuildmva({temppath("high.fli"), temppath("high.mva")}).status, 0);
    runresult v = runmva({"verify", "high.fli", "high.mva"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out, "1 frames identical\n");
    runresult i = runmva({"info", "high.mva"});
    EXPECT_EQ(i.status, 0) << i.out;
    EXPECT_NE(i.out.find("Warning     2 colour values above 63 (the first, 84, at byte"), std::string::npos)
        << i.out;
    runresult r = runmva({"render", "high.mva", "high%d.png", "--square-pixels"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A valid file that would play for days is stopped at the refreshes allowed.
TEST(verify, stopsatthemaximumofrefreshes)
{
    const std::string fli = smallfli("small.fli", false);
    ASSERT_EQ(runbuildmva({fli, temppath("small.mva"), "-s32767"}).status, 0);
    runresult r = runmva({"verify", "small.fli", "small.mva", "--max-refreshes", "1000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mva verify: small.mva: stopped after 1000 refreshes"), std::string::npos) << r.err;
}

TEST(verify, refusesfilesitcannotread)
{
    const std::string fli = smallfli("small.fli", false);
    ASSERT_EQ(runbuildmva({fli, temppath("small.mva")}).status, 0);
    runresult nofli = runmva({"verify", "nothere.fli", "small.mva"});
    EXPECT_EQ(nofli.status, 1);
    EXPECT_NE(nofli.err.find("\"nothere.fli\" cannot be opened"), std::string::npos) << nofli.err;
    runresult notfli = runmva({"verify", "small.mva", "small.mva"});
    EXPECT_EQ(notfli.status, 1);
    EXPECT_NE(notfli.err.find("is not an FLI file"), std::string::npos) << notfli.err;
    bytes file = readfile(temppath("small.mva"));
    file.resize(file.size() - 3);
    writefile(temppath("cut.mva"), file);
    runresult cut = runmva({"verify", fli, "cut.mva"});
    EXPECT_EQ(cut.status, 2);
    EXPECT_NE(cut.out.find("damaged at byte 16"), std::string::npos) << cut.out;
}

// Timing: frame 1 changes its colours in runs of one (every other colour), each run a Palette
// chunk that waits for a retrace of its own. Within the refreshes a frame stays, the chunks cost
// nothing; beyond them, the frame before stays longer and frame 1 is shown late.
TEST(verify, framesheldbypalettechunksareshownlate)
{
    const struct {
        int runs, speed;
        bool late;
    } cases[] = {{0, 2, false}, {1, 2, false}, {4, 6, false}, {40, 2, true}, {40, 11, true}};
    for (const auto& c : cases) {
        std::vector<uint8_t> pixels(64000, 3), palette(768, 10);
        fli::writer w;
        const std::string fli = temppath("runs.fli");
        ASSERT_TRUE(w.open(fli.c_str()));
        w.add(pixels.data(), palette.data());
        for (int r = 0; r < c.runs; r++)
            palette[3 * (2 * r)] = 40;
        pixels[0] = 4;
        w.add(pixels.data(), palette.data());
        pixels[1] = 4;
        w.add(pixels.data(), palette.data());
        ASSERT_TRUE(w.close());
        ASSERT_EQ(runbuildmva({fli, temppath("runs.mva"), "-s" + std::to_string(c.speed)}).status, 0);
        const std::string what = std::to_string(c.runs) + " runs at speed " + std::to_string(c.speed);
        runresult r = runmva({"verify", "runs.fli", "runs.mva"});
        runresult strict = runmva({"verify", "--strict-timing", "runs.fli", "runs.mva"});
        EXPECT_EQ(r.status, 0) << what << r.out;
        if (!c.late) {
            EXPECT_EQ(r.out, "3 frames identical\n") << what;
            EXPECT_EQ(strict.status, 0) << what;
            continue;
        }
        // The frame before waits for about one retrace a run beyond the refreshes it stays anyway.
        const int stays = std::max(1, c.speed - 1);
        int by = 0;
        ASSERT_EQ(sscanf(r.out.c_str(), "3 frames identical; 1 shown late, longest by %i refreshes", &by), 1)
            << what << r.out;
        EXPECT_GE(by, c.runs - stays - 1) << what;
        EXPECT_LE(by, c.runs - stays + 2) << what;
        EXPECT_EQ(strict.status, 2) << what;
        EXPECT_EQ(strict.out, r.out) << what;
        // Frame 0 is the one held: frame 1's chunks load while it is on display.
        EXPECT_NE(r.err.find("stayed longer than their speed asks (refreshes more): 0 (+" +
                             std::to_string(by) + ")\n"),
                  std::string::npos)
            << what << r.err;
    }
}

// Inputs verify cannot judge: a clear message and a status, in one table.
TEST(verify, hostileinputsgetamessageandastatus)
{
    const std::string fli = smallfli("small.fli", false);
    ASSERT_EQ(runbuildmva({fli, temppath("small.mva")}).status, 0);
    bytes flc = readfile(fli);
    flc[4] = 0x12;
    writefile(temppath("anim.flc"), flc);
    struct testcase {
        std::vector<std::string> arguments;
        int status;
        const char* message;  // in standard output or error
    } cases[] = {
        {{"small.fli", "small.fli"},
         2,
         "not an MVA file but an FLI animation: run `mva make` or `buildmva` first"},
        {{"small.fli", "/dev/zero"}, 1, "mva verify: cannot read \"/dev/zero\": not a regular file"},
        {{"small.fli", "."}, 1, "mva verify: cannot read \".\": Is a directory"},
        {{"anim.flc", "small.mva"}, 1, "is not an FLI file"},
        {{"small.fli", "small.mva", "--max-refreshes", "-5"}, 1, "--max-refreshes"},
        {{"small.fli"}, 1, "MVA is required"},
    };
    for (const testcase& c : cases) {
        std::vector<std::string> arguments = {"verify"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        runresult r = runmva(arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments.back() << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos)
            << c.arguments.back() << ": " << r.out << r.err;
    }
}

}  // namespace
