/*
 * Edits and compares URLs, mostly through their absolute text, and registers the operations on
 * NSURL. The slash helpers are the base for the rest: relative URLs need a base that ends in a
 * slash, and equality ignores one. When a URL cannot be built, the methods mostly hand back the
 * receiver, so a caller may get the same object and not a new one. A static initialiser runs the
 * installer, whose closures check the receiver before calling these functions.
 */
#include "kit/NSURL_PAVOKit.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <mutex>

namespace {
Ref<NSURL> self_(const NSURL *self) {
    return Ref<NSURL>(const_cast<NSURL *>(self));
}
std::string absoluteText(const NSURL *self) {
    return self->absoluteString()->utf8();
}
// Two missing texts count as equal, one missing text does not. This also keeps the comparison
// below from running on null.
bool sameText(const Ref<NSString> &a, const Ref<NSString> &b) {
    if (!a || !b) return !a && !b;
    return a->isEqualToString(b);
}
} // namespace

// Looks at the last character of the whole text, so a slash before a query does not count.
BOOL NSURL_PAVOKit::hasTrailingSlash(const NSURL *self) {
    return absoluteText(self).ends_with("/");
}

// Can return nil when the longer text is not accepted as a URL, which is why URLRelativeToBaseURL
// tests its base again.
Ref<NSURL> NSURL_PAVOKit::URLByAppendingTrailingSlash(const NSURL *self) {
    if (hasTrailingSlash(self)) return self_(self);
    return NSURL::URLWithString(NSString::fromUTF8(absoluteText(self) + "/"));
}

// Removes one slash, not a run of them. The fallback to the receiver means the result is never
// nil, and isEqualWithAbsoluteURLToURL depends on that.
Ref<NSURL> NSURL_PAVOKit::URLByDeletingTrailingSlash(const NSURL *self) {
    if (!hasTrailingSlash(self)) return self_(self);
    std::string text = absoluteText(self);
    text.pop_back();
    Ref<NSURL> shorter = NSURL::URLWithString(NSString::fromUTF8(text));
    return shorter ? shorter : self_(self);
}

// Climbs from the base to the shared ancestor, then descends to the receiver. Components "/", "a",
// "b", "c" against "/", "a", "d" share two, so one "../" leaves "d" and the result is "../b/c". A
// different scheme or host cannot be expressed this way and returns the receiver.
Ref<NSURL> NSURL_PAVOKit::URLRelativeToBaseURL(const NSURL *self, NSURL *baseURL) {
    if (!baseURL) return self_(self);
    // Relative resolution drops whatever follows the base's last slash. Without the added slash,
    // "x" against "/a/d" would give "/a/x" and not "/a/d/x".
    Ref<NSURL> base = URLByAppendingTrailingSlash(baseURL);
    if (!base) return self_(self);
    if (!sameText(self->scheme(), base->scheme())) return self_(self);
    Ref<NSString> host = self->host();
    if (host && !sameText(host, base->host())) return self_(self);

    // Standardizing removes "." and ".." segments first, so that equal places have equal
    // components.
    Ref<NSArray> mine = self->standardizedURL()->pathComponents();
    Ref<NSArray> theirs = base->standardizedURL()->pathComponents();
    NSUInteger shorter = std::min(mine->count(), theirs->count());
    NSUInteger common = 0;
    while (common < shorter && mine->objectAtIndex(common)->isEqual(theirs->objectAtIndex(common)))
        ++common;
    std::string relative;
    for (NSUInteger i = common; i < theirs->count(); ++i)
        relative += "../";
    for (NSUInteger i = common; i < mine->count(); ++i) {
        // No separator goes before the first component: "../" already ends in one, and a leading
        // slash would make the path absolute.
        if (i > common) relative += "/";
        relative += static_cast<NSString *>(mine->objectAtIndex(i))->utf8();
    }
    // Path components come back unescaped, so a space must become "%20" again before the text is
    // parsed.
    std::string escaped = pavo::foundation::percentEncode(relative, pavo::foundation::URLPart::Path);
    Ref<NSURL> result = NSURL::URLWithString_relativeToURL(NSString::fromUTF8(escaped), base);
    return result ? result : self_(self);
}

BOOL NSURL_PAVOKit::isEqualWithAbsoluteURLToURL(const NSURL *self, NSObject *other) {
    auto *url = pavo::objc::cast<NSURL>(other);
    if (!url) return self->isEqual(other);
    Ref<NSURL> a = URLByDeletingTrailingSlash(self->absoluteURL());
    Ref<NSURL> b = URLByDeletingTrailingSlash(url->absoluteURL());
    return a->isEqual(b);
}

Ref<NSURL> NSURL_PAVOKit::URLByRemovingLastPathComponent(const NSURL *self) {
    std::string text = absoluteText(self);
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) return self_(self);
    Ref<NSURL> shorter = NSURL::URLWithString(NSString::fromUTF8(text.substr(0, slash + 1)));
    return shorter ? shorter : self_(self);
}

// Gives the relative text, so a URL made against a base shows only its own part. The pointer is
// borrowed and must not be freed.
const char *NSURL_PAVOKit::UTF8String(const NSURL *self) {
    return self->relativeText().c_str();
}

namespace {

NSURL *receiver(NSObject *self, SEL selector) {
    auto *url = dynamic_cast<NSURL *>(self);
    if (!url) pavo::objc::raiseWrongReceiver(selector, "NSURL", self);
    return url;
}

// The function type is a template parameter so that BOOL, object and C string results share one
// helper. The type text passed in must match that result.
template <class F> void addUnary(Class cls, const char *name, const char *types, F fn) {
    SEL selector(name);
    pavo::objc::addMethodRecord(cls, {selector, types, [selector, fn](NSObject *self, NSInvocation &inv) {
                                          inv.setReturnValue(fn(receiver(self, selector)));
                                      }});
}

[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installURLExtensions();
    return true;
}();

} // namespace

void pavo::kit::installURLExtensions() {
    static std::once_flag once;
    // The start-up initialiser and explicit calls can both arrive here; the flag lets the records
    // be added once.
    std::call_once(once, [] {
        Class url = NSURL::class_();
        addUnary(url, "hasTrailingSlash", "B@:", &NSURL_PAVOKit::hasTrailingSlash);
        addUnary(url, "URLByAppendingTrailingSlash", "@@:", &NSURL_PAVOKit::URLByAppendingTrailingSlash);
        addUnary(url, "URLByDeletingTrailingSlash", "@@:", &NSURL_PAVOKit::URLByDeletingTrailingSlash);
        addUnary(url, "URLByRemovingLastPathComponent",
                 "@@:", &NSURL_PAVOKit::URLByRemovingLastPathComponent);
        // "r*" declares a constant C string, the one result here that is neither an object nor a
        // BOOL.
        addUnary(url, "UTF8String", "r*@:", &NSURL_PAVOKit::UTF8String);
        SEL relative("URLRelativeToBaseURL:");
        pavo::objc::addMethodRecord(url, {relative, "@@:@", [relative](NSObject *self, NSInvocation &inv) {
                                              inv.setReturnValue(NSURL_PAVOKit::URLRelativeToBaseURL(
                                                  receiver(self, relative), inv.getArgument<NSURL *>(2)));
                                          }});
        SEL equal("isEqualWithAbsoluteURLToURL:");
        pavo::objc::addMethodRecord(url, {equal, "B@:@", [equal](NSObject *self, NSInvocation &inv) {
                                              inv.setReturnValue(NSURL_PAVOKit::isEqualWithAbsoluteURLToURL(
                                                  receiver(self, equal), inv.getArgument<NSObject *>(2)));
                                          }});
    });
}
