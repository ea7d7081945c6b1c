// Math: the functions of one and two numbers, min and max, pi, and a seeded
// pseudo-random generator.  Integers and reals are both accepted wherever a
// number is; results are reals except where noted.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "support.h"

namespace pelkstd {

namespace {

using Unary = double (*)(double);

template <Unary f>
Value unary(int32_t argc, Value* argv, const char* name) {
    expectCount(name, argc, 1, 1);
    return pelkMakeReal(f(numberArgument(name, argv, 0)));
}

#define PELKSTD_UNARY(name, f) \
    Value name(int32_t argc, Value* argv) { return unary<f>(argc, argv, #name); }

double sqrtOf(double x) { return std::sqrt(x); }
double expOf(double x) { return std::exp(x); }
double logOf(double x) { return std::log(x); }
double sinOf(double x) { return std::sin(x); }
double cosOf(double x) { return std::cos(x); }
double tanOf(double x) { return std::tan(x); }
PELKSTD_UNARY(sqrt, sqrtOf)
PELKSTD_UNARY(exp, expOf)
PELKSTD_UNARY(log, logOf)
PELKSTD_UNARY(sin, sinOf)
PELKSTD_UNARY(cos, cosOf)
PELKSTD_UNARY(tan, tanOf)

Value pow(int32_t argc, Value* argv) {
    expectCount("pow", argc, 2, 2);
    return pelkMakeReal(std::pow(numberArgument("pow", argv, 0), numberArgument("pow", argv, 1)));
}

Value atan2(int32_t argc, Value* argv) {
    expectCount("atan2", argc, 2, 2);
    return pelkMakeReal(
        std::atan2(numberArgument("atan2", argv, 0), numberArgument("atan2", argv, 1)));
}

// floor, ceil and round give an integer when the result fits in one (an
// integer argument comes back unchanged), else the real result.
Value rounded(int32_t argc, Value* argv, const char* name, double (*f)(double)) {
    expectCount(name, argc, 1, 1);
    double x = numberArgument(name, argv, 0);
    if (argv[0].type == PELK_INTEGER) return argv[0];
    double r = f(x);
    if (r >= -2147483648.0 && r <= 2147483647.0) return pelkMakeInteger(static_cast<int32_t>(r));
    return pelkMakeReal(r);
}

double floorOf(double x) { return std::floor(x); }
double ceilOf(double x) { return std::ceil(x); }
double roundOf(double x) { return std::round(x); }  // halves away from zero
Value floor(int32_t argc, Value* argv) { return rounded(argc, argv, "floor", floorOf); }
Value ceil(int32_t argc, Value* argv) { return rounded(argc, argv, "ceil", ceilOf); }
Value round(int32_t argc, Value* argv) { return rounded(argc, argv, "round", roundOf); }

// abs keeps the kind: an integer stays an integer (and wraps, as integer
// arithmetic does: abs of -2147483648 is itself).
Value abs(int32_t argc, Value* argv) {
    expectCount("abs", argc, 1, 1);
    double x = numberArgument("abs", argv, 0);
    if (argv[0].type == PELK_INTEGER) {
        uint32_t bits = static_cast<uint32_t>(argv[0].payload.integer);
        if (argv[0].payload.integer < 0) bits = 0u - bits;
        return pelkMakeInteger(static_cast<int32_t>(bits));
    }
    return pelkMakeReal(std::fabs(x));
}

// min and max of one or more numbers: the argument itself, so its kind is
// kept; the first of equal ones wins.  A NaN is never chosen over a number.
Value extreme(int32_t argc, Value* argv, const char* name, bool wantMax) {
    expectCount(name, argc, 1, -1);
    int32_t best = 0;
    double bestValue = numberArgument(name, argv, 0);
    for (int32_t i = 1; i < argc; i++) {
        double x = numberArgument(name, argv, i);
        if (std::isnan(bestValue) || (wantMax ? x > bestValue : x < bestValue)) {
            if (std::isnan(x)) continue;
            best = i;
            bestValue = x;
        }
    }
    return argv[best];
}

Value min(int32_t argc, Value* argv) { return extreme(argc, argv, "min", false); }
Value max(int32_t argc, Value* argv) { return extreme(argc, argv, "max", true); }

Value pi(int32_t argc, Value* argv) {
    expectCount("pi", argc, 0, 0);
    return pelkMakeReal(3.14159265358979323846);
}

// ---- Random numbers ----------------------------------------------------------
//
// xoshiro256** seeded through splitmix64: fast, good enough for scripts, and
// the same sequence for the same seed on every platform.  One generator for
// the process, behind a lock, since script threads share it.

struct Generator {
    std::mutex lock;
    uint64_t state[4];
};

uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void seed(Generator& g, uint64_t seed) {
    for (uint64_t& word : g.state) word = splitmix(seed);
}

uint64_t rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t nextBits(Generator& g) {
    uint64_t* s = g.state;
    uint64_t result = rotate(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotate(s[3], 45);
    return result;
}

Generator& generator() {
    static Generator* g = [] {
        auto* made = new Generator;  // never destroyed: threads may draw until exit
        seed(*made, static_cast<uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        static_cast<uint64_t>(
                            std::chrono::system_clock::now().time_since_epoch().count()));
        return made;
    }();
    return *g;
}

Value random(int32_t argc, Value* argv) {
    expectCount("random", argc, 0, 0);
    Generator& g = generator();
    std::lock_guard<std::mutex> guard(g.lock);
    // The top 53 bits give every double of [0, 1) with spacing 2^-53.
    return pelkMakeReal(static_cast<double>(nextBits(g) >> 11) * 0x1.0p-53);
}

// An integer in [low, high], without modulo bias: draws that fall in the
// incomplete last stretch of the 64-bit range are drawn again.
Value randomInteger(int32_t argc, Value* argv) {
    expectCount("randomInteger", argc, 2, 2);
    int32_t low = integerArgument("randomInteger", argv, 0);
    int32_t high = integerArgument("randomInteger", argv, 1);
    if (low > high) fail("randomInteger: low %d is greater than high %d", low, high);
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    Generator& g = generator();
    std::lock_guard<std::mutex> guard(g.lock);
    uint64_t draw;
    do draw = nextBits(g);
    while (draw >= limit);
    return pelkMakeInteger(static_cast<int32_t>(static_cast<int64_t>(low) +
                                                static_cast<int64_t>(draw % span)));
}

Value seedRandom(int32_t argc, Value* argv) {
    expectCount("seedRandom", argc, 1, 1);
    int32_t n = integerArgument("seedRandom", argv, 0);
    Generator& g = generator();
    std::lock_guard<std::mutex> guard(g.lock);
    seed(g, static_cast<uint64_t>(static_cast<uint32_t>(n)));
    return pelkNull;
}

PrimitiveDescriptor descriptors[] = {
    PELKSTD_PRIMITIVE("sqrt", sqrt),     PELKSTD_PRIMITIVE("pow", pow),
    PELKSTD_PRIMITIVE("exp", exp),       PELKSTD_PRIMITIVE("log", log),
    PELKSTD_PRIMITIVE("floor", floor),   PELKSTD_PRIMITIVE("ceil", ceil),
    PELKSTD_PRIMITIVE("round", round),   PELKSTD_PRIMITIVE("abs", abs),
    PELKSTD_PRIMITIVE("sin", sin),       PELKSTD_PRIMITIVE("cos", cos),
    PELKSTD_PRIMITIVE("tan", tan),       PELKSTD_PRIMITIVE("atan2", atan2),
    PELKSTD_PRIMITIVE("min", min),       PELKSTD_PRIMITIVE("max", max),
    PELKSTD_PRIMITIVE("pi", pi),         PELKSTD_PRIMITIVE("random", random),
    PELKSTD_PRIMITIVE("randomInteger", randomInteger),
    PELKSTD_PRIMITIVE("seedRandom", seedRandom),
};

}  // namespace

Family mathPrimitives() { return {descriptors, sizeof descriptors / sizeof descriptors[0]}; }

}  // namespace pelkstd
