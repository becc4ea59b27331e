// pc/window.cpp: the SDL2 front end. Called once per refresh on the model's own thread: shows the
// picture in a 4:3 area of the window with nearest-neighbour scaling, then reads the window's
// events, turning key presses into BIOS keys and closing into Esc; F11 and Alt+Enter toggle full
// screen. Built only with SDL2.
#include <stdio.h>
#include <string.h>
#include "pc/machine.h"

#ifdef MVA_HAVE_SDL2
#include <SDL.h>
#include <vector>

static SDL_Window* window;
static SDL_Surface* canvas;  // 32-bit copy of what the window shows
static bool closed;
static std::vector<int> columns;           // source column of each canvas column
static int windowedwidth, windowedheight;  // the window's size out of full screen

static const uint16_t escape = 0x011B;

// The BIOS word (scan code, ASCII) of a key on a US keyboard.
static uint16_t bioskey(SDL_Keycode key)
{
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (key >= SDLK_a && key <= SDLK_z)
        return uint16_t(letters[key - SDLK_a] << 8 | key);
    if (key >= SDLK_1 && key <= SDLK_9)
        return uint16_t((0x02 + key - SDLK_1) << 8 | key);
    if (key >= SDLK_F1 && key <= SDLK_F10)
        return uint16_t((0x3B + key - SDLK_F1) << 8);
    switch (key) {
    case SDLK_0: return 0x0B30;
    case SDLK_ESCAPE: return escape;
    case SDLK_RETURN: return 0x1C0D;
    case SDLK_BACKSPACE: return 0x0E08;
    case SDLK_TAB: return 0x0F09;
    case SDLK_UP: return 0x48E0;
    case SDLK_DOWN: return 0x50E0;
    case SDLK_LEFT: return 0x4BE0;
    case SDLK_RIGHT: return 0x4DE0;
    default: return 0x3920;  // any other key: a space
    }
}

// F11 or Alt+Enter: full screen on and off.
static bool fullscreenkey(const SDL_KeyboardEvent& key)
{
    return key.keysym.sym == SDLK_F11 ||
           ((key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER) &&
            (key.keysym.mod & KMOD_ALT));
}

// Back from full screen at the window's size before it, which a window system without a
// window manager does not restore by itself.
static void togglefullscreen()
{
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) {
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowResizable(window, SDL_TRUE);  // also when it was opened full screen
        SDL_SetWindowSize(window, windowedwidth, windowedheight);
    } else {
        SDL_GetWindowSize(window, &windowedwidth, &windowedheight);
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
}

static void readevents()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            if (!closed)
                pcpresskey(escape, pc.now);
            closed = true;
        } else if (e.type == SDL_KEYDOWN && fullscreenkey(e.key)) {
            // The window's own key, as in other players: the program never sees it.
            if (!e.key.repeat)
                togglefullscreen();
        } else if (e.type == SDL_KEYDOWN) {
            pcpresskey(bioskey(e.key.keysym.sym), pc.now);
        }
    }
}

static void present(const pcpicture* picture)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface)
        return;
    if (!canvas || canvas->w != surface->w || canvas->h != surface->h) {
        if (canvas)
            SDL_FreeSurface(canvas);
        canvas = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
        if (!canvas)
            return;
    }
    SDL_FillRect(canvas, nullptr, 0);
    if (picture) {
        // The largest 4:3 area that fits, centred.
        int w = canvas->w, h = canvas->w * 3 / 4;
        if (h > canvas->h) {
            h = canvas->h;
            w = canvas->h * 4 / 3;
        }
        int left = (canvas->w - w) / 2, top = (canvas->h - h) / 2;
        uint32_t colours[256];
        for (int i = 0; i < 256; i++) {
            const uint8_t* c = picture->dac + 3 * i;
            uint32_t r = (c[0] << 2) | (c[0] >> 4), g = (c[1] << 2) | (c[1] >> 4),
                     b = (c[2] << 2) | (c[2] >> 4);
            colours[i] = (r << 16) | (g << 8) | b;
        }
        columns.resize(size_t(w));
        for (int x = 0; x < w; x++)
            columns[size_t(x)] = x * picture->width / w;
        int previous = -1;
        uint32_t* previousrow = nullptr;
        for (int y = 0; y < h; y++) {
            int sy = y * picture->height / h;
            uint32_t* row = (uint32_t*)((uint8_t*)canvas->pixels + (top + y) * canvas->pitch) + left;
            if (sy == previous) {
                memcpy(row, previousrow, size_t(w) * 4);
                continue;
            }
            const uint8_t* source = picture->pixels + size_t(sy) * picture->width;
            for (int x = 0; x < w; x++)
                row[x] = colours[source[columns[size_t(x)]]];
            previous = sy;
            previousrow = row;
        }
    }
    SDL_BlitSurface(canvas, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window);
}

int pcopenwindow(const char* title, int scale, bool fullscreen)
{
    if (window)
        return 0;
    // Straight to the window system's own shared-memory images: going through an OpenGL
    // framebuffer costs a software renderer's time on machines without a GPU.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "pc model: no window: %s\n", SDL_GetError());
        return 1;
    }
    if (scale < 1)
        scale = 1;
    windowedwidth = 320 * scale;
    windowedheight = 240 * scale;
    window = SDL_CreateWindow(title ? title : "showmva", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              320 * scale, 240 * scale,
                              fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE);
    if (!window) {
        fprintf(stderr, "pc model: no window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 1;
    }
    closed = false;
    present(nullptr);
    readevents();
    return 0;
}

void pcsetwindowtitle(const char* title)
{
    if (window)
        SDL_SetWindowTitle(window, title ? title : "");
}

void pcclosewindow()
{
    if (!window)
        return;
    if (canvas)
        SDL_FreeSurface(canvas);
    canvas = nullptr;
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void windowframe(const pcpicture* picture)
{
    if (!window)
        return;
    if (!closed)
        present(picture);
    readevents();
}

void windowpump()
{
    if (window)
        readevents();
}

void windowreset() { closed = false; }

bool windowactive() { return window && !closed; }

bool pcwindowclosed() { return closed; }

int32_t pcwindowpixel(int x, int y)
{
    if (!window)
        return -1;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || x < 0 || y < 0 || x >= surface->w || y >= surface->h)
        return -1;
    SDL_LockSurface(surface);
    const uint8_t* p =
        (const uint8_t*)surface->pixels + y * surface->pitch + x * surface->format->BytesPerPixel;
    uint32_t value = 0;
    memcpy(&value, p, surface->format->BytesPerPixel);
    SDL_UnlockSurface(surface);
    uint8_t r, g, b;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return int32_t((r << 16) | (g << 8) | b);
}

void pcwindowsize(int* width, int* height)
{
    int w = 0, h = 0;
    if (window)
        SDL_GetWindowSize(window, &w, &h);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

#else

int pcopenwindow(const char*, int, bool)
{
    fprintf(stderr, "pc model: built without SDL2, no window\n");
    return 1;
}
void pcsetwindowtitle(const char*) { }
void pcclosewindow() { }
void windowframe(const pcpicture*) { }
void windowpump() { }
void windowreset() { }
bool windowactive() { return false; }
bool pcwindowclosed() { return false; }
int32_t pcwindowpixel(int, int) { return -1; }
void pcwindowsize(int* width, int* height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
}

#endif
