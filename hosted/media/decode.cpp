// hosted/media/decode.cpp: FFmpeg's libavformat and libavcodec decode, libswscale converts (with
// the matrix and range the video says) and scales (by area), the picture is laid over black into
// its place on the screen. What the libraries report (refused packets, decoding errors, their
// error messages) is damage.
#include "hosted/media/decode.h"
#include "hosted/media/averror.h"
#include "hosted/media/scaling.h"
#include "hosted/pictures.h"
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr double screenaspect = 4.0 / 3.0;
constexpr int largestside = 8192;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
    return s;
}

// Whether word stands in a list of words split by separator ("gif,apng" or "png jpg").
bool inlist(const std::string& list, const std::string& word, char separator)
{
    size_t from = 0;
    while (from <= list.size()) {
        size_t to = list.find(separator, from);
        if (to == std::string::npos)
            to = list.size();
        if (list.compare(from, to - from, word) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

// Pictures of a folder: what image2 reads, by their endings.
bool picturename(const std::string& name)
{
    const std::string ext = lower(std::filesystem::path(name).extension().string());
    for (const inputkind& k : inputkinds)
        if (strcmp(k.demuxer, "image2") == 0)
            return ext.size() > 1 && inlist(k.endings, ext.substr(1), ' ');
    return false;
}

// Whether FFmpeg's name for a demuxer ("mov,mp4,m4a,3gp,3g2,mj2") is one of inputkinds.
bool allowed(const char* name)
{
    for (const inputkind& k : inputkinds)
        if (inlist(name, k.demuxer, ','))
            return true;
    return false;
}

std::string allowedlist()
{
    std::string list;
    for (const inputkind& k : inputkinds) {
        if (!list.empty())
            list += ',';
        list += k.demuxer;
    }
    return list;
}

std::string count(long long n)
{
    const std::string digits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ' ';
        s += digits[i];
    }
    return s;
}

// The libraries' error messages while a source is read: the first one is the reason given for
// the damage. Decoder threads log too, hence the lock.
std::mutex logged;
std::string firsterror;
bool errorseen = false;

void keeperrors(void* object, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    int prefix = 0;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const size_t bracket = text.rfind("] ");  // "[gif @ 0x...] text": the text
    if (bracket != std::string::npos)
        text.erase(0, bracket + 2);
    std::lock_guard<std::mutex> hold(logged);
    if (!errorseen)
        firsterror = text;
    errorseen = true;
}

// The matrix (SWS_CS_...) and range a video's YUV is read with.
struct videocolours {
    int matrix = SWS_CS_ITU601;
    bool fullrange = false;
};

// Everything one decoding holds; released on every way out.
struct decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    threadedscaler towhole, scale;  // to the picture at its own size, and from it into its place
    AVStream* stream = nullptr;
    int index = -1;
    std::string name, shown;  // the file read; the input in messages
    double timebase = 0, start = 0;
    std::vector<uint8_t> whole, scaled, screen;  // at its own size (RGBA or 4:4:4), in its place, the screen
    decoding()
    {
        std::lock_guard<std::mutex> hold(logged);
        errorseen = false;
        firsterror.clear();
        av_log_set_callback(keeperrors);
    }
    ~decoding()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        av_log_set_callback(av_log_default_callback);
    }
};

// The sizes the container and the codec parameters give, held to the limits before a picture
// is decoded; 0 sizes are not known yet.
bool checksize(int w, int h, long long most, const std::string& shown, std::string& message)
{
    if (w < 0 || h < 0 || w > largestside || h > largestside || (long long)w * h > most) {
        message = shown + " has pictures of " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels: mva takes pictures of at most 8192 pixels a side and " + count(most) + " pixels" +
                  (most == largestpicture ? " (4096 x 4096)" : "");
        return false;
    }
    return true;
}

// What the first bytes of name are, as FFmpeg's probe tells them: the bytes are read, nothing
// is decoded. A name that is not a regular file (a pipe, a device) is refused here, before
// anything waits on it.
const AVInputFormat* probefile(const std::string& name, long long most, const std::string& shown,
                               std::string& message)
{
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        message = "cannot open " + shown + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        message = "cannot read " + shown +
                  ": not a regular file (a pipe, a device or a socket); to read a pipe, give - and "
                  "feed it to standard input";
        return nullptr;
    }
    // As the libraries probe: more of the file while the guess is weak, up to 1 MiB, the bytes
    // behind the part read zero.
    const AVInputFormat* found = nullptr;
    std::vector<uint8_t> head;
    ssize_t got = 0;
    for (size_t size = 2048;; size *= 2) {
        head.assign(size + AVPROBE_PADDING_SIZE, 0);
        got = pread(fd, head.data(), size, 0);
        if (got <= 0)
            break;
        AVProbeData probe = {name.c_str(), head.data(), (int)got, ""};
        int score = 0;
        found = av_probe_input_format3(&probe, 1, &score);
        if (score > AVPROBE_SCORE_RETRY || (size_t)got < size || size >= (1 << 20))
            break;
    }
    const int error = errno;
    close(fd);
    if (got <= 0) {
        message = got == 0 ? shown + " is empty" : "cannot read " + shown + ": " + strerror(error);
        return nullptr;
    }
    // A PNG's size stands in its first chunk; the libraries learn it only by decoding.
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    if (got >= 24 && memcmp(head.data(), png, 8) == 0 && memcmp(&head[12], "IHDR", 4) == 0) {
        auto big = [&](int at) {
            return (uint32_t)head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
        };
        if (!checksize((int)std::min(big(16), 1u << 30), (int)std::min(big(20), 1u << 30), most, shown,
                       message))
            return nullptr;
    }
    if (found == nullptr) {
        message = "cannot read " + shown + ": " + averror(AVERROR_INVALIDDATA);
        return nullptr;
    }
    if (!allowed(found->name)) {
        message = "cannot read " + shown + ": it is " + (found->long_name ? found->long_name : found->name) +
                  " (FFmpeg's \"" + found->name +
                  "\"), not an input of mva: animations, videos and pictures only (GIF, APNG, MP4, MOV, "
                  "WebM, MKV, AVI, OGV, MPEG, Y4M, FLI, FLC, PNG, JPEG, WebP, ...)";
        return nullptr;
    }
    return found;
}

// A GIF ends in its trailer byte, an APNG in its IEND chunk: a file cut short lacks them, and
// the demuxer takes its end for the file's end without a word.
bool endsasitshould(const std::string& name, const std::string& format)
{
    static const uint8_t iend[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const size_t want = format == "gif" ? 1 : format == "apng" ? 8 : 0;
    if (want == 0)
        return true;
    uint8_t tail[8] = {};
    FILE* f = fopen(name.c_str(), "rb");
    const bool read = f && fseek(f, -(long)want, SEEK_END) == 0 && fread(tail, 1, want, f) == want;
    if (f)
        fclose(f);
    return read && (want == 1 ? tail[0] == 0x3B : memcmp(tail, iend, 8) == 0);
}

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
    bool open(std::string& message) override;
    std::vector<std::string> files() const override;
    bool read(const framesink& take, std::string& message) override;

private:
    std::vector<std::string> pictures;  // a folder's, in natural order
    // Where a reading stands, over all the files of a folder.
    struct reading {
        const framesink* take = nullptr;
        long pictures = 0;     // handed over
        long long pixels = 0;  // decoded
        double previous = -1;  // the start of the picture before
        bool stopped = false;  // take said stop
    } now;
    bool ispattern() const;
    bool decodeone(const std::string& name, double folderat, std::string& message);
    bool openinput(decoding& d, const std::string& name, long& limit, std::string& message);
    bool openstream(decoding& d, std::string& message);
    bool decodeall(decoding& d, long limit, double folderat, std::string& message);
    bool picture(decoding& d, AVFrame* f, double folderat, std::string& message);
    bool place(decoding& d, AVFrame* f, std::string& message);
    bool timed(decoding& d, AVFrame* f, double folderat, std::string& message);
    bool hurt(const decoding& d, const std::string& reason, std::string& message);
};

videosource* newffmpegsource() { return new ffmpegsource; }

// A name with a % that is a file of its own ("100%.gif") is that file.
bool ffmpegsource::ispattern() const
{
    std::error_code error;
    return input.find('%') != std::string::npos && numberpattern(input) &&
           !std::filesystem::exists(input, error);
}

bool ffmpegsource::open(std::string& message)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The libraries' own messages stay quiet: what goes wrong is told in mva's words, their
    // errors while a source is read kept as the reasons for damage (keeperrors).
    av_log_set_level(AV_LOG_FATAL);
    if (input == "-") {
        if (spool.empty()) {
            message = "standard input was not kept";
            return false;
        }
        return true;
    }
    if (fs::is_directory(input, error)) {
        for (const fs::directory_entry& e : fs::directory_iterator(input, error))
            if (e.is_regular_file(error) && picturename(e.path().filename().string()))
                pictures.push_back(e.path().string());
        // Natural order: f2 before f10, as the C library's version sort has it.
        std::sort(pictures.begin(), pictures.end(), [](const std::string& a, const std::string& b) {
            return strverscmp(a.c_str(), b.c_str()) < 0;
        });
        if (pictures.empty()) {
            message = "no pictures (.png, .gif, .jpg, .bmp, ...) in the folder \"" + input + "\"";
            return false;
        }
        sequence = true;
        return true;
    }
    if (input.find('%') != std::string::npos && !numberpattern(input) && !fs::exists(input, error)) {
        message =
            "the pattern \"" + input + "\" needs exactly one %d (such as %03d) and no other % conversion";
        return false;
    }
    if (ispattern()) {
        const std::vector<std::string> named = files();
        if (named.empty()) {
            message = "no file matches \"" + input + "\" (numbered from 0 or 1)";
            return false;
        }
        // Each is read by the libraries: a pipe among them would wait for ever.
        for (const std::string& n : named)
            if (!fs::is_regular_file(n, error)) {
                message = "cannot read \"" + n + "\": not a regular file (a pipe, a device or a socket)";
                return false;
            }
        sequence = true;
        return true;
    }
    if (!fs::exists(input, error)) {
        message = "cannot open \"" + input + "\": " + strerror(ENOENT);
        return false;
    }
    // What kind of file it is, told at once (the bytes are looked at, nothing is decoded).
    const AVInputFormat* kind = probefile(input, maxpicture, "\"" + input + "\"", message);
    if (kind == nullptr)
        return false;
    sequence = strcmp(kind->name, "image2") == 0 || strstr(kind->name, "_pipe") != nullptr;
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
    if (ispattern()) {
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
    now = reading();
    now.take = &take;
    damage = damagereport();
    damaged = false;
    finish = 0;
    if (!pictures.empty()) {
        damage.counted = (long)pictures.size();
        // A folder's pictures have no times of their own: sequencerate a second, as FFmpeg gives a
        // pattern.
        for (size_t i = 0; i < pictures.size() && !now.stopped; i++)
            if (!decodeone(pictures[i], (double)i / sequencerate, message))
                return false;
        if (now.pictures == 0 && !now.stopped) {
            damaged = true;  // each picture lost to damage, passed over with keepgoing
            message = "no picture of the folder \"" + input +
                      "\" could be decoded (the first damage at picture " + std::to_string(damage.picture) +
                      ": " + damage.reason + ")";
            return false;
        }
        finish = (double)pictures.size() / sequencerate;
        return true;
    }
    return decodeone(input == "-" ? spool : input, -1, message);
}

// Damage found: a refusal, or with keepgoing counted and passed over.
bool ffmpegsource::hurt(const decoding& d, const std::string& reason, std::string& message)
{
    if (damage.faults++ == 0) {
        damage.picture = now.pictures + 1;
        damage.reason = reason;
    }
    if (keepgoing)
        return true;
    damaged = true;
    message = d.shown + " is damaged at picture " + std::to_string(now.pictures + 1) + ": " + reason;
    return false;
}

bool ffmpegsource::decodeone(const std::string& name, double folderat, std::string& message)
{
    decoding d;
    d.name = name;
    d.shown = input == "-" ? "standard input" : "\"" + name + "\"";
    long limit = folderat >= 0 ? 1 : -1;
    if (!openinput(d, name, limit, message) || !openstream(d, message))
        return false;
    return decodeall(d, limit, folderat, message);
}

// The demuxer: the kind of file found by probing and held to inputkinds, local files only.
bool ffmpegsource::openinput(decoding& d, const std::string& name, long& limit, std::string& message)
{
    const bool pattern = input != "-" && pictures.empty() && ispattern();
    const AVInputFormat* kind =
        pattern ? av_find_input_format("image2") : probefile(name, maxpicture, d.shown, message);
    if (kind == nullptr)
        return false;
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    av_dict_set(&settings, "format_whitelist", allowedlist().c_str(), 0);
    if (strcmp(kind->name, "gif") == 0) {
        // Delays under 2/100 s are shown as 1/10 s, as browsers show them.
        av_dict_set(&settings, "min_delay", "2", 0);
        av_dict_set(&settings, "default_delay", "10", 0);
    }
    int r = avformat_open_input(&d.format, ("file:" + name).c_str(), kind, &settings);
    av_dict_free(&settings);
    if (r < 0) {
        message = "cannot read " + d.shown + ": " + averror(r);
        return false;
    }
    // The sizes the headers give, before the libraries decode a picture to learn more.
    for (unsigned i = 0; i < d.format->nb_streams; i++) {
        const AVCodecParameters* c = d.format->streams[i]->codecpar;
        if (c->codec_type == AVMEDIA_TYPE_VIDEO &&
            !checksize(c->width, c->height, maxpicture, d.shown, message))
            return false;
    }
    std::vector<AVDictionary*> perstream(d.format->nb_streams, nullptr);
    for (AVDictionary*& o : perstream)
        av_dict_set(&o, "max_pixels", std::to_string(maxpicture).c_str(), 0);
    r = avformat_find_stream_info(d.format, perstream.data());
    for (AVDictionary*& o : perstream)
        av_dict_free(&o);
    if (r < 0) {
        message = "cannot read " + d.shown + ": " + averror(r);
        return false;
    }
    format = d.format->iformat->name;
    sequence = sequence || format == "image2" || format.find("_pipe") != std::string::npos;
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
    return true;
}

// The decoder of the best video stream, its size and length held to the limits.
bool ffmpegsource::openstream(decoding& d, std::string& message)
{
    const AVCodec* codec = nullptr;
    d.index = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (d.index < 0 || codec == nullptr) {
        message = d.shown + " holds no pictures that FFmpeg can decode";
        return false;
    }
    for (unsigned i = 0; i < d.format->nb_streams; i++)
        if ((int)i != d.index)
            d.format->streams[i]->discard = AVDISCARD_ALL;
    d.stream = d.format->streams[d.index];
    const AVCodecParameters* c = d.stream->codecpar;
    if (!checksize(c->width, c->height, maxpicture, d.shown, message))
        return false;
    const long long counted = format == "flic" ? 0 : d.stream->nb_frames;
    if (pictures.empty())
        damage.counted = (long)counted;
    if (counted > 0 && now.pixels + counted * c->width * c->height > maxpixels) {
        message = d.shown + " holds " + count(counted) + " pictures of " + std::to_string(c->width) + " x " +
                  std::to_string(c->height) + ", more than the " + count(maxpixels) +
                  " pixels that --max-pixels allows";
        return false;
    }
    if (longest > 0 && d.format->duration != AV_NOPTS_VALUE &&
        (double)d.format->duration / AV_TIME_BASE > longest) {
        message = d.shown + " lasts " + std::to_string((long long)(d.format->duration / AV_TIME_BASE)) +
                  " s, longer than the " + std::to_string((long long)longest) +
                  " s an MVA may last to be rendered";
        return false;
    }
    d.codec = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.codec || !d.packet || !d.frame || avcodec_parameters_to_context(d.codec, c) < 0) {
        message = "not enough memory to decode " + d.shown;
        return false;
    }
    d.codec->max_pixels = maxpicture;
    // Frames decoded on several cores at once (the pictures are the same as on one): four give
    // most of what more would, each holding a few pictures of the source's size.
    d.codec->thread_count = 4;
    d.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    const int r = avcodec_open2(d.codec, codec, nullptr);
    if (r < 0) {
        message = "cannot decode " + d.shown + ": " + averror(r);
        return false;
    }
    d.timebase = av_q2d(d.stream->time_base);
    d.start = d.stream->start_time != AV_NOPTS_VALUE ? d.stream->start_time * d.timebase : 0;
    d.screen.assign((size_t)screenwidth * screenheight * 3, 0);
    return true;
}

// The reason the libraries gave for a failure: their own message when they wrote one.
static std::string libraryreason(int code)
{
    std::lock_guard<std::mutex> hold(logged);
    std::string reason = errorseen ? firsterror : averror(code);
    errorseen = false;
    return reason;
}

// Each packet of the stream through the decoder; every fault the libraries report is damage.
bool ffmpegsource::decodeall(decoding& d, long limit, double folderat, std::string& message)
{
    enum { more, enough, failed } state = more;
    const long first = now.pictures, faults = damage.faults;
    auto drain = [&]() {
        int r = 0;
        while (state == more && (r = avcodec_receive_frame(d.codec, d.frame)) >= 0) {
            if (!picture(d, d.frame, folderat, message))
                state = now.stopped ? enough : failed;
            else if (limit > 0 && now.pictures - first >= limit)
                state = enough;
            av_frame_unref(d.frame);
        }
        if (state == more && r != AVERROR(EAGAIN) && r != AVERROR_EOF && !hurt(d, libraryreason(r), message))
            state = failed;
    };
    auto logcheck = [&]() {
        if (state == more && errorseen && !hurt(d, libraryreason(0), message))
            state = failed;
    };
    int r = 0;
    logcheck();
    while (state == more && (r = av_read_frame(d.format, d.packet)) >= 0) {
        if (d.packet->stream_index == d.index) {
            if ((d.packet->flags & AV_PKT_FLAG_CORRUPT) &&
                !hurt(d, "a packet the demuxer found damaged", message))
                state = failed;
            const int sent = state == more ? avcodec_send_packet(d.codec, d.packet) : 0;
            if (sent < 0 && sent != AVERROR(EAGAIN) && !hurt(d, libraryreason(sent), message))
                state = failed;
            drain();
        }
        av_packet_unref(d.packet);
        logcheck();
    }
    if (state == more && r != AVERROR_EOF && !hurt(d, libraryreason(r), message))
        state = failed;
    if (state == more) {
        avcodec_send_packet(d.codec, nullptr);
        drain();
        logcheck();
    }
    if (state == more && !endsasitshould(d.name, format) &&
        !hurt(d, "the file is cut short: it lacks the end every " + format + " file has", message))
        state = failed;
    if (state == failed)
        return false;
    const long taken = now.pictures - first;
    if (state == more && limit > 1 && taken < limit &&
        !hurt(d, "it ends after " + std::to_string(taken) + " of its " + std::to_string(limit) + " frames",
              message))
        return false;
    if (taken == 0 && !now.stopped) {
        if (keepgoing && damage.faults > faults && folderat >= 0)
            return true;  // a picture of a folder lost to its damage, counted
        damaged = damage.faults > faults;
        message = d.shown + " holds no picture that could be decoded";
        if (damaged)
            message += " (the first damage at picture " + std::to_string(damage.picture) + ": " +
                       damage.reason + ")";
        return false;
    }
    return true;
}

// One decoded picture: held to the limits, laid into the screen and handed over with its time.
bool ffmpegsource::picture(decoding& d, AVFrame* f, double folderat, std::string& message)
{
    const int w = f->width, h = f->height;
    if (!checksize(w, h, maxpicture, d.shown, message))
        return false;
    if (samesize && width != 0 && (w != width || h != height)) {
        message = d.shown + " is " + std::to_string(w) + " x " + std::to_string(h) + ", the first picture " +
                  std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    now.pixels += (long long)w * h;
    if (now.pixels > maxpixels) {
        message = d.shown + " holds more than the " + count(maxpixels) +
                  " pixels that --max-pixels allows (at picture " + std::to_string(now.pictures + 1) + ")";
        return false;
    }
    return place(d, f, message) && timed(d, f, folderat, message);
}

// How a picture's YUV becomes RGB: the matrix and range the frame says, else what the stream
// says. A video that names no matrix is read with BT.601's, as FFmpeg reads it (players differ:
// some take BT.709's for HD), so that untagged videos make the MVAs they always made. FFmpeg's
// JPEG-range formats (yuvj420p, ...) are full range whatever else is said.
static videocolours coloursof(const decoding& d, const AVFrame* f)
{
    const AVColorSpace space = f->colorspace != AVCOL_SPC_UNSPECIFIED ? f->colorspace : d.codec->colorspace;
    const AVColorRange range =
        f->color_range != AVCOL_RANGE_UNSPECIFIED ? f->color_range : d.codec->color_range;
    videocolours c;
    switch (space) {
    case AVCOL_SPC_BT709: c.matrix = SWS_CS_ITU709; break;
    case AVCOL_SPC_FCC: c.matrix = SWS_CS_FCC; break;
    case AVCOL_SPC_SMPTE240M: c.matrix = SWS_CS_SMPTE240M; break;
    // Constant luminance is not a matrix; its non-constant matrix is the nearest libswscale has.
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: c.matrix = SWS_CS_BT2020; break;
    default: c.matrix = SWS_CS_ITU601;  // BT.470 BG, SMPTE 170M, and none said
    }
    switch ((AVPixelFormat)f->format) {
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P: c.fullrange = true; break;
    default: c.fullrange = range == AVCOL_RANGE_JPEG;
    }
    return c;
}

namespace {

// Whether a picture's colours are YUV: RGB, a palette and grey are not.
bool isyuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && d->nb_components >= 3 && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

// Colours of subsampled chroma interpolated, not repeated: repeated chroma puts colour fringes on
// every edge, which cost a video some 4 dB against its source. Bicubic, not bilinear: against
// true pictures sent through H.264 and VP9, bilinear chroma came out 0.2-6 dB below bicubic, most
// on pictures scaled down; bicubic is within 0.4 dB of zimg's. The scaling takes every pixel's
// colour in full (SWS_FULL_CHR_H_INP): by default libswscale halves an RGB picture's colour
// across before scaling, which costs a GIF scaled by a ratio not a whole number (660 x 666 into
// 238 x 200) some 17 dB against its frames averaged.
const int wholechroma = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
const int byarea = SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The cropped picture's planes scaled into the place by d.scale, as RGBA in d.scaled.
void scaleintoplace(decoding& d, const uint8_t* const in[], const int instride[], const placement& p,
                    const uint8_t*& source, int& sourcestride)
{
    d.scaled.resize((size_t)p.width * p.height * 4);
    uint8_t* to[4] = {d.scaled.data(), nullptr, nullptr, nullptr};
    int tostride[4] = {p.width * 4, 0, 0, 0};
    d.scale.scale(in, instride, to, tostride);
    source = d.scaled.data();
    sourcestride = p.width;
}

// A picture made RGBA at its own size, then cropped and scaled.
bool placergb(decoding& d, AVFrame* f, const fitting& here, const videocolours& colours,
              const uint8_t*& source, int& sourcestride)
{
    const int w = f->width, h = f->height;
    const placement& p = here.place;
    if (!d.towhole.prepare(w, h, (AVPixelFormat)f->format, w, h, AV_PIX_FMT_RGBA, wholechroma, colours.matrix,
                           colours.fullrange) ||
        !d.scale.prepare(here.cropwidth, here.cropheight, AV_PIX_FMT_RGBA, p.width, p.height, AV_PIX_FMT_RGBA,
                         byarea))
        return false;
    d.whole.resize((size_t)w * h * 4);
    uint8_t* out[4] = {d.whole.data(), nullptr, nullptr, nullptr};
    int outstride[4] = {w * 4, 0, 0, 0};
    d.towhole.scale(f->data, f->linesize, out, outstride);
    source = d.whole.data() + ((size_t)here.cropy * w + here.cropx) * 4;
    sourcestride = w;
    if (here.cropwidth != p.width || here.cropheight != p.height) {
        const uint8_t* in[4] = {source, nullptr, nullptr, nullptr};
        scaleintoplace(d, in, outstride, p, source, sourcestride);
    }
    return true;
}

// A YUV picture to be scaled: its chroma made whole (4:4:4, 16 bits a sample) at its own size,
// then cropped, scaled and made RGBA at the size of its place, as libswscale scales YUV itself.
// Averaging YUV is averaging RGB, the one a linear mapping of the other, but for colours beyond
// RGB's range, which are cut once averaged instead of pixel by pixel; and the colours are worked
// out only for the pixels of the place. 720p videos scaled down come 0.7-3.9 dB nearer the true
// pictures they were made from, in about half the time. Unscaled, the chroma goes straight into
// RGB: a 4:4:4 picture between gains nothing there.
bool placeyuv(decoding& d, AVFrame* f, const fitting& here, const videocolours& colours,
              const uint8_t*& source, int& sourcestride)
{
    const int w = f->width, h = f->height;
    const placement& p = here.place;
    const bool alpha = av_pix_fmt_desc_get((AVPixelFormat)f->format)->flags & AV_PIX_FMT_FLAG_ALPHA;
    const AVPixelFormat whole = alpha ? AV_PIX_FMT_YUVA444P16 : AV_PIX_FMT_YUV444P16;
    const int planes = alpha ? 4 : 3;
    if (!d.towhole.prepare(w, h, (AVPixelFormat)f->format, w, h, whole, wholechroma, colours.matrix,
                           colours.fullrange) ||
        !d.scale.prepare(here.cropwidth, here.cropheight, whole, p.width, p.height, AV_PIX_FMT_RGBA, byarea,
                         colours.matrix, colours.fullrange))
        return false;
    const size_t plane = (size_t)w * h * 2;
    d.whole.resize(plane * planes);
    uint8_t* out[4] = {};
    int outstride[4] = {};
    const uint8_t* in[4] = {};
    for (int i = 0; i < planes; i++) {
        out[i] = d.whole.data() + plane * i;
        outstride[i] = w * 2;
        in[i] = out[i] + ((size_t)here.cropy * w + here.cropx) * 2;
    }
    d.towhole.scale(f->data, f->linesize, out, outstride);
    scaleintoplace(d, in, outstride, p, source, sourcestride);
    return true;
}

}  // namespace

// The picture converted to RGBA, cropped and scaled into its place, over black.
bool ffmpegsource::place(decoding& d, AVFrame* f, std::string& message)
{
    const int w = f->width, h = f->height;
    if (width == 0) {
        width = w;
        height = h;
        AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : d.stream->sample_aspect_ratio;
        fitted = fitpicture(w, h, sar.num, sar.den, fit, window);
    }
    // Frames of another size (a video may change) go into the same place, cropped alike.
    fitting here = fitted;
    if (w != width || h != height) {
        here = fitpicture(w, h, 0, 0, fit, false);
        here.place = fitted.place;
    }
    const placement& p = here.place;
    const videocolours colours = coloursof(d, f);
    const uint8_t* source = nullptr;
    int sourcestride = 0;
    const bool scaled = here.cropwidth != p.width || here.cropheight != p.height;
    if (!(scaled && isyuv((AVPixelFormat)f->format) ? placeyuv(d, f, here, colours, source, sourcestride)
                                                    : placergb(d, f, here, colours, source, sourcestride))) {
        message = "cannot convert the pictures of " + d.shown;
        return false;
    }
    // Over black: a transparent pixel is black, a half transparent one half as bright.
    std::fill(d.screen.begin(), d.screen.end(), 0);
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const uint8_t* c = source + ((size_t)y * sourcestride + x) * 4;
            uint8_t* o = &d.screen[((size_t)(p.top + y) * screenwidth + p.left + x) * 3];
            for (int k = 0; k < 3; k++)
                o[k] = c[3] == 255 ? c[k] : (uint8_t)((c[k] * c[3] + 127) / 255);
        }
    return true;
}

// The libraries' own time (a frame without one follows the one before), held to the limits on
// the time between two pictures and on the whole; then the picture is handed over.
bool ffmpegsource::timed(decoding& d, AVFrame* f, double folderat, std::string& message)
{
    const int64_t stamp = f->best_effort_timestamp;
    const double duration = f->pkt_duration > 0 ? f->pkt_duration * d.timebase : 0;
    double at = folderat >= 0             ? folderat
                : stamp != AV_NOPTS_VALUE ? stamp * d.timebase - d.start
                                          : (now.previous < 0 ? 0 : std::max(now.previous, finish));
    const double gap = std::max(now.previous >= 0 ? at - now.previous : 0.0, duration);
    if (gap > maxgap) {
        char text[160];
        snprintf(text, sizeof text,
                 " shows picture %ld for %.2f s, longer than the %g s that --max-gap allows",
                 now.pictures + (at - now.previous > maxgap ? 0 : 1), gap, maxgap);
        message = d.shown + text;
        return false;
    }
    if (longest > 0 && at + duration > longest) {
        message = d.shown + " lasts longer than the " + std::to_string((long long)longest) +
                  " s an MVA may last to be rendered";
        return false;
    }
    now.previous = at;
    finish = std::max(finish, at + duration);
    now.pictures++;
    if (!(*now.take)(d.screen, at)) {
        now.stopped = true;
        return false;
    }
    return true;
}
