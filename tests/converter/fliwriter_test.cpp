// The FLI writer and the samples: ffmpeg, an FLI decoder of its own, must see in each sample
// file exactly the frames that were drawn (and the ring frame leading back to the first), and
// the samples together must use every chunk type the converter reads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/converter/convertertest.h"
#include "hosted/fli/fliwriter.h"
#include "hosted/fli/samples.h"

namespace {

TEST(FliWriter, FfmpegDecodesTheSamplesAsDrawn)
{
    if (!haveffmpeg())
        GTEST_SKIP() << "no ffmpeg";
    tempfolder folder;
    std::vector<uint8_t> pixels(64000), palette(768);
    for (int s = 0; s < fli::samplecount; s++) {
        const fli::sample& sample = fli::samples[s];
        std::string error;
        ASSERT_TRUE(fli::writesample(folder.path, sample, error)) << error;
        const std::vector<fliframe> decoded = ffmpegframes(folder.path + "/" + sample.name);
        ASSERT_EQ((int)decoded.size(), sample.frames + 1) << sample.name << ": the frames and the ring frame";
        for (int i = 0; i <= sample.frames; i++) {
            sample.draw(i % sample.frames, pixels.data(), palette.data());
            ASSERT_EQ(decoded[i].pixels, pixels) << sample.name << ", frame " << i;
            ASSERT_EQ(decoded[i].palette, palette) << sample.name << ", frame " << i;
        }
    }
}

TEST(FliWriter, SamplesUseEveryChunkTypeAndTheEmptyFrame)
{
    tempfolder folder;
    std::set<int> types;
    bool emptyframe = false;
    for (int s = 0; s < fli::samplecount; s++) {
        const fli::sample& sample = fli::samples[s];
        std::string error;
        ASSERT_TRUE(fli::writesample(folder.path, sample, error)) << error;
        const std::vector<uint8_t> file = readfile(folder.path + "/" + sample.name);
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(getle32(&file[0]), file.size()) << sample.name;
        EXPECT_EQ(getle16(&file[4]), 0xAF11);
        EXPECT_EQ(getle16(&file[6]), sample.frames);
        EXPECT_EQ(getle16(&file[8]), 320);
        EXPECT_EQ(getle16(&file[10]), 200);
        EXPECT_EQ(getle16(&file[12]), 8);
        size_t at = 128;
        int frames = 0;
        while (at < file.size()) {
            ASSERT_LE(at + 16, file.size());
            ASSERT_EQ(getle16(&file[at + 4]), 0xF1FA) << sample.name << ", frame " << frames;
            const uint32_t size = getle32(&file[at]);
            const int chunks = getle16(&file[at + 6]);
            emptyframe |= size == 16;
            size_t c = at + 16;
            for (int i = 0; i < chunks; i++) {
                types.insert(getle16(&file[c + 4]));
                c += getle32(&file[c]);
            }
            EXPECT_EQ(c, at + size) << sample.name << ", frame " << frames;
            at += size;
            frames++;
        }
        EXPECT_EQ(at, file.size());
        EXPECT_EQ(frames, sample.frames + 1) << sample.name << ": the frames and the ring frame";
    }
    EXPECT_EQ(types, (std::set<int>{11, 12, 13, 15, 16}));
    EXPECT_TRUE(emptyframe);
}

}  // namespace
