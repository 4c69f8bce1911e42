// Regular expressions for scripts: class methods that compile a pattern anew
// on each call and count, list, locate or replace its matches over the whole
// target text. A pattern that does not compile logs one line
// ("NSRegularExpression <error>") and gives 0 or nil; nothing is raised.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSRegularExpression.h"
#include "platform/foundation/NSValue.h"

#include <mutex>

class PAVORegEx : public NSObject {
    PAVO_OBJC_CLASS(PAVORegEx, NSObject)
  public:
    PAVORegEx() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORegEx> &b);

    static Ref<NSRegularExpression> createRegExWithWithPattern_options(NSString *pattern, NSUInteger options);
    static NSUInteger countMatches_target_options(NSString *pattern, NSString *target, NSUInteger options);
    // The text of each whole match, in order.
    static Ref<NSArray> listMatches_target_options(NSString *pattern, NSString *target, NSUInteger options);
    // NSValue ranges (UTF-16 units) of the whole matches, in order.
    static Ref<NSArray> rangeMatches_target_options(NSString *pattern, NSString *target, NSUInteger options);
    static Ref<NSString> replaceMatches_target_template_options(NSString *pattern, NSString *target,
                                                                NSString *templ, NSUInteger options);

    NSObject *runtimeInstance() const;
    void setRuntimeInstance(NSObject *instance);

  private:
    mutable std::mutex mutex_;
    Ref<NSObject> runtimeInstance_; // strong, read and written under mutex_
};
