// hosted/mvascan.h: the bounded walk over an MVA file: header fields, every frame record and its
// chunks, and the first byte that breaks the format. For mva info, verify, play and render, the
// page and the tests.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <functional>
#include <string>
#include <vector>
#include "format/mva.h"

struct mvachunk {
    uint64_t offset;  // of its code byte
    uint32_t size;    // code byte included
    uint8_t code;
    int first, last;  // Palette: the colour range
};

// What one frame record asks of a player, counted by the walk: what its time on a PC rests on.
struct mvaload {
    uint32_t chunks = 0;        // plane chunk codes (a map mask write each)
    uint32_t runs = 0;          // copy, fill and skip elements
    uint32_t singleruns = 0;    // of them, those of one quad (the player's quickest path)
    uint32_t narrowruns = 0;    // of them, those in a window narrower than the screen
    uint32_t literalquads = 0;  // quads copied from the record into video memory
    uint32_t filledquads = 0;   // quads filled with one value
    uint32_t latchedquads = 0;  // quads copied through the latches (a read and a write each)
    uint32_t palettes = 0;      // Palette chunks
    uint32_t colours = 0;       // the colours they load
};

struct mvaframe {
    uint64_t offset;  // of its length field
    uint32_t length;  // as the field says
    std::vector<mvachunk> chunks;
    mvaload load;  // as far as the walk got
};

struct mvascan {
    uint64_t filesize = 0;
    bool haveheader = false;
    mvaheader header{};
    uint64_t framesread = 0;       // frame records walked, the damaged one included
    std::vector<mvaframe> frames;  // in memory only: those frames
    uint64_t highcolours = 0;      // colour values above 63 (the DAC keeps their low 6 bits)
    uint64_t firsthighcolour = 0;  // the offset of the first
    unsigned firsthighvalue = 0;
    std::string kind;  // no MVA: what the file is, when known ("an FLI animation: ...")
    bool damaged = false;
    uint64_t badoffset = 0;  // the first bad byte
    std::string problem;     // what is wrong there
};

// Walks the bytes of a whole file in memory, keeping every frame. keepchunks: fill in the
// chunk lists.
mvascan scanmva(const std::vector<uint8_t>& file, bool keepchunks);
// Walks a file on disk through a small window, so that memory stays bounded whatever its size
// and frame count; each (may be empty) receives every frame record walked. False with a message
// when the file cannot be read (a damaged file is a scan result, not a failure).
bool scanmvafile(const std::string& path, mvascan& scan, bool keepchunks,
                 const std::function<void(int, const mvaframe&)>& each, std::string& message);
// What a file that is no MVA is, from its first bytes, and what to do with it; "" when unknown.
std::string whatfileis(const uint8_t* head, size_t size);
// "Damaged at byte 1234 (0x4D2): ..." for a damaged scan.
std::string damagetext(const mvascan& scan);
