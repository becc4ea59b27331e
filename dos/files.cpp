// dos/files.cpp: the converter's file system calls (converter/files.h) on DOS. Two names reach
// one file when DOS gives them the same full name (function 60h: drive, directory, upper case,
// "." and ".." resolved), as DOS has no inode to compare; names are blind to case by nature, so
// the extension needs no look-up.
#include "converter/files.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "dos/dos.h"

// DOS empties the file at its creation (function 3Ch); there is no old tail to cut.
int openoutput(const char* name) { return open(name, O_RDWR | O_CREAT | O_TRUNC, 0666); }

bool cutoutput(int) { return true; }

size_t writeout(int handle, const void* data, size_t size)
{
    const uint8_t* p = (const uint8_t*)data;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(handle, p + done, size - done);
        if (written <= 0)
            break;  // DOS wrote nothing more: the disk is full
        done += (size_t)written;
    }
    return done;
}

// One program at a time and no threads: every write is made at once.
off_t outputat(int handle) { return lseek(handle, 0, SEEK_CUR); }

bool overlapwrites(int) { return false; }

off_t outputmade(int handle, bool, bool& failed)
{
    failed = false;
    return lseek(handle, 0, SEEK_CUR);
}

void endoverlap(int) { }

bool samefile(const char* a, const char* b)
{
    if (strcmp(a, b) == 0)
        return true;
    char fulla[128], fullb[128];
    return dostruename(a, fulla) && dostruename(b, fullb) && strcmp(fulla, fullb) == 0;
}

void findextensioncaseblind(char*) { }
