// dos/include/stdio.h: formatted output for the DOS build: printf to standard output (DOS handle
// 1, written out at the end of each call) and buffered text files opened for writing, where "\n"
// goes out as CR LF as DOS text files have it. Conversions: %i %d %u %x %X %s %c %%, with the l
// size, a width and the 0 and - flags. A short write (a full disk) is an error of the file.
#pragma once
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dosfile FILE;
extern FILE* const stdout;

enum { EOF = -1 };
#define EOF EOF

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Into a buffer of room bytes, cut short to fit with its NUL; the length the whole text needs.
int snprintf(char* buffer, size_t room, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, size_t room, const char* format, va_list args);
FILE* fopen(const char* name, const char* mode);  // modes "w" and "wb" (text all the same)
int fprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fputs(const char* text, FILE* file);
int fflush(FILE* file);
int ferror(FILE* file);
int fclose(FILE* file);  // 0, or EOF when a write or the close failed

#ifdef __cplusplus
}
#endif
