// tests/mva/import_test.cpp: mva import of an animated GIF made here with giflib and of PNG
// sequences made with libpng: the FLI's pictures and timing read back with the converter's own
// reader, letterboxing, colour reduction with each dithering, refusals; then buildmva and
// mva verify on the result, end to end.
#include "tests/mva/mvatest.h"
#include <gif_lib.h>
#include <png.h>
#include <math.h>
#include <string.h>
#include <filesystem>

namespace {

// Colours whose 8-bit values are exact images of 6-bit DAC values: (v << 2) | (v >> 4).
const GifColorType red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, grey = {40, 81, 121};
uint32_t rgb(const GifColorType& c) { return (uint32_t)c.Red << 16 | (uint32_t)c.Green << 8 | c.Blue; }

struct gifimage {
    int left, top, width, height;
    std::vector<uint8_t> indices;
    int delay;
};

void writegif(const std::string& path, int width, int height, const std::vector<gifimage>& images)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[4] = {grey, red, green, blue};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    GifFreeMapObject(map);
    for (const gifimage& im : images) {
        GraphicsControlBlock control = {DISPOSE_DO_NOT, false, im.delay, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
        ASSERT_EQ(EGifPutImageDesc(gif, im.left, im.top, im.width, im.height, false, nullptr), GIF_OK);
        for (int y = 0; y < im.height; y++)
            ASSERT_EQ(EGifPutLine(gif, (GifPixelType*)&im.indices[(size_t)y * im.width], im.width), GIF_OK);
    }
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
}

// A grey screen with a red 40 x 20 block at (x, 20).
std::vector<uint8_t> blockat(int x)
{
    std::vector<uint8_t> pixels(64000, 0);
    for (int y = 20; y < 40; y++)
        for (int i = x; i < x + 40; i++)
            pixels[(size_t)y * 320 + i] = 1;
    return pixels;
}

uint32_t expectedat(int frame, int x, int y)
{
    const int block = frame == 0 ? 10 : 18;
    if (y >= 20 && y < 40 && x >= block && x < block + 40)
        return rgb(red);
    if (frame >= 2 && x >= 100 && x < 120 && y >= 100 && y < 110)
        return rgb(green);
    return rgb(grey);
}

uint16_t flispeed(const std::string& path)
{
    bytes file = readfile(path);
    return file.size() >= 18 ? (uint16_t)(file[16] | file[17] << 8) : 0;
}

TEST(import, animatedgifkeepsitspicturesandtiming)
{
    // Delays of 10, 10 and 30 / 100 s: 7, 7 and 21 / 70 s, so speed 7 with the last frame thrice.
    writegif(temppath("in.gif"), 320, 200,
             {{0, 0, 320, 200, blockat(10), 10},
              {0, 0, 320, 200, blockat(18), 10},
              {100, 100, 20, 10, std::vector<uint8_t>(200, 2), 30}});
    runresult r = runmva({"import", "in.gif", "out.fli"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("one shared palette of 3 colours, exact"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 pictures, 5 FLI frames of 7/70 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("buildmva out.fli -s8"), std::string::npos) << r.err;
    EXPECT_EQ(flispeed(temppath("out.fli")), 7);
    std::vector<fliframe> frames = decodefli(temppath("out.fli"));
    ASSERT_EQ(frames.size(), 5u);
    const int source[5] = {0, 1, 2, 2, 2};
    for (int n = 0; n < 5; n++)
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                if (rgbof(frames[n], x, y) != expectedat(source[n], x, y)) {
                    ADD_FAILURE() << "FLI frame " << n << " at " << x << ", " << y;
                    y = 200;
                    break;
                }
    ASSERT_EQ(runbuildmva({temppath("out.fli"), temppath("out.mva")}).status, 0);
    runresult v = runmva({"verify", "out.fli", "out.mva"});
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(v.out, "5 frames identical\n");
}

TEST(import, anothersizeisscaledandletterboxed)
{
    // 160 x 100 is wider than the 4:3 display: 320 wide, 200 * (4/3) / 1.6 = 167 rows high.
    writegif(temppath("small.gif"), 160, 100, {{0, 0, 160, 100, std::vector<uint8_t>(16000, 3), 5}});
    runresult r = runmva({"import", "small.gif", "out.fli", "--speed", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("160 x 100: scaled to 320 x 167 at (0, 16) of the 320 x 200 screen, letterboxed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(flispeed(temppath("out.fli")), 2);
    std::vector<fliframe> frames = decodefli(temppath("out.fli"));
    ASSERT_EQ(frames.size(), 1u);
    for (int x : {0, 160, 319}) {
        EXPECT_EQ(rgbof(frames[0], x, 15), 0u) << x;
        EXPECT_EQ(rgbof(frames[0], x, 16), rgb(blue)) << x;
        EXPECT_EQ(rgbof(frames[0], x, 182), rgb(blue)) << x;
        EXPECT_EQ(rgbof(frames[0], x, 183), 0u) << x;
    }
}

// Colour k of 300, each an exact image of a 6-bit colour: k & 63, (k >> 6) * 10, 20.
GifColorType colourk(int k)
{
    auto to8 = [](int v) { return (GifByteType)((v << 2) | (v >> 4)); };
    return {to8(k & 63), to8((k >> 6) * 10), to8(20)};
}

// Frame 0 shows colours 0 to 199 in vertical stripes, frame 1 colours 100 to 299, each through a
// local colour table of its own: 200 colours a frame, 300 in all.
TEST(import, colourschangingfromframetoframegetapaletteperframe)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(temppath("local.gif").c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(EGifPutScreenDesc(gif, 320, 200, 8, 0, nullptr), GIF_OK);
    for (int n = 0; n < 2; n++) {
        GifColorType colours[256] = {};
        for (int i = 0; i < 200; i++)
            colours[i] = colourk(100 * n + i);
        ColorMapObject* map = GifMakeMapObject(256, colours);
        GraphicsControlBlock control = {DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
        ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, 320, 200, false, map), GIF_OK);
        GifFreeMapObject(map);
        std::vector<GifPixelType> row(320);
        for (int x = 0; x < 320; x++)
            row[x] = (GifPixelType)(x * 200 / 320);
        for (int y = 0; y < 200; y++)
            ASSERT_EQ(EGifPutLine(gif, row.data(), 320), GIF_OK);
    }
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    runresult r = runmva({"import", "local.gif", "out.fli"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("300 colours in all, at most 256 in each frame: a palette for each frame"),
              std::string::npos)
        << r.err;
    std::vector<fliframe> frames = decodefli(temppath("out.fli"));
    ASSERT_EQ(frames.size(), 2u);
    for (int n = 0; n < 2; n++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(rgbof(frames[n], x, 100), rgb(colourk(100 * n + x * 200 / 320)))
                << "frame " << n << " x " << x;
    // The colours that change stand in one run of slots: one Palette chunk, one retrace.
    int runs = 0;
    for (int c = 0; c < 256; c++)
        runs += memcmp(&frames[1].palette[3 * c], &frames[0].palette[3 * c], 3) != 0 &&
                (c == 0 || memcmp(&frames[1].palette[3 * c - 3], &frames[0].palette[3 * c - 3], 3) == 0);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(runbuildmva({temppath("out.fli"), temppath("out.mva")}).status, 0);
    EXPECT_EQ(runmva({"verify", "out.fli", "out.mva"}).out, "2 frames identical\n");
}

void writepngfile(const std::string& path, int width, int height,
                  const std::function<uint32_t(int, int)>& colour)
{
    std::vector<uint8_t> pixels((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint32_t c = colour(x, y);
            uint8_t* p = &pixels[((size_t)y * width + x) * 3];
            p[0] = (uint8_t)(c >> 16);
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)c;
        }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

// Frame n: grey, with a blue stripe at columns 40n to 40n + 39.
uint32_t stripe(int n, int x, int) { return x / 40 == n ? rgb(blue) : rgb(grey); }

TEST(import, pngsequencebypatternandbyfolder)
{
    std::filesystem::create_directories(temppath("seq"));
    for (int n = 0; n < 3; n++) {
        char name[32];
        snprintf(name, sizeof name, "seq/p%02d.png", n);
        writepngfile(temppath(name), 320, 200, [n](int x, int y) { return stripe(n, x, y); });
    }
    // PNGs have no times: 25 a second, as mva make plays a sequence. The three pictures last
    // 0.12 s, 8.4 refreshes: a refresh a frame, each picture repeated as long as it lasts.
    for (const char* input : {"seq/p%02d.png", "seq"}) {
        runresult r = runmva({"import", input, "out.fli"});
        ASSERT_EQ(r.status, 0) << input << ": " << r.err;
        EXPECT_EQ(flispeed(temppath("out.fli")), 1) << input;
        std::vector<fliframe> frames = decodefli(temppath("out.fli"));
        EXPECT_NEAR((double)frames.size(), 3 / 25.0 * 70.086, 1.0) << input;
        std::vector<int> shown;  // the pictures in the order the frames show them
        for (const fliframe& f : frames) {
            int n = 0;
            while (n < 3 && rgbof(f, 40 * n + 20, 100) != stripe(n, 40 * n + 20, 100))
                n++;
            ASSERT_LT(n, 3) << input;
            for (int x = 0; x < 320; x += 7)
                EXPECT_EQ(rgbof(f, x, 100), stripe(n, x, 100)) << input << " picture " << n << " x " << x;
            if (shown.empty() || shown.back() != n)
                shown.push_back(n);
        }
        EXPECT_EQ(shown, (std::vector<int>{0, 1, 2})) << input;
    }
    ASSERT_EQ(runbuildmva({temppath("out.fli"), temppath("out.mva"), "-s2"}).status, 0);
    runresult v = runmva({"verify", "out.fli", "out.mva"});
    EXPECT_EQ(v.out, std::to_string(decodefli(temppath("out.fli")).size()) + " frames identical\n");
}

// A folder's pictures in natural order: p2 before p10 (a plain sort puts p10 second).
TEST(import, afoldersfilescomeinnaturalorder)
{
    std::filesystem::create_directories(temppath("natural"));
    const char* names[3] = {"natural/p1.png", "natural/p2.png", "natural/p10.png"};
    for (int n = 0; n < 3; n++)
        writepngfile(temppath(names[n]), 320, 200, [n](int x, int y) { return stripe(n, x, y); });
    runresult r = runmva({"import", "natural", "out.fli", "--speed", "5"});  // one FLI frame each
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<fliframe> frames = decodefli(temppath("out.fli"));
    ASSERT_EQ(frames.size(), 3u);
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(rgbof(frames[n], 40 * n + 20, 100), rgb(blue)) << "frame " << n << " is not " << names[n];
}

// A smooth gradient of 4096 colours: each dithering keeps it close; dithering keeps the local
// average closer than plain nearest colours.
TEST(import, manycoloursarereducedto256withanydithering)
{
    auto gradient = [](int x, int y) {
        return (uint32_t)(x * 255 / 319) << 16 | (uint32_t)(y * 255 / 199) << 8 | 128u;
    };
    writepngfile(temppath("gradient.png"), 320, 200, gradient);
    double blockerror[3];
    const char* modes[3] = {"none", "ordered", "floyd"};
    for (int m = 0; m < 3; m++) {
        runresult r = runmva({"import", "gradient.png", "out.fli", "--dither", modes[m]});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("reduced to one shared palette of 256 (median cut"), std::string::npos) << r.err;
        std::vector<fliframe> frames = decodefli(temppath("out.fli"));
        ASSERT_EQ(frames.size(), 1u);
        double pixelerror = 0, block = 0;
        for (int by = 0; by < 200; by += 8)
            for (int bx = 0; bx < 320; bx += 8) {
                double got[3] = {0, 0, 0}, want[3] = {0, 0, 0};
                for (int y = by; y < by + 8; y++)
                    for (int x = bx; x < bx + 8; x++) {
                        const uint32_t g = rgbof(frames[0], x, y), w = gradient(x, y);
                        for (int c = 0; c < 3; c++) {
                            const int shift = 16 - 8 * c;
                            got[c] += (g >> shift) & 255;
                            want[c] += (w >> shift) & 255;
                            pixelerror += fabs((double)((g >> shift) & 255) - ((w >> shift) & 255));
                        }
                    }
                for (int c = 0; c < 3; c++)
                    block += fabs(got[c] - want[c]) / 64;
            }
        pixelerror /= 64000.0 * 3;
        blockerror[m] = block / (40.0 * 25 * 3);
        EXPECT_LT(pixelerror, 12.0) << modes[m];
    }
    EXPECT_LT(blockerror[1], blockerror[0]) << "ordered dithering keeps local averages";
    EXPECT_LT(blockerror[2], blockerror[0]) << "Floyd-Steinberg keeps local averages";
}

// A colour that is in the palette stays that colour under every dithering: pictures whose
// colours all fit, and flat areas of black and red beside a gradient that must be reduced.
TEST(import, exactcoloursstayexactunderanydithering)
{
    // 16 x 8 colours, each the image of a 6-bit colour.
    auto to8 = [](int v) { return (uint32_t)((v << 2) | (v >> 4)); };
    auto fits = [to8](int x, int y) { return to8(x / 20 * 4) << 16 | to8(y / 25 * 8) << 8 | to8(16); };
    auto flatandgradient = [](int x, int y) {
        if (x < 100)
            return 0x000000u;
        if (x < 200)
            return 0xFF0000u;
        return (uint32_t)((x - 200) * 2) << 16 | (uint32_t)(y * 255 / 199) << 8 | (uint32_t)(x * 7 % 256);
    };
    const struct {
        const char* name;
        std::function<uint32_t(int, int)> colour;
        int exactwidth;  // columns 0 to exactwidth - 1 must come out exact
    } pictures[] = {{"fits", fits, 320}, {"flatandgradient", flatandgradient, 200}};
    for (const auto& p : pictures)
        for (const char* mode : {"none", "ordered", "floyd"}) {
            writepngfile(temppath("in.png"), 320, 200, p.colour);
            runresult r = runmva({"import", "in.png", "out.fli", "--dither", mode});
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<fliframe> frames = decodefli(temppath("out.fli"));
            ASSERT_EQ(frames.size(), 1u);
            int wrong = 0;
            for (int y = 0; y < 200; y++)
                for (int x = 0; x < p.exactwidth; x++)
                    wrong += rgbof(frames[0], x, y) != p.colour(x, y);
            EXPECT_EQ(wrong, 0) << p.name << ", dithering " << mode;
        }
}

// An interlaced GIF (rows in four passes) reads as the same pictures as a plain one.
TEST(import, interlacedgifisthesameasplain)
{
    const std::string convert = std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    const std::string folder = "cd '" + tempfolder() + "' && ";
    runresult made =
        runshell(folder + convert +
                 " -size 320x200 xc: -sparse-color bilinear '0,0 red 319,0 lime 0,199 blue 319,199 white'"
                 " -colors 200 plain.gif && " +
                 convert + " plain.gif -interlace GIF interlaced.gif");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(runmva({"import", "plain.gif", "plain.fli"}).status, 0);
    ASSERT_EQ(runmva({"import", "interlaced.gif", "interlaced.fli"}).status, 0);
    EXPECT_NE(readfile(temppath("plain.gif")), readfile(temppath("interlaced.gif")));
    EXPECT_EQ(readfile(temppath("plain.fli")), readfile(temppath("interlaced.fli")));
}

struct refusal {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
    int status = 1;
};
void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }
class importrefuses : public testing::TestWithParam<refusal> { };

// Status 1 for what cannot be read, 2 for a damaged input (as for a damaged MVA).
TEST_P(importrefuses, withamessageandstatus)
{
    writefile(temppath("text.gif"), {'h', 'e', 'l', 'l', 'o'});
    std::filesystem::create_directories(temppath("empty"));
    std::filesystem::create_directories(temppath("mixed"));
    writepngfile(temppath("mixed/a.png"), 320, 200, [](int, int) { return 0u; });
    writepngfile(temppath("mixed/b.png"), 10, 10, [](int, int) { return 0u; });
    writefile(temppath("broken.png"), {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
    writepngfile(temppath("in000.png"), 320, 200, [](int, int) { return 0u; });
    writepngfile(temppath("in001.png"), 320, 200, [](int, int) { return 0u; });
    writegif(temppath("whole.gif"), 320, 200, {{0, 0, 320, 200, blockat(10), 10}});
    bytes cut = readfile(temppath("whole.gif"));
    cut.resize(cut.size() / 2);
    writefile(temppath("cut.gif"), cut);
    const refusal& c = GetParam();
    runresult r = runmva(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(temppath("out.fli")));
}

INSTANTIATE_TEST_SUITE_P(
    import, importrefuses,
    testing::Values(
        refusal{"missingfile", {"import", "nothere.gif", "out.fli"}, "cannot open \"nothere.gif\""},
        refusal{"notapicture", {"import", "text.gif", "out.fli"}, "cannot read \"text.gif\": Invalid data"},
        refusal{"badpattern", {"import", "f%s.png", "out.fli"}, "exactly one %d"},
        refusal{"patternmatchesnothing", {"import", "none%03d.png", "out.fli"}, "no file matches"},
        refusal{"folderwithoutpictures", {"import", "empty", "out.fli"}, "no pictures (.png, .gif"},
        refusal{"picturesofdifferentsizes",
                {"import", "mixed", "out.fli"},
                "is 10 x 10, the first picture 320 x 200"},
        refusal{
            "brokenpng", {"import", "broken.png", "out.fli"}, "\"broken.png\" is damaged at picture 1", 2},
        refusal{"cutshortgif", {"import", "cut.gif", "out.fli"}, "\"cut.gif\" is damaged at picture 1", 2},
        refusal{"outputisoneofthepattern", {"import", "in%03d.png", "in000.png"}, "is the input"}),
    [](const testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

}  // namespace
