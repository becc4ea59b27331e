// tests/modex/modexfixture.h: a powered-on model PC for the driver's tests, the pictures it
// displays, and small readers of its I/O trace.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string.h>

#include <vector>

#include "modex/modex.h"
#include "pc/pc.h"

// One displayed picture, kept after the sink returns.
struct shownpicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> dac;
    uint64_t refresh = 0;
    int64_t time = 0;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class modextest : public ::testing::Test {
protected:
    std::vector<shownpicture> pictures;

    // zero costs: only waits let time pass, so timer counts come out exact
    void power(bool zerocosts = true, bool trace = false)
    {
        pcconfig config;
        if (zerocosts)
            config.costs = pczerocosts();
        config.trace = trace;
        pcreset(config);
        pictures.clear();
        pcsetsink(&modextest::keep, this);
        memset(static_cast<void*>(&timerstate), 0, sizeof timerstate);
        memset(static_cast<void*>(&displaystate), 0, sizeof displaystate);
    }
    void SetUp() override { power(); }
    void TearDown() override
    {
        vgastoptimer();
        pcsetsink(nullptr, nullptr);
    }

    static void keep(const pcpicture& picture, void* context)
    {
        auto* self = static_cast<modextest*>(context);
        shownpicture shown;
        shown.width = picture.width;
        shown.height = picture.height;
        shown.pixels.assign(picture.pixels, picture.pixels + picture.width * picture.height);
        shown.dac.assign(picture.dac, picture.dac + 768);
        shown.refresh = picture.refresh;
        shown.time = picture.time;
        // a few recent pictures are all any test looks at
        if (self->pictures.size() >= 8)
            self->pictures.erase(self->pictures.begin());
        self->pictures.push_back(std::move(shown));
    }

    // The next picture displayed from now on.
    const shownpicture& nextpicture()
    {
        pictures.clear();
        while (pictures.empty())
            pcadvancerefreshes(1);
        return pictures.back();
    }

    // Pixel (x, y) of video memory seen as rows of linebytes quads from offset base.
    static void putpixel(uint16_t base, int x, int y, uint8_t colour)
    {
        uint16_t offset = static_cast<uint16_t>(base + y * displaystate.linebytes + x / 4);
        pcplane(x & 3)[offset] = colour;
    }
    // Fills rows rows of the logical screen at base with pattern(x, y).
    template <class F> static void fill(uint16_t base, int rows, F pattern)
    {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < displaystate.logicalwidth; ++x)
                putpixel(base, x, y, pattern(x, y));
    }
};

// Bytes written to port, in order.
inline std::vector<uint8_t> writesto(uint16_t port)
{
    std::vector<uint8_t> bytes;
    for (const pctraceentry& e : pctrace())
        if (e.kind == pctraceout && e.port == port)
            bytes.push_back(static_cast<uint8_t>(e.value));
    return bytes;
}
inline size_t countkind(pctracekind kind)
{
    size_t n = 0;
    for (const pctraceentry& e : pctrace())
        n += e.kind == kind;
    return n;
}
