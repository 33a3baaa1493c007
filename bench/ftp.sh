#!/bin/sh
# Times an upload of COUNT small files (about 25 KB each) to the local test
# FTP server into a "[remote backup]" destination, first run and a second
# run with nothing changed, against `lftp -e "mirror -R"` doing the same
# into another folder of the same server, and prints the ratios.
#   bench/ftp.sh [COUNT]   (published figure: 2000)
set -eu
count=${1:-2000}
work=${BENCH_DIR:-/tmp/tessaryn-bench-ftp}

. "$(dirname "$0")/common.sh"

echo "== making $count files of about 25 KB"
python3 - "$work/src" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    size = 12000 + (i * 7919) % 26000
    data = (os.urandom(size // 2) + (b"text %d " % i) * (size // 16))[:size]
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(data)
PY

mkdir -p "$work/served"
export FTP_TEST_PASSWORD=bench
/usr/bin/python3 tests/servers/ftp_server.py --root "$work/served" --user bench --log "$work/cmd.log" --time-limit 1800 \
    > "$work/port" 2> "$work/server.log" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(head -n1 "$work/port")

build/tessaryn --config set Settings/IPNr "127.0.0.1:$port" >/dev/null
build/tessaryn --config set Settings/UN bench >/dev/null
printf 'bench\n' | build/tessaryn --config set-password LOCAL >/dev/null
build/tessaryn --config set Settings/EncryptFilesToFTP 0 >/dev/null
build/tessaryn --config set Settings/REMOTEDIRECTORY "" >/dev/null
build/bench_make_task "$work/ftp.qvb" "$work/src" "[remote backup]/ours"

now() { date +%s.%N; }
timeit() { t0=$(now); "$@" >/dev/null 2>&1 || echo "   (exit code $?: $*)" >&2; t1=$(now); python3 -c "print($t1 - $t0)"; }

mirror="open -u bench,bench -p $port 127.0.0.1; mirror -R --parallel=1 $work/src /lftp; bye"
t_first=$(timeit ${WRAP1:-} build/tessaryn "$work/ftp.qvb" /start)
l_first=$(timeit lftp -e "set ftp:ssl-allow no; $mirror")
# A no-change run takes a tenth of a second: five of each, taking turns,
# and the median of each side.
seconds=""
lseconds=""
for _ in 1 2 3 4 5; do
    seconds="$seconds $(timeit ${WRAP:-} build/tessaryn "$work/ftp.qvb" /start)"
    lseconds="$lseconds $(timeit lftp -e "set ftp:ssl-allow no; $mirror")"
done
median() { python3 -c "import sys; v=sorted(map(float, sys.argv[1:])); print(v[len(v)//2])" "$@"; }
t_second=$(median $seconds)
l_second=$(median $lseconds)

ours=$(find "$work/served/ours" -name '*.dat' | wc -l)
theirs=$(find "$work/served/lftp" -name '*.dat' | wc -l)
echo "files on the server: tessaryn $ours, lftp $theirs (of $count)"
python3 - "$t_first" "$l_first" "$t_second" "$l_second" <<'PY'
import sys
tf, lf, ts, ls = map(float, sys.argv[1:])
print("first run:  tessaryn %.2fs  lftp mirror -R %.2fs  ratio %.2f" % (tf, lf, tf / lf))
print("no change (median of 5):  tessaryn %.2fs  lftp mirror -R %.2fs  ratio %.2f" % (ts, ls, ts / ls))
PY
[ -n "${KEEP:-}" ] || rm -rf "$work"
