#!/bin/sh
# Sets up (the web group of scripts/packages.txt: emscripten) and builds the page (web/) into
# build-web/site (or $BUILD_WEB/site): index.html, page.js, convert.js, demux.js, favicon.svg,
# mva.js and mva.wasm, the page's files alone, what a web server serves. With --serve [PORT] it
# then serves that folder on 127.0.0.1 (python3's http.server, port 8000 unless given; an
# installed mva serves it as well: mva web --dir build-web/site); other arguments go to cmake.
set -e
serve=""
if [ "$1" = "--serve" ]; then
  serve=8000
  shift
  case "$1" in [0-9]*) serve=$1; shift ;; esac
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_WEB:-$top/build-web}
"$top/scripts/setup.sh" --web
if ! command -v emcmake >/dev/null 2>&1; then
  echo "web: emscripten is not installed (scripts/setup.sh --web installs it: apt-get install --no-install-recommends emscripten)"
  exit 1
fi
# Debian's emscripten finds its acorn module only there when node is not Debian's own.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
emcmake cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target mvaweb webpage
echo "web: the page is in $build/site"
if [ -n "$serve" ]; then
  echo "web: serving it at http://127.0.0.1:$serve/ (Ctrl+C stops)"
  cd "$build/site" && exec python3 -m http.server --bind 127.0.0.1 "$serve"
fi
