// Protocols: an abstract C++ class deriving from ProtocolBase, plus a runtime
// record so `conformsToProtocol:` can answer. The class declares itself with
// PAVO_OBJC_PROTOCOL(Name) and one source file has PAVO_OBJC_REGISTER_PROTOCOL(Name);
// an optional static `registerProtocol(pavo::objc::ProtocolBuilder &)` lists the
// protocols it adopts and its method descriptions.
#pragma once

#include "platform/objc/NSObject.h"
#include "platform/objc/Value.h"

#include <string>
#include <vector>

namespace pavo::objc {

// One method a protocol lists; the defaults describe a required instance method.
struct MethodDescription {
    SEL selector;
    std::string types;
    bool required = true;
    bool instance = true;
};

class ProtocolRecord final : public NSObject {
    PAVO_OBJC_CLASS(Protocol, NSObject)
  public:
    ProtocolRecord() = default;
    explicit ProtocolRecord(std::string name) : name_(std::move(name)) {}
    const std::string &name() const { return name_; }
    const std::vector<ProtocolRecord *> &protocols() const { return protocols_; }
    const std::vector<MethodDescription> &methods() const { return methods_; }
    // This protocol or one it adopts, at any depth, is `other`.
    bool conformsTo(const ProtocolRecord *other) const;
    Ref<NSString> description() const override;

  private:
    friend class ProtocolBuilder;
    std::string name_;
    // Plain pointers that hold no count, in adoption order, which is also the order conformsTo
    // searches.
    std::vector<ProtocolRecord *> protocols_;
    std::vector<MethodDescription> methods_;
};

class ProtocolBuilder {
  public:
    explicit ProtocolBuilder(ProtocolRecord *record) : record_(record) {}
    // Asking P for its record builds and registers it first if needed, so the order in which
    // source files initialise does not matter. Adoption must not be circular: re-entering
    // protocol_() during its own first call is undefined behaviour.
    template <class P> ProtocolBuilder &adopts() {
        record_->protocols_.push_back(P::protocol_());
        return *this;
    }
    // Appends without checking for duplicates; returning the builder lets calls chain.
    ProtocolBuilder &method(SEL selector, std::string types, bool required = true, bool instance = true) {
        record_->methods_.push_back({selector, std::move(types), required, instance});
        return *this;
    }

  private:
    ProtocolRecord *record_;
};

Protocol *registerProtocolRecord(ProtocolRecord *record);
Protocol *protocolNamed(std::string_view name);

// Fills the record before registering it, so a lookup by name cannot find it without its adopted
// protocols and methods.
template <class P> Protocol *buildProtocol() {
    auto *record = new ProtocolRecord(P::kProtocolName);
    // When P has no registerProtocol that accepts a builder, the record carries just its name and
    // both lists stay empty.
    if constexpr (requires(ProtocolBuilder & b) { P::registerProtocol(b); }) {
        ProtocolBuilder builder(record);
        P::registerProtocol(builder);
    }
    // Answers the earlier record if the name is already taken, so callers must use this result
    // rather than assume it is `record`.
    return registerProtocolRecord(record);
}

} // namespace pavo::objc

// Leaves the class in a private section, so members written after it need their own access label
// to be public.
#define PAVO_OBJC_PROTOCOL(Name)                                                                             \
  public:                                                                                                    \
    static constexpr const char *kProtocolName = #Name;                                                      \
    static Protocol *protocol_();                                                                            \
                                                                                                             \
  private:

// The function-local static builds the record once, on the first call. The registrar bool forces
// that call during static initialisation, so the protocol can be found by name before other code
// asks for it. Name is pasted into an identifier, so it must be unqualified.
#define PAVO_OBJC_REGISTER_PROTOCOL(Name)                                                                    \
    Protocol *Name::protocol_() {                                                                            \
        static Protocol *record = ::pavo::objc::buildProtocol<Name>();                                       \
        return record;                                                                                       \
    }                                                                                                        \
    static const bool pavoProtocolRegistrar_##Name = (Name::protocol_(), true);

Protocol *NSProtocolFromString(NSString *name);
