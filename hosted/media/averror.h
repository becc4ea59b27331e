// hosted/media/averror.h: the text FFmpeg's libraries give for one of their error codes, for the
// messages of mva's decoding (make, import) and its video output (render).
#pragma once
#include <string>
extern "C" {
#include <libavutil/error.h>
}

inline std::string averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
