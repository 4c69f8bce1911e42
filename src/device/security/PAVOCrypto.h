// Digests, random keys, AES-256, HMAC-SHA256 and Base64 for scripts, as class
// operations only: each failure answers nil (or the empty text where the
// script surface says so) and raises nothing. Everything is OpenSSL's.
//
// The text-key cipher forms (`AES256EncryptData:withKey:` and its decrypt)
// keep the format apps and their peers rely on: the key text's bytes
// zero-padded to 32 and an all-zero vector, nothing prepended. That is weak
// (no key derivation, a fixed vector), so no other part of the player uses
// them; they exist only for scripts.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

class PAVOCrypto : public NSObject {
    PAVO_OBJC_CLASS(PAVOCrypto, NSObject)
  public:
    PAVOCrypto() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCrypto> &b);

    // A data argument may also be text, taken as its UTF-8 bytes.
    // Lower-case hexadecimal; nil for no data.
    static Ref<NSString> md5FromData(NSObject *data);
    static Ref<NSString> sha1FromData(NSObject *data);
    static Ref<NSString> sha256FromData(NSObject *data);
    static Ref<NSString> sha512FromData(NSObject *data);
    // Of the text's UTF-8 bytes (the data forms given text).
    static Ref<NSString> md5(NSString *text);
    static Ref<NSString> sha1(NSString *text);
    static Ref<NSString> sha256(NSString *text);
    static Ref<NSString> sha512(NSString *text);

    // Upper-case, 36 characters.
    static Ref<NSString> UUID();
    // 16 bytes from the secure random source; nil when it fails.
    static Ref<NSData> random128BitAESKey();
    static Ref<NSString> random128BitAESStringKey();

    // AES-256-CBC with PKCS#7 padding. A key text longer than 32 bytes is
    // refused (nil) rather than cut, so two different keys never act as one.
    static Ref<NSData> AES256EncryptData_withKey(NSObject *data, NSString *key);
    static Ref<NSData> AES256DecryptData_withKey(NSObject *data, NSString *key);
    // Key and vector as hexadecimal text, zero-padded to 32 and 16 bytes.
    static Ref<NSData> encryptedData_withHexKey_hexIV(NSObject *data, NSString *hexKey, NSString *hexIV);
    static Ref<NSData> decryptData_withHexKey_hexIV(NSObject *data, NSString *hexKey, NSString *hexIV);

    // HMAC-SHA256 over the UTF-8 bytes of texts (so a non-ASCII message or
    // key is authenticated as what it is, never as zero bytes).
    static Ref<NSData> hmacSHA256FromData_withKey(NSObject *data, NSString *key);
    // Base64 text of the 32 bytes.
    static Ref<NSString> hmacSHA256_withKey(NSString *text, NSString *key);

    static Ref<NSString> encodeStringToBase64(NSString *text);
    // Strict; nil for input that is not Base64 or not UTF-8 once decoded.
    static Ref<NSString> decodeStringFromBase64(NSString *text);
    static Ref<NSString> encodeDataToBase64(NSObject *data);
    // Characters outside the alphabet are skipped; nil when the rest is not Base64.
    static Ref<NSData> decodeDataFromBase64(NSString *text);
};
