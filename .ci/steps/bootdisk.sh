#!/bin/sh
# The DOS programs on the project's own boot disk, under qemu and bochs: the boot disk's parts
# must have been built, and its tests run (here only) with MVA_BOOT_REQUIRED=1, under which a missing
# emulator is a failure rather than a skip. Uses the normal build that .ci/run made first.
# Takes about 50 s on two cores (bochs 75 s of CPU, qemu 20 s).
set -e
sh scripts/setup.sh --tests  # qemu, bochs and their BIOSes (test.sh installed them first)
build=${BUILD:-build}
for part in BOOTSECT.BIN RESIDENT.BIN BUILDMVA.EXE MVACHECK.COM MVATIME.COM MODEXDEM.COM; do
  if [ ! -f "$build/dos/$part" ]; then
    echo "bootdisk: $build/dos/$part was not built (is g++ -m16 missing?)"
    exit 1
  fi
done
cd "$build"
MVA_BOOT_REQUIRED=1 ctest -j2 --output-on-failure --timeout 300 -R '^bootdisk\.'
