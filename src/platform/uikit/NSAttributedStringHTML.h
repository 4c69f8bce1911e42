// The HTML importer of attributed strings: a subset of HTML read into text
// attributes, for text controls whose content is HTML or Markdown.
//
// Tags: b, strong, i, em, u, ins, s, strike, del, a (underlined, link blue),
// code, kbd, tt, pre (monospace; pre keeps its white space), span and font
// (style, color, face, size), p, div, blockquote, h1 to h6 (bold, scaled),
// ul, ol, li (bullets and numbers), br, hr, table rows and cells; other tags
// are ignored and their text kept, except the content of script, style,
// head and title, which is dropped. Styles read: font-family ("-apple-system"
// and the generic names give the system font), font-size (px, pt, em),
// font-weight, font-style, color and background-color (names, #rgb,
// #rrggbb, rgb(), rgba()), text-decoration and text-align (the first
// paragraph's holds for the whole text, as drawing takes the first
// character's style). Character references: decimal, hexadecimal and the
// common named ones.
//
// Nothing is ever fetched: images, links and style sheets stay references.
// White space collapses as in HTML; the text defaults to the system font of
// 12 points in black, and every size, however nested, stays within 1 to
// 1000 points.
#pragma once

#include "platform/foundation/NSAttributedString.h"

#include <string_view>

namespace pavo::uikit {

// nil for a text above 4 MiB (the importer's limit) or one that is not UTF-8.
Ref<NSAttributedString> attributedStringFromHTML(std::string_view html);

} // namespace pavo::uikit
