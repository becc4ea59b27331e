// converter/packing.h: packintomva turns one decoded frame into one MVA frame record (and map
// file rows). The conversion driver sets the window and the flags below before the first frame.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include "format/mva.h"

extern mvaheader buildheader;  // the header being built: packing reads x, y, dx, dy
extern int nopalette;          // option p: no palette chunk in any frame
extern int makemap;            // option m: rows go to mapfile
extern FILE* mapfile;

enum packresult {
    packwritefailed = 1,  // a write to the MVA or the map file failed (disk full)
    packbadwindow = 2,    // the window in buildheader does not lie inside the frame
};

// True where every record goes to the file in one write (memory is plenty): a write that fails
// then leaves the record's bytes up to the failure and nothing behind, and the output's position
// is never moved back.
bool packsrecordswhole();

// Writes the record of frame n at the output's current position; 0 when written.
uint16_t packintomva(int16_t n, int output, const uint8_t* current, const uint8_t* previous,
                     const uint8_t* twoback, const uint8_t* currentpalette, const uint8_t* previouspalette);
