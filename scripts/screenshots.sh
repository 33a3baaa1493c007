#!/bin/sh
# Writes a PNG of every window and state in German and in English, under
# Xvfb with real fonts, so that people can look at them:
#   scripts/screenshots.sh [FOLDER] [GROUP...]
# FOLDER defaults to build/screenshots. The program is built first when
# build/ is missing (scripts/install-deps.sh build test installs what it
# needs).
set -eu
cd "$(dirname "$0")/.."
OUT="${1:-build/screenshots}"
[ $# -gt 0 ] && shift
if [ ! -x build/tests/tessaryn_screenshots ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C build tessaryn_screenshots >/dev/null
mkdir -p "$OUT"
status=0
for lang in de en; do
    # One X server per language, torn down afterwards; 120 s at most.
    timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" \
        env QT_QPA_PLATFORM=xcb build/tests/tessaryn_screenshots "$OUT" "$lang" "$@" || status=1
done
[ "$status" = 0 ] && echo "screenshots: pictures in $OUT"
exit "$status"
