#!/bin/sh
# Peak memory of a run with nothing changed on a tree of many small files.
#   bench/memory.sh [FILES]   (default 1000000)
set -eu
files=${1:-1000000}
work=${BENCH_DIR:-/tmp/tessaryn-memory}

. "$(dirname "$0")/common.sh"
echo "== making $files empty files"
python3 - "$work/src" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    if i % 1000 == 0:
        folder = os.path.join(root, "d%04d" % (i // 100000), "e%04d" % (i // 1000))
        os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "f%04d" % (i % 1000)), "wb").close()
PY
build/bench_make_task "$work/t.qvb" "$work/src" "$work/out"
echo "== first run"
/usr/bin/time -f "%e s, peak %M KB" build/tessaryn "$work/t.qvb" /start 2>&1 | tail -1
echo "== run with nothing changed"
/usr/bin/time -f "%e s, peak %M KB" build/tessaryn "$work/t.qvb" /start 2>&1 | tail -1
rm -rf "$work"
