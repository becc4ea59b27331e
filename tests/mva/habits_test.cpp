// tests/mva/habits_test.cpp: the habits mva shares with the tools people know: -y and -n on
// every command that writes, output names that say what they hold, DOS names told of, files
// given the wrong way round named, command line errors headed by the command, GIF89a headers,
// --rate beside --fps, and one rate for picture sequences in make and import.
#include "tests/mva/mvatest.h"
#include "hosted/pictures.h"
#include "tools/mva/outputs.h"
#include <stdio.h>
#include <filesystem>

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample sprites.fli and its MVA, made by buildmva, in the test's folder.
void spritesfiles()
{
    writesample("sprites.fli");
    ASSERT_EQ(runbuildmva({temppath("sprites.fli"), temppath("sprites.mva")}).status, 0);
}

TEST(habits, dosnamesaresuggestedforlongnames)
{
    const struct {
        const char* path;
        const char* suggested;  // empty: a DOS name already
    } cases[] = {
        {"ANIM.MVA", ""},
        {"anim.mva", ""},  // DOS does not tell case
        {"out/12345678.FLI", ""},
        {"noext", ""},
        {"my-holiday-animation.MVA", "MY-HOLID.MVA"},
        {"dir/123456789.mva", "12345678.MVA"},
        {"long.name.fli", "LONGNAME.FLI"},  // one dot only
        {"a b+c.mva", "ABC.MVA"},           // characters DOS refuses left out
        {"anim.mpeg", "ANIM.MPE"},
        {"+.mva", "ANIM.MVA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dosname(c.path), c.suggested) << c.path;
        EXPECT_EQ(dosnamenote(c.path, "MVA").empty(), *c.suggested == 0) << c.path;
    }
    EXPECT_EQ(dosnamenote("", "FLI"), "");  // no FLI kept: nothing to tell
    EXPECT_TRUE(has(dosnamenote("my-holiday-animation.MVA", "MVA"),
                    "as MY-HOLID.MVA (DOSBox would list it as MY-HOL~1.MVA)"))
        << dosnamenote("my-holiday-animation.MVA", "MVA");
}

// -n keeps an output that exists and writes nothing; -y, like no option, replaces it.
TEST(habits, nooverwritekeepsanoutputandoverwritereplacesit)
{
    spritesfiles();
    const struct {
        std::vector<std::string> arguments;
        const char* output;  // the file that exists before the run
    } cases[] = {
        {{"render", "sprites.mva", "out.gif"}, "out.gif"},
        {{"render", "sprites.mva", "f%02d.png"}, "f05.png"},  // one picture of the sequence is enough
        {{"import", "sprites.gif", "out.fli"}, "out.fli"},
#ifdef MVA_HAVE_MAKE
        {{"make", "sprites.fli", "out.MVA"}, "out.MVA"},
        {{"make", "sprites.fli", "new.MVA", "--keep-fli", "kept.fli"}, "kept.fli"},
#endif
    };
    ASSERT_EQ(runmva({"render", "sprites.mva", "sprites.gif"}).status, 0);
    const bytes old = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        for (const char* flag : {"-n", "--no-overwrite"}) {
            writefile(temppath(c.output), old);
            std::vector<std::string> arguments = c.arguments;
            arguments.push_back(flag);
            runresult r = runmva(arguments);
            EXPECT_EQ(r.status, 1) << c.output << " " << flag << ": " << r.err;
            EXPECT_TRUE(
                has(r.err, "\"" + std::string(c.output) + "\" exists and -n (--no-overwrite) keeps it"))
                << r.err;
            EXPECT_EQ(readfile(temppath(c.output)), old) << c.output << " " << flag;
        }
        for (const char* flag : {"-y", "--overwrite", ""}) {
            writefile(temppath(c.output), old);
            std::vector<std::string> arguments = c.arguments;
            if (*flag)
                arguments.push_back(flag);
            runresult r = runmva(arguments);
            EXPECT_EQ(r.status, 0) << c.output << " " << flag << ": " << r.err;
            EXPECT_NE(readfile(temppath(c.output)), old) << c.output << " " << flag;
        }
    }
    runresult both = runmva({"render", "sprites.mva", "out.gif", "-y", "-n"});
    EXPECT_EQ(both.status, 1);
    EXPECT_TRUE(has(both.err, "mva render: --overwrite excludes --no-overwrite")) << both.err;
}

// An output whose name says another kind than the command writes is refused, with the name to
// use, and nothing is written.
TEST(habits, outputnamessaywhattheyhold)
{
    spritesfiles();
    ASSERT_EQ(runmva({"render", "sprites.mva", "sprites.gif"}).status, 0);
    const struct {
        std::vector<std::string> arguments;
        const char* refused;
        const char* message;
    } cases[] = {
        {{"import", "sprites.gif", "out.gif"},
         "out.gif",
         "\"out.gif\" would hold an FLI file, whatever its name says: give a name ending in .FLI (such as "
         "out.FLI)"},
        {{"import", "sprites.gif", "out"}, "out", "give a name ending in .FLI (such as out.FLI)"},
#ifdef MVA_HAVE_MAKE
        {{"make", "sprites.fli", "out.gif"},
         "out.gif",
         "\"out.gif\" would hold an MVA file, whatever its name says: give a name ending in .MVA (such as "
         "out.MVA); "
         "mva render out.MVA out.gif then makes the gif file from it"},
        {{"make", "sprites.fli", "out.MVA", "--keep-fli", "kept.MVA"}, "kept.MVA", "would hold an FLI file"},
#endif
        {{"render", "sprites.mva", "out.png"},
         "out.png",
         "its ending chooses what is written, and \"out.png\""},
    };
    for (const auto& c : cases) {
        runresult r = runmva(c.arguments);
        EXPECT_EQ(r.status, 1) << c.refused << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(temppath(c.refused))) << c.refused;
        EXPECT_FALSE(std::filesystem::exists(temppath("out.MVA"))) << c.refused;
    }
}

#ifdef MVA_HAVE_MAKE
TEST(habits, makenoteslongnamesfordos)
{
    spritesfiles();
    runresult r = runmva({"make", "sprites.fli", "my-holiday-animation.MVA", "--keep-fli", "holiday.fli"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "mva make: note: \"my-holiday-animation.MVA\" is not a DOS name")) << r.err;
    EXPECT_TRUE(has(r.err, "copy the MVA to the DOS disk or DOSBox folder as MY-HOLID.MVA")) << r.err;
    EXPECT_FALSE(has(r.err, "holiday.fli\" is not")) << r.err;
    runresult nofli = runmva({"make", "sprites.fli", "another-long-name.MVA"});
    ASSERT_EQ(nofli.status, 0) << nofli.err;
    EXPECT_TRUE(has(nofli.err, "as ANOTHER-.MVA")) << nofli.err;
    EXPECT_FALSE(has(nofli.err, "the FLI")) << nofli.err;
    runresult shortnames = runmva({"make", "sprites.fli", "anim.mva", "--keep-fli", "a-very-long-name.fli"});
    ASSERT_EQ(shortnames.status, 0) << shortnames.err;
    EXPECT_FALSE(has(shortnames.err, "\"anim.mva\" is not")) << shortnames.err;
    EXPECT_TRUE(has(shortnames.err, "copy the FLI to the DOS disk or DOSBox folder as A-VERY-L.FLI"))
        << shortnames.err;
}
#endif

TEST(habits, verifynamesfilesgiventhewrongwayround)
{
    spritesfiles();
    runresult r = runmva({"verify", "sprites.mva", "sprites.fli"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(
        r.err, "mva verify: the two files are the wrong way round: \"sprites.mva\" is the MVA file and "
               "\"sprites.fli\" the FLI animation; the FLI comes first: mva verify sprites.fli sprites.mva"))
        << r.err;
    EXPECT_EQ(runmva({"verify", "sprites.fli", "sprites.mva"}).status, 0);
}

TEST(habits, commandlineerrorsareheadedbythecommand)
{
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"info"}, "mva info: FILE is required; mva info --help tells more"},
        {{"render", "a.mva", "b.gif", "--bogus"},
         "mva render: The following argument was not expected: --bogus"},
        {{"import", "a.gif", "b.fli", "--dither", "sideways"}, "mva import: --dither: "},
        {{"verify", "a.fli"}, "mva verify: MVA is required"},
        {{"play", "a.mva", "--scale", "9"}, "mva play: --scale: "},
    };
    for (const auto& c : cases) {
        runresult r = runmva(c.arguments);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
    }
}

TEST(habits, renderedgifssaygif89a)
{
    spritesfiles();
    ASSERT_EQ(runmva({"render", "sprites.mva", "out.gif"}).status, 0);
    const bytes gif = readfile(temppath("out.gif"));
    ASSERT_GE(gif.size(), 6u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
}

#ifdef MVA_HAVE_MAKE
// The length the timing line of make or import gives: "..., N MVA frames, 4.280 s".
double seconds(const std::string& err)
{
    const size_t at = err.find(" MVA frames, ");
    return at == std::string::npos ? -1 : atof(err.c_str() + at + 13);
}

// --fps re-times (the length follows the pictures), --rate keeps the length.
TEST(habits, ratekeepsthelengthandfpsretimes)
{
    spritesfiles();
    runresult plain = runmva({"make", "sprites.fli", "plain.MVA"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const double length = seconds(plain.err);
    ASSERT_GT(length, 1.0) << plain.err;
    for (const char* rate : {"10", "25", "7.5"}) {
        runresult r = runmva({"make", "sprites.fli", "rate.MVA", "--rate", rate});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(seconds(r.err), length, 1 / 70.0) << rate << ": " << r.err;
    }
    runresult fps = runmva({"make", "sprites.fli", "fps.MVA", "--fps", "10"});
    ASSERT_EQ(fps.status, 0) << fps.err;
    EXPECT_NEAR(seconds(fps.err), 6.0, 1 / 70.0) << fps.err;  // the sample's 60 pictures
    runresult both = runmva({"make", "sprites.fli", "both.MVA", "--fps", "10", "--rate", "10"});
    EXPECT_EQ(both.status, 1);
    EXPECT_TRUE(has(both.err, "mva make: --fps excludes --rate")) << both.err;
}

// A folder of pictures has no times: make and import both give it 25 a second.
TEST(habits, sequencesplayatonerateinmakeandimport)
{
    std::filesystem::create_directories(temppath("seq"));
    uint8_t dac[768] = {};
    std::vector<uint8_t> pixels(320 * 200);
    std::string message;
    for (int n = 0; n < 5; n++) {
        dac[3 * n] = 63;
        std::fill(pixels.begin(), pixels.end(), (uint8_t)n);
        char name[32];
        snprintf(name, sizeof name, "seq/p%i.png", n);
        ASSERT_TRUE(writepng(temppath(name), name, 320, 200, pixels.data(), dac, message)) << message;
    }
    runresult made = runmva({"make", "seq", "seq.MVA"});
    ASSERT_EQ(made.status, 0) << made.err;
    runresult imported = runmva({"import", "seq", "seq.fli"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NEAR(seconds(made.err), 5 / 25.0, 1 / 70.0) << made.err;
    EXPECT_NEAR(seconds(imported.err), 5 / 25.0, 1 / 70.0) << imported.err;
}

// --fit crop says what it cut from a picture wider than the display's 4:3.
TEST(habits, cropsayswhatitcut)
{
    gifwriter gif;
    std::string message;
    ASSERT_TRUE(gif.open(temppath("wide.gif"), "wide.gif", 640, 200, message)) << message;
    std::vector<uint8_t> pixels(640 * 200, 1);
    uint8_t dac[768] = {0, 0, 0, 63, 63, 63};
    ASSERT_TRUE(gif.add(pixels.data(), dac, 10, message)) << message;
    ASSERT_TRUE(gif.close(message)) << message;
    runresult r = runmva({"make", "wide.gif", "wide.MVA", "--fit", "crop"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 640 x 200 square pixels to 4:3: the middle 267 x 200.
    EXPECT_TRUE(has(
        r.err, "mva make: --fit crop kept the middle 267 x 200 of 640 x 200: 186 columns cut at the left, "
               "187 at the right\n"))
        << r.err;
}
#endif

}  // namespace
