#!/usr/bin/env python3
"""bench/mva/makespeed.py: mva make against ffmpeg's own route to a 256-colour picture of the same
size (palettegen and paletteuse to a GIF), on 1280 x 720 H.264 videos of 30 frames a second made
here with ffmpeg's lavfi sources and libx264.

    makespeed.py MVA [--runs N] [--keep DIR] [--long SECONDS]

MVA is the mva program (BUILD/tools/mva/mva). Two videos: 10 s of testsrc2 and --long (60) s of
mandelbrot, both full motion. Each command runs as its own process, the two in turn, --runs (3)
times; the table gives the medians of the wall time, the CPU time (user and system: its ratio to
the wall time is the cores kept busy) and the peak resident memory (read from the kernel, wait4),
and make's wall time as a share of ffmpeg's. The floor on this machine: ffmpeg's decode of the
video alone, and that decode with the conversion make does (4:4:4 at full size, scaled by area,
then RGBA) on all the cores, which no mapping can come under. Reports only; it asserts nothing."""
import os, statistics, subprocess, sys, tempfile, time

GIF = "scale=320:200,split[a][b];[a]palettegen[p];[b][p]paletteuse"
CONVERSION = ("scale=flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp:threads=0,format=yuv444p,"
              "scale=320:150:flags=area+accurate_rnd+full_chroma_int+full_chroma_inp:threads=0,format=rgba")


def run(command):
    """Wall seconds, CPU seconds and peak resident MB of one process."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    errors = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), errors))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def video(folder, name, source, seconds):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "%s=size=1280x720:rate=30" % source, "-t", str(seconds), "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", path], check=True)
    return path


def median(runs, k):
    return statistics.median(r[k] for r in runs)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    mva, runs, keep, long = args[0], 3, None, 60
    for i, a in enumerate(args):
        if a == "--runs":
            runs = int(args[i + 1])
        elif a == "--keep":
            keep = args[i + 1]
        elif a == "--long":
            long = int(args[i + 1])
    folder = keep or tempfile.mkdtemp(prefix="makespeed")
    os.makedirs(folder, exist_ok=True)
    print("cores: %d" % os.cpu_count())
    print("%-22s %8s %8s %6s %8s %8s %6s %7s %7s %7s" %
          ("video", "make s", "cpu s", "MB", "gif s", "cpu s", "MB", "ratio", "decode", "+scale"))
    for name, source, seconds in (("testsrc2-10s.mp4", "testsrc2", 10),
                                  ("mandelbrot-%ds.mp4" % long, "mandelbrot", long)):
        path = video(folder, name, source, seconds)
        out = os.path.join(folder, "o")
        made, gif = [], []
        for _ in range(runs):
            made.append(run([mva, "make", "--overwrite", path, out + ".MVA"]))
            gif.append(run(["ffmpeg", "-v", "error", "-y", "-i", path, "-vf", GIF, out + ".gif"]))
        decode = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"])
        scaled = run(["ffmpeg", "-v", "error", "-i", path, "-vf", CONVERSION, "-f", "null", "-"])
        print("%-22s %8.2f %8.2f %6.0f %8.2f %8.2f %6.0f %7.2f %7.2f %7.2f" %
              (name, median(made, 0), median(made, 1), median(made, 2), median(gif, 0), median(gif, 1),
               median(gif, 2), median(made, 0) / median(gif, 0), decode[0], scaled[0]))
        for f in (out + ".MVA", out + ".gif"):
            if os.path.exists(f):
                os.remove(f)
    if not keep:
        for f in os.listdir(folder):
            os.remove(os.path.join(folder, f))
        os.rmdir(folder)


if __name__ == "__main__":
    main()
