// pc/pc.h: the hosted side of the modelled PC behind modex/hw.h. Tests and hosted programs use
// it to power the machine on, let model time pass, watch what the VGA displays, press keys and
// look straight at registers and planes. The driver and the player never include it.
//
// Usage:
//   pcconfig config;                       // virtual clock, 486 costs, no trace
//   config.costs = pczerocosts();          // tests that count exact timer counts
//   pcreset(config);                       // power on: text mode 03h, PIT 65536, BIOS INT 08h
//   pcsetsink(mysink, &mydata);            // every displayed picture, once per refresh
//   ... run code that calls hw*() ...
//   pcadvance(pcnanosecondspersecond);   // let time pass with interrupts as at idle turns
//   pcpresskey(0x011B, pcnow() + 1000000); // Esc, one millisecond from now
//
// Everything runs on the caller's thread. The sink and the window are called from inside
// whichever hw*() or pc*() call carries model time past the end of a frame's active display;
// a sink must not call hw*() functions. A waiting call with nothing left that could ever end
// the wait (INT 16h with no key to come, an idle turn with interrupts off) prints a message
// and aborts instead of hanging; so does running past pcconfig::timelimit.
#pragma once
#include <stdint.h>
#include <vector>

// ---- Configuration ------------------------------------------------------------------------------

// Model time that each kind of hardware access takes, in nanoseconds.
struct pccosts {
    uint32_t portvga;     // one byte in or out of a VGA port (local bus)
    uint32_t portisa;     // one byte in or out of the PIT or PIC (ISA bus)
    uint32_t videoread;   // one byte read from video memory
    uint32_t videowrite;  // one byte written to video memory
    uint32_t bioscall;    // entering a BIOS service (INT 10h, INT 16h) or the BIOS INT 08h
    uint32_t interrupt;   // entering and leaving an interrupt handler
    uint32_t idle;        // one turn of a busy-wait loop
};
pccosts pccosts486();   // a fast 486 with a local-bus VGA (the default)
pccosts pczerocosts();  // every access free: only waits let time pass

enum pcclockkind {
    pcvirtual,   // time moves only by costs and jumps to the next event when polled
    pcrealtime,  // time follows the host's monotonic clock; waits sleep
};

struct pcconfig {
    pcclockkind clock = pcvirtual;
    pccosts costs = pccosts486();
    bool trace = false;
    // Model time after which the model aborts with a message (a program that never ends its
    // wait). 0: no limit. Virtual clock only.
    int64_t timelimit = 3600LL * 1000000000LL;
    // Scan every displayed picture out even when no window or sink takes it, for pclastpicture.
    // Off, a refresh nobody looks at costs no picture.
    bool pictures = false;
    // Input status 1 as a VGA that misbehaves gives it: its retrace and display bits toggle at
    // every read (as qemu's do), or stay 0 for ever. The display itself keeps its timing.
    enum statusfaults { statusnormal, statustoggles, statusstuck } statusfault = statusnormal;
};

// Powers the machine on: BIOS text mode 03h, PIT channel 0 square wave of 65536 (18.2 Hz),
// the BIOS's own INT 08h handler in the vector, PIC clear, interrupts enabled, keyboard buffer
// empty, tick count 0, model time 0, refresh count 0, no sink, trace cleared.
void pcreset(const pcconfig& config = pcconfig());
const pcconfig& pcgetconfig();

// ---- Time ---------------------------------------------------------------------------------------

constexpr int64_t pcnanosecondspersecond = 1000000000LL;
int64_t pcnow();  // model time in nanoseconds since pcreset
// Lets ns of model time pass as a program's idle loop would: events happen at their times and
// a due interrupt is delivered (when IF is set) at the moment it comes due. Real-time clock:
// sleeps until the host has caught up.
void pcadvance(int64_t ns);
// Lets time pass until count more refreshes have ended (each at the end of its active display).
void pcadvancerefreshes(uint32_t count);
uint64_t pcrefresh();  // refreshes ended since pcreset (text mode ones included)

// The display timing that the current registers give.
struct pctiming {
    double dotclock;        // Hz
    uint32_t linedots;      // dots per raster line
    uint32_t lines;         // raster lines per frame (vertical total + 2)
    uint32_t activelines;   // vertical display end + 1
    uint32_t retracestart;  // first line of vertical retrace
    uint32_t retraceend;    // first line after it
    double linehz;          // horizontal frequency
    double framehz;         // refresh rate
    int width, height;      // picture size in pixels and pixel rows
};
pctiming pcgettiming();

// ---- Front end ----------------------------------------------------------------------------------

// One displayed picture: width x height 8-bit colour indices (row after row, no padding) and the
// 256 DAC colours (red, green, blue, 6 bits each) as they were when the picture was scanned out.
struct pcpicture {
    int width, height;
    const uint8_t* pixels;
    const uint8_t* dac;  // 768 bytes
    uint64_t refresh;    // number of this refresh, from 1
    int64_t time;        // model time at which its first line was displayed
};
typedef void (*pcsink)(const pcpicture& picture, void* context);
// Asked at every displayed refresh, before its picture is scanned out: whether the sink takes it.
typedef bool (*pcsinkwants)(void* context);
// Receives every picture the VGA displays; text-mode refreshes give none. nullptr: none. With
// wants, only the refreshes it says yes to are scanned out and handed over (the others cost no
// picture); without, every one.
void pcsetsink(pcsink sink, void* context, pcsinkwants wants = nullptr);
// The last picture scanned out (width 0 before the first one): the last one displayed when
// pcconfig::pictures is set, a window is open or a sink takes every picture. A picture's pixels
// and colours stay valid until the next picture; copy them to keep them.
const pcpicture& pclastpicture();

// A window that shows every picture (4:3, nearest-neighbour) and turns key presses and closing
// into keys in the BIOS buffer. Returns 0 when open; 1 when built without SDL2 or when no
// display can be opened (message on stderr). Use it with the real-time clock to watch.
// scale: the window is scale times 320 x 240; fullscreen: it covers the whole screen instead
// (the desktop's own mode, the picture 4:3 in the middle).
int pcopenwindow(const char* title, int scale, bool fullscreen = false);
void pcsetwindowtitle(const char* title);  // nothing without a window
void pcclosewindow();
bool pcwindowclosed();  // the user closed the window (an Esc was put in the buffer)
// Pixel of the window's own surface at (x, y) as 0xRRGGBB, or -1 without a window. For tests.
int32_t pcwindowpixel(int x, int y);
void pcwindowsize(int* width, int* height);

// ---- Keyboard -----------------------------------------------------------------------------------

// Presses a key at model time at (now or later): the keyboard interrupt stores word (scan code in
// the high byte, ASCII in the low byte; 00h or E0h for extended keys) into the BIOS buffer as a
// BIOS would, as soon as IRQ 1 can be served at or after that time. A full buffer drops it.
void pcpresskey(uint16_t word, int64_t at);

// ---- Direct views for tests (no model time passes, no side effects) ----------------------------

uint8_t* pcplane(int plane);  // 65536 bytes of plane 0-3, writable
const uint8_t* pclatches();   // the four latch bytes
const uint8_t* pcdac();       // 768 bytes
uint8_t pcseq(int index);
uint8_t pcgc(int index);
uint8_t pccrtc(int index);
uint8_t pcattr(int index);  // 00h-14h
uint8_t pcmisc();
bool pcattrexpectsindex();    // the attribute flip-flop points at the index
uint16_t pclatchedstart();    // the start address the VGA latched at the last retrace
uint8_t* pcbiosdata();        // the 256 bytes at 0040:0000, writable
bool pcinterruptflag();       // IF
bool pcirq0inservice();       // the PIC's in-service bit for IRQ 0
uint32_t pcpitreload();       // channel 0 count in use, 1-65536 (0 while not counting)
uint32_t pcpitcounter();      // live count of channel 0 (0 = 65536 as read from port 40h)
uint64_t pcinterruptcount();  // IRQ 0 deliveries since pcreset

// ---- Trace --------------------------------------------------------------------------------------

enum pctracekind {
    pctraceout,   // a byte written to a port (a word write gives two)
    pctracein,    // a byte read from a port
    pctracewait,  // a poll of a port that waited: value is what ended it
    pctraceirq,   // IRQ 0 delivered: port is the vector's low word
    pctracekey,   // a key stored into the BIOS buffer: value is the word
    pctracemode,  // BIOS mode set: value is the mode
};
struct pctraceentry {
    int64_t time;  // when it happened
    pctracekind kind;
    uint16_t port;
    uint16_t value;
    int64_t waited;  // pctracewait: the model time the poll skipped
};
const std::vector<pctraceentry>& pctrace();
void pccleartrace();

// ---- Plane writes handed over in a list ----------------------------------------------------------
// The frame decoder hosted, decoding its frames ahead (hosted/playahead.h), has each frame's
// video block writes in a list before it makes them. runs[i] is hwvideowriteblock(base + offset,
// data + from, count); tag is the caller's own. pcquickwrites makes the runs from
// runs[0] on, in order, while their tag is runs[0]'s and each can go the model's quick way (the
// same way and the same time as hwvideowriteblock's: nothing to deliver, no event inside it, a
// short run into one plane), keeping the clock in a register meanwhile. Returns how many it
// made, 0 to n: the caller makes the next one with hwvideowriteblock and goes on.
struct pcvideorun {
    uint32_t from;
    uint16_t offset;
    uint8_t count;
    uint8_t tag;
};
// What the caller may know of runs[0] to runs[n - 1] beforehand: every one has runs[0]'s tag
// and a count of 1 to 64, the counts add up to total, and no offset + count exceeds end. The
// model then tests the n runs at once instead of one by one.
struct pcrunsummary {
    uint32_t total;
    uint32_t end;
};
uint32_t pcquickwrites(const pcvideorun* runs, uint32_t n, uint16_t base, const uint8_t* data,
                       const pcrunsummary* known = nullptr);
