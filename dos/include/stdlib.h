// dos/include/stdlib.h: allocation inside the program's 64 KB segment and decimal parsing for the
// DOS build. malloc returns a null pointer when the segment has no room left.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* malloc(size_t size);
void free(void* block);
int atoi(const char* text);
long strtol(const char* text, char** end, int base);   // bases 0, 8, 10 and 16

#ifdef __cplusplus
}
#endif
