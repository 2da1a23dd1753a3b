#pragma once
// SHA-256 (FIPS 180-4) of a byte range. Any thread. Throws std::bad_alloc when
// the library cannot allocate its context (never a wrong digest).

#include <cstddef>
#include <string>

namespace velto {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(const void* data, std::size_t length);

// The same digest over bytes given piece by piece, so a reader can hash each
// piece while it is still in cache. One object per digest; any thread.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t length);
    // Ends the digest; call once, after the last update.
    std::string hexDigest();

private:
    void* context_;
};

} // namespace velto
