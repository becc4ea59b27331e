// converter/files.cpp: the converter's calls on a hosted file system (POSIX): the output opened
// (locked for the run) and cut to length, the write loop, the same-file test by device and
// inode, the case-blind look-up by reading the directory.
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

size_t writeout(int handle, const void* data, size_t size)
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
