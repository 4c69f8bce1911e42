// URLs: parsing, RFC 3986 resolution examples, accessors and path operations.
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string text(const Ref<NSString> &s) {
    return s ? s->utf8() : "(nil)";
}
Ref<NSURL> url(const char *s, NSURL *base = nullptr) {
    return NSURL::URLWithString_relativeToURL(NSString::fromUTF8(s), base);
}

TEST(URLTest, ResolvesTheRFC3986Examples) {
    Ref<NSURL> base = url("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char *, const char *> cases[] = {
        // Normal examples (5.4.1).
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples (5.4.2).
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (auto [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        Ref<NSURL> u = url(reference, base);
        ASSERT_TRUE(u);
        EXPECT_EQ(text(u->absoluteString()), expected);
        EXPECT_EQ(text(u->relativeString()), reference);
    }
}

TEST(URLTest, PartsOfAnAbsoluteURL) {
    Ref<NSURL> u = url("https://jo%20e:s%3Ac@example.com:8443/a%20b/c.tar.gz/?x=1&y=%32#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(text(u->scheme()), "https");
    EXPECT_EQ(text(u->user()), "jo e");
    EXPECT_EQ(text(u->password()), "s:c");
    EXPECT_EQ(text(u->host()), "example.com");
    EXPECT_EQ(u->port()->integerValue(), 8443);
    EXPECT_EQ(text(u->path()), "/a b/c.tar.gz");
    EXPECT_EQ(text(u->query()), "x=1&y=%32");
    EXPECT_EQ(text(u->fragment()), "frag");
    EXPECT_EQ(text(u->lastPathComponent()), "c.tar.gz");
    EXPECT_EQ(text(u->pathExtension()), "gz");
    EXPECT_TRUE(u->hasDirectoryPath());
    EXPECT_FALSE(u->isFileURL());
    Ref<NSArray> parts = u->pathComponents();
    ASSERT_EQ(parts->count(), 3u);
    EXPECT_EQ(text(Ref<NSString>(static_cast<NSString *>(parts->objectAtIndex(0)))), "/");
    EXPECT_EQ(text(Ref<NSString>(static_cast<NSString *>(parts->objectAtIndex(1)))), "a b");
    Ref<NSURL> v6 = url("http://[::1]:80/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(text(v6->host()), "::1");
    EXPECT_FALSE(url("mailto:a@b")->host());
}

TEST(URLTest, RefusesTextThatIsNotAURL) {
    for (const char *bad : {"http://a b/", "http://a/%zz", "http://a/%4", "http://a:port/", "http://a:99999/",
                            "http://a/\xc3\xa9", "http://[::1/", "http://a/#x#y", "a\"b", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(url(bad));
    }
    EXPECT_FALSE(NSURL::URLWithString(nullptr));
    EXPECT_TRUE(url("", url("http://a/")));
}

TEST(URLTest, FileURLsEncodeThePathAndMarkFolders) {
    Ref<NSURL> f = NSURL::fileURLWithPath_isDirectory("/tmp/a b/c#1.txt"_ns, NO);
    EXPECT_EQ(text(f->absoluteString()), "file:///tmp/a%20b/c%231.txt");
    EXPECT_EQ(text(f->path()), "/tmp/a b/c#1.txt");
    EXPECT_TRUE(f->isFileURL());
    EXPECT_EQ(text(NSURL::fileURLWithPath_isDirectory("/a/b"_ns, YES)->absoluteString()), "file:///a/b/");
    EXPECT_EQ(text(NSURL::fileURLWithPath("/"_ns)->absoluteString()), "file:///");
    EXPECT_THROW(NSURL::fileURLWithPath(nullptr), NSException);
}

TEST(URLTest, PathOperations) {
    Ref<NSURL> u = url("file:///a/b/c.txt");
    EXPECT_EQ(text(u->URLByDeletingLastPathComponent()->absoluteString()), "file:///a/b/");
    EXPECT_EQ(text(u->URLByDeletingPathExtension()->absoluteString()), "file:///a/b/c");
    EXPECT_EQ(text(u->URLByAppendingPathExtension("gz"_ns)->absoluteString()), "file:///a/b/c.txt.gz");
    EXPECT_EQ(text(url("file:///a/b/")->URLByAppendingPathComponent("d e"_ns)->absoluteString()),
              "file:///a/b/d%20e");
    EXPECT_EQ(text(url("http://h/a")->URLByAppendingPathComponent_isDirectory("x"_ns, YES)->absoluteString()),
              "http://h/a/x/");
    EXPECT_EQ(text(url("http://h/a/./b/../c?q")->standardizedURL()->absoluteString()), "http://h/a/c?q");
}

TEST(URLTest, EqualityIsByTextAndBase) {
    Ref<NSURL> base = url("http://a/b/");
    EXPECT_TRUE(url("c", base)->isEqual(url("c", url("http://a/b/"))));
    EXPECT_FALSE(url("c", base)->isEqual(url("http://a/b/c")));
    EXPECT_EQ(text(url("c", base)->description()), "c -- http://a/b/");
    EXPECT_TRUE(url("c", base)->absoluteURL()->isEqual(url("http://a/b/c")));
}

TEST(URLTest, ArbitraryTextParsesBackToItselfOrIsRefused) {
    // Fixed seed: the same texts every run.
    std::mt19937 rng(3986);
    const std::string alphabet = "ab:/?#[]@!$&'()*+,;=%0F.-_~ \x80\xff";
    Ref<NSURL> base = url("http://a/b/c/d;p?q");
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        size_t n = rng() % 24;
        for (size_t k = 0; k < n; ++k)
            s += alphabet[rng() % alphabet.size()];
        std::optional<pavo::foundation::URLParts> parts = pavo::foundation::parseURL(s);
        if (!parts) continue;
        ASSERT_EQ(pavo::foundation::composeURL(*parts), s);
        pavo::foundation::URLParts target = pavo::foundation::resolveURL(base->parts(), *parts);
        // A resolved path never keeps a dot segment.
        std::string path = target.path + "/";
        EXPECT_EQ(path.find("/./"), std::string::npos) << s;
        EXPECT_EQ(path.find("/../"), std::string::npos) << s;
    }
}

} // namespace
