#!/bin/sh
# Installs the Debian 12 packages Tessaryn needs, by purpose:
#   scripts/install-deps.sh [LIST...]     LIST: build, runtime, test, bench or all
#   build    compile the program, render its icons, make the Debian package
#   runtime  run the built program
#   test     the tests (scripts/test.sh): GoogleTest, the servers they start,
#            the tools they check results with, clang for the fuzzer
#   bench    the benchmarks in bench/ and the tools they compare with
# Without a LIST, all of them. Idempotent: packages already present are left
# alone, and nothing is fetched when all of them are installed.
set -eu

BUILD="
build-essential
cmake
ninja-build
pkg-config
qt6-base-dev
qt6-declarative-dev
libsqlite3-dev
libssl-dev
libzip-dev
zlib1g-dev
libcurl4-openssl-dev
librsvg2-bin
dpkg-dev
"

RUNTIME="
libqt6core6
libqt6dbus6
libqt6gui6
libqt6network6
libqt6printsupport6
libqt6widgets6
breeze-icon-theme
libqt6svg6
libsqlite3-0
libssl3
libcurl4
libzip4
zlib1g
ca-certificates
"

# python3-openssl: FTPS in tests/servers/ftp_server.py. zip and p7zip-full
# write and check the archives of the zip tests; poppler-utils reads printed
# protocols back; the web stack is Apache with PHP and MariaDB.
TEST="
googletest
libgtest-dev
libgmock-dev
clang
libclang-rt-14-dev
python3
python3-pyftpdlib
python3-openssl
python3-aiosmtpd
openssl
vsftpd
p7zip-full
zip
poppler-utils
dbus-daemon
mariadb-server
mariadb-client
php-cli
php-mysql
apache2
libapache2-mod-php
desktop-file-utils
libxml2-utils
shared-mime-info
xvfb
xauth
fonts-dejavu-core
breeze-icon-theme
libqt6svg6
"

BENCH="
python3
python3-pyftpdlib
python3-openssl
openssl
rsync
time
lftp
zip
p7zip-full
mariadb-server
mariadb-client
php-mysql
apache2
libapache2-mod-php
"

[ $# -gt 0 ] || set -- all
PACKAGES=""
for list in "$@"; do
    case "$list" in
        build) PACKAGES="$PACKAGES $BUILD" ;;
        runtime) PACKAGES="$PACKAGES $RUNTIME" ;;
        test) PACKAGES="$PACKAGES $TEST" ;;
        bench) PACKAGES="$PACKAGES $BENCH" ;;
        all) PACKAGES="$PACKAGES $BUILD $RUNTIME $TEST $BENCH" ;;
        *)
            echo "install-deps: unknown list '$list' (build, runtime, test, bench, all)" >&2
            exit 2
            ;;
    esac
done

missing=""
# shellcheck disable=SC2086
for p in $(printf '%s\n' $PACKAGES | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: all packages present ($*)"
    exit 0
fi

SUDO=""
if [ "$(id -u)" != "0" ]; then
    SUDO="sudo"
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
echo "install-deps: done"
