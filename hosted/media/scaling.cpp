// hosted/media/scaling.cpp: libswscale's slice threads through sws_scale_frame, on pictures
// that live in the caller's memory (scaling.h).
#include "hosted/media/scaling.h"
#include <string.h>
#include <new>
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

bool threadedscaler::prepare(int inwidth, int inheight, AVPixelFormat in, int outwidth, int outheight,
                             AVPixelFormat out, int flags, int matrix, bool fullrange)
{
    const int wanted[9] = {inwidth, inheight, in, outwidth, outheight, out, flags, matrix, fullrange};
    if (context && memcmp(wanted, key, sizeof key) == 0)
        return true;
    sws_freeContext(context);
    context = sws_alloc_context();
    if (!context)
        return false;
    av_opt_set_int(context, "srcw", inwidth, 0);
    av_opt_set_int(context, "srch", inheight, 0);
    av_opt_set_int(context, "src_format", in, 0);
    av_opt_set_int(context, "dstw", outwidth, 0);
    av_opt_set_int(context, "dsth", outheight, 0);
    av_opt_set_int(context, "dst_format", out, 0);
    av_opt_set_int(context, "sws_flags", flags, 0);
    av_opt_set_int(context, "threads", 0, 0);  // as many as the machine has
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        context = nullptr;
        return false;
    }
    // The colours after the threads are made: libswscale hands them on to every slice's context.
    // A picture in RGB or grey keeps libswscale's own reading of it.
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(in);
    if (from && from->nb_components >= 3 && !(from->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) {
        // A YUV picture made YUV again keeps its range; made RGB, it takes all 256 levels.
        const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(out);
        const bool yuvout = to && !(to->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
        const int* coefficients = sws_getCoefficients(matrix);
        sws_setColorspaceDetails(context, coefficients, fullrange, coefficients, yuvout && fullrange, 0,
                                 1 << 16, 1 << 16);
    }
    memcpy(key, wanted, sizeof key);
    return true;
}

namespace {

void keep(void*, uint8_t*) { }

// A frame over memory the caller owns: sws_scale_frame takes references to both pictures, and a
// buffer that frees nothing lets it reference that memory in place.
struct borrowed {
    AVFrame* frame = av_frame_alloc();
    borrowed(const uint8_t* const data[], const int stride[], int width, int height, int format)
    {
        if (!frame)
            throw std::bad_alloc();
        for (int i = 0; i < 4 && data[i]; i++) {
            frame->data[i] = (uint8_t*)data[i];
            frame->linesize[i] = stride[i];
        }
        frame->width = width;
        frame->height = height;
        frame->format = format;
        frame->buf[0] = av_buffer_create(frame->data[0], 1, keep, nullptr, 0);
        if (!frame->buf[0])
            throw std::bad_alloc();
    }
    ~borrowed() { av_frame_free(&frame); }
};

}  // namespace

void threadedscaler::scale(const uint8_t* const in[], const int instride[], uint8_t* const out[],
                           const int outstride[])
{
    borrowed from(in, instride, key[0], key[1], key[2]);
    borrowed to((const uint8_t* const*)out, outstride, key[3], key[4], key[5]);
    sws_scale_frame(context, to.frame, from.frame);
}
