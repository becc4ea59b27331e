// pc/memory.cpp: video memory at A000h as the CPU sees it through the sequencer and the graphics
// controller: four planes of 64 KB, four latches loaded by every read, chain-4 and odd/even
// addressing, write modes 0-3 with set/reset, rotate, logical function and bit mask, read modes
// 0 and 1. Block forms take a straight path when the registers allow a plain store.
#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include "pc/machine.h"
#include "pc/videoquick.h"

void memoryderive()
{
    pc.mapmask = pc.seq[seqmapmask] & 0x0F;
    pc.chain4 = pc.seq[seqmemorymode] & 0x08;
    pc.oddeven = !(pc.seq[seqmemorymode] & 0x04);
    // Memory map select (GC 06h bits 3:2): 00 A0000h 128 KB, 01 A0000h 64 KB, 10 B0000h,
    // 11 B8000h. Only the first two put memory at segment A000h.
    pc.mapped = ((pc.gc[gcmisc] >> 2) & 3) <= 1;
    uint8_t writemode = pc.gc[gcmode] & 3;
    pc.plainwrite = writemode == 0 && pc.gc[gcrotate] == 0 && (pc.gc[gcenablesetreset] & 0x0F) == 0 &&
                    pc.gc[gcbitmask] == 0xFF;
    // Write mode 1, or any mode with bit mask 00h: every selected plane takes its latch.
    pc.latchwrite = writemode == 1 || pc.gc[gcbitmask] == 0x00;
    pc.straight = pc.mapped && pc.plainwrite && !pc.chain4 && !pc.oddeven;
    pc.writeplanecount = 0;
    for (int p = 0; p < 4; p++)
        if (pc.straight && (pc.mapmask & (1 << p)))
            pc.writeplanes[pc.writeplanecount++] = pc.planes[p];
    quickderive();
}

void quickderive()
{
    const bool quick = pc.writeplanecount == 1 && pc.config.clock == pcvirtual &&
                       pc.config.costs.videowrite != 0 && !pc.irr0 && pc.keys.empty();
    pc.quickplane = quick ? pc.writeplanes[0] : nullptr;
}

// Plane offset and plane set of CPU address a.
static inline uint16_t planeoffset(uint16_t a, uint8_t* planes)
{
    if (pc.chain4) {
        // Chain-4: address bits 1:0 pick the plane, the byte sits at the address with them clear.
        *planes = uint8_t(pc.mapmask & (1u << (a & 3)));
        return uint16_t(a & ~3u);
    }
    if (pc.oddeven) {
        *planes = uint8_t(pc.mapmask & ((a & 1) ? 0x0A : 0x05));
        return uint16_t(a & ~1u);
    }
    *planes = pc.mapmask;
    return a;
}

static inline uint8_t rotate(uint8_t v, unsigned n)
{
    n &= 7;
    return n ? uint8_t((v >> n) | (v << (8 - n))) : v;
}

static inline uint8_t alu(uint8_t v, uint8_t latch)
{
    switch ((pc.gc[gcrotate] >> 3) & 3) {
    case 1: return v & latch;
    case 2: return v | latch;
    case 3: return v ^ latch;
    default: return v;
    }
}

static void writebyte(uint16_t a, uint8_t data)
{
    if (!pc.mapped)
        return;
    uint8_t planes;
    uint16_t o = planeoffset(a, &planes);
    if (pc.plainwrite) {
        for (int p = 0; p < 4; p++)
            if (planes & (1 << p))
                pc.planes[p][o] = data;
        return;
    }
    uint8_t writemode = pc.gc[gcmode] & 3;
    uint8_t mask = pc.gc[gcbitmask];
    uint8_t rotated = rotate(data, pc.gc[gcrotate]);
    for (int p = 0; p < 4; p++) {
        if (!(planes & (1 << p)))
            continue;
        uint8_t latch = pc.latch[p];
        uint8_t v;
        uint8_t m = mask;
        switch (writemode) {
        case 0:
            if (pc.gc[gcenablesetreset] & (1 << p))
                v = (pc.gc[gcsetreset] & (1 << p)) ? 0xFF : 0x00;
            else
                v = rotated;
            v = alu(v, latch);
            break;
        case 1:
            v = latch;
            m = 0xFF;
            break;
        case 2: v = alu((data & (1 << p)) ? 0xFF : 0x00, latch); break;
        default:
            v = (pc.gc[gcsetreset] & (1 << p)) ? 0xFF : 0x00;
            m = mask & rotated;
            break;
        }
        pc.planes[p][o] = uint8_t((v & m) | (latch & ~m));
    }
}

static uint8_t readbyte(uint16_t a)
{
    if (!pc.mapped)
        return 0xFF;
    uint16_t o;
    int plane;
    if (pc.chain4) {
        o = uint16_t(a & ~3u);
        plane = a & 3;
    } else if (pc.oddeven) {
        o = uint16_t(a & ~1u);
        plane = (pc.gc[gcreadmap] & 2) | (a & 1);
    } else {
        o = a;
        plane = pc.gc[gcreadmap] & 3;
    }
    for (int p = 0; p < 4; p++)
        pc.latch[p] = pc.planes[p][o];
    if (!(pc.gc[gcmode] & 0x08))
        return pc.latch[plane];
    // Read mode 1: a 1 for each pixel whose planes match the colour compare where it counts.
    uint8_t result = 0xFF;
    for (int p = 0; p < 4; p++) {
        if (!(pc.gc[gccolourdontcare] & (1 << p)))
            continue;
        uint8_t want = (pc.gc[gccolourcompare] & (1 << p)) ? 0xFF : 0x00;
        result &= uint8_t(~(pc.latch[p] ^ want));
    }
    return result;
}

uint8_t hwvideoread(uint16_t offset)
{
    beginaccess();
    uint8_t v = readbyte(offset);
    endaccess(pc.config.costs.videoread);
    return v;
}

void hwvideowrite(uint16_t offset, uint8_t value)
{
    beginaccess();
    writebyte(offset, value);
    endaccess(pc.config.costs.videowrite);
}

#if defined(__x86_64__)
[[gnu::target("avx512bw,avx512vl")]] void maskedcopy(uint8_t* to, const uint8_t* from, uint32_t n)
{
    const __mmask16 mask = (__mmask16)((1u << n) - 1);
    _mm_mask_storeu_epi8(to, mask, _mm_maskz_loadu_epi8(mask, from));
}

bool hostmaskedcopies() { return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"); }
#else
void maskedcopy(uint8_t* to, const uint8_t* from, uint32_t n) { copyrun(to, from, n); }

bool hostmaskedcopies() { return false; }
#endif

static bool straightplanes() { return pc.straight; }

// planequickwrite's test and work for each run of a list, its clock and limits in registers: the
// stores into the plane could otherwise be taken to change them, and every run would wait on the
// clock stored by the run before.
template <bool masked>
[[gnu::always_inline]] static inline void copyquick(uint8_t* to, const uint8_t* from, uint32_t count)
{
    if (masked && count <= 16)
        maskedcopy(to, from, count);
    else
        copyrun(to, from, count);
}

template <bool masked>
[[gnu::always_inline]] static inline uint32_t quickwrites(const pcvideorun* runs, uint32_t n, uint16_t base,
                                                          const uint8_t* data, const pcrunsummary* known)
{
    uint8_t* plane = pc.quickplane;
    if (!plane || n == 0)
        return 0;
    const int64_t cost = pc.config.costs.videowrite, horizon = pc.horizon;
    int64_t now = pc.now;
    uint32_t i = 0;
    // The bytes were read in on another core: asked for a few runs ahead, they are here in time.
    const uint32_t ahead = 32;
    if (known && base + known->end <= 65536u && now + (int64_t)known->total * cost < horizon) {
        // Every run passes the test: the last ends soonest before the horizon, and none wraps.
        for (; i < n; i++) {
            const pcvideorun& r = runs[i];
            if (i + ahead < n)
                __builtin_prefetch(data + runs[i + ahead].from);
            copyquick<masked>(plane + (uint16_t)(base + r.offset), data + r.from, r.count);
        }
        now += (int64_t)known->total * cost;
    } else {
        const uint16_t tag = runs[0].tag;
        for (; i < n; i++) {
            const pcvideorun& r = runs[i];
            const uint32_t count = r.count;
            const uint16_t offset = uint16_t(base + r.offset);
            const int64_t t = now + (int64_t)count * cost;
            if (r.tag != tag || count - 1 >= 64u || offset + count > 65536u || t >= horizon)
                break;
            if (i + ahead < n)
                __builtin_prefetch(data + runs[i + ahead].from);
            copyquick<masked>(plane + offset, data + r.from, count);
            now = t;
        }
    }
    if (i > 0) {
        pc.pollarmed = false;
        pc.now = now;
        pc.stall = 0;
    }
    return i;
}

#if defined(__x86_64__)
[[gnu::target("avx512bw,avx512vl")]] static uint32_t maskedquickwrites(const pcvideorun* runs, uint32_t n,
                                                                       uint16_t base, const uint8_t* data,
                                                                       const pcrunsummary* known)
{
    return quickwrites<true>(runs, n, base, data, known);
}
#endif

uint32_t pcquickwrites(const pcvideorun* runs, uint32_t n, uint16_t base, const uint8_t* data,
                       const pcrunsummary* known)
{
#if defined(__x86_64__)
    if (pc.maskedcopies)
        return maskedquickwrites(runs, n, base, data, known);
#endif
    return quickwrites<false>(runs, n, base, data, known);
}

// Kept out of line, so that the one-plane path needs no registers saved.
[[gnu::noinline]] void copyplanes(uint16_t offset, const uint8_t* data, uint32_t count)
{
    for (int i = 0; i < pc.writeplanecount; i++)
        copyrun(pc.writeplanes[i] + offset, data, count);
}

[[gnu::noinline]] void videowriteblockslow(uint16_t offset, const uint8_t* data, uint32_t count)
{
    beginaccess();
    if (straightplanes()) {
        // Each selected plane takes the bytes as they are: one copy per plane, split at 64 KB.
        uint32_t done = 0;
        uint16_t o = offset;
        while (done < count) {
            uint32_t run = 65536u - o;
            if (run > count - done)
                run = count - done;
            for (int p = 0; p < 4; p++)
                if (pc.mapmask & (1 << p))
                    copyrun(pc.planes[p] + o, data + done, run);
            done += run;
            o = uint16_t(o + run);
        }
    } else {
        for (uint32_t i = 0; i < count; i++)
            writebyte(uint16_t(offset + i), data[i]);
    }
    endaccess(uint32_t(uint64_t(count) * pc.config.costs.videowrite > 0xFFFFFFFFu
                           ? 0xFFFFFFFFu
                           : uint64_t(count) * pc.config.costs.videowrite));
}

[[gnu::noinline]] void videowriteblockrest(uint16_t offset, const uint8_t* data, uint32_t count)
{
    if (!videoquickwrite(offset, data, count))
        videowriteblockslow(offset, data, count);
}

void hwvideowriteblock(uint16_t offset, const uint8_t* data, uint32_t count)
{
    if (!planequickwrite(offset, data, count))
        videowriteblockrest(offset, data, count);
}

[[gnu::noinline]] void videofillslow(uint16_t offset, uint8_t value, uint32_t count)
{
    beginaccess();
    if (count > 65536)
        count = 65536;
    if (straightplanes()) {
        uint32_t first = 65536u - offset;
        if (first > count)
            first = count;
        for (int p = 0; p < 4; p++) {
            if (!(pc.mapmask & (1 << p)))
                continue;
            fillrun(pc.planes[p] + offset, value, first);
            if (count > first)
                memset(pc.planes[p], value, count - first);
        }
    } else {
        for (uint32_t i = 0; i < count; i++)
            writebyte(uint16_t(offset + i), value);
    }
    endaccess(count * pc.config.costs.videowrite);
}

void hwvideofill(uint16_t offset, uint8_t value, uint32_t count)
{
    if (!videoquickfill(offset, value, count))
        videofillslow(offset, value, count);
}

void hwvideolatchcopy(uint16_t destination, uint16_t source, uint32_t count)
{
    beginaccess();
    if (pc.mapped && pc.latchwrite && !pc.chain4 && !pc.oddeven) {
        // Byte by byte as the CPU does it, so that overlapping runs repeat like a movsb: a block
        // move gives the same bytes where neither run wraps at 64 KB and the destination does
        // not start inside the source ahead of it.
        bool block = count > 0 && destination + count <= 65536u && source + count <= 65536u &&
                     uint16_t(destination - source) >= count;
        for (int p = 0; p < 4; p++) {
            uint8_t* plane = pc.planes[p];
            if (!(pc.mapmask & (1 << p)))
                continue;
            if (block) {
                memmove(plane + destination, plane + source, count);
            } else {
                for (uint32_t i = 0; i < count; i++)
                    plane[uint16_t(destination + i)] = plane[uint16_t(source + i)];
            }
        }
        if (count > 0)
            for (int p = 0; p < 4; p++)
                pc.latch[p] = pc.planes[p][uint16_t(source + count - 1)];
    } else {
        for (uint32_t i = 0; i < count; i++) {
            readbyte(uint16_t(source + i));
            writebyte(uint16_t(destination + i), 0);
        }
    }
    uint64_t cost = uint64_t(count) * (pc.config.costs.videoread + pc.config.costs.videowrite);
    endaccess(cost > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cost));
}
