// tests/mva/render_test.cpp: mva render read back with giflib and libpng: every picture against
// the one the frame must show (hand-made frames of known colours, and the sample maker's own
// drawings), GIF delays from the refreshes each frame stayed on display, raw rgb24 video.
#include "tests/mva/mvatest.h"
#include "hosted/fli/samples.h"
#include <gif_lib.h>
#include <png.h>
#include <string.h>
#include <filesystem>

namespace {

struct gifframe {
    std::vector<uint32_t> rgb;  // 0xRRGGBB, 320 x 200, as composed by a viewer
    int delay;
};

// Composes every frame of a GIF (only disposal "leave in place", which is what render writes;
// transparent pixels leave what was there).
std::vector<gifframe> readbackgif(const std::string& path, int width = 320, int height = 200)
{
    std::vector<gifframe> frames;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "giflib cannot read " << path;
        return frames;
    }
    EXPECT_EQ(gif->SWidth, width);
    EXPECT_EQ(gif->SHeight, height);
    std::vector<uint32_t> screen((size_t)gif->SWidth * gif->SHeight, 0);
    for (int n = 0; n < gif->ImageCount; n++) {
        const SavedImage& image = gif->SavedImages[n];
        GraphicsControlBlock control = {};
        EXPECT_EQ(DGifSavedExtensionToGCB(gif, n, &control), GIF_OK);
        EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc& d = image.ImageDesc;
        EXPECT_TRUE(d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= gif->SWidth &&
                    d.Top + d.Height <= gif->SHeight);
        for (int y = 0; y < d.Height; y++)
            for (int x = 0; x < d.Width; x++) {
                const int index = image.RasterBits[y * d.Width + x];
                if (index == control.TransparentColor)
                    continue;
                EXPECT_LT(index, map->ColorCount);
                const GifColorType& c = map->Colors[index];
                screen[(size_t)(d.Top + y) * gif->SWidth + d.Left + x] =
                    (uint32_t)c.Red << 16 | (uint32_t)c.Green << 8 | c.Blue;
            }
        frames.push_back({screen, control.DelayTime});
    }
    DGifCloseFile(gif, &error);
    return frames;
}

std::vector<uint32_t> readbackpng(const std::string& path, unsigned width = 320, unsigned height = 200)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "libpng cannot read " << path;
        return {};
    }
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    std::vector<uint32_t> out(rgb.size() / 3);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (uint32_t)rgb[3 * i] << 16 | (uint32_t)rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    return out;
}

uint32_t scaled(uint8_t r, uint8_t g, uint8_t b)
{
    auto to8 = [](uint8_t v) { return (uint32_t)((v << 2) | (v >> 4)); };
    return to8(r) << 16 | to8(g) << 8 | to8(b);
}

// Six frames at speed 3 (two refreshes each): frame i fills the screen with colour i + 1; frame 0
// carries the whole palette (colour k = k & 63, 63 - (k & 63), k >> 2), every later frame makes
// its own colour i + 1 into 63, 0, 9i.
bytes numberedfile()
{
    std::vector<bytes> frames;
    bytes palette;
    for (int k = 0; k < 256; k++)
        palette.insert(palette.end(), {(uint8_t)(k & 63), (uint8_t)(63 - (k & 63)), (uint8_t)(k >> 2)});
    for (int i = 0; i < 6; i++) {
        bytes colours = i == 0 ? cat({{0x30, 0x00, 0xFF}, palette})
                               : bytes{0x30, (uint8_t)(i + 1), 0x00, 63, 0, (uint8_t)(9 * i)};
        frames.push_back(cat({colours, {0x25, 0x12, 0x7F, 0x3E, (uint8_t)(i + 1), 0x00}}));
    }
    return mvafile(frames, 3);
}
uint32_t numberedcolour(int i) { return i == 0 ? scaled(1, 62, 0) : scaled(63, 0, (uint8_t)(9 * i)); }

TEST(render, gifofhandmadeframeswithdelaysfromtheirrefreshes)
{
    writefile(temppath("numbered.mva"), numberedfile());
    runresult r = runmva({"render", "numbered.mva", "numbered.gif", "--square-pixels"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<gifframe> frames = readbackgif(temppath("numbered.gif"));
    ASSERT_EQ(frames.size(), 6u);
    // Two refreshes of 1/70.086 s are 2.854/100 s: the rounded end times 3, 6, 9, 11, 14, 17.
    const int delays[6] = {3, 3, 3, 2, 3, 3};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(frames[i].delay, delays[i]) << "frame " << i;
        EXPECT_EQ(frames[i].rgb[0], numberedcolour(i)) << "frame " << i;
        EXPECT_EQ(frames[i].rgb, std::vector<uint32_t>(64000, numberedcolour(i))) << "frame " << i;
    }
}

TEST(render, everyrefreshgivesonepictureperrefresh)
{
    writefile(temppath("numbered.mva"), numberedfile());
    runresult r = runmva({"render", "numbered.mva", "numbered.gif", "--every-refresh", "--square-pixels"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<gifframe> frames = readbackgif(temppath("numbered.gif"));
    ASSERT_EQ(frames.size(), 12u);
    // One refresh is 1.427/100 s: rounded end times 1, 3, 4, 6, 7, 9, 10, 11, 13, 14, 16, 17.
    const int delays[12] = {1, 2, 1, 2, 1, 2, 1, 1, 2, 1, 2, 1};
    for (int n = 0; n < 12; n++) {
        EXPECT_EQ(frames[n].delay, delays[n]) << "refresh " << n;
        EXPECT_EQ(frames[n].rgb[319 + 199 * 320], numberedcolour(n / 2)) << "refresh " << n;
    }
}

TEST(render, pngsequenceofhandmadeframes)
{
    writefile(temppath("numbered.mva"), numberedfile());
    runresult r = runmva({"render", "numbered.mva", "shot%02d.png", "--square-pixels"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 6; i++) {
        char name[32];
        snprintf(name, sizeof name, "shot%02d.png", i);
        EXPECT_EQ(readbackpng(temppath(name)), std::vector<uint32_t>(64000, numberedcolour(i))) << name;
    }
    EXPECT_TRUE(readfile(temppath("shot06.png")).empty()) << "one picture per frame shown";
}

// A converted sample shows, picture after picture, what the sample maker drew.
TEST(render, convertedsampletogifandpngshowsthedrawnframes)
{
    const fli::sample& sample = fli::samples[1];  // sprites
    ASSERT_STREQ(sample.name, "sprites.fli");
    const std::string fli = writesample(sample.name);
    ASSERT_EQ(runbuildmva({fli, temppath("s.mva")}).status, 0);
    ASSERT_EQ(runmva({"render", "s.mva", "s.gif", "--square-pixels"}).status, 0);
    ASSERT_EQ(runmva({"render", "s.mva", "s%03d.png", "--square-pixels"}).status, 0);
    ASSERT_EQ(runmva({"render", "s.mva", "refreshes.gif", "--every-refresh", "--square-pixels"}).status, 0);
    std::vector<gifframe> gif = readbackgif(temppath("s.gif"));
    ASSERT_EQ((int)gif.size(), sample.frames);
    std::vector<uint8_t> pixels(64000), palette(768);
    int total = 0;
    for (int i = 0; i < sample.frames; i++) {
        sample.draw(i, pixels.data(), palette.data());
        std::vector<uint32_t> expected(64000);
        for (int p = 0; p < 64000; p++) {
            const uint8_t* c = &palette[3 * pixels[p]];
            expected[p] = scaled(c[0], c[1], c[2]);
        }
        EXPECT_EQ(gif[i].rgb, expected) << "GIF frame " << i;
        char name[32];
        snprintf(name, sizeof name, "s%03d.png", i);
        EXPECT_EQ(readbackpng(temppath(name)), expected) << name;
        total += gif[i].delay;
    }
    // The delays add up to the time of all refreshes, rounded once.
    const size_t refreshes = readbackgif(temppath("refreshes.gif")).size();
    EXPECT_GE(refreshes, (size_t)sample.frames);
    EXPECT_EQ(total, (int)(refreshes * 100 / 70.0863 + 0.5));
}

// By default the pictures have the display's 4:3 shape: 240 rows, each stored row drawn once or
// twice (nearest neighbour, as the window shows it); --scale multiplies both sides.
TEST(render, picturesinthedisplaysshapeandscaled)
{
    const fli::sample& sample = fli::samples[1];
    const std::string fli = writesample(sample.name);
    ASSERT_EQ(runbuildmva({fli, temppath("s.mva")}).status, 0);
    std::vector<uint8_t> pixels(64000), palette(768);
    sample.draw(0, pixels.data(), palette.data());
    auto stored = [&](int x, int y) {
        const uint8_t* c = &palette[3 * pixels[y * 320 + x]];
        return scaled(c[0], c[1], c[2]);
    };
    // The stored row that each of the first twelve display rows shows at scale 1; at scale 5 the
    // 1200 rows are six for each stored row.
    const int rows[12] = {0, 0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9};
    for (int scale : {1, 5}) {
        const std::string n = std::to_string(scale);
        ASSERT_EQ(runmva({"render", "s.mva", "s" + n + "_%d.png", "--scale", n}).status, 0);
        const std::vector<uint32_t> png = readbackpng(temppath("s" + n + "_0.png"), 320 * scale, 240 * scale);
        ASSERT_EQ(png.size(), (size_t)(76800 * scale * scale));
        std::vector<uint32_t> expected(png.size());
        for (int y = 0; y < 240 * scale; y++)
            for (int x = 0; x < 320 * scale; x++)
                expected[(size_t)y * 320 * scale + x] =
                    stored(x / scale, scale == 1 ? (y < 12 ? rows[y] : y * 5 / 6) : y / 6);
        EXPECT_TRUE(png == expected) << "scale " << scale << ": the rows are not the stored rows expected";
        if (scale == 1) {
            ASSERT_EQ(runmva({"render", "s.mva", "s1.gif"}).status, 0);
            EXPECT_TRUE(readbackgif(temppath("s1.gif"), 320, 240)[0].rgb == png)
                << "the GIF and the PNG differ";
        }
    }
    runresult square = runmva({"render", "s.mva", "sq.gif", "--square-pixels", "--scale", "2"});
    ASSERT_EQ(square.status, 0) << square.err;
    EXPECT_EQ(readbackgif(temppath("sq.gif"), 640, 400)[0].rgb[201 * 640 + 3], stored(1, 100));
}

// Frames that show nothing new lengthen the frame before: the GIF shows each drawn frame that
// differs from the one before, for as long as it and its repeats stay on display.
TEST(render, repeatedframesbecomeonelongerframe)
{
    const fli::sample& sample = fli::samples[2];
    ASSERT_STREQ(sample.name, "repeats.fli");
    ASSERT_EQ(runbuildmva({writesample(sample.name), temppath("r.mva")}).status, 0);
    ASSERT_EQ(runmva({"render", "r.mva", "r.gif", "--square-pixels"}).status, 0);
    ASSERT_EQ(runmva({"render", "r.mva", "each.gif", "--square-pixels", "--every-refresh"}).status, 0);
    std::vector<std::vector<uint32_t>> distinct;
    std::vector<uint8_t> pixels(64000), palette(768);
    for (int i = 0; i < sample.frames; i++) {
        sample.draw(i, pixels.data(), palette.data());
        std::vector<uint32_t> picture(64000);
        for (int p = 0; p < 64000; p++) {
            const uint8_t* c = &palette[3 * pixels[p]];
            picture[p] = scaled(c[0], c[1], c[2]);
        }
        if (distinct.empty() || distinct.back() != picture)
            distinct.push_back(picture);
    }
    ASSERT_LT(distinct.size(), (size_t)sample.frames) << "the sample repeats frames";
    const std::vector<gifframe> gif = readbackgif(temppath("r.gif"));
    ASSERT_EQ(gif.size(), distinct.size());
    int total = 0;
    for (size_t n = 0; n < gif.size(); n++) {
        EXPECT_EQ(gif[n].rgb, distinct[n]) << "GIF frame " << n;
        total += gif[n].delay;
    }
    // The time on display is kept: the sum of the delays is the refreshes', rounded once.
    EXPECT_EQ(total, (int)(readbackgif(temppath("each.gif")).size() * 100 / 70.0863 + 0.5));
}

// The GIFs are as small as gifsicle -O3 makes them, within 10 %.
TEST(render, gifswithintenpercentofgifsicle)
{
    if (runshell("command -v gifsicle").status != 0)
        GTEST_SKIP() << "gifsicle is not installed";
    std::vector<std::string> flis;
    for (int i = 0; i < fli::samplecount; i++)
        flis.push_back(writesample(fli::samples[i].name));
    if (std::filesystem::exists(MVA_SHARED_FLI "/a.fli"))
        flis.push_back(MVA_SHARED_FLI "/a.fli");
    for (const std::string& fli : flis) {
        ASSERT_EQ(runbuildmva({fli, temppath("f.mva")}).status, 0) << fli;
        for (const char* shape : {"--scale=1", "--square-pixels"}) {
            ASSERT_EQ(runmva({"render", "f.mva", "ours.gif", shape}).status, 0) << fli;
            ASSERT_EQ(runshell("gifsicle -O3 '" + temppath("ours.gif") + "' -o '" + temppath("o3.gif") + "'")
                          .status,
                      0);
            const double ours = (double)readfile(temppath("ours.gif")).size();
            const double theirs = (double)readfile(temppath("o3.gif")).size();
            EXPECT_LE(ours, theirs * 1.10)
                << fli << " " << shape << ": " << ours << " bytes, gifsicle -O3 " << theirs;
        }
    }
}

// MP4 and WebM as browsers play them: H.264 High or VP9, yuv420p, BT.709 studio range, twice
// the display's size, one frame per frame shown at its exact time, or a chosen steady rate.
TEST(render, mp4andwebmthatbrowsersplay)
{
    if (runshell("command -v ffprobe").status != 0)
        GTEST_SKIP() << "ffprobe is not installed";
    writefile(temppath("numbered.mva"), numberedfile());
    struct testcase {
        std::vector<std::string> arguments;
        const char* out;
        const char* stream;  // ffprobe's line
        double seconds;      // the video's duration
    } cases[] = {
        {{},
         "v.mp4",
         "codec_name=h264|profile=High|width=640|height=480|pix_fmt=yuv420p|color_range=tv|"
         "color_space=bt709|nb_read_frames=6",
         12 / 70.0863},
        {{},
         "v.WEBM",
         "codec_name=vp9|profile=Profile 0|width=640|height=480|pix_fmt=yuv420p|color_range=tv|"
         "color_space=bt709|nb_read_frames=6",
         12 / 70.0863},
        {{"--scale", "1", "--fps", "35"},
         "v35.mp4",
         "codec_name=h264|profile=High|width=320|height=240|"
         "pix_fmt=yuv420p|color_range=tv|color_space=bt709|nb_read_frames=6",
         6 / 35.0},
        {{"--square-pixels"},
         "sq.mp4",
         "codec_name=h264|profile=High|width=640|height=400|pix_fmt=yuv420p|"
         "color_range=tv|color_space=bt709|nb_read_frames=6",
         12 / 70.0863},
    };
    for (const testcase& c : cases) {
        std::vector<std::string> arguments = {"render", "numbered.mva", c.out};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        runresult r = runmva(arguments);
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        const std::string path = "'" + temppath(c.out) + "'";
        runresult probe = runshell("ffprobe -v error -count_frames -select_streams v -show_entries "
                                   "stream=codec_name,profile,width,height,pix_fmt,color_range,color_space,"
                                   "nb_read_frames -of compact=p=0 " +
                                   path);
        EXPECT_EQ(probe.out, std::string(c.stream) + "\n") << c.out;
        runresult duration =
            runshell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + path);
        EXPECT_NEAR(atof(duration.out.c_str()), c.seconds, 0.015) << c.out;
        // Each frame's colour survives the encoding, within a few steps.
        runresult frames = runshell("ffmpeg -y -v error -i " + path + " -f rawvideo -pix_fmt rgb24 '" +
                                    temppath("frames.rgb") + "'");
        ASSERT_EQ(frames.status, 0) << frames.err;
        const bytes rgb = readfile(temppath("frames.rgb"));
        ASSERT_EQ(rgb.size() % 6, 0u);
        const size_t picture = rgb.size() / 6;
        for (int i = 0; i < 6; i++) {
            const uint8_t* p = &rgb[i * picture + picture / 2];
            const uint32_t want = numberedcolour(i);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(p[k], (int)(want >> (16 - 8 * k) & 255), 6) << c.out << " frame " << i;
        }
    }
}

TEST(render, rawrgb24onstandardoutputwithitsframerate)
{
    writefile(temppath("numbered.mva"), numberedfile());
    runresult r = runmva({"render", "numbered.mva", "-"}, temppath("video.rgb"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Speed 3: a picture every two refreshes, so 35.04 pictures a second.
    EXPECT_NE(r.err.find("rgb24 320x200 at 35.043"), std::string::npos) << r.err;
    bytes video = readfile(temppath("video.rgb"));
    ASSERT_EQ(video.size(), 6u * 192000);
    for (int i = 0; i < 6; i++) {
        const uint32_t c = numberedcolour(i);
        const uint8_t* p = &video[(size_t)i * 192000 + 191997];
        EXPECT_EQ((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2], c) << "picture " << i;
    }
    runresult every =
        runmva({"render", "numbered.mva", "-", "--every-refresh", "--rgb24"}, temppath("all.rgb"));
    ASSERT_EQ(every.status, 0) << every.err;
    EXPECT_NE(every.err.find("at 70.0863 frames/s"), std::string::npos) << every.err;
    EXPECT_EQ(readfile(temppath("all.rgb")).size(), 12u * 192000);
    // YUV4MPEG2: the exact rate (25.175 MHz over 800 x 449 dots, halved) and the 4:3 pixel shape.
    runresult y = runmva({"render", "numbered.mva", "-", "--y4m"}, temppath("video.y4m"));
    ASSERT_EQ(y.status, 0) << y.err;
    const std::string header = "YUV4MPEG2 W320 H200 F25175000:718400 Ip A5:6 C444\n";
    bytes y4m = readfile(temppath("video.y4m"));
    ASSERT_EQ(y4m.size(), header.size() + 6 * (6 + 192000));
    EXPECT_EQ(std::string(y4m.begin(), y4m.begin() + (long)header.size()), header);
    EXPECT_EQ(std::string(y4m.begin() + (long)header.size(), y4m.begin() + (long)header.size() + 6),
              "FRAME\n");
    EXPECT_NE(runmva({"render", "numbered.mva", "-", "--y4m", "--rgb24"}).status, 0);
}

struct refusal {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* message;
};
void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }
class renderrefuses : public testing::TestWithParam<refusal> { };

TEST_P(renderrefuses, withamessageandanonzerostatus)
{
    writefile(temppath("numbered.mva"), numberedfile());
    bytes damaged = numberedfile();
    damaged.back() = 0xC0;  // the last frame loses its end byte
    writefile(temppath("damaged.mva"), damaged);
    writefile(temppath("empty.mva"), mvafile({}));
    bytes fli(128, 0);
    fli[4] = 0x11, fli[5] = 0xAF;
    writefile(temppath("anim.fli"), fli);
    const refusal& c = GetParam();
    runresult r = runmva(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    render, renderrefuses,
    testing::Values(
        refusal{"unknownoutputkind",
                {"render", "numbered.mva", "out.txt"},
                1,
                "OUT must be a .gif, .mp4 or .webm file"},
        refusal{"patternwithastring", {"render", "numbered.mva", "f%s.png"}, 1, "exactly one %d"},
        refusal{"patternwithtwonumbers", {"render", "numbered.mva", "f%d%d.png"}, 1, "exactly one %d"},
        refusal{"missingfile", {"render", "nothere.mva", "out.gif"}, 1, "cannot open"},
        refusal{"afolder", {"render", ".", "out.gif"}, 1, "cannot read \".\": Is a directory"},
        refusal{"damagedfile",
                {"render", "damaged.mva", "out.gif"},
                2,
                "frame 5: skip of 1 position from position 16000 passes"},
        refusal{"noframes", {"render", "empty.mva", "out.gif"}, 2, "holds no frames"},
        refusal{"fpsforagif",
                {"render", "numbered.mva", "out.gif", "--fps", "30"},
                1,
                "--fps is for .mp4 and .webm outputs"},
        refusal{"anfli",
                {"render", "anim.fli", "out.gif"},
                2,
                "not an MVA file but an FLI animation: run `mva make`"},
        refusal{"endlessdevice",
                {"render", "/dev/zero", "out.gif"},
                1,
                "cannot read \"/dev/zero\": not a regular file"},
        refusal{"maxrefresheshit",
                {"render", "numbered.mva", "out.gif", "--max-refreshes", "5"},
                1,
                "stopped after 5 refreshes (0.0 hours of display) at frame 1 of 6: --max-refreshes N allows "
                "more; nothing written"},
        refusal{"maxrefresheszero",
                {"render", "numbered.mva", "out.gif", "--max-refreshes", "0"},
                1,
                "--max-refreshes"},
        refusal{"unwritablegif",
                {"render", "numbered.mva", "/nonexistent/out.gif"},
                1,
                "cannot write \"/nonexistent/out.gif\" (no file can be made in \"/nonexistent\"): No such "
                "file or directory"}),
    [](const testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

}  // namespace
