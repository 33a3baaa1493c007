#!/bin/sh
# Times the zip component against the tools users would pick instead, on the
# same data in the same run, and prints ratios (Tessaryn's time / the other
# tool's).
#   bench/zip.sh [FILES] [BIGFILE_MB]
# (1) one random file of BIGFILE_MB (default 2048) backed up by a task whose
#     element encrypts (AES-256), against `7z a -tzip -mem=AES256`;
# (2) FILES (default 20000; published figure 100000) mixed files, half text
#     and half random, backed up by a task whose element zips each file into
#     its own archive, against `zip -r -q` of the same tree into one archive.
# Both are real runs of the program (`tessaryn TASK /start`).
# Data live below $BENCH_DIR (default /tmp/tessaryn-bench-zip).
set -eu
files=${1:-20000}
bigmb=${2:-2048}
work=${BENCH_DIR:-/tmp/tessaryn-bench-zip}

. "$(dirname "$0")/common.sh"
printf 'benchpass\nbenchpass\n' | build/tessaryn --config set-password FTPCRT >/dev/null

now() { date +%s.%N; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
# Every timed command ends with a sync, so no tool leaves its writing to
# the next one.
timeit() { sync; t0=$(now); "$@" >/dev/null 2>&1 || echo "FAILED: $*" >&2; sync; t1=$(now); python3 -c "print($t1 - $t0)"; }

echo "== one random file of $bigmb MB, AES-256"
mkdir -p "$work/big"
head -c "${bigmb}M" /dev/urandom >"$work/big/big.bin"
build/bench_make_task "$work/big.qvb" "$work/big" "$work/big-out" --encrypt
t_q=$(timeit build/tessaryn "$work/big.qvb" /start)
t_7z=$(timeit 7z a -tzip -mem=AES256 -pbenchpass "$work/big-7z.zip" "$work/big/big.bin")
7z t -pbenchpass "$work/big-out/big.bin.zip" >/dev/null || echo "7z cannot read our archive" >&2
echo "tessaryn ${t_q}s  7z ${t_7z}s"
echo "ratio tessaryn/7z: $(ratio $t_q $t_7z)"
rm -rf "$work/big" "$work/big-out" "$work/big-7z.zip"

echo "== making $files files (half text, half random)"
python3 - "$work/src" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = b"Sicherung Auftrag Datei Ordner Ziel Quelle Protokoll Version Archiv Passwort".split()
made = 0
d = 0
while made < n:
    folder = os.path.join(root, "d%03d" % (d // 50), "e%04d" % d)
    os.makedirs(folder, exist_ok=True)
    for i in range(min(100, n - made)):
        size = random.choice([0, 100, 1000, 4000, 20000, 100000]) if random.random() > 0.01 else 2000000
        if made % 2:
            data = os.urandom(size)
            name = "f%05d.bin" % i
        else:
            line = b" ".join(random.choice(words) for _ in range(12)) + b"\n"
            data = (line * (size // len(line) + 1))[:size]
            name = "f%05d.txt" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        made += 1
    d += 1
PY
du -sh "$work/src"

build/bench_make_task "$work/tree.qvb" "$work/src" "$work/out-tessaryn" --zip
t_q=$(timeit build/tessaryn "$work/tree.qvb" /start)
t_zip=$(sh -c "cd '$work' && sync && t0=\$(date +%s.%N) && zip -r -q out-zip.zip src && sync && t1=\$(date +%s.%N) && python3 -c \"print(\$t1 - \$t0)\"")
echo "tessaryn (one archive per file) ${t_q}s  zip -r -q (one archive) ${t_zip}s"
echo "ratio tessaryn/zip: $(ratio $t_q $t_zip)   files/s tessaryn: $(python3 -c "print(int($files / $t_q))")"
du -sh "$work/out-tessaryn" "$work/out-zip.zip"
