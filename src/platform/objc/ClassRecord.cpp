/*
 * Keeps what the runtime knows of a class and answers questions about it, mostly by walking from a
 * record up its superclass chain. makeClassPair creates a class and its metaclass together, the
 * add and set helpers fill them, and registerClassRecord publishes a class under its name.
 * Messages to a class use the same search as messages to an instance, run on the metaclass. The
 * mutex guards the name registry alone, so filling a record must not overlap with lookups in it on
 * another thread.
 */
#include "platform/objc/ClassRecord.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSMethodSignature.h"
#include "platform/objc/Protocol.h"
#include "platform/objc/format.h"

#include <mutex>
#include <unordered_map>

namespace pavo::objc {

namespace {
// The class registry: a documented process-wide singleton, filled at start-up
// and by first use of a class; records are never removed.
struct Registry {
    std::mutex lock;
    std::unordered_map<std::string, Class> byName;
    std::vector<Class> ordered;
};
Registry &registry() {
    // Allocated once and never deleted, so code that runs during static destruction can still use
    // the registry.
    static Registry *r = new Registry;
    return *r;
}

// The runtime's own classes are findable by name even when nothing in the
// program refers to them (a static library drops unreferenced object files).
void registerCoreClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nothing reached from these calls may come back to classNamed or allClasses, because
        // entering the same call_once from inside itself can deadlock.
        for (Class (*cls)() : {&NSObject::class_, &Protocol::class_, &NSMethodSignature::class_,
                               &NSInvocation::class_, &NSString::class_, &NSMutableString::class_,
                               &NSValue::class_, &NSNumber::class_, &NSNull::class_, &NSArray::class_,
                               &NSMutableArray::class_, &NSDictionary::class_, &NSMutableDictionary::class_})
            cls();
    });
}
} // namespace

ClassRecord::ClassRecord(std::string name, ClassRecord *superclass, ClassRecord *metaclass, bool isMeta)
    : name_(std::move(name)), superclass_(superclass), metaclass_(metaclass), isMeta_(isMeta) {}

// With root A and subclass B, B answers B's metaclass, B's metaclass answers A's metaclass, and
// A's metaclass answers itself.
Class ClassRecord::getClass() const {
    if (!isMeta_) return metaclass_;
    Class root = owner_;
    while (root->superclass_)
        root = root->superclass_;
    return root->metaclass_;
}

Ref<NSString> ClassRecord::description() const {
    return NSString::stringWithUTF8String(name_.c_str());
}

const MethodRecord *ClassRecord::ownMethod(SEL selector) const {
    // The index holds positions rather than pointers, so it survives growth of methods_. The
    // pointer returned here does not: adding a method may move the records.
    auto it = methodIndex_.find(selector);
    return it == methodIndex_.end() ? nullptr : &methods_[it->second];
}

const MethodRecord *ClassRecord::lookupMethod(SEL selector) const {
    // The nearest class wins, which is how overriding works. From a metaclass the walk ends in the
    // root class, so a class method hides a root instance method of the same selector.
    for (const ClassRecord *c = this; c; c = c->superclass_)
        if (const MethodRecord *m = c->ownMethod(selector)) return m;
    return nullptr;
}

const PropertyRecord *ClassRecord::lookupProperty(std::string_view name) const {
    for (const ClassRecord *c = this; c; c = c->superclass_)
        for (const PropertyRecord &p : c->properties_)
            if (p.name == name) return &p;
    return nullptr;
}

const IvarRecord *ClassRecord::lookupIvar(std::string_view name) const {
    for (const ClassRecord *c = this; c; c = c->superclass_)
        for (const IvarRecord &i : c->ivars_)
            if (i.name == name) return &i;
    return nullptr;
}

// A class counts as a subclass of itself. A null argument gives NO, since the loop stops before
// comparing null.
BOOL ClassRecord::isSubclassOfClass(Class other) const {
    for (const ClassRecord *c = this; c; c = c->superclass_)
        if (c == other) return YES;
    return NO;
}

BOOL ClassRecord::conformsToProtocol(const Protocol *protocol) const {
    if (!protocol) return NO;
    // A metaclass is answered for the class it describes. A protocol adopted by a superclass
    // counts too.
    for (const ClassRecord *c = instanceClass(); c; c = c->superclass_)
        for (const Protocol *p : c->protocols_)
            if (p->conformsTo(protocol)) return YES;
    return NO;
}

Ref<NSMethodSignature> ClassRecord::instanceMethodSignatureForSelector(SEL selector) const {
    const MethodRecord *m = lookupMethod(selector);
    return m ? NSMethodSignature::signatureWithObjCTypes(m->types.c_str()) : nullptr;
}

Ref<NSObject> ClassRecord::alloc() const {
    // The factory is not inherited: a class without its own raises here even if its superclass can
    // be instantiated.
    if (!factory_) raiseNotInstantiable(name_.c_str());
    return factory_();
}

BOOL ClassRecord::respondsToSelector(SEL selector) const {
    return metaclass()->lookupMethod(selector) != nullptr;
}

Ref<NSMethodSignature> ClassRecord::methodSignatureForSelector(SEL selector) const {
    return metaclass()->instanceMethodSignatureForSelector(selector);
}

// The two chains run in parallel: B's metaclass inherits from the metaclass of B's superclass. The
// metaclass is made first because the class's constructor takes it, and owner_ closes the cycle
// afterwards. The result is not findable by name until registerClassRecord gets it.
ClassRecord *makeClassPair(const char *name, Class superclass) {
    auto *meta = new ClassRecord(name, superclass ? superclass->metaclass() : nullptr, nullptr, true);
    auto *cls = new ClassRecord(name, superclass, meta, false);
    meta->owner_ = cls;
    // The root metaclass inherits from the root class, so classes answer its instance methods.
    if (!superclass) meta->superclass_ = cls;
    return cls;
}

Class registerClassRecord(ClassRecord *record) {
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    // emplace leaves an existing entry alone, so callers must go on with the returned class, which
    // may not be the record they passed.
    auto [it, inserted] = r.byName.emplace(record->name(), record);
    if (inserted) r.ordered.push_back(record);
    return it->second;
}

Class classNamed(std::string_view name) {
    // Must come before the guard: registering a class takes the same non-recursive mutex.
    registerCoreClasses();
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.byName.find(std::string(name));
    return it == r.byName.end() ? nullptr : it->second;
}

std::vector<Class> allClasses() {
    registerCoreClasses();
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    return r.ordered;
}

// --- builder helpers ----------------------------------------------------------

void raiseWrongReceiver(SEL selector, const char *className, NSObject *self) {
    NSException::raise(NSInvalidArgumentException, format("%s sent to <%s: %p>, which is not a %s",
                                                          selector ? selector.c_str() : "accessor",
                                                          self ? self->getClass()->name().c_str() : "nil",
                                                          static_cast<const void *>(self), className));
}

void raiseRegistration(const std::string &message) {
    NSException::raise(NSInternalInconsistencyException, message);
}

namespace {
// The items are views into the argument, whose text must outlive them. " R, GisOn ,,N" gives "R",
// "GisOn" and "N".
std::vector<std::string_view> splitFlags(std::string_view flags) {
    std::vector<std::string_view> out;
    while (!flags.empty()) {
        size_t comma = flags.find(',');
        std::string_view item = flags.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty()) out.push_back(item);
        // Without this break the last item would loop forever, since npos + 1 wraps to 0 and
        // nothing would be removed.
        if (comma == std::string_view::npos) break;
        flags.remove_prefix(comma + 1);
    }
    return out;
}
} // namespace

// Compares whole items, so "GisOn" does not count as the flag "G"; flagValue reads that form and
// answers "isOn" for 'G'.
bool hasFlag(std::string_view flags, std::string_view flag) {
    for (std::string_view item : splitFlags(flags))
        if (item == flag) return true;
    return false;
}

std::string flagValue(std::string_view flags, char flag) {
    for (std::string_view item : splitFlags(flags))
        if (item.size() > 1 && item[0] == flag) return std::string(item.substr(1));
    return "";
}

// The order is fixed whatever the order in flags. Encoding "B", flags "GisOn,N", readonly and ivar
// "_on" give "TB,R,N,GisOn,V_on".
std::string buildAttributes(const std::string &encoding, std::string_view flags, bool readonly,
                            const std::string &ivar) {
    std::string out = "T" + encoding;
    auto add = [&](std::string_view item) {
        out += ',';
        out += item;
    };
    if (readonly || hasFlag(flags, "R")) add("R");
    for (const char *f : {"C", "&", "W", "D", "N"})
        if (hasFlag(flags, f)) add(f);
    for (char f : {'G', 'S'}) {
        std::string v = flagValue(flags, f);
        if (!v.empty()) add(std::string(1, f) + v);
    }
    if (!ivar.empty()) add("V" + ivar);
    return out;
}

std::string setterName(std::string_view property) {
    std::string out = "set";
    out += property;
    // Changes ASCII letters only: "text" gives "setText:", while "_x" gives "set_x:". The size
    // test covers an empty name.
    if (out.size() > 3 && out[3] >= 'a' && out[3] <= 'z') out[3] = char(out[3] - 'a' + 'A');
    out += ':';
    return out;
}

std::atomic<uint64_t> methodEpoch{0};

void addMethodRecord(ClassRecord *cls, MethodRecord method) {
    // The relaxed add keeps the count exact but does not order the table changes below for other
    // threads.
    methodEpoch.fetch_add(1, std::memory_order_relaxed);
    auto it = cls->methodIndex_.find(method.selector);
    if (it != cls->methodIndex_.end()) {
        // Replacing in place keeps the method's position, so the index entry stays right.
        cls->methods_[it->second] = std::move(method); // a later line replaces an earlier one
        return;
    }
    // The size is read before the push, when it equals the new record's position.
    cls->methodIndex_.emplace(method.selector, cls->methods_.size());
    cls->methods_.push_back(std::move(method));
}

void addPropertyRecord(ClassRecord *cls, PropertyRecord property) {
    cls->properties_.push_back(std::move(property));
}
void addIvarRecord(ClassRecord *cls, IvarRecord ivar) {
    cls->ivars_.push_back(std::move(ivar));
}
void addProtocolRecord(ClassRecord *cls, Protocol *protocol) {
    cls->protocols_.push_back(protocol);
}
void setFactory(ClassRecord *cls, std::function<Ref<NSObject>()> factory) {
    cls->factory_ = std::move(factory);
}
void setExposure(ClassRecord *cls, Exposure exposure) {
    // Replacing an exposure destroys the previous one, so a pointer obtained earlier from
    // exposure() dangles.
    cls->exposure_ = std::make_unique<const Exposure>(std::move(exposure));
}

Value copyObjectValue(const Value &v) {
    // Only a non-null object is copied; scalars, structs and null references pass through
    // unchanged.
    if (auto object = std::get_if<Ref<NSObject>>(&v); object && *object) return Value((*object)->copy());
    return v;
}

} // namespace pavo::objc

Class NSClassFromString(NSString *name) {
    return name ? pavo::objc::classNamed(name->UTF8String()) : nullptr;
}

Ref<NSString> NSStringFromClass(Class cls) {
    return cls ? NSString::stringWithUTF8String(cls->name().c_str()) : nullptr;
}

SEL NSSelectorFromString(NSString *name) {
    // A null name gives the empty selector, which NSStringFromSelector turns back into null.
    return name ? SEL(name->UTF8String()) : SEL();
}

Ref<NSString> NSStringFromSelector(SEL selector) {
    return selector ? NSString::stringWithUTF8String(selector.c_str()) : nullptr;
}
