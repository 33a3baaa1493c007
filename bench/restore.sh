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
make_tree "$work/src" "$files"

timeit() { sync; t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now); python3 -c "print($t1 - $t0)"; }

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
