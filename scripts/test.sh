#!/bin/sh
# Installs what is needed, builds Tessaryn and runs every test: the full
# build's tests, the Debian package made from that build (scripts/package-test.sh),
# the engine's tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a short fuzzing run of each reader of outside data (table files, FTP
# listings, directory cache files).
set -eu
cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(nproc)}"
start=$(date +%s)

scripts/install-deps.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARYN_WERROR=ON >/dev/null
ninja -C build -j "$JOBS"
(cd build && ctest --output-on-failure --no-tests=error -j "$JOBS")

echo "== the Debian package"
scripts/package-test.sh build

echo "== engine tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTESSARYN_ENGINE_ONLY=ON -DTESSARYN_SANITIZE=ON -DTESSARYN_WERROR=ON >/dev/null
ninja -C build-asan -j "$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --no-tests=error -j "$JOBS")

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing the readers of outside data"
    scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi

echo "== all tests passed in $(( $(date +%s) - start )) s"
