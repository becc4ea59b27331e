#!/bin/sh
# The layers in CI: every quoted #include names a folder that its own folder may include, by the
# table of docs/design.md ("What may include what"). A file of tests/, bench/ or fuzz/ may reach
# a tool's folder only when it tests that tool (tests/modexdemo -> tools/modexdemo).
# Usage: sh .ci/steps/layers.sh [top of the tree]
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top" || exit 1
allowed() {
  case $1 in
    format) echo "format" ;;
    converter) echo "format converter" ;;
    player) echo "format modex player" ;;
    modex) echo "modex" ;;
    pc) echo "modex/hw.h pc" ;;
    dos) echo "format converter player modex dos" ;;
    hosted) echo "format converter player modex pc hosted" ;;
    tools) echo "format converter player modex pc hosted tools" ;;
    web) echo "format converter player modex pc hosted web" ;;
    tests | bench | fuzz) echo "format converter player modex pc dos hosted web tests bench fuzz" ;;
  esac
}
bad=0
checked=0
for folder in format converter player modex pc dos hosted tools web tests bench fuzz; do
  [ -d "$folder" ] || continue
  rules=$(allowed "$folder")
  for file in $(find "$folder" -name '*.cpp' -o -name '*.h' -o -name '*.c'); do
    checked=$((checked + 1))
    sub=$(echo "$file" | cut -d/ -f2)
    for target in $(sed -n 's/^[ \t]*#[ \t]*include[ \t]*"\([^"]*\)".*/\1/p' "$file"); do
      top_of=${target%%/*}
      [ "$top_of" = "$target" ] && continue  # a name beside the file
      ok=0
      for rule in $rules; do
        case $target in "$rule" | "$rule"/*) ok=1 ;; esac
      done
      # A test, benchmark or fuzzer of a tool reaches that tool's own folder.
      if [ $ok = 0 ] && [ "$top_of" = tools ]; then
        case $folder in tests | bench | fuzz)
          [ "$(echo "$target" | cut -d/ -f2)" = "$sub" ] && ok=1 ;;
        esac
      fi
      if [ $ok = 0 ]; then
        echo "layers: $file includes \"$target\", which $folder/ may not reach"
        bad=$((bad + 1))
      fi
    done
  done
done
[ $bad = 0 ] || exit 1
echo "layers: $checked files keep to the arrows of docs/design.md"
