#!/bin/sh
# Loads the Vim syntax file on sample.pelk and checks the syntax group at
# chosen places: each check is LINE COLUMN GROUP (columns from 1).  Without
# vim it skips (status 77).
#
#   vim_syntax_test.sh VIM_DIR SAMPLE
set -u
vimdir=$1
sample=$2
if ! command -v vim >/dev/null 2>&1; then
    echo "SKIPPED: vim is not installed"
    exit 77
fi
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# line column group: what stands there
cat > "$work/expected" <<'CHECKS'
1 5 pelkNumber
1 7 pelkNumber
1 16 pelkNumber
1 14 NONE
2 5 pelkString
2 9 pelkEscape
2 10 pelkEscape
2 12 pelkString
2 19 pelkString
2 24 pelkString
2 25 NONE
2 27 pelkString
3 1 pelkLineComment
3 12 pelkLineComment
4 1 pelkConditional
4 10 pelkConstant
4 22 pelkKeyword
4 34 pelkInvalid
5 1 pelkKeyword
5 10 pelkFunctionName
5 20 pelkStatement
5 27 pelkBuiltin
CHECKS

script="$work/check.vim"
{
    echo "set nocompatible"
    echo "let &runtimepath = '$vimdir,' . &runtimepath"
    echo "filetype on"
    echo "syntax on"
    echo "edit $sample"
    echo "let out = ['filetype ' . &filetype]"
    while read -r line column group; do
        echo "call add(out, '$line $column ' . (synID($line, $column, 1) ? synIDattr(synID($line, $column, 1), 'name') : 'NONE'))"
    done < "$work/expected"
    echo "call writefile(out, '$work/actual')"
    echo "qall!"
} > "$script"
vim -N -u NONE -i NONE -n -es -S "$script" < /dev/null > /dev/null 2>&1

{ echo "filetype pelk"; cat "$work/expected"; } > "$work/wanted"
if ! cmp -s "$work/wanted" "$work/actual"; then
    echo "--- syntax groups differ (expected, actual):"
    diff "$work/wanted" "$work/actual"
    exit 1
fi
