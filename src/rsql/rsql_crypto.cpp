// Payload encryption (CBC with ciphertext stealing, and the short-text form)
// over OpenSSL's AES block cipher, SHA-1 and the secure random source.
#include "rsql_internal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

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

// One AES key in one direction, used block by block (ECB over single blocks).
class BlockCipher {
  public:
    BlockCipher(const uint8_t *key, size_t keylen, bool encrypt)
        : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        const EVP_CIPHER *cipher = keylen == 16   ? EVP_aes_128_ecb()
                                   : keylen == 24 ? EVP_aes_192_ecb()
                                   : keylen == 32 ? EVP_aes_256_ecb()
                                                  : nullptr;
        ok_ = ctx_ && cipher &&
              EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1;
    }
    bool ok() const { return ok_; }
    // In and out may be the same block.
    bool block(const uint8_t *in, uint8_t *out) {
        uint8_t tmp[16];
        int n = 0;
        if (!ok_ || EVP_CipherUpdate(ctx_.get(), tmp, &n, in, 16) != 1 || n != 16) return false;
        std::memcpy(out, tmp, 16);
        OPENSSL_cleanse(tmp, sizeof tmp);
        return true;
    }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx_;
    bool ok_ = false;
};

void xor_into(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] ^= src[i];
}

} // namespace
} // namespace pavo::rsql

using namespace pavo::rsql;

bool rsql_encrypt_payload(const uint8_t *key, size_t keylen, const uint8_t iv[16], const uint8_t *plain,
                          size_t length, uint8_t *out) {
    BlockCipher aes(key, keylen, true);
    if (!aes.ok()) return false;
    std::memcpy(out, iv, 16);
    if (length == 0) return true;
    if (length < 16) {
        // The text is folded into the IV's tail and the last 16 bytes are one block.
        for (size_t i = 0; i < length; ++i)
            out[16 + i] = plain[i] ^ iv[i];
        return aes.block(out + length, out + length);
    }
    const size_t full = length / 16, rest = length % 16;
    uint8_t *ct = out + 16;
    const uint8_t *prev = iv;
    for (size_t b = 0; b < full; ++b) {
        uint8_t block[16];
        std::memcpy(block, plain + b * 16, 16);
        xor_into(block, prev, 16);
        if (!aes.block(block, ct + b * 16)) return false;
        prev = ct + b * 16;
    }
    if (rest) {
        // The padded partial block takes the last full position; the last full
        // cipher block's head becomes the tail.
        uint8_t last[16] = {}, cm[16];
        std::memcpy(cm, ct + (full - 1) * 16, 16);
        std::memcpy(last, plain + full * 16, rest);
        xor_into(last, cm, 16);
        if (!aes.block(last, ct + (full - 1) * 16)) return false;
        std::memcpy(ct + full * 16, cm, rest);
    }
    return true;
}

bool rsql_decrypt_payload(const uint8_t *key, size_t keylen, uint8_t *buf, size_t length) {
    if (length < 16) return false;
    BlockCipher aes(key, keylen, false);
    if (!aes.ok()) return false;
    const size_t n = length - 16;
    if (n < 16) {
        if (!aes.block(buf + n, buf + n)) return false;
        for (size_t i = 0; i < n; ++i)
            buf[i] ^= buf[i + 16];
        return true;
    }
    const size_t full = n / 16, rest = n % 16;
    std::vector<uint8_t> plain(n);
    const uint8_t *iv = buf;
    const uint8_t *ct = buf + 16;
    // Blocks before the stolen pair decrypt as plain CBC.
    const size_t plain_blocks = rest ? full - 1 : full;
    for (size_t b = 0; b < plain_blocks; ++b) {
        if (!aes.block(ct + b * 16, plain.data() + b * 16)) return false;
        xor_into(plain.data() + b * 16, b ? ct + (b - 1) * 16 : iv, 16);
    }
    if (rest) {
        uint8_t d[16], cm[16];
        if (!aes.block(ct + (full - 1) * 16, d)) return false;
        std::memcpy(cm, ct + full * 16, rest);
        std::memcpy(cm + rest, d + rest, 16 - rest);
        for (size_t i = 0; i < rest; ++i)
            plain[full * 16 + i] = d[i] ^ cm[i];
        uint8_t *pm = plain.data() + (full - 1) * 16;
        if (!aes.block(cm, pm)) return false;
        xor_into(pm, full > 1 ? ct + (full - 2) * 16 : iv, 16);
    }
    std::memcpy(buf, plain.data(), n);
    OPENSSL_cleanse(plain.data(), n);
    return true;
}
