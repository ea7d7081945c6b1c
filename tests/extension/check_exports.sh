#!/bin/sh
# Checks the executable's dynamic symbol table: exactly the 63 functions and
# 3 constants of the extension interface (the 52 functions of its first
# version and the 11 helpers of version 2) are exported under their plain
# names, and nothing else of the program is.
#
#   check_exports.sh NM PELK
set -u
nm=$1
pelk=$2

functions="pelkAddArray pelkAddFunction pelkAddPrimitive pelkAllocateObject
pelkAllocateStringLiteral pelkCallFunction pelkClearArray pelkCloneArray pelkCreateArray
pelkCreateFile pelkCreateFrame pelkCreateMutex pelkCreateThread pelkDeallocateStringLiteral
pelkDefaultPrimitiveTrampolile pelkDelArray pelkDeleteArray pelkDeleteFile pelkDeleteMutex
pelkDeleteThread pelkEqual pelkFindFunction pelkFlushFile pelkGetArray
pelkGetCommandLineOptions pelkGetCurrentThread pelkGetFunction pelkGetMessage
pelkGetModuleFilePath pelkGetModuleName pelkGetPrimitive pelkGetThreadQueueLength
pelkGetTimeMillis pelkInitializeThread pelkLoadLibrary pelkLockMutex pelkNotEnoughMemory
pelkParseArguments pelkPrint pelkPrintFile pelkPrintStackTrace pelkPropagateException
pelkPutArray pelkPutMessage pelkRunThread pelkSetTraceFunction pelkSleep pelkSubArray
pelkThrowException pelkToString pelkTrace pelkUnlockMutex
pelkDefaultPrimitiveTrampoline pelkGetArrayKeys pelkGetArrayLength pelkGetParameterCount
pelkHasArrayKey pelkMakeInteger pelkMakeNull pelkMakeReal pelkMakeString pelkSetUserTypeName
pelkToStringBuffer"
constants="pelkFalse pelkNull pelkTrue"

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# "name kind" of every defined dynamic symbol.
"$nm" -D --defined-only "$pelk" | awk '{ print $3, $2 }' > "$work/defined" || exit 2

for f in $functions; do echo "$f T"; done > "$work/expected"
for c in $constants; do echo "$c R"; done >> "$work/expected"
[ "$(wc -l < "$work/expected")" -eq 66 ] || { echo "the list itself is wrong"; exit 2; }
sort -o "$work/expected" "$work/expected"

# Constants may land in read-only (R) or writable (D) data, never in text.
grep '^pelk' "$work/defined" | sed 's/ D$/ R/' | sort > "$work/actual"

failed=0
if ! cmp -s "$work/expected" "$work/actual"; then
    echo "--- pelk exports differ (expected, actual):"
    diff "$work/expected" "$work/actual"
    failed=1
fi
# Nothing else of ours may be visible.  The other defined symbols belong to
# the toolchain: reserved names beginning with an underscore, versioned
# copies of library data, main, and instantiations of standard library
# templates, which libstdc++ declares with default visibility (clang emits
# some).  Every other C++ name (_Z...) is ours.
grep -v -e '^pelk[A-Z]' -e '@' -e '^main ' -e '^data_start ' "$work/defined" |
    grep -v -E -e '^_[^Z]' -e '^_Z(T[ISV]|GV)?N?K?St' > "$work/others"
if [ -s "$work/others" ]; then
    echo "--- symbols that should not be exported:"
    cat "$work/others"
    failed=1
fi
exit $failed
