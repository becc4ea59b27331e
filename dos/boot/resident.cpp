// dos/boot/resident.cpp: the test disk's resident part. Reads the disk's table of files, loads
// the one program its command names (.COM or .EXE) with a PSP and an environment, and answers
// the DOS calls the project's DOS programs make on the disk's files, through a 32 KB window of
// block reads and writes. At the exit the table (sizes, exit status, counts) goes back to the
// disk for the host's extractor (bootdisk.py) and the emulator is switched off.
#include <stddef.h>
#include <stdint.h>

extern "C" {
void int21entry();
void int20entry();
void int2fentry();
void timerentry();
void int10entry();
void fault00();
void fault06();
void fault0c();
void fault0d();
[[noreturn]] void poweroff();
extern uint16_t launchss, launchsp, launchcs, launchip, launchpsp;
extern uint8_t callcarry, bootdrive, resetds;
extern uint32_t oldint08, oldint10, oldint2f, timerresets, programresets, xmsbase;
extern uint16_t xmskilobytes, xmsunknown;
}

namespace {

enum : uint32_t {
    residentsegment = 0x0060,
    windowsegment = 0x0800,  // 32 KB at 8000h, clear of a 64 KB boundary
    windowsectors = 64,
    windowbytes = windowsectors * 512,
    environmentsegment = 0x1000,
    pspsegment = 0x1010,
    tablesector = 64,
    tablesectors = 8,
};

enum : int {
    handlecount = 20,
    consolehandles = 5,  // 0-4: standard input, output, error, auxiliary, printer
};

enum : uint16_t {
    status_running = 0xFFFF,
    status_fault = 0x100,  // + the fault's number
    status_noprogram = 0x200,
    status_diskerror = 0x201,
};

enum : uint32_t { flag_resetfs = 1, flag_resetds = 2, flag_watchmodes = 4, flag_noxms = 8 };

struct entry {
    char name[16];    // upper case, NUL-padded
    uint32_t sector;  // first sector, a multiple of windowsectors
    uint32_t size;
    uint32_t capacity;  // sectors
    uint32_t reserved;
};

struct disktable {
    char magic[8];  // "MVABOOT1"
    uint32_t flags;
    uint32_t nextfree;     // the first sector no file holds
    uint32_t newcapacity;  // sectors given to a file the program creates
    uint32_t disksectors;
    uint16_t count;
    uint16_t status;
    uint32_t timerresets, programresets;
    uint32_t unknowncalls;
    uint32_t biosticks;
    uint32_t freekilobytes;  // the program's memory from its PSP on, 0: all there is
    char reserved[16];
    char command[128];  // the program's name, a space, its arguments
    entry entries[(tablesectors * 512 - 192) / sizeof(entry)];
};
static_assert(sizeof(disktable) == tablesectors * 512, "the table fills its sectors");

struct frame {  // as int21entry leaves it on the stack
    uint16_t gs, fs, es, ds;
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
};

struct handle {
    int16_t file;  // an entry, -1 free, -2 the console
    bool writable;
    uint32_t position;
};

disktable table;
handle handles[handlecount];
uint32_t windowchunk = 0xFFFFFFFF;
bool windowdirty;
uint16_t memorytop;  // paragraph
uint32_t startticks;

}  // namespace

extern "C" void* memcpy(void* destination, const void* source, size_t count)
{
    uint8_t* d = (uint8_t*)destination;
    const uint8_t* s = (const uint8_t*)source;
    while (count--)
        *d++ = *s++;
    return destination;
}

extern "C" void* memset(void* destination, int value, size_t count)
{
    uint8_t* d = (uint8_t*)destination;
    while (count--)
        *d++ = (uint8_t)value;
    return destination;
}

namespace {

// ---- Memory anywhere below 1 MB + 64 KB, by linear address --------------------------------------
uint32_t linear(const void* p) { return (residentsegment << 4) + (uint32_t)(uintptr_t)p; }
uint32_t linear(uint16_t segment, uint16_t offset) { return ((uint32_t)segment << 4) + offset; }

void farcopy(uint32_t to, uint32_t from, uint16_t count)
{
    uint16_t si = (uint16_t)(from & 15), di = (uint16_t)(to & 15);
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %w3, %%ds\n\t"
                 "movw %w4, %%es\n\t"
                 "rep movsb\n\t"
                 "popw %%es\n\t"
                 "popw %%ds"
                 : "+S"(si), "+D"(di), "+c"(count)
                 : "r"((uint16_t)(from >> 4)), "r"((uint16_t)(to >> 4))
                 : "memory");
}

void farfill(uint32_t to, uint8_t value, uint16_t count)
{
    uint16_t di = (uint16_t)(to & 15);
    asm volatile("pushw %%es\n\t"
                 "movw %w3, %%es\n\t"
                 "rep stosb\n\t"
                 "popw %%es"
                 : "+D"(di), "+c"(count)
                 : "a"(value), "r"((uint16_t)(to >> 4))
                 : "memory");
}

uint8_t peek(uint32_t at)
{
    uint8_t b;
    farcopy(linear(&b), at, 1);
    return b;
}

void poke(uint32_t at, uint8_t b) { farcopy(at, linear(&b), 1); }

uint16_t peekword(uint32_t at) { return (uint16_t)(peek(at) | peek(at + 1) << 8); }

void pokeword(uint32_t at, uint16_t w)
{
    poke(at, (uint8_t)w);
    poke(at + 1, (uint8_t)(w >> 8));
}

// ---- The console: port E9h, which the emulators hand to the host -------------------------------
void say(char c) { asm volatile("outb %0, $0xE9" : : "a"(c)); }

void say(const char* text)
{
    while (*text)
        say(*text++);
}

void saynumber(uint32_t value, uint32_t base = 10)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value);
    while (n)
        say(digits[--n]);
}

// ---- The disk, by block address ------------------------------------------------------------------
struct addresspacket {
    uint8_t size, zero;
    uint16_t count, offset, segment;
    uint32_t low, high;
};
addresspacket packet;

bool diskio(uint8_t function, uint32_t sector, uint16_t count, uint16_t segment, uint16_t offset)
{
    packet = {16, 0, count, offset, segment, sector, 0};
    uint16_t ax = (uint16_t)(function << 8);
    uint8_t carry;
    asm volatile("pushl %%ebp\n\t"
                 "pushl %%ebx\n\t"
                 "int $0x13\n\t"
                 "popl %%ebx\n\t"
                 "popl %%ebp\n\t"
                 "setc %1"
                 : "+a"(ax), "=qm"(carry)
                 : "d"((uint16_t)bootdrive), "S"(&packet)
                 : "memory", "cc", "ecx", "edi");
    return !carry;
}

bool tableio(uint8_t function)
{
    return diskio(function, tablesector, tablesectors, residentsegment, (uint16_t)(uintptr_t)&table);
}

bool flushwindow()
{
    if (windowdirty && !diskio(0x43, windowchunk * windowsectors, windowsectors, windowsegment, 0))
        return false;
    windowdirty = false;
    return true;
}

// Brings chunk into the window; fresh: none of its bytes need reading (none is in the file yet,
// or all are about to be written).
bool window(uint32_t chunk, bool fresh)
{
    if (chunk == windowchunk)
        return true;
    if (!flushwindow())
        return false;
    windowchunk = 0xFFFFFFFF;
    if (fresh)
        farfill(linear(windowsegment, 0), 0, windowbytes);
    else if (!diskio(0x42, chunk * windowsectors, windowsectors, windowsegment, 0))
        return false;
    windowchunk = chunk;
    return true;
}

[[noreturn]] void finish(uint16_t status);

// count bytes between the file at position and memory at address; the bytes moved.
uint32_t transfer(entry& e, uint32_t position, uint32_t address, uint32_t count, bool writing)
{
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = position + done;
        const uint32_t inside = at % windowbytes;
        uint32_t n = windowbytes - inside;
        if (n > count - done)
            n = count - done;
        const bool fresh = writing && (at - inside >= e.size || (inside == 0 && n == windowbytes));
        if (!window(e.sector / windowsectors + at / windowbytes, fresh)) {
            say("\nboot: disk error\n");
            finish(status_diskerror);
        }
        const uint32_t w = linear(windowsegment, (uint16_t)inside);
        if (writing) {
            farcopy(w, address + done, (uint16_t)n);
            windowdirty = true;
        } else {
            farcopy(address + done, w, (uint16_t)n);
        }
        done += n;
    }
    return done;
}

[[noreturn]] void finish(uint16_t status)
{
    if (!flushwindow())
        say("\nboot: disk error at the end\n");
    uint32_t ticks;
    farcopy(linear(&ticks), linear(0x0040, 0x006C), 4);
    table.status = status;
    table.timerresets = timerresets;
    table.programresets = programresets;
    table.unknowncalls += xmsunknown;
    table.biosticks = ticks - startticks;
    if (!tableio(0x43))
        say("\nboot: the table could not be written\n");
    say((char)0);
    say("status ");
    saynumber(status);
    say("\n");
    poweroff();
}

// ---- Names: the root folder of drive C only -------------------------------------------------------
// The name at address, upper case, without "C:" or a leading backslash, into name (16 bytes);
// false when it names a folder or is too long for an entry.
bool readname(uint32_t address, char* name)
{
    char text[128];
    unsigned n = 0;
    for (; n + 1 < sizeof text; n++) {
        text[n] = (char)peek(address + n);
        if (!text[n])
            break;
    }
    text[n] = 0;
    const char* p = text;
    if ((p[0] == 'C' || p[0] == 'c') && p[1] == ':')
        p += 2;
    if (*p == '\\' || *p == '/')
        p++;
    if (p[0] == '.' && (p[1] == '\\' || p[1] == '/'))
        p += 2;
    unsigned length = 0;
    for (; p[length]; length++) {
        char c = p[length];
        if (c == '\\' || c == '/' || c == ':' || length >= 12)
            return false;
        name[length] = c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
    }
    if (length == 0)
        return false;
    for (; length < 16; length++)
        name[length] = 0;
    return true;
}

int findfile(const char* name)
{
    for (int i = 0; i < table.count; i++) {
        int j = 0;
        while (j < 16 && table.entries[i].name[j] == name[j])
            j++;
        if (j == 16)
            return i;
    }
    return -1;
}

int freehandle()
{
    for (int h = consolehandles; h < handlecount; h++)
        if (handles[h].file == -1)
            return h;
    return -1;
}

// ---- DOS functions ---------------------------------------------------------------------------------
uint8_t ah(const frame& f) { return (uint8_t)(f.eax >> 8); }
uint8_t al(const frame& f) { return (uint8_t)f.eax; }
void setax(frame& f, uint16_t v) { f.eax = (f.eax & 0xFFFF0000u) | v; }
void setbx(frame& f, uint16_t v) { f.ebx = (f.ebx & 0xFFFF0000u) | v; }
void setdx(frame& f, uint16_t v) { f.edx = (f.edx & 0xFFFF0000u) | v; }

void fail(frame& f, uint16_t error)
{
    setax(f, error);
    callcarry = 1;
}

enum : uint16_t {
    error_function = 1,
    error_notfound = 2,
    error_path = 3,
    error_handles = 4,
    error_denied = 5,
    error_handle = 6,
    error_memory = 8,
    error_block = 9,
};

handle* findhandle(frame& f)
{
    const uint16_t h = (uint16_t)f.ebx;
    if (h >= handlecount || handles[h].file == -1) {
        fail(f, error_handle);
        return nullptr;
    }
    return &handles[h];
}

void create(frame& f)
{
    char name[16];
    if (!readname(linear(f.ds, (uint16_t)f.edx), name))
        return fail(f, error_path);
    const int h = freehandle();
    if (h < 0)
        return fail(f, error_handles);
    int i = findfile(name);
    if (i < 0) {
        const uint32_t end = table.nextfree + table.newcapacity;
        if (table.count == sizeof table.entries / sizeof table.entries[0] || end > table.disksectors)
            return fail(f, error_denied);
        i = table.count++;
        entry& e = table.entries[i];
        memcpy(e.name, name, 16);
        e.sector = table.nextfree;
        e.capacity = table.newcapacity;
        table.nextfree = end;
    }
    table.entries[i].size = 0;
    handles[h] = {(int16_t)i, true, 0};
    setax(f, (uint16_t)h);
}

void open(frame& f)
{
    char name[16];
    if (!readname(linear(f.ds, (uint16_t)f.edx), name))
        return fail(f, error_path);
    const int i = findfile(name);
    if (i < 0)
        return fail(f, error_notfound);
    const int h = freehandle();
    if (h < 0)
        return fail(f, error_handles);
    handles[h] = {(int16_t)i, (al(f) & 3) != 0, 0};
    setax(f, (uint16_t)h);
}

void close(frame& f)
{
    handle* h = findhandle(f);
    if (!h)
        return;
    if (h->file >= 0) {
        h->file = -1;
        if (!flushwindow() || !tableio(0x43))
            return fail(f, error_denied);
    }
}

void read(frame& f)
{
    handle* h = findhandle(f);
    if (!h)
        return;
    if (h->file < 0)
        return setax(f, 0);  // no input waits on this console
    entry& e = table.entries[h->file];
    uint32_t count = (uint16_t)f.ecx;
    if (h->position >= e.size)
        count = 0;
    else if (count > e.size - h->position)
        count = e.size - h->position;
    transfer(e, h->position, linear(f.ds, (uint16_t)f.edx), count, false);
    h->position += count;
    setax(f, (uint16_t)count);
}

void write(frame& f)
{
    handle* h = findhandle(f);
    if (!h)
        return;
    uint32_t count = (uint16_t)f.ecx;
    const uint32_t from = linear(f.ds, (uint16_t)f.edx);
    if (h->file < 0) {
        for (uint32_t i = 0; i < count; i++)
            say((char)peek(from + i));
        return setax(f, (uint16_t)count);
    }
    if (!h->writable)
        return fail(f, error_denied);
    entry& e = table.entries[h->file];
    if (count == 0) {  // DOS cuts the file at the position
        e.size = h->position;
        return setax(f, 0);
    }
    const uint32_t room = e.capacity * 512;
    if (h->position >= room)
        count = 0;
    else if (count > room - h->position)
        count = room - h->position;  // the disk is full
    transfer(e, h->position, from, count, true);
    h->position += count;
    if (h->position > e.size)
        e.size = h->position;
    setax(f, (uint16_t)count);
}

void seek(frame& f)
{
    handle* h = findhandle(f);
    if (!h)
        return;
    const int32_t offset = (int32_t)((f.ecx & 0xFFFF) << 16 | (f.edx & 0xFFFF));
    int32_t base = 0;
    if (al(f) == 1)
        base = (int32_t)h->position;
    else if (al(f) == 2)
        base = h->file >= 0 ? (int32_t)table.entries[h->file].size : 0;
    else if (al(f) != 0)
        return fail(f, error_function);
    const int32_t position = base + offset;
    if (position < 0)
        return fail(f, 0x19);  // seek error
    h->position = (uint32_t)position;
    setax(f, (uint16_t)position);
    setdx(f, (uint16_t)((uint32_t)position >> 16));
}

void truename(frame& f)
{
    char name[16];
    if (!readname(linear(f.ds, (uint16_t)f.esi), name))
        return fail(f, error_path);
    uint32_t to = linear(f.es, (uint16_t)f.edi);
    const char* prefix = "C:\\";
    for (int i = 0; i < 3; i++)
        poke(to++, (uint8_t)prefix[i]);
    for (int i = 0; i < 16 && name[i]; i++)
        poke(to++, (uint8_t)name[i]);
    poke(to, 0);
    setax(f, 0);
}

void resize(frame& f)
{
    if (f.es != pspsegment)
        return fail(f, error_block);
    const uint16_t largest = (uint16_t)(memorytop - pspsegment);
    if ((uint16_t)f.ebx > largest) {
        setbx(f, largest);
        return fail(f, error_memory);
    }
}

void setvector(uint8_t number, uint16_t segment, uint16_t offset)
{
    asm volatile("pushfl\n\tcli" ::: "memory");
    pokeword(number * 4u, offset);
    pokeword(number * 4u + 2, segment);
    asm volatile("popfl" ::: "memory", "cc");
}

uint32_t getvector(uint8_t number)
{
    return (uint32_t)peekword(number * 4u + 2) << 16 | peekword(number * 4u);
}

}  // namespace

extern "C" void dosfunction(frame* call)
{
    frame& f = *call;
    callcarry = 0;
    switch (ah(f)) {
    case 0x09: {
        const uint32_t text = linear(f.ds, (uint16_t)f.edx);
        for (uint32_t i = 0; i < 65535 && peek(text + i) != '$'; i++)
            say((char)peek(text + i));
        break;
    }
    case 0x25: setvector(al(f), f.ds, (uint16_t)f.edx); break;
    case 0x35: {
        const uint32_t v = getvector(al(f));
        f.es = (uint16_t)(v >> 16);
        setbx(f, (uint16_t)v);
        break;
    }
    case 0x3C: create(f); break;
    case 0x3D: open(f); break;
    case 0x3E: close(f); break;
    case 0x3F: read(f); break;
    case 0x40: write(f); break;
    case 0x42: seek(f); break;
    case 0x4A: resize(f); break;
    case 0x4C: finish(al(f));
    case 0x60: truename(f); break;
    default:
        table.unknowncalls++;
        say("\nboot: unknown DOS function ");
        saynumber(ah(f), 16);
        say("h\n");
        fail(f, error_function);
        break;
    }
}

extern "C" [[noreturn]] void faulted(uint32_t number, uint32_t ip, uint32_t cs)
{
    say("\nboot: fault ");
    saynumber(number, 16);
    say("h at ");
    saynumber(cs, 16);
    say(":");
    saynumber(ip, 16);
    say("\n");
    finish((uint16_t)(status_fault + number));
}

namespace {

[[noreturn]] void refuse(const char* why)
{
    say("boot: ");
    say(why);
    say("\n");
    finish(status_noprogram);
}

// The program at address from its file, whole.
void loadfile(entry& e, uint32_t from, uint32_t address, uint32_t count)
{
    transfer(e, from, address, count, false);
}

void memorysetup()
{
    uint16_t kilobytes;
    asm volatile("int $0x12" : "=a"(kilobytes) : : "memory", "cc");
    memorytop = (uint16_t)(kilobytes * 64);
    if (table.freekilobytes && table.freekilobytes * 64 < (uint32_t)memorytop - pspsegment)
        memorytop = (uint16_t)(pspsegment + table.freekilobytes * 64);
    uint16_t extended = 0x8800;
    uint8_t carry;
    asm volatile("int $0x15\n\tsetc %1" : "+a"(extended), "=qm"(carry) : : "memory", "cc");
    // A20 on through the system control port; extended memory starts above the high memory area
    uint8_t port;
    asm volatile("inb $0x92, %0" : "=a"(port));
    port = (uint8_t)((port | 2) & ~1);
    asm volatile("outb %0, $0x92" : : "a"(port));
    xmsbase = 0x110000;
    xmskilobytes = !carry && extended > 64 + 1024 ? (uint16_t)(extended - 64) : 0;
}

void installvectors()
{
    const uint16_t cs = residentsegment;
    oldint2f = getvector(0x2F);
    if (table.flags & flag_noxms)
        xmskilobytes = 0;
    setvector(0x00, cs, (uint16_t)(uintptr_t)fault00);
    setvector(0x06, cs, (uint16_t)(uintptr_t)fault06);
    setvector(0x0C, cs, (uint16_t)(uintptr_t)fault0c);
    setvector(0x0D, cs, (uint16_t)(uintptr_t)fault0d);
    setvector(0x20, cs, (uint16_t)(uintptr_t)int20entry);
    setvector(0x21, cs, (uint16_t)(uintptr_t)int21entry);
    setvector(0x2F, cs, (uint16_t)(uintptr_t)int2fentry);
    if (table.flags & flag_watchmodes) {
        oldint10 = getvector(0x10);
        setvector(0x10, cs, (uint16_t)(uintptr_t)int10entry);
    }
    resetds = (table.flags & flag_resetds) != 0;
    if (table.flags & (flag_resetfs | flag_resetds)) {
        oldint08 = getvector(0x08);
        setvector(0x08, cs, (uint16_t)(uintptr_t)timerentry);
    }
}

// The PSP: INT 20h at its start, the end of the program's memory, the vectors DOS would restore,
// the file table, the environment, blank FCBs and the command tail.
void buildpsp(const char* tail, unsigned taillength, const char* name)
{
    const uint32_t psp = linear(pspsegment, 0);
    farfill(psp, 0, 256);
    poke(psp, 0xCD);
    poke(psp + 1, 0x20);
    pokeword(psp + 2, memorytop);
    for (int v = 0; v < 3; v++) {
        const uint32_t vector = getvector((uint8_t)(0x22 + v));
        pokeword(psp + 0x0A + 4 * v, (uint16_t)vector);
        pokeword(psp + 0x0C + 4 * v, (uint16_t)(vector >> 16));
    }
    pokeword(psp + 0x16, pspsegment);
    const uint8_t files[5] = {1, 1, 1, 0, 2};
    for (int i = 0; i < 20; i++)
        poke(psp + 0x18 + i, i < 5 ? files[i] : 0xFF);
    pokeword(psp + 0x2C, environmentsegment);
    pokeword(psp + 0x32, 20);
    pokeword(psp + 0x34, 0x18);
    pokeword(psp + 0x36, pspsegment);
    poke(psp + 0x50, 0xCD);
    poke(psp + 0x51, 0x21);
    poke(psp + 0x52, 0xCB);
    farfill(psp + 0x5D, ' ', 11);
    farfill(psp + 0x6D, ' ', 11);
    poke(psp + 0x80, (uint8_t)taillength);
    for (unsigned i = 0; i < taillength; i++)
        poke(psp + 0x81 + i, (uint8_t)tail[i]);
    poke(psp + 0x81 + taillength, '\r');
    // The environment: one variable, then the program's full name, as DOS 3 and later leave it.
    uint32_t env = linear(environmentsegment, 0);
    farfill(env, 0, 256);
    const char* variable = "PATH=C:\\";
    for (; *variable; variable++)
        poke(env++, (uint8_t)*variable);
    env += 2;  // its NUL and the list's
    pokeword(env, 1);
    env += 2;
    poke(env++, 'C');
    poke(env++, ':');
    poke(env++, '\\');
    for (int i = 0; i < 16 && name[i]; i++)
        poke(env++, (uint8_t)name[i]);
}

void loadprogram()
{
    const char* command = table.command;
    char programname[16];
    unsigned n = 0;
    while (command[n] && command[n] != ' ')
        n++;
    char given[16] = {};
    if (n == 0 || n > 12)
        refuse("no program named");
    memcpy(given, command, n);
    if (!readname(linear(given), programname))
        refuse("a bad program name");
    const int i = findfile(programname);
    if (i < 0)
        refuse("the program is not on the disk");
    entry& e = table.entries[i];
    const char* tail = command + n;
    unsigned taillength = 0;
    while (tail[taillength] && taillength < 126)
        taillength++;
    buildpsp(tail, taillength, programname);
    const uint32_t room = ((uint32_t)memorytop - pspsegment) * 16;

    uint8_t header[28];
    loadfile(e, 0, linear(header), e.size < 28 ? e.size : 28);
    if (e.size >= 28 && header[0] == 'M' && header[1] == 'Z') {
        auto word = [&](int at) { return (uint16_t)(header[at] | header[at + 1] << 8); };
        uint32_t filebytes = (uint32_t)word(4) * 512;
        if (word(2))
            filebytes -= 512 - word(2);
        const uint32_t headerbytes = (uint32_t)word(8) * 16;
        if (filebytes < headerbytes || e.size < headerbytes)
            refuse("the .EXE header does not fit the file");
        if (filebytes - headerbytes + 256 + (uint32_t)word(10) * 16 > room)
            refuse("the program does not fit in memory");
        // As DOS does, what the file holds of the image its header names: an image whose end
        // is uninitialised memory may be cut short there.
        const uint32_t image = (filebytes < e.size ? filebytes : e.size) - headerbytes;
        const uint16_t load = (uint16_t)(pspsegment + 0x10);
        for (uint32_t at = 0; at < image; at += 0x8000)
            loadfile(e, headerbytes + at, linear(load, 0) + at, image - at < 0x8000 ? image - at : 0x8000);
        for (uint16_t r = 0; r < word(6); r++) {
            uint8_t item[4];
            loadfile(e, word(0x18) + 4u * r, linear(item), 4);
            const uint16_t offset = (uint16_t)(item[0] | item[1] << 8);
            const uint16_t segment = (uint16_t)(item[2] | item[3] << 8);
            const uint32_t at = linear((uint16_t)(load + segment), offset);
            pokeword(at, (uint16_t)(peekword(at) + load));
        }
        launchss = (uint16_t)(load + word(0x0E));
        launchsp = word(0x10);
        launchcs = (uint16_t)(load + word(0x16));
        launchip = word(0x14);
    } else {
        if (e.size > 0xFF00 || room < 0x10000)
            refuse("the .COM does not fit");
        loadfile(e, 0, linear(pspsegment, 0x100), e.size);
        pokeword(linear(pspsegment, 0xFFFE), 0);
        launchss = launchcs = pspsegment;
        launchsp = 0xFFFE;
        launchip = 0x100;
    }
    launchpsp = pspsegment;
}

}  // namespace

extern "C" void residentmain()
{
    if (!tableio(0x42)) {
        say("boot: the disk's table cannot be read\n");
        poweroff();
    }
    const char magic[8] = {'M', 'V', 'A', 'B', 'O', 'O', 'T', '1'};
    for (int i = 0; i < 8; i++)
        if (table.magic[i] != magic[i]) {
            say("boot: not a disk of bootdisk.py\n");
            poweroff();
        }
    farcopy(linear(&startticks), linear(0x0040, 0x006C), 4);
    table.status = status_running;
    table.unknowncalls = 0;
    for (handle& h : handles)
        h = {-1, false, 0};
    for (int h = 0; h < consolehandles; h++)
        handles[h] = {-2, true, 0};
    memorysetup();
    installvectors();
    loadprogram();
    farcopy(linear(&startticks), linear(0x0040, 0x006C), 4);  // the program's own time from here
}
