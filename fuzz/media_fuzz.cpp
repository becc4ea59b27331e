// fuzz/media_fuzz.cpp: libFuzzer entry for the source of mva make and mva import
// (hosted/media/decode.h) on FFmpeg's libraries. Byte 0 chooses the file's name ending (the
// demuxer the probe is shown first), byte 1 bit 0 --keep-going; the rest is the file. The
// promises checked: a refusal has a message, a success without --keep-going saw no damage, a
// damaged stop counted its damage, every picture is a whole screen, the pixel bound holds.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <memory>
#include <string>
#include "fuzz/targets.h"
#include "hosted/media/decode.h"

namespace {

const char* const endings[] = {"gif", "png",  "apng",     "mp4",  "mkv", "webm", "avi", "fli",
                               "flc", "m3u8", "ffconcat", "webp", "y4m", "mpg",  "ogv", "jpg"};
constexpr long long fuzzmaxpixels = 20000000;  // a few hundred pictures: each input stays fast

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string path = fuzzfolder() + "/in." + endings[data[0] % (sizeof endings / sizeof *endings)];
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 2 && fwrite(data + 2, 1, size - 2, f) != size - 2) || fclose(f) != 0)
        fuzzfail("cannot write the input file");
    std::unique_ptr<videosource> source(newffmpegsource());
    source->input = path;
    source->keepgoing = data[1] & 1;
    source->maxpixels = fuzzmaxpixels;
    source->maxpicture = 1 << 20;  // the fuzzer's limit on one allocation holds a picture's RGBA
    std::string message;
    if (!source->open(message)) {
        if (message.empty())
            fuzzfail("open refused without a message");
        unlink(path.c_str());
        return 0;
    }
    long pictures = 0;
    const bool read = source->read(
        [&](const std::vector<uint8_t>& rgb, double start) {
            if (rgb.size() != (size_t)screenwidth * screenheight * 3)
                fuzzfail("a picture that is not a whole screen");
            if (start != start)
                fuzzfail("a picture without a time");
            pictures++;
            return true;
        },
        message);
    if (!read && message.empty())
        fuzzfail("read refused without a message");
    if (read && !source->keepgoing && source->damage.faults > 0)
        fuzzfail("damage passed as success");
    if (!read && source->damaged && source->damage.faults == 0)
        fuzzfail("a damaged stop that counted no damage");
    if (read && pictures == 0)
        fuzzfail("success without a picture");
    if ((long long)pictures * source->width * source->height > fuzzmaxpixels && source->width > 0 &&
        pictures > 1)
        fuzzfail("more pixels than the bound");
    unlink(path.c_str());
    return 0;
}
