#!/bin/sh
# Builds the fuzz targets with clang and runs each of them in turn.
#   scripts/fuzz.sh [seconds] [more libFuzzer options]
# seconds (default 60) is the time of each target. FUZZ_TARGETS picks some of
# them ("openfile dircache"); by default every tests/fuzz/fuzz_NAME.cpp runs.
# The build lives in build-fuzz/; target NAME works on a copy of
# tests/fuzz/corpus/NAME in build-fuzz/corpus/NAME, uses tests/fuzz/NAME.dict
# when there is one, and writes inputs that fail to
# build-fuzz/fuzz-artifacts/NAME/. The first target that fails ends the run.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-60}
[ $# -gt 0 ] && shift

targets=${FUZZ_TARGETS:-$(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')}

if [ ! -f "$build/build.ninja" ]; then
    launcher=
    if command -v ccache >/dev/null 2>&1; then
        launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    fi
    # shellcheck disable=SC2086
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSARYN_FUZZ=ON -DTESSARYN_ENGINE_ONLY=ON -DTESSARYN_TESTS=ON $launcher
fi
binaries=
for name in $targets; do
    binaries="$binaries fuzz_$name"
done
# shellcheck disable=SC2086
ninja -C "$build" -j2 $binaries

for name in $targets; do
    echo "== fuzz_$name for $seconds s"
    corpus="$build/corpus/$name"
    artifacts="$build/fuzz-artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    cp -n "$root/tests/fuzz/corpus/$name"/* "$corpus"/
    dict=
    if [ -f "$root/tests/fuzz/$name.dict" ]; then
        dict="-dict=$root/tests/fuzz/$name.dict"
    fi
    # Logs of -jobs/-workers runs (fuzz-N.log) go to the build folder too.
    # shellcheck disable=SC2086
    (cd "$build" && "$build/tests/fuzz_$name" \
        -max_total_time="$seconds" \
        -max_len=16384 \
        -timeout=10 \
        -rss_limit_mb=2048 \
        $dict \
        -artifact_prefix="$artifacts/" \
        -print_final_stats=1 \
        "$@" \
        "$corpus")
done
