// A method's type signature: the return type and every argument type, the
// receiver ('@') and selector (':') included, parsed from an encoding text.
#pragma once

#include "platform/objc/NSObject.h"

#include <string>
#include <string_view>
#include <vector>

namespace pavo::objc {
// Splits the first complete type off `types` (qualifiers, nested structs, pointers,
// quoted class names and frame offsets included); empty when malformed.
std::string_view nextType(std::string_view &types);
// Byte size of one encoded type; 0 for unknown or void.
size_t sizeOfType(std::string_view type, size_t *alignment = nullptr);
// The encoding without leading qualifiers ('r', 'n', 'N', 'o', 'O', 'R', 'V').
std::string_view stripQualifiers(std::string_view type);
// Whether a value of `valueType` may fill a slot of `slotType`: equal kinds,
// any object for an object, any pointer for "^v", 'l' as 'i'.
bool typesCompatible(std::string_view slotType, std::string_view valueType);
} // namespace pavo::objc

class NSMethodSignature : public NSObject {
    PAVO_OBJC_CLASS(NSMethodSignature, NSObject)
  public:
    // nil for a malformed encoding, or one without receiver and selector.
    static Ref<NSMethodSignature> signatureWithObjCTypes(const char *types);

    NSUInteger numberOfArguments() const { return arguments_.size(); }
    // Raises NSInvalidArgumentException past the last argument.
    const char *getArgumentTypeAtIndex(NSUInteger index) const;
    NSUInteger argumentLengthAtIndex(NSUInteger index) const;
    const char *methodReturnType() const { return returnType_.c_str(); }
    // The type without qualifiers when that is one character ('q', '@', ':'),
    // else 0: what the invocation's setters test on every call, parsed once.
    char argumentKindAtIndex(NSUInteger index) const { return index < kinds_.size() ? kinds_[index] : 0; }
    char methodReturnKind() const { return returnKind_; }
    NSUInteger methodReturnLength() const;
    NSUInteger frameLength() const;
    const std::string &types() const { return types_; }
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSString> description() const override;

  private:
    std::string types_;
    std::string returnType_;
    std::vector<std::string> arguments_;
    std::vector<char> kinds_; // argumentKindAtIndex, one per argument
    char returnKind_ = 0;
};
