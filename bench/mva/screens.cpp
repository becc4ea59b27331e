// bench/mva/screens.cpp: the 320 x 200 screens mva make decodes from a source, raw 8-bit RGB on
// standard output, and their place on standard error, for measuring make's decoding against a
// source's true pictures (bench/mva/pictures.py measures the whole road, palette included).
//
//     mvascreens FILE > screens.rgb
#include <stdio.h>
#include <memory>
#include <string>
#include "hosted/media/ffmpeg.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mvascreens FILE > screens.rgb\n");
        return 1;
    }
    std::string message;
    const ffmpegparts* ffmpeg = loadffmpeg(message);
    if (ffmpeg == nullptr) {
        fprintf(stderr, "mvascreens: %s\n", message.c_str());
        return 1;
    }
    std::unique_ptr<videosource> source(ffmpeg->newsource());
    source->input = argv[1];
    bool written = true;
    auto take = [&](const std::vector<uint8_t>& rgb, double) {
        written = fwrite(rgb.data(), 1, rgb.size(), stdout) == rgb.size();
        return written;
    };
    if (!source->open(message) || !source->read(take, message) || !written) {
        fprintf(stderr, "mvascreens: %s\n", written ? message.c_str() : "cannot write the screens");
        return 1;
    }
    const placement& p = source->fitted.place;
    fprintf(stderr, "%d x %d at (%d, %d)\n", p.width, p.height, p.left, p.top);
    return 0;
}
