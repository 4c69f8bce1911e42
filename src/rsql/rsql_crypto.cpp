// Payload encryption over OpenSSL: its CBC with ciphertext stealing (CS2) for
// texts of a block or more, its AES block cipher for the short-text form;
// SHA-1 and the secure random source.
#include "rsql_internal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>
#include <memory>

namespace pavo::rsql {

bool sha1(const void *bytes, size_t length, uint8_t out[20]) {
    return SHA1(static_cast<const unsigned char *>(bytes), length, out) != nullptr;
}

bool random_bytes(uint8_t *out, size_t length) {
    return RAND_bytes(out, static_cast<int>(length)) == 1;
}

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)>;
using CipherAlg = std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER *)>;

const char *cipher_name(size_t keylen, bool stealing) {
    switch (keylen) {
    case 16: return stealing ? "AES-128-CBC-CTS" : "AES-128-ECB";
    case 24: return stealing ? "AES-192-CBC-CTS" : "AES-192-ECB";
    case 32: return stealing ? "AES-256-CBC-CTS" : "AES-256-ECB";
    default: return nullptr;
    }
}

// One pass of `length` bytes through OpenSSL: CBC-CS2 with `iv`, or a single
// ECB block (iv none) for the short-text form. In and out may be the same.
bool run_cipher(const uint8_t *key, size_t keylen, const uint8_t *iv, const uint8_t *in, size_t length,
                uint8_t *out, bool encrypt) {
    const char *name = cipher_name(keylen, iv != nullptr);
    if (!name || length < 16 || length > INT32_MAX) return false;
    CipherAlg cipher(EVP_CIPHER_fetch(nullptr, name, nullptr), EVP_CIPHER_free);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    char mode[] = "CS2";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, mode, 0),
                                 OSSL_PARAM_construct_end()};
    if (!cipher || !ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, iv, encrypt ? 1 : 0, iv ? params : nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    std::vector<uint8_t> result(length);
    int n = 0;
    bool ok = EVP_CipherUpdate(ctx.get(), result.data(), &n, in, int(length)) == 1 && size_t(n) == length;
    if (ok) std::memcpy(out, result.data(), length);
    OPENSSL_cleanse(result.data(), length);
    return ok;
}

} // namespace
} // namespace pavo::rsql

using namespace pavo::rsql;

bool rsql_encrypt_payload(const uint8_t *key, size_t keylen, const uint8_t iv[16], const uint8_t *plain,
                          size_t length, uint8_t *out) {
    if (!cipher_name(keylen, false)) return false;
    std::memcpy(out, iv, 16);
    if (length == 0) return true;
    if (length >= 16) return run_cipher(key, keylen, iv, plain, length, out + 16, true);
    // A short text is folded into the IV's tail and the last 16 bytes are one block.
    for (size_t i = 0; i < length; ++i)
        out[16 + i] = plain[i] ^ iv[i];
    return run_cipher(key, keylen, nullptr, out + length, 16, out + length, true);
}

bool rsql_decrypt_payload(const uint8_t *key, size_t keylen, uint8_t *buf, size_t length) {
    if (length < 16 || !cipher_name(keylen, false)) return false;
    const size_t n = length - 16;
    if (n >= 16) return run_cipher(key, keylen, buf, buf + 16, n, buf, false);
    if (!run_cipher(key, keylen, nullptr, buf + n, 16, buf + n, false)) return false;
    for (size_t i = 0; i < n; ++i)
        buf[i] ^= buf[i + 16];
    return true;
}
