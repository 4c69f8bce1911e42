// Keyed archives: an object graph as a property list in the platform's layout
// ("$archiver" "NSKeyedArchiver", "$version" 100000, "$top" {"root": UID},
// "$objects" with "$null" at index 0). Strings, numbers and data sit in
// "$objects" as themselves; every other object is a record (a dictionary) whose
// "$class" names a class entry {"$classname", "$classes"}, written once per class.
//
// What a class writes is its archiving hook (ArchivingHooks.h); the Foundation
// classes and boxed geometry come with theirs. An object takes its slot before
// its members are written and its class entry follows them, so the root is UID 1.
// A graph that refers back to an object still being written is refused: the
// reader could not rebuild it.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/foundation/PropertyListNodes.h"

#include <string>
#include <unordered_map>
#include <vector>

class NSError;

extern NSString *const NSKeyedArchiveRootObjectKey; // "root"

class NSKeyedArchiver : public NSObject {
    PAVO_OBJC_CLASS(NSKeyedArchiver, NSObject)
  public:
    NSKeyedArchiver() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSKeyedArchiver> &b);

    // nil with an error (NSCocoaErrorDomain 4863) when something in the graph
    // has no archiving hook or the graph has a cycle.
    static Ref<NSData> archivedDataWithRootObject_requiringSecureCoding_error(NSObject *root, BOOL secure,
                                                                              Ref<NSError> *error);
    static Ref<NSData> archivedDataWithRootObject(NSObject *root);

    Ref<NSKeyedArchiver> initRequiringSecureCoding(BOOL secure);
    // Binary unless set (XML is for reading by people).
    void setOutputFormat(NSPropertyListFormat format) { format_ = format; }
    NSPropertyListFormat outputFormat() const { return format_; }

    // Members of the record being written (or of "$top" outside any record).
    void encodeObject_forKey(NSObject *object, NSString *key);
    void encodeBool_forKey(BOOL value, NSString *key);
    void encodeInt32_forKey(int32_t value, NSString *key) { encodeInt64_forKey(value, key); }
    void encodeInt64_forKey(int64_t value, NSString *key);
    void encodeInteger_forKey(NSInteger value, NSString *key) { encodeInt64_forKey(value, key); }
    void encodeDouble_forKey(double value, NSString *key);
    void encodeFloat_forKey(float value, NSString *key) { encodeDouble_forKey(value, key); }
    void encodeBytes_length_forKey(const uint8_t *bytes, NSUInteger length, NSString *key);
    // Geometry as the platform's text forms ("{x, y}", "{{x, y}, {w, h}}").
    void encodeCGPoint_forKey(CGPoint value, NSString *key);
    void encodeCGSize_forKey(CGSize value, NSString *key);
    void encodeCGRect_forKey(CGRect value, NSString *key);
    // A list of objects as an array of references (as "NS.objects" is stored).
    void encodeObjects_forKey(const std::vector<Ref<NSObject>> &objects, NSString *key);
    // C++ convenience for hooks: keys as plain text.
    void encode(const char *key, NSObject *object);
    void encodeObjects(const char *key, const std::vector<Ref<NSObject>> &objects);
    void encodeInt64(const char *key, int64_t value);
    void encodeDouble(const char *key, double value);
    void encodeBool(const char *key, bool value);
    void encodeText(const char *key, const std::string &text); // inline string member

    // Stops the archive with an error; later encodes do nothing.
    void failWithError(Ref<NSError> error);
    NSError *error() const { return error_.get(); }
    // The archive; nil when writing failed.
    void finishEncoding();
    Ref<NSData> encodedData();

  private:
    // The reference (UID) of an object, writing it first when needed.
    uint64_t referenceTo(NSObject *object);
    uint64_t plainReference(plist_t node, const std::string &dedupKey);
    uint64_t classReference(NSObject *object);
    void setMember(const char *key, plist_t node);
    void fail(const std::string &message);

    NSPropertyListFormat format_ = NSPropertyListBinaryFormat_v1_0;
    std::vector<pavo::foundation::PlistNode> objects_;       // "$objects"; a null node is a reserved slot
    pavo::foundation::PlistNode top_;                        // "$top"
    std::vector<plist_t> records_;                           // records being written, innermost last
    std::unordered_map<const NSObject *, uint64_t> written_; // objects already given a slot
    std::unordered_map<const NSObject *, bool> inProgress_;
    std::unordered_map<std::string, uint64_t> shared_; // plain strings and class entries by content
    std::vector<Ref<NSObject>> keepAlive_;             // keeps written objects' addresses unique
    Ref<NSError> error_;
    Ref<NSData> data_;
    bool finished_ = false;
    int depth_ = 0;
};
