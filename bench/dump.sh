#!/bin/sh
# Times the backup of a MySQL database of ROWS rows through the generated
# server script (upload by FTP, call over HTTP on Apache with PHP, dump
# downloaded by FTP, everything removed) against `mariadb-dump` over the
# local socket, and prints the ratio. PHP keeps its default limits
# (30 s execution time, 128 MB memory).
#   bench/dump.sh [ROWS]   (published figure: 1000000)
set -eu
rows=${1:-1000000}
work=${BENCH_DIR:-/tmp/tessaryn-bench-dump}

. "$(dirname "$0")/common.sh"
ninja -C build bench_db_dump >/dev/null

mkdir -p "$work/served/site" "$work/web"
export FTP_TEST_PASSWORD=bench FTP_PASSWORD=bench
export WEB_TEST_DB_PASSWORD="be'nch\\pw" DB_PASSWORD="be'nch\\pw"
/usr/bin/python3 tests/servers/ftp_server.py --root "$work/served" --user bench --time-limit 3600 \
    > "$work/ftp.port" 2> "$work/ftp.log" &
ftp=$!
sleep 3600 | /usr/bin/python3 tests/servers/web_stack.py --work "$work/web" --docroot "$work/served" \
    --database benchdb --user benchweb --time-limit 3600 > "$work/web.json" 2> "$work/web.log" &
web=$!
trap 'kill $ftp $web 2>/dev/null || true; pkill -f "web_stack.py --work $work/web" 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 1 300); do
    [ -s "$work/ftp.port" ] && [ -s "$work/web.json" ] && break
    sleep 0.1
done
port=$(head -n1 "$work/ftp.port")
value() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/web.json" "$1"; }
socket=$(value socket)
http=$(value http_port)

echo "== filling a table of $rows rows"
mariadb --no-defaults --socket="$socket" -uroot benchdb <<SQL
CREATE TABLE kunden (id INT PRIMARY KEY, name VARCHAR(60), betrag DECIMAL(12,2), notiz TEXT, angelegt DATETIME,
                     bild VARBINARY(16));
INSERT INTO kunden SELECT seq, CONCAT('Kunde ', seq, ' Müller'), seq / 100, IF(seq % 10 = 0, NULL, REPEAT('x', seq % 50)),
                          '2024-01-01 12:00:00' + INTERVAL seq SECOND, UNHEX(MD5(seq))
                   FROM seq_1_to_$rows;
SQL

now() { date +%s.%N; }
t0=$(now)
build/bench_db_dump "127.0.0.1:$port" bench site "http://127.0.0.1:$http/site/" "127.0.0.1:$(value mysql_port)" \
    benchdb benchweb > "$work/ours.txt"
t1=$(now)
mariadb-dump --no-defaults --socket="$socket" -uroot benchdb \
    > "$work/mysqldump.sql"
t2=$(now)
cat "$work/ours.txt"
dump=$(sed -n 's/^dump //p' "$work/ours.txt")
echo "INSERT lines in our dump: $(grep -c '^INSERT INTO' "$dump")"
echo "left on the server: $(find "$work/served" -mindepth 1 | wc -l) entries (expected 1: site/)"
python3 - "$t0" "$t1" "$t2" <<'PY'
import sys
t0, t1, t2 = map(float, sys.argv[1:])
print("database dump: tessaryn %.2fs  mariadb-dump %.2fs  ratio %.2f" % (t1 - t0, t2 - t1, (t1 - t0) / (t2 - t1)))
PY
rm -rf "$(dirname "$dump")"
[ -n "${KEEP:-}" ] || rm -rf "$work"
