/*
 * Turns script arguments into bytes, runs them through OpenSSL or the kit's digest helpers, and
 * wraps the result as data or text. Data arguments pass through bytesOf(), which is why text works
 * wherever data is expected. Both cipher forms fill a CipherInput and then share cipher(); they
 * differ in how they read the key and the vector. Both HMAC forms share hmac() in the same way.
 * Nothing is kept between calls, so they need no order.
 */
#include "device/security/PAVOCrypto.h"

#include "kit/NSDataPAVOKit.h"
#include "platform/foundation/NSUUID.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

PAVO_OBJC_REGISTER(PAVOCrypto)

namespace crypto_ops {

Ref<NSData> utf8(NSString *text) {
    return text ? NSData::fromBytes(text->utf8()) : nullptr;
}

// A data argument: data as it is, or text as its UTF-8 bytes (what scripts have).
Ref<NSData> bytesOf(NSObject *value) {
    // A value that is neither data nor text fails both casts and comes out as null, as null itself
    // does. Callers take that as "no input".
    if (auto *data = dynamic_cast<NSData *>(value)) return Ref<NSData>(data);
    return utf8(dynamic_cast<NSString *>(value));
}

// Writes the high four bits of each byte first, so the byte 0x3C becomes "3c" and n bytes give 2n
// characters.
Ref<NSString> hexOf(const unsigned char *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return NSString::fromUTF8(out);
}

// The key field and vector of the cipher forms; false when the key does not fit.
struct CipherInput {
    // The braces zero both fields, and fill() writes only the bytes it is given. The padding of
    // short keys and vectors comes from here, so removing the braces would leave random bytes in
    // it.
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
};

// Copies at most `size` bytes to the start of the field and leaves the rest untouched. With
// refuseLonger a longer input is turned down before anything is written; without it the excess is
// dropped. For a 32-byte field, 40 bytes give false in the first case and their first 32 in the
// second, while 5 bytes fill positions 0 to 4 in both.
bool fill(unsigned char *field, size_t size, std::string_view bytes, bool refuseLonger) {
    if (refuseLonger && bytes.size() > size) return false;
    std::memcpy(field, bytes.data(), std::min(size, bytes.size()));
    return true;
}

// Runs one whole message through AES-256-CBC in the direction `encrypt` selects. Null stands for
// missing data, no context, or a failed OpenSSL step; on decryption that includes a length that is
// not a multiple of 16 and padding that does not check out.
Ref<NSData> cipher(NSObject *value, const CipherInput &in, bool encrypt) {
    Ref<NSData> data = bytesOf(value);
    if (!data) return nullptr;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return nullptr;
    // Padding adds 1 to 16 bytes, and a decrypting update may need room for one block beyond its
    // input, so one spare block covers both directions. 20 bytes of plain text use 32 of the 36
    // reserved; 16 bytes become 32 and fill the buffer exactly.
    std::vector<unsigned char> out(data->length() + 16);
    int written = 0, last = 0;
    // The chain stops at the first step that fails. The final call must write behind the `written`
    // bytes of the update: encrypting 20 bytes, the update gives 16 and the final call the last
    // 16.
    bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, in.key.data(), in.iv.data(), encrypt ? 1 : 0) &&
        EVP_CipherUpdate(ctx, out.data(), &written, static_cast<const unsigned char *>(data->bytes()),
                         int(data->length())) &&
        EVP_CipherFinal_ex(ctx, out.data() + written, &last);
    // Freed before the outcome is looked at, so a failure does not leak the context.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return nullptr;
    // Cuts off the spare room, so the caller gets only the bytes the two calls produced.
    out.resize(size_t(written + last));
    return NSData::fromVector(std::move(out));
}

Ref<NSData> textKeyCipher(NSObject *data, NSString *key, bool encrypt) {
    CipherInput in;
    // The limit counts UTF-8 bytes, not characters: 16 characters of two bytes each just fit, and
    // a 17th makes 34 bytes and a null answer.
    if (!key || !fill(in.key.data(), in.key.size(), key->utf8(), true)) return nullptr;
    return cipher(data, in, encrypt);
}

Ref<NSData> hexKeyCipher(NSObject *data, NSString *hexKey, NSString *hexIV, bool encrypt) {
    CipherInput in;
    Ref<NSData> key = pavo::kit::dataFromHexString(hexKey);
    if (!key) return nullptr;
    // A long key keeps its first 32 bytes here, unlike in the text-key form. fill() cannot refuse
    // in this mode, so its result is not looked at.
    fill(in.key.data(), in.key.size(), key->view(), false);
    if (hexIV)
        if (Ref<NSData> iv = pavo::kit::dataFromHexString(hexIV))
            fill(in.iv.data(), in.iv.size(), iv->view(), false);
    return cipher(data, in, encrypt);
}

Ref<NSData> hmac(std::string_view message, std::string_view key) {
    // Sized for the largest digest OpenSSL has; HMAC sets `length` to what it wrote, 32 for
    // SHA-256, and only that much is copied out.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC with an empty key still needs a non-null pointer.
    static const unsigned char empty = 0;
    const void *keyBytes = key.empty() ? static_cast<const void *>(&empty) : key.data();
    if (!HMAC(EVP_sha256(), keyBytes, int(key.size()),
              reinterpret_cast<const unsigned char *>(message.data()), message.size(), out, &length))
        return nullptr;
    return NSData::dataWithBytes_length(out, length);
}

} // namespace crypto_ops

// Each selector registered here appears again in the exposed list, where those with more than one
// argument are paired with a short name. Keep the two lists in step when adding or renaming one.
void PAVOCrypto::registerClass(pavo::objc::ClassBuilder<PAVOCrypto> &b) {
    b.classMethod("md5FromData:", &PAVOCrypto::md5FromData)
        .classMethod("sha1FromData:", &PAVOCrypto::sha1FromData)
        .classMethod("sha256FromData:", &PAVOCrypto::sha256FromData)
        .classMethod("sha512FromData:", &PAVOCrypto::sha512FromData)
        .classMethod("md5:", &PAVOCrypto::md5)
        .classMethod("sha1:", &PAVOCrypto::sha1)
        .classMethod("sha256:", &PAVOCrypto::sha256)
        .classMethod("sha512:", &PAVOCrypto::sha512)
        .classMethod("UUID", &PAVOCrypto::UUID)
        .classMethod("random128BitAESKey", &PAVOCrypto::random128BitAESKey)
        .classMethod("random128BitAESStringKey", &PAVOCrypto::random128BitAESStringKey)
        .classMethod("AES256EncryptData:withKey:", &PAVOCrypto::AES256EncryptData_withKey)
        .classMethod("AES256DecryptData:withKey:", &PAVOCrypto::AES256DecryptData_withKey)
        .classMethod("encryptedData:withHexKey:hexIV:", &PAVOCrypto::encryptedData_withHexKey_hexIV)
        .classMethod("decryptData:withHexKey:hexIV:", &PAVOCrypto::decryptData_withHexKey_hexIV)
        .classMethod("hmacSHA256FromData:withKey:", &PAVOCrypto::hmacSHA256FromData_withKey)
        .classMethod("hmacSHA256:withKey:", &PAVOCrypto::hmacSHA256_withKey)
        .classMethod("encodeStringToBase64:", &PAVOCrypto::encodeStringToBase64)
        .classMethod("decodeStringFromBase64:", &PAVOCrypto::decodeStringFromBase64)
        .classMethod("encodeDataToBase64:", &PAVOCrypto::encodeDataToBase64)
        .classMethod("decodeDataFromBase64:", &PAVOCrypto::decodeDataFromBase64)
        .exposed("", {"+md5FromData:",
                      "+sha1FromData:",
                      "+sha256FromData:",
                      "+sha512FromData:",
                      "+md5:",
                      "+sha1:",
                      "+sha256:",
                      "+sha512:",
                      "+UUID",
                      "+random128BitAESKey",
                      "+random128BitAESStringKey",
                      {"+AES256EncryptData:withKey:", "AES256EncryptData"},
                      {"+AES256DecryptData:withKey:", "AES256DecryptData"},
                      {"+encryptedData:withHexKey:hexIV:", "encryptedData"},
                      {"+decryptData:withHexKey:hexIV:", "decryptData"},
                      {"+hmacSHA256FromData:withKey:", "hmacSHA256FromData"},
                      {"+hmacSHA256:withKey:", "hmacSHA256"},
                      "+encodeStringToBase64:",
                      "+decodeStringFromBase64:",
                      "+encodeDataToBase64:",
                      "+decodeDataFromBase64:"});
}

Ref<NSString> PAVOCrypto::md5FromData(NSObject *data) {
    // The Ref holds the bytes while the kit function reads them through a raw pointer; the other
    // digests do the same.
    Ref<NSData> bytes = crypto_ops::bytesOf(data);
    return bytes ? pavo::kit::md5(bytes.get()) : nullptr;
}
Ref<NSString> PAVOCrypto::sha1FromData(NSObject *data) {
    Ref<NSData> bytes = crypto_ops::bytesOf(data);
    return bytes ? pavo::kit::sha1(bytes.get()) : nullptr;
}
Ref<NSString> PAVOCrypto::sha256FromData(NSObject *data) {
    Ref<NSData> bytes = crypto_ops::bytesOf(data);
    return bytes ? pavo::kit::sha256(bytes.get()) : nullptr;
}
Ref<NSString> PAVOCrypto::sha512FromData(NSObject *data) {
    Ref<NSData> bytes = crypto_ops::bytesOf(data);
    return bytes ? pavo::kit::sha512(bytes.get()) : nullptr;
}
Ref<NSString> PAVOCrypto::md5(NSString *text) {
    // A text is an NSObject too, so it takes the text branch of bytesOf(), and a null text ends as
    // null.
    return md5FromData(text);
}
Ref<NSString> PAVOCrypto::sha1(NSString *text) {
    return sha1FromData(text);
}
Ref<NSString> PAVOCrypto::sha256(NSString *text) {
    return sha256FromData(text);
}
Ref<NSString> PAVOCrypto::sha512(NSString *text) {
    return sha512FromData(text);
}

Ref<NSString> PAVOCrypto::UUID() {
    return NSUUID::UUID()->UUIDString()->uppercaseString();
}

Ref<NSData> PAVOCrypto::random128BitAESKey() {
    unsigned char bytes[16];
    // RAND_bytes reports success as 1 only. It can also return -1, which a plain truth test would
    // take for success, handing out a buffer that was never filled.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return nullptr;
    return NSData::dataWithBytes_length(bytes, sizeof bytes);
}

Ref<NSString> PAVOCrypto::random128BitAESStringKey() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return nullptr;
    // The 16 bytes become 32 characters, exactly the longest key text that textKeyCipher()
    // accepts.
    return crypto_ops::hexOf(bytes, sizeof bytes);
}

Ref<NSData> PAVOCrypto::AES256EncryptData_withKey(NSObject *data, NSString *key) {
    return crypto_ops::textKeyCipher(data, key, true);
}
Ref<NSData> PAVOCrypto::AES256DecryptData_withKey(NSObject *data, NSString *key) {
    return crypto_ops::textKeyCipher(data, key, false);
}
Ref<NSData> PAVOCrypto::encryptedData_withHexKey_hexIV(NSObject *data, NSString *hexKey, NSString *hexIV) {
    return crypto_ops::hexKeyCipher(data, hexKey, hexIV, true);
}
Ref<NSData> PAVOCrypto::decryptData_withHexKey_hexIV(NSObject *data, NSString *hexKey, NSString *hexIV) {
    return crypto_ops::hexKeyCipher(data, hexKey, hexIV, false);
}

Ref<NSData> PAVOCrypto::hmacSHA256FromData_withKey(NSObject *data, NSString *key) {
    // Missing data gives null, whereas a missing key is taken as an empty one.
    Ref<NSData> bytes = crypto_ops::bytesOf(data);
    if (!bytes) return nullptr;
    return crypto_ops::hmac(bytes->view(), key ? std::string_view(key->utf8()) : std::string_view());
}

Ref<NSString> PAVOCrypto::hmacSHA256_withKey(NSString *text, NSString *key) {
    // Unlike the data form, a missing text counts as an empty message here and still gets a code.
    Ref<NSData> mac = crypto_ops::hmac(text ? std::string_view(text->utf8()) : std::string_view(),
                                       key ? std::string_view(key->utf8()) : std::string_view());
    // 32 bytes make 44 characters, the last of them "=".
    return mac ? mac->base64EncodedStringWithOptions(0) : nullptr;
}

Ref<NSString> PAVOCrypto::encodeStringToBase64(NSString *text) {
    Ref<NSData> bytes = crypto_ops::utf8(text);
    return bytes ? bytes->base64EncodedStringWithOptions(0) : nullptr;
}

Ref<NSString> PAVOCrypto::decodeStringFromBase64(NSString *text) {
    if (!text) return nullptr;
    // Strict: the data decoder forgives white space, this form answers an
    // invalid input with the empty text; bytes that are no UTF-8 give none.
    if (text->utf8().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
        std::string::npos)
        return ""_ns;
    Ref<NSData> bytes = NSData::dataWithBase64EncodedString(text);
    if (!bytes) return ""_ns;
    // Only bytes that pass this test may go to fromValidUTF8(). "/w==" is sound Base64 but decodes
    // to the single byte 0xFF, which UTF-8 never contains, so it gives null and not the empty
    // text.
    if (!pavo::objc::isValidUTF8(bytes->view())) return nullptr;
    return NSString::fromValidUTF8(bytes->view());
}

Ref<NSString> PAVOCrypto::encodeDataToBase64(NSObject *data) {
    Ref<NSData> bytes = crypto_ops::bytesOf(data);
    return bytes ? bytes->base64EncodedStringWithOptions(0) : nullptr;
}

Ref<NSData> PAVOCrypto::decodeDataFromBase64(NSString *text) {
    // "aGk=" followed by a line break still gives the two bytes of "hi" here, while
    // decodeStringFromBase64() answers the same input with the empty text.
    return text ? NSData::dataWithBase64EncodedString(text, NSDataBase64DecodingIgnoreUnknownCharacters)
                : nullptr;
}
