// hosted/media/decode.h: the source of mva make and mva import: the animations, videos and
// pictures FFmpeg's libraries decode that mva takes (inputkinds: GIF, APNG, MP4, WebM, AVI, FLI
// and FLC, picture sequences by a printf pattern or a folder in natural order, standard input),
// each frame with the time the libraries give it, fitted into the 320 x 200 screen as the 4:3
// display shows it (its pixels 5:6, 1.2 times as tall as wide). Every source is bounded: the
// kinds of file below only, local files only, limits on each picture's size, on all the pixels
// decoded and on the time between two pictures, each checked before the work it bounds.
#pragma once
#include <string>
#include <vector>
#include "hosted/animation.h"

// The kinds of input, by the names of FFmpeg's demuxers that read them (a name of the list is
// enough: "mov" stands for "mov,mp4,m4a,3gp,3g2,mj2"), and the file name endings they carry.
// Nothing else is opened: no playlist, no network, no device, no list of other files.
struct inputkind {
    const char* demuxer;
    const char* endings;  // space-separated, lower case
};
inline constexpr inputkind inputkinds[] = {
    {"gif", "gif"},
    {"apng", "apng png"},
    {"mov", "mp4 m4v mov"},
    {"matroska", "mkv webm"},
    {"avi", "avi"},
    {"flic", "fli flc"},
    {"ogg", "ogv"},
    {"mpeg", "mpg mpeg"},
    {"mpegvideo", "mpg mpeg m1v m2v"},  // an MPEG video stream alone, as older encoders left it
    {"yuv4mpegpipe", "y4m"},
    // Pictures, one by one or as a sequence (image2 reads patterns and names it knows).
    {"image2", "png jpg jpeg bmp tga tif tiff webp ppm pgm pcx qoi"},
    {"png_pipe", "png"},
    {"jpeg_pipe", "jpg jpeg"},
    {"bmp_pipe", "bmp"},
    {"tiff_pipe", "tif tiff"},
    {"webp_pipe", "webp"},
    {"ppm_pipe", "ppm"},
    {"pgm_pipe", "pgm"},
    {"pcx_pipe", "pcx"},
    {"qoi_pipe", "qoi"},
};

// The bounds every source gets unless told otherwise; the README states them.
constexpr long long defaultmaxpixels = 20000000000LL;  // frames x width x height, one reading
constexpr long long largestpicture = 4096LL * 4096;    // pixels of one picture (and 8192 a side)
constexpr double defaultmaxgap = 60;                   // seconds between two pictures
constexpr double defaultinputwait = 30;                // seconds standard input may stay silent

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

// What went wrong in a source FFmpeg reported damaged: how often, the first picture it hit
// (counted from 1) and the libraries' own words for it.
struct damagereport {
    long faults = 0;
    long picture = 0;
    std::string reason;
    long counted = 0;  // the pictures the container says it holds (0: not said)
};

struct videosource : animationsource {
    std::string input;  // as given: a file, a pattern, a folder or - (standard input)
    std::string spool;  // for -: the file that holds standard input's copy (spoolinput)
    fitmode fit = fitletterbox;
    bool window = false;
    bool samesize = false;   // a picture of another size than the first is refused (import)
    bool keepgoing = false;  // damage is counted and skipped, not a refusal
    long long maxpixels = defaultmaxpixels;
    long long maxpicture = largestpicture;  // pixels of one picture
    double maxgap = defaultmaxgap;
    double longest = 0;  // > 0: a source that lasts longer (in seconds) is refused

    // Known after the first read.
    int width = 0, height = 0;
    fitting fitted;
    std::string format;     // "gif", "mov,mp4,...", as the libraries name it
    bool sequence = false;  // pictures with no times of their own: a pattern, a folder, one picture
    double finish = 0;
    damagereport damage;
    bool damaged = false;  // read failed because the source is damaged (else: refused or unreadable)

    // Finds what input names: the folder's pictures in natural order, the pattern's files, the
    // file; false with message when there is nothing to read or it is not a file mva reads.
    virtual bool open(std::string& message) = 0;
    // The files read, for the check that no output is one of them.
    virtual std::vector<std::string> files() const = 0;
    double end() const override { return finish; }
};

// The module's source (see ffmpeg.h), deleted by the caller.
videosource* newffmpegsource();
