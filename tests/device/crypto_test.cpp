// Digests, HMACs, ciphers and Base64 for scripts: the published vectors
// (FIPS 180, RFC 4231, SP 800-38A), Python's hashlib, hmac and cryptography
// on the same inputs, and the rules of the hexadecimal and Base64 forms.
#include "device/security/PAVOCrypto.h"
#include "kit/NSDataPAVOKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace crypto_test {

using C = PAVOCrypto;

// Lower-case hexadecimal text of the data, two digits a byte, high half first: 0x6b gives "6b".
// Null gives "nil", so a failed call shows up as a readable mismatch and does not crash the test.
std::string hex(NSData *data) {
    if (!data) return "nil";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because a signed value from 0x80 up would shift to a
    // negative index into the digits.
    for (unsigned char c : data->view()) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
// Also turns a text key into the hex form of its bytes: "secret" becomes "736563726574".
std::string hex(std::string_view bytes) {
    return hex(NSData::fromBytes(bytes).get());
}
// Null reads as "nil" and an empty text as "", which keeps the two answers apart in the
// comparisons below.
std::string text(NSString *s) {
    return s ? s->utf8() : "nil";
}
// Relies on the hex reader that the HexadecimalText test checks, so a fault there shows in the
// vector tests too.
Ref<NSData> bytes(const std::string &hexText) {
    return pavo::kit::dataFromHexString(NSString::fromUTF8(hexText));
}
Ref<NSString> str(const std::string &s) {
    return NSString::fromUTF8(s);
}

// The peer's answers, one line per request.
std::vector<std::string> peer(const std::vector<std::string> &requests) {
    // The requests are joined with spaces and not quoted, so each must be one plain shell word.
    // The callers keep to letters, digits, hyphens and colons.
    std::string command = "/usr/bin/python3 " PAVO_SOURCE_DIR "/tests/device/crypto_peer.py";
    for (const std::string &r : requests)
        command += " " + r;
    std::vector<std::string> lines;
    FILE *out = popen(command.c_str(), "r");
    // With no process there are no lines, and the caller's check of the count reports it.
    if (!out) return lines;
    // A read takes up to 511 characters, and a longer answer would be split into two lines. The
    // longest expected here is the SHA-512 digest with 128 digits.
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) {
        std::string line(buffer);
        // The line end is cut off so that answers compare equal to bare digests.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // The exit status is not looked at; a peer that fails early is noticed by its missing lines.
    pclose(out);
    return lines;
}

TEST(Crypto, DigestsMatchThePublishedVectors) {
    struct Case {
        const char *input;
        const char *md5, *sha1, *sha256;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text(C::md5(str(c.input)).get()), c.md5);
        EXPECT_EQ(text(C::sha1(str(c.input)).get()), c.sha1);
        EXPECT_EQ(text(C::sha256(str(c.input)).get()), c.sha256);
        // 64 bytes of digest are 128 hex digits. The value itself is checked once below, for
        // "abc".
        EXPECT_EQ(text(C::sha512(str(c.input)).get()).size(), 128u);
    }
    EXPECT_EQ(text(C::sha512("abc"_ns).get()),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // Null input gives null, unlike empty input, which has a digest of its own in the table above.
    EXPECT_FALSE(C::md5FromData(nullptr));
    EXPECT_FALSE(C::sha512(nullptr));
}

TEST(Crypto, HMACAndAESMatchTheRFCAndNISTVectors) {
    // RFC 4231 test case 2.
    EXPECT_EQ(
        hex(C::hmacSHA256FromData_withKey(NSData::fromBytes("what do ya want for nothing?").get(), "Jefe"_ns)
                .get()),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // SP 800-38A F.2.5, CBC-AES256, first block; a whole block of padding follows.
    Ref<NSData> out = C::encryptedData_withHexKey_hexIV(
        bytes("6bc1bee22e409f96e93d7e117393172a").get(),
        "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"_ns,
        "000102030405060708090a0b0c0d0e0f"_ns);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->length(), 32u);
    // 32 hex digits are the first 16 bytes, the one block the vector covers. The second block is
    // the encrypted padding.
    EXPECT_EQ(hex(out.get()).substr(0, 32), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    // Decryption takes the padding off again, so 16 bytes come back from the 32.
    Ref<NSData> back = C::decryptData_withHexKey_hexIV(
        out.get(), "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"_ns,
        "000102030405060708090a0b0c0d0e0f"_ns);
    EXPECT_EQ(hex(back.get()), "6bc1bee22e409f96e93d7e117393172a");
}

// The same inputs through Python's hashlib, hmac and cryptography.
TEST(Crypto, AnswersMatchPythonsLibraries) {
    const std::string message = "d0bfd180d0b8d0b2d0b5d1822c2077c3b6726c6421"; // UTF-8 text, not ASCII
    const std::string key = "d0bad0bbd18ed18720c3a9";                         // "ключ é" as UTF-8
    const std::string iv = "00112233445566778899aabbccddeeff";
    const std::string aesKey = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
    // Each request is an operation name and its hex fields, separated by colons. Their order here
    // fixes the indexes into the answers used below.
    std::vector<std::string> answers =
        peer({"md5:" + message, "sha1:" + message, "sha256:" + message, "sha512:" + message,
              "hmac:" + message + ":" + key, "hmac-b64:" + message + ":" + key,
              "aes:" + aesKey + ":" + iv + ":" + message});
    // Stops the test on a short reply, before the answers are indexed.
    ASSERT_EQ(answers.size(), 7u);
    Ref<NSData> m = bytes(message);
    EXPECT_EQ(text(C::md5FromData(m.get()).get()), answers[0]);
    EXPECT_EQ(text(C::sha1FromData(m.get()).get()), answers[1]);
    EXPECT_EQ(text(C::sha256FromData(m.get()).get()), answers[2]);
    EXPECT_EQ(text(C::sha512FromData(m.get()).get()), answers[3]);
    // Texts that are not ASCII are authenticated by their UTF-8 bytes.
    Ref<NSString> keyText = NSString::fromUTF8(std::string(bytes(key)->view()));
    Ref<NSString> messageText = NSString::fromUTF8(std::string(m->view()));
    // The data form returns the raw 32 bytes, shown here as hex, while the text form on the next
    // line returns Base64. That is why the peer is asked for both.
    EXPECT_EQ(hex(C::hmacSHA256FromData_withKey(m.get(), keyText.get()).get()), answers[4]);
    EXPECT_EQ(text(C::hmacSHA256_withKey(messageText.get(), keyText.get()).get()), answers[5]);
    // 32 bytes fill eleven groups of three, the last one padded, and each group gives four
    // characters: 44.
    EXPECT_EQ(text(C::hmacSHA256_withKey(messageText.get(), keyText.get()).get()).size(), 44u);
    // Another message under the same key must change the answer, so the message does take part in
    // it.
    EXPECT_NE(text(C::hmacSHA256_withKey(messageText.get(), keyText.get()).get()),
              text(C::hmacSHA256_withKey(""_ns, keyText.get()).get()));
    // The message is 21 bytes, not a whole number of blocks, so this covers partial padding: 11
    // bytes are added to make 32.
    EXPECT_EQ(hex(C::encryptedData_withHexKey_hexIV(m.get(), NSString::fromUTF8(aesKey).get(),
                                                    NSString::fromUTF8(iv).get())
                      .get()),
              answers[6]);
}

TEST(Crypto, CipherFormsAndTheirKeys) {
    Ref<NSData> block = NSData::fromBytes("0123456789abcdef");
    // Padding is always added: 16 bytes grow to 32, and the empty input on the next line still
    // gives one block of 16.
    EXPECT_EQ(C::AES256EncryptData_withKey(block.get(), "secret"_ns)->length(), 32u);
    EXPECT_EQ(C::AES256EncryptData_withKey(NSData::data().get(), "secret"_ns)->length(), 16u);
    // A text key is its bytes zero-padded to 32 under an all-zero vector: the hex form agrees.
    EXPECT_EQ(
        hex(C::AES256EncryptData_withKey(block.get(), "secret"_ns).get()),
        hex(C::encryptedData_withHexKey_hexIV(block.get(), NSString::fromUTF8(hex("secret")).get(), nullptr)
                .get()));
    // 32 hex digits are 16 key bytes and 16 zero bytes; bytes past 32 are not used.
    const std::string half = "000102030405060708090a0b0c0d0e0f";
    // 32 digits and 32 zeros make 64 digits, a full key of 32 bytes.
    const std::string full = half + std::string(32, '0');
    EXPECT_EQ(
        hex(C::encryptedData_withHexKey_hexIV(block.get(), NSString::fromUTF8(half).get(), nullptr).get()),
        hex(C::encryptedData_withHexKey_hexIV(block.get(), NSString::fromUTF8(full).get(), nullptr).get()));
    // A hex key of 33 bytes is accepted and its last byte ignored. A text key of 33 bytes is
    // refused further down, so the two forms differ in how they treat a long key.
    EXPECT_EQ(
        hex(C::encryptedData_withHexKey_hexIV(block.get(), NSString::fromUTF8(full + "ff").get(), nullptr)
                .get()),
        hex(C::encryptedData_withHexKey_hexIV(block.get(), NSString::fromUTF8(full).get(), nullptr).get()));
    Ref<NSData> sealed = C::AES256EncryptData_withKey(block.get(), "secret"_ns);
    EXPECT_EQ(hex(C::AES256DecryptData_withKey(sealed.get(), "secret"_ns).get()), hex(block.get()));
    // A wrong key is noticed only when the decrypted padding is malformed, as CBC itself carries
    // no check of the key. The inputs are fixed, so the outcome is the same on each run.
    EXPECT_FALSE(C::AES256DecryptData_withKey(sealed.get(), "another key"_ns));
    // These are 17 bytes, one more than a block, and encrypted data is a multiple of 16.
    EXPECT_FALSE(C::AES256DecryptData_withKey(NSData::fromBytes("not a whole block").get(), "secret"_ns));
    // A key text past the 32-byte field is refused, never cut.
    EXPECT_FALSE(C::AES256EncryptData_withKey(block.get(), NSString::fromUTF8(std::string(33, 'k')).get()));
    // Exactly 32 bytes fill the field, so this is the longest text key accepted.
    EXPECT_TRUE(C::AES256EncryptData_withKey(block.get(), NSString::fromUTF8(std::string(32, 'k')).get()));
    // Null data gives null, whereas empty data above is encrypted to one block.
    EXPECT_FALSE(C::AES256EncryptData_withKey(nullptr, "secret"_ns));
}

TEST(Crypto, HexadecimalText) {
    // Digits are read in pairs. A space or minus sign before a pair is skipped, and a single digit
    // left at the end is dropped, so "abc" gives ab. A pair counts up to its first character that
    // is not a digit: "fz" is 0f, and the "0x" of "0x1F" becomes a byte 00.
    struct Case {
        const char *text, *bytes;
    } cases[] = {{"0A1b", "0a1b"}, {"0a 1b", "0a1b"}, {"abc", "ab"}, {"a", ""},
                 {"", ""},         {"fz", "0f"},      {"-12", "12"}, {"0x1F", "001f"}};
    for (const Case &c : cases)
        EXPECT_EQ(hex(pavo::kit::dataFromHexString(str(c.text)).get()), c.bytes) << c.text;
    EXPECT_FALSE(pavo::kit::dataFromHexString(nullptr));
    // The result has one element more than the length asked for, a closing zero. With length 3 the
    // fourth byte, d4, is left out; with length 4 and a single byte of input the rest is filled
    // with zeros.
    std::vector<uint8_t> buffer = pavo::kit::fillDataArray_length_usingHexString(3, "a1b2c3d4"_ns);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0xa1, 0xb2, 0xc3, 0}));
    EXPECT_EQ(pavo::kit::fillDataArray_length_usingHexString(4, "a1"_ns),
              (std::vector<uint8_t>{0xa1, 0, 0, 0, 0}));
}

TEST(Crypto, Base64AndIdentifiers) {
    EXPECT_EQ(text(C::encodeStringToBase64("hi é"_ns).get()), "aGkgw6k=");
    EXPECT_EQ(text(C::decodeStringFromBase64("aGkgw6k="_ns).get()), "hi é");
    // Strict for text: a line break, another stray character or a broken
    // padding makes the input invalid, which answers the empty text.
    for (const char *invalid : {"aGkg\nw6k=", "!!!!", "a"}) {
        Ref<NSString> decoded = C::decodeStringFromBase64(str(invalid).get());
        // Must not be null: for text, invalid Base64 answers an empty string, while valid Base64
        // whose bytes are not UTF-8 answers null, as the check after the loop shows.
        ASSERT_TRUE(decoded) << invalid;
        EXPECT_EQ(text(decoded.get()), "") << invalid;
    }
    EXPECT_FALSE(C::decodeStringFromBase64("/w=="_ns)); // 0xff is not UTF-8
    // Lenient for data: stray characters are skipped.
    EXPECT_EQ(hex(C::decodeDataFromBase64("aGkg\nw6k="_ns).get()), hex("hi é"));
    // One character carries six bits, less than a byte. The data form answers null where the text
    // form answered an empty string for the same input.
    EXPECT_FALSE(C::decodeDataFromBase64("a"_ns));
    // The length is given because the bytes start with a zero, at which a plain C string would
    // end.
    EXPECT_EQ(text(C::encodeDataToBase64(NSData::fromBytes(std::string("\0\1\2", 3)).get()).get()), "AAEC");
    std::string uuid = text(C::UUID().get());
    EXPECT_EQ(uuid.size(), 36u);
    // Upper-casing leaves it unchanged, so its letters are upper case already. The 36 characters
    // are 32 digits and four hyphens.
    EXPECT_EQ(uuid, text(str(uuid)->uppercaseString().get()));
    EXPECT_NE(uuid, text(C::UUID().get()));
    EXPECT_EQ(C::random128BitAESKey()->length(), 16u);
    // The text form is 16 bytes as 32 lower-case hex digits. Used as a hex key it fills half of
    // the 32-byte field, and the rest is zero.
    std::string key = text(C::random128BitAESStringKey().get());
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace crypto_test
