// tests/dos/model.h: what the PC model shows for an MVA file, for comparison with DOSBox: the
// read-back reference lines of MVACHECK.COM, and showmva's pictures with the refreshes each
// stays on screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace model {

// The lines MVACHECK.COM prints for the file (framecheck.h), from the model's planes and DAC.
std::vector<std::string> checklines(const std::string& folder, const std::string& name);

// One picture as DOSBox's capture shows it (320 x 200 RGB, 6-bit colours as DOSBox scales them)
// and how many refreshes in a row it was on display.
struct shown {
    std::vector<uint8_t> rgb;
    uint32_t refreshes;
};
// Runs the hosted showmva with these arguments (the file name relative to folder) on the model
// with free hardware accesses, and returns every picture it displayed, in runs.
std::vector<shown> playback(const std::string& folder, const std::vector<std::string>& arguments);

// Adds one picture to a list of runs.
void addpicture(std::vector<shown>& runs, std::vector<uint8_t>&& rgb);
// Compares a recorded sequence with the model's. The recording starts and ends around the
// animation: the first frame must show, and from the second frame on every picture must follow
// in the model's order for the model's count of refreshes (the last one for any count, as the
// mode change ends it). "" when they agree, else the first difference.
std::string compare(const std::vector<shown>& model, const std::vector<shown>& recorded);

}  // namespace model
