#!/usr/bin/env python3
"""bench/mva/pictures.py: how close mva make's pictures come to their source, beside ffmpeg's own
GIF (palettegen and paletteuse) at the same size.

    pictures.py MVA FILE... [--modes none,ordered,floyd,per-frame] [--keep DIR]
    pictures.py MVA --corpus DIR [FILE...] [...]

--corpus measures the real files of Debian packages that no one here made (CORPUS below), fetched
into DIR (outside the project) with apt-get download and dpkg-deb -x the first time.

MVA is the mva program (BUILD/tools/mva/mva). For each FILE, each dither mode makes an MVA (the
default's, no option, first; per-frame is the default dither with --palette per-frame); mva render --every-refresh plays it on the model's 70.086 Hz
display, and each refresh, cut to the picture's place on the screen (its times on the 70 Hz clock
when make took the source's 1/70 s as one refresh), is compared with the source
in RGB (a video's colours converted by zimg, not by make's own converter), scaled by area and
sampled at the same refreshes, by ffmpeg's psnr and ssim filters. ffmpeg's GIF, made from the
same scaled pictures with palettegen and paletteuse (its default dither), is sampled and compared
alike; so is that GIF made again with its palette
rounded to the DAC's 6-bit colours and the pixels mapped to it again (its dither too): what
ffmpeg's palette gives on a VGA. One row a file: PSNR (dB) and SSIM of each, the size of the
default's MVA, and the PSNR of the source's pictures in the DAC's 6-bit colours, as many colours
as they have: the ceiling of every MVA (ffmpeg's GIF has 8-bit colours, and can pass it). A
damaged source (a fuzzer's test case) is made with --keep-going: its pictures up to the damage.

DOSBox: the last column is the worst frame's share of its time at fixed 26 800 cycles, as mva
info --target dosbox-26800 predicts it from the frame costs fitted to DOSBox (over 100 % it comes
late). Measured cycles a frame are bench/dos/cycles.py's, a binary search of DOSBox sessions,
minutes per file, so not run here."""
import os, re, subprocess, sys, tempfile

REFRESH = "25175000/359200"  # the display's refreshes a second

# Animations and videos of Debian packages, by package: GIFs of many colours, videos of several
# codecs and containers, and a fuzzer's damaged H.264.
CORPUS = {
    "gdk-pixbuf-tests": ["1_partyanimsm2.gif", "aero.gif", "circular-table.gif", "test-animation.gif",
                         "high-color.gif"],
    "gem-doc": ["homer.avi", "anim-1.mov", "alea.mpg"],
    "afl++-doc": ["small_movie.mp4"],
    "five-or-more": ["glines-demo.ogv"],
    "gnome-user-docs": ["display-dual-monitors.webm"],
}


def corpus(folder):
    """The corpus's files in folder, each package fetched and unpacked there when it is not yet."""
    found = []
    for package, names in CORPUS.items():
        unpacked = os.path.join(folder, package)
        if not os.path.isdir(unpacked):
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["apt-get", "download", package], cwd=folder, check=True,
                           stdout=subprocess.DEVNULL)
            deb = [f for f in os.listdir(folder) if f.startswith(package + "_") and f.endswith(".deb")]
            subprocess.run(["dpkg-deb", "-x", os.path.join(folder, deb[0]), unpacked], check=True)
        places = {}
        for root, _, files in os.walk(unpacked):
            for f in files:
                places.setdefault(f, os.path.join(root, f))  # the first of the translations' copies
        found += [places[n] for n in names if n in places]
    return found


def scaling(source, w, h):
    """The source in RGB, scaled by area (every pixel's colour in full: 66 dB from averaging red,
    green and blue each on its own, where libswscale's default halves the colour across), then
    laid over black. A video's YUV is made RGB by zimg (zscale), not by make's own libswscale, so
    that make's conversion is measured, not copied: BT.601 as make takes it, chroma sited at the
    centre as FFmpeg's encoders put it, bicubic."""
    fmt = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt",
                          "-of", "csv=p=0", source], stdout=subprocess.PIPE, text=True).stdout.strip()
    rgb = fmt.startswith(("rgb", "bgr", "argb", "abgr", "0rgb", "0bgr", "gbr", "pal8", "gray", "ya", "mono"))
    torgb = ("" if rgb else "zscale=matrixin=470bg:chromalin=center:transferin=601:primariesin=170m:transfer=601:"
             "primaries=170m:filter=bicubic,format=gbrp,")
    return ("%sformat=rgba,scale=%d:%d:flags=area+accurate_rnd+full_chroma_int+full_chroma_inp,"
            "premultiply=inplace=1,format=rgb24" % (torgb, w, h))


def make(mva, source, out, mode):
    line = [mva, "make", "--keep-going", source, out] + ([] if mode is None else
                                         ["--palette", mode] if mode == "per-frame" else ["--dither", mode])
    done = subprocess.run(line, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(line), done.stderr.strip()))
    # "scaled to 213 x 200 at (53, 0) of the 320 x 200 screen"; a 320 x 200 source fills it.
    m = re.search(r"(?:scaled to|kept at) (\d+) x (\d+) at \((\d+), (\d+)\)", done.stderr)
    place = tuple(int(v) for v in m.groups()) if m else (320, 200, 0, 0)
    # Timed on the 70 Hz clock: the source is sampled on that clock too.
    return place, "70" if "1/70 s taken as one refresh" in done.stderr else REFRESH


def compare(mva, source, place, made=None, gif=None, clock=REFRESH):
    """PSNR and SSIM of an MVA (made) or a GIF (gif) against the source, refresh by refresh."""
    w, h, x, y = place
    scaled = scaling(source, w, h)
    sample = "fps=%s:round=near,format=rgb24" % clock
    if made is not None:
        player = subprocess.Popen([mva, "render", "--every-refresh", "--square-pixels", made, "-"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        inputs = ["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "320x200", "-r", clock, "-i", "pipe:0"]
        first = "[0:v]crop=%d:%d:%d:%d,format=rgb24" % (w, h, x, y)
    else:
        player = None
        inputs = ["-i", gif]
        first = "[0:v]%s" % sample
    graph = ("%s,split[a0][a1];[1:v]%s,%s,split[b0][b1];"
             "[a0][b0]psnr=eof_action=endall[p];[a1][b1]ssim=eof_action=endall[s];[p][s]hstack" %
             (first, scaled, sample))
    line = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "info"] + inputs + ["-i", source, "-filter_complex",
                                                                            graph, "-f", "null", "-"]
    done = subprocess.run(line, stdin=player.stdout if player else None, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if player:
        player.stdout.close()
        player.wait()
    psnr = re.findall(r"PSNR .* average:(\S+)", done.stderr)
    ssim = re.findall(r"SSIM .* All:(\S+)", done.stderr)
    if not psnr or not ssim:
        raise RuntimeError("ffmpeg measured nothing for %s:\n%s" % (source, done.stderr[-2000:]))
    return float(psnr[-1]) if psnr[-1] != "inf" else 99.0, float(ssim[-1])


def dosbox(mva, made):
    """The worst frame's share of its time at 26 800 DOSBox cycles, as the target model says."""
    done = subprocess.run([mva, "info", "--target", "dosbox-26800", made], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    m = re.search(r"worst frame \d+ at (\d+) %", done.stdout)
    return m.group(1) + " %" if m else "?"


# Each channel as the DAC shows it: the nearest of its 64 levels, in 8 bits.
SIX = "bitor(floor((val*63+127)/255)*4\\,floor(floor((val*63+127)/255)/16))"
DAC = "lutrgb=r='%s':g='%s':b='%s'" % (SIX, SIX, SIX)


def dacfloor(source, place):
    """The source through the DAC's 6-bit colours alone: the best any MVA can come."""
    w, h, _, _ = place
    graph = "[0:v]%s,split[a][b];[a]%s[q];[q][b]psnr" % (scaling(source, w, h), DAC)
    done = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", source, "-filter_complex", graph, "-f",
                           "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    psnr = re.findall(r"PSNR .* average:(\S+)", done.stderr)
    return float(psnr[-1]) if psnr and psnr[-1] != "inf" else 99.0


def ffmpeggif(source, place, out, dac=False):
    """ffmpeg's GIF; with dac, its palette in the DAC's colours and the pixels mapped to that."""
    graph = "%s,split[a][b];[a]palettegen%s[p];[b][p]paletteuse" % (scaling(source, place[0], place[1]),
                                                                   "," + DAC if dac else "")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-filter_complex", graph, out],
                   check=True)


def main():
    args = sys.argv[1:]
    modes, keep = ["none", "ordered", "floyd", "per-frame"], None
    if "--modes" in args:
        i = args.index("--modes")
        modes = args[i + 1].split(",")
        del args[i:i + 2]
    if "--keep" in args:
        i = args.index("--keep")
        keep = args[i + 1]
        del args[i:i + 2]
    extra = []
    if "--corpus" in args:
        i = args.index("--corpus")
        extra = corpus(args[i + 1])
        del args[i:i + 2]
    if len(args) + len(extra) < 2:
        print(__doc__)
        return 1
    mva, files = args[0], args[1:] + extra
    folder = keep or tempfile.mkdtemp(prefix="mva-pictures-")
    os.makedirs(folder, exist_ok=True)
    heads = ["default"] + modes + ["ffmpeg gif", "gif in 6 bits"]
    print("%-28s" % "input" + "".join("%16s" % h for h in heads) + "%12s%9s%10s" %
          ("MVA bytes", "6-bit", "DOSBox"))
    print("%-28s" % "" + "".join("%16s" % "PSNR  SSIM" for _ in heads))
    for source in files:
        name = os.path.basename(source)
        row = []
        size, share = 0, "?"
        try:
            place = None
            for mode in [None] + modes:
                out = os.path.join(folder, "%s.%s.MVA" % (name, mode or "default"))
                place, clock = make(mva, source, out, mode)
                if mode is None:
                    size, share = os.path.getsize(out), dosbox(mva, out)
                row.append(compare(mva, source, place, made=out, clock=clock))
            gif = os.path.join(folder, name + ".ffmpeg.gif")
            ffmpeggif(source, place, gif)
            row.append(compare(mva, source, place, gif=gif))
            ffmpeggif(source, place, gif, dac=True)
            row.append(compare(mva, source, place, gif=gif))
        except (RuntimeError, subprocess.CalledProcessError) as e:
            print("%-28s %s" % (name, e))
            continue
        print("%-28s" % name[:28] + "".join("%10.2f %5.3f" % r for r in row) +
              "%12d%9.2f%10s" % (size, dacfloor(source, place), share), flush=True)
    if not keep:
        for f in os.listdir(folder):
            os.remove(os.path.join(folder, f))
        os.rmdir(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
