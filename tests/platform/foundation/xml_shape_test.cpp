// The look at an XML document's shape before it is parsed: attributes and
// nesting are counted where they are, not inside texts, comments, CDATA or
// a document type's subset.
#include "platform/foundation/XMLShape.h"

#include <gtest/gtest.h>

#include <string>

namespace xml_shape_test {

using pavo::foundation::checkXMLShape;
using pavo::foundation::kMaxXMLAttributes;
using pavo::foundation::kMaxXMLDepth;

std::string attributes(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += " a" + std::to_string(i) + "=\"x\"";
    return out;
}

std::string nested(size_t n, const std::string &inner = "") {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += "<e>";
    out += inner;
    for (size_t i = 0; i < n; ++i)
        out += "</e>";
    return out;
}

TEST(XMLShape, CountsAttributesAndNestingWhereTheyAre) {
    const std::string many = attributes(1000);
    struct Case {
        std::string text;
        size_t line; // 0: within the budgets
        const char *why;
    } cases[] = {
        {"<a" + attributes(kMaxXMLAttributes) + "/>", 0, ""},
        {"<?xml version=\"1.0\"?>\n<r>\n<a" + attributes(kMaxXMLAttributes + 1) + ">", 3,
         "an element has more than 64 attributes"},
        // '=' and '>' inside values, texts, comments, CDATA and processing
        // instructions are no attributes.
        {"<a x=\"1>2" + many + "\" y='a=b'>" + many + "<!--<b" + many + ">--><![CDATA[<c" + many + ">]]><?p" +
             many + "?></a>",
         0, ""},
        {"<!DOCTYPE r [<!ENTITY e \"<b" + many + ">\"><!ATTLIST r" + many + ">]>\n<r/>", 0, ""},
        {nested(kMaxXMLDepth), 0, ""},
        {nested(kMaxXMLDepth, "\n<f/>") + "<f/>", 0, ""},
        {"<r>\n" + nested(kMaxXMLDepth), 2, "elements are nested more than 128 deep"},
        // Closed elements no longer count.
        {"<r>" + nested(kMaxXMLDepth - 1) + nested(kMaxXMLDepth - 1) + "</r>", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        size_t line = 0;
        std::string why;
        EXPECT_EQ(checkXMLShape(c.text, line, why), c.line == 0);
        if (c.line) {
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(why, c.why);
        }
    }
}

} // namespace xml_shape_test
