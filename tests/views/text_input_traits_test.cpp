// The text field reads its traits through the platform field's traits
// object by key-value coding, and falls back when the object is missing or
// reading it raises.
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "views/PAVOTextField.h"

#include <gtest/gtest.h>

namespace text_input_traits_test {

// Fields whose traits object is missing, or raises when it is read.
class TraitlessField : public PAVOTextField {
    PAVO_OBJC_CLASS(TraitlessField, PAVOTextField)
  public:
    TraitlessField() = default;
    static void registerClass(pavo::objc::ClassBuilder<TraitlessField> &) {}
    Ref<UITextInputTraits> textInputTraits() const override { return nullptr; }
};

class RaisingField : public PAVOTextField {
    PAVO_OBJC_CLASS(RaisingField, PAVOTextField)
  public:
    RaisingField() = default;
    static void registerClass(pavo::objc::ClassBuilder<RaisingField> &) {}
    Ref<UITextInputTraits> textInputTraits() const override {
        throw NSException(NSInternalInconsistencyException, "no traits here");
    }
};

PAVO_OBJC_REGISTER(TraitlessField)
PAVO_OBJC_REGISTER(RaisingField)

template <class F> Ref<PAVOTextField> make() {
    return pavo::objc::cast<PAVOTextField>(F::alloc()->init());
}

// What the field stores is read back through the traits; a key the traits
// lack, or a value that is not a number, gives the fallback.
TEST(TextInputTraits, StoredTraitsReadThroughTheTraitsObject) {
    Ref<PAVOTextField> field = make<PAVOTextField>();
    field->setKeyboardType(4);
    field->setReturnKeyType(9);
    field->setAutocapitalizationType(3);
    field->setAutocorrectionType(2);
    field->setSpellCheckingType(2);
    field->setKeyboardAppearance(1);
    field->setSecureTextEntry(YES);
    struct Case {
        const char *key;
        NSInteger expected;
    };
    for (Case c : {Case{"keyboardType", 4}, Case{"returnKeyType", 9}, Case{"autocapitalizationType", 3},
                   Case{"autocorrectionType", 2}, Case{"spellCheckingType", 2}, Case{"keyboardAppearance", 1},
                   Case{"secureTextEntry", 1}, Case{"noSuchTrait", -7}, Case{"description", -7}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(field->getTextInputTraitsProperty_notFoundValue(NSString::fromUTF8(c.key), -7), c.expected);
    }
    EXPECT_EQ(field->getTextInputTraitsProperty_notFoundValue(nullptr, -7), -7);
    // The getters scripts and bindings reach by key-value coding go the same way.
    Ref<NSObject> read = field->valueForKey("keyboardType"_ns);
    auto *number = dynamic_cast<NSNumber *>(read.get());
    ASSERT_TRUE(number);
    EXPECT_EQ(number->integerValue(), 4);
    EXPECT_EQ(field->autocorrectionType(), 2);
}

// Without a readable traits object every getter answers its fallback: 0, 1, 0 and 1.
TEST(TextInputTraits, UnreadableTraitsGiveTheFallbacks) {
    for (Ref<PAVOTextField> field : {make<TraitlessField>(), make<RaisingField>()}) {
        ASSERT_TRUE(field);
        SCOPED_TRACE(field->getClass()->name());
        field->setKeyboardType(4);
        field->setAutocorrectionType(2);
        EXPECT_EQ(field->getTextInputTraitsProperty_notFoundValue("keyboardType"_ns, 11), 11);
        EXPECT_EQ(field->keyboardType(), 0);
        EXPECT_EQ(field->autocorrectionType(), 1);
        EXPECT_EQ(field->autocapitalizationType(), 0);
        EXPECT_EQ(field->spellCheckingType(), 1);
    }
}

} // namespace text_input_traits_test
