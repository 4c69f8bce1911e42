/*
 * Turns property list bytes into libplist nodes and on into Foundation objects, and back again.
 * parsePlist tells binary from XML by the leading bytes and runs a check of its own before
 * libplist gets the data. objectFromPlistNode then builds objects recursively, while
 * plistNodeFromObject and plistToBytes go the other way. Failures in parsing and converting return
 * null with the reason in `problem`. A PlistNode owns its tree, while a bare plist_t parameter is
 * borrowed. restoreXMLReferences is a separate pass that puts UID nodes in place of the
 * dictionaries that stand for them.
 */
#include "platform/foundation/PropertyListNodes.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassRecord.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pavo::foundation {

namespace {

// Joins `n` bytes, highest first: 01 02 gives 258. It checks no bounds, so callers make sure that
// the bytes exist and that `n` is at most 8; with more, the first ones would be shifted out.
uint64_t readBigEndian(const uint8_t *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Walks a binary list's object graph without building it: counts the nodes a
// full expansion makes (shared references count each time, as libplist copies
// them) and refuses cycles, bad offsets and excess depth.
class BinaryCheck {
  public:
    BinaryCheck(std::string_view bytes)
        : p_(reinterpret_cast<const uint8_t *>(bytes.data())), n_(bytes.size()) {}

    bool run(std::string &problem) {
        // Eight bytes of header and a 32-byte trailer are the least a list can have. The
        // subtractions of 32 below rely on this test.
        if (n_ < 8 + 32) return fail(problem, "binary property list too short");
        const uint8_t *t = p_ + n_ - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        count_ = readBigEndian(t + 8, 8);
        uint64_t top = readBigEndian(t + 16, 8);
        uint64_t table = readBigEndian(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail(problem, "binary property list has bad field sizes");
        // An object takes at least one byte, so a count above the file size must be wrong. The
        // limit also bounds the two vectors allocated below.
        if (count_ == 0 || count_ > n_ || top >= count_)
            return fail(problem, "binary property list has bad counts");
        // Divided rather than multiplied, since count_ * offsetSize_ could wrap. With 100 bytes,
        // the table at 60 and one-byte offsets, at most 8 objects fit.
        if (table < 8 || table > n_ - 32 || count_ > (n_ - 32 - table) / offsetSize_)
            return fail(problem, "binary property list offset table out of range");
        table_ = table;
        state_.assign(count_, 0);
        expanded_.assign(count_, 0);
        uint64_t total = 0;
        if (!visit(top, 0, total, problem)) return false;
        return true;
    }

  private:
    static bool fail(std::string &problem, const char *why) {
        problem = why;
        return false;
    }

    bool offsetOf(uint64_t index, uint64_t &offset) const {
        offset = readBigEndian(p_ + table_ + index * offsetSize_, offsetSize_);
        return offset >= 8 && offset < table_;
    }

    // Count of an array, set or dictionary marker; `at` moves past it.
    bool lengthAt(uint64_t &at, uint64_t &length) const {
        uint8_t marker = p_[at];
        length = marker & 0x0F;
        ++at;
        // Up to 14 the low four bits are the length itself; 15 means that an integer object
        // holding it follows. AF 10 14 gives width 1 and length 20, and `at` moves on by three
        // bytes.
        if (length != 0x0F) return true;
        if (at >= table_) return false;
        uint8_t intMarker = p_[at];
        if ((intMarker & 0xF0) != 0x10) return false;
        size_t width = size_t(1) << (intMarker & 0x0F);
        if (width > 8 || at + 1 + width > table_) return false;
        length = readBigEndian(p_ + at + 1, width);
        at += 1 + width;
        return true;
    }

    // Depth-first walk that adds the expanded size of the node to `total`. The caller must have
    // checked `index` against `count_`, as it goes into `state_` directly.
    bool visit(uint64_t index, int depth, uint64_t &total, std::string &problem) {
        if (depth > kPlistMaxDepth) return fail(problem, "property list nested too deeply");
        if (state_[index] == 1) return fail(problem, "property list references itself");
        // A finished object adds its saved size without a second walk. If ten references in an
        // array lead to one array of ten numbers, the inner counts 11 and the outer 1 + 10 * 11 =
        // 111.
        if (state_[index] == 2) {
            total += expanded_[index];
            return total <= kPlistMaxNodes || fail(problem, "property list expands too far");
        }
        uint64_t offset;
        if (!offsetOf(index, offset)) return fail(problem, "binary property list object offset out of range");
        uint8_t kind = p_[offset] >> 4;
        uint64_t mine = 1;
        if ((kind == 0x5 || kind == 0x6) && !checkString(offset, kind == 0x6, problem)) return false;
        if (kind == 0xA || kind == 0xC || kind == 0xD) {
            uint64_t at = offset, length;
            if (!lengthAt(at, length)) return fail(problem, "binary property list has a bad count");
            // A dictionary holds its key references first and then as many value references. The
            // doubling may wrap for a huge length, which the `length > n_` test catches.
            uint64_t refs = kind == 0xD ? length * 2 : length;
            if (length > n_ || refs > (table_ - at) / refSize_)
                return fail(problem, "binary property list container runs past its data");
            // Marks the container as being on the current path, so a child that leads back here is
            // found to be a cycle.
            state_[index] = 1;
            for (uint64_t i = 0; i < refs; ++i) {
                uint64_t child = readBigEndian(p_ + at + i * refSize_, refSize_);
                if (child >= count_) return fail(problem, "binary property list reference out of range");
                uint64_t sub = 0;
                if (!visit(child, depth + 1, sub, problem)) return false;
                mine += sub;
                if (mine > kPlistMaxNodes) return fail(problem, "property list expands too far");
            }
        }
        state_[index] = 2;
        expanded_[index] = mine;
        total += mine;
        return total <= kPlistMaxNodes || fail(problem, "property list expands too far");
    }

    // libplist aborts on a string holding NUL, so such strings are refused here.
    bool checkString(uint64_t offset, bool utf16, std::string &problem) const {
        uint64_t at = offset, length;
        if (!lengthAt(at, length)) return fail(problem, "binary property list has a bad string length");
        uint64_t bytes = utf16 ? length * 2 : length;
        // `length` is tested by itself first, because doubling it for UTF-16 may wrap to a small
        // number.
        if (length > table_ || bytes > table_ - at)
            return fail(problem, "binary property list string runs past its data");
        // In UTF-16 one zero byte is ordinary, as in 00 41 for "A"; a NUL is a unit with both
        // bytes zero.
        for (uint64_t i = 0; i < bytes; i += utf16 ? 2 : 1)
            if (p_[at + i] == 0 && (!utf16 || p_[at + i + 1] == 0))
                return fail(problem, "a string of the property list holds a NUL character");
        return true;
    }

    const uint8_t *p_;
    size_t n_;
    uint8_t offsetSize_ = 0, refSize_ = 0;
    uint64_t count_ = 0, table_ = 0;
    std::vector<uint8_t> state_; // 0 unseen, 1 on the current path, 2 done
    std::vector<uint64_t> expanded_;
};

// Also refuses NUL characters, raw or as character references, which libplist
// cannot hold in a string.
bool checkXMLDepth(std::string_view text, std::string &problem) {
    if (text.find('\0') != std::string_view::npos) {
        problem = "the property list holds a NUL character";
        return false;
    }
    // Looks for references whose digits are all zero, decimal or hex: "&#0;" and "&#x00;" are
    // refused, while "&#10;" passes because of its 1. `digits` keeps an empty "&#;" from counting
    // as zero.
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        size_t i = at + 2;
        bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        bool zero = true, digits = false;
        for (; i < text.size() && text[i] != ';'; ++i) {
            digits = true;
            if (text[i] != '0') zero = false;
        }
        if (digits && zero) {
            problem = "the property list holds a NUL character";
            return false;
        }
    }
    // Follows nesting by scanning for array and dict tags, without parsing the XML. An opening tag
    // adds one and a closing tag takes one off; "<array/>" does both at once and is skipped.
    int depth = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<') continue;
        std::string_view rest = text.substr(i + 1);
        bool closing = !rest.empty() && rest[0] == '/';
        if (closing) rest.remove_prefix(1);
        bool container = rest.starts_with("array") || rest.starts_with("dict");
        if (!container) continue;
        size_t end = rest.find('>');
        bool selfClosing = end != std::string_view::npos && end > 0 && rest[end - 1] == '/';
        if (selfClosing) continue;
        depth += closing ? -1 : 1;
        if (depth > kPlistMaxDepth) {
            problem = "property list nested too deeply";
            return false;
        }
    }
    return true;
}

// Mutability 0 gives immutable objects, 1 mutable arrays and dictionaries, and 2 mutable strings
// and data as well; this handles the last step.
Ref<NSObject> leaf(Ref<NSObject> object, int mutability) {
    if (mutability >= 2 && object) return object->mutableCopy();
    return object;
}

} // namespace

// libplist takes a 32-bit length, hence the size limit. `syntax` may be null; otherwise it is set
// before the content checks, so it is filled even when those fail.
PlistNode parsePlist(std::string_view bytes, PlistSyntax *syntax, std::string &problem) {
    if (bytes.size() > UINT32_MAX) {
        problem = "property list too large";
        return nullptr;
    }
    plist_t root = nullptr;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0) {
        if (syntax) *syntax = PlistSyntax::Binary;
        // Has to come before plist_from_bin, which builds the expanded tree that BinaryCheck
        // merely counts.
        if (!BinaryCheck(bytes).run(problem)) return nullptr;
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &root);
    } else {
        if (syntax) *syntax = PlistSyntax::XML;
        if (bytes.find("<plist") == std::string_view::npos && bytes.find("<?xml") == std::string_view::npos) {
            problem = "not a property list (neither binary nor XML)";
            return nullptr;
        }
        if (!checkXMLDepth(bytes, problem)) return nullptr;
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
    }
    if (!root) {
        problem = "the property list could not be parsed";
        return nullptr;
    }
    return PlistNode(root);
}

// Eight FF bytes come back as -1, which undoes the cast that nodeFromObject makes for negative
// numbers.
Ref<NSObject> numberFromIntegerNode(plist_t node) {
    uint64_t v = 0;
    plist_get_uint_val(node, &v);
    // libplist keeps eight bytes without a sign; the platform reads them as signed.
    return NSNumber::numberWithLongLong(static_cast<long long>(v));
}

// `node` stays the caller's. One element that cannot be converted fails the whole list: null
// travels up through the recursion, with `problem` set where the failure arose.
Ref<NSObject> objectFromPlistNode(plist_t node, int mutability, std::string &problem) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return NSNumber::numberWithBool(b != 0);
    }
    case PLIST_UINT: return numberFromIntegerNode(node);
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return NSNumber::numberWithDouble(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        // Read by length: libplist's copying getters assert on their input.
        uint64_t length = 0;
        const char *text =
            plist_get_node_type(node) == PLIST_STRING ? plist_get_string_ptr(node, &length) : nullptr;
        std::string copy;
        if (text) {
            copy.assign(text, length);
        } else {
            char *key = nullptr;
            plist_get_key_val(node, &key);
            if (key) copy = key;
            std::free(key);
        }
        Ref<NSString> s = NSString::fromUTF8(copy);
        if (!s) {
            problem = "a string of the property list is not valid UTF-8";
            return nullptr;
        }
        return leaf(s, mutability);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        Ref<NSData> d = NSData::dataWithBytes_length(bytes, length);
        std::free(bytes);
        return leaf(d, mutability);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return NSDate::dateWithTimeIntervalSinceReferenceDate(double(sec) + double(usec) / 1e6);
    }
    case PLIST_ARRAY: {
        uint32_t n = plist_array_get_size(node);
        Ref<NSMutableArray> a = NSMutableArray::array();
        for (uint32_t i = 0; i < n; ++i) {
            Ref<NSObject> item = objectFromPlistNode(plist_array_get_item(node, i), mutability, problem);
            if (!item) return nullptr;
            a->addObject(item);
        }
        if (mutability >= 1) return a;
        return a->copy();
    }
    case PLIST_DICT: {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // A null value marks the end. The key is an allocated copy to free on each turn, and the
        // iterator has to be freed on each way out.
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            Ref<NSString> k = key ? NSString::fromUTF8(key) : nullptr;
            std::free(key);
            if (!k) {
                std::free(it);
                problem = "a key of the property list is not valid UTF-8";
                return nullptr;
            }
            Ref<NSObject> v = objectFromPlistNode(value, mutability, problem);
            if (!v) {
                std::free(it);
                return nullptr;
            }
            d->setObject_forKey(v, k);
        }
        std::free(it);
        if (mutability >= 1) return d;
        return d->copy();
    }
    case PLIST_UID:
        problem = "a property list holds a keyed-archive reference (UID) outside an archive";
        return nullptr;
    default: problem = "a property list node of unknown type"; return nullptr;
    }
}

namespace {
// The depth limit also ends the recursion for a container that holds itself. A nil object matches
// none of the casts and reaches the message at the end.
PlistNode nodeFromObject(NSObject *object, int depth, std::string &problem) {
    if (depth > kPlistMaxDepth) {
        problem = "property list nested too deeply";
        return nullptr;
    }
    if (auto *s = dynamic_cast<NSString *>(object)) return PlistNode(plist_new_string(s->UTF8String()));
    if (auto *n = dynamic_cast<NSNumber *>(object)) {
        // Booleans and floating-point numbers go first, since the integer path would lose the type
        // of the one and the fraction of the other.
        if (n->isBoolean()) return PlistNode(plist_new_bool(n->boolValue()));
        if (n->isFloatingPoint()) return PlistNode(plist_new_real(n->doubleValue()));
        char type = n->objCType()[0];
        if (type == 'Q' || type == 'L') return PlistNode(plist_new_uint(n->unsignedLongLongValue()));
        // A negative number is stored as its eight-byte two's complement, so -1 becomes 2^64 - 1.
        return PlistNode(plist_new_uint(static_cast<uint64_t>(n->longLongValue())));
    }
    if (auto *d = dynamic_cast<NSData *>(object))
        return PlistNode(plist_new_data(reinterpret_cast<const char *>(d->bytes()), d->length()));
    if (auto *date = dynamic_cast<NSDate *>(object)) {
        double t = date->timeIntervalSinceReferenceDate();
        double sec = std::floor(t);
        // The negated range test refuses NaN too. Rounding down keeps the microseconds from being
        // negative: -0.25 becomes -1 second and 750000 microseconds.
        if (!(sec >= INT32_MIN && sec <= INT32_MAX)) {
            problem = "a date lies outside the range a property list can hold";
            return nullptr;
        }
        return PlistNode(plist_new_date(int32_t(sec), int32_t(std::lround((t - sec) * 1e6))));
    }
    if (auto *a = dynamic_cast<NSArray *>(object)) {
        PlistNode node(plist_new_array());
        for (auto &item : *a) {
            PlistNode child = nodeFromObject(item.get(), depth + 1, problem);
            if (!child) return nullptr;
            // release() hands the child to the array, which then frees it with itself. On an early
            // return `node` frees what was added so far.
            plist_array_append_item(node.get(), child.release());
        }
        return node;
    }
    if (auto *d = dynamic_cast<NSDictionary *>(object)) {
        PlistNode node(plist_new_dict());
        for (auto &[k, v] : *d) {
            auto *key = dynamic_cast<NSString *>(k.get());
            if (!key) {
                problem = "property list dictionaries need string keys";
                return nullptr;
            }
            PlistNode child = nodeFromObject(v.get(), depth + 1, problem);
            if (!child) return nullptr;
            plist_dict_set_item(node.get(), key->UTF8String(), child.release());
        }
        return node;
    }
    problem = std::string("a property list cannot hold an object of class ") +
              (object ? object->getClass()->name() : "nil");
    return nullptr;
}
} // namespace

PlistNode plistNodeFromObject(NSObject *object, std::string &problem) {
    return nodeFromObject(object, 0, problem);
}

// Gives an empty string when libplist produces no output. The buffer goes back to the free
// function that matches its writer.
std::string plistToBytes(plist_t node, PlistSyntax syntax) {
    char *out = nullptr;
    uint32_t length = 0;
    if (syntax == PlistSyntax::Binary)
        plist_to_bin(node, &out, &length);
    else
        plist_to_xml(node, &out, &length);
    std::string bytes(out ? out : "", out ? length : 0);
    if (syntax == PlistSyntax::Binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    return bytes;
}

namespace {
// The UID a {"CF$UID": n} dictionary stands for, or null for any other node.
plist_t referenceIn(plist_t node) {
    // A dictionary with a second key is ordinary data and is left alone. The node returned is new
    // and belongs to the caller.
    if (plist_get_node_type(node) != PLIST_DICT || plist_dict_get_size(node) != 1) return nullptr;
    plist_t n = plist_dict_get_item(node, "CF$UID");
    if (!n || plist_get_node_type(n) != PLIST_UINT) return nullptr;
    uint64_t v = 0;
    plist_get_uint_val(n, &v);
    return plist_new_uid(v);
}
} // namespace

// Works in place and replaces children through their parent: {"CF$UID": 5} inside an array becomes
// UID 5. The root itself is not replaced, as no parent is at hand.
void restoreXMLReferences(plist_t node) {
    if (plist_get_node_type(node) == PLIST_ARRAY) {
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (plist_t uid = referenceIn(item))
                plist_array_set_item(node, uid, i);
            else
                restoreXMLReferences(item);
        }
    } else if (plist_get_node_type(node) == PLIST_DICT) {
        // The keys are gathered first, because replacing values during the iteration could upset
        // the iterator.
        std::vector<std::string> keys;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            if (key) keys.emplace_back(key);
            std::free(key);
        }
        std::free(it);
        for (auto &key : keys) {
            plist_t value = plist_dict_get_item(node, key.c_str());
            if (plist_t uid = referenceIn(value))
                plist_dict_set_item(node, key.c_str(), uid);
            else
                restoreXMLReferences(value);
        }
    }
}

} // namespace pavo::foundation
