// converter/driver.cpp: buildmva. Arguments into the window, speed and flags; three frame
// buffers whose roles (current, previous, two back) rotate by pointer; FLI frames in, one MVA
// frame record out per frame; the header written first provisionally and at the end for good.
#include "converter/driver.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "converter/files.h"
#include "converter/fli.h"
#include "converter/packing.h"
#include "format/mva.h"

namespace {

enum {
    framewidth = 320,
    frameheight = 200,
    framebufferbytes = 65000,  // pixels from 0, palette from paletteoffset; the rest unused
    paletteoffset = 64100,
};

const char usage[] = "Usage: buildmva <fli file> [<x> <y> [<dx> <dy>]] [-s<n>|-p|-m] [<output file>]";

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

// An extension is appended when the name has no dot, or its last dot belongs to a directory
// (..\anim, ../anim); a dot in a directory part alone (dir.x\anim) counts as the extension.
bool wantsextension(const char* name)
{
    const char* dot = strrchr(name, '.');
    return dot == nullptr || dot[1] == '\\' || dot[1] == '/';
}

// Copies name into out and appends ext when it has none; false when the result does not fit.
bool complete(char* out, const char* name, const char* ext)
{
    const size_t length = strlen(name), extra = wantsextension(name) ? strlen(ext) : 0;
    if (length + extra + 1 > namebytes)
        return false;
    memcpy(out, name, length + 1);
    if (extra)
        strcat(out, ext);
    return true;
}

// Copies name into out with everything from its last dot on replaced by ext.
bool replaceextension(char* out, const char* name, const char* ext)
{
    const char* dot = strrchr(name, '.');
    const size_t keep = dot ? (size_t)(dot - name) : strlen(name);
    if (keep + strlen(ext) + 1 > namebytes)
        return false;
    memcpy(out, name, keep);
    strcpy(out + keep, ext);
    return true;
}

bool writeheader(int handle, const mvaheader& h)
{
    uint8_t bytes[mvaheadersize];
    mvaheaderpack(&h, bytes);
    return writeout(handle, bytes, sizeof bytes) == sizeof bytes;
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
void setposition(int& x, int given)
{
    x = given - (((given % 4) + 4) % 4);
    if (x != given)
        printf("x value adjusted to %i\n", x);
}

void setsize(int x, int givenx, int& dx, int givendx, int y, int& dy, int givendy)
{
    if (x != givenx)
        dx = ((givenx + givendx + 3) & ~3) - x;
    else
        dx = (givendx + 3) & ~3;
    cutatedge(x, dx, framewidth);
    if (dx != givendx)
        printf("dx value adjusted to %i\n", dx);
    dy = givendy;
    if (cutatedge(y, dy, frameheight))
        printf("dy value adjusted to %i\n", dy);
}

// The command line after the input name. Positions and sizes are worked on as plain ints from
// the 16-bit numbers read, so that no sum wraps, and checked before they go into the header.
struct arguments {
    int x = 0, y = 0, dx = framewidth, dy = frameheight;
    bool positiongiven = false, sizegiven = false;
    const char* output = nullptr;  // as given, without its extension completed
};

// Reads the window, the options (into buildheader, nopalette and makemap) and the output name;
// the adjustments of the window are told as each number pair is read.
void readarguments(int argc, char** argv, arguments& a)
{
    int givenx = 0;
    for (int i = 2; i < argc; i++) {
        const char* arg = argv[i];
        if (isdigit(arg[0]) && i + 1 < argc && isdigit(argv[i + 1][0])) {
            const int first = decimal(arg), second = decimal(argv[i + 1]);
            i++;
            if (!a.positiongiven) {
                a.positiongiven = true;
                givenx = first;
                setposition(a.x, first);
                a.y = second;
            } else {
                a.sizegiven = true;
                setsize(a.x, givenx, a.dx, first, a.y, a.dy, second);
            }
        } else if (isoption(arg)) {
            switch (arg[1] | 0x20) {
            case 's': buildheader.speed = signeddecimal(arg + 2); break;
            case 'p': nopalette = 1; break;
            case 'm': makemap = 1; break;
            default:
                if (arg[1] == '?') {
                    printf(" Options:\n   s<n>  set framerate to <n>\n");
                    printf("   p     don't store any palette info\n");
                    printf("   m     create map file\n");
                }
                break;
            }
        } else {
            a.output = arg;
        }
    }
}

// Puts the window into buildheader; false, told, when it does not fit the frame.
bool fitwindow(arguments& a)
{
    // A position without a size keeps the whole frame's size: cut it at the edges as a given
    // size would be.
    const bool positioninside = a.x >= 0 && a.x < framewidth && a.y >= 0 && a.y < frameheight;
    if (a.positiongiven && !a.sizegiven && positioninside) {
        if (cutatedge(a.x, a.dx, framewidth))
            printf("dx value adjusted to %i\n", a.dx);
        if (cutatedge(a.y, a.dy, frameheight))
            printf("dy value adjusted to %i\n", a.dy);
    }
    if (!mvawindowfits(a.x, a.y, a.dx, a.dy)) {
        printf("Window %i %i %i %i does not fit the %i x %i frame", a.x, a.y, a.dx, a.dy, framewidth,
               frameheight);
        return false;
    }
    buildheader.x = (int16_t)a.x;
    buildheader.y = (int16_t)a.y;
    buildheader.dx = (int16_t)a.dx;
    buildheader.dy = (int16_t)a.dy;
    return true;
}

struct names {
    char input[namebytes], output[namebytes], map[namebytes];
};

// Completes the input name, finds it as DOS would and opens it.
int openinput(const char* given, names& n)
{
    const bool completed = wantsextension(given);
    if (!complete(n.input, given, ".FLI")) {
        printf("File name too long: \"%s\"", given);
        return buildrefused;
    }
    if (completed)
        findextensioncaseblind(n.input);
    const uint16_t opened = openfli(n.input);
    if (opened != fliopened) {
        printf("File: \"%s\" returned error code %i", n.input, opened);
        return buildbadinput;
    }
    return buildok;
}

// The output's name, given or made from the input's, and the map's beside it.
int completeoutputnames(const char* input, const char* output, names& n)
{
    bool fits;
    if (output == nullptr) {
        // The output keeps the name as completed ("anim.MVA"), whatever case the input was found in.
        char asgiven[namebytes];
        fits = complete(asgiven, input, ".FLI") && replaceextension(n.output, asgiven, ".MVA");
    } else {
        fits = complete(n.output, output, ".MVA");
    }
    if (!fits) {
        printf("File name too long: \"%s\"", output ? output : input);
        return buildrefused;
    }
    if (makemap && !replaceextension(n.map, n.output, ".MAP")) {
        printf("File name too long: \"%s\"", n.output);
        return buildrefused;
    }
    return buildok;
}

// Creating the output or the map empties it: neither may be the input, nor the map the output.
int refusesamefiles(const names& n)
{
    if (samefile(n.input, n.output)) {
        printf("Output file \"%s\" is the input file", n.output);
        return buildrefused;
    }
    if (makemap && samefile(n.input, n.map)) {
        printf("Map file \"%s\" is the input file", n.map);
        return buildrefused;
    }
    if (makemap && samefile(n.output, n.map)) {
        printf("Map file \"%s\" is the output file", n.map);
        return buildrefused;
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

// Creates the output with the header as it stands (its frame count and data size still 0) and
// the map with its heading.
int createoutputs(run& r, const names& n)
{
    r.output = openoutput(n.output);
    if (r.output < 0) {
        printf("Error opening \"%s\"", n.output);
        return buildcannotcreate;
    }
    if (!writeheader(r.output, buildheader)) {
        printf("Error writing \"%s\"", n.output);
        return buildwritefailed;
    }
    printf("%4i of %4i\b\b\b\b\b\b\b\b\b\b\b\b", 0, fliframecount);
    buildheader.framecount = fliframecount;
    if (!makemap)
        return buildok;
    // On a file system blind to case the map may only now turn out to be the new output.
    if (samefile(n.output, n.map)) {
        printf("Map file \"%s\" is the output file", n.map);
        return buildrefused;
    }
    mapfile = fopen(n.map, "w");
    if (mapfile == nullptr) {
        printf("Error opening \"%s\"", n.map);
        return buildcannotcreate;
    }
    fprintf(mapfile, "  Offset  Size   No Description\n");
    return buildok;
}

// Every FLI frame in, one MVA frame record out.
int convertframes(run& r)
{
    // The roles: the first block is current, the second previous, the third two back.
    uint8_t* current = r.blocks[0];
    uint8_t* previous = r.blocks[1];
    uint8_t* twoback = r.blocks[2];
    for (unsigned i = 0; i < fliframecount; i++) {
        printf("%4i\b\b\b\b", i + 1);
        uint8_t* const oldcurrent = current;
        current = twoback;
        twoback = previous;
        previous = oldcurrent;
        // The FLI frame goes on top of the previous one; readframe takes its pixels over itself,
        // where the frame does not draw every pixel anew.
        memcpy(current + paletteoffset, previous + paletteoffset, flipalettebytes);
        const uint16_t read = readframe(current, current + paletteoffset, previous);
        if (read != frameapplied) {
            printf("readframe returned error %x at frame %i", read, i + 1);
            return buildbadframe;
        }
        // Frame numbers from 32768 on go in as the 16-bit signed numbers they always were.
        const uint16_t packed = packintomva((int16_t)i, r.output, current, previous, twoback,
                                            current + paletteoffset, previous + paletteoffset);
        if (packed != 0) {
            printf("packintomva returned error %x at frame %i", packed, i + 1);
            return buildpackfailed;
        }
    }
    return buildok;
}

// The header again, now with the frame count and the data size, and both files closed.
int finishoutputs(run& r, const names& n)
{
    const off_t length = cutoutput(r.output) ? lseek(r.output, 0, SEEK_END) : -1;
    buildheader.datasize = (uint32_t)(length - mvaheadersize);
    if (length < mvaheadersize || lseek(r.output, 0, SEEK_SET) != 0 || !writeheader(r.output, buildheader)) {
        printf("Error writing \"%s\"", n.output);
        return buildwritefailed;
    }
    const int closed = close(r.output);
    r.output = -1;
    if (closed != 0) {
        printf("Error writing \"%s\"", n.output);
        return buildwritefailed;
    }
    if (mapfile != nullptr) {
        const bool unwritten = ferror(mapfile) != 0;
        const bool mapfailed = fclose(mapfile) != 0 || unwritten;
        mapfile = nullptr;
        if (mapfailed) {
            printf("Error writing \"%s\"", n.map);
            return buildwritefailed;
        }
    }
    return buildok;
}

int finish(int status)
{
    fflush(stdout);
    return status;
}

}  // namespace

int buildmva(int argc, char** argv)
{
    if (argc < 2) {
        printf("%s", usage);
        return finish(buildusage);
    }

    memset(&buildheader, 0, sizeof buildheader);
    buildheader.magic[0] = 'M';
    buildheader.magic[1] = 'V';
    buildheader.alwaysone = 1;
    buildheader.speed = 1;
    nopalette = 0;
    makemap = 0;
    mapfile = nullptr;

    arguments a;
    readarguments(argc, argv, a);
    if (!fitwindow(a))
        return finish(buildrefused);

    run r;
    if (!allocateblocks(r)) {
        printf("Not enough memory!");
        return finish(buildusage);
    }
    names n;
    int status = openinput(argv[1], n);
    if (status == buildok)
        status = completeoutputnames(argv[1], a.output, n);
    if (status == buildok)
        status = refusesamefiles(n);
    if (status == buildok)
        status = createoutputs(r, n);
    if (status == buildok)
        status = convertframes(r);
    if (status == buildok)
        status = finishoutputs(r, n);
    else if (r.output >= 0)
        cutoutput(r.output);  // the output keeps what this run wrote, and nothing of an older file
    return finish(status);
}
