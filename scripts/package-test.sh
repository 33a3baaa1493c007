#!/bin/sh
# Builds the Debian package and checks it as a user would get it: the
# control data names the libraries it needs, the desktop entry, MIME type and
# icons are valid, and the program unpacked from the package (dpkg -x into a
# throw-away root) prints its version, finds its language files and windows
# module, and runs a backup unattended.
#   scripts/package-test.sh [BUILD_FOLDER]      default: build
# An existing build folder is reused; a missing one is configured without
# the tests. Settings and data of the runs stay in a temporary folder.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
JOBS="${JOBS:-$(nproc)}"

if [ ! -f "$build/CPackConfig.cmake" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARYN_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j "$JOBS" >/dev/null
build=$(cd "$build" && pwd)
source_dir=$(pwd)

tmp=$(mktemp -d /tmp/tessaryn-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
fail() {
    echo "package-test: FAILED: $*" >&2
    failures=$((failures + 1))
}

echo "== the Debian package"
rm -f "$build"/tessaryn_*.deb
(cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || {
    cat "$tmp/cpack.log" >&2
    exit 1
}
set -- "$build"/tessaryn_*.deb
[ -f "$1" ] || {
    cat "$tmp/cpack.log" >&2
    echo "package-test: cpack made no tessaryn_*.deb" >&2
    exit 1
}
deb=$1
echo "$deb"

dpkg-deb -I "$deb" >"$tmp/control"
sed -n 's/^ //p' "$tmp/control" | grep -E '^(Package|Version|Architecture|Depends|Recommends):'
depends=$(sed -n 's/^ Depends: //p' "$tmp/control")
[ -n "$depends" ] || fail "the control data lists no Depends"
# The executable's libraries and the windows module's.
for lib in libqt6core6 libqt6network6 libcurl4 libzip4 libsqlite3-0 libssl3 libqt6widgets6 libqt6printsupport6; do
    case ", $depends," in
        *", $lib "* | *", $lib,"*) ;;
        *) fail "Depends lacks $lib" ;;
    esac
done

dpkg-deb -c "$deb" | awk '{print $NF}' >"$tmp/files"
for f in ./usr/bin/tessaryn ./usr/lib/tessaryn/libtessaryn-gui.so \
    ./usr/share/tessaryn/lang/origin.txt ./usr/share/tessaryn/lang/english.txt \
    ./usr/share/applications/tessaryn.desktop ./usr/share/mime/packages/tessaryn.xml \
    ./usr/share/icons/hicolor/scalable/apps/tessaryn.svg; do
    grep -qxF "$f" "$tmp/files" || fail "the package lacks $f"
done

root="$tmp/root"
dpkg -x "$deb" "$root"
share="$root/usr/share"

echo "== desktop entry, MIME type and icons"
desktop="$share/applications/tessaryn.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
grep -qx 'Exec=tessaryn %f' "$desktop" || fail "the desktop entry does not start 'tessaryn %f'"
grep -qx 'MimeType=application/x-tessaryn-task;' "$desktop" || fail "the desktop entry names no task MIME type"

mime="$share/mime/packages/tessaryn.xml"
xmllint --noout "$mime" || fail "xmllint: $mime"
mkdir -p "$tmp/mime/packages"
cp "$mime" "$tmp/mime/packages/"
# With the folder on the data path it prints nothing but parse errors.
XDG_DATA_DIRS="$tmp" update-mime-database "$tmp/mime" >"$tmp/mime.log" 2>&1 ||
    fail "update-mime-database refused the MIME type"
if [ -s "$tmp/mime.log" ]; then
    cat "$tmp/mime.log" >&2
    fail "update-mime-database warned about the MIME type"
fi
grep -q '^50:application/x-tessaryn-task:\*\.qvb$' "$tmp/mime/globs2" ||
    fail "the MIME database has no *.qvb glob for application/x-tessaryn-task"
grep -q 'Tessaryn-Sicherungsauftrag' "$tmp/mime/application/x-tessaryn-task.xml" ||
    fail "the MIME type has no German comment"

# A PNG's width and height are the big-endian numbers at bytes 16 and 20.
png_size() {
    od -An -tu1 -j16 -N8 "$1" |
        awk '{printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8}'
}
for size in 16 32 48 64 128 256; do
    png="$share/icons/hicolor/${size}x${size}/apps/tessaryn.png"
    if [ ! -f "$png" ]; then
        fail "no ${size}x${size} icon"
    elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
        fail "$png is $(png_size "$png"), not ${size}x${size}"
    fi
done

echo "== the unpacked program"
exe="$root/usr/bin/tessaryn"
# The stripped program must not know where it was built.
if grep -qF "$source_dir/" "$exe" "$root/usr/lib/tessaryn/libtessaryn-gui.so"; then
    fail "the packaged program holds the source path $source_dir"
fi

export TESSARYN_HOME="$tmp/home"
export HOME="$tmp/user"
export XDG_CONFIG_HOME="$tmp/user/.config"
export XDG_DATA_HOME="$tmp/user/.local/share"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$HOME"

version=$(sed -n 's/^ Version: //p' "$tmp/control")
out=$("$exe" --version) || fail "tessaryn --version exited with $?"
case "$out" in
    *"$version"*) echo "$out" ;;
    *) fail "tessaryn --version printed '$out', not version $version" ;;
esac

# The windows module comes from ../lib/tessaryn: a background start with a
# (virtual) display loads it and ends at once without rules.
if ! QT_QPA_PLATFORM=offscreen "$exe" /silent >"$tmp/silent.log" 2>&1; then
    cat "$tmp/silent.log" >&2
    fail "tessaryn /silent with the offscreen display did not load the windows module"
fi

src="$tmp/src"
mkdir -p "$src/Briefe/Leer"
printf 'Hallo\n' >"$src/Notiz.txt"
printf 'Sehr geehrte Damen und Herren\n' >"$src/Briefe/Bewerbung für Müller.txt"
head -c 300000 /dev/urandom >"$src/Briefe/Anlage.bin"
task="$tmp/Paket.qvb"
"$exe" "$task" /add "$src" "$tmp/Backup" /direct /close || fail "tessaryn /add exited with $?"
# The run speaks English when told to: the language files were found
# below share/tessaryn.
"$exe" --config set LanguageFile english.txt || fail "tessaryn --config set LanguageFile exited with $?"
status=0
"$exe" "$task" /start 2>"$tmp/run.log" || status=$?
if [ "$status" -ne 0 ]; then
    cat "$tmp/run.log" >&2
    fail "the unattended run exited with $status"
fi
if ! grep -qx 'tessaryn: Errors: None' "$tmp/run.log"; then
    cat "$tmp/run.log" >&2
    fail "the run did not report in English; the language files were not found"
fi
copy=$(find "$tmp/Backup" -name Notiz.txt -printf '%h\n' | head -n 1)
if [ -z "$copy" ]; then
    fail "the run left no copy in $tmp/Backup"
elif ! diff -r "$src" "$copy"; then
    fail "the copy in $copy differs from the source"
fi

if [ "$failures" -ne 0 ]; then
    echo "package-test: $failures check(s) failed" >&2
    exit 1
fi
echo "package-test: the package $(basename "$deb") installs and runs"
