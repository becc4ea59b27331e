// fuzz/seeds.cpp: makeseeds, the starting corpora of the three fuzzers. Small FLI files made by
// hand here (every chunk type, empty frames, frames of no chunks, a refused chunk), any FLI files
// found in the folders named on the command line (the sample maker's output), and the MVA files
// that buildmva makes of all of them, with and without palettes and in a narrow window.
// and a few animation descriptions for the packing fuzzer (fuzzanimation in fuzz/targets.h).
// and command lines for the arguments fuzzer.
// Usage: makeseeds <fli> <buildmva> <mva> <pack> <arguments corpus> [folder with .fli files...]
//        makeseeds --media <media corpus>: the hostile inputs of make and import (hostilemedia.h),
//        each behind the media fuzzer's two bytes (fuzz/media_fuzz.cpp).
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/hostilemedia.h"
#include "fuzz/targets.h"
#include "hosted/fli/fliwriter.h"

namespace {

typedef std::vector<uint8_t> bytes;

using fli::append16;
using fli::append32;

bytes chunk(uint16_t type, const bytes& data)
{
    bytes c;
    append32(c, (uint32_t)(6 + data.size()));
    append16(c, type);
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

bytes frame(const std::vector<bytes>& chunks)
{
    size_t size = 16;
    for (const bytes& c : chunks)
        size += c.size();
    bytes f;
    append32(f, (uint32_t)size);
    append16(f, 0xF1FA);
    append16(f, (uint16_t)chunks.size());
    f.resize(16, 0);
    for (const bytes& c : chunks)
        f.insert(f.end(), c.begin(), c.end());
    return f;
}

bytes file(const std::vector<bytes>& frames)
{
    bytes f;
    append32(f, 0);
    append16(f, 0xAF11);
    append16(f, (uint16_t)frames.size());
    append16(f, 320);
    append16(f, 200);
    append16(f, 8);
    f.resize(128, 0);
    for (const bytes& fr : frames)
        f.insert(f.end(), fr.begin(), fr.end());
    append32(f, (uint32_t)f.size());
    std::copy(f.end() - 4, f.end(), f.begin());
    f.resize(f.size() - 4);
    return f;
}

// Colour 11: one packet per (skip, count) with colours counting up from seed.
bytes colour(const std::vector<std::pair<int, int>>& packets, int seed)
{
    bytes d;
    append16(d, (uint16_t)packets.size());
    for (auto [skip, count] : packets) {
        d.push_back((uint8_t)skip);
        d.push_back((uint8_t)(count & 0xFF));
        for (int i = 0; i < 3 * count; i++)
            d.push_back((uint8_t)((seed + i) & 63));
    }
    return chunk(11, d);
}

// Byte run 15: every line as runs of eight pixels, colours changing along the line and down.
bytes byterun(int seed)
{
    bytes d;
    for (int line = 0; line < 200; line++) {
        d.push_back(40);
        for (int run = 0; run < 40; run++) {
            if ((run + line) % 5 == 0) {
                d.push_back((uint8_t)-8);
                for (int i = 0; i < 8; i++)
                    d.push_back((uint8_t)(seed + line + i));
            } else {
                d.push_back(8);
                d.push_back((uint8_t)(seed + run * 3 + line / 8));
            }
        }
    }
    return chunk(15, d);
}

// Line delta 12: a sprite of lines first to first + count - 1, a literal and a repeat each.
bytes delta(int first, int count, int column, int seed)
{
    bytes d;
    append16(d, (uint16_t)first);
    append16(d, (uint16_t)count);
    for (int line = 0; line < count; line++) {
        d.push_back(2);
        d.push_back((uint8_t)column);
        d.push_back(6);
        for (int i = 0; i < 6; i++)
            d.push_back((uint8_t)(seed + i + line));
        d.push_back(3);
        d.push_back((uint8_t)-5);
        d.push_back((uint8_t)seed);
    }
    return chunk(12, d);
}

bytes copy(int seed)
{
    bytes d(64000);
    for (size_t i = 0; i < d.size(); i++)
        d[i] = (uint8_t)(seed + i / 320 + (i % 320) / 7);
    return chunk(16, d);
}

bytes emptyframe() { return frame({}); }

// A frame of chunk count 0 whose data are passed over.
bytes padded()
{
    bytes f = frame({bytes(10, 0x55)});
    f[6] = f[7] = 0;
    return f;
}

struct named {
    std::string name;
    bytes content;
};

std::vector<named> handmade()
{
    const std::vector<std::pair<int, int>> all = {{0, 0}};
    return {
        {"zero", file({})},
        {"one", file({frame({colour(all, 1), byterun(3)})})},
        {"black", file({frame({chunk(13, {}), colour({{2, 3}, {1, 1}}, 9)})})},
        {"sprites", file({frame({colour(all, 5), byterun(1)}), frame({delta(10, 2, 40, 7)}), emptyframe(),
                          frame({delta(100, 20, 200, 3), colour({{7, 4}}, 30)}), padded(),
                          frame({delta(199, 1, 300, 9)})})},
        {"copy", file({frame({colour(all, 2), copy(1)}), frame({copy(2)}), frame({chunk(13, {})})})},
        {"refused", file({frame({colour(all, 2), byterun(5)}), frame({chunk(7, {0, 0})})})},
        {"short",
         [&] {
             bytes f = file({frame({colour(all, 2), byterun(5)})});
             append16(f, 0);
             f[6] = 3;
             return f;
         }()},
    };
}

bool writebytes(const std::string& path, const bytes& b)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

// Byte 0 picks the name ending in media_fuzz.cpp's list: 0 gif, 1 png, 7 fli, 9 m3u8, 10 ffconcat.
void mediaseeds(const std::string& folder)
{
    struct seed {
        const char* name;
        uint8_t ending, keepgoing;
        bytes content;
    } seeds[] = {
        {"selfplaylist", 9, 0, hostile::selfplaylist("in.m3u8")},
        {"liveplaylist", 9, 0, hostile::liveplaylist("in.m3u8")},
        {"concat", 10, 0, hostile::concatlist()},
        {"hugescreen", 0, 0, hostile::tinyframesgif(8192, 8192, 20, 10)},
        {"tinyframes", 0, 1, hostile::tinyframesgif(32, 32, 20, 1)},
        {"longdelay", 0, 0, hostile::tinyframesgif(16, 16, 3, 65000)},
        {"hugegif", 0, 0, hostile::hugegifheader(16000, 16000)},
        {"hugepng", 1, 0, hostile::hugepngheader(16000, 16000)},
        {"smallpng", 1, 1, hostile::hugepngheader(4, 4)},
    };
    for (const seed& s : seeds) {
        bytes b = {s.ending, s.keepgoing};
        b.insert(b.end(), s.content.begin(), s.content.end());
        writebytes(folder + "/" + s.name, b);
    }
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--media") == 0) {
        mediaseeds(argv[2]);
        return 0;
    }
    if (argc < 6) {
        fprintf(stderr,
                "Usage: makeseeds <fli> <buildmva> <mva> <pack> <arguments corpus> [fli folders...]\n");
        return 1;
    }
    const std::string flidir = argv[1], builddir = argv[2], mvadir = argv[3], packdir = argv[4],
                      argdir = argv[5];
    static const char* const commandlines[] = {
        "0 0 320 200",
        "4 10 100 50 -p out",
        "-s3 -m x.y",
        "316 199",
        "6 10 100 50 -m",
        "-? a",
        "8 0 317 200 -S2",
        "0 150 320 100 out.mva -m",
        "0 0 80 40 160 100",
        "4 4 100",
        "in.FLI",
        "in -m",
    };
    int line = 0;
    for (const char* c : commandlines) {
        const std::string text = c;
        writebytes(argdir + "/line-" + std::to_string(line++), bytes(text.begin(), text.end()));
    }
    // Descriptions: command line byte, frames - 1, then per frame an operation count and the
    // operations (kind, x low, x high, y, width, height, a, b, ...).
    const bytes descriptions[] = {
        {0x00, 3, 1, 0,  0, 0,  0,  255, 255, 7, 0, 2, 0, 10, 0, 10, 40, 40, 9, 0,
         1,    2, 0, 10, 0, 10, 40, 40,  0,   0, 1, 4, 0, 0,  0, 50, 8,  3,  1, 1},
        {0x05 << 2, 4, 2, 3, 0, 0, 0,   1,   0, 5, 9, 5, 4, 0, 0, 0,   255, 255, 2,
         7,         2, 5, 0, 0, 0, 255, 255, 1, 3, 1, 2, 0, 0, 0, 255, 255, 0,   0},
        {0x01 | (2 << 2),
         2,
         1,
         0,
         4,
         0,
         12,
         90,
         30,
         1,
         1,
         1,
         1,
         60,
         0,
         0,
         0,
         0,
         0,
         40,
         1,
         2,
         0,
         0,
         0,
         255,
         255,
         0,
         0},
    };
    int number = 0;
    for (const bytes& d : descriptions)
        writebytes(packdir + "/description-" + std::to_string(number++), d);
    std::vector<named> inputs = handmade();
    // Sample files, cut to their first frames: the fuzzers work on inputs of tens of kilobytes.
    for (int i = 6; i < argc; i++) {
        DIR* d = opendir(argv[i]);
        if (!d)
            continue;
        while (const dirent* e = readdir(d)) {
            const size_t n = strlen(e->d_name);
            if (n > 4 && strcasecmp(e->d_name + n - 4, ".fli") == 0)
                inputs.push_back({std::string("sample-") + e->d_name,
                                  fuzzreadfile(std::string(argv[i]) + "/" + e->d_name)});
        }
        closedir(d);
    }
    int made = 0;
    for (const named& in : inputs) {
        if (in.content.empty())
            continue;
        bytes fli = in.content;
        if (fli.size() > 200000)
            fli.resize(200000);  // the first frames, refused at the cut: still a useful start
        writebytes(flidir + "/" + in.name + ".fli", fli);
        // buildmva: the default command line, no palettes in a window, and the map with a speed.
        static const uint8_t controls[] = {0x00, 0x01 | (2 << 2), 0x02 | (1 << 5), 0x80 | (6 << 2)};
        for (uint8_t control : controls) {
            bytes input = {control};
            input.insert(input.end(), fli.begin(), fli.end());
            char name[64];
            snprintf(name, sizeof name, "-%02x", control);
            writebytes(builddir + "/" + in.name + name, input);
            if (fuzzbuildmva(input.data(), input.size()) == 0 && control != (0x80 | (6 << 2))) {
                bytes mva = fuzzreadfile(fuzzfolder() + "/out.mva");
                writebytes(mvadir + "/" + in.name + name + ".mva", mva);
                // The same file played by showmva with the retrace timer (fuzz/targets.h).
                mva[31] |= 1;
                writebytes(mvadir + "/" + in.name + name + "-timer.mva", mva);
            }
            made++;
        }
    }
    printf("makeseeds: %zu FLI inputs, %d buildmva runs\n", inputs.size(), made);
    return 0;
}
