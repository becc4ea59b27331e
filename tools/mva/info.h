// tools/mva/info.h: mva info, and the bounded walk over an MVA file that it rests on: header
// fields, every frame record and its chunks, and the first byte that breaks the format.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "format/mva.h"

struct mvachunk {
    uint64_t offset;         // of its code byte
    uint32_t size;           // code byte included
    uint8_t code;
    int first, last;         // Palette: the colour range
};

struct mvaframe {
    uint64_t offset;         // of its length field
    uint32_t length;         // as the field says
    std::vector<mvachunk> chunks;
};

struct mvascan {
    uint64_t filesize = 0;
    bool haveheader = false;
    mvaheader header{};
    std::vector<mvaframe> frames;   // the frames read before any damage
    bool damaged = false;
    uint64_t badoffset = 0;         // the first bad byte
    std::string problem;            // what is wrong there
};

// Walks the bytes of a whole file. keepchunks: fill in the chunk lists.
mvascan scanmva(const std::vector<uint8_t>& file, bool keepchunks);
// Reads the file; false with a message when it cannot.
bool readwholefile(const std::string& path, std::vector<uint8_t>& content, std::string& message);
// "Damaged at byte 1234 (0x4D2): ..." for a damaged scan.
std::string damagetext(const mvascan& scan);

// The subcommand: prints to out; 0 when intact, 2 when damaged, 1 when the file cannot be read.
int infocommand(const std::string& path, bool frames, FILE* out, FILE* err);
