/*
 * Keeps a text field's string, font, colour, alignment and text type in its own fields and renders
 * them into the platform field as rich text. Setters store a value, hand it to the platform and
 * call rebuildText(), which draws from the stored values. Typing takes another path: the change
 * notification copies the platform's text back and fires "Changed", and the rich text is rebuilt
 * when editing ends. The field is its own delegate, so editing questions and events go to the
 * script through the runtime instance.
 */
#include "views/PAVOTextField.h"

#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOTextField)

void PAVOTextField::registerClass(pavo::objc::ClassBuilder<PAVOTextField> &b) {
    b.classMethod("defaultProperties", &PAVOTextField::defaultProperties)
        .property("textType", &PAVOTextField::textType, &PAVOTextField::setTextType, "N")
        .readonlyProperty("rawText", &PAVOTextField::rawText, "N")
        .property("text", &PAVOTextField::text, &PAVOTextField::setText, "C,N")
        .property("nextField", &PAVOTextField::nextField, &PAVOTextField::setNextField, "W,N")
        .property("endEditingOnReturn", &PAVOTextField::endEditingOnReturn,
                  &PAVOTextField::setEndEditingOnReturn, "N")
        .property("runtimeInstance", &PAVOTextField::runtimeInstance, &PAVOTextField::setRuntimeInstance, "&")
        .method("rebuildText", &PAVOTextField::rebuildText)
        .method("didChangeNotification:", &PAVOTextField::didChangeNotification)
        .method("getTextInputTraitsProperty:notFoundValue:",
                &PAVOTextField::getTextInputTraitsProperty_notFoundValue)
        .protocol<UITextFieldDelegate>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"textType",
                      "rawText",
                      "text",
                      "nextField",
                      "endEditingOnReturn",
                      "placeholder",
                      "font",
                      "textColor",
                      "textAlignment",
                      "borderStyle",
                      "secureTextEntry",
                      "clearButtonMode",
                      "keyboardType",
                      "editing",
                      "runtimeInstance",
                      "becomeFirstResponder",
                      "resignFirstResponder",
                      "autocorrectionType",
                      "autocapitalizationType",
                      "spellCheckingType",
                      "leftView",
                      "rightView",
                      "inputView",
                      "inputAccessoryView",
                      "getTextInputTraitsProperty:notFoundValue:",
                      "leftViewMode",
                      "rightViewMode"});
}

PAVOTextField::~PAVOTextField() {
    // The notification centre keeps a block observer until its token is removed. The token is null
    // if init() failed early.
    if (changeObserver_) NSNotificationCenter::defaultCenter()->removeObserver(changeObserver_);
}

Ref<NSObject> PAVOTextField::init() {
    if (!initWithFrame(CGRect{{0, 0}, {100, 30}})) return nullptr;
    setDelegate(this);
    setClipsToBounds(YES);
    // The centre holds the block, so a strong reference in it would keep the field alive and the
    // destructor would never remove the observer. Passing the field as the object limits the block
    // to this field's own changes.
    Weak<PAVOTextField> weak(this);
    changeObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(UITextFieldTextDidChangeNotification), this, nullptr, [weak](NSNotification *n) {
            if (Ref<PAVOTextField> field = weak.lock()) field->didChangeNotification(n);
        });
    return Ref<NSObject>(this);
}

namespace {
// The dictionary has the shape that setValue_forUndefinedKey reads back: a string plus an array of
// attribute entries. Here that is an empty string and one entry with the 14-point system font,
// alignment 0 and the given colour as hex.
Ref<NSDictionary> richDefaults(UIColor *color) {
    using namespace pavo::kit;
    Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionary();
    attributes->setObject_forKey(UIFont_PAVOKit::humanReadableFontString(UIFont::systemFontOfSize(14)),
                                 PAVOAttributedStringFont);
    attributes->setObject_forKey(NSNumber::numberWithInteger(0), PAVOAttributedStringAlignment);
    attributes->setObject_forKey(UIColor_PAVOKit::hexString(color, YES), PAVOAttributedStringForegroundColor);
    Ref<NSMutableDictionary> rich = NSMutableDictionary::dictionary();
    rich->setObject_forKey(NSString::string(), PAVOAttributedStringString);
    rich->setObject_forKey(NSArray::arrayWithObjects({attributes.get()}), PAVOAttributedStringAttributes);
    return rich;
}
} // namespace

// A new dictionary is built on each call, so a caller can change its result without touching the
// defaults of the next field.
Ref<NSMutableDictionary> PAVOTextField::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(100, 30), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithInteger(UITextBorderStyleRoundedRect), "borderStyle"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(UITextFieldViewModeAlways), "leftViewMode"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(UITextFieldViewModeAlways), "rightViewMode"_ns);
    d->setObject_forKey(NSNumber::numberWithUnsignedInteger(0), "textType"_ns);
    d->setObject_forKey(richDefaults(UIColor::colorWithRed_green_blue_alpha(0, 0, 0, 1)),
                        "attributedTextDict"_ns);
    d->setObject_forKey(richDefaults(UIColor::colorWithRed_green_blue_alpha(0, 0, 0.0980392, 0.22)),
                        "attributedPlaceholderDict"_ns);
    return d;
}

// --- Text

void PAVOTextField::setText(NSString *text) {
    willChange("rawText");
    text_ = text;
    didChange("rawText");
    // The platform field gets the plain string at once, and rebuildText() then puts the styled
    // version over it.
    UITextField::setText(text);
    rebuildText();
}

// The colour is stored as well as set, because rebuildText() works from the stored fields and not
// from what the platform field reports. The font and alignment setters follow the same pattern.
void PAVOTextField::setTextColor(UIColor *color) {
    textColor_ = color;
    UITextField::setTextColor(color);
    rebuildText();
}

void PAVOTextField::setFont(UIFont *font) {
    font_ = font;
    UITextField::setFont(font);
    rebuildText();
}

void PAVOTextField::setTextAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    UITextField::setTextAlignment(alignment);
    rebuildText();
}

void PAVOTextField::setTextType(NSUInteger type) {
    changeValue("textType", textType_, type);
    rebuildText();
}

void PAVOTextField::rebuildText() {
    const pavo::views::RichTextLook look =
        pavo::views::RichTextLook::of(text_, font_, textColor_, alignment_, textType_);
    // The superclass setters are named on purpose: this class's own setters call rebuildText(), so
    // using them here would recurse without end. The look is captured by value, so a later change
    // to the fields does not alter it.
    auto plainValues = [this, look] {
        UITextField::setFont(look.font);
        UITextField::setTextColor(look.color);
        UITextField::setTextAlignment(look.alignment);
    };
    // Secure entry shows the plain string with one font, colour and alignment, so no rich text is
    // made. The counter shared with rebuildRichText still moves on, as this text replaces whatever
    // an earlier render was for.
    if (isSecureTextEntry()) {
        ++rendering_;
        UITextField::setText(look.text);
        plainValues();
        pavo::views::refreshFlexNode(this);
        return;
    }
    pavo::views::rebuildRichText(this, rendering_, look, [this, plainValues](NSAttributedString *made) {
        setAttributedText(made);
        // An empty attributed string has no characters to carry attributes, so the look is set on
        // the field itself. Text typed into an empty field then starts with the right font and
        // colour.
        if (!made || made->length() == 0) plainValues();
        pavo::views::refreshFlexNode(this);
    });
}

void PAVOTextField::setKeyboardType(NSInteger type) {
    UITextField::setKeyboardType(type);
    // A keyboard already on screen keeps its old type until the input views are reloaded.
    reloadInputViews();
}

NSInteger PAVOTextField::keyboardType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::keyboardType);
}

NSInteger PAVOTextField::autocorrectionType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::autocorrectionType);
}

NSInteger PAVOTextField::autocapitalizationType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::autocapitalizationType);
}

NSInteger PAVOTextField::spellCheckingType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::spellCheckingType);
}

// Sets up the script container of a view handed to one of the four slots below. Null, a view with
// no runtime instance and one already set up are left alone, so moving a view from one slot to
// another does not initialise it twice.
void PAVOTextField::initContainerOf(UIView *view) {
    if (!view) return;
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(view);
    if (ri && !ri->containerInited()) ri->initContainer(view);
}

void PAVOTextField::setInputAccessoryView(UIView *view) {
    // Only the flexible height bit is cleared: a mask of 18 (width 2 plus height 16) becomes 2.
    // The accessory view then keeps its own height while its width still follows the keyboard.
    if (view)
        view->setAutoresizingMask(view->autoresizingMask() & ~NSUInteger(UIViewAutoresizingFlexibleHeight));
    UITextField::setInputAccessoryView(view);
    initContainerOf(view);
}

void PAVOTextField::setInputView(UIView *view) {
    UITextField::setInputView(view);
    initContainerOf(view);
}

void PAVOTextField::setLeftView(UIView *view) {
    UITextField::setLeftView(view);
    initContainerOf(view);
}

void PAVOTextField::setRightView(UIView *view) {
    UITextField::setRightView(view);
    initContainerOf(view);
}

void PAVOTextField::didChangeNotification(NSNotification *) {
    Ref<PAVOTextField> keep(this);
    // The text just typed makes any render begun earlier out of date, so the counter moves on.
    // text_ is updated without rebuildText(), which would replace the field's contents while the
    // user is typing.
    ++rendering_;
    text_ = UITextField::text();
    willChange("text");
    didChange("text");
    fire("Changed");
}

// --- Runtime instance

Ref<PAVORuntimeInstance> PAVOTextField::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOTextField::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // The old instance is held in slot past the assignment, both to hand it to the binding step
    // and to keep its release outside the lock. The binding also runs unlocked: the mutex is not
    // recursive, so reading runtimeInstance() under it would deadlock.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOTextField::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UITextField::willMoveToWindow(window);
}

void PAVOTextField::fire(const char *name) {
    runtime_fire_event(runtimeInstance(), this, name, nullptr, 0);
}

// --- Editing delegate

BOOL PAVOTextField::textFieldShouldBeginEditing(UITextField *) {
    return pavo::views::askScript(runtimeInstance(), this, "ShouldBeginEditing");
}

void PAVOTextField::textFieldDidBeginEditing(UITextField *) {
    fire("DidBeginEditing");
}

BOOL PAVOTextField::textFieldShouldEndEditing(UITextField *) {
    return pavo::views::askScript(runtimeInstance(), this, "ShouldEndEditing");
}

void PAVOTextField::textFieldDidEndEditing(UITextField *) {
    // The script may release the field, so it is held until the rebuild is done. Rebuilding after
    // the event styles what was typed along with changes the script made in "DidEndEditing".
    Ref<PAVOTextField> keep(this);
    fire("DidEndEditing");
    rebuildText();
}

BOOL PAVOTextField::textField_shouldChangeCharactersInRange_replacementString(UITextField *, NSRange range,
                                                                              NSString *replacement) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Without a script closure the edit is allowed at once, which spares converting two values on
    // every keystroke.
    if (!ri || !ri->instance() || !runtime_lookup_event(ri->instance(), "ShouldChangeText")) return YES;
    brindle_vm *vm = ri->vm();
    if (!vm) return YES;
    // The converted arguments live only in a local array until the script is called, so the
    // collector is off from the first conversion to the answer. Typing "a" at position 3 passes
    // "a" and the range {3, 0}; a null replacement becomes the script's null.
    brindle_gc_setenabled(vm, false);
    brindle_value_t args[2] = {replacement ? bridge_objc2brindle_gcsafe(vm, replacement, 23)
                                           : brindle_value_from_null(),
                               bridge_objc2brindle_gcsafe(vm, NSValue::valueWithRange(range), 33)};
    BOOL answer = pavo::views::askScript(ri, this, "ShouldChangeText", args, 2);
    brindle_gc_setenabled(vm, true);
    return answer;
}

BOOL PAVOTextField::textFieldShouldReturn(UITextField *field) {
    Ref<PAVOTextField> keep(this);
    // The order shows in scripts: giving up focus ends editing, so "DidEndEditing" comes before
    // "DidTapReturn". The next field is read last, so a script can still choose it in
    // "DidTapReturn". It is a weak link, and if it is gone the focus goes nowhere.
    if (endEditingOnReturn_) resignFirstResponder();
    fire("DidTapReturn");
    if (auto *asking = dynamic_cast<PAVOTextField *>(field))
        if (Ref<PAVOTextField> next = asking->nextField()) next->becomeFirstResponder();
    return NO;
}

// --- The design tool's keys

void PAVOTextField::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    using namespace pavo::kit;
    const std::string k = key ? key->utf8() : std::string();
    // The fields are written directly, so one rebuild at the end serves them all where the setters
    // would each cause their own. A value that is not a dictionary gives empty text and left
    // alignment.
    if (k == "attributedTextDict") {
        auto *dict = dynamic_cast<NSDictionary *>(value);
        pavoAttributedDict_ = dict;
        auto *text =
            dict ? dynamic_cast<NSString *>(dict->objectForKey(PAVOAttributedStringString)) : nullptr;
        text_ = text ? Ref<NSString>(text) : NSString::string();
        font_ = NSAttributedString_PAVOKit::fontFromPAVOAttributesDictionary(dict);
        textColor_ =
            NSAttributedString_PAVOKit::foregroundColorFromPAVOAttributesDictionary_runtime(dict, nullptr);
        alignment_ = NSTextAlignmentLeft;
        auto *entries =
            dict ? dynamic_cast<NSArray *>(dict->objectForKey(PAVOAttributedStringAttributes)) : nullptr;
        // Alignment is taken from the first entry alone, as the field has a single one. The count
        // is checked first because objectAtIndex(0) on an empty array raises an exception.
        auto *first =
            entries && entries->count() ? dynamic_cast<NSDictionary *>(entries->objectAtIndex(0)) : nullptr;
        if (auto *n = first ? dynamic_cast<NSNumber *>(first->objectForKey(PAVOAttributedStringAlignment))
                            : nullptr)
            alignment_ = NSTextAlignment(n->integerValue());
        rebuildText();
        return;
    }
    // The placeholder is made here and set directly; rebuildText() does not touch it, so later
    // font or colour changes leave it as it is.
    if (k == "attributedPlaceholderDict") {
        auto *dict = dynamic_cast<NSDictionary *>(value);
        pavoPlaceholderAttributedDict_ = dict;
        setAttributedPlaceholder(
            NSAttributedString_PAVOKit::attributedStringFromPAVOAttributesDictionary_runtime(dict, nullptr));
        return;
    }
    if (k == "textColorValue") {
        setTextColor(pavo::views::colorForValue(value));
        return;
    }
    if (k == "tintColorValue") {
        setTintColor(pavo::views::colorForValue(value));
        return;
    }
    if (k == "backgroundObjectID") {
        setBackground(pavo::views::imageForID(value));
        return;
    }
    if (k == "disabledBackgroundObjectID") {
        setDisabledBackground(pavo::views::imageForID(value));
        return;
    }
    // Keys not handled above go to the shared helper, so a new special key needs its branch, with
    // a return, before this call.
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}
