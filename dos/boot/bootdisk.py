#!/usr/bin/env python3
# dos/boot/bootdisk.py: the host's side of the test boot disk (bootsector.s, resident.s,
# resident.cpp). "make" writes a raw hard disk image with the boot sector, the resident part, a
# table of files and the files themselves; "run" boots it in qemu or bochs and gives what the
# guest wrote to port E9h; "extract" copies the files back out and prints the table's counts.
# Used by tests/boot/bootdisk_test.py.
import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SECTOR = 512
WINDOW = 64  # sectors a file's start is aligned to (the resident part's window)
TABLESECTOR = 64
TABLESECTORS = 8
HEADER = struct.Struct("<8sIIIIHHIIIII16s128s")
ENTRY = struct.Struct("<16sIIII")
MAXENTRIES = (TABLESECTORS * SECTOR - HEADER.size) // ENTRY.size
FLAG_RESETFS = 1
FLAG_RESETDS = 2
FLAG_WATCHMODES = 4
FLAG_NOXMS = 8
CYLINDER = 16 * 63  # sectors a cylinder of the geometry bochs is given


def dosname(name):
    return os.path.basename(name).upper()


def make(image, bootsector, resident, command, files, flags=0, newmegabytes=256, newfiles=4, freekilobytes=0):
    boot = bytearray(open(bootsector, "rb").read())
    code = open(resident, "rb").read()
    if len(boot) != SECTOR or len(code) % SECTOR or 1 + len(code) // SECTOR > TABLESECTOR:
        raise SystemExit("bootdisk: the boot sector or the resident part has the wrong size")
    struct.pack_into("<H", boot, 0x1FC, len(code) // SECTOR)
    entries = []
    sector = TABLESECTOR + WINDOW
    for path, name in files:
        name = name.upper()
        if not 0 < len(name) <= 12 or "\\" in name or ":" in name:
            raise SystemExit("bootdisk: %r is not a DOS name of the root folder" % name)
        size = os.path.getsize(path)
        capacity = (size + SECTOR - 1) // SECTOR
        entries.append((name, sector, size, capacity, path))
        sector += (capacity + WINDOW - 1) // WINDOW * WINDOW or WINDOW
    if len(entries) > MAXENTRIES or len(command) > 127:
        raise SystemExit("bootdisk: too many files or too long a command")
    newcapacity = newmegabytes * 2048
    total = sector + newfiles * newcapacity
    step = 4 * CYLINDER  # whole cylinders, and a multiple of the window
    total = (total + step - 1) // step * step
    header = HEADER.pack(b"MVABOOT1", flags, sector, newcapacity, total, len(entries), 0xFFFF, 0, 0, 0, 0,
                         freekilobytes, b"", command.encode("ascii"))
    table = header + b"".join(ENTRY.pack(n.encode("ascii"), s, z, c, 0) for n, s, z, c, _ in entries)
    with open(image, "wb") as out:
        out.truncate(total * SECTOR)
        out.write(boot)
        out.write(code)
        out.seek(TABLESECTOR * SECTOR)
        out.write(table)
        for _, s, _, _, path in entries:
            out.seek(s * SECTOR)
            out.write(open(path, "rb").read())
    return total


def readtable(image):
    with open(image, "rb") as f:
        f.seek(TABLESECTOR * SECTOR)
        raw = f.read(TABLESECTORS * SECTOR)
    h = HEADER.unpack_from(raw)
    if h[0] != b"MVABOOT1":
        raise SystemExit("bootdisk: not a boot disk image")
    names = ("flags", "nextfree", "newcapacity", "disksectors", "count", "status", "timerresets",
             "programresets", "unknowncalls", "biosticks")
    info = dict(zip(names, h[1:11]))
    info["files"] = {}
    for i in range(info["count"]):
        n, s, z, c, _ = ENTRY.unpack_from(raw, HEADER.size + i * ENTRY.size)
        info["files"][n.rstrip(b"\0").decode("ascii")] = (s, z)
    return info


def extract(image, folder, names=None):
    info = readtable(image)
    with open(image, "rb") as f:
        for name, (s, z) in info["files"].items():
            if names and name not in names:
                continue
            f.seek(s * SECTOR)
            with open(os.path.join(folder, name), "wb") as out:
                out.write(f.read(z))
    return info


BOCHSRC = """megs: 64
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata0-master: type=disk, path="{image}", mode=flat, cylinders={cylinders}, heads=16, spt=63
boot: disk
display_library: {display}
port_e9_hack: enabled=1
clock: sync={sync}, time0=946681200
cpu: count=1, ips={ips}, reset_on_triple_fault=0
log: {log}
panic: action=fatal{panics}
error: action=report
info: action=report
debug: action=ignore
keyboard: type=mf
mouse: enabled=0
speaker: enabled=0
"""


def run(emulator, image, timeout, work, ips=50000000, sync="none"):
    """Boots the image; returns (console text, seconds). The console is port E9h."""
    console = os.path.join(work, "console.txt")
    if os.path.exists(console):
        os.remove(console)
    start = time.monotonic()
    if emulator == "qemu":
        command = ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "64",
                   "-drive", "file=%s,format=raw,if=ide" % image, "-boot", "c",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=1", "-debugcon", "file:" + console,
                   "-serial", "none", "-parallel", "none", "-monitor", "none", "-nic", "none"]
        out = open(os.path.join(work, "qemu.log"), "wb")
        try:
            subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        text = open(console, "rb").read() if os.path.exists(console) else b""
    else:
        cylinders = os.path.getsize(image) // (CYLINDER * SECTOR)
        log = os.path.join(work, "bochs.log")
        rc = os.path.join(work, "bochsrc")
        # The display: an X window on a virtual X server (bochs-x, Xvfb) where they are there;
        # otherwise a VNC server that waits for no viewer, which cannot show some tweaked modes
        # (only reported) and has been seen to stop bochs in them.
        command = ["bochs", "-q", "-unlock", "-f", rc]
        display, panics = 'rfb, options="timeout=0"', ", rfb=report"
        if shutil.which("xvfb-run") and glob.glob("/usr/lib/*/bochs/plugins/libbx_x_gui.so*"):
            command = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24"] + command
            display, panics = "x", ""
        with open(rc, "w") as f:
            f.write(BOCHSRC.format(image=image, cylinders=cylinders, display=display, panics=panics, sync=sync, ips=ips,
                                   log=log))
        try:
            # Debian's bochs starts in its debugger: "c" runs the machine, "quit" ends it if it
            # stops again.
            done = subprocess.run(command, input=b"c\nquit\n", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=timeout)
            text = done.stdout
        except subprocess.TimeoutExpired as e:
            text = e.stdout or b""
    return text, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description="the test boot disk's host side")
    sub = parser.add_subparsers(dest="what", required=True)
    m = sub.add_parser("make")
    m.add_argument("image")
    m.add_argument("--boot", required=True)
    m.add_argument("--resident", required=True)
    m.add_argument("--command", required=True)
    m.add_argument("--resetfs", action="store_true", help="reset FS's limit at every timer tick")
    m.add_argument("--resetds", action="store_true", help="and DS's")
    m.add_argument("--watchmodes", action="store_true", help="print DAC colour 5 at every mode set")
    m.add_argument("--noxms", action="store_true", help="no XMS driver")
    m.add_argument("--freekb", type=int, default=0, help="the program's memory in KB, PSP included")
    m.add_argument("--file", dest="files", action="append", default=[], help="PATH[=DOSNAME]")
    x = sub.add_parser("extract")
    x.add_argument("image")
    x.add_argument("folder")
    x.add_argument("names", nargs="*")
    r = sub.add_parser("run")
    r.add_argument("emulator", choices=["qemu", "bochs"])
    r.add_argument("image")
    r.add_argument("--timeout", type=float, default=120)
    a = parser.parse_args()
    if a.what == "make":
        files = [(f.split("=", 1)[0], f.split("=", 1)[1] if "=" in f else dosname(f)) for f in a.files]
        flags = (FLAG_RESETFS if a.resetfs else 0) | (FLAG_RESETDS if a.resetds else 0) | \
            (FLAG_WATCHMODES if a.watchmodes else 0) | (FLAG_NOXMS if a.noxms else 0)
        make(a.image, a.boot, a.resident, a.command, files, flags, freekilobytes=a.freekb)
    elif a.what == "extract":
        info = extract(a.image, a.folder, a.names)
        print({k: v for k, v in info.items() if k != "files"})
    else:
        with tempfile.TemporaryDirectory() as work:
            text, seconds = run(a.emulator, os.path.abspath(a.image), a.timeout, work)
        sys.stdout.buffer.write(text)
        print("\n(%.1f s)" % seconds)


if __name__ == "__main__":
    main()
