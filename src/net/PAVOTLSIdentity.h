// A TLS identity read from a PKCS#12 file: the private key and the
// certificate chain, kept as PEM text for the socket's TLS context. It is the
// first item of a settings dictionary's kCFStreamSSLCertificates; the second
// is the identity's certificate as DER data.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"

class PAVOTLSIdentity : public NSObject {
    PAVO_OBJC_CLASS(PAVOTLSIdentity, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVOTLSIdentity> &b);

    // Nil with a reason when the file cannot be read, the password is wrong
    // or the file holds no key with its certificate.
    static Ref<PAVOTLSIdentity> identityFromPKCS12(NSData *file, NSString *password, std::string *why);

    const std::string &privateKeyPEM() const { return keyPEM_; }
    // The identity's certificate first, then the rest of the chain the file carried.
    const std::string &certificateChainPEM() const { return chainPEM_; }
    Ref<NSData> certificateData() const { return certificateDER_; }
    Ref<NSString> description() const override;

  private:
    std::string keyPEM_;
    std::string chainPEM_;
    Ref<NSData> certificateDER_;
    std::string subject_;
};
