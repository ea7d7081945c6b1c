#!/bin/sh
# Installs the Debian packages named as arguments, as root or through sudo.
#
#   scripts/apt-install.sh PACKAGE...
set -eu
[ "$#" -gt 0 ] || exit 0
if [ "$(id -u)" -eq 0 ]; then
    run=""
elif command -v sudo >/dev/null 2>&1; then
    run="sudo"
else
    echo "missing packages: $* (run as root or install them)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$run apt-get update
$run apt-get install -y "$@"
