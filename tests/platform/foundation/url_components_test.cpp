// URL components: decoded and encoded parts, query items, and building URLs.
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURLComponents.h"

#include <gtest/gtest.h>

namespace url_components_test {

std::string text(const Ref<NSString> &s) {
    return s ? s->utf8() : "(nil)";
}

TEST(URLComponentsTest, ReadsDecodedAndEncodedParts) {
    Ref<NSURLComponents> c =
        NSURLComponents::componentsWithString("http://u%20s@h.example:81/a%20b?q=%26x&flag#f%23"_ns);
    ASSERT_TRUE(c);
    EXPECT_EQ(text(c->scheme()), "http");
    EXPECT_EQ(text(c->user()), "u s");
    EXPECT_EQ(text(c->percentEncodedUser()), "u%20s");
    EXPECT_EQ(text(c->host()), "h.example");
    EXPECT_EQ(c->port()->integerValue(), 81);
    EXPECT_EQ(text(c->path()), "/a b");
    EXPECT_EQ(text(c->query()), "q=&x&flag");
    EXPECT_EQ(text(c->fragment()), "f#");
    Ref<NSArray> items = c->queryItems();
    ASSERT_EQ(items->count(), 2u);
    auto *first = static_cast<NSURLQueryItem *>(items->objectAtIndex(0));
    EXPECT_EQ(text(Ref<NSString>(first->name())), "q");
    EXPECT_EQ(text(Ref<NSString>(first->value())), "&x");
    EXPECT_FALSE(static_cast<NSURLQueryItem *>(items->objectAtIndex(1))->value());
    EXPECT_FALSE(NSURLComponents::componentsWithString("http://a b"_ns));
}

TEST(URLComponentsTest, BuildsURLsFromDecodedParts) {
    Ref<NSURLComponents> c = NSURLComponents::alloc();
    c->setScheme("https"_ns);
    c->setHost("example.com"_ns);
    c->setPath("/a b/ü"_ns);
    c->setQueryItems(
        NSArray::arrayWithObjects({NSURLQueryItem::queryItemWithName_value("k&="_ns, "v=1&2 #"_ns),
                                   NSURLQueryItem::queryItemWithName_value("flag"_ns, nullptr)}));
    EXPECT_EQ(text(c->string()), "https://example.com/a%20b/%C3%BC?k%26%3D=v=1%262%20%23&flag");
    Ref<NSURL> u = c->URL();
    ASSERT_TRUE(u);
    EXPECT_EQ(text(u->path()), "/a b/ü");
    Ref<NSURLComponents> back = NSURLComponents::componentsWithURL_resolvingAgainstBaseURL(u, YES);
    Ref<NSArray> backItems = back->queryItems();
    auto *item = static_cast<NSURLQueryItem *>(backItems->objectAtIndex(0));
    EXPECT_EQ(text(Ref<NSString>(item->name())), "k&=");
    EXPECT_EQ(text(Ref<NSString>(item->value())), "v=1&2 #");
    c->setHost("::1"_ns);
    EXPECT_EQ(text(c->percentEncodedHost()), "[::1]");
    EXPECT_EQ(text(c->host()), "::1");
}

TEST(URLComponentsTest, RefusesBadEncodedTextAndImpossibleURLs) {
    Ref<NSURLComponents> c = NSURLComponents::componentsWithString("http://h/p"_ns);
    EXPECT_THROW(c->setPercentEncodedPath("/a b"_ns), NSException);
    EXPECT_THROW(c->setPercentEncodedQuery("%zz"_ns), NSException);
    EXPECT_THROW(c->setScheme("1http"_ns), NSException);
    EXPECT_THROW(c->setPort(NSNumber::numberWithInteger(-1)), NSException);
    EXPECT_EQ(text(c->string()), "http://h/p");
    c->setPath("relative"_ns);
    EXPECT_FALSE(c->URL());
    c->setHost(nullptr);
    EXPECT_EQ(text(c->string()), "http:relative");
    c->setQueryItems(nullptr);
    EXPECT_FALSE(c->queryItems());
}

TEST(URLComponentsTest, ResolvesAgainstABase) {
    Ref<NSURLComponents> c = NSURLComponents::componentsWithString("../x?y"_ns);
    Ref<NSURL> u = c->URLRelativeToURL(NSURL::URLWithString("http://a/b/c/d"_ns));
    ASSERT_TRUE(u);
    EXPECT_EQ(text(u->absoluteString()), "http://a/b/x?y");
}

} // namespace url_components_test
