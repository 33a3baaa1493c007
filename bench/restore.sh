#!/bin/sh
# Times a restore of a plain backup of FILES files with `tessaryn --restore`
# against `cp -a` of the same backup folder, both followed by sync (both end
# with the data on the disk), caches warm, and prints the ratio.
#   bench/restore.sh [FILES]   (default 20000; the published figure: 100000)
# Data live below $BENCH_DIR (default /tmp/tessaryn-bench-restore).
set -eu
files=${1:-20000}
work=${BENCH_DIR:-/tmp/tessaryn-bench-restore}

. "$(dirname "$0")/common.sh"

echo "== making $files files"
python3 - "$work/src" "$files" <<'PY'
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

now() { date +%s.%N; }
timeit() { sync; t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now); python3 -c "print($t1 - $t0)"; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

echo "== backing it up"
build/bench_make_task "$work/bench.qvb" "$work/src" "$work/backup"
build/tessaryn "$work/bench.qvb" /start >/dev/null 2>&1
cat "$work"/backup/*/*/* > /dev/null 2>&1 || true  # warm

echo "== restoring"
t_q=$(timeit sh -c "build/tessaryn --restore '$work/backup' '$work/out-tessaryn' && sync")
t_cp=$(timeit sh -c "cp -a '$work/backup' '$work/out-cp' && sync")
if ! diff -r "$work/out-cp" "$work/out-tessaryn" >/dev/null; then
    echo "the restored tree differs from the backup" >&2
    exit 1
fi
echo "tessaryn --restore + sync ${t_q}s  cp -a + sync ${t_cp}s"
echo "ratio tessaryn --restore/cp -a: $(ratio "$t_q" "$t_cp")"

rm -rf "$work"
