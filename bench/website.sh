#!/bin/sh
# Times the download of a website (FILES files, about 200 MB in all, mixed
# sizes, text and binary types, in nested folders) from the local test FTP
# server: the program's download (fctBackupWebSite through
# bench_site_download) against `lftp -e "mirror"` of the same tree, one
# connection each, taking turns five times; prints the medians and the
# ratio (ours / lftp).
#   bench/website.sh [FILES]   (published figure: 5000)
# BENCH_BUILD names the build folder (default "build"); only the bench tool
# is built.
set -eu
count=${1:-5000}
work=${BENCH_DIR:-/tmp/tessaryn-bench-site}

export BENCH_TARGETS=bench_site_download
. "$(dirname "$0")/common.sh"

echo "== making a site of $count files"
python3 - "$work/served/www" "$count" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(11)
# About 40 KB per file on average: mostly small pages and scripts, some
# pictures, a few large downloads.
kinds = [(".php", True), (".html", True), (".css", False), (".js", False), (".txt", True),
         (".png", False), (".jpg", False), ("", True), (".htaccess", True)]
total = 0
for i in range(count):
    top = "bereich%02d" % (i % 25)
    sub = "" if i % 3 == 0 else "seiten%02d" % (i % 7)
    deep = "alt" if i % 11 == 0 else ""
    folder = os.path.join(root, top, sub, deep)
    os.makedirs(folder, exist_ok=True)
    ext, text = kinds[i % len(kinds)]
    r = random.random()
    if r < 0.70:
        size = random.randint(200, 12000)
    elif r < 0.98:
        size = random.randint(12000, 150000)
    else:
        size = random.randint(300000, 1200000)
    name = ".htaccess" if ext == ".htaccess" else "datei%05d%s" % (i, ext)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        name = "datei%05d.htaccess" % i
        path = os.path.join(folder, name)
    if text:
        line = ("<p>Zeile %d der Seite %d mit etwas Text</p>\n" % (i, i)).encode()
        data = (line * (size // len(line) + 1))[:size]
    else:
        data = os.urandom(size)
    with open(path, "wb") as f:
        f.write(data)
    total += size
print("%d files, %.1f MB" % (count, total / 1e6))
PY

export FTP_TEST_PASSWORD=bench
/usr/bin/python3 tests/servers/ftp_server.py --root "$work/served" --user bench --time-limit 1800 \
    > "$work/port" 2> "$work/server.log" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(head -n1 "$work/port")

now() { date +%s.%N; }
# Every file takes a data connection, and each closed connection holds its
# port for a minute (TIME_WAIT): a run of thousands of files right after
# another finds the ports used up and fails or retries. Each timed run
# starts once the ports of the runs before it are free again (at most 90 s).
settle() {
    for _ in $(seq 1 90); do
        [ "$(ss -tan state time-wait 2>/dev/null | wc -l)" -lt 500 ] && return 0
        sleep 1
    done
}
timeit() { settle; sync; t0=$(now); "$@" >"$work/last.out" 2>"$work/last.err" || echo "   (exit code $?: $*)" >&2; t1=$(now); python3 -c "print($t1 - $t0)"; }

export SITE_PASSWORD=bench
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# Both write their copy inside the timing and remove it outside it.
# SITE_DOWNLOAD: another build of the tool (to compare two versions).
tool=${SITE_DOWNLOAD:-$build/bench_site_download}
ours() { "$tool" "127.0.0.1:$port" bench www --keep; }
theirs() {
    rm -rf "$work/lftp"
    lftp -e "set ftp:ssl-allow no; set net:max-retries 1; open -u bench,bench -p $port 127.0.0.1; mirror --parallel=1 /www $work/lftp; bye"
}

seconds=""
lseconds=""
for _ in 1 2 3 4 5; do
    seconds="$seconds $(timeit ours)"
    grep -E '^(files|bytes)' "$work/last.out" | tr '\n' ' '
    if [ -s "$work/last.err" ]; then echo; echo "   messages:"; head -5 "$work/last.err"; fi
    folder=$(sed -n 's/^folder //p' "$work/last.out")
    [ -n "$folder" ] && rm -rf "$folder"
    lseconds="$lseconds $(timeit theirs)"
    echo "| lftp: files $(find "$work/lftp" -type f | wc -l) bytes $(find "$work/lftp" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')"
done
python3 - "$seconds" "$lseconds" <<'PY'
import sys
ours = sorted(map(float, sys.argv[1].split()))
lftp = sorted(map(float, sys.argv[2].split()))
print("runs: tessaryn %s s" % " ".join("%.2f" % v for v in ours))
print("      lftp     %s s" % " ".join("%.2f" % v for v in lftp))
t, l = ours[len(ours) // 2], lftp[len(lftp) // 2]
print("website download (median of 5):  tessaryn %.2fs  lftp mirror %.2fs  ratio %.2f" % (t, l, t / l))
# On a shared machine other work only ever adds time: the fastest run of
# each shows the tools themselves.
print("fastest runs:                    tessaryn %.2fs  lftp mirror %.2fs  ratio %.2f" % (ours[0], lftp[0], ours[0] / lftp[0]))
PY
[ -n "${KEEP:-}" ] || rm -rf "$work"
