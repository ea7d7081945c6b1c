#!/bin/sh
# Checks an installed man page: every placeholder filled in, the sections and
# options a reader looks for present, the installed paths named, and the page
# formatted without a warning.  Rendering uses man(1), or groff where man is
# missing; the lint uses mandoc where it is installed.  Where the program
# prints its usage with --help, every option it lists must be in the page.
#
#   check_man_page.sh PAGE PREFIX PELK
set -u
page=$1
prefix=$2
pelk=$3

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
failed=0
problem() { echo "$*"; failed=1; }

if grep -n '@[A-Za-z_]*@' "$page"; then problem "placeholders left in $page"; fi
for file in bin/pelk include/pelk.h lib/pkgconfig/pelk.pc lib/cmake/Pelk share/doc/pelk/examples; do
    grep -q -F "$prefix/$file" "$page" || problem "the page does not name $prefix/$file"
done

if command -v mandoc > /dev/null 2>&1; then
    mandoc -Tlint "$page" > "$work/lint" 2>&1 || { problem "mandoc -Tlint:"; cat "$work/lint"; }
else
    echo "mandoc is not installed: no lint"
fi

# Rendered wide, so that no paragraph is broken or hyphenated.
if command -v man > /dev/null 2>&1; then
    LC_ALL=C MANWIDTH=500 man --warnings -l "$page" > "$work/text" 2> "$work/warnings"
elif command -v groff > /dev/null 2>&1; then
    groff -man -Tascii -ww -rLL=500n -P-cbou "$page" > "$work/text" 2> "$work/warnings"
else
    echo "neither man nor groff is installed: the page is not rendered"
    exit $failed
fi
[ $? -eq 0 ] || problem "the page does not render"
if [ -s "$work/warnings" ]; then
    problem "warnings while formatting the page:"
    cat "$work/warnings"
fi

for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT 'EXIT STATUS' FILES 'SEE ALSO'; do
    grep -q "^$section\$" "$work/text" || problem "no section $section"
done
# The options the page describes: the names in the tags of the OPTIONS
# section, a dash and one letter or two dashes and a word (-Dvar=value is -D).
options_of() {
    grep -o -E '(^|[][[:space:]{|,])(--[A-Za-z][-A-Za-z]*|-[A-Za-z])' | tr -d '][ \t{|,' | sort -u
}
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$work/text" | grep '^       -' | options_of > "$work/described"
for option in -D -p -i -h --help --version; do
    grep -q -x -e "$option" "$work/described" || problem "the page does not describe $option"
done
for text in PELK_PATH '#!' 'options()' 'script.pelk [argument ...]'; do
    grep -q -F -e "$text" "$work/text" || problem "the page does not mention $text"
done

# Every option of the usage text is described.
if "$pelk" --help > "$work/usage" 2>&1 < /dev/null; then
    options_of < "$work/usage" > "$work/listed"
    [ -s "$work/listed" ] || problem "pelk --help lists no option"
    while read -r option; do
        grep -q -x -e "$option" "$work/described" || problem "pelk --help lists $option, the page does not describe it"
    done < "$work/listed"
else
    echo "pelk --help is refused: the page is not compared with the usage"
fi
exit $failed
