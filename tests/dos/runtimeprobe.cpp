// tests/dos/runtimeprobe.cpp: a DOS program that exercises the real-mode world on its own, before
// any player code: the arguments, printf, the heap, decimal parsing, video memory through
// hw.h (wrap at 64 KB, fills, latch copies), the Ctrl-C and critical-error vectors, and a timer
// handler that runs a routine on a private stack and passes the BIOS its own tick rate.
// Its report goes to standard output; runtime_test.cpp checks it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos/dos.h"
#include "modex/hw.h"

namespace {

// ---- Timer -----------------------------------------------------------------------------------
enum : uint32_t { divisor = 1193 };  // about 1000 interrupts a second
volatile uint32_t interrupts, chained, routineruns;
volatile uint16_t handlerss, routinesp, routineminsp = 0xFFFF;
uint32_t accumulator;
hwvector oldvector;
uint8_t privatestack[256];
volatile uint16_t inroutine;

void routine()
{
    uint16_t sp;
    asm volatile("movw %%sp, %0" : "=r"(sp));
    routinesp = sp;
    if (sp < routineminsp)
        routineminsp = sp;
    routineruns = routineruns + 1;
}

void handler()
{
    interrupts = interrupts + 1;
    uint16_t ss;
    asm volatile("movw %%ss, %0" : "=r"(ss));
    handlerss = ss;
    if (!inroutine) {
        inroutine = 1;
        hwsti();
        hwcallonstack(routine, privatestack + sizeof privatestack);
        hwcli();
        inroutine = 0;
    }
    accumulator += divisor;
    if (accumulator >= 65536) {
        accumulator -= 65536;
        chained = chained + 1;
        hwchain(oldvector);
        return;
    }
    hwoutb(portpic, piceoi);
}

void programpit(uint32_t count)
{
    hwcli();
    hwoutb(portpitcontrol, pitmode2lohi);
    hwoutb(portpit0, (uint8_t)count);
    hwoutb(portpit0, (uint8_t)(count >> 8));
    hwsti();
}

void timercheck()
{
    oldvector = hwgetvector08();
    hwvector ours = hwhandlervector(handler);
    hwcli();
    hwsetvector08(ours);
    hwsti();
    programpit(divisor);
    uint32_t t = hwbiosticks();
    while (hwbiosticks() == t) { }
    uint32_t t0 = hwbiosticks(), i0 = interrupts, c0 = chained;
    while (hwbiosticks() - t0 < 36) { }
    uint32_t i1 = interrupts, c1 = chained;
    hwcli();
    hwsetvector08(oldvector);
    hwsti();
    programpit(0);
    uint32_t expected = 36 * 65536 / divisor;
    uint32_t got = i1 - i0;
    printf("timer interrupts %s chained %lu\n", got + 20 > expected && got < expected + 20 ? "ok" : "off",
           (unsigned long)(c1 - c0));
    uint16_t cs = doscodesegment();
    uint16_t top = (uint16_t)(uintptr_t)(privatestack + sizeof privatestack);
    uint16_t bottom = (uint16_t)(uintptr_t)privatestack;
    printf("handler on own segment %s\n", handlerss == cs ? "yes" : "no");
    printf("routine on private stack %s\n",
           routineruns > 0 && routineminsp >= bottom && routinesp < top ? "yes" : "no");
    printf("vector restored %s\n", hwgetvector08() == oldvector ? "yes" : "no");
}

// ---- Video memory ----------------------------------------------------------------------------
uint8_t pattern(int plane, uint32_t offset) { return (uint8_t)(offset * 7 + (offset >> 8) + plane * 0x35); }

void selectplanes(uint8_t mask) { hwoutw(portseq, (uint16_t)(mask << 8 | seqmapmask)); }
void readplane(uint8_t plane) { hwoutw(portgc, (uint16_t)(plane << 8 | gcreadmap)); }

void videocheck()
{
    hwsetmode(0x13);
    hwoutw(portseq, 0x0604);  // unchained
    hwoutw(portcrtc, 0x0014);
    hwoutw(portcrtc, 0xE317);
    static uint8_t line[256];
    // Every plane gets its own pattern, written in blocks of odd length that run over FFFFh.
    for (int plane = 0; plane < 4; plane++) {
        selectplanes((uint8_t)(1 << plane));
        uint32_t offset = 0xFF01;  // 255 bytes, then wrap
        for (uint32_t done = 0; done < 65536;) {
            uint32_t n = 65536 - done < 251 ? 65536 - done : 251;
            for (uint32_t i = 0; i < n; i++)
                line[i] = pattern(plane, (offset + i) & 0xFFFF);
            hwvideowriteblock((uint16_t)offset, line, n);
            offset = (offset + n) & 0xFFFF;
            done += n;
        }
    }
    uint32_t bad = 0;
    for (int plane = 0; plane < 4; plane++) {
        readplane((uint8_t)plane);
        for (uint32_t o = 0; o < 65536; o++)
            bad += hwvideoread((uint16_t)o) != pattern(plane, o);
    }
    printf("block writes with wrap: %lu bad\n", (unsigned long)bad);

    // Fill 5 bytes from FFFEh in planes 1 and 3: FFFE, FFFF, 0, 1, 2.
    selectplanes(0x0A);
    hwvideofill(0xFFFE, 0xC3, 5);
    bad = 0;
    for (int plane = 0; plane < 4; plane++) {
        readplane((uint8_t)plane);
        for (uint32_t o = 0xFFF0; o < 0x10010; o++) {
            bool filled = (plane & 1) && (o >= 0xFFFE && o < 0x10003);
            bad += hwvideoread((uint16_t)o) != (filled ? 0xC3 : pattern(plane, o & 0xFFFF));
        }
    }
    printf("fill with wrap: %lu bad\n", (unsigned long)bad);

    // Whole-segment fill in all planes, then a pattern back through writeblock.
    selectplanes(0x0F);
    hwvideofill(0, 0x5A, 65536);
    bad = 0;
    for (int plane = 0; plane < 4; plane++) {
        readplane((uint8_t)plane);
        for (uint32_t o = 0; o < 65536; o += 97)
            bad += hwvideoread((uint16_t)o) != 0x5A;
        bad += hwvideoread(0xFFFF) != 0x5A;
    }
    printf("full fill: %lu bad\n", (unsigned long)bad);

    // Latch copy of quads: plane p of 0000h-0FFFh holds p * 16 + (o & 15); copy 4096 quads to
    // FF00h, which wraps to 0F00h, with the bit mask at 00h.
    for (int plane = 0; plane < 4; plane++) {
        selectplanes((uint8_t)(1 << plane));
        for (uint32_t o = 0; o < 0x1000; o++)
            hwvideowrite((uint16_t)(0x2000 + o), (uint8_t)(plane * 16 + (o & 15)));
    }
    selectplanes(0x0F);
    hwoutw(portgc, 0x0008);
    hwvideolatchcopy(0xFF00, 0x2000, 0x1000);
    hwoutw(portgc, 0xFF08);
    bad = 0;
    for (int plane = 0; plane < 4; plane++) {
        readplane((uint8_t)plane);
        for (uint32_t i = 0; i < 0x1000; i++)
            bad += hwvideoread((uint16_t)(0xFF00 + i)) != (uint8_t)(plane * 16 + (i & 15));
        bad += hwvideoread(0x0F00) != 0x5A;
    }
    printf("latch copy with wrap: %lu bad\n", (unsigned long)bad);
    hwsetmode(0x03);
}

// ---- Heap ------------------------------------------------------------------------------------
void heapcheck()
{
    enum { maxblocks = 64 };
    static uint8_t* blocks[maxblocks];
    int n = 0;
    while (n < maxblocks && (blocks[n] = (uint8_t*)malloc(1000)) != nullptr)
        n++;
    bool full = n < maxblocks;
    for (int i = 0; i < n; i++)
        memset(blocks[i], i + 1, 1000);
    bool intact = true;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 1000; j++)
            intact &= blocks[i][j] == (uint8_t)(i + 1);
    for (int i = 0; i < n; i++)
        free(blocks[i]);
    // After freeing, the merged space takes one block as large as the ones before together.
    uint8_t* big = (uint8_t*)malloc((size_t)n * 1000);
    free(big);
    uint8_t* palette = (uint8_t*)malloc(768);
    uint8_t* stream = (uint8_t*)malloc(8192);
    printf("heap blocks of 1000: %s, intact %s, merged %s, player buffers %s, huge %s\n",
           full && n >= 20 ? "runs out" : "never full", intact ? "yes" : "no", big ? "yes" : "no",
           palette && stream ? "yes" : "no", malloc(60000) == nullptr ? "refused" : "given");
    free(stream);
    free(palette);
    free(nullptr);
}

// ---- Vectors ---------------------------------------------------------------------------------
uint32_t vector(uint8_t number)
{
    uint16_t offset, segment;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "=b"(offset), "=r"(segment)
                 : "a"((uint16_t)(0x3500 | number))
                 : "memory", "cc");
    return (uint32_t)segment << 16 | offset;
}

}  // namespace

int main(int argc, char** argv)
{
    // "RUNPROBE state": what another program left behind: the video mode, whether a key waits
    // in the BIOS buffer, and the interrupt 08h vector.
    if (argc == 2 && argv[1][0] == 's' && argv[1][1] == 't' && argv[1][2] == 'a') {
        uint16_t ax = 0x0F00;
        asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                     : "+a"(ax)
                     :
                     : "bx", "cx", "dx", "cc", "memory");
        uint16_t key;
        printf("mode %02x key %s vector08 %08lx\n", ax & 0xFF, hwkeyready(&key) ? "waiting" : "none",
               (unsigned long)hwgetvector08());
        return 0;
    }
    printf("argc %i\n", argc);
    for (int i = 1; i < argc; i++)
        printf("argv[%i] [%s]\n", i, argv[i]);
    printf("program name ends %s\n", strrchr(argv[0], '\\') ? strrchr(argv[0], '\\') + 1 : argv[0]);
    printf("format [%i] [%5i] [%-5i|] [%05i] [%x] [%X] [%4x] [%li] [%u] [%s] [%6s] [%-6s|] [%c] [%%] [%d]\n",
           -42, 42, 42, -42, 0xBEEF, 0xBEEF, 0xA, -2000000000L, 4000000000u, "text", "ab", "ab", 'Z', 0);
    const char* numbers[] = {"  -12x", "+7", "abc", "65537", "-0", "007"};
    for (const char* text : numbers)
        printf("atoi(%s)=%i ", text, atoi(text));
    printf("\n");
    char name[80] = "ANIM";
    strcat(name, ".MVA");
    printf("strings %s %i %s\n", name, (int)strlen(name), strrchr(name, '.'));
    uint16_t cs = doscodesegment();
    printf("ctrl-c handler ours %s, critical error handler ours %s\n",
           vector(0x23) >> 16 == cs ? "yes" : "no", vector(0x24) >> 16 == cs ? "yes" : "no");
    heapcheck();
    videocheck();
    timercheck();
    return argc > 1 ? atoi(argv[1]) : 0;
}
