// dos/videoblocks.h: the block forms of video memory access on segment A000h (write, fill,
// latched copy), as inline code: dos/hw.cpp makes modex/hw.h's calls of them, and dos/hwinline.h
// puts them inline in the frame decoder, where one call costs an element about as much as its
// drawing. A piece never reaches past offset FFFFh, so neither does a word or doubleword of it.
#pragma once
#include <stdint.h>

enum : uint16_t { dosvideosegment = 0xA000 };

// The loops over 64 KB pieces, out of line in dos/hw.cpp.
void doswritepieces(uint16_t offset, const uint8_t* data, uint32_t count);
void dosfillpieces(uint16_t offset, uint8_t value, uint32_t count);
void doslatchpieces(uint16_t destination, uint16_t source, uint32_t count);

// A 16-bit string instruction does at most 65535 steps and must not cross offset FFFFh by a
// word: the largest piece that starts at offset.
static inline uint32_t dospiece(uint16_t offset, uint32_t count)
{
    uint32_t room = 0x10000u - offset;
    return count < room ? count : room;
}

// One byte through FS, loaded each time: an interrupt handler or resident program may have
// changed it since. The offset goes in BX, a 16-bit address register, so no widening is needed.
__attribute__((always_inline)) static inline void dosputbyte(uint16_t offset, uint8_t value)
{
    asm volatile("movw %w0, %%fs\n\tmovb %1, %%fs:(%w2)"
                 :
                 : "r"(dosvideosegment), "q"(value), "b"(offset)
                 : "memory");
}

// rep movsd / rep stosd and the last 0 to 3 bytes with rep movsb / rep stosb on ES:DI, with ES
// put back: the compiler's own string code relies on ES = DS. A single byte, the commonest
// element of a dithered picture, is one move through FS instead.
__attribute__((always_inline)) static inline void dosmovepiece(uint16_t offset, const uint8_t* data,
                                                               uint32_t n)
{
    if (n == 1) {
        dosputbyte(offset, *data);
        return;
    }
    uint16_t di = offset;
    uint16_t si = (uint16_t)(uintptr_t)data;
    uint16_t dwords = (uint16_t)(n >> 2);
    asm volatile("pushw %%es\n\t"
                 "movw %w3, %%es\n\t"
                 "rep movsl\n\t"
                 "movw %w4, %%cx\n\t"
                 "rep movsb\n\t"
                 "popw %%es"
                 : "+D"(di), "+S"(si), "+c"(dwords)
                 : "r"(dosvideosegment), "r"((uint16_t)(n & 3))
                 : "memory");
}

// A short run needs no doubleword of the value: rep stosb alone, the byte four times over only
// where rep stosd saves more than the making of it costs.
__attribute__((always_inline)) static inline void dosfillpiece(uint16_t offset, uint8_t value, uint32_t n)
{
    if (n == 1) {
        dosputbyte(offset, value);
        return;
    }
    uint16_t di = offset;
    if (n < 8) {
        uint16_t bytes = (uint16_t)n;
        asm volatile("pushw %%es\n\t"
                     "movw %w3, %%es\n\t"
                     "rep stosb\n\t"
                     "popw %%es"
                     : "+D"(di), "+c"(bytes)
                     : "a"(value), "r"(dosvideosegment)
                     : "memory");
        return;
    }
    uint16_t dwords = (uint16_t)(n >> 2);
    asm volatile("pushw %%es\n\t"
                 "movw %w3, %%es\n\t"
                 "rep stosl\n\t"
                 "movw %w4, %%cx\n\t"
                 "rep stosb\n\t"
                 "popw %%es"
                 : "+D"(di), "+c"(dwords)
                 : "a"(value * 0x01010101u), "r"(dosvideosegment), "r"((uint16_t)(n & 3))
                 : "memory");
}

// rep movsb with DS and ES both on the window: each step reads the source byte (loading the
// four latches) before it writes the destination byte, so no wider move will do. SI and DI wrap
// at 64 KB by themselves. One byte: a read and a write through FS.
__attribute__((always_inline)) static inline void doslatchpiece(uint16_t destination, uint16_t source,
                                                                uint16_t count)
{
    if (count == 1) {
        uint8_t latched;
        asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%w2), %0\n\tmovb %0, %%fs:(%w3)"
                     : "=&q"(latched)
                     : "r"(dosvideosegment), "S"(source), "D"(destination)
                     : "memory");
        return;
    }
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %w3, %%ds\n\t"
                 "movw %w3, %%es\n\t"
                 "rep movsb\n\t"
                 "popw %%es\n\t"
                 "popw %%ds"
                 : "+D"(destination), "+S"(source), "+c"(count)
                 : "r"(dosvideosegment)
                 : "memory");
}

__attribute__((always_inline)) static inline void dosvideowriteblock(uint16_t offset, const uint8_t* data,
                                                                     uint32_t count)
{
    if (count <= 0x10000u - offset)  // one piece: nearly every call
        dosmovepiece(offset, data, count);
    else
        doswritepieces(offset, data, count);
}

__attribute__((always_inline)) static inline void dosvideofill(uint16_t offset, uint8_t value, uint32_t count)
{
    if (count <= 0x10000u - offset)
        dosfillpiece(offset, value, count);
    else
        dosfillpieces(offset, value, count);
}

__attribute__((always_inline)) static inline void dosvideolatchcopy(uint16_t destination, uint16_t source,
                                                                    uint32_t count)
{
    if (count <= 0xFFFF)
        doslatchpiece(destination, source, (uint16_t)count);
    else
        doslatchpieces(destination, source, count);
}
