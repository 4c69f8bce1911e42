/*
 * Turns Markdown into HTML in two passes: the text is escaped to ASCII entities, then md4c parses
 * that and appends its output to one string, which becomes the result. Missing or empty input, a
 * failed parse and a failed string conversion each end in the empty string.
 */
#include "kit/PAVOHoedown.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <md4c-html.h>

PAVO_OBJC_REGISTER(PAVOHoedown)

std::string PAVOHoedown::escapeASCIIHTML(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::u16string units = pavo::objc::toUTF16(utf8);
    for (size_t i = 0; i < units.size(); ++i) {
        // Joins a surrogate pair into one code point, so it yields one entity: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600, written as &#128512;.
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c < 0x80)
                out += char(c);
            else
                out += pavo::objc::format("&#%u;", unsigned(c));
        }
    }
    return out;
}

Ref<NSString> PAVOHoedown::HTMLStringWithMarkdown(NSString *markdown) {
    if (!markdown || markdown->utf8().empty()) return NSString::string();
    std::string escaped = escapeASCIIHTML(markdown->utf8());
    std::string html;
    html.reserve(4096);
    unsigned flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_UNDERLINE | MD_FLAG_LATEXMATHSPANS |
                     MD_FLAG_PERMISSIVEAUTOLINKS;
    int rc = md_html(
        escaped.data(), MD_SIZE(escaped.size()),
        [](const MD_CHAR *text, MD_SIZE size, void *out) {
            // Called repeatedly with pieces that carry a length and no terminator; the target
            // string arrives through the user pointer.
            static_cast<std::string *>(out)->append(text, size);
        },
        &html, flags, MD_HTML_FLAG_VERBATIM_ENTITIES);
    if (rc != 0) return NSString::string();
    // Entities pass through verbatim, so the output is ASCII like the input.
    Ref<NSString> result = NSString::fromUTF8(html);
    return result ? result : NSString::string();
}

void PAVOHoedown::registerClass(pavo::objc::ClassBuilder<PAVOHoedown> &b) {
    b.classMethod("HTMLStringWithMarkdown:", &PAVOHoedown::HTMLStringWithMarkdown);
}
