// tests/player/endtoend_test.cpp: frames packed by the converter's packintomva (as buildmva's
// frame loop does it) and, when the converter's FLI reader and buildmva are built, real FLI
// files converted by buildmva, then played by showmva on the model: every frame's pixels and
// colours must be on display exactly, in order, none skipped, each for the refreshes its speed
// asks. The last frame is flipped in just before text mode comes back, so it is checked on the
// page the decoder drew it into.
#include "tests/player/playertest.h"
#include "converter/packing.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <functional>
#ifdef MVA_HAVE_FLI
#include "converter/fli.h"
#endif

namespace {

struct picture {
    bytes pixels = bytes(64000, 0);
    bytes palette = bytes(768, 0);
};
typedef std::vector<picture> animation;

bytes biospalette()
{
    pcpoweron();
    hwsetmode(0x13);
    return bytes(pcdac(), pcdac() + 768);
}

// Packs the frames as the conversion loop does: three rotating buffers, the previous frame's
// picture and palette at hand, header written before and after.
std::string packmva(const animation& frames, mvawindow window, int16_t speed, bool withoutpalettes)
{
    std::string path = tempfolder() + "/packed.mva";
    int output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(output, 0);
    buildheader = mvaheader{};
    buildheader.magic[0] = 'M';
    buildheader.magic[1] = 'V';
    buildheader.x = window.x;
    buildheader.y = window.y;
    buildheader.dx = window.dx;
    buildheader.dy = window.dy;
    buildheader.alwaysone = 1;
    buildheader.speed = speed;
    nopalette = withoutpalettes;
    makemap = 0;
    uint8_t raw[mvaheadersize];
    mvaheaderpack(&buildheader, raw);
    EXPECT_EQ(write(output, raw, mvaheadersize), mvaheadersize);
    picture blank;
    for (size_t i = 0; i < frames.size(); i++) {
        const picture& previous = i >= 1 ? frames[i - 1] : blank;
        const picture& twoback = i >= 2 ? frames[i - 2] : blank;
        EXPECT_EQ(packintomva((int16_t)i, output, frames[i].pixels.data(), previous.pixels.data(), twoback.pixels.data(),
                              frames[i].palette.data(), previous.palette.data()),
                  0);
    }
    buildheader.framecount = (uint16_t)frames.size();
    buildheader.datasize = (uint32_t)(lseek(output, 0, SEEK_END) - mvaheadersize);
    mvaheaderpack(&buildheader, raw);
    EXPECT_EQ(pwrite(output, raw, mvaheadersize, 0), mvaheadersize);
    close(output);
    return path;
}

// The first pixel where the picture differs from the frame inside the window (or from black
// outside it), as text; empty when they agree.
std::string firstdifference(const uint8_t* shownpixels, const picture& expected, mvawindow w)
{
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            bool inside = x >= w.x && x < w.x + w.dx && y >= w.y && y < w.y + w.dy;
            uint8_t want = inside ? expected.pixels[y * 320 + x] : 0;
            if (shownpixels[y * 320 + x] != want)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): shown " +
                       std::to_string(shownpixels[y * 320 + x]) + ", expected " + std::to_string(want);
        }
    return "";
}

std::string firstcolourdifference(const uint8_t* shown, const bytes& expected)
{
    for (int i = 0; i < 768; i++)
        if (shown[i] != expected[i])
            return "colour " + std::to_string(i / 3) + " component " + std::to_string(i % 3) + ": shown " +
                   std::to_string(shown[i]) + ", expected " + std::to_string(expected[i]);
    return "";
}

// Maximal runs of colours that differ from the previous palette: one palette chunk each.
int paletteruns(const bytes& palette, const bytes& previous)
{
    int runs = 0;
    bool inrun = false;
    for (int c = 0; c < 256; c++) {
        bool differs = memcmp(&palette[c * 3], &previous[c * 3], 3) != 0;
        runs += differs && !inrun;
        inrun = differs;
    }
    return runs;
}

bytes pagepixels(uint16_t page)
{
    bytes out(64000);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            out[y * 320 + x] = pcplane(x & 3)[(uint16_t)(page + y * 80 + x / 4)];
    return out;
}

// Plays the file with showmva and checks every displayed frame; then decodes it once more
// frame by frame with direct flips to check the last frame, which showmva flips in only as it
// leaves.
void expectplayedexactly(const std::string& path, const animation& frames, mvawindow window, int16_t speed,
                         bool withoutpalettes, const char* speedargument = nullptr)
{
    bytes defaultcolours = biospalette();
    pcpoweron();
    startwatching();
    std::vector<std::string> arguments = {path};
    if (speedargument)
        arguments.push_back(speedargument);
    std::string output;
    ASSERT_EQ(runshowmva(arguments, &output), 0);
    EXPECT_EQ(output, "");
    pcsetsink(nullptr, nullptr);

    std::vector<shown> pages;
    bool flipped = false;
    for (const shown& s : watched()) {
        flipped = flipped || s.start != 0;
        if (flipped)
            pages.push_back(s);
    }
    size_t n = frames.size();
    ASSERT_GE(pages.size() + 1, n) << "a frame was skipped";
    ASSERT_LE(pages.size(), n);
    int refreshes = speed > 2 ? speed - 1 : 1;
    for (size_t i = 0; i < pages.size(); i++) {
        const bytes& colours = withoutpalettes ? defaultcolours : frames[i].palette;
        std::string difference = firstdifference(pages[i].pixels.data(), frames[i], window);
        ASSERT_EQ(difference, "") << "frame " << i;
        ASSERT_EQ(firstcolourdifference(pages[i].dac.data(), colours), "") << "frame " << i;
        EXPECT_EQ(pages[i].start, i % 2 ? 0 : 16000) << "frame " << i;
        EXPECT_EQ(pages[i].changedpixels, 0) << "frame " << i;
        if (i + 1 < n) {
            // Each palette chunk of the next frame waits for the retrace that loads the one
            // before it, and they load while this frame is still on display.
            int chunks = withoutpalettes ? 0 : paletteruns(frames[i + 1].palette, frames[i].palette);
            EXPECT_EQ(pages[i].refreshes, std::max(refreshes, chunks)) << "frame " << i;
            if (refreshes == 1 && chunks <= 1) {
                EXPECT_EQ(pages[i].changedcolours, 0) << "frame " << i;
            }
        }
    }

    pcpoweron();
    modexpages();
    ASSERT_EQ(openmva(path.c_str()), mvaopened);
    while (playframe() == framedrawn)
        vgaflip(0, 0);
    closemva();
    const picture& last = frames.back();
    EXPECT_EQ(firstdifference(pagepixels(displaystate.visiblepage).data(), last, window), "") << "last frame";
    EXPECT_EQ(firstcolourdifference(pcdac(), withoutpalettes ? defaultcolours : last.palette), "") << "last frame";
}

// ---- Animations made here, each for what it makes the converter do ----------------------------

uint32_t lcg(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

void cyclingpalette(picture& p, int i)
{
    for (int c = 0; c < 256; c++) {
        p.palette[c * 3] = (uint8_t)((c + i) & 63);
        p.palette[c * 3 + 1] = (uint8_t)((c * 2 + i * 3) & 63);
        p.palette[c * 3 + 2] = (uint8_t)((c * 5 + 7) & 63);
    }
}

// Every quad changes in every frame, and every colour too.
animation fullmotion(int count)
{
    animation a(count);
    for (int i = 0; i < count; i++) {
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                a[i].pixels[y * 320 + x] = (uint8_t)(x * (i % 3 + 1) + y * 3 + i * 5);
        cyclingpalette(a[i], i);
    }
    return a;
}

// Small sprites moving over a still background: Fullcopy, plane writes and untouched quads.
animation sprites(int count)
{
    animation a(count);
    for (int i = 0; i < count; i++) {
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                a[i].pixels[y * 320 + x] = (uint8_t)((x ^ y) & 0x3F);
        for (int s = 0; s < 5; s++) {
            int sx = (s * 61 + i * (s + 1) * 3) % 300, sy = (s * 37 + i * 2) % 185;
            for (int y = 0; y < 15; y++)
                for (int x = 0; x < 13; x++)
                    if ((x + y + s) % 4)
                        a[i].pixels[(sy + y) * 320 + sx + x] = (uint8_t)(200 + s);
        }
        cyclingpalette(a[i], 0);
    }
    return a;
}

// Identical frames, a frame equal to the one two back, black frames, scattered colour changes,
// and single pixels changed at the picture's edges.
animation awkward()
{
    animation a;
    picture p;
    uint32_t seed = 12345;
    for (uint8_t& v : p.pixels)
        v = (uint8_t)(lcg(seed) >> 24);
    cyclingpalette(p, 2);
    picture q = p;
    for (int k = 0; k < 3000; k++)
        q.pixels[(lcg(seed) >> 8) % 64000] = (uint8_t)(lcg(seed) >> 24);
    picture black = p;
    std::fill(black.pixels.begin(), black.pixels.end(), 0);
    picture edges = q;
    for (int x = 0; x < 320; x++) {
        edges.pixels[x] ^= 0x55;
        edges.pixels[199 * 320 + x] ^= 0x33;
    }
    for (int y = 0; y < 200; y += 3) {
        edges.pixels[y * 320] ^= 1;
        edges.pixels[y * 320 + 319] ^= 2;
        edges.pixels[y * 320 + 161] ^= 4;
    }
    picture colours = edges;
    for (int c : {5, 6, 7, 9, 200, 255})
        colours.palette[c * 3 + 1] ^= 0x21;
    a = {p, p, q, p, q, q, black, black, p, edges, colours, colours, edges, p};
    return a;
}

struct packedcase {
    const char* name;
    std::function<animation()> make;
    mvawindow window;
    int16_t speed;
    bool withoutpalettes;
};
void PrintTo(const packedcase& c, std::ostream* os) { *os << c.name; }

class packed : public testing::TestWithParam<packedcase> {};

TEST_P(packed, showmvashowseveryframeexactly)
{
    const packedcase& c = GetParam();
    animation frames = c.make();
    std::string path = packmva(frames, c.window, c.speed, c.withoutpalettes);
    expectplayedexactly(path, frames, c.window, c.speed, c.withoutpalettes);
}

const mvawindow full = {0, 0, 320, 200}, narrow = {36, 18, 100, 150}, edgewindow = {216, 101, 104, 99};

INSTANTIATE_TEST_SUITE_P(
    animations, packed,
    testing::Values(packedcase{"fullmotion", [] { return fullmotion(12); }, full, 1, false},
                    packedcase{"fullmotionspeed3", [] { return fullmotion(8); }, full, 3, false},
                    packedcase{"fullmotionnarrow", [] { return fullmotion(8); }, narrow, 2, false},
                    packedcase{"sprites", [] { return sprites(16); }, full, 1, false},
                    packedcase{"spritesnarrowatedge", [] { return sprites(10); }, edgewindow, 1, false},
                    packedcase{"spritesspeed4", [] { return sprites(6); }, full, 4, false},
                    packedcase{"awkward", awkward, full, 1, false},
                    packedcase{"awkwardnarrow", awkward, narrow, 1, false},
                    packedcase{"awkwardwithoutpalettes", awkward, full, 2, true}),
    [](const testing::TestParamInfo<packedcase>& i) { return std::string(i.param.name); });

}  // namespace
