/*
 * Maps the scripts' password calls onto the shared keychain store. serviceName() is worked out
 * anew on each call, so reads and writes follow the project running at that moment; the account
 * then selects the item. The HTTP server pair are the same calls with a fixed account. Store
 * statuses are reduced to null or NO. The temporary folder is a file system matter, apart from the
 * keychain.
 */
#include "device/security/PAVOKeychain.h"

#include "device/security/KeychainStore.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "project/MKProject.h"
#include "project/UIColor_MKProject.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

PAVO_OBJC_REGISTER(PAVOKeychain)

void PAVOKeychain::registerClass(pavo::objc::ClassBuilder<PAVOKeychain> &b) {
    b.classMethod("serviceName", &PAVOKeychain::serviceName)
        .classMethod("passwordForAccount:", &PAVOKeychain::passwordForAccount)
        .classMethod("setPassword:forAccount:", &PAVOKeychain::setPassword_forAccount)
        .classMethod("passwordForHTTPServer", &PAVOKeychain::passwordForHTTPServer)
        .classMethod("setPasswordForHTTPServer:", &PAVOKeychain::setPasswordForHTTPServer)
        .classMethod("applicationTemporaryDirectory", &PAVOKeychain::applicationTemporaryDirectory)
        .classMethod("SSLIdentityAndCertificates", &PAVOKeychain::SSLIdentityAndCertificates)
        .classMethod("createNewIdentity", &PAVOKeychain::createNewIdentity)
        .classMethod("createNewIdentityWithConfigurationDictionary:",
                     &PAVOKeychain::createNewIdentityWithConfigurationDictionary)
        .exposed("", {"+serviceName",
                      "+passwordForAccount:",
                      {"+setPassword:forAccount:", "setPassword"},
                      "+passwordForHTTPServer",
                      "+setPasswordForHTTPServer:",
                      "+applicationTemporaryDirectory",
                      "+SSLIdentityAndCertificates",
                      "+createNewIdentity",
                      "+createNewIdentityWithConfigurationDictionary:"});
}

Ref<NSString> PAVOKeychain::serviceName() {
    Ref<NSString> bundle = NSBundle::mainBundle()->bundleIdentifier();
    std::string name = bundle ? bundle->utf8() : std::string();
    // The slash is added only together with a non-empty UUID: "com.example.app" and "42" give
    // "com.example.app/42". Items are looked up by this text, so a change to its form would leave
    // those already stored out of reach.
    if (Ref<MKProject> project = pavo::project::runningProject())
        if (Ref<NSString> uuid = project->UUID(); uuid && uuid->length()) name += "/" + uuid->utf8();
    return NSString::fromUTF8(name);
}

Ref<NSString> PAVOKeychain::passwordForAccount(NSString *account) {
    if (!account || !account->length()) return nullptr;
    std::string secret;
    // The secret is used only after success; a missing item and a failed store look the same to
    // the script.
    if (pavo::device::keychainStore().copy(serviceName()->utf8(), account->utf8(), secret) !=
        pavo::device::KeychainStatus::success)
        return nullptr;
    if (!pavo::objc::isValidUTF8(secret)) return nullptr;
    return NSString::fromUTF8(secret);
}

BOOL PAVOKeychain::setPassword_forAccount(NSString *password, NSString *account) {
    if (!account || !account->length()) return NO;
    using pavo::device::KeychainStatus;
    pavo::device::KeychainStore &store = pavo::device::keychainStore();
    std::string service = serviceName()->utf8();
    KeychainStatus status;
    // Update fails without an item and add fails with one, so a read first decides between them.
    // Only a null password removes the item; an empty text is stored as a value.
    if (!password)
        status = store.remove(service, account->utf8());
    else if (passwordForAccount(account))
        status = store.update(service, account->utf8(), password->utf8());
    else
        status = store.add(service, account->utf8(), password->utf8());
    return status == KeychainStatus::success ? YES : NO;
}

Ref<NSString> PAVOKeychain::passwordForHTTPServer() {
    return passwordForAccount(NSString::fromUTF8(kPAVOKeychainHTTPServerAccount).get());
}

BOOL PAVOKeychain::setPasswordForHTTPServer(NSString *password) {
    return setPassword_forAccount(password, NSString::fromUTF8(kPAVOKeychainHTTPServerAccount).get());
}

Ref<NSString> PAVOKeychain::applicationTemporaryDirectory() {
    // No separator is added, so the temporary path has to end in a slash.
    std::string path = NSFileManager::temporaryDirectoryPath() + "SecureHTTPServer";
    ::mkdir(path.c_str(), 0700);
    struct stat st {};
    // The mkdir above may fail just because the folder exists, so what now bears the name is
    // checked instead. lstat does not follow links, so a link to a folder fails the S_ISDIR test,
    // and the owner must be the effective user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
    // 0077 picks out the group and other bits: 0755 leaves 0055 and is reset to 0700, while 0700
    // leaves 0 and is not touched.
    if ((st.st_mode & 0077) != 0) ::chmod(path.c_str(), 0700);
    return NSString::fromUTF8(path);
}

Ref<NSArray> PAVOKeychain::SSLIdentityAndCertificates() {
    return nullptr;
}

void PAVOKeychain::createNewIdentity() {}

void PAVOKeychain::createNewIdentityWithConfigurationDictionary(NSDictionary *) {}
