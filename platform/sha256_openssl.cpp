#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace velto {
namespace {

EVP_MD_CTX* context(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

} // namespace

// The digest only fails when the library cannot allocate; a wrong digest
// would pass a forged asset, so the failure is thrown as what it is, for the
// caller's refusal, never returned as a digest.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    if (EVP_DigestInit_ex(context(context_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context(context_));
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context(context_));
}

void Sha256::update(const void* data, std::size_t length) {
    if (EVP_DigestUpdate(context(context_), data, length) != 1) throw std::bad_alloc();
}

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context(context_), digest, &digestLength) != 1 || digestLength != 32)
        throw std::bad_alloc();
    static const char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (unsigned i = 0; i < 32; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

std::string sha256Hex(const void* data, std::size_t length) {
    Sha256 digest;
    digest.update(data, length);
    return digest.hexDigest();
}

} // namespace velto
