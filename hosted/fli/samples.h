// hosted/fli/samples.h: the deterministic sample animations. Each frame is a function of its
// number alone, so tests can redraw any frame to compare with what a conversion made of it.
#pragma once
#include <stdint.h>

#include <string>

namespace fli {

// A small integer hash, so that "random" pictures are the same on every machine.
uint32_t mix(uint32_t a, uint32_t b, uint32_t c);

struct sample {
    const char* name;  // file name in the folder, e.g. "sprites.fli"
    int frames;
    // Draws frame i: 64000 pixels and 768 palette bytes (6-bit values).
    void (*draw)(int i, uint8_t* pixels, uint8_t* palette);
    const char* about;
};

// The short ones, for tests and the demo: fullmotion, sprites, repeats, edges.
extern const sample samples[];
extern const int samplecount;
// The long ones, for the benchmark: longmotion (every quad changes in every frame) and
// longsprites.
extern const sample longsamples[];
extern const int longsamplecount;

// Writes the sample into folder/name; false (and a reason in error) when it could not.
bool writesample(const std::string& folder, const sample& s, std::string& error);

}  // namespace fli
