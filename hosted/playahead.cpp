// hosted/playahead.cpp: the player's frames read and decoded ahead. A reader thread reads each
// frame record whole; two recorders, each on a thread of its own and each with its own copy of the
// player's decoder, decode every other frame into the list of hardware calls the decoder makes;
// playframe (through player.h's mvaahead) makes those calls, the model's quick writes many at a
// time. The decoding thread then waits on no file and on no element's length.
#include "hosted/playahead.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"
#include <string.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#define NOINLINE __attribute__((noinline))

namespace {

// The calls' tags; with aheadlong, the count is the next entry's from.
enum { aheadwrite, aheadfill, aheadlatch, aheadout, aheadpalette, aheadlong = 0x80 };

enum slotkind {
    slotrecorded,  // ops and outcome hold the frame
    slotnolength,  // the file ends before or inside the length field: a damaged frame, no calls
    slotplain,     // too long to hold: playframe reads and decodes it, and every frame after it
};

// Calls first to first + n - 1 of a frame's list: short writes, all of them (pcrunsummary).
struct aheadbatch {
    uint32_t first, n;
    pcrunsummary summary;
};

struct aheadslot {
    uint64_t offset = 0;  // of the length field in the file
    uint32_t length = 0;  // as the field says
    uint32_t have = 0;    // of them, the bytes the file holds
    std::vector<uint8_t> bytes;
    slotkind kind = slotrecorded;
    std::vector<pcvideorun> ops;  // the hardware calls, in order (tag: ahead*): calls of them
    uint32_t calls = 0;
    std::vector<aheadbatch> batches;
    std::vector<uint8_t> colours;
    int16_t outcome = framedrawn;
    std::atomic<int> recorded{-1};  // the frame whose calls are in, for playframe
};

namespace recorder0 {
#include "hosted/playaheadrecorder.inc"
}
namespace recorder1 {
#include "hosted/playaheadrecorder.inc"
}

// A record longer than this is left to playframe: memory stays bounded whatever a damaged
// length field says (a real frame of 320 x 200 is well under a megabyte).
const uint32_t longestheld = 1u << 22;
const int slotcount = 8;

struct aheadplay {
    int handle = -1;
    int frames = 0;  // the header's count
    int16_t dx = 0;
    uint16_t linebytes = 0;
    aheadslot slots[slotcount];
    std::atomic<int> filled{0};  // frames whose bytes the reader has put in
    std::atomic<int> played{0};  // frames playframe is done with
    std::atomic<bool> stopping{false};
    int next = 0;  // the frame playframe plays next
    std::thread reader, recorders[2];

    void read();
    template <void (*record)(aheadslot&, int16_t, uint16_t)> void recordevery(int first);
};

// A spinning thread's pause, and the fence behind streaming stores, where the processor has them.
inline void spinpause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline void streamedstoresdone()
{
#if defined(__x86_64__)
    __builtin_ia32_sfence();
#endif
}

// Waits until value leaves seen or the play stops; returns the value. The sides wait on each
// other for a few microseconds at every frame: a thread put to sleep for that would take longer to
// wake than the wait itself, so each spins first, for spinus microseconds, then sleeps. The
// reader and the recorders, ahead of the play, have time to spare: they spin only briefly.
int waitchange(std::atomic<int>& value, int seen, const std::atomic<bool>& stopping, int spinus = 500)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinus);
    for (int turn = 0;; turn++) {
        const int now = value.load(std::memory_order_acquire);
        if (now != seen || stopping.load(std::memory_order_relaxed))
            return now;
        if (turn % 64 == 63 && std::chrono::steady_clock::now() >= until)
            value.wait(seen, std::memory_order_acquire);
        else
            spinpause();
    }
}

bool readwhole(int handle, uint8_t* to, uint32_t count, uint64_t at, uint32_t& got)
{
    got = 0;
    while (got < count) {
        const ssize_t n = pread(handle, to + got, count - got, (off_t)(at + got));
        if (n <= 0)
            return false;
        got += (uint32_t)n;
    }
    return true;
}

void aheadplay::read()
{
    uint64_t at = mvaheadersize;
    for (int n = 0; n < frames; n++) {
        // The slot is free once playframe is done with the frame slotcount before.
        for (int p = played.load(std::memory_order_acquire); n - p >= slotcount;) {
            p = waitchange(played, p, stopping, 20);
            if (stopping)
                return;
        }
        aheadslot& s = slots[n % slotcount];
        s.offset = at;
        s.kind = slotrecorded;
        uint8_t field[4];
        uint32_t got;
        bool last = false;
        if (!readwhole(handle, field, 4, at, got)) {
            s.kind = slotnolength;
            last = true;
        } else {
            s.length = getle32(field);
            if (s.length > longestheld) {
                s.kind = slotplain;
                last = true;
            } else {
                if (s.bytes.size() < s.length)
                    s.bytes.resize(s.length);
                readwhole(handle, s.bytes.data(), s.length, at + 4, got);
                s.have = got;  // a file cut short: the decoder finds the frame damaged
                at += 4 + (uint64_t)s.length;
            }
        }
        if (s.kind != slotrecorded) {
            s.recorded.store(n, std::memory_order_release);
            s.recorded.notify_all();
        }
        filled.store(n + 1, std::memory_order_release);
        filled.notify_all();
        if (last)
            return;
    }
}

template <void (*record)(aheadslot&, int16_t, uint16_t)> void aheadplay::recordevery(int first)
{
    for (int n = first; n < frames; n += 2) {
        for (int f = filled.load(std::memory_order_acquire); f <= n;) {
            f = waitchange(filled, f, stopping, 20);
            if (stopping)
                return;
        }
        aheadslot& s = slots[n % slotcount];
        if (s.kind != slotrecorded)
            return;  // the reader's last frame: nothing more comes
        record(s, dx, linebytes);
        streamedstoresdone();  // the list's streaming stores are all out before it is handed on
        s.recorded.store(n, std::memory_order_release);
        s.recorded.notify_all();
    }
}

std::unique_ptr<aheadplay> current;
bool on = false;

void stop()
{
    if (!current)
        return;
    // A thread between its look at stopping and its sleep would miss a bare notify: each value
    // it may sleep on is changed to one no thread waits for (far below any count, yet far from
    // the overflow of the reader's n - played), then notified.
    current->stopping = true;
    auto wake = [](std::atomic<int>& value) {
        value.store(-1000000);
        value.notify_all();
    };
    wake(current->filled);
    wake(current->played);
    for (aheadslot& s : current->slots)
        wake(s.recorded);
    current->reader.join();
    for (std::thread& t : current->recorders)
        t.join();
    current.reset();
}

void openahead()
{
    stop();
    if (!on)
        return;
    current = std::make_unique<aheadplay>();
    aheadplay& a = *current;
    a.handle = mvareader.handle;
    a.frames = mvareader.header.framecount;
    a.dx = mvareader.header.dx;
    a.linebytes = displaystate.linebytes;
    a.reader = std::thread([&a] { a.read(); });
    a.recorders[0] = std::thread([&a] { a.recordevery<recorder0::recordframe>(0); });
    a.recorders[1] = std::thread([&a] { a.recordevery<recorder1::recordframe>(1); });
}

// The calls of one frame, as its decoder made them, at the pages' places now.
void replay(const aheadslot& s, uint16_t destination, uint16_t source)
{
    const pcvideorun* ops = s.ops.data();
    const uint32_t n = s.calls;
    const uint8_t* data = s.bytes.data();
    const aheadbatch *batch = s.batches.data(), *batchend = batch + s.batches.size();
    for (uint32_t i = 0; i < n;) {
        const pcvideorun& o = ops[i];
        uint32_t count = o.count, entries = 1;
        if (o.tag & aheadlong) {
            count = ops[i + 1].from;
            entries = 2;
        }
        const uint16_t to = (uint16_t)(destination + o.offset);
        switch (o.tag & ~aheadlong) {
        case aheadwrite:
            while (batch < batchend && batch->first < i)
                batch++;
            if (const uint32_t done =
                    o.tag != aheadwrite ? 0
                    : batch < batchend && batch->first == i
                        ? pcquickwrites(ops + i, batch->n, destination, data, &batch->summary)
                        : pcquickwrites(ops + i, n - i, destination, data)) {
                i += done;
                continue;
            }
            hwvideowriteblock(to, data + o.from, count);
            break;
        case aheadfill: hwvideofill(to, (uint8_t)o.from, count); break;
        case aheadlatch: hwvideolatchcopy(to, (uint16_t)(source + o.from), count); break;
        case aheadout: hwoutw(o.offset, (uint16_t)o.from); break;
        default: vgaloadpalette(s.colours.data() + o.from, (uint16_t)count, o.offset); break;
        }
        i += entries;
    }
}

// playframe's work, from the frame's list: false (the handle at the frame's record) when the
// frame is playframe's to read and decode, and so is every frame after it.
bool aheadframe(int16_t& result)
{
    if (!current)
        return false;
    aheadplay& a = *current;
    const int n = a.next;
    aheadslot& s = a.slots[n % slotcount];
    for (int r = s.recorded.load(std::memory_order_acquire); r != n;)
        r = waitchange(s.recorded, r, a.stopping);
    // Recorded for the mode and window it plays in: the driver changes neither while a file plays.
    if (s.kind == slotplain || displaystate.linebytes != a.linebytes || mvareader.header.dx != a.dx) {
        const uint64_t at = s.offset;
        const int handle = a.handle;
        stop();
        lseek(handle, (off_t)at, SEEK_SET);
        return false;
    }
    if (s.kind == slotnolength) {
        mvareader.damaged = 1;  // fewer frames than the header says
        result = framedamaged;
    } else {
        const uint16_t window =
            (uint16_t)((mvareader.header.x >> 2) + (int32_t)mvareader.header.y * displaystate.linebytes);
        replay(s, (uint16_t)(displaystate.hiddenpage + window),
               (uint16_t)(displaystate.visiblepage + window));
        if (s.outcome == framedrawn) {
            mvareader.framesdone++;
        } else {
            mvareader.damaged = 1;
        }
        result = s.outcome;
    }
    a.next = n + 1;
    a.played.store(n + 1, std::memory_order_release);
    // The reader, asleep on a full ring, is woken once four slots are free, not at every frame:
    // each wake is a system call on this thread.
    if ((n + 1) % 4 == 0)
        a.played.notify_all();
    return true;
}

const mvaahead hooks = {openahead, aheadframe, stop};

}  // namespace

void playahead(bool want)
{
    on = want;
    playerahead = &hooks;
}
