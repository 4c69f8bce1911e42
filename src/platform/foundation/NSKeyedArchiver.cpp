/*
 * Turns an object graph into a keyed archive, built as a property list tree and serialised at the
 * end. Each encode call makes a node and hands it to setMember, which puts it in the innermost
 * open record, or in the top dictionary when none is open. Objects first pass through referenceTo,
 * which gives them a slot in objects_ and runs their hook; the hook calls back into the same
 * encode methods. The first error sticks and later nodes are freed instead of stored.
 * finishEncoding closes the archiver, so members must be written before it.
 */
#include "platform/foundation/NSKeyedArchiver.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSKeyedArchiver)

NSString *const NSKeyedArchiveRootObjectKey = "root"_ns.leak();

using namespace pavo::foundation;

namespace {
// Bounds the recursion from referenceTo through a hook and back. The root record starts at depth
// 0, so 256 nested records fit and the 257th fails.
constexpr int kMaxWriteDepth = 256;
constexpr const char *kArchiverName = "NSKeyedArchiver";
constexpr uint64_t kArchiveVersion = 100000;

// Strings, numbers and immutable data are stored as themselves.
bool isPlain(const NSObject *object) {
    // Mutable strings and data are turned away although they derive from plain types. They need a
    // record through their hook, and equal mutable strings must not share a slot.
    if (auto *s = dynamic_cast<const NSString *>(object)) return !dynamic_cast<const NSMutableString *>(s);
    if (dynamic_cast<const NSNumber *>(object)) return true;
    if (auto *d = dynamic_cast<const NSData *>(object)) return !dynamic_cast<const NSMutableData *>(d);
    return false;
}
} // namespace

void NSKeyedArchiver::registerClass(pavo::objc::ClassBuilder<NSKeyedArchiver> &b) {
    b.method("encodeObject:forKey:", &NSKeyedArchiver::encodeObject_forKey)
        .method("encodeBool:forKey:", &NSKeyedArchiver::encodeBool_forKey)
        .method("encodeInteger:forKey:", &NSKeyedArchiver::encodeInteger_forKey)
        .method("encodeDouble:forKey:", &NSKeyedArchiver::encodeDouble_forKey)
        .method("finishEncoding", &NSKeyedArchiver::finishEncoding)
        .method("encodedData", &NSKeyedArchiver::encodedData)
        .method("initRequiringSecureCoding:", &NSKeyedArchiver::initRequiringSecureCoding)
        .classMethod("archivedDataWithRootObject:", &NSKeyedArchiver::archivedDataWithRootObject);
}

// data_ is filled only by an error-free finishEncoding, so a failed archive returns null. A null
// root is no failure: its reference is 0, the "$null" slot.
Ref<NSData> NSKeyedArchiver::archivedDataWithRootObject_requiringSecureCoding_error(NSObject *root,
                                                                                    BOOL secure,
                                                                                    Ref<NSError> *error) {
    Ref<NSKeyedArchiver> a = alloc()->initRequiringSecureCoding(secure);
    a->encodeObject_forKey(root, NSKeyedArchiveRootObjectKey);
    a->finishEncoding();
    if (a->error_) setError(error, a->error_);
    return a->data_;
}

Ref<NSData> NSKeyedArchiver::archivedDataWithRootObject(NSObject *root) {
    return archivedDataWithRootObject_requiringSecureCoding_error(root, NO, nullptr);
}

Ref<NSKeyedArchiver> NSKeyedArchiver::initRequiringSecureCoding(BOOL) {
    objects_.clear();
    // Must be the first entry, because referenceTo returns 0 for a null object.
    objects_.emplace_back(plist_new_string("$null"));
    top_.reset(plist_new_dict());
    return Ref<NSKeyedArchiver>(this);
}

void NSKeyedArchiver::fail(const std::string &message) {
    if (error_) return;
    error_ = NSError::make(NSCocoaErrorDomain, NSKeyedArchiveInvalidArgumentError, message);
}

void NSKeyedArchiver::failWithError(Ref<NSError> error) {
    if (!error_) error_ = std::move(error);
}

// Takes ownership of node on both paths: the dictionary adopts it, or it is freed here. Callers
// must not touch it afterwards.
void NSKeyedArchiver::setMember(const char *key, plist_t node) {
    if (!top_) initRequiringSecureCoding(NO);
    if (error_ || finished_) {
        plist_free(node);
        return;
    }
    plist_dict_set_item(records_.empty() ? top_.get() : records_.back(), key, node);
}

// Takes ownership of node and returns its index in objects_. With three entries present, a new
// node gets UID 3; a second node with the same non-empty key is freed and 3 is returned again. An
// empty key skips sharing.
uint64_t NSKeyedArchiver::plainReference(plist_t node, const std::string &dedupKey) {
    if (!dedupKey.empty()) {
        auto it = shared_.find(dedupKey);
        if (it != shared_.end()) {
            plist_free(node);
            return it->second;
        }
    }
    uint64_t uid = objects_.size();
    objects_.emplace_back(node);
    if (!dedupKey.empty()) shared_.emplace(dedupKey, uid);
    return uid;
}

uint64_t NSKeyedArchiver::classReference(NSObject *object) {
    std::vector<std::string> chain = classChain(object->getClass());
    // The key joins the whole chain, so chain {A, B} gives "class", "A" and "B" separated by
    // newlines. String keys start with "s", so the two kinds cannot collide in shared_.
    std::string key = "class";
    for (auto &name : chain)
        key += "\n" + name;
    auto it = shared_.find(key);
    if (it != shared_.end()) return it->second;
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "$classname", plist_new_string(chain.front().c_str()));
    plist_t classes = plist_new_array();
    for (auto &name : chain)
        plist_array_append_item(classes, plist_new_string(name.c_str()));
    plist_dict_set_item(entry, "$classes", classes);
    return plainReference(entry, key);
}

uint64_t NSKeyedArchiver::referenceTo(NSObject *object) {
    if (!object || error_) return 0;
    // A finished object gives its old UID, which keeps shared objects shared. Only one still in
    // progress is refused: A holding B twice is fine, A holding B holding A is not.
    if (auto it = written_.find(object); it != written_.end()) {
        if (inProgress_.count(object)) {
            fail(std::string("the object graph refers back to an object of class ") +
                 object->getClass()->name() + " that is still being archived");
            return 0;
        }
        return it->second;
    }
    if (isPlain(object)) {
        uint64_t uid;
        if (auto *s = dynamic_cast<NSString *>(object)) {
            uid = plainReference(plist_new_string(s->UTF8String()), "s" + s->utf8());
        } else {
            std::string problem;
            PlistNode node = plistNodeFromObject(object, problem);
            if (!node) {
                fail(problem);
                return 0;
            }
            // The empty key means equal numbers or data from different objects get a slot each;
            // only strings are merged by content.
            uid = plainReference(node.release(), "");
        }
        written_.emplace(object, uid);
        // written_ is keyed by address. Without this reference a temporary, such as the string
        // made in encodeCGPoint_forKey, could be freed and its address reused by another object,
        // which would then get the wrong UID.
        keepAlive_.emplace_back(object);
        return uid;
    }
    const ArchivingHook *hook = archivingHookFor(object->getClass());
    if (!hook || !hook->encode) {
        fail(std::string("objects of class ") + object->getClass()->name() + " cannot be archived");
        return 0;
    }
    if (depth_ >= kMaxWriteDepth) {
        fail("the object graph is nested too deeply to archive");
        return 0;
    }
    uint64_t uid = objects_.size();
    objects_.emplace_back(nullptr);
    written_.emplace(object, uid);
    inProgress_.emplace(object, true);
    keepAlive_.emplace_back(object);
    PlistNode record(plist_new_dict());
    // records_ only borrows the pointer; record owns the node until it moves into its slot, and
    // frees it if the hook fails.
    records_.push_back(record.get());
    ++depth_;
    // An NSException becomes the archive's error, and control still reaches the lines that restore
    // depth_, records_ and inProgress_.
    try {
        hook->encode(object, *this);
    } catch (const NSException &e) {
        fail(e.reason());
    }
    --depth_;
    records_.pop_back();
    inProgress_.erase(object);
    // The reserved slot stays null here, which does no harm because finishEncoding stops on error_
    // before it walks objects_.
    if (error_) return 0;
    plist_dict_set_item(record.get(), "$class", plist_new_uid(classReference(object)));
    // Stored by index, since nested encodes may have reallocated objects_ while the hook ran.
    objects_[uid] = std::move(record);
    return uid;
}

void NSKeyedArchiver::encodeObject_forKey(NSObject *object, NSString *key) {
    if (key) encode(key->UTF8String(), object);
}

void NSKeyedArchiver::encode(const char *key, NSObject *object) {
    // Has to come before referenceTo: with objects_ still empty, the first object would take slot
    // 0.
    if (!top_) initRequiringSecureCoding(NO);
    // Nested records are opened and closed inside this call, so setMember then sees the enclosing
    // record again. A null object is still written, as reference 0.
    uint64_t uid = referenceTo(object);
    setMember(key, plist_new_uid(uid));
}

// Order and duplicates are kept, and null elements become reference 0.
void NSKeyedArchiver::encodeObjects(const char *key, const std::vector<Ref<NSObject>> &objects) {
    if (!top_) initRequiringSecureCoding(NO);
    PlistNode list(plist_new_array());
    for (auto &o : objects)
        plist_array_append_item(list.get(), plist_new_uid(referenceTo(o.get())));
    setMember(key, list.release());
}

void NSKeyedArchiver::encodeObjects_forKey(const std::vector<Ref<NSObject>> &objects, NSString *key) {
    if (key) encodeObjects(key->UTF8String(), objects);
}

void NSKeyedArchiver::encodeBool_forKey(BOOL value, NSString *key) {
    if (key) encodeBool(key->UTF8String(), value);
}
void NSKeyedArchiver::encodeInt64_forKey(int64_t value, NSString *key) {
    if (key) encodeInt64(key->UTF8String(), value);
}
void NSKeyedArchiver::encodeDouble_forKey(double value, NSString *key) {
    if (key) encodeDouble(key->UTF8String(), value);
}
void NSKeyedArchiver::encodeBool(const char *key, bool value) {
    setMember(key, plist_new_bool(value));
}
void NSKeyedArchiver::encodeInt64(const char *key, int64_t value) {
    // Negative values keep their bits: -1 is stored as 18446744073709551615, and decodeInt64 casts
    // it back to -1.
    setMember(key, plist_new_uint(static_cast<uint64_t>(value)));
}
void NSKeyedArchiver::encodeDouble(const char *key, double value) {
    setMember(key, plist_new_real(value));
}
void NSKeyedArchiver::encodeText(const char *key, const std::string &text) {
    setMember(key, plist_new_string(text.c_str()));
}

void NSKeyedArchiver::encodeBytes_length_forKey(const uint8_t *bytes, NSUInteger length, NSString *key) {
    if (key) setMember(key->UTF8String(), plist_new_data(reinterpret_cast<const char *>(bytes), length));
}

void NSKeyedArchiver::encodeCGPoint_forKey(CGPoint value, NSString *key) {
    encodeObject_forKey(NSString::fromUTF8(textOfPoint(value)), key);
}
void NSKeyedArchiver::encodeCGSize_forKey(CGSize value, NSString *key) {
    encodeObject_forKey(NSString::fromUTF8(textOfSize(value)), key);
}
void NSKeyedArchiver::encodeCGRect_forKey(CGRect value, NSString *key) {
    encodeObject_forKey(NSString::fromUTF8(textOfRect(value)), key);
}

void NSKeyedArchiver::finishEncoding() {
    if (finished_) return;
    if (!top_) initRequiringSecureCoding(NO);
    // Set before the error check, so a failed archiver is closed too and data_ stays null.
    finished_ = true;
    if (error_) return;
    PlistNode root(plist_new_dict());
    plist_dict_set_item(root.get(), "$archiver", plist_new_string(kArchiverName));
    plist_t objects = plist_new_array();
    // Nodes move over in order, so each one's array index equals the UID handed out for it.
    for (auto &node : objects_)
        plist_array_append_item(objects, node.release());
    objects_.clear();
    plist_dict_set_item(root.get(), "$objects", objects);
    plist_dict_set_item(root.get(), "$top", top_.release());
    plist_dict_set_item(root.get(), "$version", plist_new_uint(kArchiveVersion));
    data_ = NSData::fromBytes(plistToBytes(
        root.get(), format_ == NSPropertyListXMLFormat_v1_0 ? PlistSyntax::XML : PlistSyntax::Binary));
    keepAlive_.clear();
    written_.clear();
}

Ref<NSData> NSKeyedArchiver::encodedData() {
    finishEncoding();
    return data_;
}
