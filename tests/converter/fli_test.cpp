// The FLI reader: each chunk type on hand-made frames, the empty frame, and a table of damaged
// files with the refusal each must give (never a read or write outside the frame's block, the
// pixels or the palette: the sanitizer run watches that).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/fli.h"
#include "tests/converter/convertertest.h"
#include "hosted/fli/fliwriter.h"

namespace {

using fli::bytes;

bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes le16(unsigned v) { return {(uint8_t)v, (uint8_t)(v >> 8)}; }
bytes le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

// A frame header with the given size, magic and chunk count.
bytes frameheader(uint32_t size, unsigned chunks, unsigned magic = fliframemagic)
{
    return le32(size) + le16(magic) + le16(chunks) + bytes(8, 0);
}

// A chunk head as written in the file, for chunks whose size field must lie.
bytes chunkhead(uint32_t size, unsigned type) { return le32(size) + le16(type); }

struct picture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(flipixelbytes, 0xEE);
    std::vector<uint8_t> palette = std::vector<uint8_t>(flipalettebytes, 0x33);
    uint8_t pixel(int x, int y) const { return pixels[y * 320 + x]; }
};

// Opens the file and reads every frame its header counts, stopping at the first refusal.
struct readresult {
    uint16_t opened = 0;
    std::vector<uint16_t> frames;
};

readresult readall(const bytes& file, picture& p)
{
    tempfolder folder;
    const std::string name = folder.path + "/x.fli";
    writefile(name, file);
    readresult r;
    r.opened = openfli(name.c_str());
    if (r.opened == fliopened) {
        for (unsigned i = 0; i < fliframecount; i++) {
            r.frames.push_back(readframe(p.pixels.data(), p.palette.data()));
            if (r.frames.back() != frameapplied)
                break;
        }
    }
    closefli();
    return r;
}

bytes onefile(const bytes& frame) { return fli::header(1) + frame; }

TEST(FliChunks, ColourPacketsSkipAndCount)
{
    // (skip 2, count 3) and (skip 1, count 1): entries 2, 3, 4 and then 6.
    const bytes data = le16(2) + bytes{2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9} + bytes{1, 1, 60, 61, 62};
    picture p;
    const readresult r = readall(onefile(fli::frame({fli::chunk(flicolour, data)})), p);
    ASSERT_EQ(r.frames, std::vector<uint16_t>{0});
    std::vector<uint8_t> expected(flipalettebytes, 0x33);
    const uint8_t set[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    memcpy(&expected[6], set, 9);
    expected[18] = 60, expected[19] = 61, expected[20] = 62;
    EXPECT_EQ(p.palette, expected);
    EXPECT_EQ(p.pixels, picture().pixels);
}

TEST(FliChunks, ColourCountZeroSetsAll256)
{
    bytes colours;
    for (int i = 0; i < 768; i++)
        colours.push_back((uint8_t)(i % 64));
    picture p;
    const readresult r =
        readall(onefile(fli::frame({fli::chunk(flicolour, le16(1) + bytes{0, 0} + colours)})), p);
    ASSERT_EQ(r.frames, std::vector<uint16_t>{0});
    EXPECT_EQ(p.palette, colours);
}

TEST(FliChunks, ByteRunRepeatsAndCopies)
{
    // Line 0: size -3 copies three bytes, size 5 repeats one; size 0 changes nothing. Lines 1 to
    // 199 have no packets and stay.
    bytes data = bytes{3, 0xFD, 10, 11, 12, 5, 42, 0};
    data.resize(data.size() + 199, 0);
    picture p;
    const readresult r = readall(onefile(fli::frame({fli::chunk(flibyterun, data)})), p);
    ASSERT_EQ(r.frames, std::vector<uint16_t>{0});
    const uint8_t line0[] = {10, 11, 12, 42, 42, 42, 42, 42, 0xEE};
    for (int x = 0; x < 9; x++)
        EXPECT_EQ(p.pixel(x, 0), line0[x]) << "x " << x;
    EXPECT_EQ(p.pixel(0, 1), 0xEE);
    EXPECT_EQ(p.pixel(319, 199), 0xEE);
}

TEST(FliChunks, LineDeltaChangesOnlyItsLines)
{
    // First line 10, three lines: line 10 skips 3 and copies 2; line 11 has no packet; line 12
    // skips 316 in two packets (255 with an empty size, then 61) and repeats 4 times to column 319.
    const bytes data = le16(10) + le16(3) + bytes{1, 3, 2, 7, 8} + bytes{0} + bytes{2, 255, 0, 61, 0xFC, 9};
    picture p;
    const readresult r = readall(onefile(fli::frame({fli::chunk(flidelta, data)})), p);
    ASSERT_EQ(r.frames, std::vector<uint16_t>{0});
    EXPECT_EQ(p.pixel(2, 10), 0xEE);
    EXPECT_EQ(p.pixel(3, 10), 7);
    EXPECT_EQ(p.pixel(4, 10), 8);
    EXPECT_EQ(p.pixel(5, 10), 0xEE);
    for (int x = 0; x < 320; x++)
        ASSERT_EQ(p.pixel(x, 11), 0xEE);
    EXPECT_EQ(p.pixel(315, 12), 0xEE);
    for (int x = 316; x < 320; x++)
        EXPECT_EQ(p.pixel(x, 12), 9);
    for (int x = 0; x < 320; x++) {
        ASSERT_EQ(p.pixel(x, 9), 0xEE);
        ASSERT_EQ(p.pixel(x, 13), 0xEE);
    }
}

TEST(FliChunks, BlackThenColourInOneFrame)
{
    picture p;
    const bytes colour = fli::chunk(flicolour, le16(1) + bytes{0, 1, 1, 2, 3});
    const readresult r = readall(onefile(fli::frame({fli::chunk(fliblack, {}), colour})), p);
    ASSERT_EQ(r.frames, std::vector<uint16_t>{0});
    EXPECT_EQ(p.pixels, std::vector<uint8_t>(flipixelbytes, 0));
    EXPECT_EQ(p.palette[0], 1);
    EXPECT_EQ(p.palette[3], 0x33);

    picture alone;
    readall(onefile(fli::frame({fli::chunk(fliblack, {})})), alone);
    EXPECT_EQ(alone.pixels, std::vector<uint8_t>(flipixelbytes, 0));
    EXPECT_EQ(alone.palette, picture().palette);
}

TEST(FliChunks, CopyTakesAllPixels)
{
    bytes pixels(flipixelbytes);
    for (int i = 0; i < flipixelbytes; i++)
        pixels[i] = (uint8_t)(i * 7 + i / 320);
    picture p;
    const readresult r = readall(onefile(fli::frame({fli::chunk(flicopy, pixels)})), p);
    ASSERT_EQ(r.frames, std::vector<uint16_t>{0});
    EXPECT_EQ(p.pixels, pixels);
}

TEST(FliChunks, EmptyFramesLeaveThePicture)
{
    // A frame of size 16 (its chunk count is not looked at), and one of no chunks whose data is
    // read and passed over; the frame behind each is still found.
    const bytes colour = fli::frame({fli::chunk(flicolour, le16(1) + bytes{4, 1, 9, 9, 9})});
    const bytes file = fli::header(4) + frameheader(16, 5) + frameheader(16 + 6, 0) + bytes(6, 0xAB) +
                       colour + frameheader(16, 0);
    picture p;
    const readresult r = readall(file, p);
    EXPECT_EQ(r.frames, (std::vector<uint16_t>{0, 0, 0, 0}));
    EXPECT_EQ(p.pixels, picture().pixels);
    EXPECT_EQ(p.palette[12], 9);
    EXPECT_EQ(p.palette[11], 0x33);
}

TEST(FliChunks, UnknownTypeStopsAfterEarlierChunks)
{
    const bytes colour = fli::chunk(flicolour, le16(1) + bytes{0, 1, 5, 6, 7});
    picture p;
    const readresult r = readall(onefile(fli::frame({colour, fli::chunk(7, bytes(4, 0))})), p);
    EXPECT_EQ(r.frames, std::vector<uint16_t>{0x1007});
    EXPECT_EQ(p.palette[0], 5);
}

TEST(FliChunks, FrameLargerThan64KIsRead)
{
    // A COPY chunk and 6000 more bytes that no chunk claims: 70022 bytes of frame.
    bytes pixels(flipixelbytes, 77);
    const bytes body = fli::chunk(flicopy, pixels) + bytes(6000, 0x55);
    const bytes file = fli::header(1) + frameheader((uint32_t)(16 + body.size()), 1) + body;
    picture p;
    const readresult r = readall(file, p);
    EXPECT_EQ(r.frames, std::vector<uint16_t>{0});
    EXPECT_EQ(p.pixels, pixels);
}

TEST(FliOpen, Results)
{
    tempfolder folder;
    EXPECT_EQ(openfli((folder.path + "/none.fli").c_str()), flicannotopen);
    EXPECT_EQ(openfli(folder.path.c_str()), flicannotopen) << "a folder opens but cannot be read";
    closefli();
    bytes cut = fli::header(3);
    cut.resize(100);
    struct {
        const char* name;
        bytes file;
        uint16_t result;
    } cases[] = {
        {"flc magic", bytes{0, 0, 0, 0, 0x12, 0xAF} + bytes(122, 0), flinotfli},
        {"text", bytes(200, 'a'), flinotfli},
        {"empty file", {}, flishortheader},
        {"ends before the magic", bytes{1, 2, 3}, flishortheader},
        {"ends inside the header", cut, flishortheader},
        {"whole header", fli::header(3), fliopened},
    };
    for (const auto& c : cases) {
        const std::string name = folder.path + "/x.fli";
        writefile(name, c.file);
        EXPECT_EQ(openfli(name.c_str()), c.result) << c.name;
        closefli();
    }
    const std::string flc = std::string(MVA_SHARED_FLI) + "/2422.flc";
    if (access(flc.c_str(), R_OK) == 0) {
        EXPECT_EQ(openfli(flc.c_str()), flinotfli);
    }
    closefli();
}

TEST(FliOpen, FrameCountFromHeader)
{
    tempfolder folder;
    const std::string name = folder.path + "/x.fli";
    writefile(name, fli::header(0xBEEF));
    ASSERT_EQ(openfli(name.c_str()), fliopened);
    EXPECT_EQ(fliframecount, 0xBEEF);
    closefli();
}

// Damaged files: each refusal has a code of its own.
TEST(FliRefusals, EachFaultItsOwnCode)
{
    const bytes copy = fli::chunk(flicopy, bytes(flipixelbytes, 1));
    const bytes good = fli::frame({fli::chunk(fliblack, {})});
    auto brunline0 = [](const bytes& line0) {
        bytes data = line0;
        data.resize(data.size() + 199, 0);
        return fli::chunk(flibyterun, data);
    };
    struct {
        const char* name;
        bytes file;
        std::vector<uint16_t> frames;
    } cases[] = {
        {"frame magic wrong", fli::header(1) + frameheader(16, 0, 0xF1FB), {framebadmagic}},
        {"fewer frames than counted", fli::header(3) + good + good, {0, 0, framemissing}},
        {"file ends in a frame header",
         fli::header(2) + good + bytes{16, 0, 0, 0, 0xFA},
         {0, frameshortheader}},
        {"file ends in frame data",
         fli::header(1) + frameheader(16 + 6 + 64000, 1) + chunkhead(64006, flicopy) + bytes(100, 0),
         {frameshortdata}},
        {"frame size below its header", fli::header(1) + frameheader(15, 0), {framebadsize}},
        {"frame size absurd", fli::header(1) + frameheader(0x7FFFFFFF, 1) + copy, {frametoolarge}},
        {"more chunks than the frame holds",
         fli::header(1) + frameheader(16 + 6, 2) + fli::chunk(fliblack, {}),
         {chunkpastframe}},
        {"chunk size leads past the frame",
         fli::header(1) + frameheader(16 + 12, 2) + chunkhead(100, fliblack) + chunkhead(6, fliblack),
         {chunkpastframe}},
        {"chunk size below its head",
         fli::header(1) + frameheader(16 + 12, 2) + chunkhead(0, fliblack) + chunkhead(6, fliblack),
         {chunkbadsize}},
        {"colour data past the chunk's own size",
         fli::header(1) + frameheader(16 + 14, 1) + chunkhead(10, flicolour) + le16(1) +
             bytes{0, 1, 1, 2, 3, 0},
         {chunkpastframe}},
        {"copy chunk cut short",
         fli::header(1) + frameheader(16 + 106, 1) + chunkhead(64006, flicopy) + bytes(100, 0),
         {chunkpastframe}},
        {"colour packet data past the frame",
         onefile(fli::frame({fli::chunk(flicolour, le16(1) + bytes{0, 2, 1, 2, 3, 4})})),
         {chunkpastframe}},
        {"colour packet count missing",
         onefile(fli::frame({fli::chunk(flicolour, le16(3) + bytes{0, 1, 1, 2, 3})})),
         {chunkpastframe}},
        {"line delta data ends early",
         onefile(fli::frame({fli::chunk(flidelta, le16(0) + le16(2) + bytes{1, 0, 3, 1})})),
         {chunkpastframe}},
        {"byte run data ends early",
         onefile(fli::frame({fli::chunk(flibyterun, bytes{1, 5, 1})})),
         {chunkpastframe}},
        {"line delta past line 199",
         onefile(fli::frame({fli::chunk(flidelta, le16(199) + le16(2) + bytes{0, 0})})),
         {linepastpicture}},
        {"line delta first line past 199",
         onefile(fli::frame({fli::chunk(flidelta, le16(200) + le16(1) + bytes{0})})),
         {linepastpicture}},
        {"line delta literal past column 319",
         onefile(fli::frame(
             {fli::chunk(flidelta, le16(0) + le16(1) + bytes{2, 255, 0, 60, 6, 1, 2, 3, 4, 5, 6})})),
         {deltapastline}},
        {"line delta repeat past column 319",
         onefile(fli::frame({fli::chunk(flidelta, le16(5) + le16(1) + bytes{2, 255, 0, 63, 0xFD, 7})})),
         {deltapastline}},
        {"byte run repeats past column 319",
         onefile(fli::frame({brunline0(bytes{3, 127, 1, 127, 2, 67, 3})})),
         {runpastline}},
        {"byte run literal past column 319",
         onefile(
             fli::frame({brunline0(bytes{3, 127, 1, 0xBE} + bytes(66, 4) + bytes{0x80} + bytes(128, 5))})),
         {runpastline}},
        {"colour packet past entry 255",
         onefile(fli::frame({fli::chunk(flicolour, le16(1) + bytes{250, 7} + bytes(21, 1))})),
         {colourpastpalette}},
        {"colour count 256 from entry 1",
         onefile(fli::frame({fli::chunk(flicolour, le16(1) + bytes{1, 0} + bytes(768, 1))})),
         {colourpastpalette}},
        {"second colour packet past 255",
         onefile(fli::frame(
             {fli::chunk(flicolour, le16(2) + bytes{0, 0} + bytes(768, 1) + bytes{0, 1, 1, 1, 1})})),
         {colourpastpalette}},
        {"type 0xF000 (would read as applied)",
         onefile(fli::frame({fli::chunk(0xF000, {})})),
         {chunktypewraps}},
        {"type 0xF001 (would read as a bad magic)",
         onefile(fli::frame({fli::chunk(0xF001, {})})),
         {chunktypewraps}},
        {"type 0xF002 (would read as no memory)",
         onefile(fli::frame({fli::chunk(0xF002, {})})),
         {chunktypewraps}},
        {"type 0xF005 (would read as a short frame)",
         onefile(fli::frame({fli::chunk(0xF005, {})})),
         {chunktypewraps}},
        {"type 0xFFFF", onefile(fli::frame({fli::chunk(0xFFFF, {})})), {chunktypewraps}},
        {"type 0xEFFF", onefile(fli::frame({fli::chunk(0xEFFF, {})})), {0xFFFF}},
        {"type 14", onefile(fli::frame({fli::chunk(14, {})})), {0x100E}},
        {"type 0", onefile(fli::frame({fli::chunk(0, {})})), {0x1000}},
    };
    for (const auto& c : cases) {
        picture p;
        const readresult r = readall(c.file, p);
        EXPECT_EQ(r.opened, fliopened) << c.name;
        EXPECT_EQ(r.frames, c.frames) << c.name;
    }
}

TEST(FliRefusals, ByteRunWithinTheLineIsKept)
{
    // The literal case above with its last packet one byte shorter reaches column 319 exactly.
    bytes line0 = bytes{3, 127, 1, 0xBE} + bytes(66, 4) + bytes{0x81} + bytes(127, 5);
    line0.resize(line0.size() + 199, 0);
    picture p;
    const readresult r = readall(onefile(fli::frame({fli::chunk(flibyterun, line0)})), p);
    EXPECT_EQ(r.frames, std::vector<uint16_t>{0});
    EXPECT_EQ(p.pixel(319, 0), 5);
    EXPECT_EQ(p.pixel(0, 1), 0xEE);
}

}  // namespace
