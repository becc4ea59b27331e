#!/usr/bin/env python3
"""bench/dos/convert.py: BUILDMVA.EXE's conversion speed in DOSBox at fixed cycles, in frames per
second of the emulated machine's own time (BIOS ticks read by TICKS.COM just before and after).

    convert.py BUILD FLIFILE... [--cycles 26800,7800] [--core normal]

BUILD is the build folder (BUILD/dos holds BUILDMVA.EXE and TICKS.COM). Each file is
converted once per setting, in a headless DOSBox session of its own; the output is checked
against the hosted buildmva's (BUILD/converter/buildmva). 26800 cycles are about a 486DX2-66,
7800 about a 386DX-33 (DOSBox's own rough table)."""
import os, shutil, struct, subprocess, sys, tempfile

CONFIG = ("[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n[cpu]\ncore=%s\ncputype=auto\n"
          "cycles=fixed %d\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[midi]\nmpu401=none\n"
          "mididevice=none\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n[autoexec]\n")

def frames(path):
    with open(path, "rb") as f:
        return struct.unpack("<H", f.read(8)[6:8])[0]

def convert(build, folder, core, cycles):
    conf = os.path.join(folder, "bench.conf")
    with open(conf, "w") as f:
        f.write(CONFIG % (core, cycles))
    for name in ("T0.TXT", "T1.TXT", "OUT.MVA"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    line = ["timeout", "-k", "5", "3600", "dosbox", "-conf", conf, "-c", "mount c \"%s\"" % folder, "-c", "c:",
            "-c", "TICKS > T0.TXT", "-c", "BUILDMVA IN OUT > NUL", "-c", "TICKS > T1.TXT", "-c", "exit"]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    subprocess.run(line, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ticks = [int(open(os.path.join(folder, name)).read().split()[0]) for name in ("T0.TXT", "T1.TXT")]
    return (ticks[1] - ticks[0]) / 18.2065

def main():
    args = sys.argv[1:]
    core = "normal"
    settings = [26800, 7800]
    if "--core" in args:
        at = args.index("--core")
        core = args[at + 1]
        del args[at:at + 2]
    if "--cycles" in args:
        at = args.index("--cycles")
        settings = [int(c) for c in args[at + 1].split(",")]
        del args[at:at + 2]
    build, files = args[0], args[1:]
    folder = tempfile.mkdtemp(prefix="convertbench")
    try:
        shutil.copy(os.path.join(build, "dos", "BUILDMVA.EXE"), folder)
        shutil.copy(os.path.join(build, "dos", "TICKS.COM"), folder)
        for path in files:
            shutil.copy(path, os.path.join(folder, "IN.FLI"))
            hosted = os.path.join(folder, "hosted.mva")
            subprocess.run([os.path.join(build, "converter", "buildmva"), "IN.FLI", "hosted.mva"], cwd=folder,
                           stdout=subprocess.DEVNULL)
            n = frames(path)
            for cycles in settings:
                seconds = convert(build, folder, core, cycles)
                same = open(os.path.join(folder, "OUT.MVA"), "rb").read() == open(hosted, "rb").read()
                print("%s: %d frames at %d cycles (%s core): %.1f s, %.2f frames per second%s" %
                      (os.path.basename(path), n, cycles, core, seconds, n / seconds if seconds else 0,
                       "" if same else "  (OUTPUT DIFFERS FROM THE HOSTED ONE)"), flush=True)
    finally:
        shutil.rmtree(folder)

if __name__ == "__main__":
    main()
