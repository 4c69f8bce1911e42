// The kit's URL additions used by the project model.
#include "kit/NSURL_PAVOKit.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The path's own trailing slash sets the directory flag, so a test picks a folder or a file URL by
// its spelling alone.
Ref<NSURL> file(const char *path) {
    std::string p(path);
    return NSURL::fileURLWithPath_isDirectory(NSString::fromUTF8(p), p.ends_with("/"));
}
// Gives only the part written against the base, while abs() below gives the URL resolved with it.
std::string rel(const Ref<NSURL> &u) {
    return u ? u->relativeString()->utf8() : "(nil)";
}
std::string abs(const Ref<NSURL> &u) {
    return u ? u->absoluteString()->utf8() : "(nil)";
}

TEST(URLExtensionsTest, TrailingSlashes) {
    EXPECT_TRUE(NSURL_PAVOKit::hasTrailingSlash(file("/a/b/")));
    EXPECT_FALSE(NSURL_PAVOKit::hasTrailingSlash(file("/a/b")));
    Ref<NSURL> folder = file("/a/b/");
    // Pointers are compared here: a URL that already has the wanted form is handed back itself,
    // not a copy.
    EXPECT_EQ(NSURL_PAVOKit::URLByAppendingTrailingSlash(folder).get(), folder.get());
    EXPECT_EQ(abs(NSURL_PAVOKit::URLByAppendingTrailingSlash(file("/a/b"))), "file:///a/b/");
    Ref<NSURL> plain = file("/a/b");
    EXPECT_EQ(NSURL_PAVOKit::URLByDeletingTrailingSlash(plain).get(), plain.get());
    EXPECT_EQ(abs(NSURL_PAVOKit::URLByDeletingTrailingSlash(folder)), "file:///a/b");
}

// The base counts as a folder even without a trailing slash: from "/a/b/c", two steps up reach
// "/a/", then "x/d.png" follows. Dot segments are resolved before comparing, spaces stay escaped,
// and a target equal to its base gives an empty relative part.
TEST(URLExtensionsTest, RelativeToABaseFolder) {
    struct Case {
        const char *target, *base, *relative, *absolute;
    } cases[] = {
        {"/a/b/c/d.png", "/a/b/", "c/d.png", "file:///a/b/c/d.png"},
        {"/a/x/d.png", "/a/b/c", "../../x/d.png", "file:///a/x/d.png"},
        {"/a/b/my file.png", "/a/b/", "my%20file.png", "file:///a/b/my%20file.png"},
        {"/a/b/./c/../d.png", "/a/b/", "d.png", "file:///a/b/d.png"},
        {"/a/b/", "/a/b/", "", "file:///a/b/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        Ref<NSURL> u = NSURL_PAVOKit::URLRelativeToBaseURL(file(c.target), file(c.base));
        EXPECT_EQ(rel(u), c.relative);
        // Resolving the result must lead back to the target, so a wrong number of "../" steps
        // shows up here too.
        EXPECT_EQ(abs(u), c.absolute);
    }
    Ref<NSURL> web = NSURL::URLWithString("http://example.com/a/b.png"_ns);
    // No relative path leads from one scheme or host to another, so the target itself comes back.
    EXPECT_EQ(NSURL_PAVOKit::URLRelativeToBaseURL(web, file("/a/")).get(), web.get());
    Ref<NSURL> otherHost = NSURL::URLWithString("http://other/a/b.png"_ns);
    EXPECT_EQ(NSURL_PAVOKit::URLRelativeToBaseURL(otherHost, NSURL::URLWithString("http://example.com/a/"_ns))
                  .get(),
              otherHost.get());
}

TEST(URLExtensionsTest, EqualityAsAbsoluteURLs) {
    EXPECT_TRUE(NSURL_PAVOKit::isEqualWithAbsoluteURLToURL(file("/a/b/"), file("/a/b")));
    Ref<NSURL> relative = NSURL::URLWithString_relativeToURL("b/"_ns, file("/a/"));
    EXPECT_TRUE(NSURL_PAVOKit::isEqualWithAbsoluteURLToURL(relative, file("/a/b")));
    EXPECT_FALSE(NSURL_PAVOKit::isEqualWithAbsoluteURLToURL(file("/a/b"), file("/a/c")));
    // A string with the very same text is not equal, since the argument has to be a URL.
    EXPECT_FALSE(NSURL_PAVOKit::isEqualWithAbsoluteURLToURL(file("/a/b"), "file:///a/b"_ns));
    EXPECT_FALSE(NSURL_PAVOKit::isEqualWithAbsoluteURLToURL(file("/a/b"), nullptr));
}

TEST(URLExtensionsTest, RemovingTheLastComponentAndUTF8Text) {
    EXPECT_EQ(abs(NSURL_PAVOKit::URLByRemovingLastPathComponent(file("/a/b/c.txt"))), "file:///a/b/");
    // Only what follows the last slash is removed, so a folder URL stays as it is instead of going
    // up to its parent.
    EXPECT_EQ(abs(NSURL_PAVOKit::URLByRemovingLastPathComponent(file("/a/b/"))), "file:///a/b/");
    // With no slash to cut at, the same object comes back.
    Ref<NSURL> noSlash = NSURL::URLWithString("mailto:x"_ns);
    EXPECT_EQ(NSURL_PAVOKit::URLByRemovingLastPathComponent(noSlash).get(), noSlash.get());
    Ref<NSURL> relative = NSURL::URLWithString_relativeToURL("c%20d.png"_ns, file("/a/"));
    // The text is the relative part with its escapes kept, neither decoded nor joined to the base.
    EXPECT_STREQ(NSURL_PAVOKit::UTF8String(relative), "c%20d.png");
}

TEST(URLExtensionsTest, ReachableBySelector) {
    // Installed here so that the selector calls below do not depend on another test having done
    // it.
    pavo::kit::installURLExtensions();
    Ref<NSURL> u = file("/a/b");
    EXPECT_TRUE(u->respondsToSelector(SEL("URLRelativeToBaseURL:")));
    EXPECT_TRUE(pavo::objc::send<BOOL>(u.get(), SEL("isEqualWithAbsoluteURLToURL:"), file("/a/b/").get()));
    Ref<NSObject> slashed = pavo::objc::send<Ref<NSObject>>(u.get(), SEL("URLByAppendingTrailingSlash"));
    EXPECT_EQ(abs(pavo::objc::cast<NSURL>(slashed)), "file:///a/b/");
}

} // namespace
