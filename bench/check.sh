#!/bin/sh
# Times the full check of a backup of one file of SIZE_MB megabytes
# ("tessaryn TASK --check --full") against md5sum over the source and the
# copy, and prints the ratio (check / md5sum).
#
# Both are timed with warm caches: each runs once untimed before it is
# timed, so both read the two files from memory. Cold, both would mostly
# time the disk, and whichever ran first would pay for reading the files
# into the cache alone. Use BENCH_COLD=1 to drop the caches before each
# timed run instead (needs root); then both read from the disk.
#   bench/check.sh [SIZE_MB]   (published figure: 1024)
set -eu
sizemb=${1:-1024}
work=${BENCH_DIR:-/tmp/tessaryn-bench-check}

. "$(dirname "$0")/common.sh"

echo "== making one file of ${sizemb} MB and its backup"
head -c "$((sizemb * 1024 * 1024))" /dev/urandom > "$work/src/big.bin"
build/bench_make_task "$work/check.qvb" "$work/src" "$work/out"
build/tessaryn "$work/check.qvb" /start >/dev/null 2>&1
cmp -s "$work/src/big.bin" "$work/out/big.bin" || { echo "the backup failed" >&2; exit 1; }

now() { date +%s.%N; }
prepare() {
    sync
    if [ "${BENCH_COLD:-0}" = 1 ]; then echo 3 > /proc/sys/vm/drop_caches; fi
}
timeit() { prepare; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); python3 -c "print($t1 - $t0)"; }

check() { build/tessaryn "$work/check.qvb" --check --full; }
md5() { md5sum "$work/src/big.bin" "$work/out/big.bin"; }

# The untimed runs: the caches are warm, and the check must pass.
check >/dev/null 2>&1 || { echo "the check of a sound backup did not end with 0" >&2; exit 1; }
md5 >/dev/null
t_check=$(timeit check)
t_md5=$(timeit md5)
python3 - "$t_check" "$t_md5" <<'PY'
import sys
check, md5 = map(float, sys.argv[1:])
print("full check %.2fs  md5sum of source and copy %.2fs" % (check, md5))
print("ratio check/md5sum: %.2f" % (check / md5))
PY
rm -rf "$work"
