// fuzz/targets.cpp: the hostile-input runs of fuzz/targets.h. Every run writes its input into the
// private folder and calls the code as its program would; the checks here are the promises the
// programs make whatever the input: results from the documented set only, a message before every
// refusal, and a converted file that is a well-formed MVA file with one record per FLI frame.
#include "fuzz/targets.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/driver.h"
#include "converter/fli.h"
#include "hosted/fli/fliwriter.h"
#include "format/mva.h"
#include "hosted/mvareader.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"

void fuzzfail(const char* what)
{
    fprintf(stderr, "\nfuzz check failed: %s\n", what);
    fflush(stderr);
    abort();
}

std::vector<uint8_t> fuzzreadfile(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        out.insert(out.end(), block, block + got);
    fclose(f);
    return out;
}

namespace {

std::string folder;

void removefolder()
{
    if (folder.empty())
        return;
    const std::string command = "rm -rf '" + folder + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", folder.c_str());
}

void writefile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        fuzzfail("cannot write the input file");
}

// showmva's standard output into a file of the folder for the length of one call.
struct capture {
    int saved = -1;
    std::string path = fuzzfolder() + "/console";

    capture()
    {
        fflush(stdout);
        saved = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved < 0 || fd < 0 || dup2(fd, 1) < 0)
            fuzzfail("cannot capture standard output");
        close(fd);
    }
    std::string end()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        const std::vector<uint8_t> text = fuzzreadfile(path);
        return std::string(text.begin(), text.end());
    }
};

// What the command line prints, kept for the checks.
void appendtext(void* context, const char* text, size_t length)
{
    ((std::string*)context)->append(text, length);
}

// buildmva's command line of these words, what it prints in text; its exit status.
int runcommandline(std::vector<std::string>& words, std::string& text)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const buildconsole printed = {appendtext, &text};
    return buildmvacommand((int)words.size(), argv.data(), printed);
}

bool knownframeresult(uint16_t r)
{
    if (r >= unknownchunk) {
        const uint16_t type = (uint16_t)(r - unknownchunk);
        return type != flicolour && type != flidelta && type != fliblack && type != flibyterun &&
               type != flicopy;
    }
    return r <= chunkbadsize;
}

// ---- A converted file, checked against the format alone --------------------------------------

struct mvacheck {
    const std::vector<uint8_t>& file;
    unsigned quads;                // positions of the window
    bool palettes;                 // frames carry Palette chunks
    std::vector<uint8_t> touched;  // per frame: quad positions x 4 planes written

    [[noreturn]] void fail(const char* what, unsigned frame) const
    {
        char text[160];
        snprintf(text, sizeof text, "converted file, frame %u: %s", frame, what);
        fuzzfail(text);
    }

    // Chunk rank in the order the format fixes: Palette, Fullcopy, Writeall, Plane 0 to 3.
    static int rank(uint8_t code)
    {
        switch (code) {
        case chunkpalette: return 0;
        case chunkfullcopy: return 1;
        case chunkwriteall: return 2;
        default: return 3 + (code - chunkplane0);
        }
    }

    void mark(uint8_t code, unsigned from, unsigned n)
    {
        if (touched.empty())
            return;
        for (unsigned q = from; q < from + n; q++)
            for (int plane = 0; plane < 4; plane++)
                if (code >= chunkfullcopy || code - chunkplane0 == plane)
                    touched[q * 4 + plane] = 1;
    }

    // One record's bytes [begin, end) of file, the end byte included: well formed (the reference
    // reader's rules) and written as the converter promises (chunk order, shortest count forms,
    // palettes, every quad of the first two frames drawn).
    void record(uint64_t begin, uint64_t end, unsigned frame)
    {
        std::vector<mvaelement> elements;
        mvafault fault;
        if (!mvareadrecord(file, begin, end, quads, elements, fault))
            fail(mvafaulttext(fault).c_str(), frame);
        // Only the first two frames must touch every quad; later ones skip the bookkeeping.
        touched.assign(frame < 2 ? quads * 4 : 0, 0);
        int lastrank = -1;
        int paletteend = -1;  // one past the last colour of the frame's previous Palette chunk
        unsigned palettechunks = 0;
        bool inchunk = false, drawn = false, lastskip = false;
        auto closechunk = [&] {
            if (inchunk && !drawn)
                fail("a chunk without a copy or a fill", frame);
            if (inchunk && lastskip)
                fail("a chunk that ends with a skip", frame);
            inchunk = drawn = lastskip = false;
        };
        for (const mvaelement& e : elements) {
            if (e.type != mvarunelement) {
                closechunk();
                const int k = rank(e.code);
                if (k < lastrank || (k == lastrank && e.code != chunkpalette))
                    fail("chunks out of order", frame);
                lastrank = k;
            }
            if (e.type == mvapaletteelement) {
                if (!palettes)
                    fail("a Palette chunk in a file without palettes", frame);
                if (e.first <= paletteend)
                    fail("Palette chunks not separate runs in ascending order", frame);
                if (frame == 0 && (e.first != 0 || e.count != 256))
                    fail("first frame without the whole palette", frame);
                paletteend = e.first + (int)e.count;
                palettechunks++;
            } else if (e.type == mvachunkelement) {
                if (e.code == chunkfullcopy && frame == 0)
                    fail("Fullcopy in the first frame, with nothing on display yet", frame);
                inchunk = true;
            } else {
                if (e.opcode >= opbytecopy && e.opcode <= opbyteskip && e.count <= opshortmax)
                    fail("a byte count for a run the short form holds", frame);
                if (e.opcode >= opwordcopy && e.opcode <= opwordskip && e.count <= opbytemax)
                    fail("a word count for a run the byte form holds", frame);
                if (e.kind != opskip)
                    mark(e.code, e.position, e.count);
                drawn = drawn || e.kind != opskip;
                lastskip = e.kind == opskip;
            }
        }
        closechunk();
        if (palettes && frame == 0 && palettechunks != 1)
            fail("first frame without its Palette chunk", frame);
        // The first two frames draw on pages whose contents are unknown.
        if (frame < 2)
            for (uint8_t t : touched)
                if (!t)
                    fail("a quad of the first two frames left undrawn", frame);
    }

    void whole(unsigned framecount)
    {
        if (file.size() < mvaheadersize)
            fail("shorter than its header", 0);
        mvaheader h;
        mvaheaderunpack(file.data(), &h);
        if (!mvamagicok(&h) || h.alwaysone != 1)
            fail("header magic or alwaysone", 0);
        if (h.framecount != framecount)
            fail("frame count differs from the FLI's", 0);
        if (h.datasize != file.size() - mvaheadersize)
            fail("data size differs from the file's length", 0);
        if (!mvawindowfits(h.x, h.y, h.dx, h.dy))
            fail("window outside the frame", 0);
        quads = (unsigned)(h.dx / 4) * (unsigned)h.dy;
        size_t at = mvaheadersize;
        for (unsigned i = 0; i < framecount; i++) {
            if (at + 4 > file.size())
                fail("fewer records than frames", i);
            const uint32_t length = getle32(file.data() + at);
            at += 4;
            if (length < 1 || length > file.size() - at)
                fail("record length past the file", i);
            record(at, at + length, i);
            at += length;
        }
        if (at != file.size())
            fail("bytes behind the last record", framecount);
    }
};

// Plays a well-formed converted file on two pages of the window's size (one byte a pixel) as the
// format defines it and compares every frame, and the colours, with the FLI frame as the reader
// gives it to the converter.
void replaycheck(const std::vector<uint8_t>& file, const std::string& flipath, bool palettes)
{
    mvaheader h;
    mvaheaderunpack(file.data(), &h);
    const unsigned width = (unsigned)h.dx, height = (unsigned)h.dy, rowquads = width / 4;
    std::vector<uint8_t> pages[2] = {std::vector<uint8_t>(width * height),
                                     std::vector<uint8_t>(width * height)};
    std::vector<uint8_t> colours(768, 0), pixels(flipixelbytes, 0), palette(flipalettebytes, 0);
    if (openfli(flipath.c_str()) != fliopened)
        fuzzfail("replay: the FLI file no longer opens");
    size_t at = mvaheadersize;
    char text[160];
    for (unsigned frame = 0; frame < h.framecount; frame++) {
        if (readframe(pixels.data(), palette.data()) != frameapplied)
            fuzzfail("replay: a frame the converter took is refused now");
        const uint64_t begin = at + 4, end = begin + getle32(file.data() + at);
        at = end;
        std::vector<mvaelement> elements;
        mvafault fault;
        mvareadrecord(file, begin, end, rowquads * height, elements, fault);  // checked above
        std::vector<uint8_t>& page = pages[frame % 2];
        const std::vector<uint8_t>& shown = pages[(frame + 1) % 2];
        for (const mvaelement& e : elements) {
            if (e.type == mvapaletteelement)
                memcpy(colours.data() + 3 * e.first, &file[e.data], 3 * e.count);
            else if (e.type == mvarunelement)
                mvadrawrun(file, e, [&](uint32_t q, int plane, int value) {
                    const size_t pixel = (q / rowquads) * width + (q % rowquads) * 4 + plane;
                    page[pixel] = value < 0 ? shown[pixel] : (uint8_t)value;
                });
        }
        for (unsigned y = 0; y < height; y++) {
            if (memcmp(&page[y * width], &pixels[(h.y + y) * 320 + h.x], width) == 0)
                continue;
            for (unsigned x = 0; x < width; x++)
                if (page[y * width + x] != pixels[(h.y + y) * 320 + h.x + x]) {
                    snprintf(text, sizeof text,
                             "replay: frame %u shows %u at window pixel %u, %u where the FLI has %u", frame,
                             page[y * width + x], x, y, pixels[(h.y + y) * 320 + h.x + x]);
                    fuzzfail(text);
                }
        }
        if (palettes && colours != palette) {
            snprintf(text, sizeof text, "replay: frame %u colours differ from the FLI's", frame);
            fuzzfail(text);
        }
    }
    closefli();
}

const char* const windows[8][4] = {
    {nullptr},
    {"0", "0", "320", "200"},
    {"4", "10", "100", "50"},
    {"6", "10", "100", "50"},
    {"8", "0", "317", "200"},
    {"0", "150", "320", "100"},
    {"316", "199"},
    {"400", "0"},
};
const char* const speeds[4] = {nullptr, "-s3", "-s", "-s-32768"};

}  // namespace

const std::string& fuzzfolder()
{
    if (folder.empty()) {
        struct stat st;
        std::string base = stat("/dev/shm", &st) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        if (const char* t = getenv("MVA_FUZZ_TMP"))
            base = t;
        std::string pattern = base + "/mvafuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) == nullptr)
            fuzzfail("cannot make the temporary folder");
        folder = name.data();
        atexit(removefolder);
    }
    return folder;
}

fliresult fuzzfli(const uint8_t* data, size_t size)
{
    const std::string path = fuzzfolder() + "/in.fli";
    writefile(path, data, size);
    fliresult result{openfli(path.c_str()), 0, 0};
    if (result.opened != fliopened) {
        if (result.opened != flinotfli && result.opened != flishortheader)
            fuzzfail("openfli result outside its set");
        if (flihandle() >= 0)
            fuzzfail("openfli refused the file and kept it open");
        return result;
    }
    // Exact sizes, so that the sanitizer sees a byte written past either.
    std::vector<uint8_t> pixels(flipixelbytes, 0), palette(flipalettebytes, 0);
    for (unsigned i = 0; i < fliframecount; i++) {
        result.frame = readframe(pixels.data(), palette.data());
        if (result.frame != frameapplied)
            break;
        result.applied++;
    }
    closefli();
    if (!knownframeresult(result.frame))
        fuzzfail("readframe result outside its set");
    return result;
}

int fuzzbuildmva(const uint8_t* data, size_t size, std::string* console)
{
    const uint8_t control = size > 0 ? data[0] : 0;
    const uint8_t* fli = size > 0 ? data + 1 : data;
    const size_t flisize = size > 0 ? size - 1 : 0;
    const bool nopalettes = control & 1, map = control & 2, bare = control & 0x80;
    const unsigned window = (control >> 2) & 7, speed = (control >> 5) & 3;

    const std::string dir = fuzzfolder();
    unlink((dir + "/in.FLI").c_str());
    unlink((dir + "/in.MVA").c_str());
    unlink((dir + "/out.mva").c_str());
    unlink((dir + "/out.MAP").c_str());
    unlink((dir + "/in.MAP").c_str());
    writefile(dir + "/in.FLI", fli, flisize);

    std::vector<std::string> words = {"buildmva", bare ? dir + "/in" : dir + "/in.FLI"};
    for (int i = 0; i < 4 && windows[window][i]; i++)
        words.push_back(windows[window][i]);
    if (speeds[speed])
        words.push_back(speeds[speed]);
    if (nopalettes)
        words.push_back("-p");
    if (map)
        words.push_back("-m");
    const std::string output = bare ? dir + "/in.MVA" : dir + "/out.mva";
    if (!bare)
        words.push_back(output);
    std::string text;
    const int status = runcommandline(words, text);
    if (console)
        *console = text;

    // Independent of the reader: which files openfli must refuse.
    const bool magic = flisize >= flimagicat + 2 && getle16(fli + flimagicat) == flifilemagic;
    const bool header = magic && flisize >= fliheaderbytes;
    const bool windowrefused = window == 7;
    switch (status) {
    case buildok:
        if (windowrefused || !header)
            fuzzfail("buildmva succeeded on an input it had to refuse");
        {
            const std::vector<uint8_t> file = fuzzreadfile(output);
            mvacheck check{file, 0, !nopalettes, {}};
            check.whole(getle16(fli + fliframesat));
            replaycheck(file, dir + "/in.FLI", !nopalettes);
        }
        if (map) {
            const std::vector<uint8_t> rows = fuzzreadfile(dir + (bare ? "/in.MAP" : "/out.MAP"));
            static const char title[] = "  Offset  Size   No Description\n";
            if (rows.size() < sizeof title - 1 || memcmp(rows.data(), title, sizeof title - 1) != 0)
                fuzzfail("map file without its title line");
        }
        break;
    case buildbadinput:
        if (header || text.find("returned error code") == std::string::npos)
            fuzzfail(("openfli refusal of a good header, or without its message: " + text).c_str());
        break;
    case buildbadframe:
        if (!header || text.find("readframe returned error") == std::string::npos)
            fuzzfail("frame refusal without its message");
        break;
    case buildrefused:
        if (!windowrefused || text.find("does not fit") == std::string::npos)
            fuzzfail("window refusal unexpected or without its message");
        break;
    default: fuzzfail("buildmva exit status outside what this input can cause");
    }
    if (status == buildbadinput || status == buildrefused) {
        // Nothing is created before the input and the window pass.
        struct stat st;
        if (stat(output.c_str(), &st) == 0)
            fuzzfail("an output file created for a refused input");
    }
    return status;
}

namespace {

// showmva at speed 1, so that a file's own speed cannot make a short file play for hours.
mvaresult fuzzshowmva(const std::string& path)
{
    std::string w0 = "showmva", w1 = path, w2 = "1";
    char* argv[] = {w0.data(), w1.data(), w2.data(), nullptr};
    capture c;
    const int status = showmva(3, argv);
    const std::string text = c.end();
    if (status != 0 && text.find("Error: ") == std::string::npos)
        fuzzfail("showmva refused a file without a message");
    if (displaystate.timeron)
        fuzzfail("showmva left the retrace timer running");
    if (mvareader.handle >= 0 || mvareader.streambuffer || mvareader.palettescratch)
        fuzzfail("showmva left the file or its buffers open");
    switch (status) {
    case 0: return {mvaopened, framesalldone, 0};
    case mvanotmva: return {mvanotmva, framesalldone, 0};
    case mvadamaged: return {mvaopened, framedamaged, 0};
    default: fuzzfail("showmva exit status outside what this input can cause");
    }
}

}  // namespace

mvaresult fuzzmva(const uint8_t* data, size_t size)
{
    const std::string path = fuzzfolder() + "/in.mva";
    writefile(path, data, size);
    pcconfig config;
    config.costs = pczerocosts();
    config.timelimit = 600LL * pcnanosecondspersecond;
    pcreset(config);

    // The player reads no reserved header byte, so the last one picks the loop: bit 0 set runs
    // showmva itself, with the retrace timer doing the flips and the palette loads.
    if (size >= mvaheadersize && (data[mvaheadersize - 1] & 1))
        return fuzzshowmva(path);
    vgasetmode(0, 320);
    vgatwopages(200);

    mvaresult result{openmva(path.c_str()), framesalldone, 0};
    if (result.opened != mvaopened) {
        if (result.opened != mvanotmva)
            fuzzfail("openmva result outside what this input can cause");
        if (mvareader.handle >= 0 || mvareader.streambuffer || mvareader.palettescratch)
            fuzzfail("openmva refused the file and left something open");
        return result;
    }
    for (;;) {
        result.last = playframe();
        if (pcgc(gcbitmask) != 0xFF)
            fuzzfail("bit mask not back at FFh after a frame");
        if (result.last != framedrawn)
            break;
        result.drawn++;
        if (result.drawn > mvareader.header.framecount)
            fuzzfail("more frames drawn than the header counts");
        vgaflip(0, 0);
    }
    if (result.last != framesalldone && result.last != framedamaged)
        fuzzfail("playframe result outside its set");
    // A damaged frame ends the animation: the next call must not read on.
    if (result.last == framedamaged && playframe() == framedrawn)
        fuzzfail("a frame drawn after a damaged one");
    closemva();
    if (mvareader.handle >= 0 || mvareader.streambuffer || mvareader.palettescratch)
        fuzzfail("closemva left something open");
    return result;
}

namespace {

// The description, read byte by byte; 0 once it runs out, so every input is an animation.
struct description {
    const uint8_t* p;
    const uint8_t* end;
    unsigned next() { return p < end ? *p++ : 0; }
    unsigned word() { return next() | next() << 8; }
};

}  // namespace

std::vector<uint8_t> fuzzanimation(const uint8_t* data, size_t size)
{
    description d{data, data + size};
    unsigned control = d.next();
    const unsigned frames = 1 + d.next() % 8;
    if (((control >> 2) & 7) == 7)
        control &= ~(7u << 2);  // the refused window: the whole frame instead

    std::vector<uint8_t> out = {(uint8_t)control};
    std::vector<uint8_t> header(fliheaderbytes, 0);
    putle16(&header[flimagicat], flifilemagic);
    putle16(&header[fliframesat], (uint16_t)frames);
    out.insert(out.end(), header.begin(), header.end());

    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> pixels(flipixelbytes, 0), palette(flipalettebytes, 0);
    for (unsigned f = 0; f < frames; f++) {
        const std::vector<uint8_t>* twoback = f >= 2 ? &pictures[f - 2] : nullptr;
        const unsigned ops = d.next() % 8;
        for (unsigned o = 0; o < ops; o++) {
            const unsigned op = d.next() % 6;
            unsigned x = d.word() % 320, y = d.next() % 200, w = 1 + d.next() % 320, h = 1 + d.next() % 200;
            if (x + w > 320)
                w = 320 - x;
            if (y + h > 200)
                h = 200 - y;
            const unsigned a = d.next(), b = d.next();
            switch (op) {
            case 0:  // a rectangle of one colour
            case 2:  // the rectangle as it was two frames before
            case 4:  // a two-colour pattern
            case 5:  // one colour for each plane
                for (unsigned r = y; r < y + h; r++)
                    for (unsigned c = x; c < x + w; c++) {
                        uint8_t& px = pixels[r * 320 + c];
                        if (op == 0)
                            px = (uint8_t)a;
                        else if (op == 2)
                            px = twoback ? (*twoback)[r * 320 + c] : px;
                        else if (op == 4)
                            px = (uint8_t)((r + c) % 2 ? a : b);
                        else
                            px = (uint8_t)(c % 4 == (a & 3) ? b : px);
                    }
                break;
            case 1:  // scattered pixels
                for (unsigned i = 0; i < a % 64; i++)
                    pixels[d.word() % flipixelbytes] = (uint8_t)d.next();
                break;
            case 3:  // a run of colours
                for (unsigned i = 0; i < w % 256 && y + i < 256; i++)
                    for (int k = 0; k < 3; k++)
                        palette[3 * (y + i) + k] = (uint8_t)((a + i * b + k) & 63);
                break;
            }
        }
        pictures.push_back(pixels);
        // Colour chunk with the whole palette (one packet: skip 0, count 0 = 256), copy chunk.
        fli::bytes colours = {1, 0, 0, 0};
        colours.insert(colours.end(), palette.begin(), palette.end());
        const fli::bytes frame = fli::frame({fli::chunk(flicolour, colours), fli::copychunk(pixels.data())});
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

int fuzzarguments(const uint8_t* data, size_t size, std::string* console)
{
    const std::string dir = fuzzfolder();
    static std::vector<uint8_t> fli;
    if (fli.empty()) {
        // Three frames: rectangles, a pattern, pixels put back from two frames before, colours.
        static const uint8_t description[] = {0,  2,  2, 0, 10, 0, 20, 100, 50, 7,  0,  4,   0,   0, 0, 0,
                                              40, 40, 1, 2, 2,  0, 30, 0,   30, 60, 60, 9,   0,   3, 0, 0,
                                              5,  20, 0, 3, 5,  1, 2,  0,   0,  0,  0,  255, 255, 0, 0};
        fli = fuzzanimation(description, sizeof description);
        fli.erase(fli.begin());  // the command line byte
    }
    // Into the folder for this run only: the fuzzer's own paths are relative to where it started.
    const int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(dir.c_str()) != 0)
        fuzzfail("cannot enter the temporary folder");
    struct back {
        int home;
        ~back()
        {
            if (fchdir(home) != 0)
                fuzzfail("cannot go back from the temporary folder");
            close(home);
        }
    } goback{home};
    // Whatever the last run created goes; the input is written anew.
    if (DIR* d = opendir(".")) {
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
                strcmp(e->d_name, "console") != 0)
                unlink(e->d_name);
        closedir(d);
    }
    writefile("in.FLI", fli.data(), fli.size());

    std::vector<std::string> words = {"buildmva", "in"};
    std::string word;
    bool nopalettes = false;
    for (size_t i = 0; i <= size && words.size() < 12; i++) {
        const char c = i < size ? (char)data[i] : 0;
        if (c != 0 && c != ' ') {
            word += c;
            continue;
        }
        if (!word.empty() && word.size() <= 100 && word.find('/') == std::string::npos &&
            word.find('\\') == std::string::npos) {
            words.push_back(word);
            nopalettes = nopalettes || (word[0] == '-' && (word[1] | 0x20) == 'p');
        }
        word.clear();
    }
    std::string text;
    const int status = runcommandline(words, text);
    if (console)
        *console = text;
    switch (status) {
    case buildok: {
        // The output: the one new file that begins with the magic.
        std::vector<uint8_t> file;
        unsigned outputs = 0;
        if (DIR* d = opendir(".")) {
            while (const dirent* e = readdir(d)) {
                if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
                    continue;
                if (strcmp(e->d_name, "in.FLI") == 0 || strcmp(e->d_name, "console") == 0)
                    continue;
                std::vector<uint8_t> f = fuzzreadfile(e->d_name);
                if (f.size() >= 2 && f[0] == 'M' && f[1] == 'V') {
                    file = f;
                    outputs++;
                }
            }
            closedir(d);
        }
        if (outputs != 1)
            fuzzfail("a conversion that left no single output file");
        mvacheck check{file, 0, !nopalettes, {}};
        check.whole(fli[6] | fli[7] << 8);
        replaycheck(file, "in.FLI", !nopalettes);
        break;
    }
    case buildcannotcreate:
        if (text.find("Error opening") == std::string::npos)
            fuzzfail("an output that cannot be created, without its message");
        break;
    case buildrefused:
        if (text.find("does not fit") == std::string::npos && text.find("too long") == std::string::npos &&
            text.find("is the input file") == std::string::npos &&
            text.find("is the output file") == std::string::npos)
            fuzzfail("a refused command line without its message");
        break;
    default: fuzzfail("buildmva exit status outside what a command line can cause");
    }
    return status;
}
