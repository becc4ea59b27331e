// fuzz/hostilemedia.h: small hostile inputs for mva make and mva import, made byte by byte: a
// playlist that names itself, a live one, a list of other files, pictures whose headers claim
// huge sizes, a GIF of tiny frames on a huge screen, GIFs of very short and very long delays.
// Used by the tests (tests/mva/hostile_test.cpp), the benchmark of their cost (bench/hostile)
// and as seeds of the media fuzzer (fuzz/media_fuzz.cpp).
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace hostile {

typedef std::vector<uint8_t> bytes;

inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// An HLS playlist whose one variant is the playlist itself: followed, it never ends.
inline bytes selfplaylist(const std::string& name)
{
    return text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + name + "\n");
}
// A live HLS playlist (no #EXT-X-ENDLIST): a player waits for more.
inline bytes liveplaylist(const std::string& segment)
{
    return text("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10,\n" + segment + "\n");
}
// A list of other files, among them a device that never ends.
inline bytes concatlist() { return text("ffconcat version 1.0\nfile /dev/zero\nfile other.gif\n"); }

inline void put16(bytes& b, unsigned v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

// A GIF of count frames of 1 x 1 pixel, each shown delay / 100 s, on a screen of width x height
// (the decoder composes every frame on the whole screen).
inline bytes tinyframesgif(unsigned width, unsigned height, int count, unsigned delay)
{
    bytes b = text("GIF89a");
    put16(b, width);
    put16(b, height);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two colours: black, white
    for (int i = 0; i < count; i++) {
        b.insert(b.end(), {0x21, 0xF9, 4, 0x04});  // graphic control: keep the frame
        put16(b, delay);
        b.insert(b.end(), {0, 0});
        b.push_back(0x2C);
        put16(b, (unsigned)i % width);
        put16(b, 0);
        put16(b, 1);
        put16(b, 1);
        b.push_back(0);
        // LZW, code size 2: clear (4), colour 1, end (5): 3-bit codes 100 001 101.
        b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});
    }
    b.push_back(0x3B);
    return b;
}

// A GIF whose screen and one frame claim width x height, cut after the frame's first bytes.
inline bytes hugegifheader(unsigned width, unsigned height)
{
    bytes b = text("GIF89a");
    put16(b, width);
    put16(b, height);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
    put16(b, width);
    put16(b, height);
    b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return b;
}

inline uint32_t crc32of(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void pngchunk(bytes& b, const char* type, const bytes& data)
{
    const uint32_t n = (uint32_t)data.size();
    b.insert(b.end(), {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n});
    bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    const uint32_t c = crc32of(body.data(), body.size());
    b.insert(b.end(), {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c});
}

// A PNG whose header claims width x height (8-bit RGB) and whose data is one empty block.
inline bytes hugepngheader(uint32_t width, uint32_t height)
{
    bytes b = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    pngchunk(b, "IHDR",
             {(uint8_t)(width >> 24), (uint8_t)(width >> 16), (uint8_t)(width >> 8), (uint8_t)width,
              (uint8_t)(height >> 24), (uint8_t)(height >> 16), (uint8_t)(height >> 8), (uint8_t)height, 8, 2,
              0, 0, 0});
    pngchunk(b, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    pngchunk(b, "IEND", {});
    return b;
}

}  // namespace hostile
