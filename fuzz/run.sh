#!/bin/sh
# Runs the five fuzzers (six with the media one) side by side for a bounded time each, from fresh seeds plus whatever
# corpus earlier runs kept, and fails when any of them finds a crash, a hang or a memory blow-up.
# Usage: sh fuzz/run.sh [seconds per fuzzer, default 60] [build folder of fuzz/build.sh]
# Found inputs land in <build folder>/artifacts/<fuzzer>/; logs in <build folder>/logs/.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${2:-$top/build-fuzz}
cd "$out"

rm -rf seeds
mkdir -p seeds/fli seeds/buildmva seeds/mva seeds/pack seeds/arguments corpus/fli corpus/buildmva corpus/mva corpus/pack corpus/arguments logs
# The sample maker's animations, when a build of it is at hand.
samples=""
for maker in "$top"/build/tools/fli/makesamples "$top"/build*/tools/fli/makesamples; do
  if [ -x "$maker" ]; then
    rm -rf samples && mkdir samples
    if "$maker" samples >/dev/null 2>&1; then samples=$out/samples; fi
    break
  fi
done
./makeseeds seeds/fli seeds/buildmva seeds/mva seeds/pack seeds/arguments $samples
fuzzers="fli buildmva mva pack arguments"
if [ -x ./media_fuzz ]; then
  mkdir -p seeds/media corpus/media
  ./makeseeds --media seeds/media
  fuzzers="$fuzzers media"
fi

# -timeout (per fuzzer, below) catches a hang whatever counts an input holds; -rss_limit_mb and
# -malloc_limit_mb: memory stays small whatever sizes it claims. An FLI input needs room for a
# copy chunk (64006 bytes); an MVA input is kept to 32 KB, past four refills of the stream
# buffer, because every word count may ask for 65536 latched copies (each chunk code starts the
# window again), so a larger file of them plays for longer than the timeout under the sanitizers.
# -report_slow_units keeps the inputs that take over 2 s in the artifacts folder as slow-unit-*.
# A small quarantine: the sanitizer's own memory stays well inside the RSS limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=32"
status=0
pids=""
for name in $fuzzers; do
  mkdir -p "artifacts/$name"
  # The timeouts leave room for what valid input costs on a slow machine under the sanitizers: a
  # frame takes buildmva about a millisecond here whatever its size, so 140 KB of 16-byte frames
  # take some 6 s; a hang or a quadratic cost runs for minutes on such inputs.
  case $name in
    fli) maxlen=140000; timeout=10 ;;
    buildmva) maxlen=140000; timeout=30 ;;
    mva) maxlen=32768; timeout=20 ;;
    pack) maxlen=4096; timeout=30 ;;
    arguments) maxlen=256; timeout=10 ;;
    # Media: FFmpeg's decoders are not instrumented, only mva's code around them; the pixel
    # bound keeps each input to a few hundred pictures.
    media) maxlen=65536; timeout=20 ;;
  esac
  ./${name}_fuzz -max_total_time="$seconds" -timeout=$timeout -rss_limit_mb=512 -malloc_limit_mb=64 \
    -max_len=$maxlen -report_slow_units=2 -print_final_stats=1 -artifact_prefix="artifacts/$name/" \
    "corpus/$name" "seeds/$name" >"logs/$name.log" 2>&1 &
  pids="$pids $name:$!"
done
for entry in $pids; do
  name=${entry%%:*}
  if ! wait "${entry#*:}"; then
    status=1
    echo "fuzz: $name found a fault; see $out/logs/$name.log and $out/artifacts/$name/"
    grep -E 'ERROR|fuzz check failed|timeout|out-of-memory' "logs/$name.log" | head -5
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "logs/$name.log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "logs/$name.log")
  echo "fuzz: $name: ${runs:-?} runs, ${speed:-?} per second"
done
exit $status
