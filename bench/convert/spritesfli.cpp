// bench/convert/spritesfli.cpp: writes the benchmark's sprites over a still background for as
// many frames as asked, for timing buildmva against ffmpeg by hand (againstffmpeg.sh):
// spritesfli OUT.fli [FRAMES].
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hosted/fli/samples.h"

int main(int argc, char** argv)
{
    const int frames = argc > 2 ? atoi(argv[2]) : 3000;
    if (argc < 2 || argc > 3 || frames < 1 || frames > 65535) {
        fprintf(stderr, "usage: spritesfli OUT.fli [FRAMES]  (frames 1-65535, default 3000)\n");
        return 2;
    }
    // writesample puts the file into a folder under the sample's name: the name given, split.
    const std::string path = argv[1];
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    fli::sample s = fli::longsamples[1];
    s.name = name.c_str();
    s.frames = frames;
    std::string error;
    if (!fli::writesample(folder, s, error)) {
        fprintf(stderr, "spritesfli: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
