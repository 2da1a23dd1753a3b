#include "engine/rate_interpolation.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTO_RATE_X86 1
#endif

namespace velto::rate {

FractionWalk::FractionWalk(unsigned __int128 a, uint64_t b, uint64_t step) noexcept
    : whole(static_cast<uint64_t>(a / b)), rem_(static_cast<uint64_t>(a % b)), b_(b),
      stepWhole_(step / b), stepRem_(step % b), twoB_(2 * b) {
    const uint64_t numerator = 2 * uint64_t(kPhases) * rem_ + b;
    phaseWhole_ = numerator / twoB_;
    phaseRem_ = numerator % twoB_;
    const uint64_t numeratorStep = 2 * uint64_t(kPhases) * stepRem_;
    phaseStepWhole_ = numeratorStep / twoB_;
    phaseStepRem_ = numeratorStep % twoB_;
}

namespace {

// Where a filter takes its points: from an array, or from a walk it steps
// itself, so the walk's integer work runs beside the filter's loads and
// multiplies instead of in a pass of its own.
struct ArrayPoints {
    const FirPoint* at;
    FirPoint next() noexcept { return *at++; }
};

struct WalkPoints {
    FractionWalk walk;
    uint64_t origin;
    FirPoint next() noexcept {
        const FirPoint point = FirPoint::of(walk.whole - origin, walk.phase());
        walk.advance();
        return point;
    }
};

// Eight partial sums per channel, the shape the compiler keeps in vector
// lanes of whatever width the baseline has.
template <class Points>
[[gnu::always_inline]] inline void
firPortableFrom(const float* ch0, const float* ch1, const float* table, const float* scale,
                Points& points, std::size_t count, float* out0, float* out1) noexcept {
    constexpr int kLanes = 8;
    for (std::size_t i = 0; i < count; ++i) {
        const FirPoint p = points.next();
        const float* row = table + std::size_t(p.phase) * kTaps;
        const float* x0 = ch0 + p.start;
        const float* x1 = ch1 + p.start;
        float a0[kLanes] = {}, a1[kLanes] = {};
        for (int j = 0; j < kTaps; j += kLanes)
            for (int l = 0; l < kLanes; ++l) {
                a0[l] += row[j + l] * x0[j + l];
                a1[l] += row[j + l] * x1[j + l];
            }
        float t0 = 0.0f, t1 = 0.0f;
        for (int l = 0; l < kLanes; ++l) {
            t0 += a0[l];
            t1 += a1[l];
        }
        out0[i] = t0 * scale[p.phase];
        out1[i] = t1 * scale[p.phase];
    }
}

void firPortable(const float* ch0, const float* ch1, const float* table, const float* scale,
                 const FirPoint* points, std::size_t count, float* out0, float* out1) noexcept {
    ArrayPoints from{points};
    firPortableFrom(ch0, ch1, table, scale, from, count, out0, out1);
}

void firPortableWalk(const float* ch0, const float* ch1, const float* table, const float* scale,
                     FractionWalk& walk, uint64_t origin, std::size_t count, float* out0,
                     float* out1) noexcept {
    WalkPoints from{walk, origin};
    firPortableFrom(ch0, ch1, table, scale, from, count, out0, out1);
    walk = from.walk;
}

#ifdef VELTO_RATE_X86

// SSE2, which every x86-64 processor has: four 4-lane sums per channel
// reduced together, as the wider versions below do with 8 lanes.
[[gnu::always_inline]] inline __m128 dot32Sse2(const float* row, const float* x) noexcept {
    __m128 a = _mm_mul_ps(_mm_load_ps(row), _mm_loadu_ps(x));
    __m128 b = _mm_mul_ps(_mm_load_ps(row + 4), _mm_loadu_ps(x + 4));
    for (int k = 8; k < kTaps; k += 8) {
        a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(row + k), _mm_loadu_ps(x + k)));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(row + k + 4), _mm_loadu_ps(x + k + 4)));
    }
    return _mm_add_ps(a, b);
}

// The totals of four 4-lane sums, in order.
[[gnu::always_inline]] inline __m128 reduce4Sse2(__m128 a, __m128 b, __m128 c, __m128 d) noexcept {
    const __m128 ab = _mm_add_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b)); // a02 b02 a13 b13
    const __m128 cd = _mm_add_ps(_mm_unpacklo_ps(c, d), _mm_unpackhi_ps(c, d));
    return _mm_add_ps(_mm_movelh_ps(ab, cd), _mm_movehl_ps(cd, ab));
}

template <class Points>
[[gnu::always_inline]] inline void
firSse2From(const float* ch0, const float* ch1, const float* table, const float* scale,
            Points& points, std::size_t count, float* out0, float* out1) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const FirPoint p0 = points.next(), p1 = points.next(), p2 = points.next(),
                       p3 = points.next();
        const float* row0 = table + std::size_t(p0.phase) * kTaps;
        const float* row1 = table + std::size_t(p1.phase) * kTaps;
        const float* row2 = table + std::size_t(p2.phase) * kTaps;
        const float* row3 = table + std::size_t(p3.phase) * kTaps;
        const __m128 l0 = dot32Sse2(row0, ch0 + p0.start), r0 = dot32Sse2(row0, ch1 + p0.start);
        const __m128 l1 = dot32Sse2(row1, ch0 + p1.start), r1 = dot32Sse2(row1, ch1 + p1.start);
        const __m128 l2 = dot32Sse2(row2, ch0 + p2.start), r2 = dot32Sse2(row2, ch1 + p2.start);
        const __m128 l3 = dot32Sse2(row3, ch0 + p3.start), r3 = dot32Sse2(row3, ch1 + p3.start);
        const __m128 gain =
            _mm_setr_ps(scale[p0.phase], scale[p1.phase], scale[p2.phase], scale[p3.phase]);
        _mm_storeu_ps(out0 + i, _mm_mul_ps(reduce4Sse2(l0, l1, l2, l3), gain));
        _mm_storeu_ps(out1 + i, _mm_mul_ps(reduce4Sse2(r0, r1, r2, r3), gain));
    }
    if (i < count) firPortableFrom(ch0, ch1, table, scale, points, count - i, out0 + i, out1 + i);
}

void firSse2(const float* ch0, const float* ch1, const float* table, const float* scale,
             const FirPoint* points, std::size_t count, float* out0, float* out1) noexcept {
    ArrayPoints from{points};
    firSse2From(ch0, ch1, table, scale, from, count, out0, out1);
}

void firSse2Walk(const float* ch0, const float* ch1, const float* table, const float* scale,
                 FractionWalk& walk, uint64_t origin, std::size_t count, float* out0,
                 float* out1) noexcept {
    WalkPoints from{walk, origin};
    firSse2From(ch0, ch1, table, scale, from, count, out0, out1);
    walk = from.walk;
}

// Four 8-lane sums reduced to one 4-lane vector of their totals.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 reduce4(__m256 a, __m256 b, __m256 c,
                                                                      __m256 d) noexcept {
    const __m256 ab = _mm256_hadd_ps(a, b);
    const __m256 cd = _mm256_hadd_ps(c, d);
    const __m256 abcd = _mm256_hadd_ps(ab, cd); // low and high halves of each total
    return _mm_add_ps(_mm256_castps256_ps128(abcd), _mm256_extractf128_ps(abcd, 1));
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 dot32Avx2(const float* row,
                                                                        const float* x) noexcept {
    const __m256 lo = _mm256_fmadd_ps(_mm256_load_ps(row + 8), _mm256_loadu_ps(x + 8),
                                      _mm256_mul_ps(_mm256_load_ps(row), _mm256_loadu_ps(x)));
    const __m256 hi =
        _mm256_fmadd_ps(_mm256_load_ps(row + 24), _mm256_loadu_ps(x + 24),
                        _mm256_mul_ps(_mm256_load_ps(row + 16), _mm256_loadu_ps(x + 16)));
    return _mm256_add_ps(lo, hi);
}

template <class Points>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void
firAvx2From(const float* ch0, const float* ch1, const float* table, const float* scale,
            Points& points, std::size_t count, float* out0, float* out1) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Spelled out: as a loop over arrays the sums went through memory.
        const FirPoint p0 = points.next(), p1 = points.next(), p2 = points.next(),
                       p3 = points.next();
        const float* row0 = table + std::size_t(p0.phase) * kTaps;
        const float* row1 = table + std::size_t(p1.phase) * kTaps;
        const float* row2 = table + std::size_t(p2.phase) * kTaps;
        const float* row3 = table + std::size_t(p3.phase) * kTaps;
        const __m256 l0 = dot32Avx2(row0, ch0 + p0.start), r0 = dot32Avx2(row0, ch1 + p0.start);
        const __m256 l1 = dot32Avx2(row1, ch0 + p1.start), r1 = dot32Avx2(row1, ch1 + p1.start);
        const __m256 l2 = dot32Avx2(row2, ch0 + p2.start), r2 = dot32Avx2(row2, ch1 + p2.start);
        const __m256 l3 = dot32Avx2(row3, ch0 + p3.start), r3 = dot32Avx2(row3, ch1 + p3.start);
        // From registers: four scalar stores read back as one vector would
        // stall on store forwarding.
        const __m128 gain =
            _mm_setr_ps(scale[p0.phase], scale[p1.phase], scale[p2.phase], scale[p3.phase]);
        _mm_storeu_ps(out0 + i, _mm_mul_ps(reduce4(l0, l1, l2, l3), gain));
        _mm_storeu_ps(out1 + i, _mm_mul_ps(reduce4(r0, r1, r2, r3), gain));
    }
    if (i < count) firPortableFrom(ch0, ch1, table, scale, points, count - i, out0 + i, out1 + i);
}

[[gnu::target("avx2,fma")]] void firAvx2(const float* ch0, const float* ch1, const float* table,
                                         const float* scale, const FirPoint* points,
                                         std::size_t count, float* out0, float* out1) noexcept {
    ArrayPoints from{points};
    firAvx2From(ch0, ch1, table, scale, from, count, out0, out1);
}

[[gnu::target("avx2,fma")]] void firAvx2Walk(const float* ch0, const float* ch1, const float* table,
                                             const float* scale, FractionWalk& walk,
                                             uint64_t origin, std::size_t count, float* out0,
                                             float* out1) noexcept {
    WalkPoints from{walk, origin};
    firAvx2From(ch0, ch1, table, scale, from, count, out0, out1);
    walk = from.walk;
}

[[gnu::target("avx512f,avx2,fma"), gnu::always_inline]] inline __m256
dot32Avx512(const float* row, const float* x) noexcept {
    const __m512 sum = _mm512_fmadd_ps(_mm512_load_ps(row + 16), _mm512_loadu_ps(x + 16),
                                       _mm512_mul_ps(_mm512_load_ps(row), _mm512_loadu_ps(x)));
    // Both 256-bit halves (masked extracts: GCC 12 warns about the unmasked
    // ones' undefined fill).
    const __m512d wide = _mm512_castps_pd(sum);
    return _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xFF, wide, 0)),
                         _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xFF, wide, 1)));
}

template <class Points>
[[gnu::target("avx512f,avx2,fma"), gnu::always_inline]] inline void
firAvx512From(const float* ch0, const float* ch1, const float* table, const float* scale,
              Points& points, std::size_t count, float* out0, float* out1) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Spelled out: as a loop over arrays the sums went through memory.
        const FirPoint p0 = points.next(), p1 = points.next(), p2 = points.next(),
                       p3 = points.next();
        const float* row0 = table + std::size_t(p0.phase) * kTaps;
        const float* row1 = table + std::size_t(p1.phase) * kTaps;
        const float* row2 = table + std::size_t(p2.phase) * kTaps;
        const float* row3 = table + std::size_t(p3.phase) * kTaps;
        const __m256 l0 = dot32Avx512(row0, ch0 + p0.start), r0 = dot32Avx512(row0, ch1 + p0.start);
        const __m256 l1 = dot32Avx512(row1, ch0 + p1.start), r1 = dot32Avx512(row1, ch1 + p1.start);
        const __m256 l2 = dot32Avx512(row2, ch0 + p2.start), r2 = dot32Avx512(row2, ch1 + p2.start);
        const __m256 l3 = dot32Avx512(row3, ch0 + p3.start), r3 = dot32Avx512(row3, ch1 + p3.start);
        // From registers: four scalar stores read back as one vector would
        // stall on store forwarding.
        const __m128 gain =
            _mm_setr_ps(scale[p0.phase], scale[p1.phase], scale[p2.phase], scale[p3.phase]);
        _mm_storeu_ps(out0 + i, _mm_mul_ps(reduce4(l0, l1, l2, l3), gain));
        _mm_storeu_ps(out1 + i, _mm_mul_ps(reduce4(r0, r1, r2, r3), gain));
    }
    if (i < count) firPortableFrom(ch0, ch1, table, scale, points, count - i, out0 + i, out1 + i);
}

[[gnu::target("avx512f,avx2,fma")]] void firAvx512(const float* ch0, const float* ch1,
                                                   const float* table, const float* scale,
                                                   const FirPoint* points, std::size_t count,
                                                   float* out0, float* out1) noexcept {
    ArrayPoints from{points};
    firAvx512From(ch0, ch1, table, scale, from, count, out0, out1);
}

[[gnu::target("avx512f,avx2,fma")]] void firAvx512Walk(const float* ch0, const float* ch1,
                                                       const float* table, const float* scale,
                                                       FractionWalk& walk, uint64_t origin,
                                                       std::size_t count, float* out0,
                                                       float* out1) noexcept {
    WalkPoints from{walk, origin};
    firAvx512From(ch0, ch1, table, scale, from, count, out0, out1);
    walk = from.walk;
}

#endif // VELTO_RATE_X86

struct Implementations {
    FirImplementation list[4];
    std::size_t count;
};

Implementations detect() {
    Implementations found{};
    found.list[found.count++] = {"portable", true, firPortable, firPortableWalk};
#ifdef VELTO_RATE_X86
    found.list[found.count++] = {"sse2", true, firSse2, firSse2Walk};
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    found.list[found.count++] = {"avx2", avx2, firAvx2, firAvx2Walk};
    found.list[found.count++] = {"avx512", avx2 && __builtin_cpu_supports("avx512f"), firAvx512,
                                 firAvx512Walk};
#endif
    return found;
}

} // namespace

std::span<const FirImplementation> firImplementations() {
    static const Implementations found = detect();
    return {found.list, found.count};
}

const FirImplementation& bestFir() {
    const FirImplementation* best = nullptr;
    for (const FirImplementation& implementation : firImplementations())
        if (implementation.supported) best = &implementation;
    return *best;
}

} // namespace velto::rate
