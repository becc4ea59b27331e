// converter/packers.h: the frames' packing on several cores, where the system has threads and
// records are packed whole (hosted, 64 bits): the driver hands frame after frame over, each with
// the frames it is compared with, while it reads the frames after it; packers on threads of their
// own pack them into records of their own; the driver takes the records back in frame order and
// writes them. The bytes are packintomva's for the same frames.
#pragma once
#include <stddef.h>
#include <stdint.h>

#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(MVA_PORTABLE) && \
    (!defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__))
#define MVA_PACKERS 1

// Frame n's record (buildheader's window, which must fit) packed whole into out, which offers
// packrecordbytes, with a plan of the caller's own; its size. In packing.cpp.
struct frameplan;
extern const size_t packrecordbytes;
size_t packrecord(int16_t n, frameplan& plan, uint8_t* out, const uint8_t* current, const uint8_t* previous,
                  const uint8_t* twoback, const uint8_t* currentpalette, const uint8_t* previouspalette);

// What one frame's packing reads: it must stay unchanged until its record is taken back.
struct packsource {
    int16_t n;
    const uint8_t *current, *previous, *twoback, *currentpalette, *previouspalette;
};

struct packercrew;

// The crew, with frames in flight for its packers; nullptr where it does not pay (a processor or
// two) or no thread or memory is to be had. Frames are numbered from 0 in the order handed over.
packercrew* startpackers();
// How many frames may be handed over and not yet taken back.
unsigned packerslots(const packercrew* crew);
// Hands frame i over: i is the next number, and fewer than packerslots frames are not taken back.
void handtopackers(packercrew* crew, unsigned i, const packsource& source);
// Whether frame i's record is packed, without waiting.
bool packedyet(packercrew* crew, unsigned i);
// Frame i's record, waited for: it stays until frame i + packerslots is handed over.
const uint8_t* takepacked(packercrew* crew, unsigned i, size_t& size);
// Ends the threads (after the frames handed over are packed) and frees the crew.
void stoppackers(packercrew* crew);
#endif
