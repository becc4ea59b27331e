// tests/player/decoder_test.cpp: openmva, playframe and closemva on hand-made frame records,
// drawn into the model's planes without the retrace timer. Each case lists the bytes that must
// land in the page (offsets from the hidden page, planes, values); every other byte of the four
// planes must keep the background, so a stray write anywhere fails the case.
#include "tests/player/playertest.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <dirent.h>
#include <cstring>

namespace {

struct run {
    uint32_t offset;  // from the window's page, wraps at 64 KB
    uint8_t planes;   // plane bits, 0Fh for all four
    bytes values;     // one per position; kfromvisible takes the page on display's byte
};

struct decodecase {
    const char* name;
    std::vector<bytes> frames;
    std::vector<int> results;  // of playframe, in order, ending with the first non-zero
    std::vector<run> runs;
    mvawindow window = {};
    int32_t framecount = -1;
};
void PrintTo(const decodecase& c, std::ostream* os) { *os << c.name; }

bytes word(uint16_t v) { return {(uint8_t)v, (uint8_t)(v >> 8)}; }
bytes wordcopy(uint32_t n) { return cat({{0x11}, word((uint16_t)(n - 1))}); }

// The page on display gets a pattern of its own, so that Fullcopy quads can be recognised.
uint8_t visiblebyte(int plane, uint32_t offset) { return (uint8_t)(offset * 7 + plane * 50 + 3); }
const uint8_t background = 0xEE;

class decoder : public testing::Test {
protected:
    void SetUp() override
    {
        pcpoweron();
        modexpages();
        ASSERT_EQ(displaystate.visiblepage, 0);
        ASSERT_EQ(displaystate.hiddenpage, 16000);
        for (int p = 0; p < 4; p++) {
            memset(pcplane(p), background, 65536);
            for (uint32_t i = 0; i < 16000; i++)
                pcplane(p)[i] = visiblebyte(p, i);
        }
        memcpy(dacbefore, pcdac(), 768);
    }
    std::vector<int> play(const bytes& file)
    {
        std::string path = writetemp("case.mva", file);
        std::vector<int> results;
        EXPECT_EQ(openmva(path.c_str()), mvaopened);
        for (int i = 0; i < 100; i++) {
            results.push_back(playframe());
            if (results.back() != framedrawn)
                break;
            EXPECT_EQ(pcgc(gcbitmask), 0xFF) << "between frames the bit mask is FFh";
        }
        closemva();
        return results;
    }
    // Background everywhere, the visible page's pattern in 0-15999, then the runs.
    void expectplanes(const std::vector<run>& runs, uint16_t page = 16000)
    {
        std::vector<bytes> expected(4, bytes(65536, background));
        for (int p = 0; p < 4; p++)
            for (uint32_t i = 0; i < 16000; i++)
                expected[p][i] = visiblebyte(p, i);
        for (const run& r : runs)
            for (size_t k = 0; k < r.values.size(); k++)
                for (int p = 0; p < 4; p++)
                    if (r.planes & (1 << p))
                        expected[p][(uint16_t)(page + r.offset + k)] = r.values[k];
        for (int p = 0; p < 4; p++)
            for (uint32_t i = 0; i < 65536; i++)
                if (pcplane(p)[i] != expected[p][i]) {
                    ADD_FAILURE() << "plane " << p << " offset " << i << " (page + " << (int)(i - page)
                                  << "): got " << (int)pcplane(p)[i] << ", expected " << (int)expected[p][i];
                    return;
                }
    }
    uint8_t dacbefore[768];
};

// Bytes the latches bring from the page on display for positions from..from+n-1, one plane.
bytes fromvisible(int plane, uint32_t from, uint32_t n)
{
    bytes out(n);
    for (uint32_t i = 0; i < n; i++)
        out[i] = visiblebyte(plane, from + i);
    return out;
}
std::vector<run> copiedquads(uint32_t at, uint32_t from, uint32_t n)
{
    std::vector<run> out;
    for (int p = 0; p < 4; p++)
        out.push_back({at, (uint8_t)(1 << p), fromvisible(p, from, n)});
    return out;
}

const bytes data8187 = counting(8187, 1), data8188 = counting(8188, 9), data8123 = counting(8123, 5),
            data8122 = counting(8122, 6), data8085 = counting(8085, 2), short64 = counting(64, 0x90),
            long300 = counting(300, 0x30), second = {0x21, 0x40, 0x99, 0x00};

std::vector<decodecase> validcases()
{
    std::vector<decodecase> cases = {
        {"framecount0playsnothing", {{0x25, 0xBF, 0x11, 0x00}}, {framesalldone}, {}, {}, 0},
        {"frameoflength1countsandwritesnothing",
         {{0x00}, {0x00}},
         {framedrawn, framedrawn, framesalldone},
         {}},
        // 1 + 3 + 8187 + 1 = 8192: one read; the next record is found behind it.
        {"frameofexactly8192bytes",
         {cat({{0x25}, wordcopy(8187), data8187, {0x00}}), second},
         {framedrawn, framedrawn, framesalldone},
         {{0, 0x0F, data8187}, {0, 0x02, {0x99}}}},
        {"frameof8193bytesendsinthelastread",
         {cat({{0x25}, wordcopy(8188), data8188, {0x00}}), second},
         {framedrawn, framedrawn, framesalldone},
         {{0, 0x0F, data8188}, {0, 0x02, {0x99}}}},
        // The short literal starts at buffer offset 8127, 65 bytes before the data end: it is
        // moved to the buffer start and topped up before it is decoded.
        {"shortliteralfrom65beforethedataend",
         {cat({{0x25}, wordcopy(8123), data8123, {0x7F}, short64, {0x80, 0x55}, repeat(0xC0, 200), {0x00}}),
          second},
         {framedrawn, framedrawn, framesalldone},
         {{0, 0x0F, data8123}, {8123, 0x0F, short64}, {8187, 0x0F, {0x55}}, {0, 0x02, {0x99}}}},
        {"shortliteralfrom66beforethedataend",
         {cat({{0x25}, wordcopy(8122), data8122, {0x7F}, short64, {0x80, 0x55}, repeat(0xC0, 200), {0x00}}),
          second},
         {framedrawn, framedrawn, framesalldone},
         {{0, 0x0F, data8122}, {8122, 0x0F, short64}, {8186, 0x0F, {0x55}}, {0, 0x02, {0x99}}}},
        // 100 of the 300 literal bytes lie before the data end: a piece of 100, a whole-buffer
        // refill, a piece of 200, and decoding goes on behind the literal.
        {"longliteralof300with100beforethedataend",
         {cat({{0x25}, wordcopy(8085), data8085, {0x11, 0x2B, 0x01}, long300, {0x80, 0x66}, {0x00}}), second},
         {framedrawn, framedrawn, framesalldone},
         {{0, 0x0F, data8085}, {8085, 0x0F, long300}, {8385, 0x0F, {0x66}}, {0, 0x02, {0x99}}}},
        {"fillskipandcopyinallthreecountforms",
         {{0x25, 0x02, 0x63, 0x07, 0x13, 0x2B, 0x01, 0x12, 0x2B, 0x01, 0x09,
           0x03, 0x00, 0x01, 0x01, 0xA1, 0xA2, 0xC1, 0x41, 0x00, 0x00, 0x00}},
         {framedrawn, framesalldone},
         {{0, 0x0F, repeat(7, 100)},
          {400, 0x0F, repeat(9, 300)},
          {701, 0x0F, {0xA1, 0xA2}},
          {705, 0x0F, {0x00, 0x00}}}},
        {"planechunksselectoneplaneeach",
         {{0x20, 0x40, 0x11, 0x21, 0x40, 0x22, 0x22, 0xC0, 0x40, 0x33, 0x23, 0x81, 0x44, 0x00}},
         {framedrawn, framesalldone},
         {{0, 0x01, {0x11}}, {0, 0x02, {0x22}}, {1, 0x04, {0x33}}, {0, 0x08, {0x44, 0x44}}}},
        // Opcodes before the first chunk code have no destination: they are read and ignored;
        // bytes that are no opcode are passed over.
        {"opcodesbeforethefirstchunkareignored",
         {{0x41, 0xAA, 0xBB, 0x80, 0xCC, 0x04, 0x25, 0x2F, 0x40, 0xDD, 0x3F, 0x10, 0x40, 0xEE, 0x00}},
         {framedrawn, framesalldone},
         {{0, 0x0F, {0xDD, 0xEE}}}},
        // Bytes behind the end byte are passed over, also those still in the file.
        {"bytesbehindtheendbyteinthebuffer",
         {cat({{0x25, 0x40, 0xAA, 0x00}, counting(300)}), second},
         {framedrawn, framedrawn, framesalldone},
         {{0, 0x0F, {0xAA}}, {0, 0x02, {0x99}}}},
        {"bytesbehindtheendbyteinthefile",
         {cat({{0x25, 0x40, 0xAA, 0x00}, counting(20000)}), second},
         {framedrawn, framedrawn, framesalldone},
         {{0, 0x0F, {0xAA}}, {0, 0x02, {0x99}}}},
        // A word count of FFFFh is 65536 positions: the whole plane, wrapping at 64 KB.
        {"wordcountffffisthewholeplane",
         {{0x25, 0x12, 0xFF, 0xFF, 0x5C, 0x00}},
         {framedrawn, framesalldone},
         {{0, 0x0F, repeat(0x5C, 65536)}}},
        {"skipof80startsthesecondrow",
         {{0x20, 0x03, 0x4F, 0x40, 0x12, 0x00}},
         {framedrawn, framesalldone},
         {{80, 0x01, {0x12}}}},
        // The converter writes up to 65535 frames; 40000 must not read as negative.
        {"framecountabove32767isunsigned",
         {second},
         {framedrawn, framedamaged},
         {{0, 0x02, {0x99}}},
         {},
         40000},
    };
    // Fullcopy as the last chunk: quads come from the same positions of the page on display.
    {
        decodecase c{
            "fullcopylastchunk", {{0x24, 0x43, 0xC1, 0x01, 0x00, 0x00}}, {framedrawn, framesalldone}, {}};
        for (const run& r : copiedquads(0, 0, 4))
            c.runs.push_back(r);
        for (const run& r : copiedquads(6, 6, 1))
            c.runs.push_back(r);
        cases.push_back(c);
    }
    {
        decodecase c{"planechunkafterfullcopywritesplainbytes",
                     {{0x24, 0x41, 0x20, 0x40, 0x5A, 0x00}},
                     {framedrawn, framesalldone},
                     {}};
        c.runs = copiedquads(0, 0, 2);
        c.runs.push_back({0, 0x01, {0x5A}});
        cases.push_back(c);
    }
    // A window of 4 quads by 3 rows at x 8, y 10: positions run row by row, 4 to a row, from
    // page offset 802; literals, fills and latched copies are split at the row ends.
    {
        decodecase c{"narrowwindowrowbyrow",
                     {{0x25, 0x8B, 0x5A, 0x20, 0xC4, 0x41, 0x01, 0x02, 0x23, 0xC2, 0x41, 0x03, 0x04, 0x24,
                       0xC6, 0x44, 0x00}},
                     {framedrawn, framesalldone},
                     {},
                     {8, 10, 16, 3}};
        uint32_t origin = 10 * 80 + 2;
        for (int r = 0; r < 3; r++)
            c.runs.push_back({origin + r * 80, 0x0F, repeat(0x5A, 4)});
        c.runs.push_back({origin + 80 + 1, 0x01, {0x01, 0x02}});
        c.runs.push_back({origin + 3, 0x08, {0x03}});
        c.runs.push_back({origin + 80, 0x08, {0x04}});
        // Fullcopy positions 7 to 11: row 1 column 3, then row 2 columns 0 to 3.
        for (const run& r : copiedquads(origin + 80 + 3, origin + 80 + 3, 1))
            c.runs.push_back(r);
        for (const run& r : copiedquads(origin + 160, origin + 160, 4))
            c.runs.push_back(r);
        cases.push_back(c);
    }
    // A window far below the pages: its offsets wrap at 64 KB inside the fill.
    {
        decodecase c{"videooffsetswrapat64k",
                     {{0x25, 0x12, 0xE7, 0x03, 0x5C, 0x00}},
                     {framedrawn, framesalldone},
                     {},
                     {0, 612, 320, 200}};
        c.runs.push_back({48960, 0x0F, repeat(0x5C, 1000)});
        cases.push_back(c);
    }
    return cases;
}

class decodervalid : public decoder, public testing::WithParamInterface<decodecase> { };

TEST_P(decodervalid, drawsexactlytheseplanebytes)
{
    const decodecase& c = GetParam();
    std::vector<int> results = play(mvafilebytes(c.frames, 1, c.window, c.framecount));
    EXPECT_EQ(results, c.results);
    expectplanes(c.runs);
    EXPECT_EQ(memcmp(pcdac(), dacbefore, 768), 0) << "no palette chunk, no colour change";
}

INSTANTIATE_TEST_SUITE_P(frames, decodervalid, testing::ValuesIn(validcases()),
                         [](const testing::TestParamInfo<decodecase>& i) {
                             return std::string(i.param.name);
                         });

// Palette chunks: one in the middle of the buffer and one whose colours straddle the data end
// (header at buffer offset 8089, 100 colour bytes before the end) load the same colours.
TEST_F(decoder, palettechunksloadthesamecolourswhetherornottheystraddle)
{
    bytes colours = counting(768, 0);
    for (uint8_t& c : colours)
        c &= 0x3F;
    bytes straddling =
        cat({{0x25}, wordcopy(8085), data8085, {0x30, 0x00, 0xFF}, colours, {0x40, 0xAB, 0x00}});
    bytes inside = cat({{0x30, 0x05, 0x02}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x00}});
    EXPECT_EQ(play(mvafilebytes({straddling})), (std::vector<int>{framedrawn, framesalldone}));
    EXPECT_EQ(memcmp(pcdac(), colours.data(), 768), 0);
    expectplanes({{0, 0x0F, data8085}, {8085, 0x0F, {0xAB}}});

    EXPECT_EQ(play(mvafilebytes({inside})), (std::vector<int>{framedrawn, framesalldone}));
    bytes expected = colours;
    for (int i = 0; i < 9; i++)
        expected[15 + i] = (uint8_t)(i + 1);
    EXPECT_EQ(bytes(pcdac(), pcdac() + 768), expected);
}

// ---- Damaged files: never a read outside the buffer or an endless loop; the frame ends with
// the bit mask back at FFh and nothing more is played. ----------------------------------------

struct damagedcase {
    const char* name;
    bytes file;
    std::vector<int> results;
};
void PrintTo(const damagedcase& c, std::ostream* os) { *os << c.name; }

bytes header(uint16_t framecount)
{
    bytes h = mvafilebytes({}, 1, {}, framecount);
    return h;
}
bytes record(uint32_t length, const bytes& content)
{
    bytes out(4);
    putle32(out.data(), length);
    return cat({out, content});
}

std::vector<damagedcase> damagedcases()
{
    bytes good = {0x21, 0x40, 0x99, 0x00};
    return {
        {"fewerframesthantheheadersays",
         cat({header(3), record(4, good), record(4, good)}),
         {framedrawn, framedrawn, framedamaged, framedamaged}},
        {"lengthfieldcutshort", cat({header(1), {0x05, 0x00}}), {framedamaged}},
        {"framelength0", cat({header(2), record(0, {}), record(4, good)}), {framedamaged}},
        {"framelengthabove2to31",
         cat({header(1), record(0x80000010u, {0x25, 0x40, 0xAA, 0x11, 0xFF, 0xFF})}),
         {framedamaged}},
        {"framelengthffffffffwithlonglitera",
         cat({header(1), record(0xFFFFFFFFu, cat({{0x25, 0x11, 0xFF, 0xFF}, counting(9000)}))}),
         {framedamaged}},
        {"frameendsbeforeitsendbyte",
         cat({header(2), record(3, {0x25, 0x40, 0xAA}), record(4, good)}),
         {framedamaged}},
        {"shortliteralpasttheframe",
         cat({header(1), record(5, {0x25, 0x7F, 0x01, 0x02, 0x03})}),
         {framedamaged}},
        {"fillvaluepasttheframe", cat({header(1), record(2, {0x25, 0x80})}), {framedamaged}},
        {"wordcountpasttheframe", cat({header(1), record(3, {0x25, 0x11, 0x05})}), {framedamaged}},
        {"longliteralpasttheframe",
         cat({header(1), record(104, cat({{0x25, 0x11, 0xFF, 0x3F}, counting(100)}))}),
         {framedamaged}},
        {"longliteralpastashortfile",
         cat({header(1), record(9000, cat({{0x25, 0x11, 0xFF, 0x3F}, counting(8500)}))}),
         {framedamaged}},
        {"palettepasttheframe",
         cat({header(1), record(6, {0x30, 0x00, 0xFF, 0x01, 0x02, 0x03})}),
         {framedamaged}},
        {"paletteheaderpasttheframe", cat({header(1), record(2, {0x30, 0x00})}), {framedamaged}},
        {"palettestraddlingashortfile",
         cat({header(1),
              record(9000,
                     cat({{0x25}, wordcopy(8085), counting(8085), {0x30, 0x00, 0xFF}, counting(300)}))}),
         {framedamaged}},
        {"fullcopycutshort", cat({header(1), record(3, {0x24, 0x43, 0x43})}), {framedamaged}},
        {"fullcopywithoutendbyteafterarefill",
         cat({header(1), record(9000, cat({{0x24}, repeat(0x7F, 8999)}))}),
         {framedamaged}},
    };
}

class decoderdamaged : public decoder, public testing::WithParamInterface<damagedcase> { };

TEST_P(decoderdamaged, endstheframeandplaysnothingmore)
{
    const damagedcase& c = GetParam();
    std::string path = writetemp("damaged.mva", c.file);
    ASSERT_EQ(openmva(path.c_str()), mvaopened);
    std::vector<int> results;
    for (size_t i = 0; i < c.results.size(); i++) {
        results.push_back(playframe());
        EXPECT_EQ(pcgc(gcbitmask), 0xFF);
    }
    closemva();
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(memcmp(pcdac(), dacbefore, 768), 0) << "a palette chunk that runs out loads nothing";
}

INSTANTIATE_TEST_SUITE_P(files, decoderdamaged, testing::ValuesIn(damagedcases()),
                         [](const testing::TestParamInfo<damagedcase>& i) {
                             return std::string(i.param.name);
                         });

int openfiles()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d)
        closedir(d);
    return n;
}

// openmva's refusals, each leaving nothing open.
TEST_F(decoder, openmvarefusalsleavenothingopen)
{
    bytes good = mvafilebytes({{0x00}});
    bytes wrongmagic = good;
    wrongmagic[1] = 'W';
    struct {
        const char* name;
        const char* path;
        bytes content;
        int expected;
    } cases[] = {
        {"missing", nullptr, {}, mvacannotopen},
        {"wrong magic", "magic.mva", wrongmagic, mvanotmva},
        {"header of 31 bytes", "short.mva", bytes(good.begin(), good.begin() + 31), mvanotmva},
        {"empty", "empty.mva", {}, mvanotmva},
    };
    int before = openfiles();
    for (auto& c : cases) {
        std::string path = c.path ? writetemp(c.path, c.content) : tempfolder() + "/nosuchfile.mva";
        EXPECT_EQ(openmva(path.c_str()), c.expected) << c.name;
        EXPECT_EQ(openfiles(), before) << c.name;
        EXPECT_EQ(playframe(), framesalldone) << c.name << ": nothing is open";
    }
}

}  // namespace
