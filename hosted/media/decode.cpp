// hosted/media/decode.cpp: FFmpeg's libavformat and libavcodec decode, libswscale converts and
// scales (by area), the picture is laid over black into its place on the screen.
#include "hosted/media/decode.h"
#include "hosted/media/averror.h"
#include "hosted/pictures.h"
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Pictures of a folder: what image2 reads, by extension.
bool picturename(const std::string& name)
{
    std::string ext = std::filesystem::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)tolower(c); });
    for (const char* e :
         {".png", ".gif", ".jpg", ".jpeg", ".bmp", ".tga", ".tif", ".tiff", ".webp", ".ppm", ".pcx", ".qoi"})
        if (ext == e)
            return true;
    return false;
}

constexpr double screenaspect = 4.0 / 3.0;
constexpr int largest = 8192;  // pictures up to 8192 x 8192, as the PNG reader takes

// Everything one decoding holds; released on every way out.
struct decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* torgba = nullptr;
    SwsContext* scale = nullptr;
    ~decoding()
    {
        sws_freeContext(scale);
        sws_freeContext(torgba);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

}  // namespace

fitting fitpicture(int width, int height, int sarnum, int sardenom, fitmode fit, bool window)
{
    fitting f;
    f.cropwidth = width;
    f.cropheight = height;
    placement& p = f.place;
    if (window && width <= screenwidth && height <= screenheight) {
        p.width = width;
        p.height = height;
        p.left = ((screenwidth - width) / 2) & ~3;
        p.top = (screenheight - height) / 2;
        p.scaled = width != screenwidth || height != screenheight;
        return f;
    }
    // A 320 x 200 picture was made for this very screen, whatever pixel shape its file claims.
    double aspect = (double)width / height;
    if (width == screenwidth && height == screenheight)
        aspect = screenaspect;
    else if (sarnum > 0 && sardenom > 0)
        aspect = (double)width * sarnum / ((double)height * sardenom);
    p.scaled = !(width == screenwidth && height == screenheight && fabs(aspect - screenaspect) < 1e-6);
    if (fit == fitletterbox && p.scaled) {
        if (aspect >= screenaspect)
            p.height = std::clamp((int)lround(screenheight * screenaspect / aspect), 1, screenheight);
        else
            p.width = std::clamp((int)lround(screenwidth * aspect / screenaspect), 1, screenwidth);
        p.left = (screenwidth - p.width) / 2;
        p.top = (screenheight - p.height) / 2;
    } else if (fit == fitcrop && p.scaled) {
        if (aspect > screenaspect)
            f.cropwidth = std::clamp((int)lround(width * screenaspect / aspect), 1, width);
        else
            f.cropheight = std::clamp((int)lround(height * aspect / screenaspect), 1, height);
        f.cropx = (width - f.cropwidth) / 2;
        f.cropy = (height - f.cropheight) / 2;
    }
    return f;
}

// videosource with FFmpeg's libraries.
class ffmpegsource final : public videosource {
public:
    ~ffmpegsource() override;
    bool open(std::string& message) override;
    std::vector<std::string> files() const override;
    bool read(const framesink& take, std::string& message) override;

private:
    std::vector<std::string> pictures;  // a folder's, in natural order
    std::string spooled;                // standard input's copy
    bool decodeone(const std::string& name, bool pattern, const framesink& take, double& time, bool& stopped,
                   long limit, std::string& message);
};

videosource* newffmpegsource() { return new ffmpegsource; }

ffmpegsource::~ffmpegsource()
{
    if (!spooled.empty())
        unlink(spooled.c_str());
}

bool ffmpegsource::open(std::string& message)
{
    namespace fs = std::filesystem;
    av_log_set_level(AV_LOG_FATAL);
    std::error_code error;
    if (input == "-") {
        // Read twice, so kept in a file of its own meanwhile.
        const char* dir = getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/mva-stdin-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            message = "cannot keep standard input in \"" + name + "\": " + strerror(errno);
            return false;
        }
        spooled = name;
        char buffer[65536];
        ssize_t got;
        size_t total = 0;
        while ((got = ::read(0, buffer, sizeof buffer)) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || ::write(fd, buffer, (size_t)got) != got) {
                message = std::string("cannot keep standard input: ") + strerror(errno);
                close(fd);
                return false;
            }
            total += (size_t)got;
        }
        close(fd);
        if (total == 0) {
            message = "standard input is empty";
            return false;
        }
        return true;
    }
    if (fs::is_directory(input, error)) {
        for (const fs::directory_entry& e : fs::directory_iterator(input, error))
            if (e.is_regular_file(error) && picturename(e.path().filename().string()))
                pictures.push_back(e.path().string());
        std::sort(pictures.begin(), pictures.end(), naturalless);
        if (pictures.empty()) {
            message = "no pictures (.png, .gif, .jpg, .bmp, ...) in the folder \"" + input + "\"";
            return false;
        }
        return true;
    }
    if (input.find('%') != std::string::npos && numberpattern(input)) {
        int n = fs::exists(numbered(input, 0), error) ? 0 : 1;
        if (!fs::exists(numbered(input, n), error)) {
            message = "no file matches \"" + input + "\" (numbered from 0 or 1)";
            return false;
        }
        return true;
    }
    if (!fs::exists(input, error)) {
        message = "cannot open \"" + input + "\": " + strerror(ENOENT);
        return false;
    }
    return true;
}

std::vector<std::string> ffmpegsource::files() const
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!pictures.empty())
        return pictures;
    if (input == "-")
        return {};
    if (input.find('%') != std::string::npos && numberpattern(input)) {
        std::vector<std::string> out;
        int n = fs::exists(numbered(input, 0), error) ? 0 : 1;
        for (; fs::exists(numbered(input, n), error); n++)
            out.push_back(numbered(input, n));
        return out;
    }
    return {input};
}

bool ffmpegsource::read(const framesink& take, std::string& message)
{
    double time = 0;
    bool stopped = false;
    damaged = 0;
    if (!pictures.empty()) {
        // A folder's pictures have no times of their own: sequencerate a second, as FFmpeg gives a
        // pattern.
        for (size_t i = 0; i < pictures.size() && !stopped; i++) {
            double at = (double)i / sequencerate;
            if (!decodeone(pictures[i], false, take, at, stopped, 1, message))
                return false;
        }
        finish = (double)pictures.size() / sequencerate;
        return true;
    }
    const std::string name = spooled.empty() ? input : spooled;
    const bool pattern = spooled.empty() && input.find('%') != std::string::npos && numberpattern(input);
    return decodeone(name, pattern, take, time, stopped, -1, message);
}

bool ffmpegsource::decodeone(const std::string& name, bool pattern, const framesink& take, double& time,
                             bool& stopped, long limit, std::string& message)
{
    decoding d;
    const std::string shown = name == spooled ? "standard input" : "\"" + name + "\"";
    // Only files: the name is the user's file, never a network address or another protocol, and
    // a playlist inside it cannot reach further.
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    const AVInputFormat* forced = pattern ? av_find_input_format("image2") : nullptr;
    const std::string url = "file:" + name;
    int r = avformat_open_input(&d.format, url.c_str(), forced, &settings);
    av_dict_free(&settings);
    if (r < 0) {
        message = "cannot read " + shown + ": " + averror(r);
        return false;
    }
    if ((r = avformat_find_stream_info(d.format, nullptr)) < 0) {
        message = "cannot read " + shown + ": " + averror(r);
        return false;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
        message = shown + " holds no pictures that FFmpeg can decode";
        return false;
    }
    format = d.format->iformat->name;
    if (format == "flic" && limit < 0) {
        // The frame after the last (the ring frame) leads back to the first, for players that
        // loop; the header counts the frames without it.
        if (FILE* f = fopen(name.c_str(), "rb")) {
            uint8_t head[8];
            if (fread(head, 1, 8, f) == 8 && head[5] == 0xAF && (head[4] == 0x11 || head[4] == 0x12))
                limit = (head[6] | head[7] << 8) > 0 ? head[6] | head[7] << 8 : -1;
            fclose(f);
        }
    }
    AVStream* s = d.format->streams[stream];
    d.codec = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.codec || !d.packet || !d.frame || avcodec_parameters_to_context(d.codec, s->codecpar) < 0) {
        message = "not enough memory to decode " + shown;
        return false;
    }
    if ((r = avcodec_open2(d.codec, codec, nullptr)) < 0) {
        message = "cannot decode " + shown + ": " + averror(r);
        return false;
    }
    const double timebase = av_q2d(s->time_base);
    const double start = s->start_time != AV_NOPTS_VALUE ? s->start_time * timebase : 0;
    std::vector<uint8_t> rgba, scaled, screen((size_t)screenwidth * screenheight * 3);
    long taken = 0;
    double last = -1, lastduration = 0;
    bool failed = false;

    auto picture = [&](AVFrame* f) -> bool {
        const int w = f->width, h = f->height;
        if (w < 1 || h < 1 || w > largest || h > largest) {
            message = shown + ": pictures from 1 x 1 to 8192 x 8192 pixels only, this one is " +
                      std::to_string(w) + " x " + std::to_string(h);
            failed = true;
            return false;
        }
        if (width == 0) {
            width = w;
            height = h;
            AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : s->sample_aspect_ratio;
            fitted = fitpicture(w, h, sar.num, sar.den, fit, window);
        }
        // Frames of another size (a video may change) go into the same place, cropped alike.
        fitting here = fitted;
        if (w != width || h != height) {
            here = fitpicture(w, h, 0, 0, fit, false);
            here.place = fitted.place;
        }
        // Colours of subsampled chroma interpolated, not repeated: repeated chroma puts colour
        // fringes on every edge, which cost a video some 4 dB against its source.
        d.torgba =
            sws_getCachedContext(d.torgba, w, h, (AVPixelFormat)f->format, w, h, AV_PIX_FMT_RGBA,
                                 SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                 nullptr, nullptr, nullptr);
        const placement& p = here.place;
        d.scale = sws_getCachedContext(
            d.scale, here.cropwidth, here.cropheight, AV_PIX_FMT_RGBA, p.width, p.height, AV_PIX_FMT_RGBA,
            SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!d.torgba || !d.scale) {
            message = "cannot convert the pictures of " + shown;
            failed = true;
            return false;
        }
        rgba.resize((size_t)w * h * 4);
        uint8_t* out[4] = {rgba.data(), nullptr, nullptr, nullptr};
        int outstride[4] = {w * 4, 0, 0, 0};
        sws_scale(d.torgba, f->data, f->linesize, 0, h, out, outstride);
        const uint8_t* source = rgba.data();
        if (here.cropwidth != p.width || here.cropheight != p.height) {
            scaled.resize((size_t)p.width * p.height * 4);
            const uint8_t* in[4] = {rgba.data() + ((size_t)here.cropy * w + here.cropx) * 4, nullptr, nullptr,
                                    nullptr};
            int instride[4] = {w * 4, 0, 0, 0};
            uint8_t* to[4] = {scaled.data(), nullptr, nullptr, nullptr};
            int tostride[4] = {p.width * 4, 0, 0, 0};
            sws_scale(d.scale, in, instride, 0, here.cropheight, to, tostride);
            source = scaled.data();
        } else {
            source = rgba.data() + ((size_t)here.cropy * w + here.cropx) * 4;
        }
        const int sourcestride = source == scaled.data() ? p.width : w;
        // Over black: a transparent pixel is black, a half transparent one half as bright.
        std::fill(screen.begin(), screen.end(), 0);
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const uint8_t* c = source + ((size_t)y * sourcestride + x) * 4;
                uint8_t* o = &screen[((size_t)(p.top + y) * screenwidth + p.left + x) * 3];
                for (int k = 0; k < 3; k++)
                    o[k] = c[3] == 255 ? c[k] : (uint8_t)((c[k] * c[3] + 127) / 255);
            }
        // The libraries' own time; a frame without one follows the one before.
        const int64_t stamp = f->best_effort_timestamp;
        const double duration = f->pkt_duration > 0 ? f->pkt_duration * timebase : 0;
        double at = stamp != AV_NOPTS_VALUE ? stamp * timebase - start : (last < 0 ? 0 : last + lastduration);
        if (limit == 1)
            at = time;  // a picture of a folder: its place in the folder
        last = at;
        lastduration = duration;
        finish = std::max(finish, at + duration);
        taken++;
        if (!take(screen, at)) {
            stopped = true;
            return false;
        }
        return limit < 0 || taken < limit;
    };
    auto drain = [&]() -> bool {
        while ((r = avcodec_receive_frame(d.codec, d.frame)) >= 0) {
            const bool more = picture(d.frame);
            av_frame_unref(d.frame);
            if (!more)
                return false;
        }
        return true;
    };
    finish = 0;
    bool going = true;
    while (going && (r = av_read_frame(d.format, d.packet)) >= 0) {
        if (d.packet->stream_index == stream) {
            if (avcodec_send_packet(d.codec, d.packet) < 0)
                damaged++;
            going = drain();
        }
        av_packet_unref(d.packet);
    }
    if (going && r != AVERROR_EOF) {
        message = "cannot read " + shown + ": " + averror(r);
        return false;
    }
    if (going) {
        avcodec_send_packet(d.codec, nullptr);
        drain();
    }
    if (failed)
        return false;
    if (taken == 0 && !stopped) {
        message = shown + " holds no picture that could be decoded";
        return false;
    }
    return true;
}
