// Arrays: sort, hasKey, removeKey.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support.h"

namespace pelkstd {

namespace {

// The values at keys 0..length-1, which sort works on; every key must be
// there.
std::vector<Value> listValues(PelkArray* array) {
    int32_t count = pelkGetArrayLength(array);
    // Every array operation raises "Array was deleted" on a deleted array;
    // a deleted one has length 0, and a key lookup is what raises.
    if (count == 0) pelkHasArrayKey(array, pelkNull);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        Value key = pelkMakeInteger(i);
        if (!pelkHasArrayKey(array, key))
            fail("sort: the array has no key %d (it sorts the values at keys 0 to %d)", i,
                 count - 1);
        values.push_back(pelkGetArray(array, key));
    }
    return values;
}

void storeValues(PelkArray* array, const std::vector<Value>& values) {
    for (std::size_t i = 0; i < values.size(); i++)
        pelkPutArray(array, pelkMakeInteger(static_cast<int32_t>(i)), values[i]);
}

// Numbers ascending (a NaN after every other number), strings by their bytes.
bool numberBefore(const Value& a, const Value& b) {
    double x = numberOf(a), y = numberOf(b);
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x < y;
}

bool stringBefore(const Value& a, const Value& b) {
    return std::strcmp(a.payload.string, b.payload.string) < 0;
}

void sortByKind(std::vector<Value>& values) {
    if (values.empty()) return;
    bool numbers = isNumber(values[0]);
    for (std::size_t i = 0; i < values.size(); i++) {
        const Value& v = values[i];
        bool ok = numbers ? isNumber(v) : v.type == PELK_STRING && v.payload.string != nullptr;
        if (!ok)
            fail("sort: cannot order %s with %s (values must be all numbers or all strings)",
                 typeNameOf(values[0]), typeNameOf(v));
    }
    std::stable_sort(values.begin(), values.end(), numbers ? numberBefore : stringBefore);
}

// The sign of what the script's compare function returned for (a, b).
int compareWith(FunctionRecord* compare, const Value& a, const Value& b) {
    Value pair[2] = {a, b};
    Value r = pelkCallFunction(compare, pair);  // what compare throws passes through
    if (r.type == PELK_INTEGER) return (r.payload.integer > 0) - (r.payload.integer < 0);
    if (r.type == PELK_REAL) return (r.payload.real > 0) - (r.payload.real < 0);
    fail("sort: the compare function returned %s, not an integer", typeNameOf(r));
}

// A stable merge sort by the script's compare function.  It only moves
// Values between two native vectors, so whatever compare returns or throws,
// the values stay a permutation of the input and nothing is read out of
// bounds.
void sortByFunction(std::vector<Value>& values, FunctionRecord* compare) {
    std::size_t n = values.size();
    std::vector<Value> other(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t start = 0; start < n; start += 2 * width) {
            std::size_t middle = std::min(start + width, n), end = std::min(start + 2 * width, n);
            std::size_t i = start, j = middle, k = start;
            while (i < middle && j < end)
                other[k++] = compareWith(compare, values[j], values[i]) < 0 ? values[j++] : values[i++];
            while (i < middle) other[k++] = values[i++];
            while (j < end) other[k++] = values[j++];
        }
        values.swap(other);
    }
}

// sort(array {, compare}): sorts the values at keys 0..length-1 in place.
// The array changes only once the order is complete, so a compare function
// that throws leaves it as it was.
Value sort(int32_t argc, Value* argv) {
    expectCount("sort", argc, 1, 2);
    PelkArray* array = arrayArgument("sort", argv, 0);
    Value sorted = argv[0];
    if (argc == 1) {
        std::vector<Value> values = listValues(array);
        sortByKind(values);
        storeValues(array, values);
        return sorted;
    }
    FunctionRecord* compare = functionArgument("sort", argv, 1);
    if (pelkGetParameterCount(compare) != 2)
        fail("sort: the compare function must take 2 parameters, not %d",
             pelkGetParameterCount(compare));
    std::vector<Value> values = listValues(array);
    // Collections run while compare runs, and the native vectors are no
    // roots.  A copy of the values in an array of our own keeps them alive
    // even if compare changes the script's array; it and the script's array
    // hang from a holder in argv[0], a root for as long as this primitive
    // runs (argv[1] keeps compare itself).
    PelkArray* copy = pelkCreateArray();
    PelkArray* holder = pelkCreateArray();
    pelkPutArray(holder, pelkMakeInteger(0), sorted);
    pelkPutArray(holder, pelkMakeInteger(1), arrayValue(copy));
    argv[0] = arrayValue(holder);
    storeValues(copy, values);
    sortByFunction(values, compare);
    storeValues(array, values);
    return sorted;
}

Value hasKey(int32_t argc, Value* argv) {
    expectCount("hasKey", argc, 2, 2);
    PelkArray* array = arrayArgument("hasKey", argv, 0);
    return pelkMakeInteger(pelkHasArrayKey(array, argv[1]));
}

Value removeKey(int32_t argc, Value* argv) {
    expectCount("removeKey", argc, 2, 2);
    PelkArray* array = arrayArgument("removeKey", argv, 0);
    return pelkMakeInteger(pelkDelArray(array, argv[1]));
}

PrimitiveDescriptor descriptors[] = {
    PELKSTD_PRIMITIVE("sort", sort),
    PELKSTD_PRIMITIVE("hasKey", hasKey),
    PELKSTD_PRIMITIVE("removeKey", removeKey),
};

}  // namespace

Family arrayPrimitives() { return {descriptors, sizeof descriptors / sizeof descriptors[0]}; }

}  // namespace pelkstd
