// converter/driver.cpp: buildmva. Arguments into the window, speed and flags; three frame
// buffers whose roles (current, previous, two back) rotate by pointer; FLI frames in, one MVA
// frame record out per frame; the header written first provisionally and at the end for good.
#include "converter/driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/fli.h"
#include "converter/packing.h"
#include "format/mva.h"

namespace {

enum {
    framewidth = 320,
    frameheight = 200,
    framebufferbytes = 65000,  // pixels from 0, palette from paletteoffset; the rest unused
    paletteoffset = 64100,
    namebytes = 80,            // each name with its appended extension and the NUL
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

// DOS found anim.fli for "anim": when the name with the appended ".FLI" does not exist, take the
// entry of its directory that differs from it only in the case of the extension.
void findextensioncaseblind(char* name)
{
    struct stat st;
    if (stat(name, &st) == 0)
        return;
    const char* slash = strrchr(name, '/');
    const size_t dirlength = slash ? (size_t)(slash - name + 1) : 0;
    char dir[namebytes];
    if (dirlength) {
        memcpy(dir, name, dirlength);
        dir[dirlength] = 0;
    } else {
        strcpy(dir, ".");
    }
    const char* file = name + dirlength;
    const size_t filelength = strlen(file), baselength = filelength - 4;
    DIR* d = opendir(dir);
    if (d == nullptr)
        return;
    char best[namebytes] = "";
    while (const dirent* e = readdir(d)) {
        if (strlen(e->d_name) == filelength && memcmp(e->d_name, file, baselength) == 0 &&
            strcasecmp(e->d_name + baselength, file + baselength) == 0 && (best[0] == 0 || strcmp(e->d_name, best) < 0))
            strcpy(best, e->d_name);
    }
    closedir(d);
    if (best[0])
        strcpy(name + dirlength, best);
}

bool samefile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool writeall(int handle, const void* data, size_t size)
{
    const uint8_t* p = (const uint8_t*)data;
    while (size > 0) {
        const ssize_t written = write(handle, p, size);
        if (written <= 0)
            return false;
        p += written;
        size -= (size_t)written;
    }
    return true;
}

bool writeheader(int handle, const mvaheader& h)
{
    uint8_t bytes[mvaheadersize];
    mvaheaderpack(&h, bytes);
    return writeall(handle, bytes, sizeof bytes);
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
    dx = givendx;
    if (x != givenx)
        dx = ((givenx + givendx + 3) & ~3) - x;
    else
        dx = (givendx + 3) & ~3;
    if (x + dx > framewidth)
        dx = framewidth - x;
    if (dx != givendx)
        printf("dx value adjusted to %i\n", dx);
    dy = givendy;
    if (y + dy > frameheight) {
        dy = frameheight - y;
        printf("dy value adjusted to %i\n", dy);
    }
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

int finish(int status)
{
    fflush(stdout);
    return status;
}

} // namespace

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

    // Positions and sizes are worked on as plain ints from the 16-bit numbers read, so that no
    // sum wraps, and checked before they go into the header.
    int x = 0, y = 0, dx = framewidth, dy = frameheight, givenx = 0;
    bool pair = false, sizegiven = false;
    const char* outputarg = nullptr;
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        if (isdigit(a[0]) && i + 1 < argc && isdigit(argv[i + 1][0])) {
            const int first = decimal(a), second = decimal(argv[i + 1]);
            i++;
            if (!pair) {
                pair = true;
                givenx = first;
                setposition(x, first);
                y = second;
            } else {
                sizegiven = true;
                setsize(x, givenx, dx, first, y, dy, second);
            }
        } else if (isoption(a)) {
            switch (a[1] | 0x20) {
            case 's':
                buildheader.speed = signeddecimal(a + 2);
                break;
            case 'p':
                nopalette = 1;
                break;
            case 'm':
                makemap = 1;
                break;
            default:
                if (a[1] == '?') {
                    printf(" Options:\n   s<n>  set framerate to <n>\n");
                    printf("   p     don't store any palette info\n");
                    printf("   m     create map file\n");
                }
                break;
            }
        } else {
            outputarg = a;
        }
    }
    // A position without a size keeps the whole frame's size: cut it at the edges as a given
    // size would be.
    const bool positioninside = x >= 0 && x < framewidth && y >= 0 && y < frameheight;
    if (pair && !sizegiven && positioninside) {
        if (x + dx > framewidth) {
            dx = framewidth - x;
            printf("dx value adjusted to %i\n", dx);
        }
        if (y + dy > frameheight) {
            dy = frameheight - y;
            printf("dy value adjusted to %i\n", dy);
        }
    }
    if (!positioninside || dx <= 0 || dy <= 0 || x + dx > framewidth || y + dy > frameheight) {
        printf("Window %i %i %i %i does not fit the %i x %i frame", x, y, dx, dy, framewidth, frameheight);
        return finish(buildrefused);
    }
    buildheader.x = (int16_t)x;
    buildheader.y = (int16_t)y;
    buildheader.dx = (int16_t)dx;
    buildheader.dy = (int16_t)dy;

    run r;
    for (int i = 0; i < 3; i++) {
        // Cleared, so that what the first FLI frame leaves unset is colour 0 on a black palette.
        r.blocks[i] = (uint8_t*)calloc(1, framebufferbytes);
        if (r.blocks[i] == nullptr) {
            for (int j = i - 1; j >= 0; j--) {
                free(r.blocks[j]);
                r.blocks[j] = nullptr;
            }
            printf("Not enough memory!");
            return finish(buildusage);
        }
    }

    char inputname[namebytes], outputname[namebytes], mapname[namebytes];
    const bool inputcompleted = wantsextension(argv[1]);
    if (!complete(inputname, argv[1], ".FLI")) {
        printf("File name too long: \"%s\"", argv[1]);
        return finish(buildrefused);
    }
    if (inputcompleted)
        findextensioncaseblind(inputname);
    const uint16_t opened = openfli(inputname);
    if (opened != fliopened) {
        printf("File: \"%s\" returned error code %i", inputname, opened);
        return finish(buildbadinput);
    }

    bool fits;
    if (outputarg == nullptr) {
        // The output keeps the name as completed ("anim.MVA"), whatever case the input was found in.
        char asgiven[namebytes];
        fits = complete(asgiven, argv[1], ".FLI") && replaceextension(outputname, asgiven, ".MVA");
    } else {
        fits = complete(outputname, outputarg, ".MVA");
    }
    if (!fits) {
        printf("File name too long: \"%s\"", outputarg ? outputarg : argv[1]);
        return finish(buildrefused);
    }
    if (makemap && !replaceextension(mapname, outputname, ".MAP")) {
        printf("File name too long: \"%s\"", outputname);
        return finish(buildrefused);
    }

    // Creating the output or the map empties it: neither may be the input, nor the map the output.
    struct stat input, other;
    if (fstat(flihandle(), &input) != 0)
        memset(&input, 0, sizeof input);
    if (stat(outputname, &other) == 0 && samefile(input, other)) {
        printf("Output file \"%s\" is the input file", outputname);
        return finish(buildrefused);
    }
    if (makemap) {
        struct stat output;
        const bool mapexists = stat(mapname, &other) == 0;
        if (mapexists && samefile(input, other)) {
            printf("Map file \"%s\" is the input file", mapname);
            return finish(buildrefused);
        }
        if (strcmp(mapname, outputname) == 0 || (mapexists && stat(outputname, &output) == 0 && samefile(output, other))) {
            printf("Map file \"%s\" is the output file", mapname);
            return finish(buildrefused);
        }
    }

    r.output = open(outputname, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (r.output < 0) {
        printf("Error opening \"%s\"", outputname);
        return finish(buildcannotcreate);
    }
    if (!writeheader(r.output, buildheader)) {
        printf("Error writing \"%s\"", outputname);
        return finish(buildwritefailed);
    }
    printf("%4i of %4i\b\b\b\b\b\b\b\b\b\b\b\b", 0, fliframecount);
    buildheader.framecount = fliframecount;

    if (makemap) {
        // On a file system blind to case the map may only now turn out to be the new output.
        struct stat output;
        if (stat(mapname, &other) == 0 && fstat(r.output, &output) == 0 && samefile(output, other)) {
            printf("Map file \"%s\" is the output file", mapname);
            return finish(buildrefused);
        }
        mapfile = fopen(mapname, "w");
        if (mapfile == nullptr) {
            printf("Error opening \"%s\"", mapname);
            return finish(buildcannotcreate);
        }
        fprintf(mapfile, "  Offset  Size   No Description\n");
    }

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
            return finish(buildbadframe);
        }
        // Frame numbers from 32768 on go in as the 16-bit signed numbers they always were.
        const uint16_t packed = packintomva((int16_t)i, r.output, current, previous, twoback,
                                            current + paletteoffset, previous + paletteoffset);
        if (packed != 0) {
            printf("packintomva returned error %x at frame %i", packed, i + 1);
            return finish(buildpackfailed);
        }
    }

    const off_t length = lseek(r.output, 0, SEEK_END);
    buildheader.datasize = (uint32_t)(length - mvaheadersize);
    if (length < mvaheadersize || lseek(r.output, 0, SEEK_SET) != 0 || !writeheader(r.output, buildheader)) {
        printf("Error writing \"%s\"", outputname);
        return finish(buildwritefailed);
    }
    const int closed = close(r.output);
    r.output = -1;
    if (closed != 0) {
        printf("Error writing \"%s\"", outputname);
        return finish(buildwritefailed);
    }
    if (mapfile != nullptr) {
        const bool unwritten = ferror(mapfile) != 0;
        const bool mapfailed = fclose(mapfile) != 0 || unwritten;
        mapfile = nullptr;
        if (mapfailed) {
            printf("Error writing \"%s\"", mapname);
            return finish(buildwritefailed);
        }
    }
    return finish(buildok);
}
