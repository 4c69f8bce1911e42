/*
 * Drives a UILabel from source values the class keeps itself: text, font, colour, alignment and
 * text type. The setters and the attributedTextDict key store those values and end in
 * rebuildLabel, which composes an attributed string from them and hands it to UILabel. Calls
 * qualified with UILabel:: go straight to the base class, so a rebuild does not loop back through
 * the overrides that called it. A counter raised on each rebuild lets a queued rich rendering
 * notice that it has been overtaken. The script instance sits apart behind its own mutex, and
 * touches are offered to it before UILabel sees them.
 */
#include "views/PAVOLabel.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSAttributedStringHTML.h"
#include "platform/uikit/NSStringDrawing.h"
#include "views/PAVOControlSupport.h"
#include "views/UIView_PAVOViews.h"

PAVO_OBJC_REGISTER(PAVOLabel)

void PAVOLabel::registerClass(pavo::objc::ClassBuilder<PAVOLabel> &b) {
    // The strings are Objective-C property attributes: N is nonatomic, C copy and & retain.
    // runtimeInstance carries no N, which fits its mutex-guarded accessors. The text setter is
    // setTextValue, so a script may assign an object of another class.
    b.classMethod("defaultProperties", &PAVOLabel::defaultProperties)
        .readonlyProperty("heightThatFits", &PAVOLabel::heightThatFits, "N")
        .property("textType", &PAVOLabel::textType, &PAVOLabel::setTextType, "N")
        .readonlyProperty("rawText", &PAVOLabel::rawText, "N")
        .property("text", &PAVOLabel::text, &PAVOLabel::setTextValue, "C,N")
        .property("runtimeInstance", &PAVOLabel::runtimeInstance, &PAVOLabel::setRuntimeInstance, "&")
        .method("rebuildLabel", &PAVOLabel::rebuildLabel)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"heightThatFits", "textType", "rawText", "text", "font", "textColor", "textAlignment",
                      "numberOfLines", "lineBreakMode", "runtimeInstance"});
}

Ref<NSObject> PAVOLabel::init() {
    if (!initWithFrame(CGRect{{0, 0}, {100, 44}})) return nullptr;
    setOpaque(NO);
    setBackgroundColor(nullptr);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOLabel::defaultProperties() {
    using namespace pavo::kit;
    // The nested dictionary has the shape setValue_forUndefinedKey reads back for
    // attributedTextDict: one string plus an array whose first entry holds the attributes. The
    // font is stored as its readable string, not as a UIFont.
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(100, 44), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithUnsignedInteger(0), "textType"_ns);
    Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionary();
    attributes->setObject_forKey(UIFont_PAVOKit::humanReadableFontString(UIFont::systemFontOfSize(17)),
                                 PAVOAttributedStringFont);
    NSParagraphStyle::Fields fields;
    fields.alignment = NSTextAlignmentLeft;
    fields.lineBreakMode = NSLineBreakByTruncatingTail;
    attributes->setObject_forKey(NSParagraphStyle::withFields(fields), NSParagraphStyleAttributeName);
    Ref<NSMutableDictionary> rich = NSMutableDictionary::dictionary();
    rich->setObject_forKey("Label"_ns, PAVOAttributedStringString);
    rich->setObject_forKey(NSArray::arrayWithObjects({attributes.get()}), PAVOAttributedStringAttributes);
    d->setObject_forKey(rich, "attributedTextDict"_ns);
    return d;
}

double PAVOLabel::heightThatFits() {
    // Fits the text to the current width, so the answer depends on the bounds at the time of the
    // call and changes after a resize.
    return sizeThatFits(CGSize{bounds().size.width, 0}).height;
}

void PAVOLabel::setTextValue(NSObject *text) {
    auto *s = dynamic_cast<NSString *>(text);
    setText(s ? s : NSString::string().get());
}

void PAVOLabel::setText(NSString *text) {
    Ref<NSString> value = text ? Ref<NSString>(text) : NSString::string();
    // An equal text returns before the observers are told and before a rebuild. While text_ is
    // still null the test is skipped, so the first assignment goes through even when it is the
    // empty string.
    if (text_ && text_->isEqual(value)) return;
    willChange("rawText");
    text_ = value;
    didChange("rawText");
    UILabel::setText(value);
    rebuildLabel();
}

void PAVOLabel::setTextColor(UIColor *color) {
    textColor_ = color;
    UILabel::setTextColor(color);
    rebuildLabel();
}

void PAVOLabel::setFont(UIFont *font) {
    font_ = font;
    UILabel::setFont(font);
    rebuildLabel();
}

void PAVOLabel::setTextAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    UILabel::setTextAlignment(alignment);
    rebuildLabel();
}

void PAVOLabel::setTextType(NSUInteger type) {
    changeValue("textType", textType_, type);
    rebuildLabel();
}

void PAVOLabel::rebuildLabel() {
    // The number identifies this pass. If pass 5 queues a rich rendering and pass 6 starts before
    // it runs, the queued block compares 5 with 6 and drops its result. Plain passes raise the
    // count too, so an old HTML rendering cannot replace newer plain text.
    const uint64_t rendering = ++rendering_;
    Ref<NSString> text = text_ ? text_ : NSString::string();
    // A font set through setFont or the dictionary wins, then the one UILabel holds, then the 17
    // point system font.
    Ref<UIFont> font = font_ ? font_ : UILabel::font();
    if (!font) font = UIFont::systemFontOfSize(17);
    Ref<UIColor> color = textColor_ ? textColor_ : UIColor::blackColor();
    // Starting from the default style keeps its other fields; only alignment and line break mode
    // come from the label.
    NSParagraphStyle::Fields fields = NSParagraphStyle::defaultParagraphStyle()->fields();
    fields.alignment = alignment_;
    fields.lineBreakMode = lineBreakMode();
    Ref<NSDictionary> attributes =
        pavo::views::textAttributes(font, color, NSParagraphStyle::withFields(fields));
    // These must stay base-class calls: the overrides of setText and setFont call rebuildLabel
    // themselves and would recurse.
    UILabel::setText(text);
    UILabel::setFont(font);
    if (textType_ == pavo::views::TextTypePlain) {
        setAttributedText(NSAttributedString::alloc()->initWithString_attributes(text, attributes));
        pavo::views::refreshFlexNode(this);
        return;
    }
    // A type that is neither plain, HTML nor Markdown still goes through richTextSource, but its
    // result is shown as an unstyled string instead of being read as HTML.
    const bool rich = textType_ == pavo::views::TextTypeHTML || textType_ == pavo::views::TextTypeMarkdown;
    std::string source = pavo::views::richTextSource(text, textType_, font, color, alignment_);
    // The block holds the label weakly, so a pending rendering does not keep a discarded label
    // alive. Source, mode and pass number are captured by value and stay as they were when queued.
    Weak<PAVOLabel> weak(this);
    dispatch_main_async_safe([weak, source, rich, rendering] {
        Ref<PAVOLabel> label = weak.lock();
        // A later rebuild has shown its own text, or queued it.
        if (!label || label->rendering_ != rendering) return;
        Ref<NSAttributedString> made =
            rich
                ? pavo::uikit::attributedStringFromHTML(source)
                : NSAttributedString::alloc()->initWithString_attributes(NSString::fromUTF8(source), nullptr);
        label->setAttributedText(made);
        pavo::views::refreshFlexNode(label);
    });
}

// --- Runtime instance and touches

Ref<PAVORuntimeInstance> PAVOLabel::runtimeInstance() const {
    // The returned Ref is made under the lock, so the caller's instance stays alive even if
    // another thread replaces the slot right afterwards.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOLabel::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // The old instance is read before the guard below is taken, because runtimeInstance() locks
    // the same non-recursive mutex and would deadlock inside it.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Binding runs with the mutex released, so code reached from here can call runtimeInstance()
    // again.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOLabel::willMoveToWindow(UIWindow *window) {
    // The window is null when the label is leaving its window. The script side is prepared before
    // UILabel hears of the move.
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UILabel::willMoveToWindow(window);
}

void PAVOLabel::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    // A true result means the touch was taken, and UILabel does not get it. The other three touch
    // phases follow the same rule.
    if (!UIView_PAVOViews::pavoEventTouchesBegan(this, touches, event, runtimeInstance()))
        UILabel::touchesBegan_withEvent(touches, event);
}

void PAVOLabel::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesMoved(this, touches, event, runtimeInstance()))
        UILabel::touchesMoved_withEvent(touches, event);
}

void PAVOLabel::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesEnded(this, touches, event, runtimeInstance()))
        UILabel::touchesEnded_withEvent(touches, event);
}

void PAVOLabel::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesCancelled(this, touches, event, runtimeInstance()))
        UILabel::touchesCancelled_withEvent(touches, event);
}

// --- The design tool's keys

void PAVOLabel::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    using namespace pavo::kit;
    const std::string k = key ? key->utf8() : std::string();
    if (k == "attributedTextDict") {
        // The fields are written directly instead of through the setters, so the whole dictionary
        // costs one rebuild. A value that is not a dictionary empties the text and resets the
        // alignment to left.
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
        auto *first =
            entries && entries->count() ? dynamic_cast<NSDictionary *>(entries->objectAtIndex(0)) : nullptr;
        // Only the first attributes entry is consulted for the alignment; without a number there
        // it stays left.
        if (auto *n = first ? dynamic_cast<NSNumber *>(first->objectForKey(PAVOAttributedStringAlignment))
                            : nullptr)
            alignment_ = NSTextAlignment(n->integerValue());
        // A missing font or colour leaves UILabel's own value alone. In the rebuild a null font_
        // then falls back to UILabel's font, a null textColor_ to black.
        if (font_) UILabel::setFont(font_);
        if (textColor_) UILabel::setTextColor(textColor_);
        UILabel::setTextAlignment(alignment_);
        rebuildLabel();
        return;
    }
    if (k == "fontString") {
        UILabel::setFont(UIFont_PAVOKit::fontWithHumanReadableFontString(value));
        return;
    }
    if (k == "textColorValue") {
        setTextColor(pavo::views::colorForValue(value));
        return;
    }
    if (k == "multiLine") {
        auto *n = dynamic_cast<NSNumber *>(value);
        // Zero lines means no limit in UIKit. Anything that is not a true number gives a single
        // line.
        setNumberOfLines(n && n->boolValue() ? 0 : 1);
        return;
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOLabel::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // Returns the dictionary as it was last assigned; it is not composed anew from the current
    // text, font or colour.
    if (k == "attributedTextDict") return pavoAttributedDict_;
    if (k == "fontString") return UIFont_PAVOKit::humanReadableFontString(UILabel::font());
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
