/*
 * Objects are written to keyed-archive fields and rebuilt through pairs of functions kept in one
 * process-wide table under class names. A lookup starts at the object's class and climbs the
 * superclasses to the first registered name, so a mutable class shares its immutable parent's pair
 * and the decoder picks the result's kind from the archived class. Boxed geometry travels as text,
 * written with number() and read back with numbers(). A mutex guards the table, and the Foundation
 * entries go in when the table is first used, ahead of those other code registers.
 */
#include "platform/foundation/ArchivingHooks.h"

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableSet.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUUID.h"
#include "platform/objc/ClassRecord.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace pavo::foundation {

namespace {

// Kinds of boxed values ("NS.special"); 1 to 4 are the platform's, the rest
// are this runtime's own for the structs it boxes beyond them.
enum Special : int64_t {
    // These numbers are stored in archives and select the case in decodeValue, so changing one
    // makes existing archives decode as another kind or not at all.
    kPoint = 1,
    kSize = 2,
    kRect = 3,
    kRange = 4,
    kEdgeInsets = 7,
    kOffset = 8,
    kAffineTransform = 10,
};

// Whole values print without a fraction (3.0 gives "3"); others take the shortest text that reads
// back as the same double (0.1 gives "0.1").
std::string number(double v) {
    // The finite and 1e15 tests come before the cast because converting infinity, NaN or a value
    // beyond long long's range to an integer is undefined.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string((long long)v);
    char buf[64];
    // to_chars writes no terminating zero, so the string is built from the returned end pointer.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Reads `count` numbers out of text such as "{{1, 2}, {3, 4}}": braces, commas
// and spaces separate them; anything else is not the form.
bool numbers(const std::string &text, double *out, size_t count) {
    // With count 4, "{{1, 2}, {3, 4}}" fills out with 1, 2, 3, 4 and leaves found at 4. On a false
    // return some elements of out may already be overwritten.
    size_t found = 0;
    const char *p = text.c_str();
    while (*p) {
        if (*p == '{' || *p == '}' || *p == ',' || *p == ' ') {
            ++p;
            continue;
        }
        char *end = nullptr;
        double v = std::strtod(p, &end);
        // end == p means strtod consumed nothing, so the character starts no number. The found ==
        // count test precedes the store and keeps a surplus number from being written past the end
        // of out.
        if (end == p || found == count) return false;
        out[found++] = v;
        p = end;
    }
    // Too few numbers also fail: "{1, 2}" read with count 4 stops at found 2.
    return found == count;
}

void encodeArray(NSObject *o, NSKeyedArchiver &a) {
    // Mutability is not stored as a field; decodeArray learns it from the class the archive names.
    a.encodeObjects("NS.objects", static_cast<NSArray *>(o)->objects());
}
Ref<NSObject> decodeArray(NSKeyedUnarchiver &u, Class cls) {
    auto items = u.decodeObjects("NS.objects");
    if (!items) return nullptr;
    // All items are checked before anything is built, since neither kind of array can hold nil.
    for (auto &item : *items)
        if (!item) {
            u.fail("an array holds a nil reference");
            return nullptr;
        }
    if (cls->isSubclassOfClass(NSMutableArray::class_())) {
        Ref<NSMutableArray> m = NSMutableArray::array();
        for (auto &item : *items)
            m->addObject(item);
        return m;
    }
    // The vector is moved rather than copied, which is fine because items is not used again.
    return NSArray::arrayWithVector(std::move(*items));
}

void encodeDictionary(NSObject *o, NSKeyedArchiver &a) {
    // The two lists are parallel: one pass fills both, so keys[i] belongs to values[i], and
    // decodeDictionary pairs them by index.
    std::vector<Ref<NSObject>> keys, values;
    for (auto &[k, v] : *static_cast<NSDictionary *>(o)) {
        keys.push_back(k);
        values.push_back(v);
    }
    a.encodeObjects("NS.keys", keys);
    a.encodeObjects("NS.objects", values);
}
Ref<NSObject> decodeDictionary(NSKeyedUnarchiver &u, Class cls) {
    auto keys = u.decodeObjects("NS.keys");
    if (!keys) return nullptr;
    auto values = u.decodeObjects("NS.objects");
    if (!values) return nullptr;
    // The sizes must match before the loop, which indexes both vectors by the length of keys
    // alone.
    if (keys->size() != values->size()) {
        u.fail("a dictionary has different numbers of keys and objects");
        return nullptr;
    }
    // Pairs are added one at a time, so a mutable dictionary is filled whichever class was asked
    // for. If a key occurs twice, the later pair replaces the earlier one.
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (size_t i = 0; i < keys->size(); ++i) {
        if (!(*keys)[i] || !(*values)[i]) {
            u.fail("a dictionary holds a nil key or object");
            return nullptr;
        }
        d->setObject_forKey((*values)[i], (*keys)[i]);
    }
    if (cls->isSubclassOfClass(NSMutableDictionary::class_())) return d;
    // The copy turns the working dictionary into an immutable one for a plain NSDictionary record.
    return d->copy();
}

void encodeSet(NSObject *o, NSKeyedArchiver &a) {
    a.encodeObjects("NS.objects", static_cast<NSSet *>(o)->objects());
}
Ref<NSObject> decodeSet(NSKeyedUnarchiver &u, Class cls) {
    auto items = u.decodeObjects("NS.objects");
    if (!items) return nullptr;
    // Equal items collapse as they are added, so a record listing three objects of which two are
    // equal gives a set of two.
    Ref<NSMutableSet> s = NSMutableSet::set();
    for (auto &item : *items) {
        if (!item) {
            u.fail("a set holds a nil reference");
            return nullptr;
        }
        s->addObject(item);
    }
    if (cls->isSubclassOfClass(NSMutableSet::class_())) return s;
    return s->copy();
}

void encodeValue(NSObject *o, NSKeyedArchiver &a) {
    auto *v = static_cast<NSValue *>(o);
    // The value is a variant, so at most one get_if succeeds. Each branch writes its kind under
    // "NS.special" and then the fields decodeValue reads for that kind; the two functions must
    // change together.
    const pavo::objc::Value &value = v->value();
    if (auto *p = std::get_if<CGPoint>(&value)) {
        a.encodeInt64("NS.special", kPoint);
        a.encode("NS.pointval", NSString::fromUTF8(textOfPoint(*p)));
    } else if (auto *s = std::get_if<CGSize>(&value)) {
        a.encodeInt64("NS.special", kSize);
        a.encode("NS.sizeval", NSString::fromUTF8(textOfSize(*s)));
    } else if (auto *r = std::get_if<CGRect>(&value)) {
        // A rect with origin (1, 2) and size 3 by 4 is stored as kind 3 and the text "{{1, 2}, {3,
        // 4}}".
        a.encodeInt64("NS.special", kRect);
        a.encode("NS.rectval", NSString::fromUTF8(textOfRect(*r)));
    } else if (auto *range = std::get_if<NSRange>(&value)) {
        // A range is stored as two integers rather than text, so decodeValue checks its sign
        // instead of parsing.
        a.encodeInt64("NS.special", kRange);
        a.encodeInt64("NS.rangeval.location", int64_t(range->location));
        a.encodeInt64("NS.rangeval.length", int64_t(range->length));
    } else if (auto *e = std::get_if<UIEdgeInsets>(&value)) {
        a.encodeInt64("NS.special", kEdgeInsets);
        // The order top, left, bottom, right is the order in which decodeValue hands the numbers
        // to UIEdgeInsetsMake.
        a.encode("NS.edgeinsetsval", NSString::fromUTF8("{" + number(e->top) + ", " + number(e->left) + ", " +
                                                        number(e->bottom) + ", " + number(e->right) + "}"));
    } else if (auto *off = std::get_if<UIOffset>(&value)) {
        a.encodeInt64("NS.special", kOffset);
        a.encode("NS.offsetval",
                 NSString::fromUTF8("{" + number(off->horizontal) + ", " + number(off->vertical) + "}"));
    } else if (auto *t = std::get_if<CGAffineTransform>(&value)) {
        a.encodeInt64("NS.special", kAffineTransform);
        // The transform is written in square brackets, which decodeValue has to blank out before
        // numbers() will accept the text.
        a.encode("NS.atval",
                 NSString::fromUTF8("[" + number(t->a) + ", " + number(t->b) + ", " + number(t->c) + ", " +
                                    number(t->d) + ", " + number(t->tx) + ", " + number(t->ty) + "]"));
    } else {
        // Any other boxed type fails the archive with an error carrying its type encoding, and no
        // field is written for it.
        a.failWithError(
            NSError::make(NSCocoaErrorDomain, NSKeyedArchiveInvalidArgumentError,
                          std::string("a boxed value of type ") + v->objCType() + " cannot be archived"));
    }
}
Ref<NSObject> decodeValue(NSKeyedUnarchiver &u, Class cls) {
    // The hook lookup also brings subclasses of NSValue here. They are refused because the cases
    // below build plain NSValue objects, which would not be of the class the archive names.
    if (cls != NSValue::class_()) {
        u.fail(std::string("records of class ") + cls->name() + " are not boxed values");
        return nullptr;
    }
    auto textOf = [&](const char *key) { return u.decodeText(key).value_or(""); };
    // Six is the largest count read into this buffer, for the affine transform; a kind with more
    // numbers needs a larger one.
    double n[6];
    // A case returns as soon as its payload is good. Breaking out means the payload was refused
    // and leads to the shared failure after the switch.
    switch (u.decodeInt64("NS.special")) {
    case kPoint: {
        CGPoint p;
        if (parsePoint(textOf("NS.pointval"), p)) return NSValue::valueWithCGPoint(p);
        break;
    }
    case kSize: {
        CGSize s;
        if (parseSize(textOf("NS.sizeval"), s)) return NSValue::valueWithCGSize(s);
        break;
    }
    case kRect: {
        CGRect r;
        if (parseRect(textOf("NS.rectval"), r)) return NSValue::valueWithCGRect(r);
        break;
    }
    case kRange: {
        int64_t location = u.decodeInt64("NS.rangeval.location"),
                length = u.decodeInt64("NS.rangeval.length");
        // The signs are tested before the casts, as a negative number such as -1 would wrap to a
        // huge unsigned location or length.
        if (location >= 0 && length >= 0)
            return NSValue::valueWithRange(NSMakeRange(NSUInteger(location), NSUInteger(length)));
        break;
    }
    case kEdgeInsets:
        if (numbers(textOf("NS.edgeinsetsval"), n, 4))
            return NSValue::valueWithUIEdgeInsets(UIEdgeInsetsMake(n[0], n[1], n[2], n[3]));
        break;
    case kOffset:
        if (numbers(textOf("NS.offsetval"), n, 2))
            return NSValue::valueWithUIOffset(UIOffsetMake(n[0], n[1]));
        break;
    case kAffineTransform: {
        // numbers() takes only braces, commas and spaces as separators, so the brackets become
        // spaces in this local copy. "[1, 0, 0, 1, 5, 6]" then gives a=1, b=0, c=0, d=1, tx=5,
        // ty=6.
        std::string text = textOf("NS.atval");
        for (char &c : text)
            if (c == '[' || c == ']') c = ' ';
        if (numbers(text, n, 6))
            return NSValue::valueWithCGAffineTransform(
                CGAffineTransformMake(n[0], n[1], n[2], n[3], n[4], n[5]));
        break;
    }
    // This returns directly instead of breaking, so that an unknown kind is not reported as badly
    // formed text.
    default: u.fail("a boxed value of an unknown kind"); return nullptr;
    }
    u.fail("a boxed value's text is not in its form");
    return nullptr;
}

void registerFoundationHooks(std::unordered_map<std::string, ArchivingHook> &hooks) {
    // The map is filled directly, not through registerArchivingHook, because this runs while
    // registry() is still initialising its static and calling back into registry() would re-enter
    // that initialisation. Mutable classes need no entries, as the lookup climbs to these names.
    hooks["NSArray"] = {encodeArray, decodeArray};
    hooks["NSDictionary"] = {encodeDictionary, decodeDictionary};
    hooks["NSSet"] = {encodeSet, decodeSet};
    // NSNull has no state, so nothing is written and decoding returns the shared instance, which
    // keeps comparisons by identity working.
    hooks["NSNull"] = {
        [](NSObject *, NSKeyedArchiver &) {},
        [](NSKeyedUnarchiver &, Class) -> Ref<NSObject> { return Ref<NSObject>(NSNull::null()); }};
    hooks["NSString"] = {[](NSObject *o, NSKeyedArchiver &a) {
                             a.encodeText("NS.string", static_cast<NSString *>(o)->utf8());
                         },
                         [](NSKeyedUnarchiver &u, Class cls) -> Ref<NSObject> {
                             auto text = u.decodeText("NS.string");
                             Ref<NSString> s = NSString::fromUTF8(text.value_or(""));
                             if (!s) return nullptr;
                             // The string is first made immutable and copied only when the archive
                             // names NSMutableString or a subclass of it.
                             if (cls->isSubclassOfClass(NSMutableString::class_())) return s->mutableCopy();
                             return s;
                         }};
    hooks["NSData"] = {[](NSObject *o, NSKeyedArchiver &a) {
                           // The field receives a plain NSData made from the object, not the
                           // object itself, which may be an NSMutableData.
                           a.encode("NS.data", NSData::dataWithData(static_cast<NSData *>(o)));
                       },
                       [](NSKeyedUnarchiver &u, Class cls) -> Ref<NSObject> {
                           Ref<NSData> d = pavo::objc::cast<NSData>(u.decode("NS.data"));
                           if (!d) return nullptr;
                           if (cls->isSubclassOfClass(NSMutableData::class_())) return d->mutableCopy();
                           // The result is made from the nested data object by dataWithData; only
                           // a mutable class takes the mutableCopy path above.
                           return NSData::dataWithData(d);
                       }};
    hooks["NSDate"] = {[](NSObject *o, NSKeyedArchiver &a) {
                           // The date is kept as a double of seconds from the reference date, so
                           // fractions of a second are stored too.
                           a.encodeDouble("NS.time",
                                          static_cast<NSDate *>(o)->timeIntervalSinceReferenceDate());
                       },
                       [](NSKeyedUnarchiver &u, Class) -> Ref<NSObject> {
                           double t = u.decodeDouble("NS.time");
                           // An infinite or NaN time names no moment, so the record is refused
                           // with nil.
                           if (!std::isfinite(t)) return nullptr;
                           return NSDate::dateWithTimeIntervalSinceReferenceDate(t);
                       }};
    hooks["NSValue"] = {encodeValue, decodeValue};
    hooks["NSURL"] = {[](NSObject *o, NSKeyedArchiver &a) {
                          auto *url = static_cast<NSURL *>(o);
                          // Base and relative text are stored separately, so the decoded URL keeps
                          // that split instead of becoming one absolute URL.
                          a.encode("NS.base", url->baseURL());
                          a.encode("NS.relative", url->relativeString());
                      },
                      [](NSKeyedUnarchiver &u, Class) -> Ref<NSObject> {
                          Ref<NSObject> base = u.decode("NS.base");
                          Ref<NSString> relative = pavo::objc::cast<NSString>(u.decode("NS.relative"));
                          // The base may be absent but must be a URL if present. This dynamic_cast
                          // is what makes the static_cast below valid; casting a null base just
                          // gives null.
                          if (!relative || (base && !dynamic_cast<NSURL *>(base.get()))) {
                              u.fail("a URL record lacks its text or has a base that is no URL");
                              return nullptr;
                          }
                          Ref<NSURL> url =
                              NSURL::URLWithString_relativeToURL(relative, static_cast<NSURL *>(base.get()));
                          // The failure is only recorded here; the null url returned next is what
                          // refuses the record.
                          if (!url) u.fail("a URL record's text is not a URL");
                          return url;
                      }};
    hooks["NSUUID"] = {[](NSObject *o, NSKeyedArchiver &a) {
                           auto &b = static_cast<NSUUID *>(o)->bytes();
                           a.encodeBytes_length_forKey(b.data(), b.size(), "NS.uuidbytes"_ns);
                       },
                       [](NSKeyedUnarchiver &u, Class) -> Ref<NSObject> {
                           Ref<NSData> d = pavo::objc::cast<NSData>(u.decode("NS.uuidbytes"));
                           // initWithUUIDBytes receives a pointer without a length, so the size
                           // must be checked first or a short record would be read past its end.
                           if (!d || d->length() != 16) {
                               u.fail("a UUID record does not hold 16 bytes");
                               return nullptr;
                           }
                           return NSUUID::alloc()->initWithUUIDBytes(d->bytes());
                       }};
    hooks["NSError"] = {[](NSObject *o, NSKeyedArchiver &a) {
                            auto *e = static_cast<NSError *>(o);
                            a.encode("NSDomain", e->domain());
                            a.encodeInt64("NSCode", e->code());
                            a.encode("NSUserInfo", e->userInfo());
                        },
                        [](NSKeyedUnarchiver &u, Class) -> Ref<NSObject> {
                            Ref<NSString> domain = pavo::objc::cast<NSString>(u.decode("NSDomain"));
                            Ref<NSObject> info = u.decode("NSUserInfo");
                            // The domain is required and the user info optional, but info of
                            // another class is refused before the static_cast below relies on its
                            // type.
                            if (!domain || (info && !dynamic_cast<NSDictionary *>(info.get())))
                                return nullptr;
                            return NSError::errorWithDomain_code_userInfo(
                                domain, u.decodeInt64("NSCode"), static_cast<NSDictionary *>(info.get()));
                        }};
}

// lock guards every access to hooks once registry() has returned; the initial filling happens
// before any other thread can reach the object.
struct Registry {
    std::mutex lock;
    std::unordered_map<std::string, ArchivingHook> hooks;
};

Registry &registry() {
    // A function-local static is initialised once even if several threads arrive together. As the
    // Foundation hooks are in place by then, a later registration under one of their names
    // replaces the built-in pair. The object is never destroyed, so it stays usable during static
    // destruction.
    static Registry *r = [] {
        auto *made = new Registry; // a documented singleton, never freed
        registerFoundationHooks(made->hooks);
        return made;
    }();
    return *r;
}

} // namespace

void registerArchivingHook(const std::string &className, ArchivingHook hook) {
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    // Registering a name again replaces its hook, for that class and for subclasses that have no
    // nearer one.
    r.hooks[className] = std::move(hook);
}

const ArchivingHook *archivingHookFor(Class cls) {
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    // For NSMutableString the first name misses and its superclass NSString matches. A hook
    // registered under "NSMutableString" itself would be found first.
    for (Class c = cls; c; c = c->superclass()) {
        auto it = r.hooks.find(c->name());
        // The pointer is used after the lock is released; unordered_map does not move its elements
        // when it grows, so later registrations of other classes leave it valid.
        if (it != r.hooks.end()) return &it->second; // entries are never removed, only replaced
    }
    return nullptr;
}

std::vector<std::string> classChain(Class cls) {
    // For NSMutableArray this gives "NSMutableArray", "NSArray", "NSObject".
    std::vector<std::string> names;
    for (Class c = cls; c; c = c->superclass())
        names.push_back(c->name());
    return names;
}

bool isFoundationArchiveClass(const std::string &name) {
    // Only exact names match. Unlike archivingHookFor this does not climb to superclasses, so
    // mutable classes are listed themselves and an application's subclass of NSArray is not
    // included.
    static const std::unordered_set<std::string> names = {"NSString",
                                                          "NSMutableString",
                                                          "NSNumber",
                                                          "NSData",
                                                          "NSMutableData",
                                                          "NSDate",
                                                          "NSNull",
                                                          "NSArray",
                                                          "NSMutableArray",
                                                          "NSDictionary",
                                                          "NSMutableDictionary",
                                                          "NSSet",
                                                          "NSMutableSet",
                                                          "NSValue",
                                                          "NSUUID",
                                                          "NSError",
                                                          "NSURL"};
    return names.count(name) != 0;
}

std::string textOfPoint(CGPoint p) {
    // The point (1, 2.5) gives "{1, 2.5}".
    return "{" + number(p.x) + ", " + number(p.y) + "}";
}
std::string textOfSize(CGSize s) {
    return "{" + number(s.width) + ", " + number(s.height) + "}";
}
std::string textOfRect(CGRect r) {
    // The nested forms give origin before size, the order in which parseRect takes its four
    // numbers.
    return "{" + textOfPoint(r.origin) + ", " + textOfSize(r.size) + "}";
}

bool parsePoint(const std::string &text, CGPoint &p) {
    // Parsing goes into a local array so that p stays unchanged when the text is refused;
    // parseSize and parseRect do the same.
    double n[2];
    if (!numbers(text, n, 2)) return false;
    p = {n[0], n[1]};
    return true;
}
bool parseSize(const std::string &text, CGSize &s) {
    double n[2];
    if (!numbers(text, n, 2)) return false;
    s = {n[0], n[1]};
    return true;
}
bool parseRect(const std::string &text, CGRect &r) {
    double n[4];
    if (!numbers(text, n, 4)) return false;
    r = CGRectMake(n[0], n[1], n[2], n[3]);
    return true;
}

} // namespace pavo::foundation
