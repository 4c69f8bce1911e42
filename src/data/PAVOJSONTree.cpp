/*
 * Turns a JSON text into flat arrays linked by index, then answers lookups and builds Foundation
 * objects or number texts from single nodes. `parse` checks size and UTF-8 first, and the reader
 * relies on both. The reader then descends recursively, and any false on the way ends the whole
 * parse with no tree. Finished children wait on one shared stack until their container closes, so
 * they get consecutive indexes and come before their parent, with the root last. After that only
 * the two lookup caches change.
 */
#include "data/PAVOJSONTree.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {
// Objects with more members than this find keys through a sorted index.
constexpr size_t kTreeScannedMembers = 16;

// A double's description ("%.*g" with the fewest digits that read back, and
// all its integer digits) laid out from its shortest digits, into 32 bytes;
// 0 where that shortcut could differ. A decimal of at most 15 digits comes
// back as itself from the normal double it reads as, so those digits are what
// "%.*g" prints; below 2^53 a whole number's padded digits are its value.
size_t doubleText(double v, char *out) {
    // Subnormal numbers carry less precision, so the 15-digit argument fails for them. Zero passes
    // and comes out as "0", or "-0" with its sign.
    if (!std::isfinite(v) || (v != 0 && std::fabs(v) < DBL_MIN)) return 0;
    char s[32];
    char *end = std::to_chars(s, s + sizeof s, v, std::chars_format::scientific).ptr;
    const char *c = s;
    char *o = out;
    if (*c == '-') *o++ = *c++;
    char digits[32];
    int n = 0;
    for (; c < end && *c != 'e'; ++c)
        if (*c != '.') digits[n++] = *c;
    // The value 0.30000000000000004 needs 17 digits and is refused here.
    if (c == end || n > 15) return 0;
    int e = 0;
    ++c;
    if (*c == '+') ++c;
    std::from_chars(c, end, e);
    int precision = n;
    // 1200 arrives as digits "12" with exponent 3. Raising the precision from 2 to 4 keeps it out
    // of the exponent form below, so it prints as "1200" and not "1.2e+03".
    if (e >= 0 && e < 17 && e + 1 > n) {
        if (std::fabs(v) >= 9007199254740992.0) return 0;
        precision = e + 1;
    }
    // This is the rule of "%g": exponent form below -4 or from the precision upwards. So 0.0001
    // stays plain while 0.00001 becomes "1e-05".
    if (e < -4 || e >= precision) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, size_t(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        *o++ = e < 0 ? '-' : '+';
        int magnitude = e < 0 ? -e : e;
        // printf writes at least two exponent digits, which to_chars does not do for a plain
        // integer.
        if (magnitude < 10) *o++ = '0';
        o = std::to_chars(o, out + 32, magnitude).ptr;
    } else if (e >= 0) {
        // Digits "125" with exponent 1 give "12" here and ".5" below; positions past the last
        // digit are filled with zeros.
        for (int k = 0; k <= e; ++k)
            *o++ = k < n ? digits[k] : '0';
        if (n > e + 1) {
            *o++ = '.';
            std::memcpy(o, digits + e + 1, size_t(n - e - 1));
            o += n - e - 1;
        }
    } else {
        *o++ = '0';
        *o++ = '.';
        // Digits "125" with exponent -3 need two zeros after the point, giving "0.00125".
        for (int k = 0; k < -e - 1; ++k)
            *o++ = '0';
        std::memcpy(o, digits, size_t(n));
        o += n;
    }
    return size_t(o - out);
}
} // namespace

// Recursive descent over the text; the children of open containers wait on
// `pending` and move to the tree side by side when their container closes.
struct PAVOJSONTreeReader {
    using Node = PAVOJSONTree::Node;
    PAVOJSONTree &tree;
    // The read position is shared by all the methods. A method that succeeds leaves it just behind
    // what it read; after a failure it is of no use, because the parse is given up.
    const char *p, *end;
    std::vector<Node> pending;
    std::unordered_map<std::string_view, uint32_t> keyIndex; // views into the arena

    // Packs the kind below the size: a string of 5 bytes (kind 7) gives 5 * 16 + 7 = 87. Only 28
    // bits remain for the size, which the length limit in `parse` guarantees.
    static uint32_t head(PAVOJSONTree::Kind kind, size_t size) {
        return uint32_t(kind) | uint32_t(size << 4);
    }

    void space() {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    bool value(Node &out, int depth) {
        // The root has depth 0, and the limit also bounds the native stack used by the recursion.
        // The end check is what allows the switch to read `*p`.
        if (depth > PAVOJSONTree::kMaxDepth || p >= end) return false;
        switch (*p) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': {
            uint32_t offset, length;
            if (!string(offset, length)) return false;
            out = {head(PAVOJSONTree::String, length), 0, offset};
            return true;
        }
        case 't': return literal("true", PAVOJSONTree::True, out);
        case 'f': return literal("false", PAVOJSONTree::False, out);
        case 'n': return literal("null", PAVOJSONTree::Null, out);
        default: return number(out);
        }
    }

    bool literal(std::string_view word, PAVOJSONTree::Kind kind, Node &out) {
        // The remaining length is compared first so that memcmp cannot read past the text. What
        // follows the word is left to the caller: in "[truex]" the array finds neither a comma nor
        // a bracket and fails.
        if (size_t(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
        p += word.size();
        out = {head(kind, 0), 0, 0};
        return true;
    }

    bool number(Node &out) {
        const char *start = p;
        bool negative = *p == '-';
        if (negative) ++p;
        if (p >= end || *p < '0' || *p > '9') return false;
        uint64_t magnitude = 0;
        bool overflow = false, fraction = false;
        if (*p == '0') {
            ++p;
            // JSON allows no leading zeros, so "01" is refused while "0" and "0.5" go on.
            if (p < end && *p >= '0' && *p <= '9') return false;
        } else {
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                unsigned digit = unsigned(*p - '0');
                // Tests before multiplying: after 1844674407370955161 a digit 5 still fits in 64
                // bits and a 6 does not. The loop runs on regardless, because a fraction or
                // exponent may follow, and then the number is read as a double and this flag does
                // not matter.
                if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
                magnitude = magnitude * 10 + digit;
            }
        }
        if (p < end && *p == '.') {
            fraction = true;
            const char *digits = ++p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            // At least one digit must follow the point, so "1." is refused.
            if (p == digits) return false;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            fraction = true;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            const char *digits = p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            if (p == digits) return false;
        }
        if (fraction) {
            double d = 0;
            // Converts the original characters, sign included, rather than the magnitude gathered
            // above, so long digit strings are rounded correctly once.
            auto [ptr, ec] = std::from_chars(start, p, d);
            // Past a double either way, the Foundation reader has its own answer.
            if (ec != std::errc() || ptr != p) return false;
            return wide(PAVOJSONTree::Double, std::bit_cast<uint64_t>(d), out);
        }
        // Integers past 64 bits, and "-0", are the Foundation reader's to judge.
        if (overflow || (negative && (magnitude == 0 || magnitude > (uint64_t(1) << 63)))) return false;
        if (negative) {
            // Negating in unsigned arithmetic also works for a magnitude of 2^63, which has no
            // positive int64_t; it yields the smallest int64_t.
            int64_t v = int64_t(0 - magnitude);
            if (v >= INT32_MIN) {
                // The 32 bits go into the node itself and need no entry in the number table. -5 is
                // stored as 4294967291, and `make` and `numberText` cast it back.
                out = {head(PAVOJSONTree::Int, 0), 0, uint32_t(int32_t(v))};
                return true;
            }
            return wide(PAVOJSONTree::Int64, uint64_t(v), out);
        }
        if (magnitude <= uint64_t(INT32_MAX)) {
            out = {head(PAVOJSONTree::Int, 0), 0, uint32_t(magnitude)};
            return true;
        }
        return wide(magnitude <= uint64_t(INT64_MAX) ? PAVOJSONTree::Int64 : PAVOJSONTree::UInt64, magnitude,
                    out);
    }

    bool wide(PAVOJSONTree::Kind kind, uint64_t bits, Node &out) {
        // The index must be taken before the push, while the size still names the slot about to be
        // filled.
        out = {head(kind, 0), 0, uint32_t(tree.numbers_.size)};
        tree.numbers_.push_back(bits);
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Reads four hex digits without moving `p`; the caller steps over them once they are accepted.
    bool unit(const char *at, uint32_t &u) const {
        if (end - at < 4) return false;
        u = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex(at[k]);
            if (h < 0) return false;
            u = (u << 4) | uint32_t(h);
        }
        return true;
    }
    // Appends one code point in one to four bytes; U+00E9 becomes C3 A9. Surrogates do not get
    // here, because `string` joins or refuses them first.
    void utf8(uint32_t cp) {
        std::string &a = tree.arena_;
        if (cp < 0x80) {
            a += char(cp);
        } else if (cp < 0x800) {
            a += char(0xC0 | (cp >> 6));
            a += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            a += char(0xE0 | (cp >> 12));
            a += char(0x80 | ((cp >> 6) & 0x3F));
            a += char(0x80 | (cp & 0x3F));
        } else {
            a += char(0xF0 | (cp >> 18));
            a += char(0x80 | ((cp >> 12) & 0x3F));
            a += char(0x80 | ((cp >> 6) & 0x3F));
            a += char(0x80 | (cp & 0x3F));
        }
    }

    // The string at p (its opening quote) decoded onto the arena. The text's
    // UTF-8 was checked as a whole, so only escapes and control bytes remain.
    bool string(uint32_t &offset, uint32_t &length) {
        std::string &a = tree.arena_;
        offset = uint32_t(a.size());
        // `run` marks the first plain byte not yet copied. Whole stretches between escapes are
        // appended at once instead of byte by byte.
        const char *run = ++p;
        for (;;) {
            while (p < end && *p != '"' && *p != '\\' && (unsigned char)*p >= 0x20)
                ++p;
            // Reaching the end means the closing quote is absent, and raw control bytes are not
            // allowed inside a JSON string.
            if (p >= end || (unsigned char)*p < 0x20) return false;
            a.append(run, size_t(p - run));
            if (*p == '"') break;
            if (end - p < 2) return false;
            char e = p[1];
            p += 2;
            switch (e) {
            case '"': a += '"'; break;
            case '\\': a += '\\'; break;
            case '/': a += '/'; break;
            case 'b': a += '\b'; break;
            case 'f': a += '\f'; break;
            case 'n': a += '\n'; break;
            case 'r': a += '\r'; break;
            case 't': a += '\t'; break;
            case 'u': {
                uint32_t u;
                if (!unit(p, u)) return false;
                p += 4;
                // A low half may only come directly after a high half, which consumes it below.
                if (u >= 0xDC00 && u <= 0xDFFF) return false;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    uint32_t low;
                    if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !unit(p + 2, low) || low < 0xDC00 ||
                        low > 0xDFFF)
                        return false;
                    p += 6;
                    // The two halves carry ten bits each: D83D and DE00 give 0x10000 + 0xF400 +
                    // 0x200 = 0x1F600.
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8(u);
                break;
            }
            default: return false;
            }
            // The next plain stretch starts behind the escape; without this the escape's raw
            // characters would be copied too.
            run = p;
        }
        ++p;
        length = uint32_t(a.size() - offset);
        return true;
    }

    bool array(Node &out, int depth) {
        ++p;
        // Nested containers push above this mark and `close` cuts the stack back to it, so at the
        // end only this array's own elements lie above it.
        size_t mark = pending.size();
        space();
        if (p < end && *p == ']') {
            ++p;
        } else {
            for (;;) {
                Node child;
                space();
                if (!value(child, depth + 1)) return false;
                pending.push_back(child);
                space();
                if (p >= end) return false;
                if (*p == ']') {
                    ++p;
                    break;
                }
                // After a comma the loop demands another value, so "[1,]" fails when `number`
                // meets the bracket.
                if (*p++ != ',') return false;
            }
        }
        out = close(PAVOJSONTree::Array, mark);
        return true;
    }

    bool object(Node &out, int depth) {
        ++p;
        size_t mark = pending.size();
        space();
        if (p < end && *p == '}') {
            ++p;
        } else {
            for (;;) {
                space();
                uint32_t offset, length;
                if (p >= end || *p != '"' || !string(offset, length)) return false;
                // This has to happen before the value is read: `intern` may cut the arena back to
                // `offset`, which would also remove any text decoded after the key.
                uint32_t key = intern(offset, length);
                space();
                if (p >= end || *p++ != ':') return false;
                space();
                Node child;
                if (!value(child, depth + 1)) return false;
                // Set only now because `value` overwrites the whole node, key included.
                child.key = key;
                pending.push_back(child);
                space();
                if (p >= end) return false;
                if (*p == '}') {
                    ++p;
                    break;
                }
                if (*p++ != ',') return false;
            }
            // Must come before `close`, which takes the member count and copies the nodes for
            // good.
            deduplicate(mark);
        }
        out = close(PAVOJSONTree::Object, mark);
        return true;
    }

    // A key read once before gives back its arena bytes and its index.
    uint32_t intern(uint32_t offset, uint32_t length) {
        std::string_view text = std::string_view(tree.arena_).substr(offset, length);
        // The new index is the size of the key table before the push below, so map and table stay
        // in step. The views used as map keys rely on the arena never moving.
        auto [it, added] = keyIndex.try_emplace(text, uint32_t(tree.keys_.size()));
        if (added) {
            tree.keys_.push_back({offset, length});
        } else {
            // The repeated key is the last thing in the arena, so cutting at its offset removes
            // nothing else.
            tree.arena_.resize(offset);
        }
        return it->second;
    }

    // A key set again keeps its first place and takes the last value.
    void deduplicate(size_t mark) {
        size_t n = pending.size() - mark, kept = 0;
        Node *m = pending.data() + mark;
        // Both branches compact in place. With keys a, b, a the third member overwrites slot 0 and
        // two remain. `kept` never passes `i`, so no unread member is overwritten. Comparing
        // indexes is enough, since equal key texts share one.
        if (n <= kTreeScannedMembers) {
            for (size_t i = 0; i < n; ++i) {
                size_t j = 0;
                while (j < kept && m[j].key != m[i].key)
                    ++j;
                m[j] = m[i];
                if (j == kept) ++kept;
            }
        } else {
            std::unordered_map<uint32_t, size_t> at;
            at.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                auto [it, added] = at.try_emplace(m[i].key, kept);
                m[it->second] = m[i];
                if (added) ++kept;
            }
        }
        pending.resize(mark + kept);
    }

    Node close(PAVOJSONTree::Kind kind, size_t mark) {
        size_t n = pending.size() - mark;
        // The table's current size becomes the first child's index. For "[1,[2]]" the 2 is node 0,
        // the 1 is node 1, the inner array is node 2 and the root is node 3. An empty container
        // also gets an index here, but its count of 0 keeps it from being used.
        Node out{head(kind, n), 0, uint32_t(tree.nodes_.size)};
        for (size_t i = mark; i < pending.size(); ++i)
            tree.nodes_.push_back(pending[i]);
        pending.resize(mark);
        return out;
    }
};

std::shared_ptr<const PAVOJSONTree> PAVOJSONTree::parse(std::string_view text) {
    // A UTF-8 byte order mark is dropped, as the check for an opening bracket would otherwise fail
    // on it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Sizes and offsets are 32-bit; sizes of 28 bits hold any text this short.
    if (text.size() >= (size_t(1) << 28) || !simdjson::validate_utf8(text.data(), text.size()))
        return nullptr;
    auto tree = std::make_shared<PAVOJSONTree>();
    // Decoded strings are never longer than their text, so the arena never moves.
    tree->arena_.reserve(text.size());
    PAVOJSONTreeReader reader{*tree, text.data(), text.data() + text.size(), {}, {}};
    reader.space();
    if (reader.p >= reader.end || (*reader.p != '[' && *reader.p != '{')) return nullptr;
    Node root;
    if (!reader.value(root, 0)) return nullptr;
    reader.space();
    // Anything but white space after the root's closing bracket voids the whole parse.
    if (reader.p != reader.end) return nullptr;
    tree->root_ = Index(tree->nodes_.size);
    tree->nodes_.push_back(root);
    // Filled before the tree is shared, so later reads of these numbers need no lock.
    for (int v = 0; v < 256; ++v)
        tree->small_[v] = NSNumber::numberWithLongLong(v);
    return tree;
}

// Meaningful only for members of an object. Array elements and the root carry key 0, which would
// give the text of an unrelated key.
std::string_view PAVOJSONTree::keyOf(Index member) const {
    const Key &k = keys_[node(member).key];
    return text(k.offset, k.length);
}

// Small objects are scanned in order, larger ones searched by halves in a sorted index built on
// first use. `object` must be a real node index; kNone is not checked here as it is in the method
// `object`.
PAVOJSONTree::Index PAVOJSONTree::member(Index object, std::string_view key) const {
    if (kind(object) != Object) return kNone;
    size_t n = count(object);
    Index first = node(object).at;
    if (n <= kTreeScannedMembers) {
        for (size_t i = 0; i < n; ++i)
            if (keyOf(first + Index(i)) == key) return first + Index(i);
        return kNone;
    }
    std::lock_guard guard(cacheLock_);
    std::vector<Index> &sorted = sorted_[object];
    // Empty can only mean not built yet, since objects that reach this point have more than 16
    // members.
    if (sorted.empty()) {
        sorted.resize(n);
        for (size_t i = 0; i < n; ++i)
            sorted[i] = first + Index(i);
        std::sort(sorted.begin(), sorted.end(), [&](Index a, Index b) { return keyOf(a) < keyOf(b); });
    }
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                               [&](Index a, std::string_view k) { return keyOf(a) < k; });
    return it != sorted.end() && keyOf(*it) == key ? *it : kNone;
}

// The caller must hold `cacheLock_`, which `object` takes for containers. Equal keys in different
// objects share one string.
Ref<NSString> PAVOJSONTree::keyObject(uint32_t key) const {
    if (keyObjects_.empty()) keyObjects_.resize(keys_.size());
    Ref<NSString> &k = keyObjects_[key];
    if (!k) k = NSString::fromValidUTF8(text(keys_[key].offset, keys_[key].length));
    return k;
}

Ref<NSObject> PAVOJSONTree::object(Index i) const {
    if (i == kNone) return nullptr;
    // A leaf reads only data fixed since the parse, so it can skip the lock.
    if (!isContainer(i)) return make(i);
    // Held for the whole subtree. `make` therefore recurses into itself and not into `object`,
    // which would lock this non-recursive mutex a second time and could deadlock.
    std::lock_guard guard(cacheLock_);
    return make(i);
}

Ref<NSObject> PAVOJSONTree::make(Index i) const {
    const Node &n = node(i);
    switch (kind(i)) {
    case Null: return Ref<NSObject>(NSNull::null());
    case False: return NSNumber::numberWithBool(NO);
    case True: return NSNumber::numberWithBool(YES);
    case Int: {
        int32_t v = int32_t(n.at);
        return v >= 0 && v <= 255 ? Ref<NSObject>(small_[v]) : NSNumber::numberWithLongLong(v);
    }
    case Int64: return NSNumber::numberWithLongLong((long long)numbers_[n.at]);
    case UInt64: return NSNumber::numberWithUnsignedLongLong(numbers_[n.at]);
    case Double: return NSNumber::numberWithDouble(std::bit_cast<double>(numbers_[n.at]));
    case String: return NSString::fromValidUTF8(text(n.at, n.head >> 4));
    case Array: {
        std::vector<Ref<NSObject>> items;
        items.reserve(count(i));
        for (size_t k = 0; k < count(i); ++k)
            items.push_back(make(n.at + Index(k)));
        return NSArray::arrayWithVector(std::move(items));
    }
    case Object: {
        std::vector<NSDictionary::Entry> entries;
        entries.reserve(count(i));
        for (size_t k = 0; k < count(i); ++k) {
            Index m = n.at + Index(k);
            entries.emplace_back(keyObject(node(m).key), make(m));
        }
        // The entries are known to be distinct because `deduplicate` ran on each non-empty object
        // before it was closed.
        return NSDictionary::dictionaryWithDistinctEntries(std::move(entries));
    }
    }
    return nullptr;
}

Ref<NSString> PAVOJSONTree::numberText(Index i) const {
    if (i == kNone) return nullptr;
    const Node &n = node(i);
    // Large enough for the longest integer text, 20 characters, and the size `doubleText` counts
    // on.
    char buffer[32];
    char *last;
    switch (kind(i)) {
    case Int: last = std::to_chars(buffer, buffer + sizeof buffer, int32_t(n.at)).ptr; break;
    case Int64: last = std::to_chars(buffer, buffer + sizeof buffer, int64_t(numbers_[n.at])).ptr; break;
    case UInt64: last = std::to_chars(buffer, buffer + sizeof buffer, numbers_[n.at]).ptr; break;
    case Double: {
        size_t length = doubleText(std::bit_cast<double>(numbers_[n.at]), buffer);
        // Zero is a refusal by `doubleText`, not an empty text.
        if (!length) return nullptr;
        last = buffer + length;
        break;
    }
    default: return nullptr;
    }
    return NSString::fromValidUTF8(std::string_view(buffer, size_t(last - buffer)));
}

// Blocks count at full size, so even a tiny tree reports 16384 nodes of 12 bytes. The number
// objects and the lookup caches are left out.
size_t PAVOJSONTree::memoryBytes() const {
    return nodes_.blocks.size() * decltype(nodes_)::kSize * sizeof(Node) +
           numbers_.blocks.size() * decltype(numbers_)::kSize * sizeof(uint64_t) + arena_.size() +
           keys_.capacity() * sizeof(Key);
}
