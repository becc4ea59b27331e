// dos/include/stdio.h: formatted output to standard output (DOS handle 1) for the DOS build.
// Conversions: %i %d %u %x %X %s %c %%, with the l size, a width and the 0 and - flags.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
