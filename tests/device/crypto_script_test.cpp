// A script reaches the digests and ciphers through the shipped bridge
// description: class operations by their script names, texts and data
// converted both ways.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "device/security/PAVOCrypto.h"

// The recording application of the app tests, registered in this executable too.
PAVO_OBJC_REGISTER(RecordingApp)

namespace crypto_script_test {

class CryptoScripts : public data_test::DataScript {
  protected:
    // global = PAVOCrypto.NAME(args...), each argument an assembler operand.
    static std::string call(const std::string &global, const std::string &name,
                            const std::vector<std::string> &args) {
        std::string code = "  LOADG r1, \"PAVOCrypto\"\n  LOADK r2, \"" + name +
                           "\"\n  LOAD r1, r1, r2\n  LOADG r2, \"PAVOCrypto\"\n";
        for (size_t i = 0; i < args.size(); i++)
            code += "  " + args[i] + "\n";
        return code + "  CALL r1, r1, " + std::to_string(args.size() + 1) + "\n  STOREG r1, \"" + global +
               "\"\n";
    }
};

TEST_F(CryptoScripts, DigestsCiphersAndBase64FromAScript) {
    openProject(R"({"objects": []})");
    std::string body =
        call("digest", "sha256", {"LOADK r3, \"abc\""}) +
        call("mac", "hmacSHA256", {"LOADK r3, \"é\"", "LOADK r4, \"ключ\""}) +
        call("sealed", "AES256EncryptData", {"LOADK r3, \"attack at dawn\"", "LOADK r4, \"k\""}) +
        call("opened", "AES256DecryptData", {"LOADG r3, \"sealed\"", "LOADK r4, \"k\""}) +
        call("plain", "decodeStringFromBase64", {"LOADK r3, \"aGkgw6k=\""}) +
        call("refused", "decodeStringFromBase64", {"LOADK r3, \"not base64!\""});
    ASSERT_TRUE(run(data_test::program("", body))) << last_error();
    EXPECT_EQ(brindle_test_text(global("digest")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(brindle_test_text(global("mac")), PAVOCrypto::hmacSHA256_withKey("é"_ns, "ключ"_ns)->utf8());
    EXPECT_EQ(brindle_test_text(global("plain")), "hi é");
    EXPECT_EQ(brindle_test_text(global("refused")), "") << "an invalid input answers the empty text";
    // The decrypted data reads back as the text it was made from.
    auto *opened =
        dynamic_cast<NSData *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(global("opened"))->xdata));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), "attack at dawn");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace crypto_script_test
