// bench/player/heavy.cpp: draws the heaviest kind of FLI frame by frame and hands it to the
// project's FLI writer. Used by playerbench and by heavyfli, which writes one for hand timing.
#include "bench/player/heavy.h"

#include <vector>

#include "tools/fli/fliwriter.h"

namespace heavy {

namespace {

// A fast generator with a long period, so no two frames repeat a pattern.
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

}  // namespace

bool writefli(const std::string& path, uint32_t seed, int frames, std::string& error, int colours)
{
    fli::writer w;
    if (!w.open(path.c_str())) {
        error = "cannot create " + path;
        return false;
    }
    xorshift r{(0x9E3779B97F4A7C15ull ^ ((uint64_t(seed) << 32) | seed)) | 1};
    std::vector<uint8_t> pixels(fli::pixelbytes, 0), palette(fli::palettebytes, 0);
    for (int i = 0; i < frames; i++) {
        // Each pixel moves on by 1-255, so it differs from the frame before.
        for (int p = 0; p < fli::pixelbytes; p += 8) {
            uint64_t v = r.next();
            for (int k = 0; k < 8; k++) {
                uint8_t step = uint8_t(v >> (8 * k)) % colours;
                if (colours == 1)
                    pixels[p + k] = uint8_t(pixels[p + k] + ((v >> (8 * k)) & 1 ? 1 : 255));
                else
                pixels[p + k] = uint8_t((pixels[p + k] + (step ? step : 1)) % colours);
            }
        }
        // Each colour component moves on by 1-63 (6-bit values).
        for (int c = 0; c < fli::palettebytes; c++) {
            uint8_t step = uint8_t(r.next() % 63 + 1);
            palette[c] = uint8_t((palette[c] + step) & 63);
        }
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
