// tests/dos/model.cpp: see model.h.
#include "tests/dos/model.h"

#include <unistd.h>

#include <cstdio>

#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include "tests/dos/framecheck.h"

namespace model {

namespace {

// The hosted player opens names relative to the current folder, as SHOWMVA.COM does on C:.
struct infolder {
    char previous[4096];
    explicit infolder(const std::string& folder)
    {
        if (!getcwd(previous, sizeof previous))
            previous[0] = 0;
        if (chdir(folder.c_str()) != 0)
            perror("chdir");
    }
    ~infolder()
    {
        if (previous[0] && chdir(previous) != 0)
            perror("chdir");
    }
};

std::string line(unsigned frame)
{
    uint32_t sums[4];
    for (int p = 0; p < 4; p++)
        sums[p] = checksum(pcplane(p) + displaystate.visiblepage, checkpagebytes);
    unsigned start = (unsigned)pccrtc(crtcstarthigh) << 8 | pccrtc(crtcstartlow);
    char text[160];
    snprintf(text, sizeof text, CHECKLINE, frame, start, (unsigned long)sums[0], (unsigned long)sums[1],
             (unsigned long)sums[2], (unsigned long)sums[3], (unsigned long)checksum(pcdac(), 768));
    std::string s = text;
    s.pop_back();  // the line end
    return s;
}

uint8_t scale6(uint8_t v) { return (uint8_t)((v << 2) | (v >> 4)); }

void sink(const pcpicture& picture, void* context)
{
    std::vector<uint8_t> rgb((size_t)picture.width * picture.height * 3);
    for (int i = 0; i < picture.width * picture.height; i++) {
        const uint8_t* colour = picture.dac + picture.pixels[i] * 3;
        rgb[i * 3] = scale6(colour[0] & 63);
        rgb[i * 3 + 1] = scale6(colour[1] & 63);
        rgb[i * 3 + 2] = scale6(colour[2] & 63);
    }
    addpicture(*(std::vector<shown>*)context, std::move(rgb));
}

}  // namespace

std::vector<std::string> checklines(const std::string& folder, const std::string& name)
{
    infolder here(folder);
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    std::vector<std::string> lines;
    vgasetmode(0, 320);
    vgatwopages(200);
    int16_t result = openmva(name.c_str());
    if (result != mvaopened) {
        vgatextmode();
        lines.push_back("Error: " + std::to_string(result));
        return lines;
    }
    unsigned frame = 0;
    lines.push_back(line(frame));
    for (;;) {
        int16_t played = playframe();
        if (played != framedrawn) {
            if (played == framedamaged)
                lines.push_back("damaged");
            break;
        }
        vgaflip(0, 0);
        lines.push_back(line(++frame));
    }
    closemva();
    vgatextmode();
    return lines;
}

std::vector<shown> playback(const std::string& folder, const std::vector<std::string>& arguments)
{
    infolder here(folder);
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    std::vector<shown> runs;
    pcsetsink(sink, &runs);
    std::vector<std::string> words = {"showmva"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    showmva((int)words.size(), argv.data());
    pcsetsink(nullptr, nullptr);
    return runs;
}

void addpicture(std::vector<shown>& runs, std::vector<uint8_t>&& rgb)
{
    if (!runs.empty() && runs.back().rgb == rgb)
        runs.back().refreshes++;
    else
        runs.push_back({std::move(rgb), 1});
}

std::string compare(const std::vector<shown>& model, const std::vector<shown>& recorded)
{
    // The model's picture 0 is the cleared page and 1 the first frame. The first run of the
    // retrace handler comes at a random point of a refresh, so whether the first frame's colours
    // reach the DAC at its flip or a refresh before it (the cleared page in the new colours)
    // depends on where in the frame DOSBox happened to start; from the second frame on, the
    // handler is in step with the display and everything is fixed.
    enum { joinat = 2 };
    if (model.size() < joinat + 2)
        return "the model showed fewer than three frames";
    size_t at = 0;
    while (at < recorded.size() && recorded[at].rgb != model[joinat].rgb)
        at++;
    if (at == recorded.size())
        return "the model's second frame is not in the recording";
    if (at == 0 || recorded[at - 1].rgb != model[joinat - 1].rgb)
        return "the first frame does not show right before the second";
    for (size_t i = joinat; i < model.size(); i++, at++) {
        std::string which = "picture " + std::to_string(i) + " of the model";
        if (at >= recorded.size())
            return "the recording ends before " + which;
        if (recorded[at].rgb != model[i].rgb)
            return which + " is not the picture recorded in its place";
        // The last run ends with the mode change.
        if (i + 1 < model.size() && recorded[at].refreshes != model[i].refreshes)
            return which + " stays " + std::to_string(recorded[at].refreshes) + " refreshes, the model " +
                   std::to_string(model[i].refreshes);
    }
    return "";
}

}  // namespace model
