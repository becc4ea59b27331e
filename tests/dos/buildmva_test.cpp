// tests/dos/buildmva_test.cpp: BUILDMVA.EXE in DOSBox against the hosted buildmva. Every
// conversion (the real a.fli when present, every makesamples animation; with and without a
// window, -p, -m, -s<n>) must give the hosted program's MVA bytes, map rows (ended by CR LF on
// DOS), text and exit status; the ways out (no argument, a missing file, an FLC, a cut-off FLI,
// a damaged chunk, a name too long, output = input, a full disk, too little memory) their
// messages and statuses, with DOS usable and the extended memory given back after each; and one
// session that converts with BUILDMVA and plays with SHOWMVA shows the model's pictures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include "tests/dos/dosbox.h"
#include "tests/dos/model.h"
#ifdef MVA_FLI_WRITER
#include "hosted/fli/samples.h"
#endif

namespace {

#ifdef MVA_BUILDMVA
const char* const hostedbuildmva = MVA_BUILDMVA;
#else
const char* const hostedbuildmva = nullptr;
#endif

std::string fli(const std::string& name)
{
#ifdef MVA_FLI_FOLDER
    std::string path = std::string(MVA_FLI_FOLDER) + "/" + name;
    return dosbox::exists(path) ? path : "";
#else
    (void)name;
    return "";
#endif
}

// The makesamples animations as DOS names (FULLMOTI.FLI, ...) in folder; their DOS names.
std::vector<std::string> writesamples(const std::string& folder)
{
    std::vector<std::string> names;
#ifdef MVA_FLI_WRITER
    for (int i = 0; i < fli::samplecount; i++) {
        std::string error;
        if (!fli::writesample(folder, fli::samples[i], error))
            continue;
        std::string name = fli::samples[i].name;
        std::string dos = name.substr(0, name.find('.'));
        dos = dos.substr(0, 8);
        for (char& c : dos)
            c = (char)toupper((unsigned char)c);
        dos += ".FLI";
        std::filesystem::rename(folder + "/" + name, folder + "/" + dos);
        names.push_back(dos);
    }
#else
    (void)folder;
#endif
    return names;
}

struct result {
    std::string text;
    int status;
};

// The hosted buildmva with these arguments, run inside folder.
result hosted(const std::string& folder, const std::string& arguments)
{
    std::string command = "cd '" + folder + "' && '" + hostedbuildmva + "' " + arguments + " > HOSTTEXT 2>&1";
    int raw = std::system(command.c_str());
    return {dosbox::readfile(folder + "/HOSTTEXT"), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

std::string withoutcr(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

// The exit status as lines "s1", "s2"... for each level it reaches, after the command's text.
std::string statuslines(const std::string& file)
{
    std::string s;
    for (int level = 1; level <= 7; level++)
        s += "if errorlevel " + std::to_string(level) + " echo s" + std::to_string(level) + " >> " + file +
             "\r\n";
    return s;
}

// Text and status as the batch recorded them: the text up to the "s1" line (the messages end
// without a new line), the status the highest "sN" line after it.
result dosresult(const std::string& recorded)
{
    size_t at = recorded.rfind("s1\r\n");
    if (at == std::string::npos)
        return {recorded, 0};
    result r{recorded.substr(0, at), 1};
    for (int level = 2; level <= 7; level++)
        if (recorded.find("s" + std::to_string(level) + "\r\n", at) != std::string::npos)
            r.status = level;
    return r;
}

// DOSBox's free conventional memory (memsize=16) and what BUILDMVA.EXE takes of it: its image
// (the end of its large static data, from the link map), and the three frame buffers (65000
// bytes each and the heap's 8-byte header) beside it when no XMS driver gives extended memory.
enum { dosboxfreekb = 632, framebufferskb = (3 * (65000 + 8) + 1023) / 1024 };

int imagekilobytes()
{
    std::string map = dosbox::readfile(MVA_DOS_BIN "/BUILDMVA.map");
    size_t at = map.find("__farbss_end = .");
    if (at == std::string::npos)
        return -1;
    size_t line = map.rfind('\n', at);
    return (int)((std::stoul(map.substr(line + 1, at - line - 1), nullptr, 16) + 1023) / 1024);
}

// LOADFIX's share of the free conventional memory that leaves free kilobytes to the program.
std::string leavefree(int free) { return "LOADFIX -" + std::to_string(dosboxfreekb - free) + "\r\n"; }

// An empty 1.44 MB FAT12 floppy image: a disk that fills up inside DOSBox (mount's -freesize
// only changes the free space DOS reports, writes go on).
std::string blankfloppy()
{
    std::string image(2880 * 512, '\0');
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'M', 'V',  'A',  'T',
                            'E',  'S',  'T',  ' ', 0x00, 0x02,  // bytes per sector
                            1,                                  // sectors per cluster
                            1,    0,                            // reserved sectors
                            2,                                  // FATs
                            224,  0,                            // root directory entries
                            0x40, 0x0B,                         // sectors: 2880
                            0xF0,                               // media
                            9,    0,                            // sectors per FAT
                            18,   0,    2,    0};               // sectors per track, heads
    image.replace(0, sizeof boot, (const char*)boot, sizeof boot);
    image[510] = 0x55;
    image[511] = (char)0xAA;
    for (int fat = 0; fat < 2; fat++) {
        size_t at = 512 * (1 + 9 * fat);
        image[at] = (char)0xF0;
        image[at + 1] = image[at + 2] = (char)0xFF;
    }
    return image;
}

bool required(const char* what)
{
    if (hostedbuildmva == nullptr) {
        if (dosbox::required())
            ADD_FAILURE() << what << ": the hosted buildmva is not built";
        return false;
    }
    return true;
}

TEST(dosbuildmva, convertsasthehostedprogramdoes)
{
    if (dosbox::executable().empty())
        MVA_DOS_SKIP("dosbox is not installed");
    if (!required("conversions"))
        GTEST_SKIP() << "no hosted buildmva to compare with";
    std::string folder = dosbox::workfolder("buildmva");
    std::string host = dosbox::workfolder("buildmva-host");
    ASSERT_TRUE(dosbox::copyfile(MVA_DOS_BIN "/BUILDMVA.EXE", folder + "/BUILDMVA.EXE"));
    std::vector<std::string> inputs = writesamples(folder);
    if (inputs.empty() && dosbox::required())
        FAIL() << "no makesamples animations";
    if (!fli("a.fli").empty()) {
        ASSERT_TRUE(dosbox::copyfile(fli("a.fli"), folder + "/A.FLI"));
        inputs.push_back("A.FLI");
    }
    for (const std::string& input : inputs)
        ASSERT_TRUE(dosbox::copyfile(folder + "/" + input, host + "/" + input));

    // Each option once with a window and once without; the map with both.
    const char* const variants[] = {"", "40 20 100 80 -m", "-p -s3", "-m"};
    std::string batch;
    struct run {
        std::string arguments, output;
        bool map;
    };
    std::vector<run> runs;
    for (const std::string& input : inputs) {
        for (const char* variant : variants) {
            std::string n = std::to_string(runs.size());
            run r{input.substr(0, input.find('.')) + " " + variant + " O" + n, "O" + n,
                  strchr(variant, 'm') != nullptr};
            batch += "BUILDMVA.EXE " + r.arguments + " > T" + n + ".TXT\r\n" + statuslines("T" + n + ".TXT");
            runs.push_back(r);
        }
    }
    dosbox::writefile(folder + "/CONVERT.BAT", batch);
    dosbox::options how;
    how.cycles = "fixed 1000000";  // the correctness proof only: as fast as the host goes
    how.core = "dynamic";
    how.timeoutseconds = 170;
    ASSERT_TRUE(dosbox::runheadless(folder, {"CALL CONVERT.BAT"}, how)) << "DOSBox did not finish";

    for (size_t i = 0; i < runs.size(); i++) {
        const run& r = runs[i];
        SCOPED_TRACE("BUILDMVA " + r.arguments);
        std::string n = std::to_string(i);
        result expected = hosted(host, r.arguments);
        result dos = dosresult(dosbox::readfile(folder + "/T" + n + ".TXT"));
        EXPECT_EQ(expected.status, dos.status);
        EXPECT_EQ(expected.text, withoutcr(dos.text));
        std::string mva = dosbox::readfile(folder + "/" + r.output + ".MVA");
        EXPECT_FALSE(mva.empty());
        EXPECT_TRUE(mva == dosbox::readfile(host + "/" + r.output + ".MVA")) << "the MVA bytes differ";
        if (r.map) {
            std::string map = dosbox::readfile(folder + "/" + r.output + ".MAP");
            std::string hostmap = dosbox::readfile(host + "/" + r.output + ".MAP");
            EXPECT_FALSE(hostmap.empty());
            EXPECT_TRUE(withoutcr(map) == hostmap) << "the map rows differ";
            size_t lines = 0, crlf = 0;
            for (size_t at = 0; at < map.size(); at++)
                if (map[at] == '\n') {
                    lines++;
                    crlf += at > 0 && map[at - 1] == '\r';
                }
            EXPECT_EQ(crlf, lines) << "every map line ends in CR LF";
        }
    }
}

}  // namespace

namespace {

TEST(dosbuildmva, everywayoutgivesthemessageandstatus)
{
    if (dosbox::executable().empty())
        MVA_DOS_SKIP("dosbox is not installed");
    if (!required("ways out"))
        GTEST_SKIP() << "no hosted buildmva to compare with";
    std::string folder = dosbox::workfolder("buildmva-errors");
    std::string host = dosbox::workfolder("buildmva-errors-host");
    ASSERT_TRUE(dosbox::copyfile(MVA_DOS_BIN "/BUILDMVA.EXE", folder + "/BUILDMVA.EXE"));
    std::vector<std::string> written = writesamples(folder);
    if (std::find(written.begin(), written.end(), "SPRITES.FLI") == written.end() ||
        std::find(written.begin(), written.end(), "FULLMOTI.FLI") == written.end()) {
        if (dosbox::required())
            FAIL() << "no makesamples animations";
        GTEST_SKIP() << "no makesamples animations";
    }
    std::string sprites = dosbox::readfile(folder + "/SPRITES.FLI");
    dosbox::writefile(folder + "/CUT.FLI", sprites.substr(0, sprites.size() * 3 / 5));
    std::string damaged = sprites;
    damaged[128 + 16] = 3;  // the first chunk's size: below its own 6-byte head
    damaged[128 + 17] = damaged[128 + 18] = damaged[128 + 19] = 0;
    dosbox::writefile(folder + "/DAMAGED.FLI", damaged);
    std::string flc = fli("2422.flc");
    if (!flc.empty()) {
        ASSERT_TRUE(dosbox::copyfile(flc, folder + "/FLC.FLC"));
    } else {  // an FLC header: magic AF12h
        std::string header(128, '\0');
        header[4] = 0x12;
        header[5] = (char)0xAF;
        dosbox::writefile(folder + "/FLC.FLC", header);
    }
    dosbox::writefile(folder + "/S.MAP", sprites);
    dosbox::writefile(folder + "/FLOPPY.IMG", blankfloppy());
    for (const char* name : {"SPRITES.FLI", "CUT.FLI", "DAMAGED.FLI", "FLC.FLC", "S.MAP"})
        ASSERT_TRUE(dosbox::copyfile(folder + "/" + name, host + "/" + name));

    struct wayout {
        std::string arguments;
        std::string refusal;  // "": the hosted program's text and status; else this, status 7
    };
    const std::string longname(90, 'N');
    const std::vector<wayout> ways = {
        {"", ""},
        {"NOSUCH", ""},
        {"FLC.FLC", ""},
        {"CUT", ""},
        {"DAMAGED", ""},
        {longname, ""},
        {"SPRITES 400 0", ""},
        {"SPRITES SPRITES.FLI", ""},
        // DOS's full names: the same file however it is written
        {"SPRITES .\\SPRITES.FLI", "Output file \".\\SPRITES.FLI\" is the input file"},
        {"SPRITES sprites.fli", "Output file \"sprites.fli\" is the input file"},
        {"S.MAP -m s.mva", "Map file \"s.MAP\" is the input file"},
        {"SPRITES -m x.map", "Map file \"x.MAP\" is the output file"},
    };
    std::string batch = "mem > MEM1.TXT\r\n";
    for (size_t i = 0; i < ways.size(); i++) {
        std::string t = "E" + std::to_string(i) + ".TXT";
        batch += "BUILDMVA.EXE " + ways[i].arguments + " > " + t + "\r\n" + statuslines(t);
    }
    // The full disk: FULLMOTI's 1.9 MB output onto a 1.44 MB floppy; too little memory: less
    // than the image takes.
    const int image = imagekilobytes();
    ASSERT_GT(image, 0) << "no __farbss_end in BUILDMVA.map";
    batch += "imgmount a FLOPPY.IMG -t floppy\r\n"
             "BUILDMVA.EXE FULLMOTI A:\\FM -m > FULL.TXT\r\n" +
             statuslines("FULL.TXT") + leavefree(image - 20) + "BUILDMVA.EXE SPRITES LOW > LOW.TXT\r\n" +
             statuslines("LOW.TXT") + "LOADFIX -f\r\nmem > MEM2.TXT\r\necho usable > LAST.TXT\r\n";
    dosbox::writefile(folder + "/PATHS.BAT", batch);
    dosbox::options how;
    how.cycles = "fixed 1000000";
    how.core = "dynamic";
    ASSERT_TRUE(dosbox::runheadless(folder, {"CALL PATHS.BAT"}, how)) << "DOSBox did not finish";

    for (size_t i = 0; i < ways.size(); i++) {
        SCOPED_TRACE("BUILDMVA " + ways[i].arguments);
        result dos = dosresult(dosbox::readfile(folder + "/E" + std::to_string(i) + ".TXT"));
        result expected =
            ways[i].refusal.empty() ? hosted(host, ways[i].arguments) : result{ways[i].refusal, 7};
        EXPECT_NE(dos.status, 0);
        EXPECT_EQ(expected.status, dos.status);
        EXPECT_EQ(expected.text, withoutcr(dos.text));
    }
    EXPECT_EQ(dosbox::readfile(folder + "/SPRITES.FLI"), sprites) << "a refused run left the input alone";
    EXPECT_EQ(dosbox::readfile(folder + "/S.MAP"), sprites) << "a refused run left the input alone";

    result fulldisk = dosresult(dosbox::readfile(folder + "/FULL.TXT"));
    EXPECT_EQ(fulldisk.status, 5) << fulldisk.text;
    EXPECT_NE(fulldisk.text.find("packintomva returned error 1 at frame "), std::string::npos)
        << fulldisk.text;
    result low = dosresult(dosbox::readfile(folder + "/LOW.TXT"));
    EXPECT_EQ(low.status, 1);
    EXPECT_EQ(low.text, "Not enough memory! The program needs " + std::to_string(image) +
                            " KB of free conventional memory, " + std::to_string(image - 20) +
                            " KB are free: free conventional memory (remove resident programs or "
                            "load them high)\r\n");
    std::string before = dosbox::readfile(folder + "/MEM1.TXT"),
                after = dosbox::readfile(folder + "/MEM2.TXT");
    size_t extended = before.find("free extended memory");
    ASSERT_NE(extended, std::string::npos) << before;
    before = before.substr(before.rfind('\n', extended));
    EXPECT_NE(after.find(before.substr(0, before.find('\r'))), std::string::npos)
        << "the extended memory given back: " << after;
    EXPECT_EQ(dosbox::readfile(folder + "/LAST.TXT"), "usable\r\n");

    // Without extended memory, room for the static data but not the frame buffers: the
    // converter's own answer.
    how.extraconfig = "\n[dos]\nxms=false\n";
    dosbox::writefile(folder + "/NOMEM.BAT", leavefree(image + framebufferskb - 20) +
                                                 "BUILDMVA.EXE SPRITES NOMEM > NOMEM.TXT\r\n" +
                                                 statuslines("NOMEM.TXT") + "echo usable > LAST2.TXT\r\n");
    ASSERT_TRUE(dosbox::runheadless(folder, {"CALL NOMEM.BAT"}, how));
    result nomemory = dosresult(dosbox::readfile(folder + "/NOMEM.TXT"));
    EXPECT_EQ(nomemory.status, 1);
    EXPECT_EQ(nomemory.text, "Not enough memory! The frame buffers need 191 KB more: load HIMEM.SYS or "
                             "free conventional memory");
    EXPECT_FALSE(dosbox::exists(folder + "/NOMEM.MVA"));
    EXPECT_EQ(dosbox::readfile(folder + "/LAST2.TXT"), "usable\r\n");
}

// Every frame, however large, goes through the FLI reader's one buffer: the full-motion sample
// (frames of 64 KB and more) and a.fli convert to the hosted bytes with no more conventional
// memory than the image and the frame buffers take, a few KB to spare, without an XMS driver;
// and with one, where the frame buffers go to extended memory, in the image's own size (what
// little is left below it takes the names; the rest of the heap lies above 1 MB).
TEST(dosbuildmva, convertsinthememoryitneeds)
{
    if (dosbox::executable().empty())
        MVA_DOS_SKIP("dosbox is not installed");
    if (!required("memory"))
        GTEST_SKIP() << "no hosted buildmva to compare with";
    std::string folder = dosbox::workfolder("buildmva-memory");
    std::string host = dosbox::workfolder("buildmva-memory-host");
    ASSERT_TRUE(dosbox::copyfile(MVA_DOS_BIN "/BUILDMVA.EXE", folder + "/BUILDMVA.EXE"));
    std::vector<std::string> inputs;
    for (const std::string& name : writesamples(folder))
        if (name == "FULLMOTI.FLI" || name == "SPRITES.FLI")
            inputs.push_back(name);
    if (inputs.size() < 2) {
        if (dosbox::required())
            FAIL() << "no makesamples animations";
        GTEST_SKIP() << "no makesamples animations";
    }
    if (!fli("a.fli").empty()) {
        ASSERT_TRUE(dosbox::copyfile(fli("a.fli"), folder + "/A.FLI"));
        inputs.push_back("A.FLI");
    }
    for (const std::string& input : inputs)
        ASSERT_TRUE(dosbox::copyfile(folder + "/" + input, host + "/" + input));
    const int image = imagekilobytes();
    ASSERT_GT(image, 0) << "no __farbss_end in BUILDMVA.map";

    const struct {
        const char* name;
        const char* config;
        int free;  // KB
    } settings[] = {{"no XMS", "\n[dos]\nxms=false\n", image + framebufferskb + 4}, {"XMS", "", image}};
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        std::string batch = leavefree(setting.free);
        for (size_t i = 0; i < inputs.size(); i++) {
            std::string n = std::to_string(i);
            batch += "BUILDMVA.EXE " + inputs[i] + " M" + n + " > M" + n + ".TXT\r\n" +
                     statuslines("M" + n + ".TXT");
        }
        dosbox::writefile(folder + "/MEMORY.BAT", batch + "LOADFIX -f\r\n");
        dosbox::options how;
        how.cycles = "fixed 1000000";
        how.core = "dynamic";
        how.timeoutseconds = 170;
        how.extraconfig = setting.config;
        ASSERT_TRUE(dosbox::runheadless(folder, {"CALL MEMORY.BAT"}, how)) << "DOSBox did not finish";
        for (size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE(inputs[i] + " in " + std::to_string(setting.free) + " KB");
            std::string n = std::to_string(i);
            result expected = hosted(host, inputs[i] + " M" + n);
            result dos = dosresult(dosbox::readfile(folder + "/M" + n + ".TXT"));
            EXPECT_EQ(expected.status, dos.status) << dos.text;
            EXPECT_EQ(expected.text, withoutcr(dos.text));
            std::string mva = dosbox::readfile(folder + "/M" + n + ".MVA");
            EXPECT_FALSE(mva.empty());
            EXPECT_TRUE(mva == dosbox::readfile(host + "/M" + n + ".MVA")) << "the MVA bytes differ";
        }
    }
}

}  // namespace

namespace {

// The whole workflow on one PC: BUILDMVA converts, SHOWMVA plays, and the recorded screen shows
// the pictures the model shows for the hosted conversion of the same animation.
TEST(dosbuildmva, convertsandplaysinonesession)
{
    std::string missing = dosbox::missingforscreen();
    if (!missing.empty())
        MVA_DOS_SKIP(missing << " is not installed: no recorded screen");
    if (!required("the pair"))
        GTEST_SKIP() << "no hosted buildmva to compare with";
    std::string folder = dosbox::workfolder("buildmva-pair");
    std::string host = dosbox::workfolder("buildmva-pair-host");
    ASSERT_TRUE(dosbox::copyfile(MVA_DOS_BIN "/BUILDMVA.EXE", folder + "/BUILDMVA.EXE"));
    ASSERT_TRUE(dosbox::copyfile(MVA_DOS_BIN "/SHOWMVA.COM", folder + "/SHOWMVA.COM"));
    if (!fli("a.fli").empty()) {
        ASSERT_TRUE(dosbox::copyfile(fli("a.fli"), folder + "/A.FLI"));
    } else {  // without the real file, a made one under its name
        std::vector<std::string> written = writesamples(host);
        if (std::find(written.begin(), written.end(), "SPRITES.FLI") == written.end())
            MVA_DOS_SKIP("neither a.fli nor the makesamples animations");
        ASSERT_TRUE(dosbox::copyfile(host + "/SPRITES.FLI", folder + "/A.FLI"));
    }
    ASSERT_TRUE(dosbox::copyfile(folder + "/A.FLI", host + "/A.FLI"));
    ASSERT_EQ(hosted(host, "A").status, 0);
    dosbox::writefile(folder + "/PAIR.BAT", "BUILDMVA A > CONVERT.TXT\r\nSHOWMVA A\r\n");

    int status = 0;
    std::string report = dosbox::runcapture(folder, "fixed 100000", "CALL PAIR.BAT",
                                            {"--record", "--timeout", "120"}, &status);
    if (status == 2)
        MVA_DOS_SKIP("no X server: " << report);
    ASSERT_EQ(status, 0) << report;
    EXPECT_TRUE(dosbox::readfile(folder + "/A.MVA") == dosbox::readfile(host + "/A.MVA"))
        << "the MVA bytes differ";
    std::string last = dosbox::lastrecording(report);
    ASSERT_FALSE(last.empty()) << "no 320x200 recording: " << report;
    std::vector<model::shown> recorded;
    for (std::vector<uint8_t>& frame : dosbox::decodevideo(last, 320, 200))
        model::addpicture(recorded, std::move(frame));
    std::vector<model::shown> expected = model::playback(host, {"A.MVA"});
    EXPECT_EQ(model::compare(expected, recorded), "")
        << recorded.size() << " distinct pictures recorded, the model " << expected.size() << "; " << report;
}

}  // namespace
