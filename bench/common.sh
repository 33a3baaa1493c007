# Shared by the benchmark scripts: builds what they time and gives them a
# fresh work folder with its own TESSARYN_HOME. Expects $work to be set.
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build tessaryn bench_make_task >/dev/null

export TESSARYN_HOME="$work/home"
rm -rf "$work"
mkdir -p "$work/src" "$TESSARYN_HOME"
