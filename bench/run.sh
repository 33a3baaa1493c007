#!/bin/sh
# Times Tessaryn against the tools users would pick instead, on the same data
# in the same run, and prints ratios (Tessaryn's time / the other tool's).
#   bench/run.sh [FILES] [BIGFILE_MB]
# FILES (default 20000) small and medium files in a tree; BIGFILE_MB
# (default 512) for the single-file copy; the published figures use 100000
# files and 2048 MB. Data live below $BENCH_DIR (default /tmp/tessaryn-bench).
set -eu
files=${1:-20000}
bigmb=${2:-512}
work=${BENCH_DIR:-/tmp/tessaryn-bench}

. "$(dirname "$0")/common.sh"

echo "== making $files files"
make_tree "$work/src" "$files"
du -sh "$work/src"

# Every timed command starts with nothing left to write from the steps
# before it: Tessaryn syncs what it wrote before it reports success, so the
# other tools are also timed with a sync after them ("+ sync").
timeit() { sync; t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now); python3 -c "print($t1 - $t0)"; }

task="$work/bench.qvb"
build/bench_make_task "$task" "$work/src" "$work/out-tessaryn"

echo "== first backup into an empty folder"
t_q=$(timeit build/tessaryn "$task" /start)
t_cp=$(timeit cp -a "$work/src" "$work/out-cp")
t_cps=$(timeit sh -c "cp -a '$work/src' '$work/out-cp2' && sync")
t_rs=$(timeit rsync -a "$work/src/" "$work/out-rsync/")
echo "tessaryn ${t_q}s  cp -a ${t_cp}s  cp -a + sync ${t_cps}s  rsync -a ${t_rs}s"
echo "ratio tessaryn/cp -a: $(ratio $t_q $t_cp)   tessaryn/(cp -a + sync): $(ratio $t_q $t_cps)   tessaryn/rsync -a: $(ratio $t_q $t_rs)"

echo "== second run, nothing changed"
t_q2=$(timeit build/tessaryn "$task" /start)
t_rs2=$(timeit rsync -a "$work/src/" "$work/out-rsync/")
t_walk=$(timeit sh -c "find '$work/src' -printf '%s %T@\n' >/dev/null; find '$work/out-tessaryn' -printf '%s %T@\n' >/dev/null")
echo "tessaryn ${t_q2}s  rsync -a ${t_rs2}s  bare walk of both sides ${t_walk}s"
echo "ratio tessaryn/rsync -a: $(ratio $t_q2 $t_rs2)   files/s tessaryn: $(python3 -c "print(int($files / $t_q2))")   bare walk: $(python3 -c "print(int($files / $t_walk))")"

echo "== peak memory of the no-change run"
/usr/bin/time -f "%M" -o "$work/mem" build/tessaryn "$task" /start >/dev/null 2>&1 || true
echo "peak RSS: $(cat "$work/mem") KB for $files files"

echo "== one ${bigmb} MB file"
mkdir -p "$work/big" "$work/big-out-q" "$work/big-out-cp"
head -c "${bigmb}M" /dev/urandom > "$work/big/big.bin"
build/bench_make_task "$work/big.qvb" "$work/big" "$work/big-out-q"
t_qb=$(timeit build/tessaryn "$work/big.qvb" /start)
t_cpb=$(timeit cp "$work/big/big.bin" "$work/big-out-cp/big.bin")
t_cpbs=$(timeit sh -c "cp '$work/big/big.bin' '$work/big-out-cp/big2.bin' && sync")
echo "tessaryn ${t_qb}s  cp ${t_cpb}s  cp + sync ${t_cpbs}s"
echo "ratio tessaryn/cp: $(ratio $t_qb $t_cpb)   tessaryn/(cp + sync): $(ratio $t_qb $t_cpbs)"

rm -rf "$work"
