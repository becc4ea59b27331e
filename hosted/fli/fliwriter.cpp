// hosted/fli/fliwriter.cpp: the FLI writer. Chunks are encoded as Animator did: runs of three
// or more equal bytes as repeats, everything else as literals, packets of at most 127 bytes.
#include "hosted/fli/fliwriter.h"

#include <string.h>

namespace fli {

void append16(bytes& b, uint16_t v)
{
    b.resize(b.size() + 2);
    putle16(&b[b.size() - 2], v);
}

void append32(bytes& b, uint32_t v)
{
    b.resize(b.size() + 4);
    putle32(&b[b.size() - 4], v);
}

namespace {

enum { longestpacket = 127, shortestrepeat = 3 };

// The length of the run of equal bytes at p, at most limit.
int runlength(const uint8_t* p, int limit)
{
    int n = 1;
    while (n < limit && p[n] == p[0])
        n++;
    return n;
}

// Packs pixels [from, to) of a line into repeat and literal packets. The packets go to out
// through put(size as signed count, data, n); literal sizes have the sign given by literalsign.
template <typename Put> int packspan(const uint8_t* line, int from, int to, Put put)
{
    int packets = 0;
    int literal = from;  // start of the pending literal
    auto flushliteral = [&](int end) {
        while (literal < end) {
            const int n = end - literal < longestpacket ? end - literal : longestpacket;
            put(false, line + literal, n);
            packets++;
            literal += n;
        }
    };
    int at = from;
    while (at < to) {
        const int n = runlength(line + at, to - at < longestpacket ? to - at : longestpacket);
        if (n >= shortestrepeat) {
            flushliteral(at);
            put(true, line + at, n);
            packets++;
            at += n;
            literal = at;
        } else {
            at += n;
        }
    }
    flushliteral(to);
    return packets;
}

bool allzero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

}  // namespace

bytes header(uint16_t frames, uint32_t filesize, uint16_t speed)
{
    bytes b(fliheaderbytes, 0);
    putle32(&b[flifilesizeat], filesize);
    putle16(&b[flimagicat], flifilemagic);
    putle16(&b[fliframesat], frames);
    putle16(&b[fliwidthat], fliwidth);
    putle16(&b[fliheightat], fliheight);
    putle16(&b[flidepthat], 8);
    putle16(&b[fliflagsat], 3);  // written to the end and closed
    putle16(&b[flispeedat], speed);
    return b;
}

bytes chunk(uint16_t type, const bytes& data)
{
    const uint32_t size = (uint32_t)(flichunkheadbytes + data.size() + (data.size() & 1));
    bytes b(size, 0);
    putle32(&b[flichunksizeat], size);
    putle16(&b[flichunktypeat], type);
    if (!data.empty())
        memcpy(b.data() + flichunkheadbytes, data.data(), data.size());
    return b;
}

bytes frame(const std::vector<bytes>& chunks)
{
    size_t size = fliframeheaderbytes;
    for (const bytes& c : chunks)
        size += c.size();
    bytes b(fliframeheaderbytes, 0);
    putle32(&b[fliframesizeat], (uint32_t)size);
    putle16(&b[fliframemagicat], fliframemagic);
    putle16(&b[flichunkcountat], (uint16_t)chunks.size());
    for (const bytes& c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

bytes colourchunk(const uint8_t* palette, const uint8_t* previous)
{
    bytes data;
    append16(data, 0);
    uint16_t packets = 0;
    int position = 0, at = 0;
    while (at < 256) {
        if (previous && memcmp(palette + 3 * at, previous + 3 * at, 3) == 0) {
            at++;
            continue;
        }
        int end = at + 1;
        while (end < 256 && !(previous && memcmp(palette + 3 * end, previous + 3 * end, 3) == 0))
            end++;
        data.push_back((uint8_t)(at - position));  // skip
        data.push_back((uint8_t)(end - at));       // count, 256 as 0
        data.insert(data.end(), palette + 3 * at, palette + 3 * end);
        packets++;
        position = at = end;
    }
    if (packets == 0)
        return {};
    data[0] = (uint8_t)packets;
    data[1] = (uint8_t)(packets >> 8);
    return chunk(flicolour, data);
}

bytes byterunchunk(const uint8_t* pixels)
{
    bytes data;
    for (int y = 0; y < height; y++) {
        const size_t countat = data.size();
        data.push_back(0);
        const int packets = packspan(pixels + y * width, 0, width, [&](bool repeat, const uint8_t* p, int n) {
            if (repeat) {
                data.push_back((uint8_t)n);
                data.push_back(*p);
            } else {
                data.push_back((uint8_t)-n);
                data.insert(data.end(), p, p + n);
            }
        });
        data[countat] = (uint8_t)packets;
    }
    return chunk(flibyterun, data);
}

bytes deltachunk(const uint8_t* pixels, const uint8_t* previous)
{
    int first = 0, last = height - 1;
    while (first < height && memcmp(pixels + first * width, previous + first * width, width) == 0)
        first++;
    if (first == height)
        return {};
    while (memcmp(pixels + last * width, previous + last * width, width) == 0)
        last--;
    bytes data;
    append16(data, (uint16_t)first);
    append16(data, (uint16_t)(last - first + 1));
    // Unchanged gaps this short are cheaper inside a literal than as a packet of their own.
    const int mergegap = 3;
    for (int y = first; y <= last; y++) {
        const uint8_t* line = pixels + y * width;
        const uint8_t* old = previous + y * width;
        const size_t countat = data.size();
        data.push_back(0);
        int packets = 0, column = 0, x = 0;
        while (true) {
            while (x < width && line[x] == old[x])
                x++;
            if (x == width)
                break;
            int end = x + 1;
            for (int probe = end; probe < width; probe++) {
                if (line[probe] != old[probe])
                    end = probe + 1;
                else if (probe - end >= mergegap)
                    break;
            }
            while (x - column > 255) {  // a skip longer than a byte: an empty packet on the way
                data.push_back(255);
                data.push_back(0);
                column += 255;
                packets++;
            }
            int skip = x - column;
            packets += packspan(line, x, end, [&](bool repeat, const uint8_t* p, int n) {
                data.push_back((uint8_t)skip);
                skip = 0;
                if (repeat) {
                    data.push_back((uint8_t)-n);
                    data.push_back(*p);
                } else {
                    data.push_back((uint8_t)n);
                    data.insert(data.end(), p, p + n);
                }
            });
            column = x = end;
        }
        data[countat] = (uint8_t)packets;
    }
    return chunk(flidelta, data);
}

bytes copychunk(const uint8_t* pixels) { return chunk(flicopy, bytes(pixels, pixels + pixelbytes)); }

bytes encodeframe(const uint8_t* pixels, const uint8_t* palette, const uint8_t* previouspixels,
                  const uint8_t* previouspalette)
{
    std::vector<bytes> chunks;
    bytes c = colourchunk(palette, previouspalette);
    if (!c.empty())
        chunks.push_back(c);
    const bool changed = previouspixels == nullptr || memcmp(pixels, previouspixels, pixelbytes) != 0;
    if (changed) {
        if (allzero(pixels, pixelbytes)) {
            chunks.push_back(chunk(fliblack, {}));
        } else {
            bytes packed = previouspixels ? deltachunk(pixels, previouspixels) : byterunchunk(pixels);
            chunks.push_back(packed.size() < flichunkheadbytes + (size_t)pixelbytes ? packed
                                                                                    : copychunk(pixels));
        }
    }
    return frame(chunks);
}

bool writer::open(const char* name, uint16_t framespeed)
{
    file = fopen(name, "wb");
    frames = 0;
    speed = framespeed;
    if (file == nullptr)
        return false;
    const bytes h = header(0, 0, speed);
    return fwrite(h.data(), 1, h.size(), file) == h.size();
}

bool writer::add(const uint8_t* pixels, const uint8_t* palette)
{
    const bool first = frames == 0;
    const bytes f = encodeframe(pixels, palette, first ? nullptr : lastpixels.data(),
                                first ? nullptr : lastpalette.data());
    if (first) {
        firstpixels.assign(pixels, pixels + pixelbytes);
        firstpalette.assign(palette, palette + palettebytes);
    }
    lastpixels.assign(pixels, pixels + pixelbytes);
    lastpalette.assign(palette, palette + palettebytes);
    frames++;
    return file != nullptr && fwrite(f.data(), 1, f.size(), file) == f.size();
}

bool writer::close()
{
    if (file == nullptr)
        return false;
    bool ok = true;
    if (frames > 0) {
        // The ring frame turns the last picture back into the first, for players that loop.
        const bytes ring =
            encodeframe(firstpixels.data(), firstpalette.data(), lastpixels.data(), lastpalette.data());
        ok = fwrite(ring.data(), 1, ring.size(), file) == ring.size();
    }
    const long size = ftell(file);
    bytes h = header(frames, 0, speed);
    putle32(h.data() + flifilesizeat, (uint32_t)size);
    ok = ok && size > 0 && fseek(file, 0, SEEK_SET) == 0 && fwrite(h.data(), 1, h.size(), file) == h.size();
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
}

writer::~writer()
{
    if (file != nullptr)
        fclose(file);
}

}  // namespace fli
