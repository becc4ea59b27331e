// tests/dos/samples.h: MVA files written byte by byte for the DOS tests, independent of the
// converter: full motion in all four planes, palette changes, Fullcopy and Writeall chunks.
#pragma once
#include <string>

namespace samples {

// frames frames of 320 x 200, each unlike the one before. A full palette in frame 1, a
// change of 16 colours every 5th frame; every 3rd frame is a Fullcopy of the page on display
// with a Writeall band over it, the others four Plane chunks of moving patterns.
std::string fullmotion(int frames, int speed);
// The header alone, with framecount 0.
std::string noframes();
// A file whose first two bytes are not "MV".
std::string wrongmagic();

// The real FLI file of that name beside the project, converted by buildmva with default
// options; "" when the file, the folder or buildmva is missing.
std::string convertedfli(const std::string& name);
// One of makesamples' animations ("fullmotion.fli", "sprites.fli", ...), converted by buildmva
// with default options; "" without buildmva or the FLI writer.
std::string convertedsample(const std::string& name);

}  // namespace samples
