// converter/files.h: the converter's few calls on the file system that a DOS build makes in its
// own way (its own files.cpp in place of this folder's): the one write loop every file write goes
// through (and, hosted, a writer of its own for the output), the test that two names reach one
// file, and DOS's case-blind look-up of an extension.
#pragma once
#include <stddef.h>
#include <unistd.h>

// Opens the output for reading and writing, created when missing. An existing file keeps its
// bytes until cutoutput ends it behind the last one written: writing over a long file in place
// spares the kernel releasing all its blocks at the open and finding new ones for the same
// bytes. Hosted, the file is locked until the run ends: a second run on the same output gets -1
// too (buildmva's status 4). -1 when it cannot be opened.
int openoutput(const char* name);

// Ends the output at the current position, so that nothing of an earlier file stays behind
// what this run wrote; false when that fails. A device or a pipe is left as it is.
bool cutoutput(int handle);

// Writes size bytes to the open handle and returns how many were written: all of them, or fewer
// when a write failed (a full disk).
size_t writeout(int handle, const void* data, size_t size);

// The output's position: behind the last byte handed to writeout (as lseek tells); -1 on failure.
off_t outputat(int handle);

// Overlapped writes: where the system has threads and the output is a regular file, the
// writes to it from here on are handed to a writer of their own, so that the disk's work runs
// beside the work on the frames after. writeout then takes a copy and returns at once, the whole
// size, or 0 once a write has failed (a full disk, a size limit): what reached the file is told
// by outputmade. False where the writes are made at once as before (DOS, the page).
bool overlapwrites(int handle);

// The output's position behind the bytes that reached the file so far, after waiting for every
// byte handed over when wait is set; failed tells whether a write fell short (no byte behind the
// returned position will reach the file). Without overlapped writes: the position, never failed.
off_t outputmade(int handle, bool wait, bool& failed);

// Waits for the writes handed over and ends the overlap: the handle's position is then behind
// the last byte that reached the file, and writes are made at once again.
void endoverlap(int handle);

// True when the two names reach one file: the same name, or two names (links, another case on a
// case-blind file system) of one existing file.
bool samefile(const char* a, const char* b);

// DOS found anim.fli for "anim": when name, with the ".FLI" the converter appended, does not
// exist, it becomes the entry of its directory that differs from it only in the case of the
// extension (the first such entry in byte order); the name keeps its length.
void findextensioncaseblind(char* name);

// The command line's names, each with its appended extension and the NUL, fit the classic
// buffers of this size; names given to the library may be as long as the system takes.
enum { namebytes = 80 };
