// dos/dos.h: the real-mode world's own calls, for dos/ and the DOS-only programs built beside
// showmva. The player and the driver never include this: they see only modex/hw.h and the C
// library subset in dos/include/.
#pragma once
#include <stdint.h>
#include <stddef.h>

// ---- DOS files (interrupt 21h); each returns -1 when DOS reports an error -------------------
int doscreate(const char* name);  // function 3Ch, normal attributes
int doswrite(int handle, const void* data, uint16_t count);
int dosopen(const char* name, uint8_t mode);  // function 3Dh
int dosread(int handle, void* data, uint16_t count);
int dosclose(int handle);
// Function 60h: the full name DOS itself gives the file (drive, directory, upper case, . and ..
// resolved) into canonical, 128 bytes; false when DOS refuses the name.
bool dostruename(const char* name, char* canonical);
// Called after every DOS call, when set: flat real mode puts its segment limits back there.
extern void (*dosaftercall)();
// In flat real mode, a buffer below 1 MB through which file data and names above it go to and
// from DOS (none set: such transfers fail).
extern uint8_t* dosbounce;
extern uint32_t dosbouncesize;

// ---- Busy waits ------------------------------------------------------------------------------
// Called at every hwidle turn when set: lets a benchmark take the waits out of its timings
// (MVATIME.COM). Nothing else sets it.
extern "C" void (*dosidlewatch)();

// ---- The segment the program runs in -------------------------------------------------------
uint16_t doscodesegment();

// ---- Start-up --------------------------------------------------------------------------------
// Called by the entry code with the .COM's stack pointer; parses the command tail, installs the
// Ctrl-C and critical-error handlers, runs main and returns its exit status.
extern "C" int dosstart();
// The heap lies from the end of .bss to this many bytes below the initial stack pointer.
enum { dosstackreserve = 4096 };
void dosheapinit(uint32_t start, uint32_t end);
// A second area for the heap, taken when the first has no room (extended memory).
void dosheapadd(uint32_t start, uint32_t end);
// Lays out the memory before anything else runs (sp: the initial stack pointer); -1 to go on,
// or the exit status of a program that cannot run here.
int dosmemory(uint16_t sp);
// Gives back what dosmemory took beyond DOS's own block (extended memory), before the exit.
void dosrelease();
