#!/bin/sh
# The Debian package: cpack -G DEB in the normal build that .ci/run made first, its
# dependencies worked out by dpkg-shlibdeps; lintian must find no error or warning; apt must be
# able to install it as it stands (checked without changing the machine), and the programs
# unpacked from it into a scratch root must run from there: the version, a conversion proved
# exact, mva make and an MP4 render, which load the FFmpeg module installed beside them, and
# mva web with the page.
set -e
sh scripts/setup.sh --extras  # dpkg-dev, file and lintian
build=$(cd "${BUILD:-build}" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps file apt-get lintian; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "package: $tool is not installed"
    exit 1
  fi
done
# The page goes into the package (usr/share/mva/web) when emscripten can build it.
if command -v emcmake >/dev/null 2>&1; then
  sh scripts/web.sh >/dev/null
fi
cd "$build"
rm -f mva_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
deb=$(ls mva_*.deb)
echo "package: $deb, $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Depends
dpkg-deb --field "$deb" Depends | grep -q libsdl2 || { echo "package: no SDL2 among the dependencies"; exit 1; }
# Debian's own checks: not one error or warning (informational tags are shown, not failed).
lintianstatus=0
lintian --info --fail-on error,warning "$deb" >lintian.log 2>&1 || lintianstatus=$?
grep -v "^running with root privileges" lintian.log || true
[ "$lintianstatus" = 0 ] || { echo "package: lintian finds errors or warnings in $deb"; exit 1; }
echo "package: lintian finds no error or warning"
# An installation that apt would carry out, dependencies and all, only simulated.
apt-get install --simulate --no-install-recommends "./$deb" >apt.log 2>&1 || { cat apt.log; exit 1; }
grep -q "^Inst mva\|mva is already the newest" apt.log || { cat apt.log; echo "package: apt would not install it"; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb --field "$deb" Version)
said=$("$root/usr/bin/mva" --version | head -1)
[ "$said" = "mva $version" ] || { echo "package: mva --version says \"$said\", the package is $version"; exit 1; }
mkdir "$root/work"
cd "$root/work"
"$root/usr/bin/makesamples" . >/dev/null
"$root/usr/bin/buildmva" fullmotion.fli -s2 >/dev/null
"$root/usr/bin/mva" verify fullmotion.fli fullmotion.MVA
# mva make and video rendering load the FFmpeg module from the package's own library folder (a
# GIF, since an FLI is converted as it is, without the libraries).
"$root/usr/bin/mva" render fullmotion.MVA shown.gif 2>render.log || { cat render.log; exit 1; }
"$root/usr/bin/mva" make shown.gif made.MVA 2>make.log || { cat make.log; exit 1; }
"$root/usr/bin/mva" render made.MVA made.mp4 2>render.log || { cat render.log; exit 1; }
[ -s made.mp4 ] || { echo "package: mva render made no MP4"; exit 1; }
for file in usr/share/man/man1/mva.1.gz usr/share/bash-completion/completions/mva usr/share/doc/mva/copyright; do
  [ -f "$root/$file" ] || { echo "package: $file is missing"; exit 1; }
done
# mva web serves the page the package holds, from the package's own share/mva/web.
if command -v emcmake >/dev/null 2>&1; then
  for file in index.html page.js convert.js demux.js favicon.svg mva.js mva.wasm; do
    [ -f "$root/usr/share/mva/web/$file" ] || { echo "package: usr/share/mva/web/$file is missing"; exit 1; }
  done
  "$root/usr/bin/mva" web --port 0 --no-browser >web.log 2>&1 &
  server=$!
  for wait in 1 2 3 4 5 6 7 8 9 10; do
    grep -q "127.0.0.1:" web.log && break
    sleep 0.2
  done
  address=$(sed -n 's|.* at \(http://127.0.0.1:[0-9]*/\).*|\1|p' web.log)
  served=$(curl -s "${address}index.html" | head -c 15)
  kill "$server"
  grep -q "serving $root/usr/share/mva/web " web.log || { cat web.log; echo "package: mva web serves another folder"; exit 1; }
  [ "$served" = "<!DOCTYPE html>" ] || { cat web.log; echo "package: mva web did not serve the page (\"$served\")"; exit 1; }
  echo "package: mva web serves the packaged page"
fi
echo "package: $deb installs and converts"
