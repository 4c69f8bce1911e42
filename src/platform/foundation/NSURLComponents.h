// A URL taken apart into editable parts. The plain accessors read and write
// decoded text and encode it with each part's character class; the
// `percentEncoded` ones take encoded text and raise NSInvalidArgumentException
// for characters the part does not allow. `URL` is nil while the parts do not
// make a URL (a path without a leading "/" after a host).
#pragma once

#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLQueryItem.h"

class NSURLComponents : public NSObject {
    PAVO_OBJC_CLASS(NSURLComponents, NSObject)
  public:
    NSURLComponents() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSURLComponents> &b);

    // nil for text that is not a URL.
    static Ref<NSURLComponents> componentsWithString(NSString *text);
    static Ref<NSURLComponents> componentsWithURL_resolvingAgainstBaseURL(NSURL *url, BOOL resolve);
    Ref<NSURLComponents> initWithString(NSString *text);
    Ref<NSURLComponents> initWithURL_resolvingAgainstBaseURL(NSURL *url, BOOL resolve);

    Ref<NSString> scheme() const;
    void setScheme(NSString *scheme); // raises for a scheme outside the grammar
    Ref<NSString> user() const;
    void setUser(NSString *user);
    Ref<NSString> password() const;
    void setPassword(NSString *password);
    Ref<NSString> host() const;
    void setHost(NSString *host);
    Ref<NSNumber> port() const;
    void setPort(NSNumber *port); // raises for a negative port
    Ref<NSString> path() const;   // "" when empty, never nil
    void setPath(NSString *path);
    Ref<NSString> query() const;
    void setQuery(NSString *query);
    Ref<NSString> fragment() const;
    void setFragment(NSString *fragment);

    Ref<NSString> percentEncodedUser() const;
    void setPercentEncodedUser(NSString *text);
    Ref<NSString> percentEncodedPassword() const;
    void setPercentEncodedPassword(NSString *text);
    Ref<NSString> percentEncodedHost() const;
    void setPercentEncodedHost(NSString *text);
    Ref<NSString> percentEncodedPath() const;
    void setPercentEncodedPath(NSString *text);
    Ref<NSString> percentEncodedQuery() const;
    void setPercentEncodedQuery(NSString *text);
    Ref<NSString> percentEncodedFragment() const;
    void setPercentEncodedFragment(NSString *text);

    // Items split at "&" and the first "="; nil when there is no query.
    Ref<NSArray> queryItems() const;
    // Names have "&", "=" and "#" encoded, values "&" and "#"; nil removes the query.
    void setQueryItems(NSArray *items);

    Ref<NSURL> URL() const;
    Ref<NSURL> URLRelativeToURL(NSURL *base) const;
    Ref<NSString> string() const;

    Ref<NSString> description() const override;
    Ref<NSObject> copy() const override;

  private:
    void setEncoded(std::optional<std::string> &slot, NSString *text, pavo::foundation::URLPart part,
                    const char *what);
    bool composable() const;
    pavo::foundation::URLParts parts_;
};
