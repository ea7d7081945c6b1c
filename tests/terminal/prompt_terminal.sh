#!/bin/sh
# The interactive prompt on a terminal: `pelk` without arguments shows the
# banner and then the prompt; a line recalled from the history (up arrow)
# and edited (two backspaces) runs as edited; Ctrl-D leaves with status 0.
#
#   prompt_terminal.sh PTY_DRIVER PELK
set -u
driver=$1
pelk=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# The third line is: up arrow (recalls "x * 7;"), two DELs, "5;".
printf 'x = 6;\nx * 7;\n\033[A\177\1775;\n' | "$driver" "$pelk" > "$work/raw"
status=$?
tr -d '\r' < "$work/raw" > "$work/screen"

failed=0
expect() {
    if ! grep -qx -e "$1" "$work/screen"; then
        echo "--- no line \"$1\" on the terminal"
        failed=1
    fi
}
expect 'Pelk intergreter version 1.21'
expect '42'
expect '30'
if [ "$status" != 0 ]; then
    echo "--- exit status $status, expected 0"
    failed=1
fi
[ "$failed" = 0 ] || { echo "--- the terminal showed:"; cat -v "$work/screen"; }
exit $failed
