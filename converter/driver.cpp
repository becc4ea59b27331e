// converter/driver.cpp: buildmva. The conversion: three frame buffers whose roles (current,
// previous, two back) rotate by pointer (hosted, a ring of them, the frames packed side by side
// by the packers of packers.h); FLI frames in, one MVA frame record out per frame; the
// header written first provisionally and at the end for good. The command line: arguments into
// the window, speed and flags, and everything said printed.
#include "converter/driver.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "converter/files.h"
#include "converter/fli.h"
#include "converter/packers.h"
#include "converter/packing.h"
#include "format/mva.h"

namespace {

enum {
    framewidth = mvascreenwidth,
    frameheight = mvascreenheight,
    framebufferbytes = 65000,  // pixels from 0, palette from paletteoffset; the rest unused
    paletteoffset = 64100,
};

const char usage[] = "Usage: buildmva <fli file> [<x> <y> [<dx> <dy>]] [-s<n>|-p|-m] [<output file>]";

// ---- The conversion ----------------------------------------------------------------------------

void say(buildresult& r, const char* format, ...) __attribute__((format(printf, 2, 3)));

void say(buildresult& r, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(r.message, sizeof r.message, format, args);
    va_end(args);
}

int fail(buildresult& r, int status)
{
    r.status = status;
    return status;
}

// An extension is appended when the name has no dot, or its last dot belongs to a directory
// (..\anim, ../anim); a dot in a directory part alone (dir.x\anim) counts as the extension.
bool wantsextension(const char* name)
{
    const char* dot = strrchr(name, '.');
    return dot == nullptr || dot[1] == '\\' || dot[1] == '/';
}

// The three names of a run, each in a block of its own size (or held to the classic buffers).
struct names {
    char* input = nullptr;
    char* output = nullptr;
    char* map = nullptr;
    bool classic = false;

    ~names()
    {
        free(map);
        free(output);
        free(input);
    }
};

// A block for a name of length characters and the NUL; nullptr when it would not fit the
// classic buffers or there is no memory.
char* namebuffer(const names& n, size_t length)
{
    if (n.classic && length + 1 > namebytes)
        return nullptr;
    return (char*)malloc(length + 1);
}

// name with ext appended when it has none.
char* complete(const names& n, const char* name, const char* ext)
{
    const size_t length = strlen(name), extra = wantsextension(name) ? strlen(ext) : 0;
    char* out = namebuffer(n, length + extra);
    if (out == nullptr)
        return nullptr;
    memcpy(out, name, length + 1);
    if (extra)
        strcat(out, ext);
    return out;
}

// name with everything from its last dot on replaced by ext.
char* replaceextension(const names& n, const char* name, const char* ext)
{
    const char* dot = strrchr(name, '.');
    const size_t keep = dot ? (size_t)(dot - name) : strlen(name);
    char* out = namebuffer(n, keep + strlen(ext));
    if (out == nullptr)
        return nullptr;
    memcpy(out, name, keep);
    strcpy(out + keep, ext);
    return out;
}

bool writeheader(int handle, const mvaheader& h)
{
    uint8_t bytes[mvaheadersize];
    mvaheaderpack(&h, bytes);
    return writeout(handle, bytes, sizeof bytes) == sizeof bytes;
}

// Completes the input name, finds it as DOS would and opens it.
int openinput(const char* given, names& n, buildresult& r)
{
    const bool completed = wantsextension(given);
    n.input = complete(n, given, ".FLI");
    if (n.input == nullptr) {
        say(r, "File name too long: \"%s\"", given);
        return fail(r, buildrefused);
    }
    if (completed)
        findextensioncaseblind(n.input);
    const uint16_t opened = openfli(n.input);
    if (opened != fliopened) {
        say(r, "File: \"%s\" returned error code %i", n.input, opened);
        return fail(r, buildbadinput);
    }
    return buildok;
}

// The output's name, given or made from the input's, and the map's beside it.
int completeoutputnames(const buildoptions& o, names& n, buildresult& r)
{
    if (o.output == nullptr) {
        // The output keeps the name as completed ("anim.MVA"), whatever case the input was found in.
        char* asgiven = complete(n, o.input, ".FLI");
        n.output = asgiven ? replaceextension(n, asgiven, ".MVA") : nullptr;
        free(asgiven);
    } else {
        n.output = complete(n, o.output, ".MVA");
    }
    if (n.output == nullptr) {
        say(r, "File name too long: \"%s\"", o.output ? o.output : o.input);
        return fail(r, buildrefused);
    }
    if (o.makemap && (n.map = replaceextension(n, n.output, ".MAP")) == nullptr) {
        say(r, "File name too long: \"%s\"", n.output);
        return fail(r, buildrefused);
    }
    return buildok;
}

// Creating the output or the map empties it: neither may be the input, nor the map the output.
int refusesamefiles(const names& n, buildresult& r)
{
    if (samefile(n.input, n.output)) {
        say(r, "Output file \"%s\" is the input file", n.output);
        return fail(r, buildrefused);
    }
    if (n.map && samefile(n.input, n.map)) {
        say(r, "Map file \"%s\" is the input file", n.map);
        return fail(r, buildrefused);
    }
    if (n.map && samefile(n.output, n.map)) {
        say(r, "Map file \"%s\" is the output file", n.map);
        return fail(r, buildrefused);
    }
    return buildok;
}

// Everything one run holds; released on every way out.
struct run {
    uint8_t* blocks[3] = {nullptr, nullptr, nullptr};
    int output = -1;

    ~run()
    {
        if (output >= 0)
            close(output);
        closefli();
        if (mapfile != nullptr)
            fclose(mapfile);
        mapfile = nullptr;
        for (int i = 2; i >= 0; i--)
            free(blocks[i]);
    }
};

bool allocateblocks(run& r)
{
    for (int i = 0; i < 3; i++) {
        // Cleared, so that what the first FLI frame leaves unset is colour 0 on a black palette.
        r.blocks[i] = (uint8_t*)calloc(1, framebufferbytes);
        if (r.blocks[i] == nullptr) {
            for (int j = i - 1; j >= 0; j--) {
                free(r.blocks[j]);
                r.blocks[j] = nullptr;
            }
            return false;
        }
    }
    return true;
}

void progress(const buildoptions& o, unsigned frame)
{
    if (o.progress)
        o.progress(o.context, frame, fliframecount);
}

// Creates the output with the header as it stands (its frame count and data size still 0) and
// the map with its heading.
int createoutputs(const buildoptions& o, run& r, const names& n, buildresult& result)
{
    r.output = openoutput(n.output);
    if (r.output < 0) {
        say(result, "Error opening \"%s\"", n.output);
        return fail(result, buildcannotcreate);
    }
    if (!writeheader(r.output, buildheader)) {
        say(result, "Error writing \"%s\"", n.output);
        return fail(result, buildwritefailed);
    }
    progress(o, 0);
    buildheader.framecount = fliframecount;
    if (n.map == nullptr)
        return buildok;
    // On a file system blind to case the map may only now turn out to be the new output.
    if (samefile(n.output, n.map)) {
        say(result, "Map file \"%s\" is the output file", n.map);
        return fail(result, buildrefused);
    }
    mapfile = fopen(n.map, "w");
    if (mapfile == nullptr) {
        say(result, "Error opening \"%s\"", n.map);
        return fail(result, buildcannotcreate);
    }
    fprintf(mapfile, "  Offset  Size   No Description\n");
    return buildok;
}

// The records' writes, overlapped with the work on the frames after them where files.h can (no
// map file, whose rows follow what reached the file): the frames handed over but not known to
// have reached the file, by their records' ends, so that a write that fails later is reported
// as its own frame's failure; and the progress, told only as far as the frames before it reached
// the file. So the run says and leaves what it does with every write made at once.
struct recordwrites {
    enum { most = 256 };  // frames in flight at most
    const buildoptions& options;
    int output;
    bool overlapped;
    off_t ends[most];
    unsigned reached = 0;  // the first frame not known to have reached the file
    unsigned handed = 0;   // frames handed over
    unsigned wanted = 0;   // the progress asked for: frame numbers from 1 ...
    unsigned told = 0;     // ... and told

    recordwrites(const buildoptions& o, int handle)
        : options(o), output(handle), overlapped(!makemap && packsrecordswhole() && overlapwrites(handle))
    { }
    ~recordwrites() { endoverlap(output); }

    // Takes in what reached the file and tells the progress that may be told; true when a
    // write failed.
    bool settle(bool wait)
    {
        bool failed = false;
        const off_t made = outputmade(output, wait, failed);
        while (reached < handed && ends[reached % most] <= made)
            reached++;
        // Frame m is told once the frames before m - 1 reached the file.
        for (; told < wanted && told <= reached; told++)
            progress(options, told + 1);
        return failed;
    }
    // Frame m is about to be worked on; true when a write failed.
    bool begin(unsigned m)
    {
        if (!overlapped) {
            progress(options, m);
            return false;
        }
        wanted = m;
        return settle(false);
    }
    // Frame i's record was handed over; true when a write failed.
    bool handedover(unsigned i)
    {
        if (!overlapped)
            return false;
        ends[i % most] = outputat(output);
        handed = i + 1;
        return settle(handed - reached >= most);
    }
    // Waits for every write: true when all reached the file, else the failed frame is reported.
    bool finish(buildresult& result)
    {
        if (!overlapped || !settle(true))
            return true;
        say(result, "packintomva returned error %x at frame %i", packwritefailed, reached + 1);
        fail(result, buildpackfailed);
        return false;
    }
};

int readfailed(recordwrites& writes, uint16_t read, unsigned i, buildresult& result)
{
    if (!writes.finish(result))
        return result.status;
    say(result, "readframe returned error %x at frame %i", read, i + 1);
    return fail(result, buildbadframe);
}

int packfailed(recordwrites& writes, uint16_t packed, unsigned i, buildresult& result)
{
    if (!writes.finish(result))
        return result.status;
    say(result, "packintomva returned error %x at frame %i", packed, i + 1);
    return fail(result, buildpackfailed);
}

#if defined(MVA_PACKERS)
// The frames read here into a ring of their own and packed by the crew beside the reading; the
// records written in frame order as they come back. Frame i's block is read by the packing of
// frames i to i + 2, so it is read again only once their records were taken; a refused frame or
// a failed write ends the run where the frames before it were written, as frame by frame.
struct packedrun {
    packercrew* crew = nullptr;
    unsigned slots = 0;
    uint8_t** blocks = nullptr;

    ~packedrun()
    {
        if (crew != nullptr)
            stoppackers(crew);  // before the blocks its packers may still read
        for (unsigned i = 0; blocks != nullptr && i < slots; i++)
            free(blocks[i]);
        free(blocks);
    }
    bool start()
    {
        crew = startpackers();
        if (crew == nullptr)
            return false;
        slots = packerslots(crew);
        blocks = (uint8_t**)calloc(slots, sizeof(uint8_t*));
        for (unsigned i = 0; blocks != nullptr && i < slots; i++)
            if ((blocks[i] = (uint8_t*)calloc(1, framebufferbytes)) == nullptr)
                return false;
        return blocks != nullptr;
    }
    uint8_t* block(unsigned i) const { return blocks[i % slots]; }
};

enum { goon = -1 };

// The status of a run whose writes failed, as the frame-by-frame loop ends it.
int writesfailed(recordwrites& writes, buildresult& result)
{
    return writes.finish(result) ? buildok : result.status;
}

// Frame written's record, taken back from the crew once packed, to the file: goon, or the run's
// status where a write failed (result says which frame's).
int writepacked(const packedrun& p, recordwrites& writes, unsigned& written, buildresult& result)
{
    size_t size;
    const uint8_t* record = takepacked(p.crew, written, size);
    if (writes.begin(written + 1))
        return writesfailed(writes, result);
    if (writeout(writes.output, record, size) != size)
        return packfailed(writes, packwritefailed, written, result);
    if (writes.handedover(written))
        return writesfailed(writes, result);
    written++;
    return goon;
}

// Every frame in, packed by the crew; false when the crew is not to be had and nothing was done.
bool convertonpackers(recordwrites& writes, buildresult& result, int& status)
{
    packedrun p;
    if (!writes.overlapped || !p.start())
        return false;
    unsigned written = 0;
    for (unsigned i = 0; i < fliframecount; i++) {
        // Frame i's block is free once frame i - slots + 2 was written, and what is packed goes out.
        while (written + p.slots < i + 3 || (written < i && packedyet(p.crew, written)))
            if ((status = writepacked(p, writes, written, result)) != goon)
                return true;
        uint8_t* const current = p.block(i);
        const uint8_t* const previous = p.block(i + p.slots - 1);
        memcpy(current + paletteoffset, previous + paletteoffset, flipalettebytes);
        const uint16_t read = readframe(current, current + paletteoffset, previous);
        if (read != frameapplied) {
            while (written < i)
                if ((status = writepacked(p, writes, written, result)) != goon)
                    return true;
            status = writes.begin(i + 1) ? writesfailed(writes, result) : readfailed(writes, read, i, result);
            return true;
        }
        // Frame numbers from 32768 on go in as the 16-bit signed numbers they always were.
        packsource source;
        source.n = (int16_t)i;
        source.current = current;
        source.previous = previous;
        source.twoback = p.block(i + p.slots - 2);
        source.currentpalette = current + paletteoffset;
        source.previouspalette = previous + paletteoffset;
        handtopackers(p.crew, i, source);
    }
    while (written < fliframecount)
        if ((status = writepacked(p, writes, written, result)) != goon)
            return true;
    status = writesfailed(writes, result);
    return true;
}
#endif

// Every FLI frame in, one MVA frame record out.
int convertframes(const buildoptions& o, run& r, buildresult& result)
{
    recordwrites writes(o, r.output);
#if defined(MVA_PACKERS)
    int status;
    if (convertonpackers(writes, result, status))
        return status;
#endif
    // The roles: the first block is current, the second previous, the third two back.
    uint8_t* current = r.blocks[0];
    uint8_t* previous = r.blocks[1];
    uint8_t* twoback = r.blocks[2];
    for (unsigned i = 0; i < fliframecount; i++) {
        if (writes.begin(i + 1))
            break;
        uint8_t* const oldcurrent = current;
        current = twoback;
        twoback = previous;
        previous = oldcurrent;
        // The FLI frame goes on top of the previous one; readframe takes its pixels over itself,
        // where the frame does not draw every pixel anew.
        memcpy(current + paletteoffset, previous + paletteoffset, flipalettebytes);
        const uint16_t read = readframe(current, current + paletteoffset, previous);
        if (read != frameapplied)
            return readfailed(writes, read, i, result);
        // Frame numbers from 32768 on go in as the 16-bit signed numbers they always were.
        const uint16_t packed = packintomva((int16_t)i, r.output, current, previous, twoback,
                                            current + paletteoffset, previous + paletteoffset);
        if (packed != 0)
            return packfailed(writes, packed, i, result);
        if (writes.handedover(i))
            break;
    }
    return writes.finish(result) ? buildok : result.status;
}

// The header again, now with the frame count and the data size, and both files closed.
int finishoutputs(run& r, const names& n, buildresult& result)
{
    const off_t length = cutoutput(r.output) ? lseek(r.output, 0, SEEK_END) : -1;
    buildheader.datasize = (uint32_t)(length - mvaheadersize);
    if (length < mvaheadersize || lseek(r.output, 0, SEEK_SET) != 0 || !writeheader(r.output, buildheader)) {
        say(result, "Error writing \"%s\"", n.output);
        return fail(result, buildwritefailed);
    }
    const int closed = close(r.output);
    r.output = -1;
    if (closed != 0) {
        say(result, "Error writing \"%s\"", n.output);
        return fail(result, buildwritefailed);
    }
    if (mapfile != nullptr) {
        const bool unwritten = ferror(mapfile) != 0;
        const bool mapfailed = fclose(mapfile) != 0 || unwritten;
        mapfile = nullptr;
        if (mapfailed) {
            say(result, "Error writing \"%s\"", n.map);
            return fail(result, buildwritefailed);
        }
    }
    return buildok;
}

// The header and the flags that frame packing reads, from the options.
void setup(const buildoptions& o)
{
    memset(&buildheader, 0, sizeof buildheader);
    buildheader.magic[0] = 'M';
    buildheader.magic[1] = 'V';
    buildheader.alwaysone = 1;
    buildheader.speed = o.speed;
    buildheader.x = (int16_t)o.x;
    buildheader.y = (int16_t)o.y;
    buildheader.dx = (int16_t)o.dx;
    buildheader.dy = (int16_t)o.dy;
    nopalette = o.nopalette;
    makemap = o.makemap;
    mapfile = nullptr;
}

// ---- The command line --------------------------------------------------------------------------

void print(const buildconsole& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

void print(const buildconsole& console, const char* format, ...)
{
    char text[buildmessagebytes];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0)
        console.write(console.context, text, (size_t)length < sizeof text ? (size_t)length : sizeof text - 1);
}

// The progress line: the frame count with the cursor put back over the first number, which each
// frame's number then overwrites.
void printprogress(void* context, unsigned frame, unsigned count)
{
    const buildconsole& console = *(const buildconsole*)context;
    if (frame == 0)
        print(console, "%4i of %4i\b\b\b\b\b\b\b\b\b\b\b\b", 0, count);
    else
        print(console, "%4i\b\b\b\b", frame);
}

// Decimal digits up to the first other character, wrapping in 16 bits as the numbers always did.
int16_t decimal(const char* p)
{
    uint16_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = (uint16_t)(v * 10 + (*p - '0'));
    return (int16_t)v;
}

int16_t signeddecimal(const char* p)
{
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    const int16_t v = decimal(p);
    return negative ? (int16_t)-v : v;
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }

// A '/' starts an option as on DOS (/m, /s3, /?), unless the argument is plainly a path: a
// second '/' or a dot in it (/data/out.mva, /tmp/x, /out.mva).
bool isoption(const char* a)
{
    if (a[0] == '-')
        return true;
    return a[0] == '/' && strchr(a + 1, '/') == nullptr && strchr(a, '.') == nullptr;
}

// Cuts a window side that runs past the frame's edge at limit; true when it was cut.
bool cutatedge(int at, int& size, int limit)
{
    if (at + size <= limit)
        return false;
    size = limit - at;
    return true;
}

// x is rounded down and dx made to reach the given right edge, both on whole quads; then the
// window is cut at the frame's right and lower edges.
void setposition(const buildconsole& console, int& x, int given)
{
    x = given - (((given % 4) + 4) % 4);
    if (x != given)
        print(console, "x value adjusted to %i\n", x);
}

void setsize(const buildconsole& console, int x, int givenx, int& dx, int givendx, int y, int& dy,
             int givendy)
{
    if (x != givenx)
        dx = ((givenx + givendx + 3) & ~3) - x;
    else
        dx = (givendx + 3) & ~3;
    cutatedge(x, dx, framewidth);
    if (dx != givendx)
        print(console, "dx value adjusted to %i\n", dx);
    dy = givendy;
    if (cutatedge(y, dy, frameheight))
        print(console, "dy value adjusted to %i\n", dy);
}

// Reads the window, the options and the output name after the input name; the adjustments of
// the window are told as each number pair is read. Positions and sizes are worked on as plain
// ints from the 16-bit numbers read, so that no sum wraps; convertfli checks them.
void readarguments(const buildconsole& console, int argc, char** argv, buildoptions& o)
{
    int givenx = 0;
    bool positiongiven = false, sizegiven = false;
    for (int i = 2; i < argc; i++) {
        const char* arg = argv[i];
        if (isdigit(arg[0]) && i + 1 < argc && isdigit(argv[i + 1][0])) {
            const int first = decimal(arg), second = decimal(argv[i + 1]);
            i++;
            if (!positiongiven) {
                positiongiven = true;
                givenx = first;
                setposition(console, o.x, first);
                o.y = second;
            } else {
                sizegiven = true;
                setsize(console, o.x, givenx, o.dx, first, o.y, o.dy, second);
            }
        } else if (isoption(arg)) {
            switch (arg[1] | 0x20) {
            case 's': o.speed = signeddecimal(arg + 2); break;
            case 'p': o.nopalette = true; break;
            case 'm': o.makemap = true; break;
            default:
                if (arg[1] == '?') {
                    print(console, " Options:\n   s<n>  set framerate to <n>\n");
                    print(console, "   p     don't store any palette info\n");
                    print(console, "   m     create map file\n");
                }
                break;
            }
        } else {
            o.output = arg;
        }
    }
    // A position without a size keeps the whole frame's size: cut it at the edges as a given
    // size would be.
    const bool positioninside = o.x >= 0 && o.x < framewidth && o.y >= 0 && o.y < frameheight;
    if (positiongiven && !sizegiven && positioninside) {
        if (cutatedge(o.x, o.dx, framewidth))
            print(console, "dx value adjusted to %i\n", o.dx);
        if (cutatedge(o.y, o.dy, frameheight))
            print(console, "dy value adjusted to %i\n", o.dy);
    }
}

// The texts of print end in a NUL; each goes out in one printf, as DOS writes each at once.
void tostandardoutput(void*, const char* text, size_t) { printf("%s", text); }

}  // namespace

int convertfli(const buildoptions& o, buildresult& result)
{
    result.status = buildok;
    result.message[0] = 0;
    if (!mvawindowfits(o.x, o.y, o.dx, o.dy)) {
        say(result, "Window %i %i %i %i does not fit the %i x %i frame", o.x, o.y, o.dx, o.dy, framewidth,
            frameheight);
        return fail(result, buildrefused);
    }
    setup(o);

    run r;
    if (!allocateblocks(r)) {
        // On DOS the frame buffers go to extended memory where an XMS driver gives it, or else
        // must fit beside the program in conventional memory.
        say(result,
            "Not enough memory! The frame buffers need %i KB more: load HIMEM.SYS or free "
            "conventional memory",
            (3 * framebufferbytes + 1023) / 1024);
        return fail(result, buildusage);
    }
    names n;
    n.classic = o.classicnames;
    int status = openinput(o.input, n, result);
    if (status == buildok)
        status = completeoutputnames(o, n, result);
    if (status == buildok)
        status = refusesamefiles(n, result);
    if (status == buildok)
        status = createoutputs(o, r, n, result);
    if (status == buildok)
        status = convertframes(o, r, result);
    if (status == buildok)
        status = finishoutputs(r, n, result);
    else if (r.output >= 0)
        cutoutput(r.output);  // the output keeps what this run wrote, and nothing of an older file
    return status;
}

int buildmvacommand(int argc, char** argv, const buildconsole& console)
{
    if (argc < 2) {
        print(console, "%s", usage);
        return buildusage;
    }
    buildoptions o;
    o.input = argv[1];
    o.classicnames = true;
    o.progress = printprogress;
    o.context = (void*)&console;
    readarguments(console, argc, argv, o);
    buildresult result;
    const int status = convertfli(o, result);
    if (result.message[0])
        print(console, "%s", result.message);
    return status;
}

int buildmva(int argc, char** argv)
{
    const buildconsole console = {tostandardoutput, nullptr};
    const int status = buildmvacommand(argc, argv, console);
    fflush(stdout);
    return status;
}
