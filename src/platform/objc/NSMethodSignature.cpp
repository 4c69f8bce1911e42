/*
 * Parses method type encodings such as "v24@0:8" into signature objects and answers questions
 * about the size and compatibility of single types. nextType cuts one type at a time off the front
 * of a text; signatureWithObjCTypes calls it until the text is used up, and sizeOfType calls it
 * again for the members of structs and unions. A malformed type comes back as an empty view, which
 * makes the factory answer nil instead of a partial signature. The factory fills in the parsed
 * strings and one-character kinds; the query methods only read them.
 */
#include "platform/objc/NSMethodSignature.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <cctype>

PAVO_OBJC_REGISTER(NSMethodSignature)

namespace pavo::objc {

namespace {
bool isQualifier(char c) {
    return c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'R' || c == 'V';
}

// Length of the bracketed group opening at s[0], or 0 when it does not close.
size_t groupLength(std::string_view s, char open, char close) {
    // Only the bracket kind that opened the group is counted, and text between double quotes is
    // skipped, so a bracket inside a quoted name cannot end the group. For "{P=dd}i" the depth
    // returns to 0 at index 5 and the answer is 6.
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == open)
            ++depth;
        else if (c == close && --depth == 0)
            return i + 1;
    }
    return 0;
}

// Length of one type starting at s[0] (qualifiers excluded), or 0 when malformed.
size_t typeLength(std::string_view s) {
    if (s.empty()) return 0;
    switch (s[0]) {
    case '{': return groupLength(s, '{', '}');
    case '(': return groupLength(s, '(', ')');
    case '[': return groupLength(s, '[', ']');
    case '^': {
        // A pointer is one longer than its pointee: "^^i" builds up 1, 2, 3. A '^' with nothing
        // valid behind it must pass the 0 on, or it would count as a type of length 1.
        size_t inner = typeLength(s.substr(1));
        return inner ? inner + 1 : 0;
    }
    case '@':
        if (s.size() > 1 && s[1] == '?') return 2;
        if (s.size() > 1 && s[1] == '"') {
            // The search starts behind the opening quote. For @"NSString" the closing quote is at
            // index 10, so the length is 11.
            size_t end = s.find('"', 2);
            return end == std::string_view::npos ? 0 : end + 1;
        }
        return 1;
    case 'b': {
        size_t i = 1;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
        // A bit-field needs its width: "b12" has length 3, while a bare 'b' is malformed.
        return i > 1 ? i : 0;
    }
    default: return std::string_view("cCsSiIlLqQfdDBv*#:?").find(s[0]) != std::string_view::npos ? 1 : 0;
    }
}

size_t alignUp(size_t n, size_t a) {
    return a ? (n + a - 1) / a * a : n;
}
} // namespace

std::string_view nextType(std::string_view &types) {
    size_t q = 0;
    while (q < types.size() && isQualifier(types[q]))
        ++q;
    size_t len = typeLength(types.substr(q));
    if (!len) {
        // The rest is dropped whole, so a caller that loops until `types` is empty stops here as
        // well.
        types = {};
        return {};
    }
    // Qualifiers stay in the result: "r*16@0" gives "r*" and, once the offset digits are gone,
    // leaves "@0".
    std::string_view out = types.substr(0, q + len);
    types.remove_prefix(q + len);
    // Frame offsets of the long form ("v24@0:8").
    while (!types.empty() && (std::isdigit(static_cast<unsigned char>(types[0])) || types[0] == '-'))
        types.remove_prefix(1);
    return out;
}

std::string_view stripQualifiers(std::string_view type) {
    while (!type.empty() && isQualifier(type[0]))
        type.remove_prefix(1);
    return type;
}

size_t sizeOfType(std::string_view type, size_t *alignment) {
    type = stripQualifiers(type);
    size_t size = 0, align = 1;
    if (!type.empty()) switch (type[0]) {
        case 'c':
        case 'C':
        case 'B': size = align = 1; break;
        case 's':
        case 'S': size = align = 2; break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f': size = align = 4; break;
        case 'q':
        case 'Q':
        case 'd':
        case '@':
        case '#':
        case ':':
        case '*':
        case '^': size = align = 8; break;
        case 'D': size = align = 16; break;
        case '{':
        case '(': {
            bool isUnion = type[0] == '(';
            size_t eq = type.find('=');
            // A struct or union given by name alone has no member list to measure, so it counts as
            // size 0 with alignment 1.
            if (eq == std::string_view::npos) break;
            std::string_view members = type.substr(eq + 1, type.size() - eq - 2);
            while (!members.empty()) {
                std::string_view m = nextType(members);
                if (m.empty()) break;
                size_t ma = 1, ms = sizeOfType(m, &ma);
                align = std::max(align, ma);
                // In "{P=cd}" the char leaves size 1, the double is moved up to offset 8 and the
                // size becomes 16. As a union the same members give 8, the larger of the two.
                size = isUnion ? std::max(size, ms) : alignUp(size, ma) + ms;
            }
            // Tail padding: "{P=dc}" reaches 9 and is rounded up to 16, so the next element of an
            // array would be aligned again.
            size = alignUp(size, align);
            break;
        }
        case '[': {
            size_t i = 1, count = 0;
            while (i < type.size() && std::isdigit(static_cast<unsigned char>(type[i])))
                count = count * 10 + size_t(type[i++] - '0');
            // The element is what stands between the count and the closing bracket. "[4i]" gives
            // count 4 and element "i", so 16 bytes with the element's alignment of 4.
            std::string_view element = type.substr(i, type.size() - i - 1);
            size = count * sizeOfType(element, &align);
            break;
        }
        default: break;
        }
    if (alignment) *alignment = align;
    return size;
}

namespace {
// The name ends at '=' or '}', so "{P}" and "{P=dd}" both give "P" and can match each other in
// typesCompatible.
std::string_view structName(std::string_view t) {
    size_t end = t.find_first_of("=}");
    return t.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}
char normalised(char c) {
    return c == 'l' ? 'i' : c == 'L' ? 'I' : c;
}
} // namespace

bool typesCompatible(std::string_view slotType, std::string_view valueType) {
    std::string_view a = stripQualifiers(slotType), b = stripQualifiers(valueType);
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    // The order of the arguments matters: a class may fill an object slot, but the next line
    // refuses an object for a class slot.
    if (a[0] == '@') return b[0] == '@' || b[0] == '#';
    if (a[0] == '#') return b[0] == '#';
    if (a[0] == '^') return b[0] == '^' && (a == "^v" || b == "^v" || a == b);
    if (a[0] == '{' || a[0] == '(') return b[0] == a[0] && structName(a) == structName(b);
    if (a.size() == 1 && b.size() == 1) return normalised(a[0]) == normalised(b[0]);
    return a == b;
}

} // namespace pavo::objc

Ref<NSMethodSignature> NSMethodSignature::signatureWithObjCTypes(const char *types) {
    if (!types) return nullptr;
    std::string_view rest(types);
    std::vector<std::string> parts;
    while (!rest.empty()) {
        std::string_view t = pavo::objc::nextType(rest);
        if (t.empty()) return nullptr;
        parts.emplace_back(t);
    }
    // The shortest valid text is "v@:": return type, receiver, selector.
    if (parts.size() < 3) return nullptr;
    std::string_view self = pavo::objc::stripQualifiers(parts[1]),
                     cmd = pavo::objc::stripQualifiers(parts[2]);
    if ((self[0] != '@' && self[0] != '#') || cmd != ":") return nullptr;
    Ref<NSMethodSignature> signature = alloc();
    signature->types_ = types;
    signature->returnType_ = parts[0];
    signature->arguments_.assign(parts.begin() + 1, parts.end());
    // Types longer than one character, such as "@?" or a struct, have kind 0; "r*" has kind '*'
    // because the qualifier is removed first.
    auto kind = [](std::string_view type) {
        std::string_view t = pavo::objc::stripQualifiers(type);
        return t.size() == 1 ? t[0] : '\0';
    };
    for (const std::string &a : signature->arguments_)
        signature->kinds_.push_back(kind(a));
    signature->returnKind_ = kind(signature->returnType_);
    return signature;
}

const char *NSMethodSignature::getArgumentTypeAtIndex(NSUInteger index) const {
    if (index >= arguments_.size())
        NSException::raise(
            NSInvalidArgumentException,
            pavo::objc::format(
                "-[NSMethodSignature getArgumentTypeAtIndex:]: index (%lu) out of bounds [0, %zu]", index,
                arguments_.size() - 1));
    // The pointer belongs to the stored string, so it must not be used after the signature is
    // gone.
    return arguments_[index].c_str();
}

NSUInteger NSMethodSignature::argumentLengthAtIndex(NSUInteger index) const {
    return pavo::objc::sizeOfType(getArgumentTypeAtIndex(index));
}

NSUInteger NSMethodSignature::methodReturnLength() const {
    return pavo::objc::sizeOfType(returnType_);
}

NSUInteger NSMethodSignature::frameLength() const {
    size_t total = 0;
    // Each argument takes whole 8-byte slots and at least one: an int counts 8 and a 12-byte
    // struct 16. "v@:i" gives 24; the return value is not included.
    for (const std::string &a : arguments_)
        total += std::max<size_t>(8, (pavo::objc::sizeOfType(a) + 7) / 8 * 8);
    return total;
}

BOOL NSMethodSignature::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const NSMethodSignature *>(other);
    return o && o->returnType_ == returnType_ && o->arguments_ == arguments_;
}

NSUInteger NSMethodSignature::hash() const {
    return std::hash<std::string>()(types_);
}

Ref<NSString> NSMethodSignature::description() const {
    return NSString::stringWithUTF8String(
        pavo::objc::format("<NSMethodSignature: %p> %s", static_cast<const void *>(this), types_.c_str())
            .c_str());
}
