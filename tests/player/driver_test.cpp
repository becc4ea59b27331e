// tests/player/driver_test.cpp: showmva itself on the model's virtual clock with the retrace
// timer running: pacing read from the pictures the VGA displayed, keys, messages and exit
// statuses, and the tear-down (timer, vector, text mode) on every way out.
#include "tests/player/playertest.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <filesystem>
#include <unistd.h>

namespace {

uint16_t keyhead() { return hwbiosword(biosdatakeyhead); }
uint16_t keytail() { return hwbiosword(biosdatakeytail); }
int keyswaiting() { return ((keytail() - keyhead() + 32) % 32) / 2; }  // a ring of 16 words

class driver : public testing::Test {
protected:
    void SetUp() override
    {
        pcpoweron(true);
        oldvector = hwgetvector08();
        startwatching();
    }
    // The state every way out must leave: timer stopped at 18.2 Hz, the BIOS handler back in
    // the vector, text mode (no more pictures).
    void expecttorndown(const char* what)
    {
        EXPECT_EQ(displaystate.timeron, 0) << what;
        EXPECT_EQ(hwgetvector08(), oldvector) << what;
        EXPECT_EQ(pcpitreload(), 65536u) << what;
        size_t pictures = watched().size();
        int lastrefreshes = pictures ? watched().back().refreshes : 0;
        pcadvancerefreshes(3);
        EXPECT_EQ(watched().size(), pictures) << what << ": text mode shows no pictures";
        if (pictures) {
            EXPECT_EQ(watched().back().refreshes, lastrefreshes) << what;
        }
        int lastmode = -1;
        for (const pctraceentry& e : pctrace())
            if (e.kind == pctracemode)
                lastmode = e.value;
        EXPECT_EQ(lastmode, 0x03) << what;
    }
    hwvector oldvector;
};

// ---- Pacing -----------------------------------------------------------------------------------

struct pacecase {
    const char* name;
    int16_t filespeed;
    const char* argument;  // nullptr: none
    int refreshes;         // each frame, the last one included, stays on display this long
};
void PrintTo(const pacecase& c, std::ostream* os) { *os << c.name; }

class pacing : public driver, public testing::WithParamInterface<pacecase> { };

TEST_P(pacing, eachframestaysfortherefreshesitsspeedasks)
{
    const pacecase& c = GetParam();
    const int frames = 8;
    std::string path = writetemp("paced.mva", mvafilebytes(numberedframes(frames), c.filespeed));
    std::vector<std::string> arguments = {path};
    if (c.argument)
        arguments.push_back(c.argument);
    std::string output;
    EXPECT_EQ(runshowmva(arguments, &output), 0);
    EXPECT_EQ(output, "");
    // The last frame too stays on display before text mode comes back.
    std::vector<shown> pages = flippedpages();
    ASSERT_EQ(pages.size(), (size_t)frames);
    for (size_t i = 0; i < pages.size(); i++) {
        EXPECT_EQ(pages[i].pixels[0], i + 1) << "frame " << i << " in order, none skipped";
        EXPECT_EQ(pages[i].pixels[319 + 199 * 320], i + 1) << "frame " << i;
        EXPECT_EQ(pages[i].changedpixels + pages[i].changedcolours, 0) << "frame " << i;
        EXPECT_EQ(pages[i].refreshes, c.refreshes) << "frame " << i;
    }
    expecttorndown(c.name);
}

INSTANTIATE_TEST_SUITE_P(speeds, pacing,
                         testing::Values(pacecase{"speed3", 3, nullptr, 2}, pacecase{"speed2", 2, nullptr, 1},
                                         pacecase{"speed1", 1, nullptr, 1}, pacecase{"speed0", 0, nullptr, 1},
                                         pacecase{"argument0keepsthefiles", 3, "0", 2},
                                         pacecase{"argumentwithoutdigitskeepsthefiles", 3, "fast", 2},
                                         pacecase{"argument4", 1, " +4", 3},
                                         pacecase{"argumentminus5waitsfornothing", 5, "-5", 1},
                                         pacecase{"argumentkeepsthelow16bits", 1, "65539", 2},
                                         pacecase{"speedminus32768waitsfornothing", 1, "-32768", 1}),
                         [](const testing::TestParamInfo<pacecase>& i) { return std::string(i.param.name); });

// ---- Keys -------------------------------------------------------------------------------------

struct keycase {
    const char* name;
    int16_t speed;
    std::vector<uint16_t> keys;  // pressed one millisecond apart from half a second on
    int left;                    // keys still in the buffer afterwards
};
void PrintTo(const keycase& c, std::ostream* os) { *os << c.name; }

class keys : public driver, public testing::WithParamInterface<keycase> { };

TEST_P(keys, akeyendsplaybackafteratmostonemoreflipandistakenout)
{
    const keycase& c = GetParam();
    std::string path = writetemp("long.mva", mvafilebytes(numberedframes(200), c.speed));
    const int64_t at = pcnanosecondspersecond / 2;
    for (size_t i = 0; i < c.keys.size(); i++)
        pcpresskey(c.keys[i], at + (int64_t)i * 1000000);
    EXPECT_EQ(runshowmva({path}), 0);
    int64_t ended = pcnow();
    EXPECT_LT(ended - at, pcnanosecondspersecond / 10) << "playback ends soon after the key";
    int after = 0;
    for (const shown& s : flippedpages())
        after += s.time > at;
    // One flip may still have been pending when the key came, one more may be requested.
    EXPECT_LE(after, 2);
    EXPECT_EQ(keyswaiting(), c.left);
    expecttorndown(c.name);
}

INSTANTIATE_TEST_SUITE_P(presses, keys,
                         testing::Values(keycase{"onekeyattheframerate", 1, {0x011B}, 0},
                                         keycase{"onekeyduringalongwait", 100, {0x1C0D}, 0},
                                         keycase{"secondkeystays", 1, {0x011B, 0x1E61}, 1},
                                         // F12 (86h, ASCII 0) ends playback too; INT 16h 00h
                                         // would throw it away and wait for another key for ever
                                         keycase{"f12endsplaybackanddoesnothang", 2, {0x8600}, 0},
                                         keycase{"shiftf11duringalongwait", 100, {0x8700}, 0},
                                         // F12 ended playback and 01h threw it away: 'a' stays
                                         keycase{"keyafterf12stays", 1, {0x8600, 0x1E61}, 1}),
                         [](const testing::TestParamInfo<keycase>& i) { return std::string(i.param.name); });

// With a long wait the key comes before the first flip is carried out: nothing is shown.
TEST_F(driver, keyduringthefirstwaitshowsnoframe)
{
    std::string path = writetemp("slow.mva", mvafilebytes(numberedframes(3), 100));
    pcpresskey(0x011B, pcnanosecondspersecond / 2);
    EXPECT_EQ(runshowmva({path}), 0);
    EXPECT_LE(flippedpages().size(), 1u);
    EXPECT_EQ(keyswaiting(), 0);
}

// ---- Ways out: messages, statuses, tear-down ----------------------------------------------------

struct wayoutcase {
    const char* name;
    bool makefile;
    bytes file;
    std::vector<std::string> extra;
    int status;
    const char* output;
};
void PrintTo(const wayoutcase& c, std::ostream* os) { *os << c.name; }

class waysout : public driver, public testing::WithParamInterface<wayoutcase> { };

TEST_P(waysout, printthemessageandputthemachineback)
{
    const wayoutcase& c = GetParam();
    std::string path = c.makefile ? writetemp("file.mva", c.file) : tempfolder() + "/missing.mva";
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    std::string output;
    EXPECT_EQ(runshowmva(arguments, &output), c.status);
    EXPECT_EQ(output, c.output);
    bool modex = false;
    for (const pctraceentry& e : pctrace())
        modex = modex || (e.kind == pctracemode && e.value == 0x13);
    EXPECT_TRUE(modex) << "Mode X is set up first";
    expecttorndown(c.name);
}

bytes damagedfile()
{
    bytes file = mvafilebytes(numberedframes(3));
    file.resize(file.size() - 3);
    return file;
}
bytes wrongmagic()
{
    bytes file = mvafilebytes(numberedframes(1));
    file[0] = 'm';
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    cases, waysout,
    testing::Values(
        wayoutcase{"playedtotheend", true, mvafilebytes(numberedframes(3)), {}, 0, ""},
        wayoutcase{"zeroframes", true, mvafilebytes({}), {}, 0, ""},
        wayoutcase{"furtherargumentsignored", true, mvafilebytes(numberedframes(2)), {"2", "x", "y"}, 0, ""},
        wayoutcase{"missingfile", false, {}, {}, 1, "Error: 1 "},
        wayoutcase{"wrongmagic", true, wrongmagic(), {}, 2, "Error: 2 "},
        wayoutcase{"damagedframe", true, damagedfile(), {}, 5, "Error: 5 "}),
    [](const testing::TestParamInfo<wayoutcase>& i) { return std::string(i.param.name); });

TEST_F(driver, noargumentprintsusageandtouchesnothing)
{
    std::string output;
    EXPECT_EQ(runshowmva({}, &output), 1);
    EXPECT_EQ(output, "Usage showmva <mva file> [speed]");
    for (const pctraceentry& e : pctrace())
        EXPECT_NE(e.kind, pctracemode) << "the screen stays untouched";
    EXPECT_EQ(hwgetvector08(), oldvector);
}

// Names are completed in an 80-byte buffer: 75 characters take ".MVA", 76 do not and are
// refused through the tear-down, even when a file of that name exists.
class names : public driver {
protected:
    void SetUp() override
    {
        driver::SetUp();
        saved = std::filesystem::current_path();
        std::filesystem::current_path(tempfolder());
        std::filesystem::create_directories("sub.d");
        for (const char* name : {"anim.MVA", "dotted.x", "sub.d/anim.MVA"})
            writetemp(name, mvafilebytes(numberedframes(1)));
    }
    void TearDown() override { std::filesystem::current_path(saved); }
    std::filesystem::path saved;
};

TEST_F(names, completionandlength)
{
    std::string folder = std::filesystem::current_path().filename().string();
    std::string n75(75, 'a'), n76(76, 'b'), n80 = std::string(76, 'c') + ".mva";
    writetemp(n75 + ".MVA", mvafilebytes(numberedframes(1)));
    writetemp(n76 + ".MVA", mvafilebytes(numberedframes(1)));
    writetemp(n80, mvafilebytes(numberedframes(1)));
    struct {
        std::string argument;
        int status;
    } cases[] = {
        {"anim", 0},                    // ANIM becomes ANIM.MVA
        {"dotted.x", 0},                // an extension stays
        {"sub.d/anim", 1},              // the last dot is followed by 'a': no extension added
        {"../" + folder + "/anim", 0},  // a dot right before a separator: ".MVA" added
        {n75, 0},
        {n76, 1},
        {n80, 1},
    };
    for (auto& c : cases) {
        std::string output;
        EXPECT_EQ(runshowmva({c.argument}, &output), c.status) << c.argument;
        EXPECT_EQ(output, c.status ? "Error: 1 " : "") << c.argument;
    }
    EXPECT_EQ(displaystate.timeron, 0);
    EXPECT_EQ(hwgetvector08(), oldvector);
}

// When no frame can be measured the retrace timer paces at the mode's nominal rate, and each
// frame still stays for the refreshes its speed asks, at least two (a flip takes two of the
// timer's runs there), the last one for one more at most, and none is drawn while on display. Three ways the
// calibration fails: a resident program that sets channel 0 to 17000 counts at each of its
// interrupts (a frame of 17025 counts then measures as 25, too short), an input status whose
// retrace bit toggles at every read (as qemu's does), and one whose bit never changes.
hwvector residentold;
int residentruns;
void residenthandler()
{
    residentruns++;
    hwoutb(portpitcontrol, pitmode2lohi);
    hwoutb(portpit0, 17000 & 0xFF);
    hwoutb(portpit0, 17000 >> 8);
    hwchain(residentold);
}

TEST_F(driver, withoutameasuredframethetimerpacesatthemodesrate)
{
    const struct {
        const char* name;
        pcconfig::statusfaults fault;
        bool resident;
    } cases[] = {{"resident program", pcconfig::statusnormal, true},
                 {"toggling bit", pcconfig::statustoggles, false},
                 {"stuck bit", pcconfig::statusstuck, false}};
    for (const auto& c : cases) {
        for (int speed : {3, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", speed " << speed);
            pcconfig config = pcgetconfig();
            config.statusfault = c.fault;
            pcreset(config);
            oldvector = hwgetvector08();
            residentruns = 0;
            if (c.resident) {
                residentold = oldvector;
                hwsetvector08(hwhandlervector(residenthandler));
            }
            startwatching();
            std::string path = writetemp("untimed.mva", mvafilebytes(numberedframes(5), (int16_t)speed));
            std::string output;
            EXPECT_EQ(runshowmva({path}, &output), 0);
            EXPECT_EQ(output, "") << "nothing on screen";
            EXPECT_EQ(timerstate.timerpaced, 1) << "the retrace was measured after all";
            if (c.resident) {
                EXPECT_GT(residentruns, 0);
            }
            std::vector<shown> pages = flippedpages();
            ASSERT_EQ(pages.size(), 5u);
            for (size_t i = 0; i < pages.size(); i++) {
                EXPECT_EQ(pages[i].pixels[0], i + 1) << "frame " << i;
                EXPECT_EQ(pages[i].changedpixels, 0) << "frame " << i << " drawn while on display";
                // The last frame's flip lands at a retrace the player cannot see: it may stay
                // for one refresh more.
                EXPECT_GE(pages[i].refreshes, speed - 1) << "frame " << i;
                EXPECT_LE(pages[i].refreshes, i + 1 < pages.size() ? speed - 1 : speed) << "frame " << i;
            }
            if (c.resident)
                hwsetvector08(residentold);
        }
    }
}

// The retrace timer passes interrupts on at the old rate: the BIOS clock keeps time during a
// ten-second playback.
TEST_F(driver, biostickskeeptimeduringplayback)
{
    pcsetsink(nullptr, nullptr);
    std::string path = writetemp("ten.mva", mvafilebytes(numberedframes(700), 1));
    uint32_t before = hwbiosticks();
    int64_t start = pcnow();
    EXPECT_EQ(runshowmva({path}), 0);
    double seconds = (double)(pcnow() - start) / pcnanosecondspersecond;
    EXPECT_GT(seconds, 9.5);
    double expected = seconds * 1193182.0 / 65536.0;
    EXPECT_NEAR((double)(hwbiosticks() - before), expected, 1.5);
}

}  // namespace
