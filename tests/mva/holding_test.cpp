// tests/mva/holding_test.cpp: colours held for a slow PC (hosted/holding.h): which quads keep the
// colour shown at each tolerance, measured against what the screen shows rather than the FLI
// given, the first frame and frames beyond the tolerances untouched, and what the report counts.
#include "tests/mva/mvatest.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/holding.h"

namespace {

// A grey ramp: colour 4c is c steps of 63 from black in each channel.
bytes greys()
{
    bytes palette(768);
    for (int i = 0; i < 256; i++)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = (uint8_t)(i / 4);
    return palette;
}

// Frames of black in which the first quads of row 0 take the colours given (4 pixels each).
void writequads(const std::string& path, const std::vector<std::vector<bytes>>& quadsbyframe)
{
    const bytes palette = greys();
    fli::writer out;
    ASSERT_TRUE(out.open(path.c_str(), 1));
    for (const std::vector<bytes>& quads : quadsbyframe) {
        bytes pixels(64000, 0);
        for (size_t q = 0; q < quads.size(); q++)
            for (size_t i = 0; i < 4; i++)
                pixels[4 * q + i] = quads[q][i];
        ASSERT_TRUE(out.add(pixels.data(), palette.data()));
    }
    ASSERT_TRUE(out.close());
}

TEST(holding, aquadkeepsthecolourshownonlywhenallitschangesareclose)
{
    // Frame 2: quad 0 one step from black, quad 1 one step but one pixel three, quad 2 two steps.
    // Frame 3: quad 0 two steps from black, one from what frame 2 gave.
    const bytes black = {0, 0, 0, 0};
    writequads(temppath("in.fli"), {{black, black, black},
                                    {{4, 4, 4, 4}, {4, 4, 12, 4}, {8, 8, 8, 8}},
                                    {{8, 8, 8, 8}, {4, 4, 12, 4}, {8, 8, 8, 8}}});
    struct row {
        int tolerance;
        std::vector<bytes> second, third;  // the quads shown
        uint64_t held;                     // of the changes
        uint64_t changes;
    };
    const std::vector<row> rows = {
        {0, {{4, 4, 4, 4}, {4, 4, 12, 4}, {8, 8, 8, 8}}, {{8, 8, 8, 8}, {4, 4, 12, 4}, {8, 8, 8, 8}}, 0, 16},
        // Quad 0 stays black, then is two steps from its new colour: it takes it.
        {1, {black, {4, 4, 12, 4}, {8, 8, 8, 8}}, {{8, 8, 8, 8}, {4, 4, 12, 4}, {8, 8, 8, 8}}, 4, 16},
        // Two steps: quads 0 and 2 stay black, and in the third frame too, two steps from black.
        {2, {black, {4, 4, 12, 4}, black}, {black, {4, 4, 12, 4}, black}, 16, 20},
        {3, {black, black, black}, {black, black, black}, 24, 24},
    };
    for (const row& r : rows) {
        holdreport report;
        std::string message;
        ASSERT_TRUE(holdcolours(temppath("in.fli"), temppath("out.fli"), {99, r.tolerance, r.tolerance},
                                report, message))
            << message;
        const std::vector<fliframe> frames = decodefli(temppath("out.fli"));
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].pixels, bytes(64000, 0)) << "the first frame is never held";
        for (int f = 1; f < 3; f++) {
            const std::vector<bytes>& want = f == 1 ? r.second : r.third;
            for (size_t q = 0; q < want.size(); q++)
                EXPECT_EQ(bytes(frames[f].pixels.begin() + 4 * q, frames[f].pixels.begin() + 4 * q + 4),
                          want[q])
                    << "tolerance " << r.tolerance << ", frame " << f + 1 << ", quad " << q;
            EXPECT_EQ(frames[f].palette, greys());
        }
        EXPECT_EQ(report.frames, 3);
        EXPECT_EQ(report.held, r.held) << "tolerance " << r.tolerance;
        EXPECT_EQ(report.changes, r.changes) << "tolerance " << r.tolerance;
        EXPECT_EQ(report.psnr() > 0, r.held > 0) << "tolerance " << r.tolerance;
    }
}

TEST(holding, framesbeyondthetolerancesgivenareleftalone)
{
    writequads(temppath("in.fli"), {{{0, 0, 0, 0}}, {{4, 4, 4, 4}}, {{8, 8, 8, 8}}});
    holdreport report;
    std::string message;
    ASSERT_TRUE(holdcolours(temppath("in.fli"), temppath("out.fli"), {0, 0}, report, message)) << message;
    EXPECT_EQ(decodefli(temppath("out.fli"))[2].pixels, decodefli(temppath("in.fli"))[2].pixels);
    EXPECT_EQ(report.held, 0u);
    EXPECT_EQ(report.heldframes, 0);
    EXPECT_FALSE(holdcolours(temppath("none.fli"), temppath("out.fli"), {}, report, message));
    EXPECT_NE(message.find("none.fli"), std::string::npos) << message;
}

}  // namespace
