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

now() { date +%s.%N; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

# make_tree DIR N: N files of mixed sizes (empty to 2 MB, random bytes) in
# folders of 100, the same tree for the same N.
make_tree() {
    python3 - "$1" "$2" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
random.seed(7)
made = 0
d = 0
while made < n:
    folder = os.path.join(root, "d%03d" % (d // 50), "e%04d" % d)
    os.makedirs(folder, exist_ok=True)
    for i in range(min(100, n - made)):
        size = random.choice([0, 100, 1000, 4000, 20000, 100000]) if random.random() > 0.01 else 2000000
        with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
            f.write(os.urandom(size))
        made += 1
    d += 1
PY
}
