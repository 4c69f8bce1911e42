/*
 * Exercises the payload cipher and the certificate host matcher by direct calls, without a server.
 * The cipher tests share one wire layout, a 16-byte IV followed by as many cipher bytes as plain
 * ones, in a buffer the caller sizes. Fixed vectors back up the round trips, which alone would
 * pass a cipher wrong in the same way both ways.
 */
#include "rsql/rsql.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> fromHex(const char *h) {
    std::vector<uint8_t> out;
    // An odd last digit is dropped: "abc" gives the single byte 0xab.
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        out.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return out;
}

// Every length crosses as IV plus as many cipher bytes, and decrypts back; short
// texts fold into the IV, so the first 16 bytes sent are not the IV.
TEST(RsqlPayloadCipher, RoundTripsEveryLengthWithIvPlusEqualCipherBytes) {
    const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    uint8_t iv[16];
    for (int i = 0; i < 16; ++i)
        iv[i] = uint8_t(0xA0 + i);
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 40, 47}) {
        std::vector<uint8_t> plain(n);
        for (size_t i = 0; i < n; ++i)
            plain[i] = uint8_t(i * 7 + 1);
        std::vector<uint8_t> wire(16 + n);
        ASSERT_TRUE(rsql_encrypt_payload(key, 32, iv, plain.data(), n, wire.data())) << n;
        // With n = 0 nothing folds, and from 16 up the IV travels unchanged.
        EXPECT_EQ(std::memcmp(wire.data(), iv, 16) != 0, n >= 1 && n <= 15) << n;
        // Shorter texts are left out: one cipher byte may equal its plain byte by chance.
        if (n >= 16) EXPECT_NE(std::memcmp(wire.data() + 16, plain.data(), n), 0) << n;
        // Decrypts in place: the text lands at the start of wire, over the IV.
        ASSERT_TRUE(rsql_decrypt_payload(key, 32, wire.data(), wire.size())) << n;
        EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + long(n)), plain) << n;
    }
}

// Whole blocks are plain CBC: the published CBC-AES256 example's first two blocks.
TEST(RsqlPayloadCipher, WholeBlocksAreStandardCbc) {
    auto key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    auto iv = fromHex("000102030405060708090a0b0c0d0e0f");
    auto plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    auto expect = fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    std::vector<uint8_t> wire(48);
    ASSERT_TRUE(rsql_encrypt_payload(key.data(), 32, iv.data(), plain.data(), 32, wire.data()));
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 16, wire.end()), expect);
}

TEST(RsqlPayloadCipher, RefusesBadKeysAndShortInput) {
    uint8_t key[20] = {}, iv[16] = {}, buf[48] = {};
    EXPECT_FALSE(rsql_encrypt_payload(key, 20, iv, buf, 16, buf));
    // 16 is an AES key length, unlike 20 above; here the input is one byte short of an IV.
    EXPECT_FALSE(rsql_decrypt_payload(key, 16, buf, 15));
}

// The common-name pattern rule: letters fold, "?" is one character, "*" any run.
TEST(RsqlCertHostMatch, FollowsThePatternRule) {
    // In "a*b*" the stars take "xx" and "yy"; "*.example.com" rejects "example.com" because its
    // first dot must match too.
    struct Case {
        const char *pattern, *host;
        bool match;
    } cases[] = {
        {"*.example.com", "db.example.com", true},
        {"*.example.com", "DB.Example.COM", true},
        {"*.example.com", "example.com", false},
        {"db?.example.com", "db1.example.com", true},
        {"db?.example.com", "db12.example.com", false},
        {"db.example.com", "db.example.org", false},
        {"a*b*", "axxbyy", true},
        {"*", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rsql_cert_host_match(c.pattern, c.host), c.match) << c.pattern << " " << c.host;
}

} // namespace
