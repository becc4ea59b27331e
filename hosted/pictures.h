// hosted/pictures.h: pictures out of mva: the animated GIF writer (giflib) and the PNG writer
// (libpng) of render; the numbered names of picture sequences (render, make, import). Pictures
// are read by FFmpeg's libraries (hosted/media/decode.h).
// Colours of the VGA are 6-bit DAC values; files carry 8 bits, scaled as (v << 2) | (v >> 4)
// so that 0 stays 0 and 63 becomes 255.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <memory>
#include <string>
#include <vector>

inline uint8_t dacto8(uint8_t v) { return (uint8_t)((v << 2) | (v >> 4)); }

// An RGBA picture, 4 bytes a pixel, row after row; delay in 1/100 s (GIF frames).
struct rgbapicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    int delay = 0;
};

// Writes an animated GIF that loops, frame by frame. Each frame is 8-bit indices into its own
// 256 DAC colours. Stored as an optimiser would: only the rectangle whose displayed colours
// changed, its unchanged pixels transparent, in the global colour table (the first frame's
// colours) or a local one of just the colours needed, whichever codes smaller.
struct gifdictionary;
class gifwriter {
public:
    // path: the file to write; name: the output as the user named it, for messages.
    bool open(const std::string& path, const std::string& name, int width, int height, std::string& message);
    // The global colour table to use (0xRRGGBB, at most 255 so that one index is left for
    // transparency), when all the colours the animation shows are known before it is written:
    // then no frame needs a table of its own. Else the first frame's colours are taken.
    void setcolours(const std::vector<uint32_t>& colours) { global = colours; }
    // A frame that shows nothing new lengthens the frame before instead of being stored (as
    // optimisers do); false keeps one GIF frame per call, e.g. one per refresh.
    bool mergerepeats = true;
    // delay: 1/100 s.
    bool add(const uint8_t* pixels, const uint8_t* dac, int delay, std::string& message);
    bool close(std::string& message);
    gifwriter();
    ~gifwriter();

private:
    // The first frame's colours as the global table when none was set, the screen and the loop.
    bool writescreen(const uint8_t* pixels, const uint32_t* rgb, std::string& message);
    bool flush(std::string& message);  // writes the pending frame
    struct pendingframe {
        bool have = false;
        int left = 0, top = 0, w = 0, h = 0, delay = 0, transparent = -1, bits = 8;
        std::vector<uint8_t> raster;
        std::vector<uint32_t> table;  // empty: the global table
    } pending;
    void* gif = nullptr;
    // The LZW coder's strings while a frame is planned (pictures.cpp), made at the first frame.
    std::unique_ptr<gifdictionary> dictionary;
    int width = 0, height = 0;
    bool first = true;
    std::vector<uint32_t> global;  // the global colour table, 0xRRGGBB
    std::vector<uint32_t> shown;   // RGB of every pixel as the viewer shows it now
    std::string shownname;
};

// A paletted PNG of 8-bit indices and the 256 DAC colours, written to path; name for messages.
bool writepng(const std::string& path, const std::string& name, int width, int height, const uint8_t* pixels,
              const uint8_t* dac, std::string& message);

// A printf pattern for numbered files: exactly one %d (with flags and width, e.g. %04d) and any
// number of %%. Nothing else is accepted, so that a user's pattern cannot misuse printf.
bool numberpattern(const std::string& pattern);
std::string numbered(const std::string& pattern, int n);
