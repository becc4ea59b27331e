// dos/libc.cpp: the C library subset the player and the driver use, on DOS: block and string
// calls, a first-fit heap inside the program's segment, decimal parsing, printf to handle 1 and
// file handles through interrupt 21h.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dos/dos.h"

// ---- Blocks and strings (gcc also calls the first four itself) -------------------------------
extern "C" {

void* memcpy(void* destination, const void* source, size_t count)
{
    uint8_t* d = (uint8_t*)destination;
    const uint8_t* s = (const uint8_t*)source;
    while (count--)
        *d++ = *s++;
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    uint8_t* d = (uint8_t*)destination;
    while (count--)
        *d++ = (uint8_t)value;
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    uint8_t* d = (uint8_t*)destination;
    const uint8_t* s = (const uint8_t*)source;
    if (d < s) {
        while (count--)
            *d++ = *s++;
    } else {
        d += count;
        s += count;
        while (count--)
            *--d = *--s;
    }
    return destination;
}

int memcmp(const void* a, const void* b, size_t count)
{
    const uint8_t* p = (const uint8_t*)a;
    const uint8_t* q = (const uint8_t*)b;
    for (; count; count--, p++, q++)
        if (*p != *q)
            return *p - *q;
    return 0;
}

size_t strlen(const char* text)
{
    size_t n = 0;
    while (text[n])
        n++;
    return n;
}

char* strcpy(char* destination, const char* source)
{
    char* d = destination;
    while ((*d++ = *source++) != 0) {
    }
    return destination;
}

char* strcat(char* destination, const char* source)
{
    strcpy(destination + strlen(destination), source);
    return destination;
}

char* strrchr(const char* text, int character)
{
    const char* found = nullptr;
    do {
        if (*text == (char)character)
            found = text;
    } while (*text++);
    return (char*)found;
}

}  // extern "C"

// ---- Heap ------------------------------------------------------------------------------------
// Blocks lie end to end from the heap's start; each begins with a header of its whole size in
// bytes (a multiple of 4) and whether it is in use. Neighbouring free blocks are merged while
// malloc walks past them.
namespace {

struct blockheader {
    uint16_t size;
    uint16_t used;
};

uint8_t* heapstart;
uint8_t* heapend;

}  // namespace

void dosheapinit(uint16_t start, uint16_t end)
{
    start = (uint16_t)((start + 3) & ~3u);
    end = (uint16_t)(end & ~3u);
    heapstart = heapend = (uint8_t*)(uintptr_t)start;
    if (end <= start + sizeof(blockheader))
        return;   // no heap: every malloc reports no memory
    heapend = (uint8_t*)(uintptr_t)end;
    uint32_t size = (uint32_t)(end - start);
    blockheader* first = (blockheader*)heapstart;
    first->size = (uint16_t)(size > 0xFFFC ? 0xFFFC : size);
    first->used = 0;
}

extern "C" void* malloc(size_t size)
{
    if (size == 0)
        size = 1;
    if (size > 0xFFF0)
        return nullptr;
    uint16_t need = (uint16_t)((size + sizeof(blockheader) + 3) & ~3u);
    for (uint8_t* p = heapstart; p < heapend;) {
        blockheader* block = (blockheader*)p;
        if (!block->used) {
            while (p + block->size < heapend && !((blockheader*)(p + block->size))->used &&
                   (uint32_t)block->size + ((blockheader*)(p + block->size))->size <= 0xFFFC)
                block->size = (uint16_t)(block->size + ((blockheader*)(p + block->size))->size);
            if (block->size >= need) {
                if ((uint16_t)(block->size - need) >= 2 * sizeof(blockheader)) {
                    blockheader* rest = (blockheader*)(p + need);
                    rest->size = (uint16_t)(block->size - need);
                    rest->used = 0;
                    block->size = need;
                }
                block->used = 1;
                return p + sizeof(blockheader);
            }
        }
        p += block->size;
    }
    return nullptr;
}

extern "C" void free(void* pointer)
{
    uint8_t* p = (uint8_t*)pointer;
    if (p < heapstart + sizeof(blockheader) || p >= heapend)
        return;   // a null pointer, or none of ours
    ((blockheader*)(p - sizeof(blockheader)))->used = 0;
}

// ---- Decimal parsing -------------------------------------------------------------------------
extern "C" long strtol(const char* text, char** end, int base)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        base = 16, p += 2;
    else if (base == 0)
        base = p[0] == '0' ? 8 : 10;
    unsigned long value = 0;
    const char* digits = p;
    for (;; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'z')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'Z')
            digit = *p - 'A' + 10;
        else
            break;
        if (digit >= base)
            break;
        value = value * (unsigned long)base + (unsigned long)digit;   // wraps, as the low bits are what count
    }
    if (end)
        *end = (char*)(p == digits ? text : p);
    return negative ? -(long)value : (long)value;
}

extern "C" int atoi(const char* text) { return (int)strtol(text, nullptr, 10); }

// ---- DOS files -------------------------------------------------------------------------------
namespace {

// One interrupt 21h call with AX, BX, CX, DX; returns AX, or -1 when DOS sets the carry.
int dos21(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    uint8_t carry;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=qm"(carry) : "b"(bx), "c"(cx), "d"(dx) : "memory", "cc");
    return carry ? -1 : ax;
}

// A transfer must stay inside the segment: DOS would wrap its offset at 64 KB.
uint16_t segmentroom(const void* data, size_t count)
{
    uint32_t offset = (uint32_t)(uintptr_t)data;
    if (offset >= 0x10000)
        return 0;
    uint32_t room = 0x10000 - offset;
    if (count > room)
        count = room;
    return (uint16_t)(count > 0xFFFF ? 0xFFFF : count);
}

}  // namespace

int doscreate(const char* name) { return dos21(0x3C00, 0, 0, (uint16_t)(uintptr_t)name); }
int dosopen(const char* name, uint8_t mode) { return dos21((uint16_t)(0x3D00 | mode), 0, 0, (uint16_t)(uintptr_t)name); }
int dosclose(int handle) { return dos21(0x3E00, (uint16_t)handle, 0, 0) < 0 ? -1 : 0; }

int dosread(int handle, void* data, uint16_t count)
{
    return dos21(0x3F00, (uint16_t)handle, segmentroom(data, count), (uint16_t)(uintptr_t)data);
}

int doswrite(int handle, const void* data, uint16_t count)
{
    return dos21(0x4000, (uint16_t)handle, segmentroom(data, count), (uint16_t)(uintptr_t)data);
}

extern "C" int open(const char* path, int flags, ...)
{
    if ((flags & 3) != O_RDONLY)
        return -1;   // this world only reads files through open()
    return dosopen(path, 0);
}

extern "C" ssize_t read(int handle, void* buffer, size_t count)
{
    if (handle < 0)
        return -1;
    return dos21(0x3F00, (uint16_t)handle, segmentroom(buffer, count), (uint16_t)(uintptr_t)buffer);
}

extern "C" int close(int handle) { return handle < 0 ? -1 : dosclose(handle); }

// ---- printf ----------------------------------------------------------------------------------
// Text goes out through a small buffer in one or a few writes to handle 1; "\n" becomes CR LF,
// as in the DOS compilers' text mode.
namespace {

struct outbuffer {
    char data[128];
    uint16_t used;
    int total;
};

void flush(outbuffer* out)
{
    if (out->used)
        doswrite(1, out->data, out->used);
    out->used = 0;
}

void put(outbuffer* out, char c)
{
    if (c == '\n')
        put(out, '\r');
    if (out->used == sizeof out->data)
        flush(out);
    out->data[out->used++] = c;
    out->total++;
}

void putfield(outbuffer* out, const char* text, unsigned length, unsigned width, bool left, char pad)
{
    if (!left)
        for (unsigned i = length; i < width; i++)
            put(out, pad);
    for (unsigned i = 0; i < length; i++)
        put(out, text[i]);
    if (left)
        for (unsigned i = length; i < width; i++)
            put(out, ' ');
}

}  // namespace

extern "C" int printf(const char* format, ...)
{
    outbuffer out;
    out.used = 0;
    out.total = 0;
    va_list args;
    va_start(args, format);
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            put(&out, *f);
            continue;
        }
        const char* start = f++;
        bool left = false;
        char pad = ' ';
        for (; *f == '-' || *f == '0'; f++) {
            if (*f == '-')
                left = true;
            else
                pad = '0';
        }
        unsigned width = 0;
        for (; *f >= '0' && *f <= '9'; f++)
            width = width * 10 + (unsigned)(*f - '0');
        if (width > 64)
            width = 64;
        while (*f == 'l' || *f == 'h')
            f++;   // int and long are both 32 bits here
        char digits[12];
        unsigned n = 0;
        switch (*f) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            uint32_t value = va_arg(args, uint32_t);
            bool negative = (*f == 'd' || *f == 'i') && (int32_t)value < 0;
            if (negative)
                value = 0u - value;
            uint32_t base = (*f == 'x' || *f == 'X') ? 16 : 10;
            const char* set = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char reversed[11];
            unsigned r = 0;
            do {
                reversed[r++] = set[value % base];
                value /= base;
            } while (value);
            if (negative && pad == '0' && !left) {
                put(&out, '-');
                if (width)
                    width--;
            } else if (negative) {
                digits[n++] = '-';
            }
            while (r)
                digits[n++] = reversed[--r];
            putfield(&out, digits, n, width, left, left ? ' ' : pad);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (!text)
                text = "(null)";
            putfield(&out, text, (unsigned)strlen(text), width, left, ' ');
            break;
        }
        case 'c':
            digits[0] = (char)va_arg(args, int);
            putfield(&out, digits, 1, width, left, ' ');
            break;
        case '%':
            put(&out, '%');
            break;
        default:   // not a conversion of ours: print it as written
            for (const char* p = start; p <= f && *p; p++)
                put(&out, *p);
            if (!*f)
                f--;
            break;
        }
    }
    va_end(args);
    flush(&out);
    return out.total;
}
