// Numbers: ECMAScript number-to-string formatting and Math.round.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/runtime/lmr_internal.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;

// Integral values below 2^53 are exact in a 64-bit integer.
int integerDigits(double ax, char* digits, int* point) {
    char reversed[20];
    int n = 0;
    for (uint64_t v = (uint64_t)ax; v != 0; v /= 10)
        reversed[n++] = (char)('0' + v % 10);
    for (int i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    int k = n;
    while (k > 1 && digits[k - 1] == '0')
        --k;
    *point = n;
    return k;
}

// Shortest round trip (std::to_chars is Ryu): "d[.ddd]e[+-]x".
int shortestDigits(double ax, char* digits, int* point) {
    char text[LMR_F64_STR_MAX];
    std::to_chars_result r =
        std::to_chars(text, text + sizeof text, ax, std::chars_format::scientific);
    int k = 0;
    const char* p = text;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits[k++] = *p;
    }
    int exponent = 0;
    if (p < r.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
    while (k > 1 && digits[k - 1] == '0')
        --k;
    *point = exponent + 1;
    return k;
}

size_t put(char* out, size_t at, const char* text, size_t n) {
    std::memcpy(out + at, text, n);
    return at + n;
}

size_t putZeros(char* out, size_t at, int n) {
    for (int i = 0; i < n; ++i)
        out[at++] = '0';
    return at;
}

} // namespace

extern "C" {

int lmr_f64_digits(double x, char* digits, int* point) {
    double ax = std::fabs(x);
    if (ax < kTwo53 && ax == std::floor(ax)) return integerDigits(ax, digits, point);
    return shortestDigits(ax, digits, point);
}

size_t lmr_f64_to_str(char* out, double x) {
    size_t n = 0;
    if (std::isnan(x)) {
        n = put(out, 0, "NaN", 3);
    } else if (x == 0) {
        n = put(out, 0, "0", 1);
    } else if (std::isinf(x)) {
        n = x < 0 ? put(out, 0, "-Infinity", 9) : put(out, 0, "Infinity", 8);
    } else {
        if (x < 0) out[n++] = '-';
        char d[LMR_F64_DIGITS_MAX];
        int point = 0;
        int k = lmr_f64_digits(x, d, &point);
        if (k <= point && point <= 21) {
            n = putZeros(out, put(out, n, d, (size_t)k), point - k);
        } else if (0 < point && point <= 21) {
            n = put(out, n, d, (size_t)point);
            out[n++] = '.';
            n = put(out, n, d + point, (size_t)(k - point));
        } else if (-6 < point && point <= 0) {
            n = putZeros(out, put(out, n, "0.", 2), -point);
            n = put(out, n, d, (size_t)k);
        } else {
            int e = point - 1;
            out[n++] = d[0];
            if (k > 1) {
                out[n++] = '.';
                n = put(out, n, d + 1, (size_t)(k - 1));
            }
            out[n++] = 'e';
            out[n++] = e < 0 ? '-' : '+';
            std::to_chars_result r = std::to_chars(out + n, out + LMR_F64_STR_MAX - 1, std::abs(e));
            n = (size_t)(r.ptr - out);
        }
    }
    out[n] = '\0';
    return n;
}

double lmr_math_round(double x) {
    if (std::isnan(x) || std::isinf(x) || x == 0) return x;
    double f = std::floor(x);
    double r = (x - f < 0.5) ? f : f + 1;
    if (r == 0 && x < 0) return -0.0;
    return r;
}

bool lmr_num_is_finite(double x) {
    return std::isfinite(x);
}

} // extern "C"
