#!/bin/sh
# Installs what the benchmark scripts need when it is missing: the peer
# interpreters Lua 5.4, Python 3 and Perl 5, and GNU time, which measures
# peak memory (Debian packages).  Python 3 also runs the timing harness.
set -eu

missing=""
command -v lua5.4 >/dev/null 2>&1 || missing="$missing lua5.4"
[ -x /usr/bin/python3 ] || missing="$missing python3"
[ -x /usr/bin/time ] || missing="$missing time"
command -v perl >/dev/null 2>&1 || missing="$missing perl"
[ -n "$missing" ] || exit 0

echo "installing:$missing"
# shellcheck disable=SC2086
"$(dirname "$0")/../scripts/apt-install.sh" $missing
