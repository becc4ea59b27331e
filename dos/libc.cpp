// dos/libc.cpp: the C library subset the programs use, on DOS: block and string calls, a
// first-fit heap, decimal parsing, file handles through interrupt 21h, printf to handle 1 and
// buffered text files.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dos/dos.h"

// ---- Blocks and strings (gcc also calls the first four itself) -------------------------------
// The block moves take 32-bit addresses (the addr32 prefix: ESI, EDI and ECX), so that they reach
// past the first 64 KB in flat real mode; plain real mode only ever passes offsets below 65536.
extern "C" {

void* memcpy(void* destination, const void* source, size_t count)
{
    void* d = destination;
    size_t dwords = count >> 2;
    asm volatile("addr32 rep movsl\n\t"
                 "movl %3, %%ecx\n\t"
                 "addr32 rep movsb"
                 : "+D"(d), "+S"(source), "+c"(dwords)
                 : "r"(count & 3)
                 : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    void* d = destination;
    size_t dwords = count >> 2;
    const uint32_t quad = (uint8_t)value * 0x01010101u;
    asm volatile("addr32 rep stosl\n\t"
                 "movl %3, %%ecx\n\t"
                 "addr32 rep stosb"
                 : "+D"(d), "+c"(dwords)
                 : "a"(quad), "r"(count & 3)
                 : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    uint8_t* d = (uint8_t*)destination;
    const uint8_t* s = (const uint8_t*)source;
    if (d <= s || d >= s + count)
        return memcpy(destination, source, count);
    d += count;
    s += count;
    while (count--)
        *--d = *--s;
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
    while ((*d++ = *source++) != 0) { }
    return destination;
}

char* strcat(char* destination, const char* source)
{
    strcpy(destination + strlen(destination), source);
    return destination;
}

int strcmp(const char* a, const char* b)
{
    for (; *a && *a == *b; a++, b++) { }
    return (uint8_t)*a - (uint8_t)*b;
}

char* strchr(const char* text, int character)
{
    for (;; text++) {
        if (*text == (char)character)
            return (char*)text;
        if (!*text)
            return nullptr;
    }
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
// One or two areas (the second: extended memory in flat real mode). In each, blocks lie end to
// end from its start; each begins with a header of its whole size in bytes (a multiple of 8) and
// whether it is in use. Neighbouring free blocks are merged while malloc walks past them. Sizes
// are 32-bit: in flat real mode the areas hold hundreds of KB.
namespace {

struct blockheader {
    uint32_t size;
    uint32_t used;
};

struct heaparea {
    uint8_t* start;
    uint8_t* end;
};

heaparea areas[2];
int areacount;

void* allocate(heaparea& area, uint32_t need)
{
    for (uint8_t* p = area.start; p < area.end;) {
        blockheader* block = (blockheader*)p;
        if (!block->used) {
            while (p + block->size < area.end && !((blockheader*)(p + block->size))->used)
                block->size += ((blockheader*)(p + block->size))->size;
            if (block->size >= need) {
                if (block->size - need >= 2 * sizeof(blockheader)) {
                    blockheader* rest = (blockheader*)(p + need);
                    rest->size = block->size - need;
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

}  // namespace

void dosheapinit(uint32_t start, uint32_t end)
{
    areacount = 0;
    dosheapadd(start, end);
}

void dosheapadd(uint32_t start, uint32_t end)
{
    start = (start + 7) & ~7u;
    end &= ~7u;
    if (areacount == 2 || end <= start + sizeof(blockheader))
        return;  // no room: malloc does without it
    heaparea& area = areas[areacount++];
    area.start = (uint8_t*)(uintptr_t)start;
    area.end = (uint8_t*)(uintptr_t)end;
    blockheader* first = (blockheader*)area.start;
    first->size = end - start;
    first->used = 0;
}

extern "C" void* malloc(size_t size)
{
    if (size == 0)
        size = 1;
    if (size > 0xFFFFFF00u)
        return nullptr;
    const uint32_t need = (uint32_t)((size + sizeof(blockheader) + 7) & ~7u);
    for (int i = 0; i < areacount; i++)
        if (void* block = allocate(areas[i], need))
            return block;
    return nullptr;
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > (size_t)-1 / size)
        return nullptr;
    void* block = malloc(count * size);
    if (block)
        memset(block, 0, count * size);
    return block;
}

extern "C" void free(void* pointer)
{
    uint8_t* p = (uint8_t*)pointer;
    for (int i = 0; i < areacount; i++)
        if (p >= areas[i].start + sizeof(blockheader) && p < areas[i].end)
            ((blockheader*)(p - sizeof(blockheader)))->used = 0;
    // anything else is a null pointer, or none of ours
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
        value = value * (unsigned long)base + (unsigned long)digit;  // wraps, as the low bits are what count
    }
    if (end)
        *end = (char*)(p == digits ? text : p);
    return negative ? -(long)value : (long)value;
}

extern "C" int atoi(const char* text) { return (int)strtol(text, nullptr, 10); }

// ---- DOS files -------------------------------------------------------------------------------
// DOS takes a buffer or a name as DS:DX with a 16-bit offset. The program's pointers are offsets
// from its own segment, beyond 64 KB in flat real mode, so each one goes to DOS as the segment
// and offset (0 to 15) of its address; a transfer goes in pieces of at most 65520 bytes, which
// such an offset never carries past the end of the segment.
int errno;
void (*dosaftercall)();
uint8_t* dosbounce;
uint32_t dosbouncesize;

namespace {

struct dosregisters {
    uint16_t ax, bx, cx, dx;
};

uint16_t datasegment()
{
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return ds;
}

// One interrupt 21h call with DS = segment; false (and the DOS error code in errno) when DOS
// sets the carry.
bool dos21(dosregisters& r, uint16_t segment)
{
    uint8_t carry;
    asm volatile("pushw %%ds\n\t"
                 "movw %w5, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds\n\t"
                 "setc %4"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=m"(carry)
                 : "r"(segment)
                 : "memory", "cc");
    if (dosaftercall)
        dosaftercall();
    if (carry)
        errno = r.ax;
    return !carry;
}

bool dos21(dosregisters& r) { return dos21(r, datasegment()); }

// The same with DS:DX on data.
bool dos21on(dosregisters& r, const void* data)
{
    const uint32_t address = ((uint32_t)datasegment() << 4) + (uint32_t)(uintptr_t)data;
    r.dx = (uint16_t)(address & 15);
    return dos21(r, (uint16_t)(address >> 4));
}

enum : uint32_t { largestpiece = 0xFFF0 };

// Whether DOS cannot name size bytes at p with a segment: they reach past the first megabyte.
bool abovedos(const void* p, uint32_t size)
{
    return ((uint32_t)datasegment() << 4) + (uint32_t)(uintptr_t)p + size > 0xFFFF0u;
}

// A name as DOS can take it: itself, or its copy in the bounce buffer when it lies above the
// first megabyte (a block of extended memory); nullptr when it does not fit there.
const char* dosname(const char* name)
{
    const uint32_t length = (uint32_t)strlen(name) + 1;
    if (!abovedos(name, length))
        return name;
    if (dosbounce == nullptr || length > dosbouncesize)
        return nullptr;
    memcpy(dosbounce, name, length);
    return (const char*)dosbounce;
}

// Reads (3Fh) or writes (40h) count bytes in pieces; stops at the end of the file or the first
// short write (a full disk) and returns the bytes moved, or -1 when the first piece failed. A
// segment cannot name memory above 1 MB (extended memory in flat real mode): such pieces go
// through the bounce buffer below it.
ssize_t transfer(uint16_t function, int handle, const void* data, size_t count)
{
    if (handle < 0)
        return -1;
    const uint8_t* p = (const uint8_t*)data;
    size_t done = 0;
    while (done < count) {
        uint32_t piece = count - done > largestpiece ? largestpiece : count - done;
        const uint8_t* at = p + done;
        const bool above = abovedos(at, piece);
        if (above) {
            if (dosbounce == nullptr)
                return done ? (ssize_t)done : -1;
            if (piece > dosbouncesize)
                piece = dosbouncesize;
            if (function == 0x4000)
                memcpy(dosbounce, at, piece);
        }
        dosregisters r = {function, (uint16_t)handle, (uint16_t)piece, 0};
        if (!dos21on(r, above ? dosbounce : at))
            return done ? (ssize_t)done : -1;
        if (above && function == 0x3F00)
            memcpy((uint8_t*)at, dosbounce, r.ax);
        done += r.ax;
        if (r.ax < piece)
            break;
    }
    return (ssize_t)done;
}

}  // namespace

int doscreate(const char* name)
{
    dosregisters r = {0x3C00, 0, 0, 0};
    name = dosname(name);
    return name && dos21on(r, name) ? r.ax : -1;
}

int dosopen(const char* name, uint8_t mode)
{
    dosregisters r = {(uint16_t)(0x3D00 | mode), 0, 0, 0};
    name = dosname(name);
    return name && dos21on(r, name) ? r.ax : -1;
}

int dosclose(int handle)
{
    dosregisters r = {0x3E00, (uint16_t)handle, 0, 0};
    return handle >= 0 && dos21(r) ? 0 : -1;
}

int dosread(int handle, void* data, uint16_t count) { return transfer(0x3F00, handle, data, count); }
int doswrite(int handle, const void* data, uint16_t count) { return transfer(0x4000, handle, data, count); }

bool dostruename(const char* name, char* canonical)
{
    char answer[128];  // on the stack, which DOS can always name
    if (abovedos(canonical, sizeof answer)) {
        if (!dostruename(name, answer))
            return false;
        memcpy(canonical, answer, sizeof answer);
        return true;
    }
    name = dosname(name);
    if (name == nullptr)
        return false;
    const uint32_t from = ((uint32_t)datasegment() << 4) + (uint32_t)(uintptr_t)name;
    const uint32_t to = ((uint32_t)datasegment() << 4) + (uint32_t)(uintptr_t)canonical;
    uint16_t ax = 0x6000, si = (uint16_t)(from & 15), di = (uint16_t)(to & 15);
    uint8_t carry;
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %w4, %%ds\n\t"
                 "movw %w5, %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "setc %3"
                 : "+a"(ax), "+S"(si), "+D"(di), "=m"(carry)
                 : "b"((uint16_t)(from >> 4)), "d"((uint16_t)(to >> 4))
                 : "cx", "memory", "cc");
    if (dosaftercall)
        dosaftercall();
    return !carry;
}

extern "C" int open(const char* path, int flags, ...)
{
    if (flags & O_CREAT)
        return doscreate(path);  // creates or empties it, open for reading and writing
    return dosopen(path, (uint8_t)(flags & 3));
}

extern "C" ssize_t read(int handle, void* buffer, size_t count)
{
    return transfer(0x3F00, handle, buffer, count);
}
extern "C" ssize_t write(int handle, const void* buffer, size_t count)
{
    return transfer(0x4000, handle, buffer, count);
}

extern "C" off_t lseek(int handle, off_t offset, int whence)
{
    if (handle < 0 || whence < 0 || whence > 2)
        return -1;
    dosregisters r = {(uint16_t)(0x4200 | whence), (uint16_t)handle, (uint16_t)((uint32_t)offset >> 16),
                      (uint16_t)offset};
    if (!dos21(r))
        return -1;
    return (off_t)((uint32_t)r.dx << 16 | r.ax);
}

extern "C" int close(int handle) { return dosclose(handle); }

// ---- Text files and printf ---------------------------------------------------------------------
// Text goes out through a file's buffer; "\n" becomes CR LF, as in the DOS compilers' text mode.
// printf writes standard output's buffer out at the end of each call.
struct dosfile {
    int handle;  // -1: a free slot
    uint16_t used;
    bool error;
    char data[512];
};

namespace {

dosfile standardoutput = {1, 0, false, {}};
dosfile openfiles[2] = {{-1, 0, false, {}}, {-1, 0, false, {}}};

void flush(FILE* file)
{
    if (file->used && write(file->handle, file->data, file->used) != file->used)
        file->error = true;
    file->used = 0;
}

void put(FILE* file, char c)
{
    if (c == '\n')
        put(file, '\r');
    if (file->used == sizeof file->data)
        flush(file);
    file->data[file->used++] = c;
}

// Where formatted text goes: a file, or a buffer of room bytes that keeps its NUL.
struct sink {
    FILE* file;
    char* buffer;
    size_t room;
    int total;
};

void put(sink* out, char c)
{
    if (out->file)
        put(out->file, c);
    else if ((size_t)out->total + 1 < out->room)
        out->buffer[out->total] = c;
    out->total++;
}

void putfield(sink* out, const char* text, unsigned length, unsigned width, bool left, char pad)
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

// Formats into the sink; the characters formatted.
int format(sink& out, const char* format, va_list args)
{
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
            f++;  // int and long are both 32 bits here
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
        case '%': put(&out, '%'); break;
        default:  // not a conversion of ours: print it as written
            for (const char* p = start; p <= f && *p; p++)
                put(&out, *p);
            if (!*f)
                f--;
            break;
        }
    }
    return out.total;
}

// Formats into the file; the characters formatted, or -1 when the file met a write error.
int format(FILE* file, const char* text, va_list args)
{
    sink out = {file, nullptr, 0, 0};
    const int total = format(out, text, args);
    return file->error ? -1 : total;
}

}  // namespace

extern "C" int vsnprintf(char* buffer, size_t room, const char* text, va_list args)
{
    sink out = {nullptr, buffer, room, 0};
    const int total = format(out, text, args);
    if (room)
        buffer[(size_t)total < room ? (size_t)total : room - 1] = 0;
    return total;
}

extern "C" int snprintf(char* buffer, size_t room, const char* text, ...)
{
    va_list args;
    va_start(args, text);
    const int total = vsnprintf(buffer, room, text, args);
    va_end(args);
    return total;
}

FILE* const stdout = &standardoutput;

extern "C" int printf(const char* text, ...)
{
    va_list args;
    va_start(args, text);
    const int total = format(stdout, text, args);
    va_end(args);
    flush(stdout);
    return total;
}

extern "C" int fprintf(FILE* file, const char* text, ...)
{
    va_list args;
    va_start(args, text);
    const int total = format(file, text, args);
    va_end(args);
    return total;
}

extern "C" int fputs(const char* text, FILE* file)
{
    while (*text)
        put(file, *text++);
    return file->error ? EOF : 0;
}

extern "C" FILE* fopen(const char* name, const char* mode)
{
    if (mode[0] != 'w')
        return nullptr;  // this world only writes files through streams
    for (dosfile& f : openfiles) {
        if (f.handle >= 0)
            continue;
        f.handle = open(name, O_WRONLY | O_CREAT | O_TRUNC);
        if (f.handle < 0)
            return nullptr;
        f.used = 0;
        f.error = false;
        return &f;
    }
    return nullptr;
}

extern "C" int fflush(FILE* file)
{
    flush(file);
    return file->error ? EOF : 0;
}

extern "C" int ferror(FILE* file) { return file->error; }

extern "C" int fclose(FILE* file)
{
    flush(file);
    const bool failed = file->error || close(file->handle) != 0;
    file->handle = -1;
    return failed ? EOF : 0;
}
