// A URL: the text it was made from (`relativeString`), optionally relative to
// a base URL, resolved by RFC 3986. Immutable. Accessors read the resolved
// (absolute) URL; `path`, `host`, `user` and `password` answer percent-decoded
// text, `query` and `fragment` the encoded text, as on the platform.
#pragma once

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/URLGrammar.h"

class NSURL : public NSObject {
    PAVO_OBJC_CLASS(NSURL, NSObject)
  public:
    NSURL() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSURL> &b);

    // nil for nil, for text that is not a URL, and for "" without a base.
    static Ref<NSURL> URLWithString(NSString *text);
    static Ref<NSURL> URLWithString_relativeToURL(NSString *text, NSURL *base);
    Ref<NSURL> initWithString(NSString *text);
    Ref<NSURL> initWithString_relativeToURL(NSString *text, NSURL *base);
    // "file://" and the path, percent-encoded; a relative path is taken from the
    // current folder. Directories end in "/" (asked of the file system unless told).
    static Ref<NSURL> fileURLWithPath(NSString *path);
    static Ref<NSURL> fileURLWithPath_isDirectory(NSString *path, BOOL isDirectory);
    Ref<NSURL> initFileURLWithPath(NSString *path);

    Ref<NSString> absoluteString() const;
    Ref<NSString> relativeString() const;
    NSURL *baseURL() const { return base_.get(); }
    Ref<NSURL> absoluteURL() const;
    Ref<NSString> scheme() const;
    Ref<NSString> host() const;
    Ref<NSNumber> port() const;
    Ref<NSString> user() const;
    Ref<NSString> password() const;
    // Decoded, without a trailing "/" (except the root); "" when there is none.
    Ref<NSString> path() const;
    Ref<NSString> relativePath() const;
    Ref<NSString> query() const;
    Ref<NSString> fragment() const;
    Ref<NSString> resourceSpecifier() const;
    // "/" first for an absolute path, then the decoded segments.
    Ref<NSArray> pathComponents() const;
    Ref<NSString> lastPathComponent() const;
    Ref<NSString> pathExtension() const;
    BOOL isFileURL() const;
    BOOL hasDirectoryPath() const;

    Ref<NSURL> URLByAppendingPathComponent(NSString *component) const;
    Ref<NSURL> URLByAppendingPathComponent_isDirectory(NSString *component, BOOL isDirectory) const;
    Ref<NSURL> URLByDeletingLastPathComponent() const;
    Ref<NSURL> URLByAppendingPathExtension(NSString *extension) const;
    Ref<NSURL> URLByDeletingPathExtension() const;
    // The absolute URL with "." and ".." segments resolved.
    Ref<NSURL> standardizedURL() const;
    Ref<NSURL> URLByStandardizingPath() const { return standardizedURL(); }

    const pavo::foundation::URLParts &parts() const { return resolved_; }
    // The text the URL was made from; lives as long as the URL.
    const std::string &relativeText() const { return relative_; }

    // The relative text, with " -- " and the base when there is one.
    Ref<NSString> description() const override;
    // Same relative text and equal bases.
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSURL *>(this)); }

  private:
    bool setUp(const std::string &text, NSURL *base);
    Ref<NSURL> withPath(const std::string &encodedPath) const;

    std::string relative_;                // the text as given, valid URL text
    Ref<NSURL> base_;                     // nil for an absolute URL
    pavo::foundation::URLParts own_;      // the parts of relative_
    pavo::foundation::URLParts resolved_; // own_ resolved against the base
};
