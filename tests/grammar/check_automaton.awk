# Checks the LALR(1) automaton that Bison describes in its report file
# (grammar.output, written with -v):
#  - the number of states;
#  - the rules reduced without reading a lookahead, that is the rules of the
#    states whose one and only action is "$default reduce": that set must be
#    exactly `consistent`;
#  - of those rules, only the ones in `alsoWithLookahead` may also be reduced
#    somewhere after reading a lookahead.
# Rule lists are blank-separated numbers or ranges "a-b".
# Usage: awk -v states=N -v consistent="..." -v alsoWithLookahead="..." -f this grammar.output

function expand(list, set,    parts, count, i, bounds, r) {
    count = split(list, parts, /[ ,]+/)
    for (i = 1; i <= count; i++) {
        if (parts[i] == "") continue
        if (split(parts[i], bounds, "-") == 2) {
            for (r = bounds[1] + 0; r <= bounds[2] + 0; r++) set[r] = 1
        } else {
            set[parts[i] + 0] = 1
        }
    }
}

function finishState() {
    if (!inState) return
    for (r in reducedHere) {
        if (actionCount == 1) reducedAlone[r] = 1
        else reducedAfterLookahead[r] = 1
    }
    delete reducedHere
}

# Prints the rules of a non-empty set after the title and marks the check failed.
function report(set, title,    r) {
    for (r in set) {
        print title describe(set)
        failed = 1
        return
    }
}

function countOf(set,    r, n) {
    n = 0
    for (r in set) n++
    return n
}

function describe(set,    r, text) {
    text = ""
    for (r = 0; r <= 1000; r++) if (r in set) text = text " " r
    return text == "" ? " (none)" : text
}

/^State [0-9]+$/ { finishState(); inState = 1; stateCount++; actionCount = 0; next }
!inState || /^$/ { next }
/^ +[0-9]+ / { next }                      # an item of the state
{
    actionCount++
    if (match($0, /reduce using rule [0-9]+/)) {
        rule = substr($0, RSTART + 18, RLENGTH - 18) + 0
        reducedHere[rule] = 1
    }
}

END {
    finishState()
    failed = 0
    if (stateCount != states) {
        printf "automaton has %d states, expected %d\n", stateCount, states
        failed = 1
    }
    expand(consistent, expected)
    expand(alsoWithLookahead, allowed)
    for (r in reducedAlone) if (!(r in expected)) unexpected[r] = 1
    for (r in expected) if (!(r in reducedAlone)) missing[r] = 1
    for (r in reducedAlone) if ((r in reducedAfterLookahead) && !(r in allowed)) mixed[r] = 1
    for (r in allowed) if (!((r in reducedAlone) && (r in reducedAfterLookahead))) notMixed[r] = 1
    report(unexpected, "reduced without lookahead, not expected:")
    report(missing, "expected to reduce without lookahead, but does not:")
    report(mixed, "also reduced after reading a lookahead:")
    report(notMixed, "expected both with and without lookahead, but is not:")
    if (!failed)
        printf "automaton: %d states, %d rules reduced without lookahead\n",
               stateCount, countOf(reducedAlone)
    exit failed
}
