// converter/files.cpp: the converter's calls on a hosted file system (POSIX): the output opened
// (locked for the run) and cut to length, the write loop and the output's own writer thread, the
// same-file test by device and inode, the case-blind look-up by reading the directory.
#include "converter/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// A page built without threads (WebAssembly on one thread) writes at once.
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define MVA_WRITER_THREAD 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#endif

// One writer at a time: the output is locked for the run, so that a second run on the same file
// is refused (as an output that cannot be created) instead of writing its frames into the first's.
int openoutput(const char* name)
{
    const int handle = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (handle >= 0 && flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(handle);
        errno = error;
        return -1;
    }
    return handle;
}

bool cutoutput(int handle)
{
    struct stat st;
    if (fstat(handle, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return true;
    const off_t at = lseek(handle, 0, SEEK_CUR);
    if (at < 0)
        return false;
    if (at >= st.st_size)
        return true;
    while (ftruncate(handle, at) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

namespace {

size_t writeall(int handle, const void* data, size_t size)
{
    const uint8_t* p = (const uint8_t*)data;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(handle, p + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += (size_t)written;
    }
    return done;
}

#if defined(MVA_WRITER_THREAD)
// The output's writer: the bytes handed over wait in a ring, which the thread writes out in the
// order given, as much as stands together in one write, once a batch has gathered (small
// records, one write and one wake-up each, cost more than their bytes); the file's position is
// the thread's until the overlap ends. A ring of a few frames of the heaviest kind keeps the
// thread busy while the next frames are worked on; a conversion holds it whatever its length.
struct overlap {
    enum : size_t { ringbytes = 1u << 20, batchbytes = 64u << 10 };
    int handle = -1;
    uint8_t* ring = nullptr;
    off_t base = 0;       // the file position where the overlap began
    size_t handed = 0;    // bytes handed over, counted from base
    size_t made = 0;      // of those, the bytes that reached the file
    bool failed = false;  // a write fell short: nothing more is written
    // made and failed as the thread last left them, for a look without the lock at every frame
    std::atomic<size_t> madeseen{0};
    std::atomic<bool> failedseen{false};
    bool asleep = false;  // the thread waits for a batch
    bool hurry = false;   // someone waits for every byte: no batch to wait for
    bool ending = false;
    std::mutex lock;
    std::condition_variable work, room;  // for the thread; for writeout and the waits
    std::thread writer;

    bool due() const { return handed - made >= batchbytes || ((hurry || ending) && handed > made); }

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            asleep = true;
            work.wait(held, [this] { return due() || ending; });
            asleep = false;
            if (handed == made)
                return;  // ending, and everything written
            const size_t at = made % ringbytes;
            const size_t piece = handed - made < ringbytes - at ? handed - made : ringbytes - at;
            held.unlock();
            const size_t written = writeall(handle, ring + at, piece);
            held.lock();
            made += written;
            failed = written < piece;
            madeseen.store(made, std::memory_order_release);
            failedseen.store(failed, std::memory_order_release);  // after made: final once set
            room.notify_all();
            if (failed) {
                work.wait(held, [this] { return ending; });
                return;
            }
        }
    }

    // Copies the bytes into the ring as room comes free; the bytes taken, 0 once failed.
    size_t take(const uint8_t* p, size_t size)
    {
        std::unique_lock<std::mutex> held(lock);
        size_t done = 0;
        while (done < size && !failed) {
            room.wait(held, [this] { return handed - made < ringbytes || failed; });
            if (failed)
                break;
            const size_t at = handed % ringbytes, free = ringbytes - (handed - made);
            size_t piece = size - done < free ? size - done : free;
            piece = piece < ringbytes - at ? piece : ringbytes - at;
            held.unlock();  // the thread reads only below handed
            memcpy(ring + at, p + done, piece);
            held.lock();
            handed += piece;
            done += piece;
            if (asleep && due())
                work.notify_one();
        }
        return failed ? 0 : done;
    }

    // Where the bytes that reached the file end, after all were written or one failed if wait.
    off_t reached(bool wait, bool& fell)
    {
        if (!wait) {
            fell = failedseen.load(std::memory_order_acquire);
            return base + (off_t)madeseen.load(std::memory_order_acquire);
        }
        std::unique_lock<std::mutex> held(lock);
        if (made < handed && !failed) {
            hurry = true;
            work.notify_one();
            room.wait(held, [this] { return made == handed || failed; });
            hurry = false;
        }
        fell = failed;
        return base + (off_t)made;
    }
};

overlap* overlapped = nullptr;

overlap* overlapof(int handle)
{
    return overlapped != nullptr && overlapped->handle == handle ? overlapped : nullptr;
}
#endif

}  // namespace

size_t writeout(int handle, const void* data, size_t size)
{
#if defined(MVA_WRITER_THREAD)
    if (overlap* o = overlapof(handle))
        return o->take((const uint8_t*)data, size);
#endif
    return writeall(handle, data, size);
}

off_t outputat(int handle)
{
#if defined(MVA_WRITER_THREAD)
    if (overlap* o = overlapof(handle))
        return o->base + (off_t)o->handed;  // handed changes on this side alone
#endif
    return lseek(handle, 0, SEEK_CUR);
}

bool overlapwrites(int handle)
{
#if defined(MVA_WRITER_THREAD)
    struct stat st;
    if (overlapped != nullptr || fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const off_t base = lseek(handle, 0, SEEK_CUR);
    overlap* o = base < 0 ? nullptr : new (std::nothrow) overlap;
    if (o == nullptr)
        return false;
    o->handle = handle;
    o->base = base;
    o->ring = (uint8_t*)malloc(overlap::ringbytes);
    if (o->ring != nullptr) {
        try {
            o->writer = std::thread(&overlap::run, o);
        } catch (...) {
            // no thread to be had: the writes are made at once
        }
    }
    if (!o->writer.joinable()) {
        free(o->ring);
        delete o;
        return false;
    }
    overlapped = o;
    return true;
#else
    (void)handle;
    return false;
#endif
}

off_t outputmade(int handle, bool wait, bool& failed)
{
#if defined(MVA_WRITER_THREAD)
    if (overlap* o = overlapof(handle))
        return o->reached(wait, failed);
#else
    (void)wait;
#endif
    failed = false;
    return lseek(handle, 0, SEEK_CUR);
}

void endoverlap(int handle)
{
#if defined(MVA_WRITER_THREAD)
    overlap* o = overlapof(handle);
    if (o == nullptr)
        return;
    {
        std::lock_guard<std::mutex> held(o->lock);
        o->ending = true;
    }
    o->work.notify_one();
    o->writer.join();  // the thread writes what was handed over before it ends
    overlapped = nullptr;
    free(o->ring);
    delete o;
#else
    (void)handle;
#endif
}

bool samefile(const char* a, const char* b)
{
    if (strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void findextensioncaseblind(char* name)
{
    struct stat st;
    if (stat(name, &st) == 0)
        return;
    char* slash = strrchr(name, '/');
    DIR* d;
    if (slash) {
        // The directory part alone, for a moment: the name has no other room.
        const char kept = slash[1];
        slash[1] = 0;
        d = opendir(name);
        slash[1] = kept;
    } else {
        d = opendir(".");
    }
    if (d == nullptr)
        return;
    char* file = slash ? slash + 1 : name;
    const size_t filelength = strlen(file), baselength = filelength - 4;
    char* best = nullptr;
    while (const dirent* e = readdir(d)) {
        if (strlen(e->d_name) == filelength && memcmp(e->d_name, file, baselength) == 0 &&
            strcasecmp(e->d_name + baselength, file + baselength) == 0 &&
            (best == nullptr || strcmp(e->d_name, best) < 0)) {
            free(best);
            best = strdup(e->d_name);
        }
    }
    closedir(d);
    if (best)
        memcpy(file, best, filelength);
    free(best);
}
