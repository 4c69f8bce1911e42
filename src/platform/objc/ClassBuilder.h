// The registration DSL: a class lists its members in its static `registerClass`,
// one line each, in declaration order:
//
//   void Label::registerClass(pavo::objc::ClassBuilder<Label> &b) {
//       b.property("text", &Label::text, &Label::setText, "C,N")   // T@"NSString",C,N
//        .ivarProperty("count", &Label::count_, "N")               // Tq,N,V_count
//        .readonlyProperty("size", &Label::size, "N")              // T{CGSize=dd},R,N
//        .method("initWithText:", &Label::initWithText)            // @@:@
//        .classMethod("labelWithText:", &Label::labelWithText)
//        .protocol<PAVOThingProtocol>()
//        .exposed("Label", {"text", "count", "initWithText:"}); // what scripts see
//   }
//
// Encodings come from the C++ types. Setters bound here announce their change to
// key-value observers (when the class notifies automatically for the key).
#pragma once

#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/Protocol.h"

#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>

namespace pavo::objc {

// Lets a weak field be registered like a strong one. Reading locks the reference, so an object
// that is already gone is stored as a null pointer. Loading hands back a strong `Ref`, which keeps
// the object alive until the weak field has been assigned.
template <class T> struct ValueTraits<Weak<T>> {
    static std::string encoding() { return "@"; }
    static std::string propertyEncoding() { return ValueTraits<T *>::propertyEncoding(); }
    static Value store(const Weak<T> &v) { return ValueTraits<T *>::store(v.lock().get()); }
    static Ref<T> load(const Value &v, const std::string &what) { return ValueTraits<Ref<T>>::load(v, what); }
};

// Brackets a registered setter: announces will/did change for `key` when the
// object notifies automatically and has observers; an exception cancels the
// announcement.
class ChangeScope {
  public:
    // `key` is only a view, and the scope keeps its own string in `key_` for the destructor.
    ChangeScope(NSObject *object, std::string_view key);
    ~ChangeScope();
    ChangeScope(const ChangeScope &) = delete;
    ChangeScope &operator=(const ChangeScope &) = delete;

  private:
    NSObject *object_;
    std::string key_;
    bool active_ = false;
    int exceptions_;
};

// Neither of these two returns, so callers go on to use the receiver, or the checked arity,
// without a branch for failure.
[[noreturn]] void raiseWrongReceiver(SEL selector, const char *className, NSObject *self);
[[noreturn]] void raiseRegistration(const std::string &message);
// Attribute text in the platform's order: T<enc>,R,C,&,W,D,N,G<sel>,S<sel>,V<ivar>.
std::string buildAttributes(const std::string &encoding, std::string_view flags, bool readonly,
                            const std::string &ivar);
std::string flagValue(std::string_view flags, char flag); // "G"/"S" arguments, or ""
bool hasFlag(std::string_view flags, std::string_view flag);
void addMethodRecord(ClassRecord *cls, MethodRecord method);
void addPropertyRecord(ClassRecord *cls, PropertyRecord property);
void addIvarRecord(ClassRecord *cls, IvarRecord ivar);
void addProtocolRecord(ClassRecord *cls, Protocol *protocol);
void setFactory(ClassRecord *cls, std::function<Ref<NSObject>()> factory);
std::string setterName(std::string_view property);

// Takes a function pointer type apart at compile time. For `double (Label::*)(int)`, `Ret` is
// double, `Owner` is Label and `arity` is 1. A void `Owner` marks a free or static function, which
// is how `method` and `classMethod` refuse the wrong kind.
template <class F> struct FunctionTraits;
template <class R, class C, class... A> struct FunctionTraits<R (C::*)(A...)> {
    using Ret = R;
    using Owner = C;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};
// `const` and `noexcept` are part of a function pointer's type, so each combination needs its own
// match. Without these, a const getter would not compile as a property.
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R (C::*)(A...)> {};
template <class R, class... A> struct FunctionTraits<R (*)(A...)> {
    using Ret = R;
    using Owner = void;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};
template <class R, class... A> struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};

// True only when the first parameter is `Class` by value. A reference to a `Class` does not match
// and is treated as an ordinary argument.
template <class Tuple> struct FirstIsClass : std::false_type {};
template <class... A> struct FirstIsClass<std::tuple<Class, A...>> : std::true_type {};

// The tuple pointer exists only to deduce the argument types; callers pass null and it is not
// read. The result is the return type, then "@:" for the receiver and the selector, then the
// arguments: an object returned for one object argument gives "@@:@".
template <class R, class... A> std::string methodTypes(std::tuple<A...> *) {
    return encode<R>() + "@:" + (std::string() + ... + encode<A>());
}

// Slots 0 and 1 of an invocation are the receiver and the selector, hence `I + 2`. `Skip` passes
// over leading C++ parameters that the message does not carry: for (Class, A, B) with `Skip` 1, A
// is read from slot 2 and B from slot 3. The elements have the exact types `getArgument` returns,
// which may differ from the parameter types.
template <class Tuple, size_t Skip, size_t... I>
auto argumentsFrom(NSInvocation &inv, std::index_sequence<I...>) {
    // Held in a tuple so that borrowed pointers stay valid through the call.
    return std::tuple<decltype(inv.getArgument<std::tuple_element_t<I + Skip, Tuple>>(0))...>(
        inv.getArgument<std::tuple_element_t<I + Skip, Tuple>>(NSInteger(I + 2))...);
}

// The receiver as C, or null when it is none. Most receivers are of exactly
// the class that registered the member, which needs no search of the hierarchy.
template <class C> C *receiverAs(NSObject *self) {
    // The cast does not compile when C is unrelated to NSObject or derives from it virtually, so
    // those classes go straight to the `dynamic_cast`. The null test must come first, because
    // `typeid` of a dereferenced null pointer throws.
    if constexpr (requires(NSObject * p) { static_cast<C *>(p); })
        if (self && typeid(*self) == typeid(C)) return static_cast<C *>(self);
    return dynamic_cast<C *>(self);
}

// Wraps a member function as an implementation that can be called with an untyped receiver and an
// invocation. The function pointer and the selector are captured by value, so the result outlives
// the registration call. A pointer to a virtual member still reaches the override of the
// receiver's own class.
template <class F> Imp memberImp(F fn, SEL selector) {
    using Tr = FunctionTraits<F>;
    using C = typename Tr::Owner;
    return [fn, selector](NSObject *self, NSInvocation &inv) {
        // The cast is to the class that declares the member, which may be a base of the class
        // being registered. The check runs on every call and raises before any argument is read.
        C *object = receiverAs<C>(self);
        if (!object) raiseWrongReceiver(selector, C::kClassName, self);
        auto args = argumentsFrom<typename Tr::Args, 0>(inv, std::make_index_sequence<Tr::arity>());
        // A void call yields nothing to hand to `setReturnValue`, so the two cases must be
        // separate at compile time.
        if constexpr (std::is_void_v<typename Tr::Ret>) {
            std::apply([&](auto &&...a) { (object->*fn)(a...); }, args);
        } else {
            inv.setReturnValue(std::apply([&](auto &&...a) { return (object->*fn)(a...); }, args));
        }
    };
}

// A free function as a class method; when it takes one argument more than the
// selector names, the first one receives the class the message was sent to.
template <class F> Imp classImp(F fn, bool passesClass) {
    using Tr = FunctionTraits<F>;
    return [fn, passesClass](NSObject *self, NSInvocation &inv) {
        (void)passesClass; // read only where the first argument can be a class
        // Shared by both paths below, so the return value is handled in one place whether or not
        // the class is put in front.
        auto call = [&](auto &&...a) {
            if constexpr (std::is_void_v<typename Tr::Ret>)
                fn(a...);
            else
                inv.setReturnValue(fn(a...));
        };
        // Decided at compile time, since `arity - 1` would wrap round for a function without
        // parameters. Whether the class is really passed depends on the selector and is known only
        // at run time.
        if constexpr (FirstIsClass<typename Tr::Args>::value) {
            if (passesClass) {
                // The receiver of a class message is the class record itself. The cast is
                // unchecked, so this implementation belongs on a metaclass, where `classMethod`
                // puts it.
                auto *cls = static_cast<ClassRecord *>(self);
                auto rest =
                    argumentsFrom<typename Tr::Args, 1>(inv, std::make_index_sequence<Tr::arity - 1>());
                std::apply([&](auto &&...a) { call(cls->instanceClass(), a...); }, rest);
                return;
            }
        }
        auto args = argumentsFrom<typename Tr::Args, 0>(inv, std::make_index_sequence<Tr::arity>());
        std::apply(call, args);
    };
}

// Turns the lines of a `registerClass` into records on one class. Calls return the builder so that
// they can be chained, and their order matters: `property` and `readonlyProperty` leave a selector
// alone when the class already has a method for it, so a `method` line with its own version must
// come first.
template <class T> class ClassBuilder {
  public:
    explicit ClassBuilder(ClassRecord *cls) : cls_(cls) {}
    ClassRecord *record() const { return cls_; }

    // An instance method: a member function of T or of a base class.
    template <class F> ClassBuilder &method(SEL selector, F fn) {
        using Tr = FunctionTraits<F>;
        static_assert(!std::is_void_v<typename Tr::Owner>, "instance methods are member functions");
        static_assert(std::is_base_of_v<typename Tr::Owner, T> || std::is_same_v<typename Tr::Owner, T>);
        // The selector is a run-time value, so a mismatch cannot be a compile error. It is raised
        // while the class registers, not at the first message.
        checkArity(selector, Tr::arity);
        addMethodRecord(cls_, {selector, methodTypes<typename Tr::Ret>((typename Tr::Args *)nullptr),
                               memberImp(fn, selector)});
        return *this;
    }

    // A class method: a static member or free function.
    template <class F> ClassBuilder &classMethod(SEL selector, F fn) {
        using Tr = FunctionTraits<F>;
        static_assert(std::is_void_v<typename Tr::Owner>, "class methods are static functions");
        bool passesClass = false;
        std::string types;
        if constexpr (FirstIsClass<typename Tr::Args>::value) {
            // With "labelWithText:", which names one argument, a function taking (Class, text) has
            // arity 2 = 1 + 1 and receives the class. A function taking just (Class) has arity 1,
            // so its `Class` is the argument the sender passes.
            passesClass = Tr::arity == selector.argumentCount() + 1;
            // The encoding leaves out the leading `Class`, because the sender does not supply it.
            if (passesClass) types = dropFirstArgument<typename Tr::Ret>((typename Tr::Args *)nullptr);
        }
        if (!passesClass) {
            checkArity(selector, Tr::arity);
            types = methodTypes<typename Tr::Ret>((typename Tr::Args *)nullptr);
        }
        // Recorded on the metaclass, since the message goes to the class and not to an instance.
        addMethodRecord(cls_->metaclass(), {selector, types, classImp(fn, passesClass)});
        return *this;
    }

    // A read-write property over the class's own accessors; `flags` are the
    // attributes after the type ("C,N", "&,N,GisOn"); `ivar` names the backing
    // variable in the attributes when there is one.
    template <class G, class S>
    ClassBuilder &property(std::string_view name, G getter, S setter, std::string_view flags = "",
                           std::string_view ivar = "") {
        using Tr = FunctionTraits<G>;
        using St = FunctionTraits<S>;
        static_assert(Tr::arity == 0 && St::arity == 1, "a getter takes nothing and a setter one value");
        // The property's type is taken from the getter's return type. A setter that takes another
        // type shows only in the setter's own method encoding.
        std::string encoding = propertyEncoding<typename Tr::Ret>();
        // With the flags "N,GisOn" the getter is `isOn`; without a G entry it is the property's
        // name. The record below keeps the chosen selectors, so lookups by property find the
        // custom ones.
        SEL get = getterSelector(name, flags);
        SEL set = setterSelector(name, flags);
        addAccessor(get, getter);
        addSetter(set, setter, name);
        addPropertyRecord(cls_,
                          {std::string(name), buildAttributes(encoding, flags, false, std::string(ivar)),
                           encoding, get, set, std::string(ivar), false});
        return *this;
    }

    // Like `property`, but the record has an empty setter selector and no setter method is added.
    // The builder therefore announces nothing for such a key; a class that changes the value
    // itself must tell observers on its own.
    template <class G>
    ClassBuilder &readonlyProperty(std::string_view name, G getter, std::string_view flags = "",
                                   std::string_view ivar = "") {
        using Tr = FunctionTraits<G>;
        static_assert(Tr::arity == 0, "a getter takes nothing");
        std::string encoding = propertyEncoding<typename Tr::Ret>();
        SEL get = getterSelector(name, flags);
        addAccessor(get, getter);
        addPropertyRecord(cls_, {std::string(name), buildAttributes(encoding, flags, true, std::string(ivar)),
                                 encoding, get, SEL(), std::string(ivar), true});
        return *this;
    }

    // A property stored in a field: registers the instance variable "_<name>"
    // and accessor methods that read and write it (read-only with "R").
    template <class F, class C>
    ClassBuilder &ivarProperty(std::string_view name, F C::*field, std::string_view flags = "") {
        static_assert(std::is_base_of_v<C, T> || std::is_same_v<C, T>);
        std::string ivarName = "_" + std::string(name);
        // "count" becomes the instance variable "_count". Its record has a getter and a setter of
        // its own, even when the property is read-only.
        ivar(ivarName, field);
        std::string encoding = propertyEncoding<F>();
        bool readonly = hasFlag(flags, "R");
        bool copies = hasFlag(flags, "C");
        SEL get = getterSelector(name, flags);
        // These accessors are added directly, without the test for an existing method that
        // `property` makes. `checked` requires the receiver to be a T, after which the cast to the
        // base that owns the field is sure to hold.
        addMethodRecord(cls_, {get, encode<F>() + "@:", [field](NSObject *self, NSInvocation &inv) {
                                   inv.setReturnValueStored(toValue(static_cast<C *>(checked(self))->*field));
                               }});
        // Stays empty for a read-only property, and goes into the record that way.
        SEL set;
        if (!readonly) {
            set = setterSelector(name, flags);
            std::string key(name);
            addMethodRecord(cls_, {set, "v@:" + encode<F>(),
                                   [field, key, copies, set](NSObject *self, NSInvocation &inv) {
                                       C *object = static_cast<C *>(checked(self));
                                       Value v = inv.argumentValue(2);
                                       // Copied before the scope opens, so a copy that throws does
                                       // so before any change is announced. Later changes to the
                                       // object the caller passed do not reach the field.
                                       if (copies) v = copiedValue(v);
                                       // Opened before the field is written and closed when the
                                       // lambda ends, so observers are told on both sides of the
                                       // assignment. The conversion also runs inside it, and its
                                       // exception cancels the announcement.
                                       ChangeScope scope(object, key);
                                       object->*field = fromValue<F>(v, set.name() + " argument");
                                   }});
        }
        addPropertyRecord(cls_, {std::string(name), buildAttributes(encoding, flags, readonly, ivarName),
                                 encoding, get, set, ivarName, readonly});
        return *this;
    }

    // An instance variable reachable by key-value coding.
    template <class F, class C> ClassBuilder &ivar(std::string_view name, F C::*field) {
        static_assert(std::is_base_of_v<C, T> || std::is_same_v<C, T>);
        // Built once at registration and captured by the setter below, where it names the variable
        // if a value cannot be converted.
        std::string what = "instance variable " + std::string(name);
        // The pair of functions reads and writes the field directly. A write through this record
        // opens no `ChangeScope`, unlike one through a registered setter.
        addIvarRecord(cls_,
                      {std::string(name), encode<F>(),
                       [field](NSObject *self) { return toValue(static_cast<C *>(checked(self))->*field); },
                       [field, what](NSObject *self, const Value &v) {
                           static_cast<C *>(checked(self))->*field = fromValue<F>(v, what);
                       }});
        return *this;
    }

    template <class P> ClassBuilder &protocol() {
        // Adopting a protocol without deriving from its C++ class is a compile error, so the
        // recorded protocol and the C++ type cannot disagree.
        static_assert(std::is_base_of_v<P, T>, "the class must derive from the protocol class");
        addProtocolRecord(cls_, P::protocol_());
        return *this;
    }

    // What the bridge description file shows scripts of the class: its script
    // name and the members they see (see Exposure).
    ClassBuilder &exposed(std::string identifier, std::vector<ExposedMember> members,
                          bool valueSemantics = false) {
        setExposure(cls_, {std::move(identifier), std::move(members), valueSemantics});
        return *this;
    }

  private:
    // Does not return null: a receiver that is not a T raises. No selector is at hand here, so an
    // empty one is given.
    static T *checked(NSObject *self) {
        T *object = receiverAs<T>(self);
        if (!object) raiseWrongReceiver(SEL(), T::kClassName, self);
        return object;
    }
    static Value copiedValue(const Value &v);
    template <class R, class First, class... A>
    static std::string dropFirstArgument(std::tuple<First, A...> *) {
        // For a function taking (Class, A) this encodes the message as if it took (A).
        return methodTypes<R>((std::tuple<A...> *)nullptr);
    }
    // "initWithText:" names one argument, so a function with two parameters raises here. Left
    // unchecked, the implementation would read an argument slot the message does not have.
    void checkArity(SEL selector, size_t arity) {
        if (selector.argumentCount() != arity)
            raiseRegistration("selector " + selector.name() + " of " + T::kClassName + " names " +
                              std::to_string(selector.argumentCount()) + " arguments, the function takes " +
                              std::to_string(arity));
    }
    // Flags without a G entry give an empty string, which stands for the default name.
    static SEL getterSelector(std::string_view name, std::string_view flags) {
        std::string custom = flagValue(flags, 'G');
        return SEL(custom.empty() ? std::string(name) : custom);
    }
    static SEL setterSelector(std::string_view name, std::string_view flags) {
        std::string custom = flagValue(flags, 'S');
        return SEL(custom.empty() ? setterName(name) : custom);
    }
    template <class G> void addAccessor(SEL selector, G getter) {
        // Keeps a method already registered for this selector, so a class can supply its own
        // getter and still list the property.
        if (cls_->ownMethod(selector)) return;
        using Tr = FunctionTraits<G>;
        // The empty tuple says that a getter takes no arguments.
        addMethodRecord(cls_, {selector, methodTypes<typename Tr::Ret>((std::tuple<> *)nullptr),
                               memberImp(getter, selector)});
    }
    template <class S> void addSetter(SEL selector, S setter, std::string_view name) {
        // A setter kept this way is not wrapped below, so its changes are not announced by this
        // builder.
        if (cls_->ownMethod(selector)) return;
        using St = FunctionTraits<S>;
        Imp inner = memberImp(setter, selector);
        // The view may not outlive the registration call, so the lambda owns a copy.
        std::string key(name);
        addMethodRecord(cls_, {selector, methodTypes<void>((typename St::Args *)nullptr),
                               [inner, key](NSObject *self, NSInvocation &inv) {
                                   // Surrounds the whole member call. Only messages come through
                                   // here: C++ code that calls the setter directly skips the
                                   // announcement.
                                   ChangeScope scope(self, key);
                                   inner(self, inv);
                               }});
    }

    // Not owned; the builder is a short-lived helper around the record.
    ClassRecord *cls_;
};

// Declared ahead of its use because the call below does not depend on T, so the name must be known
// where the template is defined.
Value copyObjectValue(const Value &v);
template <class T> Value ClassBuilder<T>::copiedValue(const Value &v) {
    return copyObjectValue(v);
}

// Builds a class in a fixed order: superclass, empty record, factory, members, and registration
// last, so the record is filled before it is registered.
template <class T> Class buildClass() {
    Class superclass = nullptr;
    // NSObject is the root and keeps a null superclass. The compile-time test also keeps `Super`
    // from being looked up there.
    if constexpr (!std::is_same_v<T, NSObject>) superclass = T::Super::class_();
    ClassRecord *cls = makeClassPair(T::kClassName, superclass);
    // A class that is abstract or has no default constructor gets no factory, since `alloc` could
    // not make one.
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        setFactory(cls, [] { return Ref<NSObject>(T::alloc()); });
    // The signature must match exactly. A class without its own `registerClass` inherits one that
    // takes the base's builder, which does not fit, so the base's members are not registered a
    // second time.
    if constexpr (requires { static_cast<void (*)(ClassBuilder<T> &)>(&T::registerClass); }) {
        ClassBuilder<T> builder(cls);
        T::registerClass(builder);
    }
    return registerClassRecord(cls);
}

} // namespace pavo::objc
