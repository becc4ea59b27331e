// tools/showmva/main.cpp: showmva on a modern machine. The modelled PC stands behind hw.h:
// with a display (DISPLAY set and the window front end built in) the model runs on the host's
// clock and shows its pictures in a window, where a key or closing the window stops playback;
// without one it runs headless on the virtual clock and the animation plays to its end at once.
#include "hosted/playahead.h"
#include "pc/pc.h"
#include "player/player.h"
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    pcconfig config;
    config.timelimit = 0;  // an animation may play for hours of model time
    const char* display = getenv("DISPLAY");
    bool window = false;
    if (argc >= 2 && display && *display) {
        config.clock = pcrealtime;
        pcreset(config);
        window = pcopenwindow("showmva", 3) == 0;  // 960 x 720
    }
    if (!window) {
        config.clock = pcvirtual;
        pcreset(config);
    }
    playahead(true);  // the frames decoded ahead on other cores: the same calls, the same pictures
    int status = showmva(argc, argv);
    fflush(stdout);
    if (window)
        pcclosewindow();
    return status;
}
