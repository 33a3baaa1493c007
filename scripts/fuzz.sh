#!/bin/sh
# Builds the table-file fuzz target with clang and runs it.
#   scripts/fuzz.sh [seconds] [more libFuzzer options]
# seconds defaults to 60. The build lives in build-fuzz/; the fuzzer works on
# a copy of tests/fuzz/corpus/openfile in build-fuzz/corpus/openfile, and
# inputs that fail are written to build-fuzz/fuzz-artifacts/.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-60}
[ $# -gt 0 ] && shift

if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSARYN_FUZZ=ON -DTESSARYN_ENGINE_ONLY=ON -DTESSARYN_TESTS=ON
fi
ninja -C "$build" -j2 fuzz_openfile

corpus="$build/corpus/openfile"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
cp -n "$root"/tests/fuzz/corpus/openfile/* "$corpus"/

# Logs of -jobs/-workers runs (fuzz-N.log) go to the build folder too.
cd "$build"
exec "$build/tests/fuzz_openfile" \
    -max_total_time="$seconds" \
    -max_len=16384 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -dict="$root/tests/fuzz/openfile.dict" \
    -artifact_prefix="$artifacts/" \
    -print_final_stats=1 \
    "$@" \
    "$corpus"
