#!/bin/sh
# Times opening the main window with a task of 1,000 elements under Xvfb:
# from reading the task file to the window's first paint (bench_window_open,
# which links the windows as the program's module does), beside the time of
# "tessaryn --version" (the executable's start alone). Target: under 0.5 s.
#   bench/window.sh [ELEMENTS]
set -eu
work=/tmp/tessaryn-bench-window
BENCH_TARGETS="tessaryn bench_window_open"
. "$(dirname "$0")/common.sh"
n=${1:-1000}

start=$(now)
"$build/tessaryn" --version >/dev/null
end=$(now)
version=$(python3 -c "print('%.0f' % (($end - $start) * 1000))")

for i in 1 2 3; do
    timeout 60 xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" \
        env QT_QPA_PLATFORM=xcb "$build/bench_window_open" "$n"
done
echo "tessaryn --version: $version ms"
