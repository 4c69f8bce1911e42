/*
 * Rebuilds objects from a keyed archive on demand, beginning at a key of the top dictionary.
 * initForReadingFromData_error parses the bytes, checks the outer layout and sizes the per-slot
 * tables, and must succeed before anything is decoded. Decode calls look their key up in the
 * innermost open record; references go on to objectAt, which checks the class and runs its hook,
 * and the hook calls back into the decode methods. A finished slot is kept and reused. The first
 * error sticks, and object lookups return null from then on.
 */
#include "platform/foundation/NSKeyedUnarchiver.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSSet.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cmath>
#include <cstdlib>

PAVO_OBJC_REGISTER(NSKeyedUnarchiver)

using namespace pavo::foundation;

namespace {
std::string nodeText(plist_t node) {
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length); // by length: the copying getter asserts
    return text ? std::string(text, length) : std::string();
}
// Accepts a null node, so the result of a failed lookup can be tested without a separate check.
bool isType(plist_t node, plist_type type) {
    return node && plist_get_node_type(node) == type;
}
} // namespace

void NSKeyedUnarchiver::registerClass(pavo::objc::ClassBuilder<NSKeyedUnarchiver> &b) {
    b.method("containsValueForKey:", &NSKeyedUnarchiver::containsValueForKey)
        .method("decodeObjectForKey:", &NSKeyedUnarchiver::decodeObjectForKey)
        .method("decodeBoolForKey:", &NSKeyedUnarchiver::decodeBoolForKey)
        .method("decodeIntegerForKey:", &NSKeyedUnarchiver::decodeIntegerForKey)
        .method("decodeDoubleForKey:", &NSKeyedUnarchiver::decodeDoubleForKey);
}

// The classes do two jobs: they widen what records may hold, and they limit what the root may be.
// Set members that are not classes are skipped, and if none remain the root's type is not limited.
Ref<NSObject> NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(NSSet *classes, NSData *data,
                                                                          Ref<NSError> *error) {
    Ref<NSKeyedUnarchiver> u = alloc()->initForReadingFromData_error(data, error);
    if (!u) return nullptr;
    std::vector<Class> roots;
    if (classes)
        for (auto &c : *classes)
            if (auto *cls = dynamic_cast<pavo::objc::ClassRecord *>(c.get())) {
                u->allowClass(cls);
                roots.push_back(cls);
            }
    Ref<NSObject> root = u->decodeTopLevelObjectForKey_error(NSKeyedArchiveRootObjectKey, error);
    if (!root || roots.empty()) return root;
    // Needed besides the check in objectAt, which lets plain values and Foundation classes through
    // unlisted. If only class A was asked for and the root is a string, it decodes without error
    // and is refused here.
    for (Class cls : roots)
        if (root->isKindOfClass(cls)) return root;
    u->fail(std::string("value for key 'root' was of unexpected class '") + root->getClass()->name() + "'");
    setError(error, u->error_);
    return nullptr;
}

Ref<NSObject> NSKeyedUnarchiver::unarchivedObjectOfClass_fromData_error(Class cls, NSData *data,
                                                                        Ref<NSError> *error) {
    // The temporary set lives until the call returns, so the raw pointer stays valid. A null class
    // puts no limit on the root.
    return unarchivedObjectOfClasses_fromData_error(cls ? NSSet::setWithObjects({cls}).get() : nullptr, data,
                                                    error);
}

// Here the names only widen what records may hold. The root is not compared with them, so a plain
// string as root is returned as well.
Ref<NSObject> NSKeyedUnarchiver::unarchivedObject(NSData *data, const std::vector<std::string> &allowed,
                                                  Ref<NSError> *error) {
    Ref<NSKeyedUnarchiver> u = alloc()->initForReadingFromData_error(data, error);
    if (!u) return nullptr;
    for (auto &name : allowed)
        u->allowClassNamed(name);
    return u->decodeTopLevelObjectForKey_error(NSKeyedArchiveRootObjectKey, error);
}

Ref<NSKeyedUnarchiver> NSKeyedUnarchiver::initForReadingFromData_error(NSData *data, Ref<NSError> *error) {
    std::string problem;
    PlistSyntax syntax = PlistSyntax::Binary;
    root_ = data ? parsePlist(data->view(), &syntax, problem) : nullptr;
    // XML property lists have no reference type of their own, while objectAt and decodeObjects
    // accept only PLIST_UID nodes, so this has to happen before any lookup.
    if (root_ && syntax == PlistSyntax::XML) restoreXMLReferences(root_.get());
    if (!data) problem = "no data";
    if (root_) {
        plist_t archiver = plist_dict_get_item(root_.get(), "$archiver");
        if (!isType(root_.get(), PLIST_DICT))
            problem = "the archive is not a dictionary";
        else if (!isType(archiver, PLIST_STRING) || nodeText(archiver) != "NSKeyedArchiver")
            problem = "the archive does not name NSKeyedArchiver";
        else {
            // Both pointers are borrowed from the tree root_ owns and are valid only as long as it
            // is.
            objects_ = plist_dict_get_item(root_.get(), "$objects");
            top_ = plist_dict_get_item(root_.get(), "$top");
            if (!isType(objects_, PLIST_ARRAY) || !isType(top_, PLIST_DICT))
                problem = "the archive lacks \"$objects\" or \"$top\"";
        }
    } else if (problem.empty()) {
        problem = "not a property list";
    }
    if (!problem.empty() || !root_) {
        setError(error,
                 NSError::make(NSCocoaErrorDomain, NSCoderReadCorruptError,
                               "The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the "
                               "correct format. (" +
                                   problem + ")"));
        return nullptr;
    }
    count_ = plist_array_get_size(objects_);
    decoded_.assign(count_, nullptr);
    // One entry per slot: 0 is untouched, 1 is being decoded, 2 is finished with its object in
    // decoded_.
    state_.assign(count_, 0);
    return Ref<NSKeyedUnarchiver>(this);
}

void NSKeyedUnarchiver::allowClass(Class cls) {
    if (cls) allowed_.push_back(cls);
}

void NSKeyedUnarchiver::allowClassNamed(const std::string &name) {
    // A name with no registered class gives null, which allowClass ignores.
    allowClass(pavo::objc::classNamed(name));
}

// Foundation archive classes pass by name without being listed. For the rest, allowing a class
// also admits its subclasses.
bool NSKeyedUnarchiver::isAllowed(Class cls) const {
    if (isFoundationArchiveClass(cls->name())) return true;
    for (Class a : allowed_)
        if (cls->isSubclassOfClass(a)) return true;
    return false;
}

void NSKeyedUnarchiver::failWithError(Ref<NSError> error) {
    if (!error_) error_ = std::move(error);
}

void NSKeyedUnarchiver::fail(const std::string &message, NSInteger code) {
    // The innermost failure is reported first, so it is the one kept when enclosing records fail
    // in turn.
    if (error_) return;
    error_ = NSError::make(
        NSCocoaErrorDomain, code,
        "The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the correct format. (" +
            message + ")");
}

// Inside a hook the key is looked up in that hook's record, otherwise in the top dictionary. Null
// means the key is absent or no archive has been loaded.
plist_t NSKeyedUnarchiver::member(const char *key) const {
    if (!top_ || !key) return nullptr;
    plist_t record = records_.empty() ? top_ : records_.back();
    return plist_dict_get_item(record, key);
}

// A null result has two meanings, told apart by name: it is cleared when the entry has no
// "$classname", and holds the class name when that class is unknown or not allowed. Only
// "$classname" decides; the "$classes" list is not consulted.
Class NSKeyedUnarchiver::allowedClassFor(plist_t entry, std::string &name) {
    plist_t classname = isType(entry, PLIST_DICT) ? plist_dict_get_item(entry, "$classname") : nullptr;
    if (!isType(classname, PLIST_STRING)) {
        name.clear();
        return nullptr;
    }
    name = nodeText(classname);
    Class cls = pavo::objc::classNamed(name);
    if (!cls || !isAllowed(cls)) return nullptr;
    return cls;
}

Ref<NSObject> NSKeyedUnarchiver::objectAt(uint64_t uid) {
    // Reference 0 is an archived null, not a failure, so callers must look at error_ to tell the
    // two apart.
    if (error_ || uid == 0) return nullptr;
    // Has to precede the state_ and decoded_ lookups, which are indexed by uid. It also keeps the
    // later cast to uint32_t from losing bits, since count_ comes from a 32-bit array size.
    if (uid >= count_) {
        fail("a reference points past the archive's objects");
        return nullptr;
    }
    // Handing back the same object keeps sharing intact: two references to slot 5 give one object.
    if (state_[uid] == 2) return decoded_[uid];
    // Reached when a hook leads back to its own record, for example slot 1 referring to 4 and 4 to
    // 1.
    if (state_[uid] == 1) {
        fail("the archive's references form a cycle");
        return nullptr;
    }
    plist_t node = plist_array_get_item(objects_, uint32_t(uid));
    if (!isType(node, PLIST_DICT)) {
        std::string problem;
        // Arrays are not converted, so problem stays empty and the general message below is used.
        Ref<NSObject> plain = isType(node, PLIST_ARRAY) ? nullptr : objectFromPlistNode(node, 0, problem);
        if (!plain) {
            fail(problem.empty() ? "an archived object is neither a value nor a record" : problem);
            return nullptr;
        }
        state_[uid] = 2;
        decoded_[uid] = plain;
        return plain;
    }
    plist_t classRef = plist_dict_get_item(node, "$class");
    if (!isType(classRef, PLIST_UID)) {
        fail("an archived record has no \"$class\"");
        return nullptr;
    }
    uint64_t classUID = 0;
    plist_get_uid_val(classRef, &classUID);
    // Slot 0 holds "$null", so it cannot be a class entry either.
    if (classUID == 0 || classUID >= count_) {
        fail("a record's \"$class\" points past the archive's objects");
        return nullptr;
    }
    std::string name;
    // The class is settled before its hook is looked up, so no hook runs for a class that is not
    // allowed.
    Class cls = allowedClassFor(plist_array_get_item(objects_, uint32_t(classUID)), name);
    if (!cls) {
        fail(name.empty() ? "a record's class entry has no \"$classname\""
                          : "value of unexpected class '" + name + "': it is not among the allowed classes");
        return nullptr;
    }
    const ArchivingHook *hook = archivingHookFor(cls);
    if (!hook || !hook->decode) {
        fail("cannot decode object of class (" + name + ")");
        return nullptr;
    }
    if (depth_ >= kMaxDepth) {
        fail("the archive is nested too deeply");
        return nullptr;
    }
    // Must be set before the hook runs, or a cycle would recurse until the depth limit. After a
    // failure it stays 1, which no longer matters because error_ ends later calls at the top.
    state_[uid] = 1;
    records_.push_back(node);
    ++depth_;
    Ref<NSObject> made;
    try {
        made = hook->decode(*this, cls);
    } catch (const NSException &e) {
        fail(e.reason());
        made = nullptr;
    }
    --depth_;
    records_.pop_back();
    // A hook may return an object even though one of its members failed; that object is dropped.
    if (error_) return nullptr;
    // A hook that returns null without an error is made to fail, so its result cannot pass for an
    // archived null.
    if (!made) {
        fail("the record of class " + name + " could not be decoded");
        return nullptr;
    }
    state_[uid] = 2;
    decoded_[uid] = made;
    return made;
}

// Follows a reference, or converts a value stored inline. Null without an error means the key was
// missing or the reference was 0.
Ref<NSObject> NSKeyedUnarchiver::objectFromMember(plist_t node) {
    if (error_ || !node) return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return objectAt(uid);
    }
    case PLIST_ARRAY:
    case PLIST_DICT: fail("a record member holds a container where a reference belongs"); return nullptr;
    default: {
        std::string problem;
        Ref<NSObject> plain = objectFromPlistNode(node, 0, problem);
        if (!plain) fail(problem);
        return plain;
    }
    }
}

BOOL NSKeyedUnarchiver::containsValueForKey(NSString *key) const {
    return key && contains(key->UTF8String());
}

bool NSKeyedUnarchiver::contains(const char *key) const {
    // A key holding reference 0 counts as present, although decode returns null for it.
    return member(key) != nullptr;
}

Ref<NSObject> NSKeyedUnarchiver::decodeObjectForKey(NSString *key) {
    return key ? decode(key->UTF8String()) : nullptr;
}

Ref<NSObject> NSKeyedUnarchiver::decode(const char *key) {
    return objectFromMember(member(key));
}

// Checks the object after it is built and does not add to the allowed classes. A null set skips
// the check, while an empty set refuses every object.
Ref<NSObject> NSKeyedUnarchiver::decodeObjectOfClasses_forKey(NSSet *classes, NSString *key) {
    Ref<NSObject> object = decodeObjectForKey(key);
    if (!object || !classes) return object;
    for (auto &c : *classes)
        if (auto *cls = dynamic_cast<pavo::objc::ClassRecord *>(c.get()))
            if (object->isKindOfClass(cls)) return object;
    fail("value for key '" + key->utf8() + "' was of unexpected class '" + object->getClass()->name() + "'");
    return nullptr;
}

// nullopt means failure, and a missing member is one; an empty list comes back as an empty vector.
// Archived nulls keep their place as null elements.
std::optional<std::vector<Ref<NSObject>>> NSKeyedUnarchiver::decodeObjects(const char *key) {
    plist_t node = member(key);
    if (error_) return std::nullopt;
    if (!isType(node, PLIST_ARRAY)) {
        fail(std::string("the member \"") + key + "\" is not a list of references");
        return std::nullopt;
    }
    uint32_t n = plist_array_get_size(node);
    std::vector<Ref<NSObject>> out;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        plist_t item = plist_array_get_item(node, i);
        if (!isType(item, PLIST_UID)) {
            fail(std::string("the member \"") + key + "\" holds something other than references");
            return std::nullopt;
        }
        uint64_t uid = 0;
        plist_get_uid_val(item, &uid);
        out.push_back(objectAt(uid));
        // A null element alone proves nothing, so error_ decides whether the reference failed.
        if (error_) return std::nullopt;
    }
    return out;
}

int64_t NSKeyedUnarchiver::decodeInt64(const char *key) const {
    plist_t node = member(key);
    if (error_ || !node) return 0;
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return static_cast<int64_t>(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        // The limits lie just inside the int64_t range of about 9.223e18, because casting a double
        // beyond that range is undefined. So 9.21e18 gives 0, and 2.9 is cut to 2.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return 0;
        return int64_t(d);
    }
    case PLIST_BOOLEAN: return plist_bool_val_is_true(node) ? 1 : 0;
    default: return 0;
    }
}

double NSKeyedUnarchiver::decodeDouble(const char *key) const {
    plist_t node = member(key);
    if (error_ || !node) return 0;
    if (isType(node, PLIST_REAL)) {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    // Goes through the signed value, so an archived -1 reads as -1.0 and not as about 1.8e19.
    if (isType(node, PLIST_UINT)) return double(decodeInt64(key));
    return 0;
}

bool NSKeyedUnarchiver::decodeBool(const char *key) const {
    plist_t node = member(key);
    if (isType(node, PLIST_BOOLEAN)) return plist_bool_val_is_true(node);
    // Integers other than 0 count as true. Reals are truncated first, so 0.5 reads as false.
    return decodeInt64(key) != 0;
}

BOOL NSKeyedUnarchiver::decodeBoolForKey(NSString *key) const {
    return key && decodeBool(key->UTF8String());
}
int64_t NSKeyedUnarchiver::decodeInt64ForKey(NSString *key) const {
    return key ? decodeInt64(key->UTF8String()) : 0;
}
double NSKeyedUnarchiver::decodeDoubleForKey(NSString *key) const {
    return key ? decodeDouble(key->UTF8String()) : 0;
}

// Reads both forms the archiver writes: the inline string of encodeText and the reference that
// encodeObject_forKey leaves for a string. Any other kind of value gives nullopt.
std::optional<std::string> NSKeyedUnarchiver::decodeText(const char *key) {
    plist_t node = member(key);
    if (!node || error_) return std::nullopt;
    if (isType(node, PLIST_STRING)) return nodeText(node);
    Ref<NSObject> object = objectFromMember(node);
    if (auto *s = dynamic_cast<NSString *>(object.get())) return s->utf8();
    return std::nullopt;
}

CGPoint NSKeyedUnarchiver::decodeCGPointForKey(NSString *key) {
    // Starts at zero, so a null key or a missing member yields {0, 0} without an error.
    CGPoint p{};
    if (auto text = key ? decodeText(key->UTF8String()) : std::nullopt) parsePoint(*text, p);
    return p;
}
CGSize NSKeyedUnarchiver::decodeCGSizeForKey(NSString *key) {
    CGSize s{};
    if (auto text = key ? decodeText(key->UTF8String()) : std::nullopt) parseSize(*text, s);
    return s;
}
CGRect NSKeyedUnarchiver::decodeCGRectForKey(NSString *key) {
    CGRect r{};
    if (auto text = key ? decodeText(key->UTF8String()) : std::nullopt) parseRect(*text, r);
    return r;
}

Ref<NSObject> NSKeyedUnarchiver::decodeTopLevelObjectForKey_error(NSString *key, Ref<NSError> *error) {
    Ref<NSObject> object;
    try {
        object = decodeObjectForKey(key);
        // Inside a record a null member is acceptable, but at the top a missing key and a
        // reference of 0 both count as value not found.
        if (!object && !error_)
            fail("the archive has no object for key '" + key->utf8() + "'", NSCoderValueNotFoundError);
    } catch (const std::exception &e) {
        fail(e.what());
    }
    // Any recorded error discards the object, and since errors stick, later calls on the same
    // decoder fail as well.
    if (error_) {
        setError(error, error_);
        return nullptr;
    }
    return object;
}
