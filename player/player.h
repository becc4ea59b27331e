// player/player.h: showmva, the Mode X player of MVA files. openmva, playframe and closemva read
// frame records through an 8 KB buffer and draw them straight into the hidden page; showmva is
// the program itself (command line, set-up, play loop and pacing, tear-down). Called by the
// hosted tools/showmva and by the DOS start-up; reaches the hardware only through modex/.
#pragma once
#include <stdint.h>
#include "format/mva.h"

// ---- The frame stream reader --------------------------------------------------------------
enum {
    streambuffersize = 8192,   // at most this many bytes are ever in the stream buffer
    palettescratchsize = 768,  // 256 colours of 3 bytes
    streammargin = 65,         // the largest element never split: a short literal of 64 bytes
};

// Results of openmva.
enum mvaopenresult {
    mvaopened = 0,
    mvacannotopen = 1,  // no such file, or the name does not fit
    mvanotmva = 2,      // wrong magic, or fewer than 32 header bytes
    mvanoscratch = 3,   // no memory for the palette scratch buffer
    mvanobuffer = 4,    // no memory for the stream buffer
    mvadamaged = 5,     // playframe: the file ends early or a frame record is damaged
};

// Results of playframe.
enum playframeresult {
    framedrawn = 0,
    framesalldone = 1,
    framedamaged = 2,  // the frame was ended where its bytes ran out; nothing more is played
};

// The state of the open file, from openmva to closemva. One file is open at a time.
struct mvareaderrecord {
    int handle;
    mvaheader header;         // as read; the driver may overwrite speed
    uint16_t framesdone;      // frames drawn so far; compared with framecount as unsigned
    uint8_t damaged;          // a damaged frame was met: playframe plays nothing more
    uint8_t* streambuffer;    // streambuffersize bytes
    uint8_t* palettescratch;  // palettescratchsize bytes, for a palette chunk split by a refill
};
extern mvareaderrecord mvareader;

int16_t openmva(const char* name);
int16_t playframe();
void closemva();

#if defined(MVA_PLAYAHEAD)
// Hosted only: a reader that decodes the frames ahead of playframe on threads of its own, the
// hardware calls of each frame recorded in order and made again by playframe (hosted/playahead.h).
// open: openmva has read the header, the handle stands at the first record. frame: playframe's
// work for the next frame (framesdone and damaged included): true with its result, or false with
// the handle at that frame's record, for playframe to read and decode it itself. close: closemva,
// before the handle is closed. 0: playframe reads and decodes every frame itself.
struct mvaahead {
    void (*open)();
    bool (*frame)(int16_t& result);
    void (*close)();
};
extern const mvaahead* playerahead;
#endif

// ---- The driver -----------------------------------------------------------------------------
enum { filenamesize = 80 };  // 79 characters and the NUL, the added ".MVA" included

// Retrace handler runs since the last flip request; written by countticks at interrupt time.
extern volatile int16_t ticks;
void countticks();

// ---- The play loop ---------------------------------------------------------------------------
// showmva's set-up, play loop, pacing and tear-down as one routine, for showmva itself and for
// programs that watch or steer playback (mva play, render, verify). Without hooks it is showmva's
// loop exactly: a waiting key ends it. With hooks the keyboard is theirs: the loop never tests
// the BIOS buffer, and only their answers stop or pause it.

// Where the loop calls its hook.
enum {
    playsetup = 0,     // Mode X, the retrace timer and the two pages are up; the file is not open
    playopened = 1,    // openmva has read the header; mvareader.header holds the file's speed
    playflipping = 2,  // a frame is drawn and about to be flipped in
    playwaiting = 3,   // one turn of a wait: for the pace, for the flip, for the last frame's time
    playflipped = 4,   // the flip has been carried out: playpause keeps this frame on display
    playpaused = 5,    // one turn of a pause
    playended = 6,     // the last frame is over (or playback stopped); closemva comes next
};

// The hook's answers. playstop counts at playwaiting, playflipped and playpaused and ends playback
// at the same points as a key would; playpause counts at playflipped and playpaused. Any other
// answer, and every answer at other points, carries on.
enum { playgo = 0, playstop = 1, playpause = 2 };

struct playhooks {
    int (*hook)(void* context, int where);  // runs on the main line, never at interrupt time
    void* context;
};

// Sets up, opens name and plays it at the file's speed or speedargument (when not 0), then
// closes the file, stops the timer and sets text mode. name 0: a name that could not be formed,
// refused after the set-up like a missing file. Returns 0 after playing (to the end, or stopped
// by a key or the hooks), the openmva result when the file could not be opened, mvadamaged after
// a damaged frame. Takes no key out of the buffer; hooks may be 0.
int16_t playanimation(const char* name, int16_t speedargument, const playhooks* hooks);

// The showmva program: returns its exit status (0 after playing, 1 after the usage text, the
// openmva result when the file could not be played, mvadamaged after a damaged frame).
int showmva(int argc, char** argv);
