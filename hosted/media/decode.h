// hosted/media/decode.h: the source of mva make: anything FFmpeg's libraries decode (GIF, APNG,
// video files, FLI and FLC, image sequences by a printf pattern or a folder in natural order,
// standard input), each frame with the time the libraries give it, fitted into the 320 x 200
// screen as the 4:3 display shows it (its pixels 5:6, 1.2 times as tall as wide).
#pragma once
#include <string>
#include <vector>
#include "hosted/animation.h"

enum fitmode { fitletterbox, fitcrop, fitstretch };

// Where a picture goes: the part of the source taken (crop) and its place on the screen.
struct fitting {
    int cropx = 0, cropy = 0, cropwidth = 0, cropheight = 0;
    placement place;
};
// sarnum / sardenom: the source's pixel shape (0 when unknown: square); a 320 x 200 picture is
// the screen's own. window: a picture that fits the screen stays pixel for pixel, at a column
// that is a multiple of 4 (the MVA window's quads).
fitting fitpicture(int width, int height, int sarnum, int sardenom, fitmode fit, bool window);

struct videosource : animationsource {
    std::string input;  // as given: a file, a pattern, a folder or - (standard input)
    fitmode fit = fitletterbox;
    bool window = false;

    // Known after the first read.
    int width = 0, height = 0;
    fitting fitted;
    std::string format;  // "gif", "mov,mp4,...", as the libraries name it
    double finish = 0;
    long damaged = 0;  // packets the decoder refused (skipped)

    // Finds what input names: the folder's pictures, standard input copied to a file (it is read
    // twice); false with message when there is nothing to read.
    virtual bool open(std::string& message) = 0;
    // The files read, for the check that no output is one of them.
    virtual std::vector<std::string> files() const = 0;
    double end() const override { return finish; }
};

// The module's source (see ffmpeg.h), deleted by the caller.
videosource* newffmpegsource();
