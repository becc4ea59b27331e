// windowcheck: opens the model's window, shows a known picture in mode 13h (left half DAC
// colour 1 pure red, right half colour 2 pure blue) and checks pixels of the window's own
// surface; then F11 and Alt+Enter toggle full screen and reach the program as no key; then a key
// press and closing the window must arrive as BIOS keys; then the same
// picture in a full-screen window. Exit 0 when all is right, 1 when not, 77 when no window can
// be opened.
#include <stdio.h>
#include "modex/hw.h"
#include "pc/pc.h"
#ifdef MVA_HAVE_SDL2
#include <SDL.h>
#endif

int main()
{
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    if (pcopenwindow("pc model window check", 2) != 0)
        return 77;
    hwsetmode(0x13);
    hwoutb(portdacwrite, 1);
    const uint8_t colours[6] = {63, 0, 0, 0, 0, 63};
    for (uint8_t c : colours)
        hwoutb(portdacdata, c);
    for (int y = 0; y < 200; y++)
        hwvideofill(uint16_t(y * 320), 1, 160), hwvideofill(uint16_t(y * 320 + 160), 2, 160);
    pcadvancerefreshes(3);
    int width, height;
    pcwindowsize(&width, &height);
    const struct {
        int x, y;
        int32_t rgb;
    } checks[] = {
        {width / 4, height / 2, 0xFF0000},
        {3 * width / 4, height / 2, 0x0000FF},
        {width / 2 - 4, 4, 0xFF0000},
        {width / 2 + 4, height - 4, 0x0000FF},
    };
    int failures = 0;
    for (const auto& c : checks) {
        int32_t got = pcwindowpixel(c.x, c.y);
        if (got != c.rgb) {
            fprintf(stderr, "window pixel (%i, %i) is %06X, not %06X\n", c.x, c.y, got, c.rgb);
            failures++;
        }
    }
    if (width != 640 || height != 480) {
        fprintf(stderr, "window is %i x %i, not 640 x 480\n", width, height);
        failures++;
    }
#ifdef MVA_HAVE_SDL2
    // F11 and Alt+Enter toggle full screen, for the window alone: the program sees no key.
    const struct {
        SDL_Keycode sym;
        uint16_t mod;
        bool fullscreen;
    } toggles[] = {{SDLK_F11, 0, true},
                   {SDLK_F11, 0, false},
                   {SDLK_RETURN, KMOD_LALT, true},
                   {SDLK_RETURN, KMOD_RALT, false}};
    for (const auto& t : toggles) {
        SDL_Event press{};
        press.type = SDL_KEYDOWN;
        press.key.keysym.sym = t.sym;
        press.key.keysym.mod = t.mod;
        SDL_PushEvent(&press);
        pcadvancerefreshes(3);
        SDL_DisplayMode desktop{};
        SDL_GetDesktopDisplayMode(0, &desktop);
        pcwindowsize(&width, &height);
        const int wantwidth = t.fullscreen ? desktop.w : 640, wantheight = t.fullscreen ? desktop.h : 480;
        uint16_t key = 0;
        if (width != wantwidth || height != wantheight || hwkeyready(&key)) {
            fprintf(stderr, "key %s%s: window %i x %i, key %04X for the program: not %i x %i and none\n",
                    t.mod ? "Alt+" : "", SDL_GetKeyName(t.sym), width, height, key, wantwidth, wantheight);
            failures++;
        }
    }
    // A key and then the close button, as the window system delivers them.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_q;
    SDL_PushEvent(&key);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    pcadvancerefreshes(1);
    uint16_t first = hwreadkey();
    uint16_t second = hwreadkey();
    if (first != 0x1071 || second != 0x011B || !pcwindowclosed()) {
        fprintf(stderr, "keys %04X %04X, closed %i: not q, Esc and closed\n", first, second,
                int(pcwindowclosed()));
        failures++;
    }
#endif
    pcclosewindow();
#ifdef MVA_HAVE_SDL2
    // Full screen: the window takes the desktop's size whatever the scale, and the picture
    // stays 4:3 in its middle (red left of the centre, blue right of it).
    if (pcopenwindow("pc model window check", 1, true) != 0) {
        fprintf(stderr, "no full-screen window\n");
        return 1;
    }
    pcsetwindowtitle("pc model window check, full screen");
    pcadvancerefreshes(3);
    SDL_DisplayMode desktop;
    pcwindowsize(&width, &height);
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0 || width != desktop.w || height != desktop.h) {
        fprintf(stderr, "full-screen window is %i x %i, not the desktop's %i x %i\n", width, height,
                desktop.w, desktop.h);
        failures++;
    }
    const struct {
        int x;
        int32_t rgb;
    } middle[] = {{width / 2 - 8, 0xFF0000}, {width / 2 + 8, 0x0000FF}};
    for (const auto& c : middle) {
        int32_t got = pcwindowpixel(c.x, height / 2);
        if (got != c.rgb) {
            fprintf(stderr, "full-screen pixel (%i, %i) is %06X, not %06X\n", c.x, height / 2, got, c.rgb);
            failures++;
        }
    }
    pcclosewindow();
#endif
    return failures ? 1 : 0;
}
