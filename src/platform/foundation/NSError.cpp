/*
 * Both factories end in the one initializer, which insists on a domain and fills in an empty
 * dictionary when no details are given. The text methods read the details first, and the localized
 * description falls back to a sentence built from domain and code. Equality and hash use the
 * domain without a test, so an error has to pass through the initializer before it is compared or
 * used as a key.
 */
#include "platform/foundation/NSError.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSError)

NSString *const NSCocoaErrorDomain = "NSCocoaErrorDomain"_ns.leak();
// These constants are set during start-up, so static initializers in other source files cannot
// count on them being ready.
NSString *const NSPOSIXErrorDomain = "NSPOSIXErrorDomain"_ns.leak();
NSString *const NSLocalizedDescriptionKey = "NSLocalizedDescription"_ns.leak();
NSString *const NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason"_ns.leak();
NSString *const NSFilePathErrorKey = "NSFilePath"_ns.leak();
NSString *const NSUnderlyingErrorKey = "NSUnderlyingError"_ns.leak();
NSString *const NSDebugDescriptionErrorKey = "NSDebugDescription"_ns.leak();

void NSError::registerClass(pavo::objc::ClassBuilder<NSError> &b) {
    b.readonlyProperty("domain", &NSError::domain)
        .readonlyProperty("code", &NSError::code)
        .readonlyProperty("userInfo", &NSError::userInfo)
        .readonlyProperty("localizedDescription", &NSError::localizedDescription)
        .readonlyProperty("localizedFailureReason", &NSError::localizedFailureReason)
        .method("initWithDomain:code:userInfo:", &NSError::initWithDomain_code_userInfo)
        .classMethod("errorWithDomain:code:userInfo:", &NSError::errorWithDomain_code_userInfo);
}

// The temporary reference from alloc() lasts until the full expression ends, by which time the
// returned reference holds the object.
Ref<NSError> NSError::errorWithDomain_code_userInfo(NSString *domain, NSInteger code,
                                                    NSDictionary *userInfo) {
    return alloc()->initWithDomain_code_userInfo(domain, code, userInfo);
}

Ref<NSError> NSError::make(NSString *domain, NSInteger code, const std::string &description) {
    Ref<NSString> text = NSString::fromUTF8(description);
    // fromUTF8 gives nil for text that is not UTF-8, and dictionaryWithPairs raises on a nil
    // value, so without the substitute reporting an error could itself raise.
    if (!text) text = "(invalid text)"_ns;
    return errorWithDomain_code_userInfo(
        domain, code, NSDictionary::dictionaryWithPairs({{NSLocalizedDescriptionKey, text}}));
}

Ref<NSError> NSError::initWithDomain_code_userInfo(NSString *domain, NSInteger code, NSDictionary *userInfo) {
    if (!domain)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSError initWithDomain:code:userInfo:]: nil domain");
    domain_ = domain;
    code_ = code;
    userInfo_ = userInfo ? Ref<NSDictionary>(userInfo) : NSDictionary::dictionary();
    return Ref<NSError>(this);
}

Ref<NSString> NSError::localizedDescription() const {
    // A value under the key that is not a string is passed over like a missing one. For domain
    // NSPOSIXErrorDomain and code 2, the fallback ends in "(NSPOSIXErrorDomain error 2.)".
    if (userInfo_)
        if (auto *text = dynamic_cast<NSString *>(userInfo_->objectForKey(NSLocalizedDescriptionKey)))
            return text;
    return NSString::fromUTF8(
        pavo::objc::format("The operation couldn\xE2\x80\x99t be completed. (%s error %ld.)",
                           domain_ ? domain_->UTF8String() : "", code_));
}

// Unlike the description there is no fallback: a missing or non-string reason gives nil.
Ref<NSString> NSError::localizedFailureReason() const {
    if (!userInfo_) return nullptr;
    return dynamic_cast<NSString *>(userInfo_->objectForKey(NSLocalizedFailureReasonErrorKey));
}

// The string returned by localizedDescription() lives until the full expression ends, so its
// UTF8String pointer is valid while format reads it.
Ref<NSString> NSError::description() const {
    return NSString::fromUTF8(pavo::objc::format("Error Domain=%s Code=%ld \"%s\"",
                                                 domain_ ? domain_->UTF8String() : "", code_,
                                                 localizedDescription()->UTF8String()));
}

BOOL NSError::isEqual(const NSObject *other) const {
    auto *e = dynamic_cast<const NSError *>(other);
    if (!e) return NO;
    if (e == this) return YES;
    // The code is compared first as the cheapest test; the details are compared last, entry by
    // entry.
    return code_ == e->code_ && domain_->isEqual(e->domain_) &&
           (userInfo_ ? userInfo_->isEqual(e->userInfo_) : !e->userInfo_);
}

// The details are left out: errors that differ only there share a hash, and isEqual tells them
// apart. Equal errors agree in domain and code, so their hashes match.
NSUInteger NSError::hash() const {
    return domain_->hash() ^ NSUInteger(code_);
}
