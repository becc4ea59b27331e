// tests/player/playertest.cpp: the helpers of playertest.h.
#include "tests/player/playertest.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include "tests/scratch.h"
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

bytes mvafilebytes(const std::vector<bytes>& frames, int16_t speed, mvawindow window, int32_t framecount)
{
    mvaheader h = {};
    h.magic[0] = 'M';
    h.magic[1] = 'V';
    h.x = window.x;
    h.y = window.y;
    h.dx = window.dx;
    h.dy = window.dy;
    h.alwaysone = 1;
    h.framecount = (uint16_t)(framecount < 0 ? frames.size() : framecount);
    h.speed = speed;
    bytes out(mvaheadersize);
    for (const bytes& f : frames) {
        uint8_t length[4];
        putle32(length, (uint32_t)f.size());
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), f.begin(), f.end());
    }
    h.datasize = (uint32_t)(out.size() - mvaheadersize);
    mvaheaderpack(&h, out.data());
    return out;
}

// Short paths: the player's file names hold 79 characters. One folder per test.
std::string tempfolder()
{
    static std::string lasttest;
    static int number = 0;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    if (test != lasttest) {
        lasttest = test;
        number++;
    }
    std::filesystem::path folder = scratchfolder("mvap") / std::to_string(number);
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::string writetemp(const std::string& name, const bytes& content)
{
    std::string path = tempfolder() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)content.data(), (std::streamsize)content.size());
    return path;
}

void pcpoweron(bool trace)
{
    pcconfig config;
    config.trace = trace;
    config.costs = pczerocosts();
    config.timelimit = 600LL * pcnanosecondspersecond;
    pcreset(config);
}

void modexpages()
{
    vgasetmode(0, 320);
    vgatwopages(200);
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes repeat(uint8_t value, size_t count) { return bytes(count, value); }

bytes counting(size_t count, uint8_t from)
{
    bytes out(count);
    for (size_t i = 0; i < count; i++)
        out[i] = (uint8_t)(from + i);
    return out;
}

quadbytes quadat(uint16_t offset)
{
    quadbytes q;
    for (int p = 0; p < 4; p++)
        q.p[p] = pcplane(p)[offset];
    return q;
}

static std::vector<shown> watchlist;

static void watchsink(const pcpicture& picture, void*)
{
    if (picture.width != 320 || picture.height != 200)
        return;
    uint16_t start = pclatchedstart();
    if (!watchlist.empty() && watchlist.back().start == start) {
        shown& last = watchlist.back();
        last.refreshes++;
        last.changedpixels += memcmp(last.pixels.data(), picture.pixels, 320 * 200) != 0;
        last.changedcolours += memcmp(last.dac.data(), picture.dac, 768) != 0;
        return;
    }
    std::vector<uint8_t> pixels(picture.pixels, picture.pixels + 320 * 200);
    std::vector<uint8_t> dac(picture.dac, picture.dac + 768);
    watchlist.push_back({start, std::move(pixels), std::move(dac), 1, 0, 0, picture.time});
}

void startwatching()
{
    watchlist.clear();
    pcsetsink(watchsink, nullptr);
}

const std::vector<shown>& watched() { return watchlist; }

int runshowmva(const std::vector<std::string>& arguments, std::string* output)
{
    std::vector<std::string> words = {"showmva"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = showmva((int)words.size(), argv.data());
    fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    if (output)
        *output = text;
    return status;
}

std::vector<bytes> numberedframes(int count)
{
    std::vector<bytes> frames;
    for (int i = 0; i < count; i++)
        frames.push_back({0x25, 0x12, 0x7F, 0x3E, (uint8_t)(i + 1), 0x00});
    return frames;
}

std::vector<shown> flippedpages()
{
    std::vector<shown> out;
    bool flipped = false;
    for (const shown& s : watched()) {
        flipped = flipped || s.start != displaystate.firstpage;
        if (flipped)
            out.push_back(s);
    }
    return out;
}
