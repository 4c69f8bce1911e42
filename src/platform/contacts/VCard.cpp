/*
 * Reads vCard text into cards and writes cards back as text. parse() joins folded lines into
 * content lines, splits each into a property with its group, parameters and value, and sorts these
 * into cards between BEGIN and END. Property values stay in their escaped form throughout, so a
 * value taken from a card still has to go through unescape() or components(), and text put into
 * one through escape() or structured(). write() takes values as they stand and only makes sure
 * they stay on one logical line before folding. The base64 pair converts between bytes and text by
 * itself and touches no card.
 */
#include "platform/contacts/VCard.h"

#include <algorithm>
#include <cctype>

namespace pavo::contacts::vcard {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative char values, which
// bytes of UTF-8 text can be.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Physical lines unfolded into content lines, each with its first line
// number, handed on one at a time so a file is never held twice.
template <class Each> bool unfold(std::string_view text, std::string &error, Each each) {
    std::string logical;
    int number = 0, first = 0;
    size_t lines = 0;
    // Hands on the finished line and empties the buffer. With nothing gathered it succeeds without
    // calling `each`, which covers the first line and an empty file.
    auto flush = [&]() {
        if (logical.empty()) return true;
        bool ok = each(logical, first);
        logical.clear();
        return ok;
    };
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Both CRLF and bare LF endings are accepted.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;
        // Empty lines are counted for the line numbers but otherwise dropped, so a continuation
        // after one still joins the line before it.
        if (line.empty()) continue;
        // Only the one leading blank belongs to the folding; further blanks are part of the value.
        // With nothing gathered yet, an indented line starts a content line, which parseLine()
        // then refuses for want of a name.
        if ((line[0] == ' ' || line[0] == '\t') && !logical.empty()) {
            line.remove_prefix(1);
        } else {
            if (!flush()) return false;
            first = number;
            if (++lines > kMaxLines) {
                error = "line " + std::to_string(number) + ": more than " + std::to_string(kMaxLines) +
                        " content lines";
                return false;
            }
        }
        // Checked before appending, so the buffer never grows past the limit however many
        // continuations follow.
        if (logical.size() + line.size() > kMaxLineBytes) {
            error = "line " + std::to_string(first) + ": a content line longer than " +
                    std::to_string(kMaxLineBytes) + " bytes";
            return false;
        }
        logical.append(line);
    }
    // The last content line has no successor to push it out, so it is handed on here.
    return flush();
}

// One content line into a property; false with the reason.
bool parseLine(const std::string &line, Property &p, std::string &why) {
    size_t i = 0;
    while (i < line.size() && (nameChar(line[i]) || line[i] == '.'))
        ++i;
    std::string name = line.substr(0, i);
    if (name.empty()) {
        why = "a content line must start with a property name";
        return false;
    }
    // Splits at the last dot, so "a.b.TEL" has the group "a.b".
    if (size_t dot = name.rfind('.'); dot != std::string::npos) {
        p.group = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    if (name.empty()) {
        why = "a property name must follow its group";
        return false;
    }
    // Property and parameter names are stored in upper case; find(), param() and the checks in
    // parse() compare exactly and rely on it.
    p.name = upper(name);
    while (i < line.size() && line[i] == ';') {
        ++i;
        size_t n = i;
        while (i < line.size() && nameChar(line[i]))
            ++i;
        if (p.params.size() >= kMaxParams) {
            why = "more than " + std::to_string(kMaxParams) + " parameters";
            return false;
        }
        Param param;
        param.name = upper(line.substr(n, i - n));
        if (param.name.empty()) {
            why = "a parameter has no name";
            return false;
        }
        if (i < line.size() && line[i] == '=') {
            ++i;
            std::string value;
            // Collects a comma list into one string, each item quoted or plain: "home","work"
            // becomes home,work. Inside quotes, colons and semicolons do not end the value. Other
            // text right after a closing quote ends the loop and then fails at the check for the
            // colon.
            for (;;) {
                if (i < line.size() && line[i] == '"') {
                    size_t close = line.find('"', i + 1);
                    if (close == std::string::npos) {
                        why = "a quoted parameter value is not closed";
                        return false;
                    }
                    value += line.substr(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    while (i < line.size() && line[i] != ';' && line[i] != ':' && line[i] != ',')
                        value += line[i++];
                }
                if (i < line.size() && line[i] == ',') {
                    value += ',';
                    ++i;
                    continue;
                }
                break;
            }
            param.value = value;
        } else {
            // The older bare form (";WORK") names a type.
            param.value = param.name;
            param.name = "TYPE";
        }
        p.params.push_back(std::move(param));
    }
    if (i >= line.size() || line[i] != ':') {
        why = "a content line needs a \":\" before its value";
        return false;
    }
    // Everything after this first colon outside quotes is the value, so a URL keeps its own
    // colons.
    p.value = line.substr(i + 1);
    return true;
}

bool needsQuotes(std::string_view v) {
    return v.find_first_of(":;") != std::string_view::npos;
}

// Lines longer than 75 octets go on over lines that start with a blank; a
// character of several octets is never cut (readers decode each line).
void fold(std::string &out, const std::string &line) {
    constexpr size_t kLineOctets = 75;
    size_t col = 0;
    for (size_t i = 0; i < line.size();) {
        size_t n = 1;
        // Counts the continuation bytes (10xxxxxx) of a UTF-8 character, at most three. `n` is at
        // least 1, so the loop moves on even over malformed bytes.
        while (n < 4 && i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80)
            ++n;
        // The blank that opens a continuation counts as an octet, hence col = 1 after a break. A
        // line of 80 ASCII characters becomes 75, then a blank and the other 5. The test col > 1
        // keeps a continuation from being left with only its blank.
        if (col + n > kLineOctets && col > 1) {
            out += "\r\n ";
            col = 1;
        }
        out.append(line, i, n);
        col += n;
        i += n;
    }
    out += "\r\n";
}

} // namespace

// Gives the first entry of the first parameter of that name, or an empty string when there is
// none. `wanted` must be in upper case.
std::string Property::param(std::string_view wanted) const {
    for (const Param &p : params)
        if (p.name == wanted) {
            size_t comma = p.value.find(',');
            return comma == std::string::npos ? p.value : p.value.substr(0, comma);
        }
    return {};
}

// Gathers the entries of every TYPE parameter, so "TYPE=HOME,pref" and "TYPE=HOME;TYPE=pref" both
// give home and pref. Empty entries are skipped.
std::vector<std::string> Property::types() const {
    std::vector<std::string> out;
    for (const Param &p : params) {
        if (p.name != "TYPE") continue;
        size_t start = 0;
        while (start <= p.value.size()) {
            size_t comma = p.value.find(',', start);
            if (comma == std::string::npos) comma = p.value.size();
            if (comma > start) out.push_back(lower(p.value.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    return out;
}

bool Property::hasType(std::string_view type) const {
    auto all = types();
    return std::find(all.begin(), all.end(), lower(type)) != all.end();
}

// Returns the first match or null. The pointer goes into `properties` and is valid only while that
// vector is unchanged.
const Property *Card::find(std::string_view name) const {
    for (const Property &p : properties)
        if (p.name == name) return &p;
    return nullptr;
}

// All or nothing: cards are gathered in a local vector and `out` is replaced only on success, so a
// failure leaves it as it was. Text without content lines succeeds with no cards.
bool parse(std::string_view text, std::vector<Card> &out, std::string &error) {
    if (text.size() > kMaxFileBytes) {
        error = "line 1: the file has " + std::to_string(text.size()) + " bytes, more than the " +
                std::to_string(kMaxFileBytes) + " a vCard file may have";
        return false;
    }
    std::vector<Card> cards;
    bool inCard = false;
    Card card;
    auto fail = [&error](int line, const std::string &why) {
        error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    bool read = unfold(text, error, [&](const std::string &content, int line) {
        Property p;
        std::string why;
        if (!parseLine(content, p, why)) return fail(line, why);
        bool begin = p.name == "BEGIN" && upper(p.value) == "VCARD";
        bool end = p.name == "END" && upper(p.value) == "VCARD";
        if (!inCard) {
            if (!begin) return fail(line, "expected BEGIN:VCARD");
            if (cards.size() >= kMaxCards)
                return fail(line, "more than " + std::to_string(kMaxCards) + " cards");
            inCard = true;
            card = Card();
            card.line = line;
            return true;
        }
        if (begin) return fail(line, "a card begins inside the card of line " + std::to_string(card.line));
        // VERSION is only required by the end of the card, not right after BEGIN; the error names
        // the line where the card began.
        if (end) {
            if (card.version.empty()) return fail(card.line, "the card has no VERSION");
            cards.push_back(std::move(card));
            inCard = false;
            return true;
        }
        // The version goes to its own field and not among the properties. If it occurs twice, the
        // later one stands.
        if (p.name == "VERSION") {
            if (p.value != "3.0" && p.value != "4.0")
                return fail(line, "vCard version " + p.value + " is not read (3.0 and 4.0 are)");
            card.version = p.value;
            return true;
        }
        if (card.properties.size() >= kMaxCardProperties)
            return fail(line, "the card of line " + std::to_string(card.line) + " has more than " +
                                  std::to_string(kMaxCardProperties) + " properties");
        card.properties.push_back(std::move(p));
        return true;
    });
    if (!read) return false;
    if (inCard) return fail(card.line, "the card begun here has no END:VCARD");
    out = std::move(cards);
    return true;
}

// Every card is written as 3.0, whatever `version` it was read with.
std::string write(const std::vector<Card> &cards) {
    std::string out;
    for (const Card &card : cards) {
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        for (const Property &p : card.properties) {
            // The card's own frame is written above and below; a stray BEGIN, END or VERSION
            // kept from a damaged file would cut the card short when read again.
            if (p.name == "BEGIN" || p.name == "END" || p.name == "VERSION") continue;
            std::string line = p.group.empty() ? p.name : p.group + "." + p.name;
            for (const Param &param : p.params) {
                std::string v = param.value;
                // A parameter value holds no quotes and no control characters (a line break
                // there would end the line before its value).
                std::erase_if(v, [](char c) {
                    return c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                });
                line += ";" + param.name + "=" + (needsQuotes(v) ? "\"" + v + "\"" : v);
            }
            std::string value = p.value;
            // A value never spans lines unescaped.
            std::string safe;
            for (char c : value) {
                if (c == '\n')
                    safe += "\\n";
                else if (c != '\r')
                    safe += c;
            }
            // Folding comes last, once the line has its final bytes, because the column count
            // covers name and parameters too.
            fold(out, line + ":" + safe);
        }
        out += "END:VCARD\r\n";
    }
    return out;
}

// "\n" and "\N" become a line break; any other escaped character stands for itself. A lone
// backslash at the end is kept.
std::string unescape(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Carriage returns are dropped, so a CRLF in the text becomes a single "\n" escape.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == ';' || c == ',')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Splits at unescaped semicolons first and unescapes each part afterwards; the other way round, an
// escaped semicolon would split its part. "a\;b;c" gives "a;b" and "c". An empty value gives one
// empty part, so the result is never empty.
std::vector<std::string> components(std::string_view value) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            out.back() += value[i];
            out.back() += value[++i];
        } else if (value[i] == ';') {
            out.emplace_back();
        } else {
            out.back() += value[i];
        }
    }
    for (std::string &s : out)
        s = unescape(s);
    return out;
}

std::string structured(const std::vector<std::string> &parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ';';
        out += escape(parts[i]);
    }
    return out;
}

std::string base64Encode(const std::vector<std::uint8_t> &bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes make a 24-bit number, read off as four 6-bit digits: 4D 61 6E gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    // One byte left over gives two digits and "==", two give three digits and "=". The single byte
    // 4D becomes "TQ==".
    if (size_t rest = bytes.size() - i) {
        uint32_t v = uint32_t(bytes[i]) << 16 | (rest > 1 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Also takes the URL-safe digits "-" and "_". Padding and blanks are skipped wherever they stand;
// another character fails, with the bytes decoded so far left in `out`.
bool base64Decode(std::string_view text, std::vector<std::uint8_t> &out) {
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else if (c == '=' || c == ' ' || c == '\t')
            continue;
        else
            return false;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        // `bits` counts the bits not yet given out. For "TQ==" the 12 bits of T (19) and Q (16)
        // make 1232; shifted right by 4 that is 77, or 4D, and the last 4 bits are dropped. Older
        // bits left high in `acc` are cut off by the cast to a byte.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return true;
}

} // namespace pavo::contacts::vcard
