// bench/dos/frameloads.cpp: frameloads <mva file>: what each frame record asks of the player, one
// line a frame ("frame k bytes chunks runs singles narrow literal filled latched palettes colours",
// k from 1), from the hosted walk of the file: the counts that calibrate.py weighs against the
// cycles each frame took in DOSBox.
#include <stdio.h>

#include <string>

#include "hosted/mvascan.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "Usage: frameloads <mva file>\n");
        return 1;
    }
    mvascan scan;
    std::string message;
    auto each = [](int n, const mvaframe& f) {
        const mvaload& l = f.load;
        printf("frame %d %lu %u %u %u %u %u %u %u %u %u\n", n + 1, (unsigned long)f.length + 4, l.chunks,
               l.runs, l.singleruns, l.narrowruns, l.literalquads, l.filledquads, l.latchedquads, l.palettes,
               l.colours);
    };
    if (!scanmvafile(argv[1], scan, false, each, message)) {
        fprintf(stderr, "frameloads: %s\n", message.c_str());
        return 1;
    }
    if (scan.damaged) {
        fprintf(stderr, "frameloads: %s\n", damagetext(scan).c_str());
        return 2;
    }
    return 0;
}
