/*
 * Offers regular expression matching to scripts as class methods. The count, list, range and
 * replace methods share one route: compile the pattern through the common creator, stop early if
 * that gave nil, then run the expression over the full length of the target. Compile errors are
 * logged in the creator, so its callers only test for nil. Separately, each instance holds one
 * object behind a mutex.
 */
#include "kit/PAVORegEx.h"

#include "platform/objc/ClassBuilder.h"

#include <cstdio>

PAVO_OBJC_REGISTER(PAVORegEx)

namespace {
void logLine(const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A nil target is matched as the empty text.
Ref<NSString> orEmpty(NSString *target) {
    // An empty text can still match: the pattern a* finds one zero-length match in a nil target,
    // so the count is 1, not 0.
    return target ? Ref<NSString>(target) : NSString::string();
}
} // namespace

Ref<NSRegularExpression> PAVORegEx::createRegExWithWithPattern_options(NSString *pattern,
                                                                       NSUInteger options) {
    // A bad pattern can show up as a nil result with an error filled in or as an exception; both
    // end as one log line and nil.
    try {
        Ref<NSError> error;
        Ref<NSRegularExpression> re =
            NSRegularExpression::regularExpressionWithPattern_options_error(pattern, options, &error);
        if (!re) logLine("NSRegularExpression " + pavo::objc::describe(error.get()));
        return re;
    } catch (const NSException &e) {
        logLine("NSRegularExpression " + e.reason());
        return nullptr;
    }
}

NSUInteger PAVORegEx::countMatches_target_options(NSString *pattern, NSString *target, NSUInteger options) {
    Ref<NSRegularExpression> re = createRegExWithWithPattern_options(pattern, options);
    // Zero therefore means either no match or a pattern that did not compile; the list and range
    // methods keep these apart by giving nil for the latter.
    if (!re) return 0;
    Ref<NSString> text = orEmpty(target);
    // The options were used up in compiling; the 0 here is the separate set of matching options.
    return re->numberOfMatchesInString_options_range(text.get(), 0, {0, text->length()});
}

Ref<NSArray> PAVORegEx::listMatches_target_options(NSString *pattern, NSString *target, NSUInteger options) {
    Ref<NSRegularExpression> re = createRegExWithWithPattern_options(pattern, options);
    if (!re) return nullptr;
    Ref<NSString> text = orEmpty(target);
    std::vector<Ref<NSObject>> out;
    Ref<NSArray> matches = re->matchesInString_options_range(text.get(), 0, {0, text->length()});
    // Cuts out the whole match and ignores capture groups: \d+ on "a12b3" gives "12" and "3".
    for (auto &m : *matches)
        out.push_back(text->substringWithRange(static_cast<NSTextCheckingResult *>(m.get())->range()));
    return NSArray::arrayWithVector(std::move(out));
}

Ref<NSArray> PAVORegEx::rangeMatches_target_options(NSString *pattern, NSString *target, NSUInteger options) {
    Ref<NSRegularExpression> re = createRegExWithWithPattern_options(pattern, options);
    if (!re) return nullptr;
    Ref<NSString> text = orEmpty(target);
    std::vector<Ref<NSObject>> out;
    Ref<NSArray> matches = re->matchesInString_options_range(text.get(), 0, {0, text->length()});
    // Same walk as in the list method, but keeping positions: \d+ on "a12b3" gives {1, 2} and {4,
    // 1}.
    for (auto &m : *matches)
        out.push_back(NSValue::valueWithRange(static_cast<NSTextCheckingResult *>(m.get())->range()));
    return NSArray::arrayWithVector(std::move(out));
}

// A template that ICU refuses (a lone '$') is logged and gives nil, like a bad pattern.
Ref<NSString> PAVORegEx::replaceMatches_target_template_options(NSString *pattern, NSString *target,
                                                                NSString *templ, NSUInteger options) {
    Ref<NSRegularExpression> re = createRegExWithWithPattern_options(pattern, options);
    if (!re) return nullptr;
    Ref<NSString> text = orEmpty(target);
    // The creator's own handler covers compiling only, so exceptions raised while the template is
    // applied need this second one.
    try {
        // A nil template counts as empty and so deletes the matches. The temporary empty string
        // lives until the call has returned.
        return re->stringByReplacingMatchesInString_options_range_withTemplate(
            text.get(), 0, {0, text->length()}, templ ? templ : NSString::string().get());
    } catch (const NSException &e) {
        logLine("NSRegularExpression " + e.reason());
        return nullptr;
    }
}

NSObject *PAVORegEx::runtimeInstance() const {
    std::lock_guard lock(mutex_);
    return runtimeInstance_.get();
}

void PAVORegEx::setRuntimeInstance(NSObject *instance) {
    std::lock_guard lock(mutex_);
    runtimeInstance_ = instance;
}

void PAVORegEx::registerClass(pavo::objc::ClassBuilder<PAVORegEx> &b) {
    // The creator and the instance property are registered but left out of the exposed list. Each
    // exposed entry holds one string per selector argument, so a changed signature needs its entry
    // changed too.
    b.property("runtimeInstance", &PAVORegEx::runtimeInstance, &PAVORegEx::setRuntimeInstance)
        .classMethod("createRegExWithWithPattern:options:", &PAVORegEx::createRegExWithWithPattern_options)
        .classMethod("countMatches:target:options:", &PAVORegEx::countMatches_target_options)
        .classMethod("listMatches:target:options:", &PAVORegEx::listMatches_target_options)
        .classMethod("rangeMatches:target:options:", &PAVORegEx::rangeMatches_target_options)
        .classMethod("replaceMatches:target:template:options:",
                     &PAVORegEx::replaceMatches_target_template_options)
        .exposed("RegEx", {{"+countMatches:target:options:", "", {"", "", "0"}},
                           {"+listMatches:target:options:", "", {"", "", "0"}},
                           {"+rangeMatches:target:options:", "", {"", "", "0"}},
                           {"+replaceMatches:target:template:options:", "", {"", "", "", "0"}}});
}
