#!/usr/bin/env python3
"""bench/mva/colours.py: how near mva make's decoding of a video comes to the true pictures the
video was made of, beside zimg's decoding of the same video.

    colours.py MVASCREENS [FILE...]

MVASCREENS is BUILD/bench/mva/mvascreens (make's screens before any palette). Each FILE (animated
GIFs, pictures: RGB that is the truth) and the cards testsrc2, smptehdbars and mandelbrot give
pictures in RGB, laid over black: cut to 320 x 200 (kept at 1:1) and whole (scaled down as make
fits them into the screen). Each is made H.264 (libx264, crf 12) and VP9 (libvpx-vp9, crf 15),
4:2:0, untagged (BT.601, limited range), H.264 tagged BT.709 and VP9 tagged full range, and PNG in
MOV (RGB, lossless: make's scaling alone), and decoded by make; the screens, cut to the picture's
place, are compared by ffmpeg's psnr and ssim filters with the truth scaled there by area, each
of red, green and blue on its own (so no YUV enters the truth). zimg's column is the same video
made RGB by zscale (the matrix it was made with, its range, chroma sited at the centre, bicubic)
and scaled alike: an independent decoder, for scale."""
import os, re, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

FRAMES = 12
CARDS = ["testsrc2", "smptehdbars", "mandelbrot"]
CODECS = {"h264": ("mp4", ["-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv420p"]),
          "vp9": ("webm", ["-c:v", "libvpx-vp9", "-crf", "15", "-b:v", "0", "-deadline", "good", "-cpu-used", "4",
                           "-pix_fmt", "yuv420p"]),
          "rgb": ("mov", ["-c:v", "png", "-pix_fmt", "rgb24"]),
          # Videos that say their colours: BT.709's matrix, and full range.
          "h264-709": ("mp4", ["-vf", "scale=out_color_matrix=bt709", "-c:v", "libx264", "-crf", "12", "-pix_fmt",
                               "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"]),
          "vp9-full": ("webm", ["-vf", "scale=out_range=full", "-c:v", "libvpx-vp9", "-crf", "15", "-b:v", "0",
                                "-deadline", "good", "-cpu-used", "4", "-pix_fmt", "yuv420p", "-color_range", "pc"])}
ZIMG = ("zscale=matrixin=%s:chromalin=center:transferin=601:primariesin=170m:transfer=601:primaries=170m:"
        "filter=bicubic,format=gbrp")


def ffmpeg(*args):
    return subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + list(args),
                          stderr=subprocess.PIPE, text=True, check=True)


def picturesize(file):
    done = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                           "-of", "csv=p=0", file], stdout=subprocess.PIPE, text=True, check=True)
    return tuple(int(v) for v in done.stdout.split()[0].split(","))


def truths(files, folder):
    """(name, width, height, raw rgb24 file) for each source, cut to 320 x 200 and whole."""
    inputs = [(os.path.basename(f), ["-i", f] if f.endswith(".gif") else ["-loop", "1", "-i", f]) for f in files]
    inputs += [(c, ["-f", "lavfi", "-i", "%s=size=%s:rate=25" % (c, "1280x720")]) for c in CARDS]
    made = []
    for name, source in inputs:
        w, h = (1280, 720) if name in CARDS else picturesize(source[-1])
        w, h = w & ~1, h & ~1  # 4:2:0 wants even sides
        for label, cut in (("1:1", "crop=320:200"), ("whole", "crop=%d:%d:0:0" % (w, h))):
            if label == "1:1" and (w < 320 or h < 200):
                continue
            cw, ch = (320, 200) if label == "1:1" else (w, h)
            raw = os.path.join(folder, "%s.%s.rgb" % (name, label.replace(":", "")))
            ffmpeg(*source, "-vf", cut + ",format=rgba,premultiply=inplace=1,format=rgb24", "-frames:v", str(FRAMES),
                   "-f", "rawvideo", "-pix_fmt", "rgb24", raw)
            made.append(("%s %s" % (name, label), cw, ch, raw))
    return made


def byplanes(w, h):
    """Red, green and blue scaled by area each on its own."""
    return ("format=gbrp,extractplanes=r+g+b[r][g][b];" +
            "".join("[%s]scale=%d:%d:flags=area+accurate_rnd[%s2];" % (p, w, h, p) for p in "rgb") +
            "[r2][g2][b2]mergeplanes=0x102000:gbrp,format=rgb24")


def measure(decoded, dw, dh, mine, truth, tw, th, w, h):
    """PSNR and SSIM of raw rgb24 pictures (decoded, through the filters mine) against the truth
    scaled to w x h."""
    scale = "null" if (w, h) == (tw, th) else byplanes(w, h)
    graph = ("[0:v]%s,split[a0][a1];[1:v]%s,split[b0][b1];[a0][b0]psnr[p];[a1][b1]ssim[s];[p][s]hstack" %
             (mine, scale))
    done = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                           "%dx%d" % (dw, dh), "-i", decoded, "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                           "%dx%d" % (tw, th), "-i", truth, "-filter_complex", graph, "-f", "null", "-"],
                          stderr=subprocess.PIPE, text=True)
    psnr = re.findall(r"PSNR .* average:(\S+)", done.stderr)
    ssim = re.findall(r"SSIM .* All:(\S+)", done.stderr)
    if not psnr or not ssim:
        raise RuntimeError("ffmpeg measured nothing:\n" + done.stderr[-2000:])
    return float(psnr[-1]) if psnr[-1] != "inf" else 99.0, float(ssim[-1])


def one(screens, folder, case, codec):
    name, w, h, raw = case
    ending, options = CODECS[codec]
    video = raw[:-4] + "." + codec + "." + ending
    ffmpeg("-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (w, h), "-r", "25", "-i", raw, *options, video)
    made = video + ".screens"
    with open(made, "wb") as out:
        done = subprocess.run([screens, video], stdout=out, stderr=subprocess.PIPE, text=True)
    m = re.search(r"(\d+) x (\d+) at \((\d+), (\d+)\)", done.stderr)
    if not m:
        raise RuntimeError("%s: %s" % (screens, done.stderr.strip()))
    pw, ph, px, py = (int(v) for v in m.groups())
    zimg = video + ".zimg"
    matrix = "709" if codec == "h264-709" else "470bg"
    ffmpeg("-i", video, "-vf", (ZIMG % matrix if codec != "rgb" else "format=gbrp") + ",format=rgb24", "-f", "rawvideo", zimg)
    theirs = "null" if (pw, ph) == (w, h) else re.sub(r"\[(\w+)\]", r"[z\1]", byplanes(pw, ph))
    row = (measure(made, 320, 200, "crop=%d:%d:%d:%d" % (pw, ph, px, py), raw, w, h, pw, ph),
           measure(zimg, w, h, theirs, raw, w, h, pw, ph))
    for f in (video, made, zimg):
        os.remove(f)
    return "%dx%d->%dx%d" % (w, h, pw, ph), row


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 1
    screens, files = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="mva-colours-") as folder:
        cases = truths(files, folder)
        jobs = [(case, codec) for case in cases for codec in CODECS]
        print("%-34s%-9s%-22s%16s%16s" % ("input", "codec", "size", "make", "zimg"))
        with ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 2)) as pool:
            results = pool.map(lambda j: one(screens, folder, *j), jobs)
            for (case, codec), (size, (mine, theirs)) in zip(jobs, results):
                print("%-34s%-9s%-22s%10.2f %5.3f%10.2f %5.3f" % ((case[0][:33], codec, size) + mine + theirs),
                      flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
