// readframe given the frame before as a pointer (as the driver calls it): whatever the frame's
// chunks, the result and the pixels must be those of copying the frame before in first and
// applying the frame on top, also where a byte-run line stops short or a packet is refused.
#include <gtest/gtest.h>

#include <string.h>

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

// Byte-run data with the given lines first and empty lines (no packets) up to line 199.
bytes byteruns(const bytes& lines, int given)
{
    bytes data = lines;
    data.resize(data.size() + (size_t)(200 - given), 0);
    return fli::chunk(flibyterun, data);
}

struct outcome {
    std::vector<uint16_t> results;
    std::vector<uint8_t> pixels, palette;
};

// Reads every frame of the file, either on top of a copy made first or with before given.
outcome readover(const std::string& name, const std::vector<uint8_t>& before, bool givebefore)
{
    outcome o;
    o.pixels.assign(flipixelbytes, 0xEE);  // what a rotated buffer holds: the frame two back
    o.palette.assign(flipalettebytes, 0x21);
    if (openfli(name.c_str()) != fliopened)
        return o;
    std::vector<uint8_t> previous = before;
    for (unsigned i = 0; i < fliframecount; i++) {
        if (!givebefore)
            o.pixels = previous;
        o.results.push_back(
            readframe(o.pixels.data(), o.palette.data(), givebefore ? previous.data() : nullptr));
        if (o.results.back() != frameapplied)
            break;
        previous = o.pixels;
    }
    closefli();
    return o;
}

TEST(FliFrameOver, SameAsCopyingTheFrameBeforeFirst)
{
    std::vector<uint8_t> before(flipixelbytes);
    for (int i = 0; i < flipixelbytes; i++)
        before[i] = (uint8_t)(i * 13 + i / 320);
    bytes picture(flipixelbytes);
    for (int i = 0; i < flipixelbytes; i++)
        picture[i] = (uint8_t)(i / 7);
    const bytes copy = fli::chunk(flicopy, picture);
    const bytes black = fli::chunk(fliblack, {});
    const bytes colour = fli::chunk(flicolour, le16(1) + bytes{3, 1, 9, 8, 7});
    const bytes delta = fli::chunk(flidelta, le16(20) + le16(1) + bytes{1, 5, 3, 1, 2, 3});
    // Line 0 stops at column 160, line 1 at column 10, line 2 has no packet.
    const bytes shortlines = byteruns(bytes{2, 127, 1, 33, 2} + bytes{1, 0xF6} + bytes(10, 6) + bytes{0}, 3);
    const bytes fullbrun = fli::byterunchunk(picture.data());
    const bytes badrun =
        byteruns(bytes{1, 100, 4} + bytes{3, 127, 6, 127, 7, 127, 8}, 2);  // line 1 past column 319
    const bytes emptyframe = bytes{16, 0, 0, 0, 0xFA, 0xF1, 0, 0} + bytes(8, 0);
    const bytes cutrun = fli::chunk(flibyterun, bytes{1, 100, 4, 2, 5});  // data ends on line 1

    struct {
        const char* name;
        std::vector<bytes> frames;
    } cases[] = {
        {"whole picture", {fli::frame({colour, copy})}},
        {"black", {fli::frame({black, colour})}},
        {"full byte runs", {fli::frame({fullbrun})}},
        {"byte-run lines that stop short", {fli::frame({colour, shortlines})}},
        {"line delta alone", {fli::frame({delta})}},
        {"line delta, then a whole picture", {fli::frame({delta, copy})}},
        {"whole picture, then a line delta", {fli::frame({copy, delta})}},
        {"colours only", {fli::frame({colour})}},
        {"no chunk", {fli::frame({})}},
        {"empty frame between",
         {fli::frame({copy}), emptyframe, fli::frame({shortlines}), fli::frame({delta})}},
        {"byte run refused on line 1", {fli::frame({badrun})}},
        {"byte-run data cut on line 1", {fli::frame({cutrun})}},
        {"unknown chunk after colours", {fli::frame({colour, fli::chunk(7, {})})}},
        {"whole picture cut short", {fli::frame({fli::chunk(flicopy, bytes(100, 1))})}},
    };
    tempfolder folder;
    const std::string name = folder.path + "/x.fli";
    for (const auto& c : cases) {
        bytes file = fli::header((uint16_t)c.frames.size());
        for (const bytes& f : c.frames)
            file = file + f;
        writefile(name, file);
        const outcome copied = readover(name, before, false), given = readover(name, before, true);
        ASSERT_EQ(copied.results.size(), c.frames.size()) << c.name;
        EXPECT_EQ(given.results, copied.results) << c.name;
        EXPECT_EQ(given.palette, copied.palette) << c.name;
        if (given.pixels != copied.pixels) {
            size_t at = 0;
            while (given.pixels[at] == copied.pixels[at])
                at++;
            ADD_FAILURE() << c.name << ": first different pixel (" << at % 320 << ", " << at / 320 << ")";
        }
    }
}

}  // namespace
