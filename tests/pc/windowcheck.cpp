// windowcheck: opens the model's window, shows a known picture in mode 13h (left half DAC
// colour 1 pure red, right half colour 2 pure blue) and checks pixels of the window's own
// surface. Exit 0 when they match, 1 when not, 77 when no window can be opened.
#include <stdio.h>
#include "modex/hw.h"
#include "pc/pc.h"

int main()
{
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    if (pcopenwindow("pc model window check", 2) != 0)
        return 77;
    hwsetmode(0x13);
    hwoutb(port_dacwrite, 1);
    const uint8_t colours[6] = {63, 0, 0, 0, 0, 63};
    for (uint8_t c : colours)
        hwoutb(port_dacdata, c);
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
    pcclosewindow();
    return failures ? 1 : 0;
}
