// Two machine words read or written as one, for data that threads may share
// without a lock (array slots).
//
// On x86-64 one aligned 16-byte SSE move does it: such moves are single-copy
// atomic on processors with AVX, and are not split on older ones in
// practice.  The move is volatile so that the compiler neither splits nor
// repeats it.  Elsewhere the two words are separate relaxed atomic moves, so
// a reader racing with a writer may see one word of each.
//
// x86 also keeps a thread's stores in order and its loads in order, so a
// value published with store16 carries what the thread wrote before it;
// under ThreadSanitizer each move is annotated as the release or acquire it
// amounts to, so that the tool sees that order too.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#ifdef PELK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace pelk::platform {

struct WordPair {
    std::uint64_t low;
    std::uint64_t high;
};

// `at` is 16-byte aligned.
inline WordPair load16(const void* at) {
#if defined(__SSE2__)
    __m128i v = *static_cast<const volatile __m128i*>(at);
    WordPair words{static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)),
                   static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)))};
#else
    const auto* half = static_cast<const std::uint64_t*>(at);
    WordPair words{__atomic_load_n(&half[0], __ATOMIC_RELAXED), __atomic_load_n(&half[1], __ATOMIC_RELAXED)};
#endif
#ifdef PELK_TSAN
    __tsan_acquire(const_cast<void*>(at));
#endif
    return words;
}

inline void store16(void* at, std::uint64_t low, std::uint64_t high) {
#ifdef PELK_TSAN
    __tsan_release(at);
#endif
#if defined(__SSE2__)
    *static_cast<volatile __m128i*>(at) =
        _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
#else
    auto* half = static_cast<std::uint64_t*>(at);
    __atomic_store_n(&half[0], low, __ATOMIC_RELAXED);
    __atomic_store_n(&half[1], high, __ATOMIC_RELAXED);
#endif
}

}  // namespace pelk::platform
