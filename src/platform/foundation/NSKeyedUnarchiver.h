// Reads keyed archives (see NSKeyedArchiver.h). Only classes on the allow-list
// are made: the Foundation value classes are always allowed (strings, numbers,
// data, dates, null, arrays, dictionaries, sets, values, UUIDs, errors, URLs); any
// other class must be named by the caller (a subclass of a named class passes
// too) and must have an archiving hook. An archive naming another class is
// refused before anything of that class is made. Objects referred to twice are
// decoded once and shared; references that loop are refused, as are truncated,
// mistyped or oversized archives. Failures give nil and an NSCocoaErrorDomain
// error 4864 (corrupt) or 4865 (missing value), never an exception.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/PropertyListNodes.h"

#include <optional>
#include <string>
#include <vector>

class NSData;
class NSError;
class NSSet;

class NSKeyedUnarchiver : public NSObject {
    PAVO_OBJC_CLASS(NSKeyedUnarchiver, NSObject)
  public:
    NSKeyedUnarchiver() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSKeyedUnarchiver> &b);

    // Deepest nesting of records while decoding.
    static constexpr int kMaxDepth = 256;

    // The root object, when it and everything in it is allowed.
    static Ref<NSObject> unarchivedObjectOfClasses_fromData_error(NSSet *classes, NSData *data,
                                                                  Ref<NSError> *error);
    static Ref<NSObject> unarchivedObjectOfClass_fromData_error(Class cls, NSData *data, Ref<NSError> *error);
    // C++ convenience: allowed classes by name.
    static Ref<NSObject> unarchivedObject(NSData *data, const std::vector<std::string> &allowed,
                                          Ref<NSError> *error);

    // nil with an error when the bytes are no keyed archive.
    Ref<NSKeyedUnarchiver> initForReadingFromData_error(NSData *data, Ref<NSError> *error);
    // Allowed classes beyond the Foundation ones.
    void allowClass(Class cls);
    void allowClassNamed(const std::string &name);

    // Members of the record being read (or of "$top" outside any record).
    BOOL containsValueForKey(NSString *key) const;
    Ref<NSObject> decodeObjectForKey(NSString *key);
    // As decodeObjectForKey:, and an error when the object is of none of `classes`.
    Ref<NSObject> decodeObjectOfClasses_forKey(NSSet *classes, NSString *key);
    BOOL decodeBoolForKey(NSString *key) const;
    int64_t decodeInt64ForKey(NSString *key) const;
    int32_t decodeInt32ForKey(NSString *key) const { return int32_t(decodeInt64ForKey(key)); }
    NSInteger decodeIntegerForKey(NSString *key) const { return decodeInt64ForKey(key); }
    double decodeDoubleForKey(NSString *key) const;
    float decodeFloatForKey(NSString *key) const { return float(decodeDoubleForKey(key)); }
    CGPoint decodeCGPointForKey(NSString *key);
    CGSize decodeCGSizeForKey(NSString *key);
    CGRect decodeCGRectForKey(NSString *key);
    // C++ convenience for hooks.
    bool contains(const char *key) const;
    Ref<NSObject> decode(const char *key);
    // An array of references (as "NS.objects"); nothing on a malformed member
    // (with the error set); nil references come back as nil entries.
    std::optional<std::vector<Ref<NSObject>>> decodeObjects(const char *key);
    int64_t decodeInt64(const char *key) const;
    double decodeDouble(const char *key) const;
    bool decodeBool(const char *key) const;
    // Inline text or a referenced string; empty when absent.
    std::optional<std::string> decodeText(const char *key);

    // Stops decoding with an error; later decodes answer nil or 0.
    void failWithError(Ref<NSError> error);
    void fail(const std::string &message, NSInteger code = 4864);
    NSError *error() const { return error_.get(); }
    // The whole decode: the root of "$top" ("root"), checked against the allow-list.
    Ref<NSObject> decodeTopLevelObjectForKey_error(NSString *key, Ref<NSError> *error);

  private:
    plist_t member(const char *key) const;
    Ref<NSObject> objectAt(uint64_t uid);
    Ref<NSObject> objectFromMember(plist_t node);
    Class allowedClassFor(plist_t classEntry, std::string &name);
    bool isAllowed(Class cls) const;

    pavo::foundation::PlistNode root_;
    plist_t objects_ = nullptr; // "$objects"
    plist_t top_ = nullptr;     // "$top"
    uint32_t count_ = 0;
    std::vector<Ref<NSObject>> decoded_;
    std::vector<uint8_t> state_; // 0 unseen, 1 being decoded, 2 done
    std::vector<plist_t> records_;
    std::vector<Class> allowed_;
    Ref<NSError> error_;
    int depth_ = 0;
};
