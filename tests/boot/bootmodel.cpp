// tests/boot/bootmodel.cpp: bootmodel <folder> <mva name>: prints the lines MVACHECK.COM prints
// for the file (tests/dos/framecheck.h), from the PC model, for bootdisk_test.py to compare with
// what the guest printed under qemu and bochs.
#include <cstdio>

#include "tests/dos/model.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: bootmodel <folder> <mva name>\n");
        return 2;
    }
    for (const std::string& line : model::checklines(argv[1], argv[2]))
        std::printf("%s\n", line.c_str());
    return 0;
}
