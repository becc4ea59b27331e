#!/usr/bin/env python3
# tests/boot/bootdisk_test.py: the DOS programs on the project's own boot disk (dos/boot/), a PC
# without a DOS, under qemu and under bochs, whose CPU enforces real-mode segment limits.
# - buildmva: BUILDMVA.EXE gives the hosted buildmva's MVA bytes, map rows, text and exit status
#   for every makesamples animation (qemu) or a small and a full-motion one (bochs), for a.fli
#   when the real FLI folder is there, and on its ways out; under bochs with FS's limit reset to
#   64 KB at every timer tick, which it must survive, and once with DS's reset too, which must
#   stop it with exception 0Dh (the resets bite). MVA_BOOT_LONG=1 adds a 2000-frame full-motion
#   animation (minutes: not in CI).
# - readback: MVACHECK.COM's read-back after every flip gives the model's lines (bootmodel).
# - clock: MVATIME.COM's BIOS ticks follow its retrace timer's runs.
# - showmva: SHOWMVA.COM plays every sample to the end.
# - demo: MODEXDEM.COM plays to the end with its checks green.
# Called by ctest (tests/boot/CMakeLists.txt):
#   bootdisk_test.py BUILD FLIFOLDER qemu|bochs buildmva|readback|clock|showmva|demo
# Exit 77 (skipped) when the emulator is missing, unless MVA_BOOT_REQUIRED=1 (CI).
import os
import shutil
import subprocess
import sys
import tempfile

build, flifolder, emulator, check = sys.argv[1:5]
build = os.path.abspath(build)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dos", "boot"))
import bootdisk  # noqa: E402

dos = os.path.join(build, "dos")
failures = []


def skip(why):
    if os.environ.get("MVA_BOOT_REQUIRED") == "1":
        print("FAIL: " + why + " (MVA_BOOT_REQUIRED=1)")
        sys.exit(1)
    print("SKIP: " + why)
    sys.exit(77)


def guesttext(raw):
    """What the guest wrote to port E9h, and the resident part's status line after its NUL."""
    if emulator == "bochs":  # bochs's own banner and debugger prompt come first on its output
        at = raw.find(b"<bochs:1> ")
        if at >= 0:
            raw = raw[at + len(b"<bochs:1> "):]
            if raw.startswith(b"c\n"):
                raw = raw[2:]
    text, _, tail = raw.partition(b"\0")
    return text, tail.split(b"\n")[0].decode("ascii", "replace")


def boot(work, command, files, flags=0, timeout=240):
    image = os.path.join(work, "disk.img")
    bootdisk.make(image, os.path.join(dos, "BOOTSECT.BIN"), os.path.join(dos, "RESIDENT.BIN"), command, files,
                  flags)
    raw, seconds = bootdisk.run(emulator, image, timeout, work)
    text, statusline = guesttext(raw)
    info = bootdisk.extract(image, work)
    os.remove(image)
    return info, text, statusline, seconds


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("  FAIL: " + what)


def samples(folder):
    """The makesamples animations as DOS names; [(path, DOS name)]."""
    subprocess.run([os.path.join(build, "tools", "fli", "makesamples"), folder], check=True,
                   stdout=subprocess.DEVNULL)
    found = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".fli"):
            found.append((os.path.join(folder, name), name[:-4][:8].upper() + ".FLI"))
    return found


def hostedbuildmva(case, arguments, inputs):
    """The hosted buildmva in folder case with the inputs under their DOS names: (status, text)."""
    for path, name in inputs:
        if not os.path.exists(os.path.join(case, name)):
            os.symlink(os.path.abspath(path), os.path.join(case, name))
    done = subprocess.run([os.path.join(build, "converter", "buildmva")] + arguments.split(), cwd=case,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout


def bootbuildmva(case, arguments, inputs, flags):
    """BUILDMVA.EXE on the boot disk with these arguments; the written files land in case."""
    return boot(case, "BUILDMVA.EXE " + arguments, [(os.path.join(dos, "BUILDMVA.EXE"), "BUILDMVA.EXE")] + inputs,
                flags)


def checkbuildmva(work):
    sources = samples(os.path.join(work, "samples"))
    if emulator == "bochs":
        sources = [s for s in sources if s[1] in ("SPRITES.FLI", "FULLMOTI.FLI")]
    real = os.path.join(flifolder, "a.fli")
    if os.path.exists(real):
        sources.append((real, "A.FLI"))
    else:
        print("a.fli not found in %s: left out" % flifolder)
    if os.environ.get("MVA_BOOT_LONG") == "1":
        # 2000 frames of full motion, 130 MB in and 94 MB out: 80 s in qemu, 140 s in bochs
        folder = os.path.join(work, "long")
        os.makedirs(folder)
        subprocess.run([os.path.join(build, "tools", "fli", "makesamples"), "--long", folder], check=True,
                       stdout=subprocess.DEVNULL)
        sources.append((os.path.join(folder, "longmotion.fli"), "LONGMOTI.FLI"))
    flags = bootdisk.FLAG_RESETFS if emulator == "bochs" else 0
    # Every conversion, then on the first sample a map file and the ways out: no argument, a
    # missing file, the output the input (by another name of it, which DOS's full names see
    # through). Each gives the hosted program's status, text (CR LF on DOS) and written files.
    first = sources[0][1]
    cases = [(n, "%s %s.MVA" % (n, n[:-4]), [(p, n)], [n[:-4] + ".MVA"]) for p, n in sources]
    cases += [(first + " -m", first + " -m", [sources[0]], [first[:-4] + ".MVA", first[:-4] + ".MAP"]),
              ("no argument", "", [], []),
              ("a missing file", "NOSUCH.FLI OUT.MVA", [], ["OUT.MVA"]),
              ("output = input", "%s .\\%s" % (first, first), [sources[0]], [])]
    for index, (title, arguments, inputs, outputs) in enumerate(cases):
        case = os.path.join(work, "case%d" % index)
        hostcase = os.path.join(case, "hosted")
        os.makedirs(hostcase)
        status, hostedtext = hostedbuildmva(hostcase, arguments.replace("\\", "/"), inputs)
        info, text, statusline, seconds = bootbuildmva(case, arguments, inputs, flags)
        print("%s: %s in %.1f s, %d BIOS ticks, %d limit resets in the program" %
              (title, statusline, seconds, info["biosticks"], info["programresets"]))
        before = len(failures)
        expect(info["status"] == status, "%s: status %d, hosted %d" % (title, info["status"], status))
        expect(info["unknowncalls"] == 0, "%s: %d calls the resident part does not know" % (title, info["unknowncalls"]))
        expect(text.replace(b"\r\n", b"\n") == hostedtext.replace(b"./", b".\\"),
               "%s: it said %r, the hosted program %r" % (title, text[-300:], hostedtext[-300:]))
        for out in outputs:
            got, want = os.path.join(case, out), os.path.join(hostcase, out)
            if not os.path.exists(want):
                expect(out not in info["files"] or info["files"][out][1] == 0, "%s: %s written" % (title, out))
                continue
            data = open(want, "rb").read()
            if out.endswith(".MAP"):
                data = data.replace(b"\n", b"\r\n")
            same = os.path.exists(got) and open(got, "rb").read() == data
            expect(same, "%s: %s differs from the hosted buildmva's" % (title, out))
        if flags and arguments and status == 0:
            expect(info["programresets"] > 0, "%s: no timer tick reset FS's limit inside the program" % title)
        if len(failures) == before:
            shutil.rmtree(case)
    if emulator == "bochs":
        # The control: DS's limit reset as well, the conversion must stop at a fault.
        path, name = sources[0]
        case = os.path.join(work, "control")
        os.makedirs(case)
        info, text, statusline, seconds = bootbuildmva(case, "%s OUT.MVA" % name, [(path, name)],
                                                       bootdisk.FLAG_RESETFS | bootdisk.FLAG_RESETDS)
        print("control, DS reset too: %s" % statusline)
        expect(info["status"] == 0x10D, "with DS's limit reset, status %d, not fault 0Dh" % info["status"])


def converted(work):
    """The samples (and a.fli) converted by the hosted buildmva; [(MVA path, DOS name)]."""
    sources = samples(os.path.join(work, "samples"))
    real = os.path.join(flifolder, "a.fli")
    if os.path.exists(real):
        sources.append((real, "A.FLI"))
    found = []
    folder = os.path.join(work, "samples")
    for path, name in sources:
        # Short names from inside the folder: buildmva's command line holds 80 bytes a name, and
        # a deep checkout makes absolute names longer than that.
        mva = name[:-4] + ".MVA"
        source = os.path.relpath(path, folder) if len(path) > 79 else path
        subprocess.run([os.path.join(build, "converter", "buildmva"), source, mva], check=True,
                       cwd=folder, stdout=subprocess.DEVNULL)
        found.append((os.path.join(folder, mva), mva))
    return found


def checkreadback(work):
    # MVACHECK.COM plays each file frame by frame and reads back, after every flip, the start
    # address, the visible page's four planes and the DAC: every line must be the model's.
    for mva, name in converted(work):
        case = os.path.join(work, name)
        os.makedirs(case)
        shutil.copy(mva, os.path.join(case, name))
        expected = subprocess.run([os.path.join(build, "tests", "boot", "bootmodel"), case, name], check=True,
                                  stdout=subprocess.PIPE).stdout.decode("ascii").splitlines()
        info, text, statusline, seconds = boot(case, "MVACHECK.COM " + name,
                                               [(os.path.join(dos, "MVACHECK.COM"), "MVACHECK.COM"), (mva, name)])
        got = text.decode("ascii", "replace").split("\r\n")
        if got and got[-1] == "":
            got.pop()
        print("%s: %s in %.1f s, %d lines, the model %d" % (name, statusline, seconds, len(got), len(expected)))
        expect(info["status"] == 0, "%s: status %d" % (name, info["status"]))
        expect(info["unknowncalls"] == 0, "%s: %d calls the resident part does not know" % (name, info["unknowncalls"]))
        expect(len(expected) > 1, "%s: the model gave no lines" % name)
        for i, (g, e) in enumerate(zip(got, expected)):
            if g != e:
                expect(False, "%s: line %d is %r, the model's %r" % (name, i, g, e))
                break
        expect(len(got) == len(expected), "%s: %d lines, the model's %d" % (name, len(got), len(expected)))


def checkshowmva(work):
    # SHOWMVA.COM itself plays every sample to the end: status 0, no fault, no DOS call the
    # resident part does not answer. (Its pictures are MVACHECK.COM's read-back, its pacing
    # MVATIME.COM's count: the same player and driver.)
    for mva, name in converted(work):
        if name == "A.MVA":
            continue  # 27 s of playback: the clock check plays it
        case = os.path.join(work, name)
        os.makedirs(case)
        info, text, statusline, seconds = boot(case, "SHOWMVA.COM " + name,
                                               [(os.path.join(dos, "SHOWMVA.COM"), "SHOWMVA.COM"), (mva, name)])
        print("%s: %s in %.1f s, %d BIOS ticks" % (name, statusline, seconds, info["biosticks"]))
        expect(info["status"] == 0, "%s: status %d; it said %r" % (name, info["status"], text[-200:]))
        expect(info["unknowncalls"] == 0, "%s: %d calls the resident part does not know" % (name, info["unknowncalls"]))


def checkclock(work):
    # MVATIME.COM plays through showmva's own loop with the retrace timer at the refresh rate;
    # its handler passes one interrupt per 65536 timer counts on to the BIOS, so the BIOS ticks
    # of the playback must be its handler's runs times the frame period over 65536. Sprites at
    # speed 5, and a.fli at the speed its file gives when it is there.
    files = dict((name, mva) for mva, name in converted(work))
    cases = [("SPRITES.MVA", " 5", 60)] + ([("A.MVA", "", 384)] if "A.MVA" in files else [])
    for name, speed, count in cases:
        case = os.path.join(work, name)
        os.makedirs(case)
        info, text, statusline, seconds = boot(case, "MVATIME.COM %s%s" % (name, speed),
                                               [(os.path.join(dos, "MVATIME.COM"), "MVATIME.COM"), (files[name], name)])
        line = text.decode("ascii", "replace").strip()
        print("%s: %s, %s in %.1f s" % (name, line, statusline, seconds))
        fields = line.split()
        if len(fields) < 8 or fields[0] != "frames":
            expect(False, "%s: no count line: %r" % (name, line))
            continue
        frames, runs, period, ticks = int(fields[1]), int(fields[3]), int(fields[5]), int(fields[7])
        # Where the retrace cannot be measured (qemu's bit toggles on every read) the timer runs
        # at the mode's nominal rate instead: it always runs.
        expect(runs > 0 and period > 0, "%s: the retrace timer did not run" % name)
        expect(info["status"] == 0, "%s: status %d" % (name, info["status"]))
        expect(info["unknowncalls"] == 0, "%s: %d calls the resident part does not know" % (name, info["unknowncalls"]))
        expect(frames == count, "%s: %d frames, not %d" % (name, frames, count))
        expect(runs >= frames, "%s: %d runs for %d frames" % (name, runs, frames))
        expect(abs(period - 17024) <= 40, "%s: a frame period of %d timer counts, not about 17024 (70 Hz)" %
               (name, period))
        expect(abs(ticks - runs * period / 65536) <= 2.5, "%s: %d BIOS ticks, where %d runs of %d counts make %.1f" %
               (name, ticks, runs, period, runs * period / 65536))


def checkdemo(work):
    # MODEXDEM.COM plays every scene to the end. Its checks show their verdict in colour 5,
    # green (0, 56, 0) or red, until the next scene's mode set, where the resident part reads
    # the colour back: the split that cannot be hidden (scene 17), the palette read back (19) and
    # the BIOS clock beside the retrace timer (20).
    info, text, statusline, seconds = boot(work, "MODEXDEM.COM", [(os.path.join(dos, "MODEXDEM.COM"), "MODEXDEM.COM")],
                                           bootdisk.FLAG_WATCHMODES)
    modes = [line.split() for line in text.decode("ascii", "replace").splitlines() if line.startswith("mode ")]
    print("MODEXDEM.COM: %s in %.1f s, %d mode sets" % (statusline, seconds, len(modes)))
    expect(info["status"] == 0, "status %d" % info["status"])
    expect(info["unknowncalls"] == 0, "%d calls the resident part does not know" % info["unknowncalls"])
    scenes = 21
    expect(len(modes) == scenes + 1, "%d mode sets, not one per scene and the text mode at the end" % len(modes))
    if len(modes) != scenes + 1:
        return
    expect(modes[-1][1] == "03", "the demo ends in mode %s, not text mode" % modes[-1][1])
    verdicts = {17: "the split's refusal", 19: "the palette read back", 20: "the BIOS clock"}
    for scene, what in verdicts.items():
        colour = modes[scene + 1][3]
        print("  %s: %s" % (what, {"003800": "green", "3F0000": "red"}.get(colour, colour)))
        expect(colour == "003800", "%s: colour 5 is %s, not green" % (what, colour))


def main():
    program = {"qemu": "qemu-system-i386", "bochs": "bochs"}[emulator]
    if shutil.which(program) is None:
        skip(program + " is not installed")
    for needed in ("BOOTSECT.BIN", "RESIDENT.BIN", "BUILDMVA.EXE", "MVACHECK.COM", "MVATIME.COM", "MODEXDEM.COM",
                   "SHOWMVA.COM"):
        if not os.path.exists(os.path.join(dos, needed)):
            print("FAIL: %s/%s was not built" % (dos, needed))
            sys.exit(1)
    root = os.path.join(build, "tests", "boot")
    os.makedirs(root, exist_ok=True)
    work = tempfile.mkdtemp(prefix="%s-%s-" % (emulator, check), dir=root)
    try:
        {"buildmva": checkbuildmva, "readback": checkreadback, "clock": checkclock, "showmva": checkshowmva,
         "demo": checkdemo}[check](work)
    except SystemExit as e:
        if e.code == 77:
            shutil.rmtree(work)
        raise
    if failures:
        print("%d failures; the files are in %s" % (len(failures), work))
        sys.exit(1)
    shutil.rmtree(work)


main()
