// tests/dos/samples.cpp: see samples.h.
#include "tests/dos/samples.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "format/mva.h"
#ifdef MVA_FLI_WRITER
#include "hosted/fli/samples.h"
#endif

namespace samples {

namespace {

enum { quadsperplane = 16000 };

void opcode(std::vector<uint8_t>& out, int kind, uint32_t n)
{
    uint8_t bytes[4];
    uint8_t* end = mvaputopcode(bytes, kind, n);
    out.insert(out.end(), bytes, end);
}

void palette(std::vector<uint8_t>& out, int first, int count, int frame)
{
    out.push_back(chunkpalette);
    out.push_back((uint8_t)first);
    out.push_back((uint8_t)(count - 1));
    for (int i = first; i < first + count; i++) {
        out.push_back((uint8_t)((i + frame * 5) & 63));
        out.push_back((uint8_t)((i / 4 + frame) & 63));
        out.push_back((uint8_t)((63 - i / 4 + frame * 3) & 63));
    }
}

std::string file(const std::vector<std::vector<uint8_t>>& frames, int speed)
{
    std::vector<uint8_t> data;
    for (const std::vector<uint8_t>& frame : frames) {
        uint8_t length[4];
        putle32(length, (uint32_t)frame.size());
        data.insert(data.end(), length, length + 4);
        data.insert(data.end(), frame.begin(), frame.end());
    }
    mvaheader h = {};
    h.magic[0] = 'M';
    h.magic[1] = 'V';
    h.dx = 320;
    h.dy = 200;
    h.alwaysone = 1;
    h.framecount = (uint16_t)frames.size();
    h.speed = (int16_t)speed;
    h.datasize = (uint32_t)data.size();
    uint8_t header[mvaheadersize];
    mvaheaderpack(&h, header);
    std::string out((const char*)header, mvaheadersize);
    out.append((const char*)data.data(), data.size());
    return out;
}

}  // namespace

std::string fullmotion(int frames, int speed)
{
    std::vector<std::vector<uint8_t>> records;
    for (int k = 1; k <= frames; k++) {
        std::vector<uint8_t> f;
        if (k == 1)
            palette(f, 0, 256, k);
        else if (k % 5 == 0)
            palette(f, (k * 16) & 255, 16, k);
        if (k % 3 == 0) {
            // The page on display, through the latches, then a band of quads that moves down.
            f.push_back(chunkfullcopy);
            opcode(f, opcopy, quadsperplane);
            f.push_back(chunkwriteall);
            uint32_t bandstart = (uint32_t)((k * 7 % 180) * 80);
            if (bandstart > 0)
                opcode(f, opskip, bandstart);
            opcode(f, opfill, 20 * 80 + 3);  // odd: the last byte of a word fill
            f.push_back((uint8_t)(k * 11));
        } else {
            for (int p = 0; p < 4; p++) {
                f.push_back((uint8_t)(chunkplane0 + p));
                // Literals in pieces of every count form, so that refills split some of them.
                uint32_t at = 0;
                const uint32_t pieces[] = {64, 200, 3000, 1, 65};
                for (int i = 0; at < quadsperplane; i++) {
                    uint32_t n = pieces[i % 5];
                    if (n > quadsperplane - at)
                        n = quadsperplane - at;
                    opcode(f, opcopy, n);
                    for (uint32_t q = at; q < at + n; q++) {
                        uint32_t x = (q % 80) * 4 + (uint32_t)p, y = q / 80;
                        f.push_back((uint8_t)(x + y * 2 + (uint32_t)k * 9));
                    }
                    at += n;
                }
            }
        }
        f.push_back(endofframe);
        records.push_back(f);
    }
    return file(records, speed);
}

std::string noframes() { return file({}, 2); }

namespace {

// buildmva with default options; "" when it fails or is not built.
std::string convert(const std::string& fli)
{
#ifdef MVA_BUILDMVA
    if (!std::filesystem::exists(fli) || !std::filesystem::exists(MVA_BUILDMVA))
        return "";
    std::string out =
        (std::filesystem::temp_directory_path() / ("dosfli" + std::to_string(getpid()) + ".mva")).string();
    std::string command = "'" MVA_BUILDMVA "' '" + fli + "' '" + out + "' > /dev/null";
    std::string data;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        data = bytes.str();
    }
    std::filesystem::remove(out);
    return data;
#else
    (void)fli;
    return "";
#endif
}

}  // namespace

std::string convertedfli(const std::string& name)
{
#ifdef MVA_FLI_FOLDER
    return convert(std::string(MVA_FLI_FOLDER) + "/" + name);
#else
    (void)name;
    return "";
#endif
}

std::string convertedsample(const std::string& name)
{
#ifdef MVA_FLI_WRITER
    for (int i = 0; i < fli::samplecount; i++) {
        if (name != fli::samples[i].name)
            continue;
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("dossample" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::string error, data;
        if (fli::writesample(folder.string(), fli::samples[i], error))
            data = convert((folder / name).string());
        std::filesystem::remove_all(folder);
        return data;
    }
#else
    (void)name;
#endif
    return "";
}

std::string wrongmagic()
{
    std::string f = fullmotion(1, 2);
    f[0] = 'X';
    return f;
}

}  // namespace samples
