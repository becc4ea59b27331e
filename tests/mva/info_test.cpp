// tests/mva/info_test.cpp: mva info on a small file made byte by byte (exact output), on the
// same file damaged in each way the format forbids (the first bad byte and its offset), and on
// a converted sample, whose chunk rows must be buildmva's own map rows.
#include "tests/mva/mvatest.h"
#include "hosted/mvascan.h"
#include "format/mva.h"
#include <functional>

namespace {

// Frame 0: the whole palette (colour i = i & 63, (i >> 2) & 63, 0) and a Writeall fill of all
// 16000 quads with 7. Frame 1: colours 5 to 7, a Fullcopy of 64 quads, then Plane 0: skip 80,
// two literal pixels.
bytes knownfile()
{
    bytes palette;
    for (int i = 0; i < 256; i++)
        palette.insert(palette.end(), {(uint8_t)(i & 63), (uint8_t)((i >> 2) & 63), 0});
    bytes frame0 = cat({{0x30, 0x00, 0xFF}, palette, {0x25, 0x12, 0x7F, 0x3E, 0x07}, {0x00}});
    bytes frame1 = cat({{0x30, 0x05, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                        {0x24, 0x7F},
                        {0x20, 0xCF, 0x41, 0x01, 0x02},
                        {0x00}});
    return mvafile({frame0, frame1}, 3);
}

const char* knowninfo = "File        known.mva\n"
                        "File size   837 bytes\n"
                        "Magic       MV\n"
                        "Window      x 0, y 0, dx 320, dy 200\n"
                        "Always one  1\n"
                        "Frames      2\n"
                        "Speed       3\n"
                        "Data size   805 bytes\n";

TEST(info, printstheheaderfieldsandfilesize)
{
    writefile(temppath("known.mva"), knownfile());
    runresult r = runmva({"info", "known.mva"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(knowninfo) + "Check       intact: 2 frame records, 837 bytes\n");
}

TEST(info, frameslistseachrecordanditschunksinmaprows)
{
    writefile(temppath("known.mva"), knownfile());
    runresult r = runmva({"info", "known.mva", "--frames"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(knowninfo) + "\n"
                                              "  Offset  Size   No Description\n"
                                              "      32   781    0 Frame record (length 777)\n"
                                              "      36   771    0 Palette (0-255)\n"
                                              "     807     5    0 Writeall plane\n"
                                              "\n"
                                              "     813    24    1 Frame record (length 20)\n"
                                              "     817    12    1 Palette (5-7)\n"
                                              "     829     2    1 Fullcopy plane\n"
                                              "     831     5    1 Plane 0\n"
                                              "\n"
                                              "Check       intact: 2 frame records, 837 bytes\n");
}

// The chunk rows of a converted sample are exactly the rows buildmva wrote into its map file.
TEST(info, chunkrowsofaconvertedsampleequalbuildmvasmap)
{
    const std::string fli = writesample("sprites.fli");
    runresult b = runbuildmva({fli, temppath("sprites.mva"), "-m"});
    ASSERT_EQ(b.status, 0) << b.out;
    runresult r = runmva({"info", temppath("sprites.mva"), "--frames"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string rows;
    size_t title = r.out.find("  Offset");
    ASSERT_NE(title, std::string::npos);
    for (size_t p = title; p < r.out.size();) {
        size_t end = r.out.find('\n', p);
        std::string line = r.out.substr(p, end - p + 1);
        if (line.find("Frame record") == std::string::npos && line.rfind("Check", 0) != 0)
            rows += line;
        p = end + 1;
    }
    bytes map = readfile(temppath("sprites.MAP"));
    EXPECT_EQ(rows, std::string(map.begin(), map.end()));
}

// The same file written out and walked from disk: the same scan, and each receives the same
// records in order.
void expectsamewalkfromdisk(const bytes& file, const mvascan& inmemory)
{
    writefile(temppath("walked.mva"), file);
    mvascan scan;
    std::string message;
    std::vector<mvaframe> received;
    std::vector<int> numbers;
    ASSERT_TRUE(scanmvafile(
        temppath("walked.mva"), scan, true,
        [&](int n, const mvaframe& f) {
            numbers.push_back(n);
            received.push_back(f);
        },
        message))
        << message;
    EXPECT_EQ(scan.damaged, inmemory.damaged);
    EXPECT_EQ(scan.badoffset, inmemory.badoffset);
    EXPECT_EQ(scan.problem, inmemory.problem);
    EXPECT_EQ(scan.framesread, inmemory.framesread);
    EXPECT_EQ(scan.highcolours, inmemory.highcolours);
    EXPECT_EQ(scan.firsthighcolour, inmemory.firsthighcolour);
    EXPECT_EQ(scan.firsthighvalue, inmemory.firsthighvalue);
    ASSERT_EQ(received.size(), inmemory.frames.size());
    for (size_t i = 0; i < received.size(); i++) {
        const mvaframe &a = received[i], &b = inmemory.frames[i];
        EXPECT_EQ(numbers[i], (int)i);
        EXPECT_TRUE(a.offset == b.offset && a.length == b.length && a.load.runs == b.load.runs &&
                    a.load.literalquads == b.load.literalquads && a.load.colours == b.load.colours &&
                    a.chunks.size() == b.chunks.size())
            << "frame " << i;
        for (size_t k = 0; k < a.chunks.size() && k < b.chunks.size(); k++)
            EXPECT_TRUE(a.chunks[k].offset == b.chunks[k].offset && a.chunks[k].size == b.chunks[k].size &&
                        a.chunks[k].code == b.chunks[k].code)
                << "frame " << i << ", chunk " << k;
    }
}

struct damagecase {
    const char* name;
    std::function<void(bytes&)> damage;
    bool fixdatasize;     // write the header's datasize to match the damaged length
    uint64_t offset;      // the first bad byte
    const char* problem;  // part of the report
};
void PrintTo(const damagecase& c, std::ostream* os) { *os << c.name; }

class damaged : public testing::TestWithParam<damagecase> { };

TEST_P(damaged, isreportedatitsfirstbadbyte)
{
    const damagecase& c = GetParam();
    bytes file = knownfile();
    c.damage(file);
    if (c.fixdatasize)
        putle32(&file[16], (uint32_t)(file.size() - 32));
    mvascan scan = scanmva(file, true);
    ASSERT_TRUE(scan.damaged);
    EXPECT_EQ(scan.badoffset, c.offset) << scan.problem;
    EXPECT_NE(scan.problem.find(c.problem), std::string::npos) << scan.problem;
    expectsamewalkfromdisk(file, scan);
}

// A file on disk is walked by helper threads, every other record each: the walk must come out
// as the one in memory, record after record, with damage in the first frames and in later ones.
TEST(info, thewalkofafileondiskisthewalkinmemory)
{
    bytes frame = knownfile();
    std::vector<bytes> frames;
    for (int i = 0; i < 23; i++) {
        bytes f(frame.begin() + 32 + 4 + 778 + 4, frame.end());  // frame 1's bytes
        f[4] = (uint8_t)(i % 3 == 0 ? 64 + i : 1);               // a colour value above 63 now and then
        frames.push_back(f);
    }
    const bytes valid = mvafile(frames, 2);
    expectsamewalkfromdisk(valid, scanmva(valid, true));
    const size_t record = frames[0].size() + 4;
    for (int late : {1, 9, 10, 17, 22}) {
        bytes damaged = valid;
        damaged[32 + late * record + 4 + 14] = 0x05;  // no opcode, inside Plane 0
        expectsamewalkfromdisk(damaged, scanmva(damaged, true));
        damaged = valid;
        damaged[32 + late * record] = 0;  // a length field of 0
        expectsamewalkfromdisk(damaged, scanmva(damaged, true));
    }
}

INSTANTIATE_TEST_SUITE_P(
    info, damaged,
    testing::Values(damagecase{"endsinsidetheheader", [](bytes& f) { f.resize(20); }, false, 20,
                               "ends inside the 32-byte header"},
                    damagecase{"wrongmagic", [](bytes& f) { f[1] = 'X'; }, false, 0, "not an MVA file"},
                    damagecase{"windownotwholequads",
                               [](bytes& f) {
                                   f[6] = 0x42;
                                   f[7] = 1;
                               },
                               false, 6, "dx 322"},
                    damagecase{"alwaysonenotone", [](bytes& f) { f[10] = 2; }, false, 10, "alwaysone is 2"},
                    damagecase{"truncatedwithdatasizeunchanged", [](bytes& f) { f.resize(830); }, false, 16,
                               "datasize says 805 bytes after the header, the file holds 798"},
                    damagecase{"lengthpasttheendofthefile", [](bytes& f) { f[813] = 100; }, true, 813,
                               "frame 1: length 100 runs past the end of the file (20 bytes left)"},
                    damagecase{"lengthzero", [](bytes& f) { f[813] = 0; }, true, 813, "length 0"},
                    damagecase{"noopcode", [](bytes& f) { f[832] = 0x05; }, true, 832,
                               "byte 0x05 is no opcode"},
                    damagecase{"opcodebeforeanychunk", [](bytes& f) { f[817] = 0x40; }, true, 817,
                               "stands before any chunk code"},
                    damagecase{"fillinfullcopy", [](bytes& f) { f[830] = 0xBF; }, true, 830,
                               "a fill in the Fullcopy chunk"},
                    damagecase{"positionspastthewindow", [](bytes& f) { f[809] = 0x80; }, true, 808,
                               "fill of 16001 positions from position 0 passes the window's 16000 quads"},
                    damagecase{"palettepastcolour255", [](bytes& f) { f[818] = 0xFE; }, true, 819,
                               "runs past colour 255"},
                    damagecase{"literalpasttheframe", [](bytes& f) { f[833] = 0x7F; }, true, 833,
                               "the copy's data runs past the end of the frame record"},
                    damagecase{"bytesaftertheendbyte", [](bytes& f) { f[831] = 0x00; }, true, 832,
                               "5 bytes after the end byte"},
                    damagecase{"noendbyte", [](bytes& f) { f[836] = 0xC0; }, true, 836, "has no end byte"},
                    damagecase{"bytesafterthelastframe",
                               [](bytes& f) {
                                   f.insert(f.end(), {1, 2, 3});
                               },
                               true, 837, "3 bytes follow the last of the 2 frames"},
                    damagecase{"conversionstoppedearly", [](bytes& f) { f[12] = 0; }, false, 32,
                               "conversion stopped early"},
                    damagecase{"fewerframesthancounted", [](bytes& f) { f[12] = 3; }, false, 837,
                               "frame 2: the file ends before it"}),
    [](const testing::TestParamInfo<damagecase>& i) { return std::string(i.param.name); });

TEST(info, adamagedfileexitswith2andnamesthebyte)
{
    bytes file = knownfile();
    file[832] = 0x05;
    writefile(temppath("bad.mva"), file);
    runresult r = runmva({"info", "bad.mva"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Check       damaged at byte 832 (0x340): frame 1: byte 0x05 is no opcode"),
              std::string::npos)
        << r.out;
}

TEST(info, amissingfileisrefused)
{
    runresult r = runmva({"info", "nothere.mva"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open \"nothere.mva\""), std::string::npos) << r.err;
}

// Colour values above 63 are what the DAC makes of them (the low 6 bits): one warning, no damage.
TEST(info, colourvaluesabove63arewarnedofonceandnotdamage)
{
    bytes file = knownfile();
    file[820] = 64;
    file[821] = 0xFF;
    writefile(temppath("known.mva"), file);
    runresult r = runmva({"info", "known.mva"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(
        r.out,
        std::string(knowninfo) +
            "Warning     2 colour values above 63 (the first, 64, at byte 820): the DAC keeps their low "
            "6 bits, and so does mva\n"
            "Check       intact: 2 frame records, 837 bytes\n");
}

// Files that are no MVA, or no file at all: what they are, and no header fields made of their bytes.
TEST(info, hostileinputsgetamessageandastatus)
{
    bytes fli(128, 0);
    fli[4] = 0x11, fli[5] = 0xAF;
    bytes flc = fli;
    flc[4] = 0x12;
    bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    bytes huge = mvafile({{0x00}});
    putle16(&huge[12], 65535);  // 65 535 frames counted, one there
    struct testcase {
        const char* name;
        bytes content;  // written as the file, unless path is given
        const char* path;
        int status;
        const char* message;  // in standard output or error
    } cases[] = {
        {"an FLI", fli, nullptr, 2,
         "not an MVA file but an FLI animation: run `mva make` or `buildmva` first"},
        {"an FLC", flc, nullptr, 2, "an FLC animation (buildmva takes FLI only)"},
        {"a GIF", gif, nullptr, 2, "not an MVA file but a GIF picture"},
        {"a PNG", png, nullptr, 2, "not an MVA file but a PNG picture"},
        {"empty", {}, nullptr, 2, "the file ends inside the 32-byte header (0 bytes)"},
        {"frames counted, not there", huge, nullptr, 2,
         "frame 1: the file ends before it (the header counts 65535"},
        {"endless device", {}, "/dev/zero", 1, "cannot read \"/dev/zero\": not a regular file"},
        {"a folder", {}, ".", 1, "cannot read \".\": Is a directory"},
        {"missing", {}, "nothere.mva", 1, "cannot open \"nothere.mva\": No such file or directory"},
    };
    for (const testcase& c : cases) {
        std::string path = c.path ? c.path : "in.mva";
        if (!c.path)
            writefile(temppath(path), c.content);
        for (bool frames : {false, true}) {
            std::vector<std::string> arguments = {"info", path};
            if (frames)
                arguments.push_back("--frames");
            runresult r = runmva(arguments);
            EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
            EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
            const bool mva = c.content.size() >= 2 && c.content[0] == 'M';
            EXPECT_EQ(r.out.find("Window") != std::string::npos, mva)
                << c.name << ": header fields of a file that is no MVA";
        }
    }
    runresult play = runmva({"play", "in.mva"});
    EXPECT_EQ(play.status, 1) << "no file after the last case";
    writefile(temppath("a.fli"), fli);
    play = runmva({"play", "a.fli"});
    EXPECT_EQ(play.status, 2);
    EXPECT_NE(play.err.find("mva play: a.fli: no \"MV\" at the start: not an MVA file but an FLI animation"),
              std::string::npos)
        << play.err;
}

// Every subcommand has its own help; a missing argument or an unknown subcommand is refused.
TEST(commandline, helpforeachsubcommandandrefusals)
{
    for (const char* sub : {"info", "play", "render", "verify", "import"}) {
        runresult r = runmva({sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << sub << ": " << r.out;
    }
    EXPECT_NE(runmva({}).status, 0);
    EXPECT_NE(runmva({"frobnicate"}).status, 0);
    EXPECT_NE(runmva({"render", "only.mva"}).status, 0);
    EXPECT_NE(runmva({"import", "a.gif", "b.fli", "--dither", "sideways"}).status, 0);
}

// mva help [SUBCOMMAND], an unknown subcommand by its name, and "mva" (not a path) in usage.
TEST(commandline, helpbysubcommandandunknownnamesnamed)
{
    struct testcase {
        std::vector<std::string> arguments;
        int status;
        const char* out;  // in standard output
        const char* err;  // in standard error
    } cases[] = {
        {{"help"}, 0, "Usage: mva [OPTIONS] SUBCOMMAND", ""},
        {{"help", "render"}, 0, "Usage: mva render [OPTIONS] FILE OUT", ""},
        {{"help", "info"}, 0, "Usage: mva info [OPTIONS] FILE", ""},
        {{"render", "--help"}, 0, "Usage: mva render [OPTIONS] FILE OUT", ""},
        {{"help", "frobnicate"},
         1,
         "",
         "mva help: no subcommand \"frobnicate\"; the subcommands are info, play"},
        {{"frobnicate", "x"},
         1,
         "",
         "mva: unknown subcommand \"frobnicate\"; the subcommands are info, play"},
        {{}, 1, "", "mva: a subcommand is required (info, play"},
    };
    for (const testcase& c : cases) {
        runresult r = runmva(c.arguments);
        const std::string name = c.arguments.empty() ? "mva" : c.arguments[0] + " ...";
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << name << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ((r.out + r.err).find("/mva "), std::string::npos)
            << name << ": the program's path in usage";
    }
}

}  // namespace
