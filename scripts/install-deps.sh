#!/bin/sh
# Installs every Debian 12 package that building and testing Tessaryn needs.
# Idempotent: packages already present are left alone, and nothing is fetched
# when all of them are installed.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
clang
libclang-rt-14-dev
googletest
libgtest-dev
libgmock-dev
qt6-base-dev
qt6-declarative-dev
libqt6opengl6-dev
libsqlite3-dev
libssl-dev
libzip-dev
zlib1g-dev
libcurl4-openssl-dev
libattr1-dev
libacl1-dev
xvfb
rsync
hyperfine
time
python3
p7zip-full
zip
poppler-utils
python3-pyftpdlib
python3-openssl
openssl
lftp
iproute2
mariadb-server
mariadb-client
php-cli
php-mysql
apache2
libapache2-mod-php
python3-aiosmtpd
vsftpd
dbus-daemon
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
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
