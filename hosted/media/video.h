// hosted/media/video.h: the video files of mva render, made with FFmpeg's libraries in the form
// every browser and phone plays: MP4 of H.264 (High profile, yuv420p, the index at the front
// for streaming) or WebM of VP9 (yuv420p). Pictures are 8-bit colour indices with their 6-bit
// DAC colours, each with its time on the display's own timeline.
#pragma once
#include <stdint.h>
#include <string>

class videowriter {
public:
    videowriter() = default;
    videowriter(const videowriter&) = delete;
    videowriter& operator=(const videowriter&) = delete;
    virtual ~videowriter() = default;

    // path: the file to write (a temporary name: the container is given by webm); name: the
    // output as the user named it, for messages. The timeline counts in units of unitnum /
    // unitden seconds (one refresh: framedots / dotclock); rate is the average pictures per
    // second, for players' information. Width and height must be even (4:2:0 chroma).
    virtual bool open(const std::string& path, const std::string& name, bool webm, int width, int height,
                      int64_t unitnum, int64_t unitden, double rate, std::string& message) = 0;
    // A picture shown from time (in units) for duration units.
    virtual bool add(const uint8_t* pixels, const uint8_t* dac, int64_t time, int64_t duration,
                     std::string& message) = 0;
    // Drains the encoder and finishes the file; false with a message when it cannot.
    virtual bool close(std::string& message) = 0;
};

// The module's writer (see ffmpeg.h), deleted by the caller.
videowriter* newffmpegwriter();
