// hosted/mvascan.cpp: the bounded walk over an MVA file: every count and length read from the
// file is checked against the bytes that are really there, and the first byte that the format
// does not allow is reported with its offset.
#include "hosted/mvascan.h"
#include "hosted/mvareader.h"
#include <stdarg.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace {

std::string format(const char* f, ...)
{
    char text[256];
    va_list list;
    va_start(list, f);
    vsnprintf(text, sizeof text, f, list);
    va_end(list);
    return text;
}

}  // namespace

// The bytes of the file being walked: in memory, or read from the file through a small window
// that moves forward with the walk, so that no file, however large, is held whole.
struct bytesource {
    const uint8_t* memory = nullptr;
    FILE* file = nullptr;
    std::vector<uint8_t> window;
    uint64_t windowstart = 0;
    size_t windowlength = 0;
    bool failed = false;  // a read that should have succeeded did not (I/O error, file cut)
    int error = 0;

    uint8_t operator[](uint64_t p)
    {
        if (memory)
            return memory[p];
        if (p - windowstart >= windowlength && !refill(p))
            return 0;
        return window[p - windowstart];
    }
    // The bytes [p, p + n) in one piece, for a walk that reads them straight: in memory, or read
    // into record. nullptr when they cannot be read whole; the byte by byte walk then finds why.
    const uint8_t* piece(uint64_t p, size_t n)
    {
        if (memory)
            return memory + p;
        record.resize(n);
        if (fseeko(file, (off_t)p, SEEK_SET) != 0 || fread(record.data(), 1, n, file) != n)
            return nullptr;
        return record.data();
    }
    std::vector<uint8_t> record;
    // The four bytes of a length field at p, read alone (through stdio's small buffer) rather
    // than by a refill of the window: the record behind it is read in one piece anyway.
    void field(uint64_t p, uint8_t* out)
    {
        if (memory || p - windowstart + 4 <= windowlength) {
            for (int i = 0; i < 4; i++)
                out[i] = (*this)[p + i];
            return;
        }
        errno = 0;
        if (fseeko(file, (off_t)p, SEEK_SET) == 0 && fread(out, 1, 4, file) == 4)
            return;
        if (!failed)
            error = errno;
        failed = true;
        memset(out, 0, 4);
    }
    bool refill(uint64_t p)
    {
        window.resize(1 << 16);
        windowstart = p;
        windowlength = 0;
        errno = 0;
        if (fseeko(file, (off_t)p, SEEK_SET) == 0)
            windowlength = fread(window.data(), 1, window.size(), file);
        if (windowlength == 0) {
            if (!failed)
                error = errno;
            failed = true;
            return false;
        }
        return true;
    }
};

namespace {

// A record read whole, indexed by file offset as the window is.
struct piecebytes {
    const uint8_t* bytes;
    uint64_t start;
    uint8_t operator[](uint64_t p) const { return bytes[p - start]; }
};

// The longest record read in one piece: far above any 320 x 200 frame's.
const uint64_t recordpiece = 1 << 20;

struct walker {
    bytesource& file;
    mvascan& scan;

    bool bad(uint64_t offset, const std::string& what)
    {
        if (!scan.damaged) {
            scan.damaged = true;
            scan.badoffset = offset;
            scan.problem = what;
        }
        return false;
    }

    // The window's quads: positions past them would land outside the window.
    uint32_t windowquads() const
    {
        const mvaheader& h = scan.header;
        return (uint32_t)(h.dx / 4) * (uint32_t)h.dy;
    }

    // One frame record's bytes [begin, end) (after the length field); n is the frame number.
    // Walked in one piece where it can be read whole (a record is a few dozen KB, read straight
    // instead of through the window's checks at every byte), else byte by byte.
    bool frame(int n, uint64_t begin, uint64_t end, mvaframe& record, bool keepchunks)
    {
        if (end - begin <= recordpiece)
            if (const uint8_t* bytes = file.piece(begin, (size_t)(end - begin))) {
                piecebytes straight{bytes, begin};
                return frame(straight, n, begin, end, record, keepchunks);
            }
        return frame(file, n, begin, end, record, keepchunks);
    }

    // Out of line: the walk's loop then has the registers to itself.
    template <typename Bytes>
    [[gnu::noinline]] bool frame(Bytes& file, int n, uint64_t begin, uint64_t end, mvaframe& record,
                                 bool keepchunks)
    {
        // A chunk of opcodes reaches up to the element behind it.
        auto closechunk = [&](uint64_t where) {
            if (keepchunks && !record.chunks.empty() && record.chunks.back().code != chunkpalette)
                record.chunks.back().size = (uint32_t)(where - record.chunks.back().offset);
        };
        // Counted apart from the record and put there once the walk ends, so that the counts stay
        // in registers: every element adds to them.
        mvaload load = record.load;
        const bool narrow = scan.header.dx < mvascreenwidth;
        auto visit = [&](const mvaelement& e) {
            if (e.type == mvarunelement) {
                load.runs++;
                load.singleruns += e.count == 1;
                if (e.kind == opfill)
                    load.filledquads += e.count;
                else if (e.kind == opcopy)
                    (e.code == chunkfullcopy ? load.latchedquads : load.literalquads) += e.count;
                return;
            }
            closechunk(e.offset);
            if (e.type == mvachunkelement) {
                load.chunks++;
                if (keepchunks)
                    record.chunks.push_back({e.offset, 1, e.code, 0, 0});
                return;
            }
            load.palettes++;
            load.colours += e.count;
            // The DAC keeps the low 6 bits of each value; so does every reader of this tool.
            for (uint64_t i = 0; i < 3 * (uint64_t)e.count; i++)
                if (file[e.data + i] > 63 && scan.highcolours++ == 0) {
                    scan.firsthighcolour = e.data + i;
                    scan.firsthighvalue = file[e.data + i];
                }
            if (keepchunks)
                record.chunks.push_back(
                    {e.offset, 3 + 3 * e.count, e.code, e.first, e.first + (int)e.count - 1});
        };
        mvafault fault;
        const bool ok = mvawalkrecord(file, begin, end, windowquads(), visit, fault);
        load.narrowruns = narrow ? load.runs : 0;  // every run of a narrow window is narrow
        record.load = load;
        if (ok) {
            closechunk(end - 1);  // the end byte
            return true;
        }
        // A palette chunk or an end byte closes the chunk before it, even when it is at fault.
        if (fault.kind == mvanoendbyte)
            closechunk(end);
        else if (file[fault.element] == chunkpalette || file[fault.element] == endofframe)
            closechunk(fault.element);
        return bad(fault.offset, format("frame %i: ", n) + mvafaulttext(fault));
    }
};

}  // namespace

namespace {

void walk(bytesource& file, mvascan& scan, const std::function<void(int, const mvaframe&)>& each,
          bool keepchunks)
{
    walker w{file, scan};
    uint8_t head[mvaheadersize] = {};
    const size_t headsize =
        scan.filesize < (uint64_t)mvaheadersize ? (size_t)scan.filesize : (size_t)mvaheadersize;
    for (size_t i = 0; i < headsize; i++)
        head[i] = file[i];
    scan.kind = headsize >= 2 && head[0] == 'M' && head[1] == 'V' ? "" : whatfileis(head, headsize);
    if (!scan.kind.empty()) {
        w.bad(0, "no \"MV\" at the start: not an MVA file but " + scan.kind);
        return;
    }
    if (scan.filesize < mvaheadersize) {
        w.bad(scan.filesize, format("the file ends inside the 32-byte header (%llu bytes)",
                                    (unsigned long long)scan.filesize));
        return;
    }
    mvaheaderunpack(head, &scan.header);
    scan.haveheader = true;
    const mvaheader& h = scan.header;
    if (!mvamagicok(&h))
        return (void)w.bad(0, "no \"MV\" at the start: not an MVA file");
    if (h.x < 0 || h.x % 4 != 0 || h.x >= mvascreenwidth)
        return (void)w.bad(2, format("x %i is not a multiple of 4 from 0 to 316", h.x));
    if (h.y < 0 || h.y >= mvascreenheight)
        return (void)w.bad(4, format("y %i lies outside rows 0 to 199", h.y));
    if (h.dx <= 0 || h.dx % 4 != 0 || h.x + h.dx > mvascreenwidth)
        return (void)w.bad(6,
                           format("dx %i is no width of whole quads inside the screen from x %i", h.dx, h.x));
    if (h.dy <= 0 || h.y + h.dy > mvascreenheight)
        return (void)w.bad(8, format("dy %i is no height inside the screen from y %i", h.dy, h.y));
    if (h.alwaysone != 1)
        return (void)w.bad(10, format("alwaysone is %u, not 1", h.alwaysone));
    const uint64_t size = scan.filesize;
    if ((uint64_t)h.datasize != size - mvaheadersize)
        return (void)w.bad(16, format("datasize says %lu bytes after the header, the file holds %llu",
                                      (unsigned long)h.datasize, (unsigned long long)(size - mvaheadersize)));
    uint64_t p = mvaheadersize;
    mvaframe record;
    for (int n = 0; n < h.framecount; n++) {
        if (p + 4 > size)
            return (void)w.bad(p, format("frame %i: the file ends %s (the header counts %u frames)", n,
                                         p == size ? "before it" : "inside its length field", h.framecount));
        uint8_t length[4];
        file.field(p, length);
        record.offset = p;
        record.length = getle32(length);
        record.chunks.clear();
        record.load = mvaload();
        if (record.length == 0)
            return (void)w.bad(p, format("frame %i: length 0, a record holds at least its end byte", n));
        if (p + 4 + record.length > size)
            return (void)w.bad(p,
                               format("frame %i: length %lu runs past the end of the file (%llu bytes left)",
                                      n, (unsigned long)record.length, (unsigned long long)(size - p - 4)));
        const bool ok = w.frame(n, p + 4, p + 4 + record.length, record, keepchunks);
        scan.framesread++;
        if (each)
            each(n, record);
        if (!ok || file.failed)
            return;
        p += 4 + (uint64_t)record.length;
    }
    if (p != size)
        w.bad(p, h.framecount == 0
                     ? format("framecount is 0 but %llu bytes follow: the conversion stopped early",
                              (unsigned long long)(size - p))
                     : format("%llu bytes follow the last of the %u frames", (unsigned long long)(size - p),
                              h.framecount));
}

}  // namespace

std::string whatfileis(const uint8_t* head, size_t size)
{
    const char* make = ": run `mva make` or `buildmva` first";
    if (size >= 6 && head[4] == 0x11 && head[5] == 0xAF)
        return std::string("an FLI animation") + make;
    if (size >= 6 && head[4] == 0x12 && head[5] == 0xAF)
        return "an FLC animation (buildmva takes FLI only): run `mva make` first";
    if (size >= 4 && memcmp(head, "GIF8", 4) == 0)
        return "a GIF picture: run `mva make` first";
    if (size >= 8 && memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return "a PNG picture: run `mva make` first";
    return "";
}

mvascan scanmva(const std::vector<uint8_t>& file, bool keepchunks)
{
    mvascan scan;
    bytesource source;
    source.memory = file.data();
    scan.filesize = file.size();
    walk(
        source, scan, [&](int, const mvaframe& f) { scan.frames.push_back(f); }, keepchunks);
    return scan;
}

bool scanmvafile(const std::string& path, mvascan& scan, bool keepchunks,
                 const std::function<void(int, const mvaframe&)>& each, std::string& message)
{
    scan = mvascan();
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) {
        message = "cannot open \"" + path + "\": " + strerror(errno);
        return false;
    }
    // Only a regular file has a size to check the header's against; a device such as
    // /dev/zero would be walked for ever.
    struct stat s;
    const char* refusal = nullptr;
    if (fstat(fileno(in), &s) != 0)
        refusal = strerror(errno);
    else if (S_ISDIR(s.st_mode))
        refusal = strerror(EISDIR);
    else if (!S_ISREG(s.st_mode))
        refusal = "not a regular file (a device or a pipe)";
    if (refusal) {
        message = "cannot read \"" + path + "\": " + refusal;
        fclose(in);
        return false;
    }
    bytesource source;
    source.file = in;
    scan.filesize = (uint64_t)s.st_size;
    walk(source, scan, each, keepchunks);
    fclose(in);
    if (source.failed) {
        message = "cannot read \"" + path +
                  "\": " + (source.error ? strerror(source.error) : "it became shorter while it was read");
        return false;
    }
    return true;
}

std::string damagetext(const mvascan& scan)
{
    return format("damaged at byte %llu (0x%llX): ", (unsigned long long)scan.badoffset,
                  (unsigned long long)scan.badoffset) +
           scan.problem;
}
