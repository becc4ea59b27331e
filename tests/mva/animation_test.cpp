// tests/mva/animation_test.cpp: the FLI that mva make and mva import write, made on several
// cores, against the same made on one, byte for byte: shared palettes exact and reduced under
// every dithering, and palettes frame by frame. A source that cannot be kept for the second pass
// (no scratch folder) is read again, to the same FLI.
#include "tests/mva/mvatest.h"
#include "hosted/animation.h"
#include <stdlib.h>
#include <filesystem>

namespace {

// frames screens of moving colour ramps over a noise of the seed's, at 25 a second; counts its
// reads.
struct madesource : animationsource {
    int frames = 40;
    uint32_t seed = 1;
    int levels = 0;  // > 0: each channel takes only this many values (6: 216 colours, exact)
    int reads = 0;
    bool read(const framesink& take, std::string&) override
    {
        reads++;
        std::vector<uint8_t> rgb((size_t)screenwidth * screenheight * 3);
        uint32_t noise = seed;
        for (int f = 0; f < frames; f++) {
            for (int y = 0; y < screenheight; y++)
                for (int x = 0; x < screenwidth; x++) {
                    noise = noise * 1664525u + 1013904223u;
                    uint8_t* p = &rgb[((size_t)y * screenwidth + x) * 3];
                    p[0] = (uint8_t)(x + f * 3);
                    p[1] = (uint8_t)(y + (noise >> 28));
                    p[2] = (uint8_t)((x + y + f) * 2);
                    for (int c = 0; c < 3 && levels > 0; c++)
                        p[c] = (uint8_t)(p[c] % levels * (255 / (levels - 1)));
                }
            if (!take(rgb, f / 25.0))
                return true;
        }
        return true;
    }
    double end() const override { return frames / 25.0; }
};

bytes madewith(madesource& source, animationoptions how, int threads, const std::string& name)
{
    how.threads = threads;
    animationreport report;
    std::string message;
    const std::string fli = temppath(name);
    EXPECT_TRUE(writeanimation(source, how, fli, report, message)) << message;
    return readfile(fli);
}

struct mappingcase {
    const char* name;
    palettemode palette;
    dithering dither;
    int levels, frames;
};
void PrintTo(const mappingcase& c, std::ostream* os) { *os << c.name; }

class cores : public testing::TestWithParam<mappingcase> { };

TEST_P(cores, makethesameflias1)
{
    const mappingcase& c = GetParam();
    animationoptions how;
    how.palette = c.palette;
    how.dither = c.dither;
    madesource source;
    source.levels = c.levels;
    source.frames = c.frames;
    const bytes one = madewith(source, how, 1, "one.fli");
    ASSERT_GT(one.size(), 64000u);
    for (int threads : {2, 3, 8}) {
        source.reads = 0;
        EXPECT_EQ(madewith(source, how, threads, "many.fli"), one) << threads << " cores";
        EXPECT_EQ(source.reads, 1) << "decoded once";
    }
}

INSTANTIATE_TEST_SUITE_P(animation, cores,
                         testing::Values(mappingcase{"sharedreduced", paletteshared, dithernone, 0, 40},
                                         mappingcase{"sharedordered", paletteshared, ditherordered, 0, 40},
                                         mappingcase{"sharedfloyd", paletteshared, ditherfloyd, 0, 40},
                                         mappingcase{"sharedexact", paletteauto, ditherfloyd, 6, 40},
                                         mappingcase{"perframe", paletteperframe, ditherordered, 0, 5}),
                         [](const testing::TestParamInfo<mappingcase>& i) {
                             return std::string(i.param.name);
                         });

TEST(animationspool, leavesnothingandwithoutascratchfolderthesourceisreadagain)
{
    const std::string scratch = temppath("scratch");
    std::filesystem::create_directories(scratch);
    const char* before = getenv("TMPDIR");
    const std::string saved = before ? before : "";
    animationoptions how;
    madesource source;
    setenv("TMPDIR", scratch.c_str(), 1);
    const bytes kept = madewith(source, how, 4, "kept.fli");
    EXPECT_EQ(source.reads, 1);
    EXPECT_TRUE(std::filesystem::is_empty(scratch)) << "the scratch file stays behind";
    setenv("TMPDIR", (scratch + "/absent").c_str(), 1);
    source.reads = 0;
    EXPECT_EQ(madewith(source, how, 4, "again.fli"), kept);
    EXPECT_EQ(source.reads, 2);
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
