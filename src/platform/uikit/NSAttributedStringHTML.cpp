/*
 * Turns HTML into runs of equally styled text in one forward pass, then builds an attributed
 * string from those runs. The entry point checks the input and hands it to Parser::run, which cuts
 * it into tags and text. Opening and closing tags change the current style, with a stack to
 * restore it, while the text between them is decoded, has its white space collapsed and joins the
 * last segment or starts a new one. Fonts and colors are attached only after the parse, and so is
 * the one shared paragraph style, since the alignment may turn up at any point in the input.
 */
#include "platform/uikit/NSAttributedStringHTML.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// 4 × 2^20 = 4,194,304 bytes, compared with the raw input before any parsing.
constexpr size_t kMaxHTML = 4u << 20;
// Bounds the stack of open elements, where each entry holds a full copy of a Style.
constexpr size_t kMaxDepth = 256;
// Font sizes in points; nested headings and relative sizes compound, and an
// absurd size makes the text drawing misbehave.
constexpr double kMinSize = 1, kMaxSize = 1000;

// Applied after each computed size, so that nesting cannot run away: from 12 points, six nested h1
// give 768, and the seventh would give 1536 but stays at 1000.
double bounded(double size) {
    return std::clamp(size, kMinSize, kMaxSize);
}

// The style in force at a point of the text. It is copied by value when an element opens and put
// back when it closes, so inheritance needs no further code.
struct Style {
    std::string family; // empty: the system font
    double size = 12;
    // mono overrides family when the font is chosen. pre affects only how white space is read and
    // never reaches the finished attributes.
    bool bold = false, italic = false, underline = false, strike = false, mono = false, pre = false;
    // Unset means no color was given: the text is then drawn black, and no background attribute is
    // added.
    std::optional<CGColorComponents> color, background;
};

struct Segment {
    std::string text;
    Style style;
};

// The cast matters: tolower is undefined for negative values, which bytes above 0x7F would be
// where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Narrows the half-open range a to b from both ends; text of white space alone gives an empty
// string.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return std::string(s.substr(a, b - a));
}

// Zero, surrogates and values past the Unicode range become U+FFFD, so a numeric reference cannot
// make the output invalid UTF-8. The euro sign 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80
// | 0x02 and 0x80 | 0x2C give E2 82 AC.
void appendUTF8(std::string &out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Character references; an unknown one stays as written.
std::string decodeEntities(std::string_view s) {
    static const std::map<std::string, uint32_t> named = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
        {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
        {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
        {"rdquo", 0x201D}, {"bull", 0x2022},  {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},
        {"deg", 0xB0},     {"times", 0xD7},   {"divide", 0xF7},  {"middot", 0xB7},  {"laquo", 0xAB},
        {"raquo", 0xBB},   {"para", 0xB6},    {"sect", 0xA7},    {"cent", 0xA2},    {"shy", 0xAD}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t end = s.find(';', i + 1);
        // The semicolon must come within 12 bytes of the ampersand, which leaves at most 11 for
        // the name or number. Otherwise the ampersand is plain text, and the scan goes on with the
        // next character.
        if (end == std::string_view::npos || end - i > 12) {
            out += '&';
            continue;
        }
        std::string_view body = s.substr(i + 1, end - i - 1);
        uint32_t cp = 0;
        bool ok = false;
        if (!body.empty() && body[0] == '#') {
            bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            std::string digits(body.substr(hex ? 2 : 1));
            char *stop = nullptr;
            unsigned long v = digits.empty() ? 0 : std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            // The whole body must be digits: "&#x41;" gives A, while "&#12a;" stops at the a and
            // stays as written. An overflowing number comes back from strtoul as its maximum, and
            // so turns into U+FFFD on the next line.
            ok = !digits.empty() && stop && *stop == '\0';
            cp = v > 0x10FFFF ? 0xFFFD : uint32_t(v);
        } else if (auto it = named.find(std::string(body)); it != named.end()) {
            cp = it->second;
            ok = true;
        }
        if (!ok) {
            out += '&';
            continue;
        }
        appendUTF8(out, cp);
        // Jumps past the reference so that its result is not read again: "&amp;lt;" becomes "&lt;"
        // and not "<".
        i = end;
    }
    return out;
}

// Returns nothing for a value it cannot read, and the callers then keep the color they had. The
// text is lowered first, so names and hex digits match in either case.
std::optional<CGColorComponents> parseColor(std::string_view text) {
    std::string s = lower(trim(text));
    static const std::map<std::string, uint32_t> names = {
        {"black", 0x000000},  {"white", 0xFFFFFF},  {"red", 0xFF0000},    {"green", 0x008000},
        {"blue", 0x0000FF},   {"yellow", 0xFFFF00}, {"gray", 0x808080},   {"grey", 0x808080},
        {"silver", 0xC0C0C0}, {"maroon", 0x800000}, {"purple", 0x800080}, {"fuchsia", 0xFF00FF},
        {"lime", 0x00FF00},   {"olive", 0x808000},  {"navy", 0x000080},   {"teal", 0x008080},
        {"aqua", 0x00FFFF},   {"orange", 0xFFA500}};
    // Splits 0xRRGGBB into parts from 0 to 1: orange, 0xFFA500, gives 1, 165/255 and 0.
    auto rgb = [](uint32_t v, double a = 1) {
        return CGColorMakeRGB(((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, a);
    };
    if (auto it = names.find(s); it != names.end()) return rgb(it->second);
    if (!s.empty() && s[0] == '#') {
        std::string hex = s.substr(1);
        // The short form doubles each digit: "f80" becomes "ff8800".
        if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
        if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            return std::nullopt;
        return rgb(uint32_t(std::strtoul(hex.c_str(), nullptr, 16)));
    }
    // The prefix test covers rgba() too; a fourth part, when there is one, is the alpha.
    if (s.rfind("rgb", 0) == 0) {
        size_t open = s.find('('), close = s.find(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
        std::vector<double> parts;
        std::string inner = s.substr(open + 1, close - open - 1);
        // The bound is inclusive so that a trailing comma still yields a last, empty item, which
        // strtod reads as 0. Four parts are enough, and later ones are not read.
        for (size_t at = 0; at <= inner.size() && parts.size() < 4;) {
            size_t comma = inner.find(',', at);
            std::string item =
                trim(inner.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            parts.push_back(std::strtod(item.c_str(), nullptr));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        if (parts.size() < 3) return std::nullopt;
        // Keeps each channel within 0 to 255 before scaling, and turns infinities and NaN into 0,
        // as clamp does not remove a NaN.
        auto c = [](double v) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 255.0) / 255.0; };
        double a = parts.size() > 3 && std::isfinite(parts[3]) ? std::clamp(parts[3], 0.0, 1.0) : 1.0;
        return CGColorMakeRGB(c(parts[0]), c(parts[1]), c(parts[2]), a);
    }
    return std::nullopt;
}

// A CSS length in points (px and pt alike), em relative to the current size.
std::optional<double> parseSize(std::string_view text, double current) {
    std::string s = lower(trim(text));
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Rejects text with no leading number, as well as zero, negative and non-finite sizes; the
    // caller then keeps its size.
    if (end == s.c_str() || !std::isfinite(v) || v <= 0) return std::nullopt;
    std::string unit = trim(end);
    // With a current size of 12, both "1.5em" and "150%" give 18. A unit other than these two
    // leaves the number as points.
    if (unit == "em") v *= current;
    if (unit == "%") v = current * v / 100;
    return bounded(v);
}

// Where sep next stands outside a quoted CSS string (npos when it does not):
// a ";" or "," inside a quoted family name ends nothing.
size_t findOutsideQuotes(std::string_view css, char sep, size_t from) {
    char quote = 0;
    for (size_t i = from; i < css.size(); ++i) {
        char c = css[i];
        if (quote) {
            // A backslash hides the next character, so an escaped quote does not end the string. A
            // quote left open hides every separator after it, and the result is npos.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == sep) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Takes the first name of a font-family list, without its quotes: "'Fira Sans', serif" gives Fira
// Sans. An empty result stands for the system font, and the fallbacks after the comma are not
// tried.
std::string firstFamily(std::string_view text) {
    std::string s = trim(text.substr(0, findOutsideQuotes(text, ',', 0)));
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        std::string inner;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            // Drops the backslash and keeps the character after it; the bound stops an escape from
            // taking in the closing quote.
            if (s[i] == '\\' && i + 2 < s.size()) ++i;
            inner += s[i];
        }
        s = inner;
    }
    std::string l = lower(s);
    if (l == "-apple-system" || l == "system-ui" || l == "sans-serif" || l == "serif" || l == "helvetica" ||
        l == "arial")
        return "";
    if (l == "monospace") return "monospace";
    return s;
}

// Holds the state of one parse. run drives it; open and close change style, stack and lists, and
// the output grows through emit alone.
struct Parser {
    std::vector<Segment> out;
    std::vector<std::pair<std::string, Style>> stack; // open elements and the style before each
    Style style;
    // Set by the first alignment recognized and then kept, whichever element it came from.
    std::optional<NSTextAlignment> alignment;
    std::vector<int> lists; // -1 bullets, else the next number
    // A count and not a flag, because these elements nest: a title inside head raises it to 2, and
    // its end tag brings it back to 1, so the rest of head is still dropped.
    int dropDepth = 0;      // inside script, style, head or title
    // True at the start too, so leading white space vanishes and a first block adds no empty line.
    bool atLineStart = true;

    // Joins text to the last segment when the visible style is the same, so tags that change
    // nothing do not split a run. pre is left out of the comparison because it makes no attribute.
    // Empty text must return early, as the last line reads its final character.
    void emit(const std::string &text) {
        if (text.empty() || dropDepth) return;
        if (!out.empty() && out.back().style.size == style.size && out.back().style.family == style.family &&
            out.back().style.bold == style.bold && out.back().style.italic == style.italic &&
            out.back().style.underline == style.underline && out.back().style.strike == style.strike &&
            out.back().style.mono == style.mono && out.back().style.color == style.color &&
            out.back().style.background == style.background) {
            out.back().text += text;
        } else {
            out.push_back({text, style});
        }
        atLineStart = text.back() == '\n';
    }

    void text(std::string_view raw) {
        if (dropDepth) return;
        // Decoding comes before collapsing, so a space written as a reference collapses like a
        // typed one.
        std::string decoded = decodeEntities(raw);
        if (style.pre) {
            emit(decoded);
            return;
        }
        std::string collapsed;
        // Starts from what was already written, so spaces do not double across a tag: in "a <b>
        // b</b>" the first piece leaves "a ", the second drops its leading space, and the result
        // is "a b".
        bool space =
            atLineStart || (!out.empty() && !out.back().text.empty() && out.back().text.back() == ' ');
        for (char c : decoded) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!space) collapsed += ' ';
                space = true;
            } else {
                collapsed += c;
                space = false;
            }
        }
        emit(collapsed);
    }

    // Writes a break each time, so two br in a row leave an empty line; block is the one that
    // avoids repeats. Removing the space can leave an empty segment in out, which is why the
    // string builder skips those.
    void newline() {
        if (dropDepth) return;
        // A space before a line break is not shown.
        if (!out.empty() && !out.back().text.empty() && out.back().text.back() == ' ')
            out.back().text.pop_back();
        emit("\n");
    }

    // Breaks the line only when something stands on it. A div opening right before a p, or a p
    // closing before the next opens, therefore makes a single break.
    void block() {
        if (!atLineStart && !out.empty()) newline();
    }

    // Applies declarations from left to right onto the current style, so a later one wins and an
    // em size counts from the size set so far. Unknown names and unreadable sizes or colors leave
    // the style as it was.
    void applyStyleAttribute(std::string_view css) {
        for (size_t at = 0; at < css.size();) {
            size_t semi = findOutsideQuotes(css, ';', at);
            std::string_view decl =
                css.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
            at = semi == std::string_view::npos ? css.size() : semi + 1;
            size_t colon = decl.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name = lower(trim(decl.substr(0, colon)));
            std::string value = trim(decl.substr(colon + 1));
            // Keywords are compared in lower case, while value keeps its case for the family name.
            // A font-weight of "normal" turns bold off because atoi gives 0 for it, which is below
            // 600.
            std::string lv = lower(value);
            if (name == "font-family")
                style.family = firstFamily(value);
            else if (name == "font-size") {
                if (auto size = parseSize(value, style.size)) style.size = *size;
            } else if (name == "font-weight")
                style.bold = lv == "bold" || lv == "bolder" || std::atoi(lv.c_str()) >= 600;
            else if (name == "font-style")
                style.italic = lv == "italic" || lv == "oblique";
            else if (name == "color") {
                if (auto c = parseColor(value)) style.color = c;
            } else if (name == "background-color") {
                if (auto c = parseColor(value)) style.background = c;
            } else if (name == "text-decoration" || name == "text-decoration-line") {
                if (lv.find("underline") != std::string::npos) style.underline = true;
                if (lv.find("line-through") != std::string::npos) style.strike = true;
                // Also clears lines inherited from outside or set by the tag itself, such as the
                // underline of a link.
                if (lv == "none") style.underline = style.strike = false;
            } else if (name == "text-align" && !alignment) {
                // An unknown keyword leaves the alignment unset, so a later element can still
                // decide it.
                if (lv == "left") alignment = NSTextAlignmentLeft;
                if (lv == "center") alignment = NSTextAlignmentCenter;
                if (lv == "right") alignment = NSTextAlignmentRight;
                if (lv == "justify") alignment = NSTextAlignmentJustified;
            }
        }
    }

    // Reads name and value pairs from the inside of a tag, after skipping the element name: "font
    // color=red size='5'" gives color red and size 5. An attribute without a value maps to an
    // empty string. Each pass consumes at least one character, so odd input still ends the loop.
    static std::map<std::string, std::string> attributes(std::string_view tag) {
        std::map<std::string, std::string> attrs;
        size_t i = 0;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        while (i < tag.size()) {
            while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/'))
                ++i;
            size_t start = i;
            while (i < tag.size() && tag[i] != '=' && !std::isspace(static_cast<unsigned char>(tag[i])) &&
                   tag[i] != '/')
                ++i;
            std::string name = lower(tag.substr(start, i - start));
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
                ++i;
            std::string value;
            if (i < tag.size() && tag[i] == '=') {
                ++i;
                while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
                    ++i;
                if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                    char q = tag[i++];
                    size_t end = tag.find(q, i);
                    // An unclosed quote takes the rest of the tag. i then lands one past the end,
                    // and the loop condition stops the scan.
                    if (end == std::string_view::npos) end = tag.size();
                    value = tag.substr(i, end - i);
                    i = end + 1;
                } else {
                    size_t vs = i;
                    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])))
                        ++i;
                    value = tag.substr(vs, i - vs);
                }
            }
            // emplace keeps the first of two attributes with the same name. A stray "=" yields an
            // empty name and is skipped.
            if (!name.empty()) attrs.emplace(name, decodeEntities(value));
        }
        return attrs;
    }

    // Elements that begin and end on their own line. Table cells are absent, so the cells of a row
    // share one line.
    static bool isBlock(const std::string &n) {
        static const char *blocks[] = {"p",      "div", "blockquote", "h1",      "h2",      "h3",
                                       "h4",     "h5",  "h6",         "ul",      "ol",      "li",
                                       "pre",    "tr",  "table",      "section", "article", "header",
                                       "footer", "hr",  "dl",         "dt",      "dd"};
        return std::find(std::begin(blocks), std::end(blocks), n) != std::end(blocks);
    }

    static bool isVoid(const std::string &n) {
        return n == "br" || n == "hr" || n == "img" || n == "meta" || n == "link" || n == "input" ||
               n == "wbr";
    }

    // Adds any line break the element needs, saves the style on the stack, then changes it in
    // order: tag defaults first, attributes after. An inline style can thus undo its tag, as
    // font-weight:normal does on b.
    void open(std::string_view tag, bool selfClosing) {
        const std::string name = lower(tag.substr(0, tag.find_first_of(" \t\r\n/")));
        if (name.empty()) return;
        if (name == "br") {
            newline();
            return;
        }
        if (isBlock(name)) block();
        if (name == "hr") return;
        // These have no end tag to wait for, so pushing them would leave their entry open until an
        // outer element closed.
        if (isVoid(name) || selfClosing) return; // images stay references: nothing is loaded
        // At the limit a tag changes nothing more, and the text inside it takes the style already
        // in force.
        if (stack.size() >= kMaxDepth) return;
        // Must come before any change to style, since close puts back exactly this copy.
        stack.emplace_back(name, style);
        std::map<std::string, std::string> attrs = attributes(tag);
        if (name == "script" || name == "style" || name == "head" || name == "title")
            ++dropDepth;
        else if (name == "b" || name == "strong" || name == "th")
            style.bold = true;
        else if (name == "i" || name == "em" || name == "cite" || name == "var")
            style.italic = true;
        else if (name == "u" || name == "ins")
            style.underline = true;
        else if (name == "s" || name == "strike" || name == "del")
            style.strike = true;
        else if (name == "code" || name == "kbd" || name == "tt" || name == "samp")
            style.mono = true;
        else if (name == "pre")
            style.mono = style.pre = true;
        else if (name == "a") {
            style.underline = true;
            style.color = CGColorMakeRGB(0, 0, 238 / 255.0, 1);
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            static const double scale[] = {2, 1.5, 1.17, 1, 0.83, 0.67};
            // From 12 points, h1 gives 24, h2 gives 18 and h4 stays at 12.
            style.size = bounded(style.size * scale[name[1] - '1']);
            style.bold = true;
        } else if (name == "ul")
            lists.push_back(-1);
        else if (name == "ol")
            lists.push_back(1);
        else if (name == "li") {
            // The counter moves on after use, giving "1. ", then "2. ". An item outside any list
            // gets a bullet. The marker is written before the item's own attributes apply, so it
            // keeps the surrounding style.
            if (!lists.empty() && lists.back() >= 0)
                text(std::to_string(lists.back()++) + ". ");
            else
                emit("\u2022 ");
        } else if (name == "font") {
            if (auto it = attrs.find("color"); it != attrs.end())
                if (auto c = parseColor(it->second)) style.color = c;
            if (auto it = attrs.find("face"); it != attrs.end()) style.family = firstFamily(it->second);
            if (auto it = attrs.find("size"); it != attrs.end()) {
                static const double sizes[] = {10, 13, 16, 18, 24, 32, 48};
                int n = std::clamp(std::atoi(it->second.c_str()), 1, 7);
                // Scales against 16, the entry for size 3, so 3 leaves the size unchanged; at 12
                // points, size 5 gives 24 × 12 / 16 = 18.
                style.size = bounded(sizes[n - 1] * style.size / 16);
            }
        } else if (name == "td" || name == "th") {
            if (!atLineStart) emit("\t");
        }
        if (name == "th") style.bold = true;
        if (auto it = attrs.find("style"); it != attrs.end()) applyStyleAttribute(it->second);
        // Comes after the style attribute, so text-align there wins over align on the same
        // element.
        if (auto it = attrs.find("align"); it != attrs.end() && !alignment)
            applyStyleAttribute("text-align:" + it->second);
    }

    // An end tag that matches nothing open is ignored. Otherwise everything opened since the match
    // closes with it: in "<b><i>x</b>y" both end before y.
    void close(std::string_view tag) {
        const std::string name = lower(trim(tag));
        auto it = std::find_if(stack.rbegin(), stack.rend(), [&](const auto &e) { return e.first == name; });
        if (it == stack.rend()) return;
        // Close what is open inside it, then it.
        while (!stack.empty()) {
            // Copies the entry, because the next line destroys the one on the stack.
            auto [open, before] = stack.back();
            stack.pop_back();
            if (open == "script" || open == "style" || open == "head" || open == "title") --dropDepth;
            if ((open == "ul" || open == "ol") && !lists.empty()) lists.pop_back();
            // Restored before the block break, so the newline carries the outer style.
            style = before;
            if (isBlock(open)) block();
            if (open == name) break;
        }
    }

    // Walks the input once, with i always past what has been handled. Each pass writes the text
    // before the next "<" and then deals with what that character starts.
    void run(std::string_view html) {
        size_t i = 0;
        while (i < html.size()) {
            size_t lt = html.find('<', i);
            if (lt == std::string_view::npos) {
                text(html.substr(i));
                break;
            }
            text(html.substr(i, lt - i));
            // A "<" that starts no tag is text, as in HTML.
            const char next = lt + 1 < html.size() ? html[lt + 1] : '\0';
            if (!std::isalpha(static_cast<unsigned char>(next)) && next != '/' && next != '!' &&
                next != '?') {
                // In "a < b" the pieces "a ", "<" and " b" are written in turn and join into one
                // segment.
                text("<");
                i = lt + 1;
                continue;
            }
            if (html.compare(lt, 4, "<!--") == 0) {
                size_t end = html.find("-->", lt + 4);
                // A comment that never ends swallows the rest of the input.
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            size_t gt = html.find('>', lt + 1);
            if (gt == std::string_view::npos) {
                // A tag with no ">" is kept as text up to the end of the input.
                text(html.substr(lt));
                break;
            }
            std::string_view tag = html.substr(lt + 1, gt - lt - 1);
            i = gt + 1;
            if (tag.empty() || tag[0] == '!' || tag[0] == '?') continue;
            if (tag[0] == '/') {
                close(tag.substr(1));
                continue;
            }
            const bool selfClosing = tag.back() == '/';
            open(selfClosing ? tag.substr(0, tag.size() - 1) : tag, selfClosing);
            // The content of script and style is not markup.
            std::string name = lower(tag.substr(0, tag.find_first_of(" \t\r\n/")));
            if (!selfClosing && (name == "script" || name == "style")) {
                std::string endTag = "</" + name;
                // Looks for the matching end tag in either case and leaves i on it, so the next
                // pass closes the element in the usual way and dropDepth falls again. A "<b>"
                // inside a script string is thus never opened.
                size_t at = i;
                while (at < html.size()) {
                    size_t found = html.find("</", at);
                    if (found == std::string_view::npos) break;
                    if (lower(html.substr(found, endTag.size())) == endTag) {
                        at = found;
                        break;
                    }
                    at = found + 2;
                }
                i = std::min(at, html.size());
            }
        }
        // The text ends with its last character, not a paragraph break.
        while (!out.empty()) {
            std::string &t = out.back().text;
            while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
                t.pop_back();
            if (!t.empty()) break;
            // A segment trimmed to nothing goes away, and trimming continues in the one before.
            // Input of white space alone ends with no segments and gives an empty string.
            out.pop_back();
        }
    }
};

// Finds a font for a style and falls back to a system font when the family is not found, so an
// unknown name still draws. Without a family, bold is tested before italic.
Ref<UIFont> fontFor(const Style &s) {
    const double size = s.size;
    std::string family = s.mono ? "monospace" : s.family;
    if (family.empty()) {
        if (s.bold) return UIFont::boldSystemFontOfSize(size);
        if (s.italic) return UIFont::italicSystemFontOfSize(size);
        return UIFont::systemFontOfSize(size);
    }
    if (family == "monospace") family = "DejaVu Sans Mono";
    Ref<UIFont> base = UIFont::fontWithName_size(NSString::fromUTF8(family), size);
    if (!base) return s.bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size);
    if (!s.bold && !s.italic) return base;
    // A face of the same family with the wanted weight and slant.
    Ref<NSArray> names = UIFont::fontNamesForFamilyName(base->familyName());
    Ref<UIFont> best;
    for (NSUInteger i = 0; names && i < names->count(); ++i) {
        auto *name = dynamic_cast<NSString *>(names->objectAtIndex(i));
        Ref<UIFont> f = name ? UIFont::fontWithName_size(name, size) : nullptr;
        if (!f) continue;
        bool bold = f->weight() >= 200, italic = f->slant() > 0;
        if (bold == s.bold && italic == s.italic) return f;
        // Second choice: the first face with the right weight but the wrong slant. If bold italic
        // is wanted and the family has only Regular and Bold, Bold is used; with neither match,
        // base is.
        if (bold == s.bold && !best) best = f;
    }
    return best ? best : base;
}

} // namespace

namespace pavo::uikit {

Ref<NSAttributedString> attributedStringFromHTML(std::string_view html) {
    // Validity is checked once here. The parser cuts the text at ASCII characters only, so no
    // multi-byte character is split and the segments stay valid UTF-8.
    if (html.size() > kMaxHTML || !pavo::objc::isValidUTF8(html)) return nullptr;
    Parser parser;
    parser.run(html);
    NSParagraphStyle::Fields fields;
    if (parser.alignment) fields.alignment = *parser.alignment;
    Ref<NSParagraphStyle> paragraph = NSParagraphStyle::withFields(fields);
    Ref<NSMutableAttributedString> result = NSMutableAttributedString::alloc();
    result->initWithString(NSString::string());
    // Each segment gets its own dictionary, as font and colors differ, while the paragraph object
    // is the same in all of them.
    for (const Segment &seg : parser.out) {
        if (seg.text.empty()) continue;
        Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
        a->setObject_forKey(fontFor(seg.style), NSFontAttributeName);
        a->setObject_forKey(seg.style.color ? UIColor::colorWithCGColor(*seg.style.color)
                                            : UIColor::blackColor(),
                            NSForegroundColorAttributeName);
        if (seg.style.background)
            a->setObject_forKey(UIColor::colorWithCGColor(*seg.style.background),
                                NSBackgroundColorAttributeName);
        if (seg.style.underline)
            a->setObject_forKey(NSNumber::numberWithInteger(1), NSUnderlineStyleAttributeName);
        if (seg.style.strike)
            a->setObject_forKey(NSNumber::numberWithInteger(1), NSStrikethroughStyleAttributeName);
        a->setObject_forKey(paragraph, NSParagraphStyleAttributeName);
        result->appendAttributedString(
            NSAttributedString::alloc()->initWithString_attributes(NSString::fromUTF8(seg.text), a));
    }
    // The copy is what callers receive, so they do not hold the mutable string built here.
    return pavo::objc::cast<NSAttributedString>(result->copy());
}

} // namespace pavo::uikit
