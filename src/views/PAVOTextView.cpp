/*
 * Keeps a raw text with its font, colour and alignment, and renders the displayed attributed text
 * from them. The text, font, colour and alignment setters store the value, hand it to the platform
 * view and call rebuildText, which gives a snapshot of the fields and a callback to the shared
 * rich-text helper. Typing goes the other way: the platform's text is copied into the raw text and
 * outdated renderings are dropped. Editing and scroll callbacks end in fire, which sends a named
 * event to the current script instance.
 */
#include "views/PAVOTextView.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/foundation/NSAttributedString.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOTextView)

void PAVOTextView::registerClass(pavo::objc::ClassBuilder<PAVOTextView> &b) {
    b.classMethod("defaultProperties", &PAVOTextView::defaultProperties)
        .property("textType", &PAVOTextView::textType, &PAVOTextView::setTextType, "N")
        .readonlyProperty("rawText", &PAVOTextView::rawText, "N")
        .property("text", &PAVOTextView::text, &PAVOTextView::setText, "C,N")
        .property("runtimeInstance", &PAVOTextView::runtimeInstance, &PAVOTextView::setRuntimeInstance, "&")
        .method("appendText:", &PAVOTextView::appendText)
        .method("rebuildText", &PAVOTextView::rebuildText)
        .method("getTextInputTraitsProperty:notFoundValue:",
                &PAVOTextView::getTextInputTraitsProperty_notFoundValue)
        .method("scrollViewDidScroll:", &PAVOTextView::scrollViewDidScroll)
        .method("scrollViewDidEndDragging:willDecelerate:",
                &PAVOTextView::scrollViewDidEndDragging_willDecelerate)
        .method("scrollViewDidEndDecelerating:", &PAVOTextView::scrollViewDidEndDecelerating)
        .protocol<UITextViewDelegate>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"textType", "rawText", "text", "appendText:", "font", "textColor", "textAlignment",
                      "editable", "selectable", "selectedRange", "keyboardType", "editing", "contentOffset",
                      "contentSize", "runtimeInstance", "becomeFirstResponder", "resignFirstResponder"});
}

namespace {
constexpr CGSize kSize{240, 240};

const char *kPlaceholder =
    "Lorem ipsum dolor sit amet, consectetur adipisici elit, sed eiusmod tempor incidunt ut labore et dolore "
    "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquid ex ea "
    "commodi consequat. Quis aute iure reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla "
    "pariatur. Excepteur sint obcaecat cupiditat non proident, sunt in culpa qui officia deserunt mollit "
    "anim "
    "id est laborum.";
} // namespace

Ref<NSObject> PAVOTextView::init() {
    if (!initWithFrame(CGRect{{0, 0}, kSize})) return nullptr;
    return Ref<NSObject>(this);
}

Ref<UIView> PAVOTextView::initWithFrame(CGRect) {
    if (!UITextView::initWithFrame(CGRect{{0, 0}, kSize})) return nullptr;
    setDelegate(this);
    setBackgroundColor(UIColor::clearColor());
    return Ref<UIView>(this);
}

// The nesting matches what setValue_forUndefinedKey reads back under "attributedTextDict": a
// dictionary with the string and an array of attribute dictionaries, of which the first styles the
// whole text.
Ref<NSMutableDictionary> PAVOTextView::defaultProperties() {
    using namespace pavo::kit;
    Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionary();
    attributes->setObject_forKey(UIFont_PAVOKit::humanReadableFontString(UIFont::systemFontOfSize(14)),
                                 PAVOAttributedStringFont);
    // The fields are a copy, so setting the alignment leaves the default paragraph style as it
    // was.
    NSParagraphStyle::Fields fields = NSParagraphStyle::defaultParagraphStyle()->fields();
    fields.alignment = NSTextAlignmentLeft;
    attributes->setObject_forKey(NSParagraphStyle::withFields(fields), NSParagraphStyleAttributeName);
    Ref<NSMutableDictionary> rich = NSMutableDictionary::dictionary();
    rich->setObject_forKey(NSString::fromUTF8(kPlaceholder), PAVOAttributedStringString);
    rich->setObject_forKey(NSArray::arrayWithObjects({attributes.get()}), PAVOAttributedStringAttributes);

    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(kSize.width, kSize.height), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithUnsignedInteger(0), "textType"_ns);
    d->setObject_forKey(rich, "attributedTextDict"_ns);
    return d;
}

// --- Text

void PAVOTextView::setText(NSString *text) {
    // "rawText" has no setter of its own, so its observers are told by hand. They are told before
    // the platform view changes and still find the old text on show.
    willChange("rawText");
    rawText_ = text;
    didChange("rawText");
    // Until a queued rich rendering arrives, the view shows the raw text as it stands, markup
    // included.
    UITextView::setText(text);
    rebuildText();
}

// Starts from what is shown, not from the source. With Markdown "**a**" rendered as "a", appending
// "b" makes the raw text "ab" and the markup is gone. A null text adds nothing, but the shown text
// still becomes the raw text.
void PAVOTextView::appendText(NSString *text) {
    std::string shown = this->text()->utf8();
    if (text) shown += text->utf8();
    setText(NSString::fromUTF8(shown));
}

void PAVOTextView::setFont(UIFont *font) {
    // rebuildText takes the font from this field and not from the platform view, so it must be set
    // before the rebuild. The colour and alignment setters below follow the same order.
    font_ = font;
    UITextView::setFont(font);
    rebuildText();
}

void PAVOTextView::setTextColor(UIColor *color) {
    textColor_ = color;
    UITextView::setTextColor(color);
    rebuildText();
}

void PAVOTextView::setTextAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    UITextView::setTextAlignment(alignment);
    rebuildText();
}

// The raw text stays untouched, so switching to Markdown and back to plain reads the same source
// in another way and loses nothing.
void PAVOTextView::setTextType(NSUInteger type) {
    changeValue("textType", textType_, type);
    rebuildText();
}

void PAVOTextView::rebuildText() {
    const pavo::views::RichTextLook look =
        pavo::views::RichTextLook::of(rawText_, font_, textColor_, alignment_, textType_);
    // Rendering Markdown can end the text in a line feed the source did not have. A source "Hi"
    // should show as "Hi" and not "Hi\n", while a source that itself ends in a line feed keeps it.
    const bool dropFinalLineFeed =
        textType_ == pavo::views::TextTypeMarkdown && !look.text->utf8().ends_with('\n');
    // The callback may run after the fields have changed again, so it works on its own copy of the
    // look and the flag.
    pavo::views::rebuildRichText(
        this, rendering_, look, [this, look, dropFinalLineFeed](NSAttributedString *made) {
            Ref<NSAttributedString> shown(made);
            if (shown && dropFinalLineFeed && shown->string()->utf8().ends_with('\n')) {
                Ref<NSMutableAttributedString> m =
                    pavo::objc::cast<NSMutableAttributedString>(shown->mutableCopy());
                // The check above proves there is at least one character, so the subtraction
                // cannot wrap. A text of length 3 loses the range {2, 1}.
                m->deleteCharactersInRange(NSRange{m->length() - 1, 1});
                shown = pavo::objc::cast<NSAttributedString>(m->copy());
            }
            // Going through setText here would overwrite the raw source with the rendered text and
            // start another rebuild.
            setAttributedText(shown);
            // An empty text keeps the attributes for what is typed next.
            if (attributedText()->length() == 0) {
                // The platform's setters are called by name because this class's own ones call
                // rebuildText, which for an empty text would come back here without end.
                UITextView::setFont(look.font);
                UITextView::setTextColor(look.color);
                UITextView::setTextAlignment(look.alignment);
            }
            pavo::views::refreshFlexNode(this);
        });
}

// --- Text input traits

void PAVOTextView::setKeyboardType(NSInteger type) {
    UITextView::setKeyboardType(type);
    // A keyboard that is already up keeps its old type until the input views are reloaded.
    reloadInputViews();
}

NSInteger PAVOTextView::keyboardType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::keyboardType);
}

NSInteger PAVOTextView::autocorrectionType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::autocorrectionType);
}

NSInteger PAVOTextView::autocapitalizationType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::autocapitalizationType);
}

NSInteger PAVOTextView::spellCheckingType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::spellCheckingType);
}

namespace {
// Starts the script side of a view that has a runtime instance, once: an instance already started,
// a view without one and a null view are left alone.
void initContainerOf(UIView *view) {
    if (!view) return;
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(view);
    if (ri && !ri->containerInited()) ri->initContainer(view);
}
} // namespace

void PAVOTextView::setInputAccessoryView(UIView *view) {
    // Clears only the flexible-height bit, so the accessory view is not stretched in height. A
    // mask of flexible width and height, 2 + 16 = 18, becomes 2.
    if (view)
        view->setAutoresizingMask(view->autoresizingMask() & ~NSUInteger(UIViewAutoresizingFlexibleHeight));
    UITextView::setInputAccessoryView(view);
    // Runs after the view is installed, so its script side starts with the view in place.
    initContainerOf(view);
}

void PAVOTextView::setInputView(UIView *view) {
    UITextView::setInputView(view);
    initContainerOf(view);
}

// --- Runtime instance

Ref<PAVORuntimeInstance> PAVOTextView::runtimeInstance() const {
    // The reference is copied under the lock, so the caller's instance stays alive even if another
    // thread replaces it right after.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOTextView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Done after the lock is released: the mutex is not recursive, and a call back into
    // runtimeInstance() from here would deadlock. The old instance is still held by the local
    // reference.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOTextView::willMoveToWindow(UIWindow *window) {
    // Runs ahead of the platform's own handling, and also when the window is null because the view
    // is leaving.
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UITextView::willMoveToWindow(window);
}

void PAVOTextView::fire(const char *name, brindle_value_t *args, uint16_t nargs) {
    runtime_fire_event(runtimeInstance(), this, name, args, nargs);
}

// --- Delegates

void PAVOTextView::textViewDidBeginEditing(UITextView *) {
    fire("DidBeginEditing");
}

void PAVOTextView::textViewDidEndEditing(UITextView *) {
    // The script closure may drop the last reference to this view, and rebuildText still needs it
    // afterwards.
    Ref<PAVOTextView> keep(this);
    fire("DidEndEditing");
    // Markup typed by the user is rendered only now. The event goes first, so a text the closure
    // sets is the one rendered.
    rebuildText();
}

void PAVOTextView::textViewDidChange(UITextView *) {
    Ref<PAVOTextView> keep(this);
    // Without this a rendering queued before the keystroke would replace what was just typed.
    ++rendering_;
    // No rebuild follows, since rendering half-typed markup would change the text under the user's
    // hands.
    rawText_ = UITextView::text();
    // The platform changes its text on typing without passing through setText, so observers of
    // "text" are told by hand.
    willChange("text");
    didChange("text");
    fire("Changed");
}

void PAVOTextView::textViewDidChangeSelection(UITextView *) {
    fire("DidChangeSelection");
}

void PAVOTextView::scrollViewDidScroll(NSObject *) {
    fire("DidScroll");
}

// With true the view is still moving and "DidEndDecelerating" follows later; with false the
// scrolling has ended here.
void PAVOTextView::scrollViewDidEndDragging_willDecelerate(NSObject *, BOOL decelerate) {
    brindle_value_t arg = brindle_value_from_bool(decelerate);
    fire("DidEndDragging", &arg, 1);
}

void PAVOTextView::scrollViewDidEndDecelerating(NSObject *) {
    fire("DidEndDecelerating");
}

// --- The design tool's keys

void PAVOTextView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    using namespace pavo::kit;
    // A null key becomes an empty string, matches none of the names below and goes on to the
    // shared helper.
    const std::string k = key ? key->utf8() : std::string();
    if (k == "attributedTextDict" || k == "attributedTextDictionary") {
        // A value that is not a dictionary becomes null, which empties the text, clears the colour
        // and sets the alignment to left.
        auto *dict = dynamic_cast<NSDictionary *>(value);
        pavoAttributedDict_ = dict;
        auto *text =
            dict ? dynamic_cast<NSString *>(dict->objectForKey(PAVOAttributedStringString)) : nullptr;
        rawText_ = text ? Ref<NSString>(text) : NSString::string();
        font_ = NSAttributedString_PAVOKit::fontFromPAVOAttributesDictionary(dict);
        // Set before the entry is looked up, so a dictionary without an alignment does not keep
        // the previous text's one.
        alignment_ = NSTextAlignmentLeft;
        auto *entries =
            dict ? dynamic_cast<NSArray *>(dict->objectForKey(PAVOAttributedStringAttributes)) : nullptr;
        auto *first =
            entries && entries->count() ? dynamic_cast<NSDictionary *>(entries->objectAtIndex(0)) : nullptr;
        // Colour text or a palette ID, as "textColorValue" takes it.
        NSObject *color = first ? first->objectForKey(PAVOAttributedStringForegroundColor) : nullptr;
        textColor_ = color ? pavo::views::colorForValue(color) : nullptr;
        if (auto *n = first ? dynamic_cast<NSNumber *>(first->objectForKey(PAVOAttributedStringAlignment))
                            : nullptr)
            alignment_ = NSTextAlignment(n->integerValue());
        // The fields were written directly so that one rebuild covers them all; the setters would
        // each start their own.
        rebuildText();
        return;
    }
    if (k == "fontString") {
        UITextView::setFont(UIFont_PAVOKit::fontWithHumanReadableFontString(value));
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
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOTextView::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // Gives back the dictionary as it was last set; later setter calls and typing are not merged
    // into it.
    if (k == "attributedTextDict" || k == "attributedTextDictionary") return pavoAttributedDict_;
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
