// hosted/quantise.cpp: the median cut, the mapping to 256 DAC colours and the palettes frame
// by frame for mva import and make. Our own median cut (refined by k-means), in
// the DAC's 6-bit colours, rather than libimagequant, whose licence (GPL 3 or later) would bind
// the whole toolkit to version 3, or FFmpeg's palettegen and paletteuse, which work in 8-bit
// colours and put their dither pattern on exact colours too.
#include "hosted/quantise.h"
#include <math.h>
#include <string.h>
#include <algorithm>
#include <thread>

namespace {

struct box {
    std::vector<uint32_t> colours;  // packed 6-bit colours inside, each with a count
    uint64_t weight = 0;
    int longest = 0;  // channel 0, 1, 2 with the widest range
    int range = 0;
};

int channel(uint32_t colour, int c) { return (int)(colour >> (12 - 6 * c)) & 63; }

void measure(box& b, const std::vector<uint32_t>& histogram)
{
    int low[3] = {63, 63, 63}, high[3] = {0, 0, 0};
    b.weight = 0;
    for (uint32_t colour : b.colours) {
        b.weight += histogram[colour];
        for (int c = 0; c < 3; c++) {
            low[c] = std::min(low[c], channel(colour, c));
            high[c] = std::max(high[c], channel(colour, c));
        }
    }
    b.range = -1;
    for (int c = 0; c < 3; c++)
        if (high[c] - low[c] > b.range) {
            b.range = high[c] - low[c];
            b.longest = c;
        }
}

}  // namespace

std::vector<uint32_t> mediancut(const std::vector<uint32_t>& histogram, int count)
{
    std::vector<box> boxes(1);
    for (uint32_t colour = 0; colour < histogram.size(); colour++)
        if (histogram[colour])
            boxes[0].colours.push_back(colour);
    if (boxes[0].colours.empty())
        return {0};
    measure(boxes[0], histogram);
    while ((int)boxes.size() < count) {
        // The box to split: the most pixels times the widest range, so that both busy and
        // spread-out boxes get more colours.
        int best = -1;
        double score = 0;
        for (size_t i = 0; i < boxes.size(); i++) {
            const double s = (double)boxes[i].weight * boxes[i].range;
            if (boxes[i].colours.size() > 1 && boxes[i].range > 0 && s > score) {
                score = s;
                best = (int)i;
            }
        }
        if (best < 0)
            break;
        box& b = boxes[(size_t)best];
        const int c = b.longest;
        // Colours alike in that channel in the order of their values: the cut then falls in the
        // same place whatever the standard library's sort does with ties (the page's build too).
        std::sort(b.colours.begin(), b.colours.end(), [&](uint32_t p, uint32_t q) {
            return channel(p, c) != channel(q, c) ? channel(p, c) < channel(q, c) : p < q;
        });
        // The weighted median, never leaving a side empty.
        uint64_t half = b.weight / 2, sum = 0;
        size_t cut = 1;
        for (size_t i = 0; i + 1 < b.colours.size(); i++) {
            sum += histogram[b.colours[i]];
            cut = i + 1;
            if (sum >= half)
                break;
        }
        box upper;
        upper.colours.assign(b.colours.begin() + (long)cut, b.colours.end());
        b.colours.resize(cut);
        measure(b, histogram);
        measure(upper, histogram);
        boxes.push_back(std::move(upper));
    }
    std::vector<uint32_t> out;
    for (const box& b : boxes) {
        double sum[3] = {0, 0, 0};
        for (uint32_t colour : b.colours)
            for (int c = 0; c < 3; c++)
                sum[c] += (double)histogram[colour] * channel(colour, c);
        uint8_t v[3];
        for (int c = 0; c < 3; c++)
            v[c] = (uint8_t)lround(sum[c] / (double)b.weight);
        // A colour that fills most of its box (a flat background, a pure black) stands for the
        // box itself, so that it stays exact instead of becoming the mean of its neighbours.
        uint32_t common = b.colours[0];
        for (uint32_t colour : b.colours)
            if (histogram[colour] > histogram[common])
                common = colour;
        out.push_back(2 * (uint64_t)histogram[common] >= b.weight ? common : pack6(v[0], v[1], v[2]));
    }
    return out;
}

namespace {

struct weighted {
    int v[3];        // where the colours of the cell lie, in 8 bits
    double mean[3];  // and exactly, when the sums are known
    uint32_t colour, count;
};

// The nearest centre to each colour (the first of equals), the colours shared among threads:
// each answer is the one colour's own, so the result is the same on any number.
void nearestcentres(const std::vector<weighted>& seen, const std::vector<int>& centre, size_t k, int threads,
                    std::vector<uint32_t>& nearest)
{
    nearest.resize(seen.size());
    auto part = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i++) {
            const weighted& w = seen[i];
            size_t best = 0;
            long bestdistance = -1;
            for (size_t j = 0; j < k; j++) {
                const long dr = w.v[0] - centre[3 * j], dg = w.v[1] - centre[3 * j + 1],
                           db = w.v[2] - centre[3 * j + 2];
                const long d = dr * dr + dg * dg + db * db;
                if (bestdistance < 0 || d < bestdistance) {
                    bestdistance = d;
                    best = j;
                }
            }
            nearest[i] = (uint32_t)best;
        }
    };
    const size_t n = std::max(1, threads), each = (seen.size() + n - 1) / n;
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < n && t * each < seen.size(); t++)
        helpers.emplace_back(part, t * each, std::min(seen.size(), (t + 1) * each));
    part(0, std::min(seen.size(), each));
    for (std::thread& h : helpers)
        h.join();
}

}  // namespace

std::vector<uint32_t> refinepalette(const std::vector<uint32_t>& histogram, std::vector<uint32_t> colours,
                                    int rounds, int threads, const std::vector<uint64_t>* sums)
{
    std::vector<weighted> seen;
    std::vector<uint32_t> nearest;
    for (uint32_t c = 0; c < histogram.size(); c++)
        if (histogram[c]) {
            weighted w = {
                {dacto8((uint8_t)(c >> 12)), dacto8((uint8_t)((c >> 6) & 63)), dacto8((uint8_t)(c & 63))},
                {0, 0, 0},
                c,
                histogram[c]};
            for (int ch = 0; ch < 3; ch++) {
                w.mean[ch] = sums ? (double)(*sums)[3 * c + ch] / histogram[c] : w.v[ch];
                w.v[ch] = (int)lround(w.mean[ch]);
            }
            seen.push_back(w);
        }
    const size_t k = colours.size();
    if (seen.size() <= k || k == 0)
        return colours;
    std::vector<int> centre(k * 3);
    std::vector<double> sum(k * 3);
    std::vector<uint64_t> weight(k);
    std::vector<uint32_t> common(k), commoncount(k);
    for (int round = 0; round < rounds; round++) {
        for (size_t j = 0; j < k; j++)
            for (int c = 0; c < 3; c++)
                centre[3 * j + c] = dacto8((uint8_t)channel(colours[j], c));
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(weight.begin(), weight.end(), 0);
        std::fill(commoncount.begin(), commoncount.end(), 0);
        nearestcentres(seen, centre, k, threads, nearest);
        for (size_t i = 0; i < seen.size(); i++) {
            const weighted& w = seen[i];
            const size_t best = nearest[i];
            for (int c = 0; c < 3; c++)
                sum[3 * best + c] += (double)w.count * w.mean[c];
            weight[best] += w.count;
            if (w.count > commoncount[best]) {
                commoncount[best] = w.count;
                common[best] = w.colour;
            }
        }
        bool moved = false;
        for (size_t j = 0; j < k; j++) {
            if (weight[j] == 0)
                continue;  // a colour no pixel is nearest to keeps its place
            // As in the cut: a colour that fills most of its share stays itself.
            uint32_t next = common[j];
            if (2 * (uint64_t)commoncount[j] < weight[j]) {
                uint8_t v[3];
                for (int c = 0; c < 3; c++)
                    v[c] = to6((uint8_t)std::clamp((int)lround(sum[3 * j + c] / (double)weight[j]), 0, 255));
                next = pack6(v[0], v[1], v[2]);
            }
            moved = moved || next != colours[j];
            colours[j] = next;
        }
        if (!moved)
            break;
    }
    return colours;
}

namespace {

// The 8-bit values each 6-bit level stands for (to6 gives that level): a channel of a cell.
struct levelspan {
    int low[64], high[64];
    levelspan()
    {
        for (int l = 63; l >= 0; l--)
            low[l] = 256, high[l] = -1;
        for (int v = 0; v < 256; v++) {
            const int l = to6((uint8_t)v);
            low[l] = std::min(low[l], v);
            high[l] = std::max(high[l], v);
        }
    }
};

// The palette's colours in 8 bits, the nearest of them to each 6-bit colour (looked up once
// each), and the slots that hold a colour exactly. The nearest to a pixel's own 8-bit colour is
// sought among the few slots that can be nearest to some colour of its 6-bit cell (listed once
// a cell): the pixel's colour measured, not its cell's, which brings the mapping a fifth of a
// dB nearer its source where the palette is dense.
struct nearestcolours {
    int colours8[256][3];
    std::vector<int16_t> nearest, exact;
    std::vector<int32_t> within;      // per 6-bit colour: its slots' place in candidates, -1 until asked
    std::vector<int16_t> candidates;  // a count, then that many slots, ascending

    explicit nearestcolours(const uint8_t* palette)
        : nearest(1 << 18, -1), exact(1 << 18, -1), within(1 << 18, -1)
    {
        for (int i = 0; i < 256; i++)
            for (int c = 0; c < 3; c++)
                colours8[i][c] = dacto8(palette[3 * i + c]);
        // Each colour by the first slot that holds it.
        for (int i = 255; i >= 0; i--)
            exact[pack6(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2])] = (int16_t)i;
    }
    // The slots nearest to some colour of cell k: those whose least distance to the cell is
    // within the smallest of every slot's greatest distance to it. A colour held by several slots
    // is listed by its first, as the nearest picks the first of equals.
    const int16_t* slotsfor(uint32_t k)
    {
        if (within[k] < 0) {
            static const levelspan span;
            const int level[3] = {(int)(k >> 12), (int)((k >> 6) & 63), (int)(k & 63)};
            long least[256], most = -1;
            for (int i = 0; i < 256; i++) {
                long near = 0, far = 0;
                for (int c = 0; c < 3; c++) {
                    const int lo = span.low[level[c]], hi = span.high[level[c]], v = colours8[i][c];
                    const long d = v < lo ? lo - v : v > hi ? v - hi : 0, e = std::max(v - lo, hi - v);
                    near += d * d;
                    far += e * e;
                }
                least[i] = near;
                if (most < 0 || far < most)
                    most = far;
            }
            within[k] = (int32_t)candidates.size();
            candidates.push_back(0);
            for (int i = 0; i < 256; i++)
                if (least[i] <= most &&
                    exact[pack6((uint8_t)(colours8[i][0] >> 2), (uint8_t)(colours8[i][1] >> 2),
                                (uint8_t)(colours8[i][2] >> 2))] == i) {
                    candidates.push_back((int16_t)i);
                    candidates[(size_t)within[k]]++;
                }
        }
        return &candidates[(size_t)within[k]];
    }
    // The nearest slot to an 8-bit colour (the first of equals).
    uint8_t exactly(int r, int g, int b)
    {
        r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
        const int16_t* slots = slotsfor(pack6(to6((uint8_t)r), to6((uint8_t)g), to6((uint8_t)b)));
        const int n = slots[0];
        if (n == 1)
            return (uint8_t)slots[1];
        int best = slots[1];
        long bestdistance = -1;
        for (int j = 1; j <= n; j++) {
            const int* v = colours8[slots[j]];
            const long d =
                (long)(r - v[0]) * (r - v[0]) + (long)(g - v[1]) * (g - v[1]) + (long)(b - v[2]) * (b - v[2]);
            if (bestdistance < 0 || d < bestdistance) {
                bestdistance = d;
                best = slots[j];
            }
        }
        return (uint8_t)best;
    }
    static uint32_t key(int r, int g, int b)
    {
        return pack6(to6((uint8_t)std::clamp(r, 0, 255)), to6((uint8_t)std::clamp(g, 0, 255)),
                     to6((uint8_t)std::clamp(b, 0, 255)));
    }
    uint8_t of(uint32_t k)
    {
        if (nearest[k] < 0) {
            const int v[3] = {dacto8((uint8_t)(k >> 12)), dacto8((uint8_t)((k >> 6) & 63)),
                              dacto8((uint8_t)(k & 63))};
            int best = 0;
            long bestdistance = -1;
            for (int i = 0; i < 256; i++) {
                long d = 0;
                for (int c = 0; c < 3; c++)
                    d += (long)(v[c] - colours8[i][c]) * (v[c] - colours8[i][c]);
                if (bestdistance < 0 || d < bestdistance) {
                    bestdistance = d;
                    best = i;
                }
            }
            nearest[k] = (int16_t)best;
        }
        return (uint8_t)nearest[k];
    }
    uint8_t of(int r, int g, int b) { return of(key(r, g, b)); }
};

uint32_t keyat(const std::vector<uint8_t>& rgb, int i)
{
    return pack6(to6(rgb[3 * i]), to6(rgb[3 * i + 1]), to6(rgb[3 * i + 2]));
}

// A pixel of the same 6-bit colour as its four neighbours: inside a flat area, which keeps its
// nearest colour rather than a pattern.
bool flatat(const std::vector<uint8_t>& rgb, int x, int y)
{
    const int i = y * screenwidth + x;
    const uint32_t k = keyat(rgb, i);
    return (x == 0 || keyat(rgb, i - 1) == k) && (x + 1 == screenwidth || keyat(rgb, i + 1) == k) &&
           (y == 0 || keyat(rgb, i - screenwidth) == k) &&
           (y + 1 == screenheight || keyat(rgb, i + screenwidth) == k);
}

// The ordered pattern, scaled to the palette near each colour: sixteen palette colours whose mean
// comes near the colour (each chosen for the colour plus the error of those before, a share of it
// only, so that the pattern stays finer than the palette's spacing there), darkest first, and the
// 4 x 4 threshold map picks one. Where the palette is dense the colours are neighbours and the
// pattern faint; a colour the palette holds gives sixteen times itself. The same at every frame,
// so still parts of a picture stay still.
struct patterns {
    static constexpr int size = 16;
    nearestcolours& near;
    float share;
    std::vector<int32_t> where;  // per 6-bit colour: its candidates' place in list, -1 until asked
    std::vector<uint8_t> list;

    patterns(nearestcolours& n, float s) : near(n), share(s), where(1 << 18, -1) { }
    const uint8_t* of(uint32_t k)
    {
        if (where[k] < 0) {
            where[k] = (int32_t)list.size();
            const int want[3] = {dacto8((uint8_t)(k >> 12)), dacto8((uint8_t)((k >> 6) & 63)),
                                 dacto8((uint8_t)(k & 63))};
            float error[3] = {0, 0, 0};
            uint8_t chosen[size];
            for (int n = 0; n < size; n++) {
                const uint8_t slot = near.of((int)lroundf(want[0] + error[0] * share),
                                             (int)lroundf(want[1] + error[1] * share),
                                             (int)lroundf(want[2] + error[2] * share));
                chosen[n] = slot;
                for (int c = 0; c < 3; c++)
                    error[c] += (float)(want[c] - near.colours8[slot][c]);
            }
            auto luma = [&](uint8_t s) {
                return 299 * near.colours8[s][0] + 587 * near.colours8[s][1] + 114 * near.colours8[s][2];
            };
            std::stable_sort(chosen, chosen + size, [&](uint8_t a, uint8_t b) { return luma(a) < luma(b); });
            list.insert(list.end(), chosen, chosen + size);
        }
        return &list[(size_t)where[k]];
    }
};

void mapordered(const std::vector<uint8_t>& rgb, nearestcolours& near, patterns& pattern, uint8_t* pixels)
{
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < screenheight; y++)
        for (int x = 0; x < screenwidth; x++) {
            const int i = y * screenwidth + x;
            const uint32_t k = keyat(rgb, i);
            if (near.exact[k] >= 0)
                pixels[i] = (uint8_t)near.exact[k];
            else if (flatat(rgb, x, y))
                pixels[i] = near.exactly(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
            else
                pixels[i] = pattern.of(k)[bayer[y & 3][x & 3]];
        }
}

// Floyd-Steinberg: each pixel's error goes 7/16 right, 3/16 down left, 5/16 down, 1/16 down right.
void mapfloyd(const std::vector<uint8_t>& rgb, nearestcolours& near, uint8_t* pixels)
{
    std::vector<float> error((size_t)(screenwidth + 2) * 2 * 3, 0.0f);
    float* thisrow = error.data();
    float* nextrow = error.data() + (screenwidth + 2) * 3;
    for (int y = 0; y < screenheight; y++) {
        std::fill(nextrow, nextrow + (screenwidth + 2) * 3, 0.0f);
        for (int x = 0; x < screenwidth; x++) {
            const int i = y * screenwidth + x;
            // An exact colour stays itself and passes no error on: the error that reached it
            // is dropped rather than smeared over a flat area.
            if (const int16_t e = near.exact[keyat(rgb, i)]; e >= 0) {
                pixels[i] = (uint8_t)e;
                continue;
            }
            float want[3];
            for (int c = 0; c < 3; c++)
                want[c] = rgb[3 * i + c] + thisrow[(x + 1) * 3 + c];
            const uint8_t index =
                near.exactly((int)lroundf(want[0]), (int)lroundf(want[1]), (int)lroundf(want[2]));
            pixels[i] = index;
            for (int c = 0; c < 3; c++) {
                const float e = want[c] - (float)near.colours8[index][c];
                thisrow[(x + 2) * 3 + c] += e * 7 / 16;
                nextrow[x * 3 + c] += e * 3 / 16;
                nextrow[(x + 1) * 3 + c] += e * 5 / 16;
                nextrow[(x + 2) * 3 + c] += e * 1 / 16;
            }
        }
        std::swap(thisrow, nextrow);
    }
}

}  // namespace

// What a palette's mapping learns as it goes, kept for the next screen.
struct palettemapper::caches {
    nearestcolours near;
    // Half the error carried: a finer pattern than the full mean, which measured 1.3 dB further
    // from the sources for little smoother a gradient.
    patterns pattern{near, 0.5f};
    explicit caches(const uint8_t* palette) : near(palette) { }
};

palettemapper::palettemapper(const uint8_t* palette) : held(std::make_unique<caches>(palette)) { }

palettemapper::~palettemapper() = default;

void palettemapper::map(const std::vector<uint8_t>& rgb, dithering dither, uint8_t* pixels)
{
    nearestcolours& near = held->near;
    if (dither == ditherfloyd) {
        mapfloyd(rgb, near, pixels);
        return;
    }
    if (dither == ditherordered) {
        mapordered(rgb, near, held->pattern, pixels);
        return;
    }
    for (int i = 0; i < screenwidth * screenheight; i++) {
        const uint32_t k = keyat(rgb, i);
        pixels[i] = near.exact[k] >= 0 ? (uint8_t)near.exact[k]
                                       : near.exactly(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }
}

void mappicture(const std::vector<uint8_t>& rgb, const uint8_t* palette, dithering dither, uint8_t* pixels)
{
    palettemapper(palette).map(rgb, dither, pixels);
}

void tallycolours(const std::vector<uint8_t>& rgb, std::vector<uint32_t>& histogram,
                  std::vector<uint64_t>& sums)
{
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const uint32_t c = pack6(to6(rgb[i]), to6(rgb[i + 1]), to6(rgb[i + 2]));
        if (histogram[c] == 0xFFFFFFFFu)
            continue;  // the count stays with its sums
        histogram[c]++;
        for (int ch = 0; ch < 3; ch++)
            sums[3 * c + ch] += rgb[i + ch];
    }
}

std::vector<uint32_t> distinctcolours(const std::vector<uint8_t>& rgb, size_t limit)
{
    std::vector<uint8_t> seen(1 << 18, 0);
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 2 < rgb.size() && out.size() <= limit; i += 3) {
        const uint32_t c = pack6(to6(rgb[i]), to6(rgb[i + 1]), to6(rgb[i + 2]));
        if (!seen[c]) {
            seen[c] = 1;
            out.push_back(c);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

uint32_t slotcolour(const uint8_t* palette, int slot)
{
    return pack6(palette[3 * slot], palette[3 * slot + 1], palette[3 * slot + 2]);
}

void setslot(uint8_t* palette, int slot, uint32_t colour)
{
    palette[3 * slot] = (uint8_t)(colour >> 12);
    palette[3 * slot + 1] = (uint8_t)((colour >> 6) & 63);
    palette[3 * slot + 2] = (uint8_t)(colour & 63);
}

}  // namespace

void palettekeeper::frame(const std::vector<uint32_t>& colours)
{
    if (!started) {
        memset(palette, 0, sizeof palette);
        for (size_t i = 0; i < colours.size() && i < 256; i++)
            setslot(palette, (int)i, colours[i]);
        started = true;
        return;
    }
    // Colours already in the palette stay in the first slot that holds them.
    std::vector<uint32_t> wanted(colours.begin(), colours.end());
    std::sort(wanted.begin(), wanted.end());
    bool kept[256] = {};
    std::vector<bool> placed(wanted.size(), false);
    for (int s = 0; s < 256; s++) {
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), slotcolour(palette, s));
        if (at != wanted.end() && *at == slotcolour(palette, s) && !placed[(size_t)(at - wanted.begin())]) {
            placed[(size_t)(at - wanted.begin())] = true;
            kept[s] = true;
        }
    }
    std::vector<uint32_t> fresh;
    for (size_t i = 0; i < wanted.size(); i++)
        if (!placed[i])
            fresh.push_back(wanted[i]);
    if (fresh.empty())
        return;
    // The run: a slot in it that the frame before shows changes its picture for the refreshes
    // it has left, so the fewest such slots, then the shortest run.
    const size_t need = fresh.size();
    int besta = -1, bestb = -1, bestcost = 1 << 30;
    for (int a = 0; a < 256; a++) {
        size_t free = 0;
        int cost = 0;
        for (int b = a; b < 256; b++) {
            free += !kept[b];
            cost += shownbefore[b];
            if (cost > bestcost)
                break;
            if (free >= need) {
                if (cost < bestcost || (cost == bestcost && b - a < bestb - besta)) {
                    bestcost = cost;
                    besta = a;
                    bestb = b;
                }
                break;
            }
        }
    }
    if (besta < 0)
        return;  // cannot happen: at most 256 colours leave need free slots
    // Every slot of the run changes: free slots take the new colours, then the first new colour
    // again (which was nowhere in the palette); kept colours inside move round among their slots.
    std::vector<int> freeslots, keptslots;
    for (int s = besta; s <= bestb; s++)
        (kept[s] ? keptslots : freeslots).push_back(s);
    std::vector<uint32_t> into(fresh);
    if (keptslots.size() == 1) {
        // A lone kept colour swaps with a free slot that does not hold it already.
        const uint32_t lone = slotcolour(palette, keptslots[0]);
        for (size_t f = 0; f < freeslots.size(); f++)
            if (slotcolour(palette, freeslots[f]) != lone) {
                std::swap(freeslots[0], freeslots[f]);
                into[0] = lone;
                setslot(palette, keptslots[0], fresh[0]);
                break;
            }
    } else if (keptslots.size() > 1) {
        const uint32_t head = slotcolour(palette, keptslots[0]);
        for (size_t k = 0; k + 1 < keptslots.size(); k++)
            setslot(palette, keptslots[k], slotcolour(palette, keptslots[k + 1]));
        setslot(palette, keptslots.back(), head);
    }
    for (size_t f = 0; f < freeslots.size(); f++)
        setslot(palette, freeslots[f], f < into.size() ? into[f] : fresh[0]);
}

void palettekeeper::shown(const uint8_t* pixels, size_t count)
{
    memset(shownbefore, 0, sizeof shownbefore);
    for (size_t i = 0; i < count; i++)
        shownbefore[pixels[i]] = true;
}
