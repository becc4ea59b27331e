// Helpers of the converter tests (see convertertest.h).
#include "tests/converter/convertertest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/driver.h"

tempfolder::tempfolder()
{
    char name[] = "/tmp/convertertestXXXXXX";
    path = mkdtemp(name) ? name : "/tmp";
}

tempfolder::~tempfolder()
{
    if (path != "/tmp")
        (void)!system(("rm -rf '" + path + "'").c_str());
}

void writefile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(name.c_str(), "wb");
    if (f == nullptr)
        return;
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::vector<uint8_t> readfile(const std::string& name)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(name.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    uint8_t buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
    return bytes;
}

bool exists(const std::string& name)
{
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

buildrun runbuildmva(const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"buildmva"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    fflush(stdout);
    FILE* capture = tmpfile();
    const int saved = dup(1);
    dup2(fileno(capture), 1);
    buildrun r;
    r.status = buildmva((int)words.size(), argv.data());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    rewind(capture);
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, capture)) > 0;)
        r.out.append(buffer, got);
    fclose(capture);
    return r;
}

std::string progress(int frames)
{
    char text[64];
    snprintf(text, sizeof text, "%4i of %4i", 0, frames);
    std::string s = text + std::string(12, '\b');
    for (int i = 1; i <= frames; i++) {
        snprintf(text, sizeof text, "%4i\b\b\b\b", i);
        s += text;
    }
    return s;
}

bool haveffmpeg() { return system("command -v ffmpeg >/dev/null 2>&1") == 0; }

std::vector<fliframe> ffmpegframes(const std::string& name)
{
    std::vector<fliframe> frames;
    const std::string command = "ffmpeg -v error -i '" + name + "' -f rawvideo -pix_fmt pal8 -fps_mode passthrough -";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return frames;
    // Each frame: 64000 indices, then 256 palette entries of four bytes (blue, green, red,
    // alpha), the 6-bit colours widened to 8 bits.
    std::vector<uint8_t> raw(64000 + 1024);
    while (fread(raw.data(), 1, raw.size(), pipe) == raw.size()) {
        fliframe f;
        f.pixels.assign(raw.begin(), raw.begin() + 64000);
        for (int c = 0; c < 256; c++) {
            const uint8_t* e = &raw[64000 + 4 * c];
            f.palette.push_back(e[2] >> 2);
            f.palette.push_back(e[1] >> 2);
            f.palette.push_back(e[0] >> 2);
        }
        frames.push_back(f);
    }
    if (pclose(pipe) != 0)
        frames.clear();
    return frames;
}

namespace {

uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return (uint32_t)get16(p) | (uint32_t)get16(p + 2) << 16; }

std::string problem(const char* format, long a = 0, long b = 0)
{
    char text[200];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

std::string mvareplay::open(const std::string& name)
{
    file = readfile(name);
    memset(pages, markerpixel, sizeof pages);
    memset(dac, 0, sizeof dac);
    visible = 0;
    if (file.size() < 32)
        return "file shorter than its header";
    const uint8_t* h = file.data();
    if (h[0] != 'M' || h[1] != 'V')
        return "no MV magic";
    x = (int16_t)get16(h + 2), y = (int16_t)get16(h + 4), dx = (int16_t)get16(h + 6), dy = (int16_t)get16(h + 8);
    speed = (int16_t)get16(h + 14);
    framecount = get16(h + 12);
    if (get16(h + 10) != 1)
        return "alwaysone is not 1";
    if (get32(h + 16) != file.size() - 32)
        return problem("datasize %li, file holds %li", (long)get32(h + 16), (long)file.size() - 32);
    for (int i = 20; i < 32; i++)
        if (h[i] != 0)
            return "reserved bytes not zero";
    if (x < 0 || x % 4 || dx <= 0 || dx % 4 || x + dx > 320 || y < 0 || dy <= 0 || y + dy > 200)
        return "window outside the frame";
    at = 32;
    return "";
}

std::string mvareplay::frame()
{
    if (at + 5 > file.size())
        return "frame record missing";
    const uint32_t length = get32(&file[at]);
    const size_t end = at + 4 + length;
    if (length < 1 || end > file.size())
        return problem("frame length %li runs past the file", length);
    if (file[end - 1] != 0)
        return "no end byte where the frame length ends";
    const int hidden = 1 - visible;
    const int rowquads = dx / 4, quads = rowquads * dy;
    int chunk = -1, k = 0;
    size_t p = at + 4;
    auto offset = [&](int position) { return (y + position / rowquads) * 80 + x / 4 + position % rowquads; };
    while (true) {
        if (p >= end)
            return "frame ran past its end byte";
        const uint8_t b = file[p++];
        if (b == 0) {
            if (p != end)
                return problem("end byte at %li, frame length says %li", (long)p, (long)end);
            break;
        }
        if (b >= 0x20 && b <= 0x25) {
            chunk = b;
            k = 0;
            continue;
        }
        if (b == 0x30) {
            if (p + 2 > end)
                return "palette chunk cut short";
            const int first = file[p], count = file[p + 1] + 1;
            if (first + count > 256 || p + 2 + 3 * count > end)
                return "palette chunk runs past the palette or the frame";
            memcpy(dac + 3 * first, &file[p + 2], 3 * count);
            p += 2 + 3 * count;
            chunk = -1;
            continue;
        }
        int kind;  // 0 copy, 1 fill, 2 skip
        uint32_t n;
        if (b >= 0x40) {
            kind = (b >> 6) - 1;
            n = (b & 0x3F) + 1u;
        } else if (b >= 0x01 && b <= 0x03) {
            kind = b - 0x01;
            n = file[p++] + 1u;
        } else if (b >= 0x11 && b <= 0x13) {
            kind = b - 0x11;
            n = get16(&file[p]) + 1u;
            p += 2;
        } else {
            return problem("byte %li at an opcode position", b);
        }
        if (chunk < 0)
            return "opcode outside a chunk";
        if (k + (long)n > quads)
            return problem("run of %li from position %li passes the window", (long)n, k);
        if (kind == 2) {
            k += (int)n;
            continue;
        }
        const bool fullcopy = chunk == 0x24;
        if (fullcopy && kind != 0)
            return "fill in a Fullcopy chunk";
        const bool literal = kind == 0 && !fullcopy;
        if (p + (literal ? n : fullcopy ? 0 : 1) > end)
            return "opcode data past the frame";
        for (uint32_t i = 0; i < n; i++, k++) {
            const int o = offset(k);
            if (fullcopy) {
                for (int plane = 0; plane < 4; plane++)
                    pages[hidden][plane][o] = pages[visible][plane][o];
                continue;
            }
            const uint8_t v = file[p + (literal ? i : 0)];
            if (chunk == 0x25)
                for (int plane = 0; plane < 4; plane++)
                    pages[hidden][plane][o] = v;
            else
                pages[hidden][chunk - 0x20][o] = v;
        }
        p += literal ? n : fullcopy ? 0 : 1;
    }
    at = end;
    visible = hidden;
    return "";
}

std::string mvareplay::compare(const fliframe& expected, bool checkpalette) const
{
    for (int py = 0; py < 200; py++)
        for (int px = 0; px < 320; px++) {
            const bool inside = px >= x && px < x + dx && py >= y && py < y + dy;
            const int want = inside ? (int)expected.pixels[py * 320 + px] : (int)markerpixel;
            if (pixel(px, py) != want)
                return problem("pixel (%li, %li)", px, py) + problem(" is %li, want %li", pixel(px, py), want) +
                       (inside ? "" : " outside the window");
        }
    if (checkpalette)
        for (int i = 0; i < 768; i++)
            if (dac[i] != expected.palette[i])
                return problem("colour %li component %li differs", i / 3, i % 3);
    return "";
}
