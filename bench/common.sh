# Shared by the benchmark scripts: builds what they time and gives them a
# fresh work folder with its own TESSARYN_HOME. Expects $work to be set.
cd "$(dirname "$0")/.."
scripts/install-deps.sh build runtime bench >/dev/null
# BENCH_BUILD (build folder, default "build"), BENCH_CMAKE_ARGS and
# BENCH_TARGETS let a benchmark that needs less than the whole program
# build only that.
build=${BENCH_BUILD:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${BENCH_CMAKE_ARGS:-} >/dev/null
# shellcheck disable=SC2086
ninja -C "$build" ${BENCH_TARGETS:-tessaryn bench_make_task} >/dev/null

export TESSARYN_HOME="$work/home"
rm -rf "$work"
mkdir -p "$work/src" "$TESSARYN_HOME"
