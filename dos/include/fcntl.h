// dos/include/fcntl.h: opening files through DOS for the DOS build. DOS files are always binary,
// so O_BINARY is 0 here as in the DOS compilers' libraries.
#pragma once

enum {
    O_RDONLY = 0,
    O_BINARY = 0,
};
#define O_RDONLY O_RDONLY
#define O_BINARY O_BINARY

#ifdef __cplusplus
extern "C" {
#endif

int open(const char* path, int flags, ...);   // a DOS handle, or -1

#ifdef __cplusplus
}
#endif
