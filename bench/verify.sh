#!/bin/sh
# Times the verification after a run (task property CHK) of a backup of
# about SIZE_MB megabytes against md5sum over the source and the copy, and
# prints the ratio. The verification's time is the run with CHK=1 less the
# same run with CHK=0, each into an empty folder, caches warm.
#   bench/verify.sh [SIZE_MB]   (published figure: 1024)
set -eu
sizemb=${1:-256}
work=${BENCH_DIR:-/tmp/tessaryn-bench-verify}

. "$(dirname "$0")/common.sh"

echo "== making ${sizemb} MB in 16 files"
for i in $(seq 1 16); do
    head -c "$((sizemb * 1024 * 1024 / 16))" /dev/urandom > "$work/src/part$i.bin"
done

now() { date +%s.%N; }
timeit() { sync; t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now); python3 -c "print($t1 - $t0)"; }

build/bench_make_task "$work/plain.qvb" "$work/src" "$work/out-plain"
build/bench_make_task "$work/chk.qvb" "$work/src" "$work/out-chk" CHK=1
cat "$work"/src/* > /dev/null  # warm
t_plain=$(timeit build/tessaryn "$work/plain.qvb" /start)
t_chk=$(timeit build/tessaryn "$work/chk.qvb" /start)
t_md5=$(timeit sh -c "md5sum '$work'/src/* '$work'/out-chk/* >/dev/null")
python3 - "$t_plain" "$t_chk" "$t_md5" <<'PY'
import sys
plain, chk, md5 = map(float, sys.argv[1:])
verify = chk - plain
print("run without CHK %.2fs  with CHK %.2fs  verification %.2fs  md5sum of source and copy %.2fs" % (plain, chk, verify, md5))
print("ratio verification/md5sum: %.2f" % (verify / md5))
PY
rm -rf "$work"
