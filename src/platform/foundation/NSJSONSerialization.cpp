/*
 * Turns JSON text into Foundation objects and back. Reading parses with simdjson and converts its
 * tree through DomReader; when simdjson objects to a number, the text is parsed again with its
 * numbers blanked, and if that passes, json-parser and TreeReader do the work. Both readers take
 * strings, numbers and containers from Builder, whose tables live for one call, so repeated values
 * share objects within one text. Writing walks the object tree with Writer, which appends to one
 * string. In both directions a failure leaves a reason in problem, which the entry points wrap in
 * an NSError.
 */
#include "platform/foundation/NSJSONSerialization.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <json-parser/json.h>
#include <simdjson.h>

#include <unordered_map>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

PAVO_OBJC_REGISTER(NSJSONSerialization)

void NSJSONSerialization::registerClass(pavo::objc::ClassBuilder<NSJSONSerialization> &b) {
    b.classMethod("JSONObjectWithData:options:", &NSJSONSerialization::JSONObjectWithData_options)
        .classMethod("dataWithJSONObject:options:", &NSJSONSerialization::dataWithJSONObject_options)
        .classMethod("isValidJSONObject:", &NSJSONSerialization::isValidJSONObject);
}

namespace {

using pavo::foundation::setError;

// Builds the objects both tree readers share: containers and strings as the
// options ask, nesting limited, the first problem kept.
struct Builder {
    NSUInteger options = 0;
    std::string problem;

    // Depth counts from 0 at the top value, and a scalar is one deeper than the container it sits
    // in. The caller must stop when this answers true, as the reason is already recorded.
    bool tooDeep(int depth) {
        if (depth <= NSJSONSerialization::kMaxDepth) return false;
        problem = "Too many nested arrays or dictionaries.";
        return true;
    }
    // Records of one text repeat their keys; each short key is made once and
    // shared (keys are immutable), as a table of 4096 at most. Short
    // immutable values repeat as well ("red", "yes") and get a table of
    // their own, so distinct values never crowd out the keys.
    using Table = std::unordered_map<std::string, Ref<NSString>>;
    // Kept for the life of the reader, that is, for one text; a full table stays as it is and
    // later texts are made afresh.
    Table keys, texts;
    // Records of one text also give their keys in the same order: the key
    // last seen at a member's place (depth, index) is tried before the table.
    std::vector<std::vector<Ref<NSString>>> lastKeys;
    static constexpr size_t kGuessedPlaces = 64;
    // In [{"id":1,"name":"a"},{"id":2,"name":"b"}] the records are at depth 1, so the second "id"
    // is found at place (1, 0) and "name" at (1, 1) without hashing. A wrong guess costs one
    // comparison, then the table answers and the place is updated.
    Ref<NSString> keyAt(std::string_view text, int depth, size_t index) {
        const auto d = size_t(depth);
        if (d < lastKeys.size() && index < lastKeys[d].size())
            if (const Ref<NSString> &k = lastKeys[d][index]; k && k->utf8() == text) return k;
        Ref<NSString> k = key(text);
        // Bounds the guess table to 64 by 64 places, so a wide or deep text cannot make it grow;
        // members beyond that go to the key table each time.
        if (k && d < kGuessedPlaces && index < kGuessedPlaces) {
            if (lastKeys.size() <= d) lastKeys.resize(d + 1);
            if (lastKeys[d].size() <= index) lastKeys[d].resize(index + 1);
            lastKeys[d][index] = k;
        }
        return k;
    }
    Ref<NSString> key(std::string_view text) {
        return shared(keys, text, 64, "Unable to convert data to a string (a key is not valid UTF-8).");
    }
    // Answers the string kept for this text, or makes one. Texts over the length limit skip the
    // table in both directions. Null means invalid UTF-8: the reason is recorded and nothing is
    // stored.
    Ref<NSString> shared(Table &table, std::string_view text, size_t longest, const char *invalid) {
        bool kept = text.size() <= longest;
        if (kept)
            if (auto it = table.find(std::string(text)); it != table.end()) return it->second;
        Ref<NSString> k = NSString::fromUTF8(text);
        if (!k)
            problem = invalid;
        else if (kept && table.size() < 4096)
            table.emplace(std::string(text), k);
        return k;
    }
    // With mutable leaves the shared table must be bypassed: two equal values would otherwise be
    // one object, and changing one would change the other.
    Ref<NSObject> string(std::string_view text) {
        // A text this short needs no heap block as a lookup key.
        if (!(options & NSJSONReadingMutableLeaves) && text.size() <= kSharedText)
            return shared(texts, text, kSharedText, "Unable to convert data to a string (invalid UTF-8).");
        Ref<NSString> s = NSString::fromUTF8(text);
        if (!s) {
            problem = "Unable to convert data to a string (invalid UTF-8).";
            return nullptr;
        }
        if (options & NSJSONReadingMutableLeaves) return s->mutableCopy();
        return s;
    }
    static constexpr size_t kSharedText = 15;
    // Small integers (counts, flags, codes) are made once per text.
    Ref<NSNumber> small[256];
    Ref<NSObject> integer(long long v) {
        // The range test comes first because v is the index into the table. Values from 0 to 255
        // are made on first use and then shared.
        if (v < 0 || v >= 256) return NSNumber::numberWithLongLong(v);
        Ref<NSNumber> &n = small[v];
        if (!n) n = NSNumber::numberWithLongLong(v);
        return n;
    }
    // Fractions repeat too (prices, ratings, rates): the first 4096 distinct
    // ones are made once each and shared (numbers are immutable).
    std::unordered_map<uint64_t, Ref<NSNumber>> fractions;
    Ref<NSObject> fraction(double v) {
        // Keyed by bit pattern rather than by value, so 0.0 and -0.0, which compare equal, stay
        // separate numbers and the sign is not lost.
        const auto bits = std::bit_cast<uint64_t>(v);
        if (auto it = fractions.find(bits); it != fractions.end()) return it->second;
        Ref<NSNumber> n = NSNumber::numberWithDouble(v);
        if (fractions.size() < 4096) fractions.emplace(bits, n);
        return n;
    }
    Ref<NSObject> dictionary(Ref<NSMutableDictionary> d) {
        // The mutable dictionary was built for this call alone, so it can be handed out as it is;
        // otherwise the caller gets an immutable copy.
        if (options & NSJSONReadingMutableContainers) return d;
        return d->copy();
    }
    // An immutable object's members read straight into its dictionary: one
    // block for the entries, no mutable one copied. A key given again keeps
    // its first place and takes the later value, as setting it would; past a
    // few members the mutable dictionary's index finds repeats instead.
    static constexpr size_t kDirectMembers = 16;
    // The members are counted before repeated keys are merged. Mutable containers never take the
    // direct path, since it ends in an immutable dictionary.
    bool direct(size_t members) const {
        return !(options & NSJSONReadingMutableContainers) && members <= kDirectMembers;
    }
    // A linear search is enough here: 16 members need at most 0 + 1 + ... + 15 = 120 comparisons.
    // The pointer test settles most repeats at once, because short keys are shared; isEqual:
    // catches equal keys that are separate objects.
    static void addMember(std::vector<NSDictionary::Entry> &entries, Ref<NSString> key, Ref<NSObject> value) {
        for (auto &e : entries)
            if (e.first.get() == key.get() || e.first->isEqual(key.get())) {
                e.second = std::move(value);
                return;
            }
        entries.emplace_back(std::move(key), std::move(value));
    }
    Ref<NSObject> array(std::vector<Ref<NSObject>> items) {
        // The immutable array takes over the vector, while a mutable one is filled item by item.
        if (options & NSJSONReadingMutableContainers) {
            Ref<NSMutableArray> a = NSMutableArray::array();
            for (auto &item : items)
                a->addObject(item);
            return a;
        }
        return NSArray::arrayWithVector(std::move(items));
    }
};

// The usual reader: simdjson has checked the whole text before this runs.
struct DomReader : Builder {
    // Null means failure, with problem set at the point where it arose, and callers pass it
    // straight up. It cannot be confused with a JSON null, which comes back as the NSNull object.
    Ref<NSObject> convert(simdjson::dom::element v, int depth) {
        using simdjson::dom::element_type;
        if (tooDeep(depth)) return nullptr;
        switch (v.type()) {
        case element_type::OBJECT: {
            // The switch has already established the type, so the unchecked accessors here and
            // below cannot meet a wrong one.
            simdjson::dom::object o = v.get_object().value_unsafe();
            if (const size_t members = o.size(); direct(members)) {
                std::vector<NSDictionary::Entry> entries;
                entries.reserve(members);
                for (simdjson::dom::key_value_pair e : o) {
                    // The place is the number of distinct members so far, so a repeated key does
                    // not shift the guesses for the members after it. The key comes before its
                    // value, so the first problem in text order is the one reported.
                    Ref<NSString> k = keyAt(e.key, depth, entries.size());
                    if (!k) return nullptr;
                    Ref<NSObject> value = convert(e.value, depth + 1);
                    if (!value) return nullptr;
                    addMember(entries, std::move(k), std::move(value));
                }
                // This call needs distinct keys, and addMember has merged the repeats:
                // {"a":1,"b":2,"a":3} arrives as a = 3, b = 2.
                return NSDictionary::dictionaryWithDistinctEntries(std::move(entries));
            }
            // Reached for more than 16 members or when mutable containers are asked for. Setting a
            // key again replaces its value, so the last one wins here as well.
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            for (simdjson::dom::key_value_pair e : o) {
                Ref<NSString> k = key(e.key);
                if (!k) return nullptr;
                Ref<NSObject> value = convert(e.value, depth + 1);
                if (!value) return nullptr;
                d->setObject_forKey(value, k);
            }
            return dictionary(std::move(d));
        }
        case element_type::ARRAY: {
            simdjson::dom::array a = v.get_array().value_unsafe();
            std::vector<Ref<NSObject>> items;
            // The size only reserves room; the loop decides how many items there are.
            items.reserve(a.size());
            for (simdjson::dom::element e : a) {
                Ref<NSObject> item = convert(e, depth + 1);
                if (!item) return nullptr;
                items.push_back(std::move(item));
            }
            return array(std::move(items));
        }
        case element_type::INT64: return integer(v.get_int64().value_unsafe());
        // simdjson uses the unsigned type for integers above the signed 64-bit range, such as
        // 9223372036854775808. They skip integer(), whose parameter is signed and would wrap them.
        case element_type::UINT64: return NSNumber::numberWithUnsignedLongLong(v.get_uint64().value_unsafe());
        case element_type::DOUBLE: return fraction(v.get_double().value_unsafe());
        case element_type::STRING: return string(v.get_string().value_unsafe());
        case element_type::BOOL: return NSNumber::numberWithBool(v.get_bool().value_unsafe());
        case element_type::NULL_VALUE: return Ref<NSObject>(NSNull::null());
        }
        problem = "Invalid value.";
        return nullptr;
    }
};

// The reader for valid text with numbers simdjson cannot hold (integers past
// 64 bits, magnitudes past a double): json-parser reads them as doubles.
struct TreeReader : Builder {
    // Follows the same contract as DomReader's convert: null is a failure with problem set, and a
    // JSON null is NSNull. Objects go through the mutable dictionary whatever their size.
    Ref<NSObject> convert(const json_value *v, int depth) {
        if (tooDeep(depth)) return nullptr;
        switch (v->type) {
        case json_object: {
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            for (unsigned i = 0; i < v->u.object.length; ++i) {
                const json_object_entry &e = v->u.object.values[i];
                // The length is passed along because a key may contain an escaped zero character,
                // which would cut a plain C string short. String values below are read the same
                // way.
                Ref<NSString> k = key(std::string_view(e.name, e.name_length));
                if (!k) return nullptr;
                Ref<NSObject> value = convert(e.value, depth + 1);
                if (!value) return nullptr;
                d->setObject_forKey(value, k);
            }
            return dictionary(std::move(d));
        }
        case json_array: {
            std::vector<Ref<NSObject>> items;
            items.reserve(v->u.array.length);
            for (unsigned i = 0; i < v->u.array.length; ++i) {
                Ref<NSObject> item = convert(v->u.array.values[i], depth + 1);
                if (!item) return nullptr;
                items.push_back(std::move(item));
            }
            return array(std::move(items));
        }
        case json_integer: return integer(v->u.integer);
        case json_double: return NSNumber::numberWithDouble(v->u.dbl);
        case json_string: return string(std::string_view(v->u.string.ptr, v->u.string.length));
        case json_boolean: return NSNumber::numberWithBool(v->u.boolean != 0);
        case json_null: return Ref<NSObject>(NSNull::null());
        default: problem = "Invalid value."; return nullptr;
        }
    }
};

// Wider than the number grammar on purpose: a malformed run such as 1-2 is collected whole, and
// numberEnd then refuses it.
bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Where a number of the JSON form that starts at i ends, or npos.
size_t numberEnd(std::string_view t, size_t i) {
    // Answers the first position at or after j that is not a digit; getting j back means there
    // were no digits.
    auto digits = [&](size_t j) {
        size_t k = j;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9')
            ++k;
        return k;
    };
    // For -12.5e+3 the sign moves i to 1, the integer part to 3, the fraction to 5 and the
    // exponent to 8, the length of the text. A fraction or exponent without digits, as in 1. or
    // 1e, gives npos.
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return std::string_view::npos;
    // A leading 0 ends the integer part, as JSON requires. For 012 the answer is 1, not 3, so the
    // caller sees that the token is not one number.
    i = t[i] == '0' ? i + 1 : digits(i);
    if (i < t.size() && t[i] == '.') {
        size_t j = digits(i + 1);
        if (j == i + 1) return std::string_view::npos;
        i = j;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        size_t k = digits(j);
        if (k == j) return std::string_view::npos;
        i = k;
    }
    return i;
}

// The text with each well-formed number outside strings replaced by what
// replace answers for it. Other bytes, malformed numbers included, stay.
template <class Replace> std::string rewriteNumbers(std::string_view text, Replace replace) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0, n = text.size();
    while (i < n) {
        size_t start = i;
        if (text[i] == '"') {
            // A backslash skips the byte after it as well, so an escaped quote does not end the
            // string, and digits inside strings are copied unchanged.
            for (++i; i < n && text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {
            }
            // An unterminated string, or one ending in a backslash, can leave i at or past the
            // end; the clamp keeps the loop and the copied range within the text.
            i = std::min(i + 1, n);
            out.append(text, start, i - start);
        } else if (isNumberChar(text[i])) {
            // The e of true and false also lands here. Alone it is not a well-formed number, so it
            // is copied back and the literal survives.
            while (i < n && isNumberChar(text[i]))
                ++i;
            std::string_view token = text.substr(start, i - start);
            if (numberEnd(token, 0) == token.size())
                out += replace(token);
            else
                out += token;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Every well-formed number as 0: valid and invalid texts stay so, which lets
// simdjson judge a text whose only trouble for it is the size of a number.
std::string numbersAsZero(std::string_view text) {
    // [1e999, 01] becomes [0, 01]: the oversized number no longer matters, but the malformed one
    // stays and still makes the text invalid.
    return rewriteNumbers(text, [](std::string_view) { return std::string("0"); });
}

// json-parser refuses a fraction after an integer part too long for 64 bits
// ("9223372036854775808.5"). From 19 digits on a fraction is below a double's
// resolution, so it is dropped.
std::string longFractionsDropped(std::string_view text) {
    return rewriteNumbers(text, [](std::string_view token) {
        // The minus sign is not counted, so dot - digits is the length of the integer part.
        // 1234567890123456789.5e3 has 19 digits there and becomes 1234567890123456789e3; 12.5 has
        // 2 and is kept.
        size_t digits = token.find_first_not_of("-"), dot = token.find('.');
        if (dot == std::string_view::npos || dot - digits < 19) return std::string(token);
        // The exponent has to survive the cut, as it sets the magnitude of the number.
        size_t exponent = token.find_first_of("eE");
        std::string kept(token.substr(0, dot));
        if (exponent != std::string_view::npos) kept += token.substr(exponent);
        return kept;
    });
}

const char *const kNotContainer =
    "JSON text did not start with array or object and option to allow fragments not set.";

Ref<NSError> readError(const std::string &reason) {
    return NSError::make(
        NSCocoaErrorDomain, NSPropertyListReadCorruptError,
        "The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the correct format. (" + reason +
            ")");
}

// Text simdjson has passed with its numbers blanked, read by json-parser.
Ref<NSObject> readWithJsonParser(std::string_view text, NSUInteger options, Ref<NSError> *error) {
    // Zeroed settings mean json-parser's defaults, apart from the memory limit of 256 MiB. A tree
    // that needs more makes the parse fail, and that is reported as a read error.
    json_settings settings{};
    settings.max_memory = 256u << 20;
    char message[json_error_max] = {0};
    std::string plain = longFractionsDropped(text);
    json_value *tree = json_parse_ex(&settings, plain.data(), plain.size(), message);
    if (!tree) {
        setError(error, readError(message[0] ? message : "Invalid JSON."));
        return nullptr;
    }
    // The caller returns straight from this function, so the rule about fragments has to be
    // applied here too. The tree is freed on this path as well.
    if (!(options & NSJSONReadingFragmentsAllowed) && tree->type != json_object && tree->type != json_array) {
        json_value_free(tree);
        setError(error, readError(kNotContainer));
        return nullptr;
    }
    TreeReader reader;
    reader.options = options;
    Ref<NSObject> result = reader.convert(tree, 0);
    // The reader is given views into the tree's own strings, so the tree must not be freed until
    // the conversion is over.
    json_value_free(tree);
    if (!result) setError(error, readError(reader.problem));
    return result;
}

// Appends JSON text to out as it walks the objects. After a failure out holds a partial text, so
// it may be used only when write answered true.
struct Writer {
    NSUInteger options;
    std::string out;
    std::string problem;

    void newline(int depth) {
        // Compact output has no line breaks at all. Pretty output indents two spaces for each
        // level, so depth 2 gives four.
        if (!(options & NSJSONWritingPrettyPrinted)) return;
        out += '\n';
        out.append(size_t(depth) * 2, ' ');
    }

    void string(const std::string &s) {
        out += '"';
        // The unsigned type matters: with a signed char the bytes of multi-byte UTF-8 characters
        // would be negative and pass the test for control characters. As it is, they are copied
        // through unchanged.
        for (unsigned char c : s) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += (options & NSJSONWritingWithoutEscapingSlashes) ? "/" : "\\/"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
            }
        }
        out += '"';
    }

    bool number(const NSNumber *n) {
        // Booleans are numbers too, so they must be picked out first or they would be written as 1
        // and 0.
        if (n->isBoolean()) {
            out += n->boolValue() ? "true" : "false";
            return true;
        }
        // Large enough for every form below: a 64-bit integer takes at most 20 characters and a
        // shortest-form double 24, so the conversion results are not tested for overflow.
        char buf[64];
        const char *type = n->objCType();
        std::to_chars_result r{};
        if (n->isFloatingPoint()) {
            double d = n->doubleValue();
            // JSON has no way to write NaN or infinity. The test must also precede the cast to
            // long long below, which is undefined for them.
            if (!std::isfinite(d)) {
                problem = "Invalid number value (NaN or infinity) in JSON write";
                return false;
            }
            // Whole values are written as integers, so 3.0 gives 3. Below 1e15 the cast to long
            // long is exact and in range.
            if (d == std::trunc(d) && std::fabs(d) < 1e15) {
                r = std::to_chars(buf, buf + sizeof buf, (long long)d);
            } else if (*type == 'f') {
                // A float is converted as a float to get its own shortest form: 0.1f gives 0.1,
                // where its double value would give 0.10000000149011612.
                r = std::to_chars(buf, buf + sizeof buf, n->floatValue());
            } else {
                r = std::to_chars(buf, buf + sizeof buf, d);
            }
        } else if (*type == 'Q' || *type == 'L' || *type == 'I' || *type == 'S' || *type == 'C') {
            // Unsigned types are read as unsigned, since the upper half of the 64-bit range does
            // not fit in a long long.
            r = std::to_chars(buf, buf + sizeof buf, n->unsignedLongLongValue());
        } else {
            r = std::to_chars(buf, buf + sizeof buf, n->longLongValue());
        }
        out.append(buf, r.ptr);
        return true;
    }

    bool write(NSObject *o, int depth) {
        // Also what ends the walk when a container holds itself: the recursion stops with an error
        // at the limit instead of running out of stack.
        if (depth > NSJSONSerialization::kMaxDepth) {
            problem = "Too many nested arrays or dictionaries in JSON write";
            return false;
        }
        if (auto *s = dynamic_cast<NSString *>(o)) {
            string(s->utf8());
            return true;
        }
        if (auto *n = dynamic_cast<NSNumber *>(o)) return number(n);
        // A null pointer is not NSNull. It fails each cast and this test, and ends at the bottom
        // as an invalid type named nil.
        if (o == NSNull::null()) {
            out += "null";
            return true;
        }
        if (auto *a = dynamic_cast<NSArray *>(o)) {
            out += '[';
            bool first = true;
            for (auto &item : *a) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                if (!write(item.get(), depth + 1)) return false;
            }
            // An array with no items stays [] even when pretty printing; the closing bracket gets
            // its own line only after at least one item.
            if (!first) newline(depth);
            out += ']';
            return true;
        }
        if (auto *d = dynamic_cast<NSDictionary *>(o)) {
            // Raw pointers are enough, because the dictionary keeps its keys and values alive
            // during the loop. Collecting them first lets the keys be checked and sorted before
            // any member is written.
            std::vector<std::pair<NSString *, NSObject *>> entries;
            for (auto &[k, v] : *d) {
                auto *key = dynamic_cast<NSString *>(k.get());
                if (!key) {
                    problem = "Invalid (non-string) key in JSON dictionary";
                    return false;
                }
                entries.emplace_back(key, v.get());
            }
            // Keys sort by their UTF-8 bytes, with no regard to language or case, so "Z" comes
            // before "a". Without the option they keep the dictionary's iteration order.
            if (options & NSJSONWritingSortedKeys)
                std::stable_sort(entries.begin(), entries.end(),
                                 [](auto &a, auto &b) { return a.first->utf8() < b.first->utf8(); });
            out += '{';
            bool first = true;
            for (auto &[key, value] : entries) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                string(key->utf8());
                out += (options & NSJSONWritingPrettyPrinted) ? " : " : ":";
                if (!write(value, depth + 1)) return false;
            }
            if (!first) newline(depth);
            out += '}';
            return true;
        }
        problem = "Invalid type in JSON write (" + std::string(o ? o->getClass()->name() : "nil") + ")";
        return false;
    }
};

// Answers false for a null pointer, so the entry points refuse nil without a test of their own.
bool isContainer(NSObject *o) {
    return dynamic_cast<NSArray *>(o) || dynamic_cast<NSDictionary *>(o);
}

} // namespace

Ref<NSObject> NSJSONSerialization::JSONObjectWithData_options_error(NSData *data, NSUInteger options,
                                                                    Ref<NSError> *error) {
    if (!data) {
        setError(error, readError("No data."));
        return nullptr;
    }
    std::string_view text = data->view();
    // A leading byte order mark may be ignored.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    simdjson::dom::parser parser;
    // simdjson counts the top value as level 1.
    simdjson::error_code status = parser.allocate(text.size(), kMaxDepth + 1);
    // The element points into the parser's memory, so the parser has to outlive the conversion,
    // and another parse replaces what it refers to.
    simdjson::dom::element root;
    // Empty data has no bytes pointer, which simdjson's copy may not take.
    if (!status) status = parser.parse(text.empty() ? "" : text.data(), text.size()).get(root);
    if (status == simdjson::NUMBER_ERROR) {
        // A number simdjson cannot hold, or a malformed one: judge the text
        // again with its well-formed numbers blanked.
        std::string plain = numbersAsZero(text);
        // If blanking changed nothing, a second parse would only repeat the first error, so it is
        // skipped.
        if (plain != text) {
            // Used only for its verdict. [1e999] passes as [0] and the original text goes to
            // json-parser; [1e999,] fails as [0,], and that error is reported because it tells
            // more than the number did.
            simdjson::error_code again = parser.parse(plain).get(root);
            if (!again) return readWithJsonParser(text, options, error);
            if (again != simdjson::NUMBER_ERROR) status = again;
        }
    }
    if (status) {
        setError(error, readError(status == simdjson::DEPTH_ERROR ? "Too many nested arrays or dictionaries."
                                                                  : simdjson::error_message(status)));
        return nullptr;
    }
    // Without the fragments option the top value must be an array or object, so a bare 5 or "red"
    // is refused even though it parsed.
    if (!(options & NSJSONReadingFragmentsAllowed) && !root.is_array() && !root.is_object()) {
        setError(error, readError(kNotContainer));
        return nullptr;
    }
    DomReader reader;
    reader.options = options;
    Ref<NSObject> result = reader.convert(root, 0);
    if (!result) setError(error, readError(reader.problem));
    return result;
}

Ref<NSData> NSJSONSerialization::dataWithJSONObject_options_error(NSObject *object, NSUInteger options,
                                                                  Ref<NSError> *error) {
    // With fragments allowed this check is skipped, and nil or an unsupported type is refused by
    // the writer instead, with its own message.
    if (!(options & NSJSONWritingFragmentsAllowed) && !isContainer(object)) {
        setError(error, NSError::make(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                      "Invalid top-level type in JSON write"));
        return nullptr;
    }
    Writer writer{options, {}, {}};
    if (!writer.write(object, 0)) {
        setError(error, NSError::make(NSCocoaErrorDomain, NSPropertyListWriteInvalidError, writer.problem));
        return nullptr;
    }
    return NSData::fromBytes(writer.out);
}

BOOL NSJSONSerialization::isValidJSONObject(NSObject *object) {
    if (!isContainer(object)) return NO;
    // Does a complete trial write and throws the text away, so the answer agrees with
    // dataWithJSONObject on keys, numbers, types and nesting. It costs about as much as the write
    // itself, which matters to a caller that does both.
    Writer writer{0, {}, {}};
    return writer.write(object, 0);
}
