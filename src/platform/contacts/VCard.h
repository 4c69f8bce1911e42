// vCard text: the lines of one or more cards, read from versions 3.0 and
// 4.0 and always written as 3.0 (the version every address book reads).
//
// A card is kept as its content lines in order, each with its group, name,
// parameters and its value as written (still escaped), because structured
// values (N, ADR) must be split at unescaped ";" before unescaping. The
// reader is strict about the frame (BEGIN, VERSION, END, a ":" on every
// line) and names the line of the first fault; it is lenient inside values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavo::contacts::vcard {

struct Param {
    std::string name;  // upper case
    std::string value; // unquoted; several values stay joined by ","
};

struct Property {
    std::string group; // the "item1" of "item1.EMAIL", or empty
    std::string name;  // upper case
    std::vector<Param> params;
    std::string value; // as written, escapes kept

    // The first value of the parameter, or empty.
    std::string param(std::string_view name) const;
    // Every value of every TYPE parameter, lower case ("work", "cell").
    std::vector<std::string> types() const;
    bool hasType(std::string_view type) const;
};

struct Card {
    std::string version; // "3.0" or "4.0" as read
    int line = 0;        // where BEGIN:VCARD stood
    std::vector<Property> properties;

    const Property *find(std::string_view name) const;
};

// What one vCard file may hold (30,000 ordinary cards fit). A file past any
// limit is refused whole, with the line where it went past.
inline constexpr std::size_t kMaxFileBytes = 16u << 20;
inline constexpr std::size_t kMaxLineBytes = 8u << 20; // one content line, unfolded (a photo)
inline constexpr std::size_t kMaxLines = 500'000;
inline constexpr std::size_t kMaxCards = 100'000;
inline constexpr std::size_t kMaxCardProperties = 5'000;
inline constexpr std::size_t kMaxParams = 64; // on one content line

// Every card of the text, or false with `error` naming the line.
bool parse(std::string_view text, std::vector<Card> &out, std::string &error);

// The cards as 3.0 text, lines folded at 75 octets, CRLF endings.
std::string write(const std::vector<Card> &cards);

std::string unescape(std::string_view value);
std::string escape(std::string_view text);
// The unescaped components of a structured value ("a;b\;c" -> {"a", "b;c"}).
std::vector<std::string> components(std::string_view value);
// Components escaped and joined with ";".
std::string structured(const std::vector<std::string> &parts);

std::string base64Encode(const std::vector<std::uint8_t> &bytes);
bool base64Decode(std::string_view text, std::vector<std::uint8_t> &out);

} // namespace pavo::contacts::vcard
