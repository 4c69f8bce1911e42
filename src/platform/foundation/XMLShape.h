#pragma once
// A linear look at an XML document's shape before libxml2 reads it. The
// parser compares each attribute of an element with every one before it, so
// one element with tens of thousands of attributes costs seconds, and each
// level of nesting costs it stack and bookkeeping; a document past either
// budget is refused before it is parsed. Whether it is well-formed stays the
// parser's business: this only counts.

#include <cstddef>
#include <string>
#include <string_view>

namespace pavo::foundation {

// Attributes (namespace declarations included) of one element.
inline constexpr std::size_t kMaxXMLAttributes = 64;
// Elements open at once.
inline constexpr std::size_t kMaxXMLDepth = 128;

// False at the first element past a budget, with its line (from 1) and why.
bool checkXMLShape(std::string_view text, std::size_t &line, std::string &why);

} // namespace pavo::foundation
