// hosted/media/video.cpp: MP4 (H.264) and WebM (VP9) through libavformat, libavcodec and
// libswscale: palette pictures made RGB, converted to BT.709 yuv420p in studio range (what
// browsers assume), encoded at a constant quality that keeps pixel art sharp.
#include "hosted/media/video.h"
#include "hosted/media/averror.h"
#include "hosted/pictures.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <vector>

struct videostate {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> rgb;
    std::string name;
    int width = 0, height = 0;
    bool headerwritten = false;
    int64_t lastend = 0;  // the end of the last picture, in units
};

namespace {

void release(videostate* s)
{
    if (!s)
        return;
    if (s->format) {
        if (s->format->pb)
            avio_closep(&s->format->pb);
        avformat_free_context(s->format);
    }
    avcodec_free_context(&s->codec);
    sws_freeContext(s->scaler);
    av_frame_free(&s->frame);
    av_packet_free(&s->packet);
    delete s;
}

}  // namespace

// videowriter with FFmpeg's libraries.
class ffmpegwriter final : public videowriter {
public:
    ~ffmpegwriter() override;
    bool open(const std::string& path, const std::string& name, bool webm, int width, int height,
              int64_t unitnum, int64_t unitden, double rate, std::string& message) override;
    bool add(const uint8_t* pixels, const uint8_t* dac, int64_t time, int64_t duration,
             std::string& message) override;
    bool close(std::string& message) override;

private:
    videostate* state = nullptr;
    bool encode(bool last, std::string& message);
};

videowriter* newffmpegwriter() { return new ffmpegwriter; }

ffmpegwriter::~ffmpegwriter() { release(state); }

namespace {

// The encoder for the picture size and time unit: H.264 or VP9 at a constant quality, BT.709
// studio range as browsers assume.
bool openencoder(videostate& s, const AVCodec* codec, const char* encoder, bool webm, AVRational unit,
                 double rate, std::string& message)
{
    s.codec->width = s.width;
    s.codec->height = s.height;
    s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    s.codec->time_base = unit;
    av_reduce(&s.codec->framerate.num, &s.codec->framerate.den, (int64_t)(rate * 1000 + 0.5), 1000,
              INT32_MAX);
    s.codec->sample_aspect_ratio = AVRational{1, 1};
    s.codec->color_range = AVCOL_RANGE_MPEG;
    s.codec->colorspace = AVCOL_SPC_BT709;
    s.codec->color_primaries = AVCOL_PRI_BT709;
    s.codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    s.codec->gop_size = 250;
    s.codec->thread_count = 0;  // as many as the machine has
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (webm) {
        // Constant quality (no bitrate target), the row threads of libvpx.
        s.codec->bit_rate = 0;
        av_dict_set(&options, "crf", "24", 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "6", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    } else {
        // High profile plays everywhere H.264 does; the animation tuning keeps flat areas and
        // hard edges.
        s.codec->profile = FF_PROFILE_H264_HIGH;
        av_dict_set(&options, "preset", "medium", 0);
        av_dict_set(&options, "tune", "animation", 0);
        av_dict_set(&options, "crf", "16", 0);
    }
    const int error = avcodec_open2(s.codec, codec, &options);
    av_dict_free(&options);
    if (error < 0) {
        message = "cannot write \"" + s.name + "\": the " + encoder + " encoder refused: " + averror(error);
        return false;
    }
    return true;
}

// The file and its header, the stream described as the encoder makes it.
bool openfile(videostate& s, const std::string& path, bool webm, AVRational unit, std::string& message)
{
    avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    s.stream->time_base = unit;
    s.stream->avg_frame_rate = s.codec->framerate;
    int error = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (error < 0) {
        message = "cannot create \"" + s.name + "\": " + averror(error);
        return false;
    }
    AVDictionary* muxing = nullptr;
    if (!webm)
        av_dict_set(&muxing, "movflags", "+faststart", 0);  // playable while it downloads
    error = avformat_write_header(s.format, &muxing);
    av_dict_free(&muxing);
    if (error < 0) {
        message = "cannot write \"" + s.name + "\": " + averror(error);
        return false;
    }
    s.headerwritten = true;
    return true;
}

// The converter from the pictures' RGB to the encoder's YUV, and the frame it fills.
void openconverter(videostate& s)
{
    s.scaler = sws_getContext(s.width, s.height, AV_PIX_FMT_RGB24, s.width, s.height, AV_PIX_FMT_YUV420P,
                              SWS_POINT, nullptr, nullptr, nullptr);
    if (!s.scaler)
        throw std::bad_alloc();
    // Full-range RGB in, BT.709 studio range out.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(s.scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = s.width;
    s.frame->height = s.height;
    s.frame->color_range = AVCOL_RANGE_MPEG;
    s.frame->colorspace = AVCOL_SPC_BT709;
    if (av_frame_get_buffer(s.frame, 0) < 0)
        throw std::bad_alloc();
    s.rgb.resize((size_t)s.width * s.height * 3);
}

}  // namespace

bool ffmpegwriter::open(const std::string& path, const std::string& name, bool webm, int width, int height,
                        int64_t unitnum, int64_t unitden, double rate, std::string& message)
{
    release(state);
    state = new videostate;
    videostate& s = *state;
    s.name = name;
    s.width = width;
    s.height = height;
    const char* encoder = webm ? "libvpx-vp9" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) {
        message = "cannot write \"" + name + "\": this FFmpeg has no " + encoder + " encoder";
        return false;
    }
    // The libraries' own notes stay quiet; what goes wrong is told in mva's words.
    av_log_set_level(AV_LOG_ERROR);
    // The file's name goes in too: the MP4 muxer reopens it to move its index to the front.
    const int error = avformat_alloc_output_context2(&s.format, nullptr, webm ? "webm" : "mp4", path.c_str());
    if (error < 0 || !s.format) {
        message = "cannot write \"" + name + "\": " + averror(error);
        return false;
    }
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.stream || !s.codec || !s.frame || !s.packet)
        throw std::bad_alloc();
    AVRational unit;
    av_reduce(&unit.num, &unit.den, unitnum, unitden, INT32_MAX);
    if (!openencoder(s, codec, encoder, webm, unit, rate, message) || !openfile(s, path, webm, unit, message))
        return false;
    openconverter(s);
    return true;
}

bool ffmpegwriter::encode(bool last, std::string& message)
{
    videostate& s = *state;
    int error = avcodec_send_frame(s.codec, last ? nullptr : s.frame);
    if (error < 0) {
        message = "cannot write \"" + s.name + "\": the encoder failed: " + averror(error);
        return false;
    }
    for (;;) {
        error = avcodec_receive_packet(s.codec, s.packet);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return true;
        if (error < 0) {
            message = "cannot write \"" + s.name + "\": the encoder failed: " + averror(error);
            return false;
        }
        av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
        s.packet->stream_index = s.stream->index;
        error = av_interleaved_write_frame(s.format, s.packet);
        if (error < 0) {
            message = "cannot write \"" + s.name + "\": " + averror(error);
            return false;
        }
    }
}

bool ffmpegwriter::add(const uint8_t* pixels, const uint8_t* dac, int64_t time, int64_t duration,
                       std::string& message)
{
    videostate& s = *state;
    uint8_t colours[768];
    for (int i = 0; i < 768; i++)
        colours[i] = dacto8(dac[i]);
    for (size_t i = 0; i < (size_t)s.width * s.height; i++)
        memcpy(&s.rgb[3 * i], &colours[3 * pixels[i]], 3);
    if (av_frame_make_writable(s.frame) < 0)
        throw std::bad_alloc();
    const uint8_t* planes[1] = {s.rgb.data()};
    const int strides[1] = {3 * s.width};
    sws_scale(s.scaler, planes, strides, 0, s.height, s.frame->data, s.frame->linesize);
    s.frame->pts = time;
    s.frame->pkt_duration = duration;
    s.lastend = time + duration;
    return encode(false, message);
}

bool ffmpegwriter::close(std::string& message)
{
    if (!state)
        return true;
    bool ok = true;
    if (state->headerwritten) {
        ok = encode(true, message);
        const int error = av_write_trailer(state->format);
        if (ok && error < 0) {
            message = "cannot write \"" + state->name + "\": " + averror(error);
            ok = false;
        }
        if (state->format->pb) {
            const int closed = avio_closep(&state->format->pb);
            if (ok && closed < 0) {
                message = "cannot write \"" + state->name + "\": " + averror(closed);
                ok = false;
            }
        }
    }
    release(state);
    state = nullptr;
    return ok;
}
