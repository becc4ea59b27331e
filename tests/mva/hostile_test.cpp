// tests/mva/hostile_test.cpp: mva make and mva import on hostile and damaged inputs, each made
// here and small: playlists, lists of other files, pipes and devices are refused by name before
// anything is read; pictures claiming huge sizes, too many pixels or too long a picture are
// refused from their headers; damage stops the run with status 2 (or, with --keep-going, is
// told); a run ended by a signal leaves nothing behind, also in $TMPDIR however long its name;
// make and import read a file alike. Then buildmva's lock on its output.
#include "tests/mva/mvatest.h"
#include "fuzz/hostilemedia.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

std::string inthefolder(const std::string& command) { return "cd '" + tempfolder() + "' && " + command; }

// Every name in a folder but the captured output of the runs.
std::vector<std::string> namesin(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, error))
        if (e.path().filename().string().rfind(".std", 0) != 0)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A GIF of 30 frames of 160 x 120 made by FFmpeg's own encoder.
bool videogif(const std::string& name)
{
    return runshell(
               inthefolder("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -frames 30 " + name))
               .status == 0;
}

// A folder of three PNG pictures, the second cut short.
bool folderwithacutpicture(const std::string& folder)
{
    fs::create_directories(temppath(folder));
    if (runshell(
            inthefolder("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames 3 " + folder + "/p%d.png"))
            .status != 0)
        return false;
    bytes b = readfile(temppath(folder + "/p2.png"));
    b.resize(300);
    writefile(temppath(folder + "/p2.png"), b);
    return true;
}

// The file with one bit in every 3000 bytes flipped in its second half.
void flipbits(const std::string& from, const std::string& to)
{
    bytes b = readfile(temppath(from));
    uint32_t seed = 12345;
    for (size_t i = b.size() / 2; i < b.size(); i += 3000) {
        seed = seed * 1103515245u + 12345u;
        b[i] ^= (uint8_t)(1u << (seed >> 16) % 8);
    }
    writefile(temppath(to), b);
}

struct hostilecase {
    const char* name;
    std::function<void()> make;        // writes the input into the test's folder
    std::vector<std::string> command;  // after "make" or "import"
    int status;
    const char* message;
};
void PrintTo(const hostilecase& c, std::ostream* os) { *os << c.name; }

const hostilecase hostilecases[] = {
    {"playlistthatnamesitself",
     [] { writefile(temppath("self.m3u8"), hostile::selfplaylist("self.m3u8")); },
     {"self.m3u8"},
     1,
     "Apple HTTP Live Streaming (FFmpeg's \"hls\"), not an input of mva"},
    {"liveplaylist",
     [] { writefile(temppath("live.m3u8"), hostile::liveplaylist("live.m3u8")); },
     {"live.m3u8"},
     1,
     "(FFmpeg's \"hls\"), not an input of mva"},
    {"listofotherfiles",
     [] { writefile(temppath("list.ffconcat"), hostile::concatlist()); },
     {"list.ffconcat"},
     1,
     "(FFmpeg's \"concat\"), not an input of mva"},
    {"tinyframesonahugescreen",
     [] { writefile(temppath("screen.gif"), hostile::tinyframesgif(8192, 8192, 20, 10)); },
     {"screen.gif"},
     1,
     "has pictures of 8192 x 8192 pixels: mva takes pictures of at most"},
    {"pngheaderclaiminghugesize",
     [] { writefile(temppath("huge.png"), hostile::hugepngheader(16000, 16000)); },
     {"huge.png"},
     1,
     "has pictures of 16000 x 16000 pixels"},
    {"gifheaderclaiminghugesize",
     [] { writefile(temppath("huge.gif"), hostile::hugegifheader(16000, 16000)); },
     {"huge.gif"},
     1,
     "has pictures of 16000 x 16000 pixels"},
    {"pictureshownfortenminutes",
     [] { writefile(temppath("long.gif"), hostile::tinyframesgif(16, 16, 3, 65000)); },
     {"long.gif"},
     1,
     "shows picture 1 for 650.00 s, longer than the 60 s that --max-gap allows"},
    {"morepixelsthanallowed",
     [] { writefile(temppath("many.gif"), hostile::tinyframesgif(64, 64, 10, 10)); },
     {"many.gif", "--max-pixels", "20000"},
     1,
     "more than the 20 000 pixels that --max-pixels allows"},
    {"fifo",
     [] { ASSERT_EQ(mkfifo(temppath("fifo.gif").c_str(), 0600), 0); },
     {"fifo.gif"},
     1,
     "cannot read \"fifo.gif\": not a regular file"},
    {"linktoadevice",
     [] { fs::create_symlink("/dev/zero", temppath("zero.gif")); },
     {"zero.gif"},
     1,
     "cannot read \"zero.gif\": not a regular file"},
    {"gifcutinhalf",
     [] {
         ASSERT_TRUE(videogif("whole.gif"));
         bytes b = readfile(temppath("whole.gif"));
         b.resize(b.size() / 2);
         writefile(temppath("cut.gif"), b);
     },
     {"cut.gif"},
     2,
     "\"cut.gif\" is damaged at picture 15: the file is cut short"},
    {"gifwithflippedbits",
     [] {
         ASSERT_TRUE(videogif("whole.gif"));
         flipbits("whole.gif", "flipped.gif");
     },
     {"flipped.gif"},
     2,
     "\"flipped.gif\" is damaged at picture "},
    {"pngwithoutitspicture",
     [] { writefile(temppath("empty.png"), hostile::hugepngheader(4, 4)); },
     {"empty.png"},
     2,
     "\"empty.png\" is damaged at picture 1: "},
    {"pictureofafoldercutshort",
     [] { ASSERT_TRUE(folderwithacutpicture("cut")); },
     {"cut"},
     2,
     "\"cut/p2.png\" is damaged at picture 2: "},
};

class hostileinput : public testing::TestWithParam<hostilecase> { };

// Each refused with its message and status by both commands, nothing written, nothing left.
TEST_P(hostileinput, isrefusedwithamessagebymakeandimport)
{
    const hostilecase& c = GetParam();
    c.make();
    for (const char* command : {"make", "import"}) {
        const std::string out = command == std::string("make") ? "out.MVA" : "out.fli";
        const std::vector<std::string> before = namesin(tempfolder());
        std::vector<std::string> arguments = {command, c.command[0], out};
        arguments.insert(arguments.end(), c.command.begin() + 1, c.command.end());
        runresult r = runmva(arguments);
        EXPECT_EQ(r.status, c.status) << command << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << command << ": " << r.err;
        EXPECT_EQ(namesin(tempfolder()), before) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(hostile, hostileinput, testing::ValuesIn(hostilecases),
                         [](const testing::TestParamInfo<hostilecase>& i) {
                             return std::string(i.param.name);
                         });

// With --keep-going a damaged source makes what could be decoded, and says so.
TEST(hostile, keepgoingmakeswhatcouldbedecodedandtellsthedamage)
{
    ASSERT_TRUE(videogif("whole.gif"));
    flipbits("whole.gif", "flipped.gif");
    for (const char* command : {"make", "import"}) {
        const std::string out = command == std::string("make") ? "out.MVA" : "out.fli";
        runresult r = runmva({command, "flipped.gif", out, "--keep-going"});
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_NE(r.err.find("warning: the input is damaged ("), std::string::npos)
            << command << ": " << r.err;
        EXPECT_TRUE(fs::exists(temppath(out))) << command;
    }
    // Nothing that could be decoded is still a damaged input (found by the media fuzzer).
    writefile(temppath("empty.png"), hostile::hugepngheader(4, 4));
    runresult empty = runmva({"make", "empty.png", "empty.MVA", "--keep-going"});
    EXPECT_EQ(empty.status, 2) << empty.err;
    EXPECT_NE(empty.err.find("holds no picture that could be decoded (the first damage at picture 1"),
              std::string::npos)
        << empty.err;
    ASSERT_TRUE(folderwithacutpicture("cut"));
    runresult r = runmva({"make", "cut", "out.MVA", "--keep-going"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the first at picture 2: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("): 1 of its 3 pictures lost"), std::string::npos) << r.err;
}

// An FLI is judged as buildmva judges it: cut inside a frame, make refuses it as damaged.
TEST(hostile, makerefusesanflithatbuildmvarefuses)
{
    const std::string fli = writesample("sprites.fli");
    bytes b = readfile(fli);
    b.resize(b.size() * 2 / 3);
    writefile(temppath("cut.fli"), b);
    const int buildmva = runbuildmva({temppath("cut.fli"), temppath("cut.mva")}).status;
    ASSERT_EQ(buildmva, 3);
    fs::remove(temppath("cut.mva"));
    runresult r = runmva({"make", "cut.fli", "out.MVA"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("\"cut.fli\" is damaged: buildmva refuses it (status 3): readframe returned error"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(temppath("out.MVA")));
}

// A pipe on standard input that gives nothing ends after the wait asked for.
TEST(hostile, astalledstandardinputendsafterthewait)
{
    ASSERT_EQ(mkfifo(temppath("stalled").c_str(), 0600), 0);
    // Opened for reading and writing: a writer that never writes.
    runresult r = runshell(inthefolder("'" MVA_PROGRAM "' make - out.MVA --input-wait 0.3 <>stalled"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("standard input gave nothing for 0.3 s"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(temppath("out.MVA")));
}

// Delays under 2/100 s are shown as 1/10 s, as browsers show them, by make and import alike;
// and both see the same colours in the same file.
TEST(hostile, makeandimportreadafilealike)
{
    writefile(temppath("short.gif"), hostile::tinyframesgif(16, 16, 10, 1));
    ASSERT_TRUE(videogif("colours.gif"));
    for (const char* input : {"short.gif", "colours.gif"}) {
        runresult made = runmva({"make", input, "out.MVA", "--keep-fli", "made.fli"});
        ASSERT_EQ(made.status, 0) << made.err;
        runresult imported =
            runmva({"import", input, "imported.fli", "--palette", "shared", "--dither", "none"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        const bytes a = readfile(temppath("made.fli")), b = readfile(temppath("imported.fli"));
        ASSERT_GE(a.size(), 18u);
        ASSERT_GE(b.size(), 18u);
        EXPECT_EQ(a[6] | a[7] << 8, b[6] | b[7] << 8) << input << ": frame counts";
        EXPECT_EQ(a[16] | a[17] << 8, b[16] | b[17] << 8) << input << ": speeds";
        // The line of the palette, as both print it after their names.
        auto colours = [](const std::string& err) {
            const size_t at = err.find("palette");
            if (at == std::string::npos)
                return std::string();
            const size_t from = err.rfind(": ", at), to = err.find('\n', at);
            return err.substr(from + 2, to - from - 2);
        };
        EXPECT_EQ(colours(made.err), colours(imported.err)) << input << "\n" << made.err << imported.err;
        EXPECT_EQ(decodefli(temppath("made.fli")).size(), decodefli(temppath("imported.fli")).size());
    }
    runresult r = runmva({"make", "short.gif", "out.MVA"});
    EXPECT_NE(r.err.find("10 MVA frames, 0.999 s"), std::string::npos) << r.err;
}

// However make ends (success, a damaged input, the closed pipe of `| head`, the file size
// limit), nothing stays in the output's folder or in $TMPDIR, whose long name is used as given;
// what a killed run left there is removed by the next.
TEST(hostile, makeleavesnothingbehindwhateverendsit)
{
    const std::string tmp =
        tempfolder() + "/a-scratch-folder-whose-name-is-rather-longer-than-forty-characters";
    fs::create_directories(tmp + "/mva-unfinished-left");
    writefile(tmp + "/mva-unfinished-left/.lock", {});
    writefile(tmp + "/mva-unfinished-left/make.fli", {1, 2, 3});
    ASSERT_TRUE(videogif("in.gif"));
    flipbits("in.gif", "flipped.gif");
    const std::string env = "TMPDIR='" + tmp + "' ";
    const std::string mva = "'" MVA_PROGRAM "'";
    struct ending {
        const char* name;
        std::string command;
        int status;
        const char* message;  // on standard error ("" for none to look for)
    } endings[] = {
        {"damage", env + mva + " make flipped.gif out.MVA", 2, "is damaged"},
        {"standardinputdamaged", env + mva + " make - out.MVA <flipped.gif", 2, "standard input is damaged"},
        {"closedpipe",
         env + mva + " make in.gif out.MVA 2>&1 | head -c 1 >/dev/null; exit \\${PIPESTATUS[0]}", 141, ""},
        {"filesizelimit", "ulimit -f 64; " + env + mva + " make in.gif out.MVA", 128 + SIGXFSZ,
         "stopped by SIGXFSZ (File size limit exceeded: the file size limit, ulimit -f)"},
        {"success", env + mva + " make in.gif out.MVA", 0, "wrote out.MVA"},
    };
    for (const ending& e : endings) {
        fs::remove(temppath("out.MVA"));
        runresult r = runshell(inthefolder("exec bash -c \"" + e.command + "\""));
        EXPECT_EQ(r.status, e.status) << e.name << ": " << r.err;
        EXPECT_NE(r.err.find(e.message), std::string::npos) << e.name << ": " << r.err;
        EXPECT_EQ(namesin(tmp), std::vector<std::string>{}) << e.name;
        std::vector<std::string> expected = {
            "a-scratch-folder-whose-name-is-rather-longer-than-forty-characters", "flipped.gif", "in.gif"};
        if (e.status == 0)
            expected.push_back("out.MVA");
        EXPECT_EQ(namesin(tempfolder()), expected) << e.name;
    }
    // A TMPDIR that is not there is named as given, not replaced.
    runresult r = runshell(inthefolder("TMPDIR='" + tmp + "/missing' " + mva + " make in.gif out.MVA"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot make a scratch file in \"" + tmp + "/missing\" (TMPDIR)"), std::string::npos)
        << r.err;
}

// Two buildmva runs on one output: the second is refused (status 4) while the first holds it,
// and the first's file is not touched.
TEST(hostile, buildmvarefusesanoutputanotherrunwrites)
{
    const std::string fli = writesample("sprites.fli");
    writefile(temppath("out.MVA"), {'o', 'l', 'd'});
    const int held = open(temppath("out.MVA").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    runresult r = runbuildmva({fli, temppath("out.MVA")});
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("Error opening"), std::string::npos) << r.out;
    EXPECT_EQ(readfile(temppath("out.MVA")), (bytes{'o', 'l', 'd'}));
    close(held);
    EXPECT_EQ(runbuildmva({fli, temppath("out.MVA")}).status, 0);
}

}  // namespace
