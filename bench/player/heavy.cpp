// bench/player/heavy.cpp: draws the heaviest kind of FLI frame by frame and hands it to the
// project's FLI writer. Used by playerbench and by heavyfli, which writes one for timing by hand.
#include "bench/player/heavy.h"

#include <vector>

#include "hosted/fli/fliwriter.h"

namespace heavy {

namespace {

// A fast generator with a long period, so that no two frames repeat a pattern.
struct xorshift {
    uint64_t s;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

void step(kind k, xorshift& r, uint8_t* pixels)
{
    for (int p = 0; p < fli::pixelbytes; p += 8) {
        const uint64_t v = r.next();
        for (int i = 0; i < 8; i++) {
            const uint8_t b = uint8_t(v >> (8 * i));
            if (k == walk)
                pixels[p + i] = uint8_t(pixels[p + i] + ((b & 1) ? 1 : 255));
            else
                pixels[p + i] = uint8_t(pixels[p + i] + (b ? b : 1));  // 1-255 on: another colour
        }
    }
}

}  // namespace

bool writefli(const std::string& path, kind k, uint32_t seed, int frames, std::string& error)
{
    fli::writer w;
    if (!w.open(path.c_str())) {
        error = "cannot create " + path;
        return false;
    }
    xorshift r{(0x9E3779B97F4A7C15ull ^ ((uint64_t(seed) << 32) | seed)) | 1};
    std::vector<uint8_t> pixels(fli::pixelbytes), palette(fli::palettebytes);
    for (int p = 0; p < fli::pixelbytes; p++)
        pixels[p] = uint8_t(r.next());
    for (int i = 0; i < frames; i++) {
        step(k, r, pixels.data());
        // Every colour component moves on by 1-63 (6-bit values): every colour changes.
        for (int c = 0; c < fli::palettebytes; c++)
            palette[c] = uint8_t((palette[c] + r.next() % 63 + 1) & 63);
        if (!w.add(pixels.data(), palette.data())) {
            error = "cannot write " + path;
            return false;
        }
    }
    if (!w.close()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace heavy
