/*
 * Opens a PKCS#12 file with its password and turns what it holds into an identity object. The key
 * and the certificates are written as PEM through memory BIOs, and the key's own certificate is
 * also kept as DER. A step that fails sets a reason in why, which must not be null, and returns
 * null; the object is made only after these encodings.
 */
#include "net/PAVOTLSIdentity.h"

#include "platform/objc/ClassBuilder.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

PAVO_OBJC_REGISTER(PAVOTLSIdentity)

void PAVOTLSIdentity::registerClass(pavo::objc::ClassBuilder<PAVOTLSIdentity> &) {}

namespace {

// The free function is a template argument, so the deleter has no state and every early return
// below releases what was parsed so far.
template <class T, void (*Free)(T *)> struct Freer {
    void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using P12Ptr = std::unique_ptr<PKCS12, Freer<PKCS12, PKCS12_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;

// Frees the certificates along with the stack, in the one-argument form Freer needs.
void freeCertStack(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}

// BIO_get_mem_data points into the BIO's own memory, so the text is copied out before the BIO
// goes.
std::string bioText(BIO *bio) {
    char *bytes = nullptr;
    long n = BIO_get_mem_data(bio, &bytes);
    return n > 0 ? std::string(bytes, size_t(n)) : std::string();
}

} // namespace

Ref<PAVOTLSIdentity> PAVOTLSIdentity::identityFromPKCS12(NSData *file, NSString *password, std::string *why) {
    // Exactly 1,048,576 bytes still pass; one more is refused.
    if (!file || file->length() == 0 || file->length() > 1024 * 1024) {
        *why = "no readable PKCS#12 file";
        return nullptr;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(file->bytes());
    // d2i_PKCS12 moves the pointer it is given past what it read, hence the separate variable.
    P12Ptr p12(d2i_PKCS12(nullptr, &bytes, long(file->length())));
    if (!p12) {
        *why = "not a PKCS#12 file";
        return nullptr;
    }
    std::string pass = password ? password->utf8() : std::string();
    EVP_PKEY *rawKey = nullptr;
    X509 *rawCert = nullptr;
    STACK_OF(X509) *rawCA = nullptr;
    if (!PKCS12_parse(p12.get(), password ? pass.c_str() : nullptr, &rawKey, &rawCert, &rawCA)) {
        *why = "the password does not open the file";
        return nullptr;
    }
    KeyPtr key(rawKey);
    CertPtr cert(rawCert);
    std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), freeCertStack>> ca(rawCA);
    if (!key || !cert) {
        *why = "the file holds no private key with its certificate";
        return nullptr;
    }
    BioPtr keyBio(BIO_new(BIO_s_mem())), chainBio(BIO_new(BIO_s_mem()));
    // With no cipher given, the key's PEM loads without a password.
    if (!PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(chainBio.get(), cert.get())) {
        *why = "the identity cannot be encoded";
        return nullptr;
    }
    // These follow the identity's own certificate, which a TLS chain needs first.
    for (int i = 0; ca && i < sk_X509_num(ca.get()); ++i)
        PEM_write_bio_X509(chainBio.get(), sk_X509_value(ca.get(), i));
    // A null der makes i2d_X509 allocate the buffer, so it must be released with OPENSSL_free.
    unsigned char *der = nullptr;
    int derLength = i2d_X509(cert.get(), &der);
    if (derLength <= 0) {
        *why = "the certificate cannot be encoded";
        return nullptr;
    }
    Ref<PAVOTLSIdentity> identity = PAVOTLSIdentity::alloc();
    identity->init();
    identity->keyPEM_ = bioText(keyBio.get());
    identity->chainPEM_ = bioText(chainBio.get());
    identity->certificateDER_ =
        NSData::fromBytes(std::string_view(reinterpret_cast<const char *>(der), size_t(derLength)));
    OPENSSL_free(der);
    char line[512];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), line, sizeof line);
    identity->subject_ = line;
    return identity;
}

// Never the key: descriptions reach log lines.
Ref<NSString> PAVOTLSIdentity::description() const {
    return NSString::fromUTF8("<PAVOTLSIdentity " + subject_ + ">");
}
