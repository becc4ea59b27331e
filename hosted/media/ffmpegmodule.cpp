// hosted/media/ffmpegmodule.cpp: the entry point of the module that holds the code using FFmpeg's
// libraries (decode.cpp, video.cpp), see ffmpeg.h.
#include "hosted/media/ffmpeg.h"

extern "C" __attribute__((visibility("default"))) const ffmpegparts* mvaffmpegparts()
{
    static const ffmpegparts parts = {newffmpegsource, newffmpegwriter};
    return &parts;
}
