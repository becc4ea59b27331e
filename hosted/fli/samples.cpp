// hosted/fli/samples.cpp: the sample animations, each drawn so that it works one part of the
// converter hard: full-screen motion, sprites over a still background, repeated and black
// frames with scattered colour changes, and changes right at the edges of test windows.
#include "hosted/fli/samples.h"

#include <string.h>

#include <vector>

#include "hosted/fli/fliwriter.h"

namespace fli {

uint32_t mix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

namespace {

uint8_t* at(uint8_t* pixels, int x, int y) { return pixels + y * width + x; }

void gradientpalette(uint8_t* palette, int shift)
{
    for (int c = 0; c < 256; c++) {
        palette[3 * c + 0] = (uint8_t)((c + shift) & 63);
        palette[3 * c + 1] = (uint8_t)((c / 4 + 2 * shift) & 63);
        palette[3 * c + 2] = (uint8_t)((63 - c / 4 + shift) & 63);
    }
}

// ---- fullmotion: every pixel moves, in bands of whole quads, pairs, three-and-one and all
// different values, while the whole palette cycles.
uint8_t motionbase(int x, int y)
{
    switch (y / 50) {
    case 0: return (uint8_t)((x / 4) * 3 + y);
    case 1: return (uint8_t)((x / 2) * 5 + y);
    case 2: return (uint8_t)(x % 4 == 3 ? (x / 4) * 3 + y + 100 : (x / 4) * 3 + y);
    default: return (uint8_t)(x * 3 + y * 7);
    }
}

void drawmotion(int i, uint8_t* pixels, uint8_t* palette)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            *at(pixels, x, y) = (uint8_t)(motionbase((x + 2 * i) % width, y) + 5 * i);
    gradientpalette(palette, i);
}

// ---- sprites: a still background and five sprites of odd sizes that bounce off all four edges.
uint8_t background(int x, int y)
{
    return (uint8_t)(16 + (((x / 16) + (y / 16)) & 1) * 8 + (y % 16) / 4 + (x % 8 == 0));
}

int bounce(int t, int range)
{
    const int period = 2 * range;
    const int p = ((t % period) + period) % period;
    return p <= range ? p : period - p;
}

void drawsprites(int i, uint8_t* pixels, uint8_t* palette)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            *at(pixels, x, y) = background(x, y);
    struct sprite {
        int w, h, vx, vy, px, py;
    };
    static const sprite sprites[] = {
        {8, 8, 3, 2, 0, 0},       // starts in the top left corner
        {13, 9, -5, 3, 0, 40},    // starts at the right edge, moving left
        {16, 16, 7, -4, 100, 0},  // starts at the bottom
        {5, 7, 2, 6, 300, 150},  {24, 3, -9, 1, 50, 197},
    };
    int k = 0;
    for (const sprite& s : sprites) {
        const int sx = bounce(s.px + s.vx * i, width - s.w), sy = bounce(s.py + s.vy * i, height - s.h);
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++) {
                // A ring with a hole: some pixels of the sprite let the background through.
                const int cx = 2 * x - s.w + 1, cy = 2 * y - s.h + 1;
                const int r = cx * cx * s.h * s.h + cy * cy * s.w * s.w, outer = s.w * s.w * s.h * s.h;
                if (r <= outer && r * 9 >= outer)
                    *at(pixels, sx + x, sy + y) = (uint8_t)(200 + 10 * k + (x + y) % 3);
            }
        k++;
    }
    gradientpalette(palette, 0);
}

// ---- repeats: a schedule of pictures and palettes with identical frames, frames equal to the
// one two back, black frames, partial changes and scattered colour changes.
void picture(int id, uint8_t* pixels)
{
    if (id == 0) {
        memset(pixels, 0, pixelbytes);
        return;
    }
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            *at(pixels, x, y) = (uint8_t)(1 + ((x * 7) ^ (y * 3)) % 97);
    if (id == 2 || id == 4)  // a block of changed quads
        for (int y = 30; y < 90; y++)
            for (int x = 40; x < 200; x++)
                *at(pixels, x, y) = (uint8_t)(120 + (x / 4 + y) % 7);
    if (id == 3 || id == 4)  // single pixels here and there: plane writes
        for (int n = 0; n < 400; n++) {
            const uint32_t h = mix((uint32_t)id, (uint32_t)n, 7);
            *at(pixels, (int)(h % width), (int)(h / width % height)) = (uint8_t)(h >> 24);
        }
    if (id == 4)  // two and three pixels of a quad changed
        for (int y = 120; y < 180; y++)
            for (int x = 0; x < width; x += 4) {
                *at(pixels, x + 1, y) ^= 0x40;
                if (x % 8 == 0)
                    *at(pixels, x + 2, y) ^= 0x40;
            }
}

void colours(int id, uint8_t* palette)
{
    gradientpalette(palette, 3);
    auto change = [&](int c) {
        palette[3 * c] = (uint8_t)((palette[3 * c] + 17) & 63);
        palette[3 * c + 2] = (uint8_t)((palette[3 * c + 2] + 5 * id) & 63);
    };
    switch (id) {
    case 1:
        for (int c : {5, 6, 7, 9})
            change(c);
        break;
    case 2:
        for (int c = 200; c < 256; c++)
            change(c);
        break;
    case 3:
        change(0);
        change(255);
        break;
    case 4:
        for (int c = 0; c < 256; c++)
            change(c);
        break;
    case 5:
        for (int c = 3; c < 256; c += 17)
            change(c);
        break;
    default: break;
    }
}

// (picture, palette) per frame.
const uint8_t repeatschedule[][2] = {
    {1, 0}, {1, 0}, {2, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 1}, {3, 2}, {0, 2}, {0, 2},
    {0, 3}, {4, 3}, {0, 3}, {4, 4}, {4, 4}, {3, 5}, {1, 5}, {3, 0}, {1, 1}, {4, 1},
    {4, 1}, {2, 2}, {3, 3}, {2, 4}, {3, 5}, {0, 5}, {1, 0}, {1, 0}, {1, 0}, {4, 2},
    {1, 2}, {4, 2}, {3, 0}, {3, 1}, {0, 1}, {3, 1}, {0, 2}, {2, 3}, {2, 4}, {1, 5},
};
const int repeatframes = sizeof repeatschedule / sizeof repeatschedule[0];

void drawrepeats(int i, uint8_t* pixels, uint8_t* palette)
{
    picture(repeatschedule[i % repeatframes][0], pixels);
    colours(repeatschedule[i % repeatframes][1], palette);
}

// ---- edges: a still picture whose pixels change only at the frame's edges and at the edges
// of the windows the tests use (8 10 100 50, 4 0 4 200, 300 190 20 10).
void drawedges(int i, uint8_t* pixels, uint8_t* palette)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            *at(pixels, x, y) = (uint8_t)(32 + (x * 5 + y * 11) % 64);
    static const int columns[] = {0,   1,   2,   3,   4,   5,   7,   8,   9,   11,  103, 104,
                                  107, 108, 111, 112, 299, 300, 303, 304, 315, 316, 318, 319};
    static const int rows[] = {0, 1, 9, 10, 11, 58, 59, 60, 61, 189, 190, 198, 199};
    if (i > 0)
        for (int y : rows)
            for (int x : columns) {
                const uint32_t h = mix((uint32_t)i, (uint32_t)x, (uint32_t)y);
                if (h & 1)
                    *at(pixels, x, y) = (uint8_t)(h >> 8);
            }
    gradientpalette(palette, 0);
    if (i % 5 == 4) {  // now and then the first and the last colours
        palette[0] = (uint8_t)(i & 63);
        palette[765] = (uint8_t)(i & 63);
    }
}

}  // namespace

const sample samples[] = {
    {"fullmotion.fli", 40, drawmotion, "full-screen motion with palette cycling"},
    {"sprites.fli", 60, drawsprites, "small sprites over a still background"},
    {"repeats.fli", repeatframes, drawrepeats,
     "repeated, two-back and black frames, scattered colour changes"},
    {"edges.fli", 30, drawedges, "changes at the frame's and the test windows' edges"},
};
const int samplecount = sizeof samples / sizeof samples[0];

const sample longsamples[] = {
    {"longmotion.fli", 2000, drawmotion, "2000 frames of full-screen motion, every quad changing"},
    {"longsprites.fli", 2000, drawsprites, "2000 frames of sprites"},
};
const int longsamplecount = sizeof longsamples / sizeof longsamples[0];

bool writesample(const std::string& folder, const sample& s, std::string& error)
{
    const std::string name = folder + "/" + s.name;
    writer w;
    if (!w.open(name.c_str())) {
        error = "cannot create " + name;
        return false;
    }
    std::vector<uint8_t> pixels(pixelbytes), palette(palettebytes);
    for (int i = 0; i < s.frames; i++) {
        s.draw(i, pixels.data(), palette.data());
        if (!w.add(pixels.data(), palette.data())) {
            error = "cannot write " + name;
            return false;
        }
    }
    if (!w.close()) {
        error = "cannot write " + name;
        return false;
    }
    return true;
}

}  // namespace fli
