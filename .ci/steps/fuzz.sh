#!/bin/sh
# The five fuzzers (FLI reader, buildmva end to end, the player on the PC model, buildmva on
# described animations and on command lines; with FFmpeg's libraries a sixth, the source of mva
# make and import), built with clang++ under AddressSanitizer and UndefinedBehaviorSanitizer
# and run side by side for a bounded time each from fresh seeds; any crash, hang or memory
# blow-up fails the step.
# MVA_FUZZ_SECONDS sets the time per fuzzer (default 60).
set -e
sh scripts/setup.sh --extras  # clang and its run time
top=$(pwd)
out=$top/build-fuzz
sh fuzz/build.sh "$out"
sh fuzz/run.sh "${MVA_FUZZ_SECONDS:-60}" "$out"
