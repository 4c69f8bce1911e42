// NSString formatting: the printf conversions plus %@.
//
// A format is parsed whole before any argument is read, so that positional
// arguments ("%2$d") know every argument's kind and a malformed format raises
// before anything is consumed. Arguments then come from a source (a va_list,
// or a checked vector of runtime values) in position order, and each
// conversion is rendered by the C library with its width and precision
// resolved, except %@, %C and %S, which are rendered here on UTF-16 units.
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/format.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <variant>

using pavo::objc::CString;
using pavo::objc::Value;

namespace {

// The C type an argument is read as, which is all the argument sources need to know. None marks a
// position that no conversion has claimed yet. Char16 serves %C and WChar serves %lc.
enum class Kind { None, Int, UInt, Double, LongDouble, Pointer, CStr, UStr, WStr, Object, Char16, WChar };

// The length modifiers as parsed. LL is the capital 'L' of long double, while Lll is "ll" and also
// 'q'.
enum Length { LNone, Lhh, Lh, Ll, Lll, LL, Lz, Lt, Lj };

// A run of literal text and, when hasConversion is set, the conversion that follows it. The
// literal is held as offsets into the format, so render must be given the same string that parse
// saw.
struct Conversion {
    size_t literalStart = 0, literalLength = 0; // text before the conversion
    bool hasConversion = false;
    std::string flags;
    int width = -1, precision = -1;       // -1: none
    int widthArg = -1, precisionArg = -1; // argument index of a '*'
    int arg = -1;                         // argument index of the value
    Length length = LNone;
    char conversion = 0;
};

using Arg = std::variant<std::monostate, long long, unsigned long long, double, long double, const void *,
                         std::string, std::u16string, Ref<NSObject>>;

// Ends parsing or argument checking by raising; callers rely on it not returning and go on without
// a check.
[[noreturn]] void badFormat(const std::string &format, const char *why) {
    NSException::raise(NSInvalidArgumentException, "Invalid format string \"" + format + "\": " + why);
}

// Both parse and render ask this function, so the type an argument is read as and the type it is
// printed as agree. The length changes the kind only for %c, %s and the floating conversions; for
// integers it matters later, when they are read and narrowed.
Kind kindOf(const Conversion &s) {
    switch (s.conversion) {
    case 'd':
    case 'i': return Kind::Int;
    case 'o':
    case 'u':
    case 'x':
    case 'X': return Kind::UInt;
    case 'c': return s.length == Ll ? Kind::WChar : Kind::Int;
    case 'C': return Kind::Char16;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return s.length == LL ? Kind::LongDouble : Kind::Double;
    case 'p': return Kind::Pointer;
    case 's': return s.length == Ll ? Kind::WStr : Kind::CStr;
    case 'S': return Kind::UStr;
    case '@': return Kind::Object;
    default: return Kind::None;
    }
}

// Leaves i on the first character that is not a digit. With no digits it returns 0, which gives
// "%.f" a precision of 0 as in C. The limit is tested after each digit, so n cannot overflow
// however long the number is.
int readNumber(const std::string &f, size_t &i) {
    long n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        n = n * 10 + (f[i++] - '0');
        if (n > 1000000) badFormat(f, "number too large");
    }
    return int(n);
}

// Parses the format; fills `kinds` with the kind of each argument position.
std::vector<Conversion> parse(const std::string &f, std::vector<Kind> &kinds) {
    std::vector<Conversion> conversions;
    int sequential = 0;
    bool positional = false, plain = false;
    // Claims an argument position for one kind. Reusing an argument is fine when the kinds agree,
    // as in "%1$d %1$i", but "%1$d %1$x" raises because Int and UInt differ. Growing the vector
    // leaves skipped positions as None, which the final loop of parse looks for.
    auto use = [&](int index, Kind k) {
        // Bounds the resize below, so a short format with a huge index cannot ask for a huge
        // vector. "%1000$d" has index 999 and is the highest accepted.
        if (index >= 1000) badFormat(f, "argument index too large");
        if (size_t(index) >= kinds.size()) kinds.resize(size_t(index) + 1, Kind::None);
        if (kinds[size_t(index)] != Kind::None && kinds[size_t(index)] != k)
            badFormat(f, "one argument used as two kinds");
        kinds[size_t(index)] = k;
    };
    // An argument reference: "n$" after a number, or the next in sequence.
    auto argIndex = [&](size_t &i) -> int {
        // Digits count as an index only when '$' follows, so the position is kept in order to go
        // back when it does not.
        size_t save = i;
        if (i < f.size() && f[i] >= '1' && f[i] <= '9') {
            int n = readNumber(f, i);
            if (i < f.size() && f[i] == '$') {
                ++i;
                positional = true;
                // Format positions start at 1 and vector indexes at 0.
                return n - 1;
            }
        }
        i = save;
        plain = true;
        return sequential++;
    };
    size_t literal = 0, i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        Conversion s;
        s.literalStart = literal;
        s.literalLength = i - literal;
        ++i;
        if (i < f.size() && f[i] == '%') {
            // For "50%% off" the first literal becomes "50%", and the next one starts after the
            // second '%' with " off". No conversion is recorded, so no argument is used.
            s.literalLength += 1; // keep one '%' as literal text
            conversions.push_back(s);
            literal = ++i;
            continue;
        }
        s.hasConversion = true;
        // A positional value index comes first; a sequential one is taken
        // after any '*' width and precision, which precede it in the list.
        bool valuePositional = false;
        {
            // Leading digits may be an index or a width, and only the '$' tells them apart: "%2$d"
            // names argument 2, while "%2d" goes back and reads 2 as the width. A leading 0 is not
            // tried here, as it is a flag.
            size_t save = i;
            if (i < f.size() && f[i] >= '1' && f[i] <= '9') {
                int n = readNumber(f, i);
                if (i < f.size() && f[i] == '$') {
                    ++i;
                    positional = valuePositional = true;
                    s.arg = n - 1;
                } else {
                    i = save;
                }
            }
        }
        // The '0' flag is consumed here, so "%05d" gives flags "0" and width 5.
        while (i < f.size() && std::string_view("-+ #0'").find(f[i]) != std::string_view::npos)
            s.flags += f[i++];
        if (i < f.size() && f[i] == '*') {
            ++i;
            // A '*' takes its argument before the value does, and is always read as an int.
            s.widthArg = argIndex(i);
            use(s.widthArg, Kind::Int);
        } else if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            s.width = readNumber(f, i);
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                ++i;
                s.precisionArg = argIndex(i);
                use(s.precisionArg, Kind::Int);
            } else {
                s.precision = readNumber(f, i);
            }
        }
        if (i < f.size()) {
            switch (f[i]) {
            case 'h':
                // The comma expression steps over the first 'h' and the increment below over the
                // second, so "hh" advances two places and "h" one.
                s.length = (i + 1 < f.size() && f[i + 1] == 'h') ? (++i, Lhh) : Lh;
                ++i;
                break;
            case 'l':
                s.length = (i + 1 < f.size() && f[i + 1] == 'l') ? (++i, Lll) : Ll;
                ++i;
                break;
            case 'q': s.length = Lll, ++i; break;
            case 'L': s.length = LL, ++i; break;
            case 'z': s.length = Lz, ++i; break;
            case 't': s.length = Lt, ++i; break;
            case 'j': s.length = Lj, ++i; break;
            default: break;
            }
        }
        // Taken only now so that stars come first: in "%*.*f" the width is argument 0, the
        // precision 1 and the value 2.
        if (!valuePositional) {
            plain = true;
            s.arg = sequential++;
        }
        if (i >= f.size()) badFormat(f, "conversion missing at the end");
        s.conversion = f[i++];
        // In C, %n writes through a pointer argument. It is refused by name here, before the
        // general check for unknown conversions.
        if (s.conversion == 'n') badFormat(f, "%n is not supported");
        Kind k = kindOf(s);
        if (k == Kind::None) badFormat(f, "unknown conversion");
        use(s.arg, k);
        conversions.push_back(s);
        literal = i;
    }
    // Keeps the text after the last conversion. An empty format also gets one empty entry, so the
    // result has at least one element.
    if (literal < f.size() || conversions.empty()) {
        Conversion tail;
        tail.literalStart = literal;
        tail.literalLength = f.size() - literal;
        conversions.push_back(tail);
    }
    // A star without an index counts as sequential, so "%1$*d" raises as well.
    if (positional && plain) badFormat(f, "positional and sequential arguments mixed");
    // "%2$d" alone raises, because argument 1 has no known type and a va_list cannot step over an
    // argument without one.
    for (Kind k : kinds)
        if (k == Kind::None) badFormat(f, "an argument position is never used");
    return conversions;
}

// Reads the arguments in position order from a va_list.
std::vector<Arg> fromVaList(const std::vector<Kind> &kinds, const std::vector<Conversion> &conversions, va_list args) {
    // The length decides how many bytes va_arg takes, so it is gathered per argument first. A
    // star's argument gets no entry of its own and stays LNone, which reads an int as C requires.
    std::vector<Length> lengths(kinds.size(), LNone);
    for (const Conversion &s : conversions)
        if (s.hasConversion) lengths[size_t(s.arg)] = s.length;
    std::vector<Arg> out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        Length len = lengths[i];
        switch (kinds[i]) {
        case Kind::Int:
            // The z, t and j lengths are read as long, which relies on long being as wide as
            // size_t, ptrdiff_t and intmax_t. The h and hh arguments arrive promoted to int, so
            // they take the last branch and are narrowed in render.
            if (len == Ll || len == Lz || len == Lt || len == Lj)
                out.emplace_back((long long)va_arg(args, long));
            else if (len == Lll)
                out.emplace_back(va_arg(args, long long));
            else
                out.emplace_back((long long)va_arg(args, int));
            break;
        case Kind::UInt:
            if (len == Ll || len == Lz || len == Lt || len == Lj)
                out.emplace_back((unsigned long long)va_arg(args, unsigned long));
            else if (len == Lll)
                out.emplace_back(va_arg(args, unsigned long long));
            else
                out.emplace_back((unsigned long long)va_arg(args, unsigned int));
            break;
        case Kind::Char16:
        // A 16-bit character is promoted when passed through "...", so it has to be read back at
        // int width.
        case Kind::WChar: out.emplace_back((unsigned long long)va_arg(args, unsigned int)); break;
        case Kind::Double: out.emplace_back(va_arg(args, double)); break;
        case Kind::LongDouble: out.emplace_back(va_arg(args, long double)); break;
        case Kind::Pointer: out.emplace_back((const void *)va_arg(args, void *)); break;
        case Kind::CStr: {
            const char *p = va_arg(args, const char *);
            // A null string prints as "(null)" and is not dereferenced; the two wide forms below
            // do the same.
            out.emplace_back(std::string(p ? p : "(null)"));
            break;
        }
        case Kind::UStr: {
            const unichar *p = va_arg(args, const unichar *);
            std::u16string u;
            if (!p)
                u = u"(null)";
            else
                for (; *p; ++p)
                    u.push_back(char16_t(*p));
            out.emplace_back(std::move(u));
            break;
        }
        case Kind::WStr: {
            const wchar_t *p = va_arg(args, const wchar_t *);
            std::u16string u;
            if (!p) u = u"(null)";
            for (; p && *p; ++p) {
                char32_t c = char32_t(*p);
                // wchar_t may hold a whole code point, which needs two units above FFFF. For
                // 1F600, the shift gives 7D and D7C0 + 7D is D83D; the low ten bits are 200,
                // giving DE00. D7C0 is D800 less the 40 that 10000 contributes to the shift.
                if (c >= 0x10000 && c <= 0x10FFFF) {
                    u.push_back(char16_t(0xD7C0 + (c >> 10)));
                    u.push_back(char16_t(0xDC00 | (c & 0x3FF)));
                } else {
                    u.push_back(c > 0x10FFFF ? u'\uFFFD' : char16_t(c));
                }
            }
            out.emplace_back(std::move(u));
            break;
        }
        case Kind::Object: out.emplace_back(Ref<NSObject>(va_arg(args, NSObject *))); break;
        case Kind::None: break;
        }
    }
    return out;
}

// Checked reading from runtime values: numbers convert between kinds, texts
// and objects stand for each other, anything else raises.
std::vector<Arg> fromValues(const std::vector<Kind> &kinds, const std::vector<Value> &values,
                            const std::string &f) {
    // Surplus values are ignored; only a shortage raises. After this check values[i] is in range
    // for each kind.
    if (values.size() < kinds.size()) badFormat(f, "fewer arguments than conversions");
    std::vector<Arg> out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const Value &v = values[i];
        auto mismatch = [&]() {
            NSException::raise(
                NSInvalidArgumentException,
                pavo::objc::format("Format argument %zu has the wrong type for \"%s\"", i + 1, f.c_str()));
        };
        // Holds a value when the argument is a plain number or an NSNumber, and stays empty
        // otherwise, which is how the cases below tell a type mismatch.
        std::optional<long double> number;
        std::visit(
            [&](const auto &x) {
                using V = std::decay_t<decltype(x)>;
                if constexpr (std::is_arithmetic_v<V>) number = (long double)x;
            },
            v);
        auto *object = std::get_if<Ref<NSObject>>(&v);
        // An NSNumber counts as a number, so it may stand for %d or %f. A null object is not
        // unwrapped and leaves number empty.
        if (!number && object && *object)
            if (auto *n = dynamic_cast<NSNumber *>(object->get()))
                number =
                    n->isFloatingPoint() ? (long double)n->doubleValue() : (long double)n->longLongValue();
        switch (kinds[i]) {
        case Kind::Int:
        case Kind::UInt:
        case Kind::Char16:
        case Kind::WChar: {
            if (!number) mismatch();
            bool isUnsigned = kinds[i] != Kind::Int;
            if (object && *object) {
                // The cast holds because number is set for an object only when it was found to be
                // an NSNumber. Asking the object directly avoids going through long double.
                auto *n = static_cast<NSNumber *>(object->get());
                if (isUnsigned)
                    out.emplace_back(n->unsignedLongLongValue());
                else
                    out.emplace_back(n->longLongValue());
            } else if (auto u = std::get_if<unsigned long long>(&v)) {
                out.emplace_back(*u);
            } else if (isUnsigned) {
                // Converts by way of the signed type, because turning a negative floating value
                // straight into an unsigned one is undefined in C++. A value of -1 becomes all one
                // bits, and a fraction is cut, so 3.9 gives 3.
                out.emplace_back((unsigned long long)(long long)*number);
            } else {
                out.emplace_back((long long)*number);
            }
            break;
        }
        case Kind::Double:
            if (!number) mismatch();
            out.emplace_back(double(*number));
            break;
        case Kind::LongDouble:
            if (!number) mismatch();
            out.emplace_back(*number);
            break;
        case Kind::Pointer:
            // Either a raw address or the address of the object itself is accepted, and a null
            // object gives a null pointer.
            if (auto p = std::get_if<pavo::objc::Pointer>(&v))
                out.emplace_back((const void *)p->address);
            else if (object)
                out.emplace_back((const void *)object->get());
            else
                mismatch();
            break;
        case Kind::CStr:
        case Kind::UStr:
        case Kind::WStr:
            // All three string kinds yield UTF-8 text here, whereas fromVaList yields UTF-16 for
            // the wide two; render accepts both for that reason. dynamic_cast gives null for a
            // null object, which then reaches the "(null)" branch.
            if (auto s = std::get_if<CString>(&v))
                out.emplace_back(s->isNull ? std::string("(null)") : s->text);
            else if (object && dynamic_cast<NSString *>(object->get()))
                out.emplace_back(static_cast<NSString *>(object->get())->utf8());
            else if (object && !*object)
                out.emplace_back(std::string("(null)"));
            else
                mismatch();
            break;
        case Kind::Object:
            // Values that are not objects are wrapped so that %@ can describe them: C text becomes
            // an NSString, and numbers and other values become an NSValue. Null text and an empty
            // value become nil.
            if (object)
                out.emplace_back(*object);
            else if (auto s = std::get_if<CString>(&v))
                out.emplace_back(s->isNull ? Ref<NSObject>() : Ref<NSObject>(NSString::fromUTF8(s->text)));
            else if (number)
                out.emplace_back(Ref<NSObject>(NSValue::valueWithValue(v)));
            else if (std::holds_alternative<std::monostate>(v))
                out.emplace_back(Ref<NSObject>());
            else
                out.emplace_back(Ref<NSObject>(NSValue::valueWithValue(v)));
            break;
        case Kind::None: break;
        }
    }
    return out;
}

// Width and precision applied to UTF-16 text (precision cuts, width pads).
void appendPadded(std::u16string &out, std::u16string text, const Conversion &s, int width, int precision) {
    // Cutting comes before padding, so the pad is measured on what remains: "hello" with width 8
    // and precision 3 gives five spaces and "hel". Both count UTF-16 units, and padding is spaces
    // even with the '0' flag.
    if (precision >= 0 && size_t(precision) < text.size()) text.resize(size_t(precision));
    size_t pad = width > 0 && size_t(width) > text.size() ? size_t(width) - text.size() : 0;
    bool left = s.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, u' ');
    out += text;
    if (left) out.append(pad, u' ');
}

// Builds a one-conversion C format with the numbers written in, so a star never reaches the C
// library: flags "-", width 5 and precision 2 with 'f' give "%-5.2f". A negative precision is left
// out, which is how C treats one passed through '*'. The length is the caller's, matching the type
// render passes and not the one in the original format.
std::string cConversion(const Conversion &s, int width, int precision, const char *length) {
    std::string c = "%" + s.flags;
    c.erase(std::remove(c.begin(), c.end(), '\''), c.end()); // grouping needs a locale; not honoured
    if (width >= 0) c += std::to_string(width);
    if (precision >= 0) c += "." + std::to_string(precision);
    return c + length + s.conversion;
}

// Walks the conversions in format order and picks arguments by index, so an argument may be
// printed twice or out of order. Text kinds are padded here and continue the loop; numeric kinds
// leave C output in text, which is appended at the bottom.
Ref<NSString> render(const std::string &f, const std::vector<Conversion> &conversions, const std::vector<Arg> &args) {
    std::u16string out;
    auto intArg = [&](int index) {
        const Arg &a = args[size_t(index)];
        if (auto v = std::get_if<long long>(&a)) return int(std::clamp<long long>(*v, INT32_MIN, INT32_MAX));
        return 0;
    };
    for (const Conversion &s : conversions) {
        out += pavo::objc::toUTF16(std::string_view(f).substr(s.literalStart, s.literalLength));
        if (!s.hasConversion) continue;
        int width = s.widthArg >= 0 ? intArg(s.widthArg) : s.width;
        int precision = s.precisionArg >= 0 ? intArg(s.precisionArg) : s.precision;
        // A copy, since the parsed conversion is const and the '-' below belongs to this rendering
        // alone.
        Conversion conv = s;
        // The widthArg test matters because -1 also means "no width" in a parsed conversion. A
        // star argument of -8 becomes flag '-' with width 8.
        if (width < 0 && s.widthArg >= 0) {
            conv.flags += '-'; // a negative '*' width means left-aligned
            width = -width;
        }
        const Arg &a = args[size_t(s.arg)];
        std::string text;
        switch (kindOf(s)) {
        case Kind::Object: {
            auto &o = std::get<Ref<NSObject>>(a);
            appendPadded(out, pavo::objc::toUTF16(pavo::objc::describe(o.get())), conv, width, precision);
            continue;
        }
        case Kind::Char16:
        case Kind::WChar: {
            auto c = char32_t(std::get<unsigned long long>(a));
            std::u16string u;
            // Only %lc can produce a surrogate pair; %C keeps the low 16 bits as one unit.
            if (kindOf(s) == Kind::WChar && c >= 0x10000 && c <= 0x10FFFF) {
                u.push_back(char16_t(0xD7C0 + (c >> 10)));
                u.push_back(char16_t(0xDC00 | (c & 0x3FF)));
            } else {
                u.push_back(char16_t(c));
            }
            // Passing -1 makes character conversions ignore any precision in the format.
            appendPadded(out, u, conv, width, -1);
            continue;
        }
        case Kind::UStr:
        case Kind::WStr:
            if (auto u = std::get_if<std::u16string>(&a))
                appendPadded(out, *u, conv, width, precision);
            else
                appendPadded(out, pavo::objc::toUTF16(std::get<std::string>(a)), conv, width, precision);
            continue;
        case Kind::CStr: {
            // Precision counts bytes, as in C; the text is then read as UTF-8.
            std::string bytes = std::get<std::string>(a);
            if (precision >= 0 && size_t(precision) < bytes.size()) bytes.resize(size_t(precision));
            // The width is applied after the text is turned into UTF-16, so a two-byte "é" under
            // "%4s" gets three spaces. The -1 prevents the precision from being applied a second
            // time.
            appendPadded(out, pavo::objc::toUTF16(bytes), conv, width, -1);
            continue;
        }
        case Kind::Int: {
            // Arguments are stored at full width, so the value is cut to the size the format names
            // before printing: 300 under %hhd gives 44. The l, ll, q, z, t and j lengths print the
            // value as stored.
            long long v = std::get<long long>(a);
            if (s.conversion == 'c')
                v = (unsigned char)v;
            else if (s.length == Lhh)
                v = (signed char)v;
            else if (s.length == Lh)
                v = short(v);
            else if (s.length == LNone)
                v = int(v);
            text = pavo::objc::format(cConversion(conv, width, precision, "ll").c_str(), v);
            if (s.conversion == 'c')
                text = pavo::objc::format(cConversion(conv, width, precision, "").c_str(), int(v));
            break;
        }
        case Kind::UInt: {
            // The cut matters for negative input: -1 from runtime values is stored as 64 one bits,
            // and %x has to print "ffffffff", not sixteen digits. The "ll" then matches the
            // unsigned long long being passed.
            unsigned long long v = std::get<unsigned long long>(a);
            if (s.length == Lhh)
                v = (unsigned char)v;
            else if (s.length == Lh)
                v = (unsigned short)v;
            else if (s.length == LNone)
                v = (unsigned int)v;
            text = pavo::objc::format(cConversion(conv, width, precision, "ll").c_str(), v);
            break;
        }
        case Kind::Double:
            text = pavo::objc::format(cConversion(conv, width, precision, "").c_str(), std::get<double>(a));
            break;
        case Kind::LongDouble:
            text = pavo::objc::format(cConversion(conv, width, precision, "L").c_str(), std::get<long double>(a));
            break;
        case Kind::Pointer:
            text = pavo::objc::format(cConversion(conv, width, precision, "").c_str(), std::get<const void *>(a));
            break;
        case Kind::None: break;
        }
        out += pavo::objc::toUTF16(text);
    }
    return NSString::fromUTF16(out);
}

} // namespace

// The catch block is there because a bad format raises, and va_end has to run on that path too.
Ref<NSString> NSString::stringWithFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    try {
        Ref<NSString> s = stringWithFormat_arguments(format, args);
        va_end(args);
        return s;
    } catch (...) {
        va_end(args);
        throw;
    }
}

Ref<NSString> NSString::stringWithFormat_arguments(const char *format, va_list args) {
    if (!format) NSException::raise(NSInvalidArgumentException, "-[NSString initWithFormat:]: nil argument");
    std::string f(format);
    // Parsing finishes before any argument is touched, so a malformed format raises while the
    // caller's list is still unread.
    std::vector<Kind> kinds;
    std::vector<Conversion> conversions = parse(f, kinds);
    va_list copy;
    // The arguments are read from a copy, which leaves the caller's va_list where it was.
    va_copy(copy, args);
    std::vector<Arg> values = fromVaList(kinds, conversions, copy);
    va_end(copy);
    return render(f, conversions, values);
}

// The counterpart for runtime values, where types can be checked: a value of the wrong type
// raises, which a va_list cannot detect. The same UTF-8 text goes to parse and render, as the
// literal offsets refer to it.
Ref<NSString> NSString::stringWithFormatValues(NSString *format, const std::vector<Value> &args) {
    if (!format) NSException::raise(NSInvalidArgumentException, "-[NSString initWithFormat:]: nil argument");
    std::vector<Kind> kinds;
    std::vector<Conversion> conversions = parse(format->utf8(), kinds);
    return render(format->utf8(), conversions, fromValues(kinds, args, format->utf8()));
}

// Only the new part is formatted. The receiver's text is joined on afterwards, so a '%' in it
// stays as it is, and the result is a new string.
Ref<NSString> NSString::stringByAppendingFormat(const char *format, ...) const {
    va_list args;
    va_start(args, format);
    // Declared outside the try block so that it outlives it and va_end can run before the strings
    // are joined.
    Ref<NSString> tail;
    try {
        tail = stringWithFormat_arguments(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return fromUTF8(utf8_ + tail->utf8());
}
