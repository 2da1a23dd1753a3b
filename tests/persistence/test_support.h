#pragma once
// Helpers for the JSON tests: exact-size texts and a decimal-comma locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace velto::testing {

// A byte text for a failure message: printable ASCII as it is, every other
// byte as \xNN.
inline std::string printable(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
            continue;
        }
        constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

// A copy of a text in a heap block of exactly its size, with no NUL after it,
// so that AddressSanitizer reports any read past the end.
class ExactText {
public:
    explicit ExactText(std::string_view text)
        : size_(text.size()), bytes_(new char[text.size() ? text.size() : 1]) {
        if (size_) std::memcpy(bytes_.get(), text.data(), size_);
    }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    const char* end() const { return bytes_.get() + size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// Sets a process locale whose decimal separator is a comma (as some hosts do)
// for the life of the object. scripts/install-deps.sh generates it.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = old ? old : "C";
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr &&
                  std::localeconv()->decimal_point[0] == ',';
    }
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // Whether the comma locale is in force (the test should assert it).
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

} // namespace velto::testing
