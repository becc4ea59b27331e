// player/showmva.cpp: the showmva program: command line, Mode X set-up with two pages and the
// retrace timer, the play loop paced in retraces by countticks, and the one tear-down that puts
// the timer and text mode back on every way out. The hosted and the DOS start-up call showmva;
// mva runs the same loop, playanimation, with hooks that watch and steer it.
#include "player/player.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include <stdio.h>
#include <string.h>

volatile int16_t ticks;

// The retrace handler's user routine: one tick per vertical retrace.
void countticks() { ticks = (int16_t)(ticks + 1); }

// A key waits while the BIOS keyboard buffer's head and tail words differ; nothing is taken out.
static int keywaiting() { return hwbiosword(biosdatakeyhead) != hwbiosword(biosdatakeytail); }

// One turn of the pacing wait. Without the retrace timer (it stays off when no frame could be
// measured) nothing would ever count the ticks: count each retrace here instead.
static void pacingturn()
{
    if (displaystate.timeron) {
        hwidle();
        return;
    }
    vgawaitretrace();
    countticks();
}

// Leading white space, one sign, then digits up to the first other character; the low 16 bits
// of the number. No digits: 0.
static int16_t parsespeed(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    int negative = 0;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint16_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = (uint16_t)(value * 10 + (uint16_t)(*text++ - '0'));
    if (negative)
        value = (uint16_t)(0 - value);
    return (int16_t)value;
}

// Copies the name and adds ".MVA" when it has no extension: no dot at all, or the last dot
// stands right before a directory separator. 0 when the name does not fit the 80 bytes.
static int completename(char* name, const char* argument)
{
    size_t length = strlen(argument);
    if (length > filenamesize - 1)
        return 0;
    strcpy(name, argument);
    char* dot = strrchr(name, '.');
    if (!dot || dot[1] == '\\' || dot[1] == '/') {
        if (length + 4 > filenamesize - 1)
            return 0;
        strcat(name, ".MVA");
    }
    return 1;
}

// The hooks of the running playanimation (0: none) and whether they have asked to stop.
static const playhooks* hooks;
static uint8_t stopasked;

static int ask(int where) { return hooks ? hooks->hook(hooks->context, where) : playgo; }

// Whether playback should end at this turn: a waiting key, or with hooks their answer. Once they
// have asked to stop they are not asked again.
static int endasked(int where)
{
    if (!hooks)
        return keywaiting();
    if (!stopasked && ask(where) == playstop)
        stopasked = 1;
    return stopasked;
}

// With hooks, once a flip is done: asks whether to pause there, then at every turn of the pause
// whether to go on. The frame just flipped in stays on display and the ticks go on counting.
static int hookedstop()
{
    if (!stopasked) {
        int answer = ask(playflipped);
        while (answer == playpause) {
            pacingturn();
            answer = ask(playpaused);
        }
        stopasked = answer == playstop;
    }
    return stopasked;
}

int16_t playanimation(const char* name, int16_t speedargument, const playhooks* with)
{
    hooks = with;
    stopasked = 0;
    vgasetmode(0, 320);
    vgastarttimer(1);
    ticks = 0;
    vgasetuserroutine(countticks);
    vgatwopages(200);
    ask(playsetup);
    int16_t result = name ? openmva(name) : (int16_t)mvacannotopen;
    int16_t played = framesalldone;
    if (result == mvaopened) {
        ask(playopened);
        if (speedargument != 0)
            mvareader.header.speed = speedargument;
        // In 32 bits, so that a speed of -32768 does not wrap to a wait of 32767 retraces.
        int32_t wait = (int32_t)mvareader.header.speed - 1;
        for (;;) {
            played = playframe();
            if (played != framedrawn)
                break;
            while (ticks < wait && !endasked(playwaiting))
                pacingturn();
            ask(playflipping);
            vgaflip(0, 0);
            ticks = 0;
            if (!displaystate.timeron)
                countticks();  // a direct flip has waited for the retrace that shows it
            while (displaystate.flippending && !endasked(playwaiting))
                hwidle();
            if (hooks ? hookedstop() : keywaiting())
                break;
        }
        // The last frame has only just been flipped in: leave it on display for as many
        // refreshes as every other frame at this speed before text mode clears video memory.
        // The flip's own handler run has counted one tick already.
        if (played == framesalldone && mvareader.framesdone > 0) {
            int32_t shown = wait > 1 ? wait : 1;
            // Paced by the timer alone the VGA took the flip somewhere between its run and the
            // next, at a retrace the program cannot see: one run more, so that no refresh of the
            // frame is cut short.
            if (timerstate.timerpaced)
                shown++;
            while (ticks <= shown && !endasked(playwaiting))
                pacingturn();
        }
        ask(playended);
        closemva();
    }

    vgastoptimer();
    vgatextmode();
    hooks = 0;
    if (result != mvaopened)
        return result;
    return played == framedamaged ? (int16_t)mvadamaged : (int16_t)0;
}

int showmva(int argc, char** argv)
{
    if (argc < 2) {
        printf("Usage showmva <mva file> [speed]");
        return 1;
    }
    char name[filenamesize];
    int namefits = completename(name, argv[1]);
    int16_t speedargument = argc > 2 ? parsespeed(argv[2]) : 0;
    int16_t status = playanimation(namefits ? name : 0, speedargument, 0);
    // Function 01h first: 00h would drop a key only the enhanced functions know (F11, F12) and
    // then wait for another. When 01h itself has thrown such keys away (the head word moved),
    // the key that ended playback is gone already and a further key stays for the prompt.
    uint16_t key;
    uint16_t head = hwbiosword(biosdatakeyhead);
    if (keywaiting() && hwkeyready(&key) && hwbiosword(biosdatakeyhead) == head)
        hwreadkey();
    if (status != 0)
        printf("Error: %i ", status);
    return status;
}
