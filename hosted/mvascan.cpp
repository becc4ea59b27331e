// hosted/mvascan.cpp: the bounded walk over an MVA file: every count and length read from the
// file is checked against the bytes that are really there, and the first byte that the format
// does not allow is reported with its offset.
#include "hosted/mvascan.h"
#include "hosted/mvareader.h"
#include <stdarg.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

// Without threads (the page's WebAssembly on one thread) the frames are walked one after another.
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define MVA_WALK_THREADS 1
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#endif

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

// What stands between one frame record and the next: the file ending inside or before its
// length field, a length of 0 or past the end. "" when the record at p is whole; else the
// problem, to be reported at p.
std::string recordbounds(bytesource& file, const mvascan& scan, int n, uint64_t p, uint32_t& length)
{
    const uint64_t size = scan.filesize;
    if (p + 4 > size)
        return format("frame %i: the file ends %s (the header counts %u frames)", n,
                      p == size ? "before it" : "inside its length field", scan.header.framecount);
    uint8_t field[4];
    file.field(p, field);
    length = getle32(field);
    if (length == 0)
        return format("frame %i: length 0, a record holds at least its end byte", n);
    if (p + 4 + length > size)
        return format("frame %i: length %lu runs past the end of the file (%llu bytes left)", n,
                      (unsigned long)length, (unsigned long long)(size - p - 4));
    return "";
}

#if defined(MVA_WALK_THREADS)
// The frame records walked on three helper threads, in turn, each helper with a view
// of the file and counts of its own; the walk takes their results in frame order, so that the
// scan, the first fault and every call of each are those of a walk of one record after another.
// A busy file's walk (tens of thousands of elements a frame) then takes a third of the time.
class helperwalk {
public:
    struct job {
        int n = -1;
        uint64_t begin = 0, end = 0;
        mvaframe record;
        mvascan local;  // the header in; the high colours and the fault out
        bool ok = true, failed = false;
        int error = 0;
        bool done = false;
    };
    static const int count = 3;  // helpers
    static const int ring = 12;

    helperwalk(const std::string& path, const mvascan& scan, bool keepchunks) : keepchunks(keepchunks)
    {
        for (int k = 0; k < count; k++) {
            files[k] = fopen(path.c_str(), "rb");
            if (!files[k])
                usable = false;
        }
        for (job& j : jobs)
            j.local.header = scan.header, j.local.filesize = scan.filesize;
        if (usable)
            for (int k = 0; k < count; k++)
                helpers[k] = std::thread([this, k] { work(k); });
    }
    ~helperwalk()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        posted.notify_all();
        for (std::thread& t : helpers)
            if (t.joinable())
                t.join();
        for (FILE* f : files)
            if (f)
                fclose(f);
    }
    bool usable = true;  // every view of the file opened

    // Frame n's record [begin, end), its length field at offset: handed to its helper.
    void post(int n, uint64_t offset, uint32_t length, uint64_t begin, uint64_t end)
    {
        job& j = jobs[n % ring];
        j.n = n;
        j.begin = begin;
        j.end = end;
        j.record.offset = offset;
        j.record.length = length;
        j.record.chunks.clear();
        j.record.load = mvaload();
        {
            std::lock_guard<std::mutex> hold(lock);
            j.done = false;
            postedup = n + 1;
        }
        posted.notify_all();
    }
    // Frame n's result, once its helper is done with it.
    job& result(int n)
    {
        job& j = jobs[n % ring];
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&] { return j.done && j.n == n; });
        return j;
    }

private:
    bool keepchunks;
    FILE* files[count] = {};
    std::thread helpers[count];
    job jobs[ring];
    std::mutex lock;
    std::condition_variable posted, finished;
    int postedup = 0;  // frames posted so far
    bool stopping = false;

    void work(int k)
    {
        bytesource source;
        source.file = files[k];
        for (int n = k;; n += count) {
            {
                std::unique_lock<std::mutex> hold(lock);
                posted.wait(hold, [&] { return stopping || postedup > n; });
                if (stopping)
                    return;
            }
            job& j = jobs[n % ring];
            mvascan& local = j.local;
            local.highcolours = 0;
            local.damaged = false;
            source.failed = false;
            source.error = 0;
            walker w{source, local};
            j.ok = w.frame(n, j.begin, j.end, j.record, keepchunks);
            j.failed = source.failed;
            j.error = source.error;
            {
                std::lock_guard<std::mutex> hold(lock);
                j.done = true;
            }
            finished.notify_all();
        }
    }
};

// walk's loop over the records with the helpers: false when the walk ends here (a fault, or the
// file failed), true when every frame was walked and p stands behind the last.
bool walkbyhelpers(helperwalk& helpers, bytesource& file, mvascan& scan, walker& w,
                   const std::function<void(int, const mvaframe&)>& each, uint64_t& p)
{
    const int frames = scan.header.framecount;
    int posted = 0, taken = 0;
    std::string stop;  // a bound the walk met at frame posted: reported once the frames before are in
    uint64_t stopat = 0;
    while (taken < frames) {
        while (stop.empty() && posted < frames && posted - taken < helperwalk::ring) {
            uint32_t length = 0;
            stop = recordbounds(file, scan, posted, p, length);
            if (!stop.empty()) {
                stopat = p;
                break;
            }
            helpers.post(posted, p, length, p + 4, p + 4 + length);
            p += 4 + (uint64_t)length;
            posted++;
        }
        if (taken == posted)
            break;
        helperwalk::job& j = helpers.result(taken);
        scan.framesread++;
        if (j.local.highcolours) {
            if (scan.highcolours == 0) {
                scan.firsthighcolour = j.local.firsthighcolour;
                scan.firsthighvalue = j.local.firsthighvalue;
            }
            scan.highcolours += j.local.highcolours;
        }
        if (!j.ok)
            w.bad(j.local.badoffset, j.local.problem);
        if (j.failed && !file.failed) {
            file.failed = true;
            file.error = j.error;
        }
        if (each)
            each(taken, j.record);
        if (!j.ok || file.failed)
            return false;
        taken++;
    }
    if (!stop.empty()) {
        w.bad(stopat, stop);
        return false;
    }
    return true;
}
#endif

void walkend(walker& w, const mvascan& scan, uint64_t p);

// path: the file's name, for the helpers' views of it; without one the records are walked here.
void walk(bytesource& file, mvascan& scan, const std::function<void(int, const mvaframe&)>& each,
          bool keepchunks, [[maybe_unused]] const std::string* path = nullptr)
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
#if defined(MVA_WALK_THREADS)
    if (path && h.framecount > 1) {
        helperwalk helpers(*path, scan, keepchunks);
        if (helpers.usable) {
            if (walkbyhelpers(helpers, file, scan, w, each, p))
                walkend(w, scan, p);
            return;
        }
    }
#endif
    mvaframe record;
    for (int n = 0; n < h.framecount; n++) {
        uint32_t length = 0;
        const std::string problem = recordbounds(file, scan, n, p, length);
        if (!problem.empty())
            return (void)w.bad(p, problem);
        record.offset = p;
        record.length = length;
        record.chunks.clear();
        record.load = mvaload();
        const bool ok = w.frame(n, p + 4, p + 4 + record.length, record, keepchunks);
        scan.framesread++;
        if (each)
            each(n, record);
        if (!ok || file.failed)
            return;
        p += 4 + (uint64_t)record.length;
    }
    walkend(w, scan, p);
}

// Bytes behind the last frame: a conversion that stopped early, or a header that counts too few.
void walkend(walker& w, const mvascan& scan, uint64_t p)
{
    const mvaheader& h = scan.header;
    const uint64_t size = scan.filesize;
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
    walk(source, scan, each, keepchunks, &path);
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
