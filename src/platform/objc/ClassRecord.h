// Class records: the runtime's description of a registered class.
//
// A record is itself an object; its class is its metaclass, which holds the class
// methods, and every metaclass's class is the root metaclass. Records are built
// once by `buildClass<T>()` from the class's `registerClass`; afterwards only
// extensions installed at start-up add methods (moving `methodEpoch`), so
// lookups need no lock; only the registry by name is locked.
#pragma once

#include "platform/objc/NSObject.h"
#include "platform/objc/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pavo::objc {

// Runs a method: reads the arguments from the invocation and stores the result there.
using Imp = std::function<void(NSObject *self, NSInvocation &invocation)>;

struct MethodRecord {
    SEL selector;
    std::string types; // return, '@', ':', arguments ("v@:@Q")
    Imp imp;
};

struct IvarRecord {
    std::string name;     // "_text"
    std::string encoding; // the field's type
    std::function<Value(NSObject *)> get;
    std::function<void(NSObject *, const Value &)> set;
};

struct PropertyRecord {
    std::string name;
    std::string attributes; // T@"NSString",R,N,V_text
    std::string encoding;   // the type after 'T'
    SEL getter;
    SEL setter; // null for a read-only property
    std::string ivar;
    bool readonly = false;
};

// What the bridge description file shows scripts of a class. The runtime
// never reads it; the description tool does. Members are named as they are
// registered: a property by its name, a method by its selector, a class
// method by "+" and its selector; a member inherited from an unexposed
// superclass may be named too. Type tags come from the members' encodings.
//
// A key that only the class's undefined-key handlers take (a design key, or
// one they pass on to another object) has no member to name: `key` declares
// it with the encoding of its value, `keyOf` with the type of another
// class's member of the given name (the object the handler passes it to).
struct ExposedMember {
    ExposedMember(const char *name) : name(name) {}
    ExposedMember(std::string name, std::string identifier, std::vector<std::string> defaults = {})
        : name(std::move(name)), identifier(std::move(identifier)), defaults(std::move(defaults)) {}
    static ExposedMember key(std::string name, std::string encoding) {
        ExposedMember m(std::move(name), "");
        m.keyEncoding = std::move(encoding);
        return m;
    }
    static ExposedMember keyOf(std::string name, ClassRecord *holder, std::string holderMember) {
        ExposedMember m(std::move(name), "");
        m.keyHolder = holder;
        m.holderMember = std::move(holderMember);
        return m;
    }
    bool isKey() const { return !keyEncoding.empty() || keyHolder; }

    std::string name;
    std::string identifier;            // the script name; empty: the default one
    std::vector<std::string> defaults; // JSON text of each parameter's default, in order; "" for none
    std::string keyEncoding;           // a key's value encoding
    ClassRecord *keyHolder = nullptr;  // or the class whose member gives it
    std::string holderMember;
};

struct Exposure {
    std::string identifier; // the script class name; empty: the native name
    std::vector<ExposedMember>
        members;                 // bound in this order, so of two initializers of one arity the later wins
    bool valueSemantics = false; // instances are copied when assigned (a struct class)
};

class ClassRecord final : public NSObject {
  public:
    ClassRecord(std::string name, ClassRecord *superclass, ClassRecord *metaclass, bool isMeta);
    Class getClass() const override;
    Ref<NSString> description() const override;

    const std::string &name() const { return name_; }
    Class superclass() const { return superclass_; }
    bool isMetaClass() const { return isMeta_; }
    // A class's metaclass; a metaclass answers itself.
    Class metaclass() const { return isMeta_ ? const_cast<ClassRecord *>(this) : metaclass_; }
    // The class a metaclass describes; a class answers itself.
    Class instanceClass() const { return isMeta_ ? owner_ : const_cast<ClassRecord *>(this); }

    // Own members, in declaration order.
    const std::vector<PropertyRecord> &properties() const { return properties_; }
    const std::vector<MethodRecord> &methods() const { return methods_; }
    const std::vector<IvarRecord> &ivars() const { return ivars_; }
    const std::vector<Protocol *> &protocols() const { return protocols_; }

    // Searches this class and its superclasses.
    const MethodRecord *lookupMethod(SEL selector) const;
    const PropertyRecord *lookupProperty(std::string_view name) const;
    const IvarRecord *lookupIvar(std::string_view name) const;
    const MethodRecord *ownMethod(SEL selector) const;

    BOOL isSubclassOfClass(Class other) const;
    BOOL instancesRespondToSelector(SEL selector) const { return lookupMethod(selector) != nullptr; }
    BOOL conformsToProtocol(const Protocol *protocol) const;
    Ref<NSMethodSignature> instanceMethodSignatureForSelector(SEL selector) const;
    // A new, uninitialised instance; raises for classes that cannot be instantiated.
    Ref<NSObject> alloc() const;
    bool canAlloc() const { return static_cast<bool>(factory_); }
    // Null when scripts are not shown the class through the description file.
    const Exposure *exposure() const { return exposure_.get(); }

    BOOL respondsToSelector(SEL selector) const override;
    Ref<NSMethodSignature> methodSignatureForSelector(SEL selector) const override;

  private:
    friend void addMethodRecord(ClassRecord *cls, MethodRecord method);
    friend void addPropertyRecord(ClassRecord *cls, PropertyRecord property);
    friend void addIvarRecord(ClassRecord *cls, IvarRecord ivar);
    friend void addProtocolRecord(ClassRecord *cls, Protocol *protocol);
    friend void setFactory(ClassRecord *cls, std::function<Ref<NSObject>()> factory);
    friend ClassRecord *makeClassPair(const char *name, Class superclass);
    friend void setExposure(ClassRecord *cls, Exposure exposure);

    std::string name_;
    ClassRecord *superclass_;
    ClassRecord *metaclass_;       // null for a metaclass
    ClassRecord *owner_ = nullptr; // a metaclass's class
    bool isMeta_;
    std::vector<PropertyRecord> properties_;
    std::vector<MethodRecord> methods_;
    std::vector<IvarRecord> ivars_;
    std::vector<Protocol *> protocols_;
    std::unordered_map<SEL, size_t> methodIndex_; // own methods by selector
    std::function<Ref<NSObject>()> factory_;
    std::unique_ptr<const Exposure> exposure_;
};

// Moves whenever any class gains or replaces a method: a cache of looked-up
// methods holds while it stays what the cache saw (a lookup may answer
// otherwise after a move, and a MethodRecord pointer may be stale).
extern std::atomic<uint64_t> methodEpoch;

// Declares (or replaces) what scripts are shown of a class; made once, beside
// the registration of the members it names.
void setExposure(ClassRecord *cls, Exposure exposure);

// The registry by name (a documented singleton). A class registered twice under
// one name keeps its first record.
Class registerClassRecord(ClassRecord *record);
Class classNamed(std::string_view name);
std::vector<Class> allClasses();
// Makes a class record and its metaclass (used by buildClass).
ClassRecord *makeClassPair(const char *name, Class superclass);

} // namespace pavo::objc

Class NSClassFromString(NSString *name);
Ref<NSString> NSStringFromClass(Class cls);
SEL NSSelectorFromString(NSString *name);
Ref<NSString> NSStringFromSelector(SEL selector);
