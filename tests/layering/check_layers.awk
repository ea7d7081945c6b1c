# Checks every #include of the source tree against the layers file.
#
# Inputs, in this order: the layers file, a list of every file of the tree
# (paths relative to its top, one a line), then the source files themselves,
# named as "TOP/RELATIVE".  Set -v top=TOP.  Prints one line per fault and
# exits with status 1 when there is any:
#  - a quoted include of a header whose layer comes after the including
#    file's (layers are listed lowest first), unless the layers file allows
#    that pair;
#  - a <...> header other than a C or C++ standard one outside platform/;
#  - a quoted include that names no file of the tree;
#  - a file in no layer;
#  - an allow entry without a reason, or one that no include needs any more.

BEGIN {
    standard = "algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv " \
        "cfloat charconv chrono cinttypes climits clocale cmath compare complex concepts " \
        "condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib " \
        "cstring ctime cuchar cwchar cwctype deque exception execution filesystem format " \
        "forward_list fstream functional future initializer_list iomanip ios iosfwd iostream " \
        "istream iterator latch limits list locale map memory memory_resource mutex new " \
        "numbers numeric optional ostream queue random ranges ratio regex scoped_allocator " \
        "semaphore set shared_mutex source_location span sstream stack stdexcept stop_token " \
        "streambuf string string_view syncstream system_error thread tuple type_traits " \
        "typeindex typeinfo unordered_map unordered_set utility valarray variant vector " \
        "version assert.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h " \
        "locale.h math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h " \
        "stddef.h stdint.h stdio.h stdlib.h stdnoreturn.h string.h tgmath.h time.h uchar.h " \
        "wchar.h wctype.h"
    count = split(standard, names, " ")
    for (i = 1; i <= count; i++) isStandard[names[i]] = 1
    faults = 0
}

FILENAME != current {
    current = FILENAME
    part++
    if (part >= 3) startSource()
}

function fault(message) {
    print message
    faults++
}

# The layers file.
part == 1 && /^[ \t]*(#|$)/ { next }
part == 1 && $1 == "layer" {
    rank++
    layerName[rank] = $2
    for (i = 3; i <= NF; i++) {
        if ($i ~ /\/$/) folderRank[$i] = rank
        else fileRank[$i] = rank
    }
    next
}
part == 1 && $1 == "allow" {
    pair = $2 " " $3
    if (NF < 4) fault(FILENAME ":" FNR ": allow " pair " needs a reason")
    allowed[pair] = FNR
    next
}
part == 1 {
    fault(FILENAME ":" FNR ": neither a layer nor an allow line")
    next
}

# The list of files.
part == 2 { exists[$0] = 1; next }

function folderOf(path) {
    return substr(path, 1, match(path, /[^\/]*$/) - 1)
}

function rankOf(path) {
    if (path in fileRank) return fileRank[path]
    if (folderOf(path) in folderRank) return folderRank[folderOf(path)]
    return 0
}

function startSource() {
    file = substr(FILENAME, length(top) + 2)
    fileLayer = rankOf(file)
    if (fileLayer == 0) fault(file ": in no layer: add it or its folder to the layers file")
}

/^[ \t]*#[ \t]*include[ \t]*"/ {
    header = $0
    sub(/^[^"]*"/, "", header)
    sub(/".*/, "", header)
    # A bare name is a header beside the file, or pelk.h as extensions see it.
    if (header !~ /\//) {
        if ((folderOf(file) header) in exists) header = folderOf(file) header
        else if (("native/" header) in exists) header = "native/" header
    }
    if (!(header in exists)) {
        fault(file ":" FNR ": includes \"" header "\", which is no file of the tree")
        next
    }
    headerLayer = rankOf(header)
    if (fileLayer == 0 || headerLayer <= fileLayer) next
    pair = file " " header
    if (pair in allowed) {
        needed[pair] = 1
        next
    }
    fault(file ":" FNR ": layer " layerName[fileLayer] " includes " header \
          " of layer " layerName[headerLayer] ", a higher layer")
    next
}

/^[ \t]*#[ \t]*include[ \t]*</ {
    header = $0
    sub(/^[^<]*</, "", header)
    sub(/>.*/, "", header)
    if (file ~ /^platform\// || (header in isStandard)) next
    fault(file ":" FNR ": includes <" header ">: only platform/ includes system headers " \
          "other than the C and C++ standard ones")
}

END {
    for (pair in allowed)
        if (!(pair in needed))
            fault("allow " pair " (layers file line " allowed[pair] \
                  "): no include needs it any more; remove it")
    exit (faults > 0)
}
