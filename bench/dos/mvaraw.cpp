// bench/dos/mvaraw.cpp: mvaraw <mva file> <raw file>: plays the file on the PC model frame by
// frame and writes every frame it shows as PLAIN13.COM reads them: the 768 DAC bytes, then the
// 320 x 200 pixels row after row. So the plain player gets exactly the frames showmva shows.
#include <cstdio>
#include <vector>

#include "modex/modex.h"
#include "pc/pc.h"
#include "player/player.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "Usage: mvaraw <mva file> <raw file>\n");
        return 1;
    }
    pcconfig config;
    config.costs = pczerocosts();
    pcreset(config);
    vgasetmode(0, 320);
    vgatwopages(200);
    if (openmva(argv[1]) != mvaopened) {
        fprintf(stderr, "mvaraw: cannot read %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "mvaraw: cannot write %s\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> pixels(64000);
    int frames = 0;
    while (playframe() == framedrawn) {
        vgaflip(0, 0);
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                pixels[y * 320 + x] = pcplane(x & 3)[(uint16_t)(displaystate.visiblepage + y * 80 + x / 4)];
        fwrite(pcdac(), 1, 768, out);
        fwrite(pixels.data(), 1, pixels.size(), out);
        frames++;
    }
    closemva();
    vgatextmode();
    if (fclose(out) != 0) {
        fprintf(stderr, "mvaraw: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%d frames\n", frames);
    return 0;
}
