// dos/include/unistd.h: reading and closing DOS file handles for the DOS build.
#pragma once
#include <stddef.h>

typedef int ssize_t;

#ifdef __cplusplus
extern "C" {
#endif

ssize_t read(int handle, void* buffer, size_t count);   // bytes read (0 at the end), or -1
int close(int handle);                                  // 0, or -1

#ifdef __cplusplus
}
#endif
