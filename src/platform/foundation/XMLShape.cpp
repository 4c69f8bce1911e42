/*
 * Walks the text once from one '<' to the next, telling by the opening characters what kind of
 * markup starts there. Comments, CDATA, processing instructions and declarations are stepped over,
 * start tags have their attributes counted and raise the depth, and end tags lower it. The
 * position and the line count move together through advanceTo.
 */
#include "platform/foundation/XMLShape.h"

#include <algorithm>

namespace pavo::foundation {

bool checkXMLShape(std::string_view text, std::size_t &line, std::string &why) {
    std::size_t depth = 0, i = 0, lineAt = 0;
    line = 1;
    // Lines are counted up to `to` as the walk passes them, so the whole
    // text is looked at once.
    auto advanceTo = [&](std::size_t to) {
        // Clamping lets callers pass j + 1 after a scan that ran off the end. `to` must not lie
        // before lineAt, or the count would run backwards.
        to = std::min(to, text.size());
        line += std::size_t(
            std::count(text.begin() + std::ptrdiff_t(lineAt), text.begin() + std::ptrdiff_t(to), '\n'));
        lineAt = to;
        i = to;
    };
    auto skipPast = [&](std::string_view end) {
        std::size_t at = text.find(end, i);
        // An unterminated construct uses up the rest of the text, which ends the walk without a
        // refusal.
        advanceTo(at == std::string_view::npos ? text.size() : at + end.size());
    };
    while (i < text.size()) {
        std::size_t open = text.find('<', i);
        if (open == std::string_view::npos) break;
        advanceTo(open);
        std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            // Comments and CDATA also begin with "<!", so they must be tested before the next
            // branch.
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            // A declaration, with an internal subset in brackets and quoted texts.
            std::size_t j = i + 2, brackets = 0;
            char quote = 0;
            for (; j < text.size(); ++j) {
                char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    if (brackets) --brackets;
                } else if (c == '>' && brackets == 0) {
                    break;
                }
            }
            advanceTo(j + 1);
        } else if (rest.starts_with("</")) {
            // The guard keeps a stray end tag from wrapping the unsigned depth to a huge value.
            if (depth) --depth;
            skipPast(">");
        } else {
            const std::size_t start = i;
            std::size_t attributes = 0, j = i + 1;
            char quote = 0;
            for (; j < text.size(); ++j) {
                char c = text[j];
                // Inside quotes '=' and '>' are plain text: a="x>y=z" counts as one attribute and
                // does not end the tag.
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++attributes;
                } else if (c == '>') {
                    break;
                }
            }
            // 64 attributes pass and 65 are refused. The walk has not moved past the tag yet, so
            // `line` is that of its '<'.
            if (attributes > kMaxXMLAttributes) {
                why = "an element has more than " + std::to_string(kMaxXMLAttributes) + " attributes";
                return false;
            }
            bool empty = j < text.size() && j > start && text[j - 1] == '/';
            // The && matters: ++depth runs only for an element that stays open, so "<a/>" leaves
            // the depth alone.
            if (!empty && ++depth > kMaxXMLDepth) {
                why = "elements are nested more than " + std::to_string(kMaxXMLDepth) + " deep";
                return false;
            }
            advanceTo(j + 1);
        }
    }
    return true;
}

} // namespace pavo::foundation
