// hosted/quantise.h: what mva make and import do to the fitted pictures before the FLI writer
// sees them: the choice of 256 DAC colours (exact when the colours fit, a median cut of our own
// refined by k-means when they do not) and the mapping of every pixel to them, with or without
// dithering.
#pragma once
#include <stdint.h>
#include <memory>
#include <string>
#include <vector>
#include "format/mva.h"
#include "hosted/pictures.h"

constexpr int screenwidth = mvascreenwidth, screenheight = mvascreenheight;

// Where a picture lands on the screen (hosted/media/decode.h fits it): as it is when it is
// 320 x 200; else the largest area of the same shape on the 4:3 display, centred, the rest black.
struct placement {
    int left = 0, top = 0, width = screenwidth, height = screenheight;
    bool scaled = false;
};

// A 6-bit colour as one number: red << 12 | green << 6 | blue.
inline uint32_t pack6(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t)r << 12 | (uint32_t)g << 6 | b; }
inline uint8_t to6(uint8_t v) { return (uint8_t)((v * 63 + 127) / 255); }

// Up to count colours that stand for the weighted colours of histogram (262144 counts, by
// pack6): the median cut. Returns the colours (6-bit, packed) found, at most count.
std::vector<uint32_t> mediancut(const std::vector<uint32_t>& histogram, int count);

// The colours of a median cut moved, round after round (at most rounds), to the weighted mean of
// the colours nearest to them (Lloyd's k-means, in the 8-bit colours the mapping compares), which
// lowers the mean error of the mapping; a colour that holds most of its share stays itself.
// threads: the cores to share the work (the colours found are the same on any number). sums,
// when given: per 6-bit colour the sums of its pixels' 8-bit red, green and blue (3 a colour, as
// tallycolours counts them), so that each counts where its pixels really are, not at its cell's
// middle.
std::vector<uint32_t> refinepalette(const std::vector<uint32_t>& histogram, std::vector<uint32_t> colours,
                                    int rounds, int threads = 1, const std::vector<uint64_t>* sums = nullptr);

// Adds an 8-bit RGB screen's pixels to histogram (262144 counts, by pack6) and to sums (three a
// colour: the pixels' 8-bit channels added up, for refinepalette).
void tallycolours(const std::vector<uint8_t>& rgb, std::vector<uint32_t>& histogram,
                  std::vector<uint64_t>& sums);

// none: the colour nearest each pixel's own 8-bit colour; ordered: a 4 x 4 pattern of palette
// colours as fine as the palette's spacing near each colour; floyd: Floyd-Steinberg error diffusion.
enum dithering { dithernone, ditherordered, ditherfloyd };

// Maps an 8-bit RGB screen to indices into palette (256 colours, 6-bit, 768 bytes). A pixel
// whose colour is in the palette takes that colour under every dithering: no pattern on flat
// areas of exact colours, no error spread from them; under ordered, a pixel inside a flat area
// of any colour takes its nearest colour.
void mappicture(const std::vector<uint8_t>& rgb, const uint8_t* palette, dithering dither, uint8_t* pixels);

// Screen after screen mapped to one palette as mappicture maps each, every colour's nearest
// (and its ordered pattern) looked up once for them all. One thread's: it keeps what it learns.
class palettemapper {
public:
    explicit palettemapper(const uint8_t* palette);
    ~palettemapper();
    palettemapper(const palettemapper&) = delete;
    palettemapper& operator=(const palettemapper&) = delete;
    void map(const std::vector<uint8_t>& rgb, dithering dither, uint8_t* pixels);

private:
    struct caches;
    std::unique_ptr<caches> held;
};

// Palettes frame by frame, laid out for showmva: every run of changed colours is one Palette
// chunk, and each chunk waits for a retrace of its own. A colour that stays keeps its slot; the
// colours a frame brings go into one run of slots, chosen among those the frame before does
// not show (its last refreshes are seen with the new palette), and as short as can be.
struct palettekeeper {
    uint8_t palette[768] = {};  // 6-bit, as the frame is to be shown
    bool started = false;
    bool shownbefore[256] = {};  // slots the pixels of the frame before use

    // colours: the frame's distinct colours (pack6), at most 256. Sets palette.
    void frame(const std::vector<uint32_t>& colours);
    // After the frame's pixels are mapped: the slots they use.
    void shown(const uint8_t* pixels, size_t count);
};

// The distinct 6-bit colours of an 8-bit RGB screen, ascending; more than limit stop the count
// (the result then holds limit + 1).
std::vector<uint32_t> distinctcolours(const std::vector<uint8_t>& rgb, size_t limit);
