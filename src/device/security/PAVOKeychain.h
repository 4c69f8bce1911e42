// Text passwords for scripts, as class operations only, in the player's one
// keychain (`KeychainStore`). Reads answer nil and writes NO on any failure;
// nothing raises or reports an error, and no password reaches a log.
//
// Items are generic passwords under one service per app: the main bundle's
// identifier and the running project's UUID, so one app never reads
// another's items. An account is required: without one nothing matches.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

class PAVOKeychain : public NSObject {
    PAVO_OBJC_CLASS(PAVOKeychain, NSObject)
  public:
    PAVOKeychain() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOKeychain> &b);

    // "<bundle identifier>/<project UUID>", or the bundle identifier alone
    // when no project runs.
    static Ref<NSString> serviceName();
    // Nil when there is no item or its bytes are not UTF-8.
    static Ref<NSString> passwordForAccount(NSString *account);
    // Replaces or adds the item; nil deletes it. YES when the store did it.
    static BOOL setPassword_forAccount(NSString *password, NSString *account);
    static Ref<NSString> passwordForHTTPServer();
    static BOOL setPasswordForHTTPServer(NSString *password);
    // "SecureHTTPServer" in the temporary folder, made private (0700) when
    // missing; nil when something that is not our own folder is there.
    static Ref<NSString> applicationTemporaryDirectory();
    // No TLS identity is stored or made.
    static Ref<NSArray> SSLIdentityAndCertificates();
    static void createNewIdentity();
    static void createNewIdentityWithConfigurationDictionary(NSDictionary *configuration);
};

inline constexpr const char *kPAVOKeychainHTTPServerAccount = "MKHTTPServer";
