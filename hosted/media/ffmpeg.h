// hosted/media/ffmpeg.h: FFmpeg's libraries, for the commands that decode or encode with them
// (make, render to MP4 or WebM). They bring some 150 shared libraries with them, whose loading
// would otherwise be most of the start-up of every other command (verify, info, play), so the
// code that uses them is a module of its own, loaded on first use: from the program's build
// folder when the program runs from there, else from the installation's library folder beside
// the program's own. The commands see the module's classes through the abstract videosource and
// videowriter, whose methods run the module's code.
#pragma once
#include <string>

#include "hosted/media/decode.h"
#include "hosted/media/video.h"

// What the module gives: new objects of its classes, to be deleted by the caller.
struct ffmpegparts {
    videosource* (*newsource)();
    videowriter* (*newwriter)();
};

// The module's one entry point, looked up by this name.
#define MVA_FFMPEG_ENTRY "mvaffmpegparts"
extern "C" const ffmpegparts* mvaffmpegparts();

// The parts, the module loaded on the first call; null with a message when it cannot be.
const ffmpegparts* loadffmpeg(std::string& message);
