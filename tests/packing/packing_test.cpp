// Frame packing: single-quad classification cases, palette chunks, whole records, map rows and
// write failures, against hand-made bytes; and a replay of packed frames on two pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "converter/packing.h"
#include "hosted/mvareader.h"

namespace {

using bytes = std::vector<uint8_t>;
const int framebytes = 64000;

struct packed {
    uint16_t result;
    bytes file;       // everything in the output file after the call
    std::string map;  // rows written to mapfile
};

struct frameset {
    bytes current = bytes(framebytes, 0), previous = bytes(framebytes, 0), twoback = bytes(framebytes, 0);
    bytes palette = bytes(768, 0), previouspalette = bytes(768, 0);
};

void setwindow(int x, int y, int dx, int dy)
{
    buildheader.x = (int16_t)x;
    buildheader.y = (int16_t)y;
    buildheader.dx = (int16_t)dx;
    buildheader.dy = (int16_t)dy;
}

bytes readall(int fd)
{
    bytes out;
    lseek(fd, 0, SEEK_SET);
    uint8_t buf[65536];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
        out.insert(out.end(), buf, buf + got);
    return out;
}

// Packs the given frames, one call per frame number, into a fresh file holding `lead` first.
packed packframes(const std::vector<int16_t>& numbers, const std::vector<frameset>& frames, bool map,
                  const bytes& lead = {})
{
    char name[] = "/tmp/packingtestXXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    if (!lead.empty()) {
        EXPECT_EQ(write(fd, lead.data(), lead.size()), (ssize_t)lead.size());
    }
    char* mapbuffer = nullptr;
    size_t mapsize = 0;
    makemap = map;
    mapfile = map ? open_memstream(&mapbuffer, &mapsize) : nullptr;
    packed out{0, {}, {}};
    for (size_t i = 0; i < numbers.size() && out.result == 0; i++) {
        const frameset& f = frames[i];
        out.result = packintomva(numbers[i], fd, f.current.data(), f.previous.data(), f.twoback.data(),
                                 f.palette.data(), f.previouspalette.data());
    }
    if (mapfile) {
        fclose(mapfile);
        out.map.assign(mapbuffer, mapsize);
        free(mapbuffer);
    }
    makemap = 0;
    mapfile = nullptr;
    out.file = readall(fd);
    close(fd);
    return out;
}

packed packone(int16_t n, const frameset& f, bool map = false) { return packframes({n}, {f}, map); }

bytes record(const bytes& chunks)
{
    const uint32_t length = (uint32_t)chunks.size() + 1;
    bytes r = {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16), (uint8_t)(length >> 24)};
    r.insert(r.end(), chunks.begin(), chunks.end());
    r.push_back(0x00);
    return r;
}

class packing : public ::testing::Test {
protected:
    void SetUp() override
    {
        setwindow(0, 0, 4, 1);
        nopalette = 1;
        makemap = 0;
        mapfile = nullptr;
    }
    void TearDown() override
    {
        setwindow(0, 0, 320, 200);
        nopalette = 0;
    }
};

// ---- Classification of one quad ------------------------------------------------------------
const uint8_t A = 0x11, B = 0x22, D = 0x33, E = 0x44, X = 0x99, Y = 0xAA, Z = 0x00;

struct quadcase {
    const char* name;
    int16_t n;
    bytes c, p, t;   // the quad now, one frame back, two frames back
    bytes expected;  // the chunks of the record
};

TEST_F(packing, classifiesonequad)
{
    const bytes none = {X, X, X, X};  // shares no pixel with the quads below
    const quadcase cases[] = {
        // Frame 0: no comparisons, so every quad gets Writeall and/or plane writes.
        {"f0fourequal", 0, {A, A, A, A}, none, none, {0x25, 0x40, A}},
        {"f0noequalnocompare",
         0,
         {A, B, D, E},
         {A, B, D, E},
         {A, B, D, E},
         {0x20, 0x40, A, 0x21, 0x40, B, 0x22, 0x40, D, 0x23, 0x40, E}},
        {"f0AAAB", 0, {A, A, A, B}, none, none, {0x25, 0x40, A, 0x23, 0x40, B}},
        {"f0AABA", 0, {A, A, B, A}, none, none, {0x25, 0x40, A, 0x22, 0x40, B}},
        {"f0ABAA", 0, {A, B, A, A}, none, none, {0x25, 0x40, A, 0x21, 0x40, B}},
        {"f0BAAA", 0, {B, A, A, A}, none, none, {0x25, 0x40, A, 0x20, 0x40, B}},
        {"f0pair01", 0, {A, A, B, D}, none, none, {0x25, 0x40, A, 0x22, 0x40, B, 0x23, 0x40, D}},
        {"f0pair02", 0, {A, B, A, D}, none, none, {0x25, 0x40, A, 0x21, 0x40, B, 0x23, 0x40, D}},
        {"f0pair03", 0, {A, B, D, A}, none, none, {0x25, 0x40, A, 0x21, 0x40, B, 0x22, 0x40, D}},
        {"f0pair12", 0, {A, B, B, D}, none, none, {0x25, 0x40, B, 0x20, 0x40, A, 0x23, 0x40, D}},
        {"f0pair13", 0, {A, B, D, B}, none, none, {0x25, 0x40, B, 0x20, 0x40, A, 0x22, 0x40, D}},
        {"f0pair23", 0, {A, B, D, D}, none, none, {0x25, 0x40, D, 0x20, 0x40, A, 0x21, 0x40, B}},
        {"f0AABBlaterpairwins", 0, {A, A, B, B}, none, none, {0x25, 0x40, B, 0x20, 0x40, A, 0x21, 0x40, A}},
        {"f0ABABlaterpairwins", 0, {A, B, A, B}, none, none, {0x25, 0x40, B, 0x20, 0x40, A, 0x22, 0x40, A}},
        {"f0ABBAlaterpairwins", 0, {A, B, B, A}, none, none, {0x25, 0x40, B, 0x20, 0x40, A, 0x23, 0x40, A}},
        {"f0zeropixels", 0, {Z, Z, Z, Z}, none, none, {0x25, 0x40, Z}},
        // Frame 1: Fullcopy from the frame on display, nothing from two back.
        {"f1asprevious", 1, {A, B, D, E}, {A, B, D, E}, none, {0x24, 0x40}},
        {"f1astwobackisnotkept",
         1,
         {A, B, D, E},
         none,
         {A, B, D, E},
         {0x20, 0x40, A, 0x21, 0x40, B, 0x22, 0x40, D, 0x23, 0x40, E}},
        {"f1writeallbeforefullcopy", 1, {A, A, A, A}, {A, A, A, A}, none, {0x25, 0x40, A}},
        {"f1threeequalbeforefullcopy", 1, {A, A, A, B}, {A, A, A, Y}, none, {0x25, 0x40, A, 0x23, 0x40, B}},
        {"f1threeasprevious", 1, {A, B, D, E}, {A, B, D, Y}, none, {0x24, 0x40, 0x23, 0x40, E}},
        {"f1fullcopybeforepair", 1, {A, A, B, D}, {A, Y, B, D}, none, {0x24, 0x40, 0x21, 0x40, A}},
        {"f1twoaspreviousnotenough",
         1,
         {A, B, D, E},
         {A, B, Y, Y},
         none,
         {0x20, 0x40, A, 0x21, 0x40, B, 0x22, 0x40, D, 0x23, 0x40, E}},
        // Later frames.
        {"astwobackleft", 5, {A, B, D, E}, none, {A, B, D, E}, {}},
        {"astwobackbeforewriteall", 5, {A, A, A, A}, none, {A, A, A, A}, {}},
        {"writeallbeforefullcopy", 5, {A, A, A, A}, {A, A, A, A}, none, {0x25, 0x40, A}},
        {"writeallbeforetwoplanes", 5, {A, A, A, A}, none, {A, A, X, X}, {0x25, 0x40, A}},
        {"twoastwobackbeforefullcopy",
         5,
         {A, B, D, E},
         {A, B, D, E},
         {A, B, X, Y},
         {0x22, 0x40, D, 0x23, 0x40, E}},
        {"threeastwoback", 5, {A, B, D, E}, none, {X, B, D, E}, {0x20, 0x40, A}},
        {"twoastwobackbeforethreeequal", 5, {A, A, A, B}, none, {A, X, A, X}, {0x21, 0x40, A, 0x23, 0x40, B}},
        {"fullcopyoneastwoback", 5, {A, B, D, E}, {A, B, D, E}, {A, X, X, X}, {0x24, 0x40}},
        {"fullcopy", 5, {A, B, D, E}, {A, B, D, E}, none, {0x24, 0x40}},
        {"threeequalbeforeoneastwoback", 5, {A, A, A, B}, none, {A, X, X, X}, {0x25, 0x40, A, 0x23, 0x40, B}},
        {"oneastwoback", 5, {A, B, D, E}, none, {X, X, D, X}, {0x20, 0x40, A, 0x21, 0x40, B, 0x23, 0x40, E}},
        {"oneastwobackbeforethreeasprevious",
         5,
         {A, B, D, E},
         {A, B, D, Y},
         {A, X, X, X},
         {0x21, 0x40, B, 0x22, 0x40, D, 0x23, 0x40, E}},
        {"threeasprevious", 5, {A, B, D, E}, {Y, B, D, E}, none, {0x24, 0x40, 0x20, 0x40, A}},
        {"pairlater", 5, {A, B, B, D}, {A, Y, Y, Y}, none, {0x25, 0x40, B, 0x20, 0x40, A, 0x23, 0x40, D}},
        {"fourdifferentlater",
         5,
         {A, B, D, E},
         {A, B, Y, Y},
         none,
         {0x20, 0x40, A, 0x21, 0x40, B, 0x22, 0x40, D, 0x23, 0x40, E}},
        // Frame numbers from 32768 on wrap negative and are packed as frame 0 is.
        {"wrappedframenumber",
         -32768,
         {A, B, D, E},
         {A, B, D, E},
         {A, B, D, E},
         {0x20, 0x40, A, 0x21, 0x40, B, 0x22, 0x40, D, 0x23, 0x40, E}},
    };
    for (const quadcase& q : cases) {
        frameset f;
        std::copy(q.c.begin(), q.c.end(), f.current.begin());
        std::copy(q.p.begin(), q.p.end(), f.previous.begin());
        std::copy(q.t.begin(), q.t.end(), f.twoback.begin());
        const packed out = packone(q.n, f);
        EXPECT_EQ(out.result, 0) << q.name;
        EXPECT_EQ(out.file, record(q.expected)) << q.name;
    }
}

// A one-quad window anywhere in the frame reads that quad; the rest of the frame plays no part.
TEST_F(packing, windowreadsitsownquads)
{
    frameset f;
    for (int i = 0; i < framebytes; i++)
        f.current[i] = (uint8_t)(i * 7 + 3);
    f.current[199 * 320 + 316] = f.current[199 * 320 + 317] = f.current[199 * 320 + 318] = A;
    f.current[199 * 320 + 319] = B;
    setwindow(316, 199, 4, 1);  // the frame's last quad
    EXPECT_EQ(packone(0, f).file, record({0x25, 0x40, A, 0x23, 0x40, B}));

    // A column one quad wide: its runs go down the column.
    for (int r = 10; r < 13; r++)
        memset(&f.current[r * 320 + 8], D, 4);
    setwindow(8, 10, 4, 3);
    EXPECT_EQ(packone(0, f).file, record({0x25, 0x82, D}));
}

// ---- Palette chunks ---------------------------------------------------------------------------
bytes palettechunk(const bytes& palette, int first, int last)
{
    bytes c = {0x30, (uint8_t)first, (uint8_t)(last - first)};
    c.insert(c.end(), palette.begin() + 3 * first, palette.begin() + 3 * (last + 1));
    return c;
}

struct palettecase {
    const char* name;
    std::vector<int> changed;               // colours that differ from the previous palette
    std::vector<std::pair<int, int>> runs;  // the chunks expected
};

TEST_F(packing, palettechunksoflaterframes)
{
    nopalette = 0;
    std::vector<int> from200, all;
    for (int i = 200; i < 256; i++)
        from200.push_back(i);
    for (int i = 0; i < 256; i++)
        all.push_back(i);
    const palettecase cases[] = {
        {"fivetosevenandnine", {5, 6, 7, 9}, {{5, 7}, {9, 9}}},
        {"twohundredtolast", from200, {{200, 255}}},
        {"all", all, {{0, 255}}},
        {"none", {}, {}},
        {"firstandlast", {0, 255}, {{0, 0}, {255, 255}}},
    };
    for (const palettecase& pc : cases) {
        frameset f;  // the quad equals the frame two back: the palette is all there is
        for (int i = 0; i < 768; i++)
            f.palette[i] = f.previouspalette[i] = (uint8_t)(i % 64);
        for (int colour : pc.changed)
            f.palette[3 * colour + colour % 3] ^= 0x20;  // one of the three values
        bytes chunks;
        for (auto [first, last] : pc.runs) {
            const bytes c = palettechunk(f.palette, first, last);
            chunks.insert(chunks.end(), c.begin(), c.end());
        }
        EXPECT_EQ(packone(2, f).file, record(chunks)) << pc.name;
    }
}

TEST_F(packing, paletteoffivetoseven)
{
    nopalette = 0;
    frameset f;
    for (int i = 15; i < 24; i++)
        f.palette[i] = (uint8_t)(i + 1);
    EXPECT_EQ(packone(2, f).file,
              (bytes{0x0D, 0, 0, 0, 0x30, 5, 2, 16, 17, 18, 19, 20, 21, 22, 23, 24, 0x00}));
}

TEST_F(packing, fullpaletteinframezero)
{
    nopalette = 0;
    frameset f;
    for (int i = 0; i < 768; i++)
        f.palette[i] = f.previouspalette[i] = (uint8_t)(i % 61);
    f.current[0] = f.current[1] = f.current[2] = f.current[3] = A;
    bytes chunks = {0x30, 0x00, 0xFF};
    chunks.insert(chunks.end(), f.palette.begin(), f.palette.end());
    chunks.insert(chunks.end(), {0x25, 0x40, A});
    const packed out = packone(0, f);
    EXPECT_EQ(out.file.size(), 4u + 771 + 3 + 1);
    EXPECT_EQ(out.file, record(chunks));
    nopalette = 1;
    EXPECT_EQ(packone(0, f).file, record({0x25, 0x40, A})) << "nopalette: none in frame 0 either";
    for (int i = 0; i < 768; i++)
        f.palette[i] ^= 1;
    f.twoback = f.current;
    EXPECT_EQ(packone(3, f).file, record({})) << "nopalette: none in a later frame";
}

// ---- Whole frames ----------------------------------------------------------------------------
TEST_F(packing, frameastwobackisfivebytes)
{
    setwindow(0, 0, 320, 200);
    nopalette = 0;
    frameset f;
    std::mt19937 random(7);
    for (int i = 0; i < framebytes; i++) {
        f.current[i] = f.twoback[i] = (uint8_t)random();
        f.previous[i] = (uint8_t)random();
    }
    const packed out = packone(9, f, true);
    EXPECT_EQ(out.file, (bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(out.map, "\n");
}

// A frame as the one two back, but for the window's first quad, gives that quad's chunk alone,
// whatever window shapes and frames came before it in the same process: what one shape or frame
// leaves in the working arrays (the sentinels among it) must not show in the next one's chunks.
TEST_F(packing, frameafterotherwindowshapes)
{
    frameset noise, other;
    std::mt19937 random(11);
    for (int i = 0; i < framebytes; i++) {
        noise.current[i] = (uint8_t)(random() % 0x90);
        other.current[i] = (uint8_t)random();
    }
    const struct {
        int x, y, dx, dy;
    } windows[] = {{0, 0, 320, 200}, {0, 0, 160, 100}, {0, 0, 320, 200}, {8, 3, 300, 150}, {0, 0, 64, 1}};
    setwindow(0, 0, 320, 200);
    ASSERT_EQ(packframes({0, 1}, {noise, other}, false).result, 0);
    for (const auto& w : windows) {
        setwindow(w.x, w.y, w.dx, w.dy);
        frameset kept;
        kept.current = kept.twoback = noise.current;
        kept.previous = other.current;
        frameset onequad = kept;
        memset(&onequad.current[w.y * 320 + w.x], X, 4);
        const std::string shape = std::to_string(w.dx) + "x" + std::to_string(w.dy);
        EXPECT_EQ(packone(7, kept).file, record({})) << shape;
        EXPECT_EQ(packone(8, onequad).file, record({0x25, 0x40, X})) << shape;
        EXPECT_GT(packone(9, other).file.size(), (size_t)(w.dx / 4 * w.dy)) << shape;  // every quad anew
        EXPECT_EQ(packone(10, onequad).file, record({0x25, 0x40, X})) << shape << ", after a changed frame";
    }
}

// Three frames into a file that starts with its 32-byte header: every row and offset by hand.
TEST_F(packing, maprows)
{
    setwindow(0, 0, 8, 2);  // four quads, two to a row
    nopalette = 0;
    std::vector<frameset> frames(3);
    frameset& f0 = frames[0];
    for (int i = 0; i < 768; i++)
        f0.palette[i] = (uint8_t)(i % 64);
    const uint8_t row0[8] = {A, A, A, A, A, B, D, E};
    const uint8_t row1[8] = {B, B, B, B, D, D, D, D};
    memcpy(&f0.current[0], row0, 8);
    memcpy(&f0.current[320], row1, 8);
    // Frame 1: quad 1 changes one pixel, colours 5-7 and 9 change.
    frameset& f1 = frames[1];
    f1.previous = f0.current;
    f1.current = f0.current;
    f1.current[7] = Y;
    f1.previouspalette = f0.palette;
    f1.palette = f0.palette;
    for (int colour : {5, 6, 7, 9})
        f1.palette[3 * colour] = 63;
    // Frame 2 equals frame 0, palette unchanged.
    frameset& f2 = frames[2];
    f2.current = f0.current;
    f2.previous = f1.current;
    f2.twoback = f0.current;
    f2.palette = f2.previouspalette = f1.palette;

    const packed out = packframes({0, 1, 2}, frames, true, bytes(32, 0));
    EXPECT_EQ(out.result, 0);
    // Frame 0 at 32. Quads: A A A A (Writeall), A B D E (four planes), B B B B, D D D D.
    // Writeall A, kept, B, D: 40 A C0 41 B D, so 7 bytes with its code; each plane C0 40 v.
    const std::string rows0 = "      36   771    0 Palette (0-255)\n"
                              "     807     7    0 Writeall plane\n"
                              "     814     4    0 Plane 0\n"
                              "     818     4    0 Plane 1\n"
                              "     822     4    0 Plane 2\n"
                              "     826     4    0 Plane 3\n"
                              "\n";
    // Frame 1 at 831. The one-colour quads keep their Writeall (it comes before Fullcopy);
    // A B D Y has three pixels as on display: Fullcopy C0 40 and plane 3 C0 40 Y.
    const std::string rows1 = "     835    12    1 Palette (5-7)\n"
                              "     847     6    1 Palette (9-9)\n"
                              "     853     3    1 Fullcopy plane\n"
                              "     856     7    1 Writeall plane\n"
                              "     863     4    1 Plane 3\n"
                              "\n";
    // Frame 2 at 868 is as the one two back: the empty line alone.
    EXPECT_EQ(out.map, rows0 + rows1 + "\n");
    ASSERT_EQ(out.file.size(), 873u);
    EXPECT_EQ(bytes(out.file.begin() + 32, out.file.begin() + 36), (bytes{0x1B, 0x03, 0x00, 0x00}));    // 795
    EXPECT_EQ(bytes(out.file.begin() + 831, out.file.begin() + 835), (bytes{0x21, 0x00, 0x00, 0x00}));  // 33
    EXPECT_EQ(bytes(out.file.begin() + 853, out.file.begin() + 856), (bytes{0x24, 0xC0, 0x40}));
    EXPECT_EQ(bytes(out.file.begin() + 868, out.file.end()), (bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
}

// ---- Failures ------------------------------------------------------------------------------
TEST_F(packing, refuseswindowsoutsidetheframe)
{
    const int windows[][4] = {
        {2, 0, 4, 1},   {0, 0, 6, 1},  {316, 0, 8, 1}, {0, 199, 4, 2}, {0, 0, 320, 201},
        {-4, 0, 4, 1},  {0, -1, 4, 1}, {0, 0, -4, 1},  {0, 0, 4, -1},  {0, 0, -32768, -32768},
        {0, 0, 0, 200}, {8, 10, 0, 0}, {0, 0, 320, 0},  // no quad at all
    };
    frameset f;
    for (const auto& w : windows) {
        setwindow(w[0], w[1], w[2], w[3]);
        const packed out = packone(0, f);
        EXPECT_EQ(out.result, packbadwindow) << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
        EXPECT_TRUE(out.file.empty()) << "nothing written";
    }
}

TEST_F(packing, writefailuresarereported)
{
    frameset f;
    nopalette = 0;
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    for (int16_t n : {0, 1, 5}) {
        f.current[0] = (uint8_t)n;
        EXPECT_EQ(packintomva(n, full, f.current.data(), f.previous.data(), f.twoback.data(),
                              f.palette.data(), f.previouspalette.data()),
                  packwritefailed)
            << "output on a full disk, frame " << n;
    }
    close(full);
    EXPECT_EQ(packintomva(0, -1, f.current.data(), nullptr, nullptr, f.palette.data(), nullptr),
              packwritefailed)
        << "no output file";
    makemap = 1;  // and no map stream to write the rows to
    const int null = open("/dev/null", O_WRONLY);
    EXPECT_EQ(packintomva(0, null, f.current.data(), nullptr, nullptr, f.palette.data(), nullptr),
              packwritefailed);
    close(null);
    makemap = 0;

    // The map on a full disk: unbuffered, the first row fails; buffered, a later frame reports
    // the failed flush instead of going on with success.
    for (bool buffered : {false, true}) {
        char name[] = "/tmp/packingtestXXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        unlink(name);
        makemap = 1;
        mapfile = fopen("/dev/full", "w");
        ASSERT_NE(mapfile, nullptr);
        if (!buffered)
            setvbuf(mapfile, nullptr, _IONBF, 0);
        uint16_t result = 0;
        int frames = 0;
        while (result == 0 && frames < 1000) {
            result = packintomva(0, fd, f.current.data(), nullptr, nullptr, f.palette.data(), nullptr);
            frames++;
        }
        EXPECT_EQ(result, packwritefailed) << (buffered ? "buffered" : "unbuffered");
        if (!buffered) {
            EXPECT_EQ(frames, 1);
        }
        fclose(mapfile);
        mapfile = nullptr;
        makemap = 0;
        close(fd);
    }
}

// ---- Replay --------------------------------------------------------------------------------
// Applies one frame record to the page being drawn, as the player does: Fullcopy quads come from
// the page on display; positions are the window's quads row by row. Returns false on a record
// that breaks the format.
bool replay(const bytes& file, size_t& at, uint8_t* hidden, const uint8_t* visible, uint8_t* palette)
{
    if (at + 4 > file.size())
        return false;
    const uint64_t begin = at + 4, end = begin + getle32(&file[at]);
    const int rowquads = buildheader.dx / 4;
    std::vector<mvaelement> elements;
    mvafault fault;
    if (end > file.size() ||
        !mvareadrecord(file, begin, end, (uint32_t)(rowquads * buildheader.dy), elements, fault))
        return false;
    auto pixel = [&](uint32_t q, int j) {
        return (buildheader.y + q / rowquads) * 320 + buildheader.x + 4 * (q % rowquads) + j;
    };
    int lastkind = 0;  // of the chunk before: -1 when it held no run
    for (const mvaelement& e : elements) {
        if (e.type == mvapaletteelement) {
            memcpy(palette + 3 * e.first, &file[e.data], 3 * e.count);
            continue;
        }
        if (e.type == mvachunkelement) {
            if (lastkind == -1 || lastkind == opskip)
                return false;  // an empty chunk, or one that ends with a skip
            lastkind = -1;
            continue;
        }
        mvadrawrun(file, e, [&](uint32_t q, int plane, int value) {
            hidden[pixel(q, plane)] = value < 0 ? visible[pixel(q, plane)] : (uint8_t)value;
        });
        lastkind = e.kind;
    }
    at = end;
    return lastkind != -1 && lastkind != opskip;
}

// An animation that gives every rule work: noise, flat areas, moving blocks, frames as the one
// before and the one two back, and palette changes here and there.
std::vector<bytes> makeanimation(int frames, bytes& palettes)
{
    std::mt19937 random(2024);
    std::vector<bytes> out;
    bytes frame(framebytes, 0);
    palettes.assign(768 * frames, 0);
    for (int n = 0; n < frames; n++) {
        const int kind = n % 6;
        if (kind == 0) {
            for (auto& b : frame)
                b = (uint8_t)(random() % 5);
        } else if (kind == 1 || kind == 4) {
            const int bx = (int)(random() % 300), by = (int)(random() % 180);
            for (int y = by; y < by + 20; y++)
                for (int x = bx; x < bx + 20; x++)
                    frame[y * 320 + x] = (uint8_t)(random() % 3 ? n : random());
        } else if (kind == 2) {
            for (int i = 0; i < framebytes; i += 1 + (int)(random() % 9))
                frame[i] = (uint8_t)random();
        } else if (kind == 3 && n >= 2) {
            frame = out[n - 2];
        }  // kind 5: as the frame before
        out.push_back(frame);
        uint8_t* pal = &palettes[768 * n];
        if (n > 0)
            memcpy(pal, pal - 768, 768);
        for (int i = 0; i < 768; i++)
            if (n == 0 || random() % 50 == 0)
                pal[i] = (uint8_t)(random() % 64);
    }
    return out;
}

TEST_F(packing, replayedframesmatch)
{
    nopalette = 0;
    bytes palettes;
    const int count = 18;
    const std::vector<bytes> frames = makeanimation(count, palettes);
    const int windows[][4] = {
        {0, 0, 320, 200}, {4, 3, 20, 7}, {316, 0, 4, 200}, {8, 190, 312, 10}, {0, 199, 320, 1}};
    for (const auto& w : windows) {
        setwindow(w[0], w[1], w[2], w[3]);
        char name[] = "/tmp/packingtestXXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        unlink(name);
        for (int n = 0; n < count; n++)
            ASSERT_EQ(packintomva((int16_t)n, fd, frames[n].data(), n >= 1 ? frames[n - 1].data() : nullptr,
                                  n >= 2 ? frames[n - 2].data() : nullptr, &palettes[768 * n],
                                  n >= 1 ? &palettes[768 * (n - 1)] : nullptr),
                      0);
        const bytes file = readall(fd);
        close(fd);
        bytes pages[2] = {bytes(framebytes, 0xEE), bytes(framebytes, 0xDD)};
        bytes palette(768, 0);
        size_t at = 0;
        for (int n = 0; n < count; n++) {
            bytes& hidden = pages[n % 2];
            const bytes before = hidden;
            ASSERT_TRUE(replay(file, at, hidden.data(), pages[(n + 1) % 2].data(), palette.data()))
                << "frame " << n << " window " << w[0] << "," << w[1] << " " << w[2] << "x" << w[3];
            for (int i = 0; i < framebytes; i++) {
                const int x = i % 320, y = i / 320;
                const bool inside = x >= w[0] && x < w[0] + w[2] && y >= w[1] && y < w[1] + w[3];
                ASSERT_EQ(hidden[i], inside ? frames[n][i] : before[i])
                    << "frame " << n << " pixel " << x << "," << y << " window " << w[0] << "," << w[1] << " "
                    << w[2] << "x" << w[3];
            }
            ASSERT_EQ(palette, bytes(&palettes[768 * n], &palettes[768 * (n + 1)])) << "frame " << n;
        }
        EXPECT_EQ(at, file.size());
    }
}

}  // namespace
