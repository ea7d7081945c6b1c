# Splits a Markdown page into the example cases it shows.
#
#   awk -v out=DIR -f extract_examples.awk PAGE.md
#
# A fenced block opened with ```pelk is a program.  Words after `pelk` on the
# fence line are command-line options placed before the module name, except
# module=NAME, which makes the block the module NAME.pelk that the page's
# other programs may import (it is not run on its own).  Every other program
# must be followed (blank lines allowed between) by an optional ```stdin block
# and then an ```output block with what it prints: standard output and
# standard error together, and a last line "[exit status N]" when it ends with
# a status other than 0.
#
# Case k becomes DIR/k/ with example.pelk, expected, args (one option a line),
# input (when given) and line (the page line of the program); modules go to
# DIR/modules/.  A program without its output block is an error of the page.
function fail(message) {
    printf "%s:%d: %s\n", FILENAME, NR, message > "/dev/stderr"
    failed = 1
    exit 1
}
function startCase(   i, word) {
    cases++
    caseDir = out "/" cases
    system("mkdir -p '" caseDir "'")
    printf "" > (caseDir "/args")
    for (i = 2; i <= nwords; i++) print words[i] > (caseDir "/args")
    close(caseDir "/args")
    print NR > (caseDir "/line")
    close(caseDir "/line")
    target = caseDir "/example.pelk"
    printf "" > target
}
BEGIN {
    state = "text"      # text, program, module, waiting, stdin, output
    cases = 0
    system("mkdir -p '" out "/modules'")
}
state == "text" || state == "waiting" {
    if ($0 ~ /^```pelk([ \t]|$)/) {
        if (state == "waiting") fail("the program before this one has no output block")
        nwords = split($0, words, /[ \t]+/)
        module = ""
        if (nwords == 2 && words[2] ~ /^module=/) module = substr(words[2], 8)
        if (module != "") {
            if (module in modules) fail("module " module " is shown twice")
            modules[module] = 1
            target = out "/modules/" module ".pelk"
            printf "" > target
            state = "module"
        } else {
            startCase()
            state = "program"
        }
        next
    }
    if (state == "waiting") {
        if ($0 ~ /^```stdin[ \t]*$/) { target = caseDir "/input"; printf "" > target; state = "stdin"; next }
        if ($0 ~ /^```output[ \t]*$/) { target = caseDir "/expected"; printf "" > target; state = "output"; next }
        if ($0 !~ /^[ \t]*$/) fail("a program must be followed by its output block")
    }
    next
}
/^```[ \t]*$/ {
    close(target)
    if (state == "program" || state == "stdin") state = "waiting"
    else state = "text"
    next
}
{ print > target }
END {
    if (failed) exit 1
    if (state == "waiting") fail("the last program has no output block")
    if (state != "text") fail("a fenced block is not closed")
    print cases
}
