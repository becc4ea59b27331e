// tools/fli/makesamples.cpp: writes the sample animations into a folder.
//   makesamples <folder>          the short samples (tests, the demo)
//   makesamples --long <folder>   the long ones (benchmarks)
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "hosted/fli/samples.h"

int main(int argc, char** argv)
{
    const bool longones = argc == 3 && strcmp(argv[1], "--long") == 0;
    if (!(argc == 2 && argv[1][0] != '-') && !longones) {
        fprintf(stderr, "Usage: makesamples [--long] <folder>\n");
        return 1;
    }
    const std::string folder = argv[argc - 1];
    mkdir(folder.c_str(), 0777);
    const fli::sample* list = longones ? fli::longsamples : fli::samples;
    const int count = longones ? fli::longsamplecount : fli::samplecount;
    for (int i = 0; i < count; i++) {
        std::string error;
        if (!fli::writesample(folder, list[i], error)) {
            fprintf(stderr, "makesamples: %s\n", error.c_str());
            return 1;
        }
        printf("%s/%s: %i frames, %s\n", folder.c_str(), list[i].name, list[i].frames, list[i].about);
    }
    return 0;
}
