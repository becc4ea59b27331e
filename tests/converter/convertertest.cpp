// Helpers of the converter tests (see convertertest.h).
#include "tests/converter/convertertest.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/driver.h"
#include "hosted/mvareader.h"
#ifdef MVA_PICTURES
#include "hosted/pictures.h"
#endif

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

void appendtext(void* context, const char* text, size_t length)
{
    ((std::string*)context)->append(text, length);
}

buildrun runbuildmva(const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"buildmva"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    buildrun r;
    const buildconsole console = {appendtext, &r.out};
    r.status = buildmvacommand((int)words.size(), argv.data(), console);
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
    const std::string command =
        "ffmpeg -v error -i '" + name + "' -f rawvideo -pix_fmt pal8 -fps_mode passthrough -";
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

std::string problem(const char* format, long a = 0, long b = 0)
{
    char text[200];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

std::string mvareplay::open(const std::string& name)
{
    file = readfile(name);
    memset(pages, markerpixel, sizeof pages);
    memset(dac, 0, sizeof dac);
    visible = 0;
    if (file.size() < mvaheadersize)
        return "file shorter than its header";
    mvaheader h;
    mvaheaderunpack(file.data(), &h);
    if (!mvamagicok(&h))
        return "no MV magic";
    x = h.x, y = h.y, dx = h.dx, dy = h.dy, speed = h.speed;
    framecount = h.framecount;
    if (h.alwaysone != 1)
        return "alwaysone is not 1";
    if (h.datasize != file.size() - mvaheadersize)
        return problem("datasize %li, file holds %li", (long)h.datasize, (long)file.size() - mvaheadersize);
    for (int i = 0; i < 12; i++)
        if (h.reserved[i] != 0)
            return "reserved bytes not zero";
    if (!mvawindowfits(x, y, dx, dy))
        return "window outside the frame";
    at = mvaheadersize;
    return "";
}

std::string mvareplay::frame()
{
    if (at + 4 > file.size())
        return "frame record missing";
    const uint64_t begin = at + 4, end = begin + getle32(&file[at]);
    if (end > file.size())
        return problem("frame length %li runs past the file", (long)(end - begin));
    const int rowquads = dx / 4;
    std::vector<mvaelement> elements;
    mvafault fault;
    if (!mvareadrecord(file, begin, end, (uint32_t)(rowquads * dy), elements, fault))
        return problem("at byte %li: ", (long)fault.offset) + mvafaulttext(fault);
    const int hidden = 1 - visible;
    auto offset = [&](uint32_t position) {
        return (y + position / rowquads) * 80 + x / 4 + position % rowquads;
    };
    for (const mvaelement& e : elements) {
        if (e.type == mvapaletteelement)
            memcpy(dac + 3 * e.first, &file[e.data], 3 * e.count);
        else if (e.type == mvarunelement)
            mvadrawrun(file, e, [&](uint32_t q, int plane, int value) {
                const int o = offset(q);
                pages[hidden][plane][o] = value < 0 ? pages[visible][plane][o] : (uint8_t)value;
            });
    }
    at = end;
    visible = hidden;
    return "";
}

std::string mvareplay::writemismatch(const fliframe& expected, const std::string& name) const
{
#ifdef MVA_PICTURES
    std::string base = name;
    for (char& c : base)
        if (!isalnum((unsigned char)c) && c != '-')
            c = '_';
    std::vector<uint8_t> shown(64000), want(64000);
    for (int py = 0; py < 200; py++)
        for (int px = 0; px < 320; px++) {
            const bool inside = px >= x && px < x + dx && py >= y && py < y + dy;
            shown[py * 320 + px] = pixel(px, py);
            want[py * 320 + px] = inside ? expected.pixels[py * 320 + px] : (uint8_t)markerpixel;
        }
    mkdir("mismatches", 0777);
    char folder[4096];
    const std::string here =
        getcwd(folder, sizeof folder) ? std::string(folder) + "/mismatches/" : "mismatches/";
    const std::string shownpath = here + base + "-shown.png", wantpath = here + base + "-expected.png";
    std::string message;
    if (!writepng(shownpath, shownpath, 320, 200, shown.data(), dac, message) ||
        !writepng(wantpath, wantpath, 320, 200, want.data(), expected.palette.data(), message))
        return "; the pictures could not be written: " + message;
    return "; pictures: " + shownpath + " (shown), " + wantpath + " (expected)";
#else
    (void)expected, (void)name;
    return "";
#endif
}

std::string mvareplay::compare(const fliframe& expected, bool checkpalette) const
{
    for (int py = 0; py < 200; py++)
        for (int px = 0; px < 320; px++) {
            const bool inside = px >= x && px < x + dx && py >= y && py < y + dy;
            const int want = inside ? (int)expected.pixels[py * 320 + px] : (int)markerpixel;
            if (pixel(px, py) != want)
                return problem("pixel (%li, %li)", px, py) +
                       problem(" is %li, want %li", pixel(px, py), want) +
                       (inside ? "" : " outside the window");
        }
    if (checkpalette)
        for (int i = 0; i < 768; i++)
            if (dac[i] != expected.palette[i])
                return problem("colour %li component %li differs", i / 3, i % 3);
    return "";
}
