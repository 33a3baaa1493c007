#!/bin/sh
# The main job on a bundled example: installs what is needed, builds
# Tessaryn, makes a task that backs up examples/Dokumente into
# /tmp/tessaryn-example/Backup, runs it unattended and shows the copy and
# the run's protocol.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh build runtime
cmake -S . -B build -G Ninja >/dev/null
ninja -C build tessaryn

out=/tmp/tessaryn-example
rm -rf "$out"
mkdir -p "$out"
# Git keeps no empty folders; the example has one.
mkdir -p "$root/examples/Dokumente/Leer"
export TESSARYN_HOME="$out/home"
task="$out/Beispiel.qvb"

build/tessaryn "$task" /add "$root/examples/Dokumente" "$out/Backup" /direct /close
status=0
build/tessaryn "$task" /start || status=$?

echo
echo "Task:   $task"
echo "Copy:   $out/Backup"
find "$out/Backup" | sed 's/^/        /'
# The run's protocol (one text file per run) and its index "qvb.nfo".
log="$TESSARYN_HOME/appdata/Quorvane Software/Tessaryn/LOG"
echo "Protocol:"
find "$log" -name '*.txt' | sed 's/^/        /'
echo "Exit code of the run: $status (0 = no errors)"
exit $status
