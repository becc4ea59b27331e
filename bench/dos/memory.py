#!/usr/bin/env python3
"""bench/dos/memory.py: the least free conventional memory in which BUILDMVA.EXE converts, in
DOSBox, with an XMS driver (DOSBox's own), without one ([dos] xms=false) and on a PC of 1 MB
(memsize=1: an XMS driver with no extended memory behind it).

    memory.py BUILD FLIFILE... [--settings xms,noxms,1mb]

BUILD is the build folder (BUILD/dos holds BUILDMVA.EXE). For each setting a binary search over
LOADFIX -N (N KB taken before the program starts, of the free conventional memory that MEM
reports) finds the least free memory in which the first file converts to the hosted program's
bytes; every file is then converted once at that figure and once at 1 KB less, and the answer
there (the MVA or the message and status) is printed. Conversions run at dynamic core, fixed
1000000 cycles: memory, not speed, is measured."""
import os, re, shutil, subprocess, sys, tempfile

SETTINGS = {
    "xms": ("XMS driver (HIMEM)", "memsize=16\n", ""),
    "noxms": ("no XMS driver (xms=false)", "memsize=16\n", "[dos]\nxms=false\n"),
    "1mb": ("1 MB PC (memsize=1)", "memsize=1\n", ""),
}

def session(folder, setting, commands):
    _, memsize, extra = SETTINGS[setting]
    conf = os.path.join(folder, "memory.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\n%s%s[cpu]\ncore=dynamic\ncputype=auto\n"
                "cycles=fixed 1000000\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[midi]\n"
                "mpu401=none\nmididevice=none\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n[autoexec]\n"
                % (memsize, extra))
    with open(os.path.join(folder, "RUN.BAT"), "w", newline="\r\n") as f:
        f.write("\n".join(commands) + "\n")
    line = ["timeout", "-k", "5", "7200", "dosbox", "-conf", conf, "-c", "mount c \"%s\"" % folder, "-c", "c:",
            "-c", "CALL RUN.BAT", "-c", "exit"]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    subprocess.run(line, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def read(folder, name):
    path = os.path.join(folder, name)
    return open(path, "rb").read() if os.path.exists(path) else b""

def freekb(folder, setting):
    session(folder, setting, ["mem > MEM.TXT"])
    m = re.search(rb"(\d+) Kb free conventional", read(folder, "MEM.TXT"))
    return int(m.group(1))

STATUS = ["if errorlevel %d echo s%d >> OUT.TXT" % (n, n) for n in range(1, 8)]

def convert(folder, setting, free, total):
    """Converts IN.FLI with free KB left; the output's bytes (b"" when none), text and status."""
    for name in ("OUT.MVA", "OUT.TXT"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    take = total - free
    commands = (["LOADFIX -%d" % take] if take > 0 else []) + ["BUILDMVA IN OUT > OUT.TXT"] + STATUS
    session(folder, setting, commands)
    text = read(folder, "OUT.TXT").decode("latin-1")
    status = max([int(s) for s in re.findall(r"s(\d)\r?\n", text)] or [0])
    message = text.split("s1")[0].strip("\r\n")
    return read(folder, "OUT.MVA"), message, status

def main():
    args = sys.argv[1:]
    settings = ["xms", "noxms", "1mb"]
    if "--settings" in args:
        at = args.index("--settings")
        settings = args[at + 1].split(",")
        del args[at:at + 2]
    build, files = args[0], args[1:]
    folder = tempfile.mkdtemp(prefix="memorybench")
    try:
        shutil.copy(os.path.join(build, "dos", "BUILDMVA.EXE"), folder)
        hosted = {}
        for path in files:
            out = os.path.join(folder, "hosted.mva")
            shutil.copy(path, os.path.join(folder, "IN.FLI"))
            subprocess.run([os.path.join(build, "converter", "buildmva"), "IN.FLI", "hosted.mva"], cwd=folder,
                           stdout=subprocess.DEVNULL)
            hosted[path] = open(out, "rb").read()
        for setting in settings:
            total = freekb(folder, setting)
            shutil.copy(files[0], os.path.join(folder, "IN.FLI"))
            good = lambda free: convert(folder, setting, free, total)[0] == hosted[files[0]]
            low, high = 8, total
            if not good(high):
                print("%s: %s does not convert even in all %d KB" % (SETTINGS[setting][0], files[0], total))
                continue
            while high - low > 1:
                middle = (low + high) // 2
                if good(middle):
                    high = middle
                else:
                    low = middle
            print("%s (%d KB free conventional before LOADFIX): converts in %d KB" %
                  (SETTINGS[setting][0], total, high), flush=True)
            for path in files:
                shutil.copy(path, os.path.join(folder, "IN.FLI"))
                for free in (high, high - 1):
                    mva, message, status = convert(folder, setting, free, total)
                    print("  %s in %d KB: %s" % (os.path.basename(path), free,
                          "the hosted bytes (%d)" % len(mva) if mva == hosted[path] else
                          "status %d: %s" % (status, message[-160:])), flush=True)
    finally:
        shutil.rmtree(folder)

if __name__ == "__main__":
    main()
