// An error as the platform reports it: a domain, a code and a dictionary of
// details. Immutable once made.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"

extern NSString *const NSCocoaErrorDomain;
extern NSString *const NSPOSIXErrorDomain;
extern NSString *const NSLocalizedDescriptionKey;
extern NSString *const NSLocalizedFailureReasonErrorKey;
extern NSString *const NSFilePathErrorKey;
extern NSString *const NSUnderlyingErrorKey;
extern NSString *const NSDebugDescriptionErrorKey;

// Codes of the Cocoa domain that this runtime reports.
enum : NSInteger {
    NSFileNoSuchFileError = 4,
    NSFileReadUnknownError = 256,
    NSFileReadNoPermissionError = 257,
    NSFileReadCorruptFileError = 259,
    NSFileReadTooLargeError = 263,
    NSFileWriteFileExistsError = 516,
    NSFileWriteUnknownError = 512,
    NSFileWriteNoPermissionError = 513,
    NSKeyedArchiveInvalidArgumentError = 4863, // the archiver was handed something it cannot write
    NSCoderReadCorruptError = 4864,
    NSCoderValueNotFoundError = 4865,
    NSPropertyListReadCorruptError = 3840,
    NSPropertyListWriteInvalidError = 3852,
};

class NSError : public NSObject {
    PAVO_OBJC_CLASS(NSError, NSObject)
  public:
    NSError() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSError> &b);

    static Ref<NSError> errorWithDomain_code_userInfo(NSString *domain, NSInteger code,
                                                      NSDictionary *userInfo);
    // C++ convenience: an error whose localized description is `description`.
    static Ref<NSError> make(NSString *domain, NSInteger code, const std::string &description);
    Ref<NSError> initWithDomain_code_userInfo(NSString *domain, NSInteger code, NSDictionary *userInfo);

    NSString *domain() const { return domain_.get(); }
    NSInteger code() const { return code_; }
    NSDictionary *userInfo() const { return userInfo_.get(); }
    // The description from the details, else the platform's generic sentence.
    Ref<NSString> localizedDescription() const;
    Ref<NSString> localizedFailureReason() const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSError *>(this)); }

  private:
    Ref<NSString> domain_;
    NSInteger code_ = 0;
    Ref<NSDictionary> userInfo_;
};

namespace pavo::foundation {
// Stores `error` through an optional out-parameter.
inline void setError(Ref<NSError> *out, Ref<NSError> error) {
    if (out) *out = std::move(error);
}
} // namespace pavo::foundation
