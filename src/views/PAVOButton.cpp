/*
 * Implements a button that project data and scripts can create, fill and read back. Design values
 * enter through setValue_forUndefinedKey, which routes them to per-state content, a coded font,
 * edge insets or the tint, and valueForUndefinedKey rebuilds the same kinds of values from the
 * live button. Per-state lists use one fixed order, normal, highlighted, disabled, selected, and
 * inset lists use content, title, image. The title setters keep plain and attributed titles in
 * step, because an attributed title takes precedence when drawn. A touch up inside runs from the
 * target added at creation to the runtime's "Action" event.
 */
#include "views/PAVOButton.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIGeometry.h"
#include "views/PAVOControlSupport.h"

#include <cstdlib>

PAVO_OBJC_REGISTER(PAVOButton)

void PAVOButton::registerClass(pavo::objc::ClassBuilder<PAVOButton> &b) {
    // The strings are what selectors resolve to: "actionEvent:" is the target-action name used in
    // initWithType, and "initWithTypeNumber:" is the one classInitSelector returns. In the exposed
    // list a leading plus marks a class method.
    b.method("initWithType:", &PAVOButton::initWithType)
        .method("initWithTypeNumber:", &PAVOButton::initWithTypeNumber)
        .classMethod("buttonWithStyle:runtime:", &PAVOButton::buttonWithStyle_runtime)
        .classMethod("classInitSelector", &PAVOButton::classInitSelector)
        .classMethod("classInitArgsProperties", &PAVOButton::classInitArgsProperties)
        .classMethod("defaultProperties", &PAVOButton::defaultProperties)
        .classMethod("autoRespawnProperties", &PAVOButton::autoRespawnProperties)
        .property("title", &PAVOButton::title, &PAVOButton::setTitle, "C,N")
        .property("font", &PAVOButton::font, &PAVOButton::setFont, "&,N")
        .property("fakeTintColor", &PAVOButton::fakeTintColor, &PAVOButton::setFakeTintColor, "&,N")
        .property("frame", &PAVOButton::frame, &PAVOButton::setFrame)
        .property("runtimeInstance", &PAVOButton::runtimeInstance, &PAVOButton::setRuntimeInstance, "&")
        .readonlyProperty("statesArray", &PAVOButton::statesArray, "N")
        .method("setTitle:forState:", &PAVOButton::setTitle_forState)
        .method("setTitleColor:forState:", &PAVOButton::setTitleColor_forState)
        .method("actionEvent:", &PAVOButton::actionEvent)
        .classMethod("edgeInsetsFrom:withValue:atPosition:", &PAVOButton::edgeInsetsFrom_withValue_atPosition)
        .method("setEdgeInsetsValue:type:position:key:", &PAVOButton::setEdgeInsetsValue_type_position_key)
        .classMethod("fontFromCodedString:", &PAVOButton::fontFromCodedString)
        .classMethod("codedStringFromFont:", &PAVOButton::codedStringFromFont)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"title", "font", "fakeTintColor", "runtimeInstance", "setTitle:forState:",
                      "setTitleColor:forState:", "actionEvent:", "setEdgeInsetsValue:type:position:key:",
                      "+buttonWithStyle:runtime:", "+fontFromCodedString:", "+codedStringFromFont:",
                      "initWithType:", "+edgeInsetsFrom:withValue:atPosition:", "statesArray"});
}

// --- Creation

Ref<NSObject> PAVOButton::init() {
    return initWithType(UIButtonTypeSystem);
}

// Every creation path in this class ends here, so each button gets its type, its starting frame
// and its action target exactly once.
Ref<PAVOButton> PAVOButton::initWithType(NSInteger type) {
    setButtonType(UIButtonType(type));
    // Types other than custom and system start at 22 by 22 and keep their size afterwards, as
    // setFrame only lets them move. Custom and system buttons start with a zero rectangle and take
    // the size they are given.
    const bool fixed = type != UIButtonTypeCustom && type != UIButtonTypeSystem;
    if (!UIButton::initWithFrame(fixed ? CGRect{{0, 0}, {22, 22}} : CGRectZero)) return nullptr;
    addTarget_action_forControlEvents(this, SEL("actionEvent:"), UIControlEventTouchUpInside);
    return Ref<PAVOButton>(this);
}

// Object form of initWithType for creation from project properties, where arguments are objects.
// Anything but a number, null included, gives a system button.
Ref<PAVOButton> PAVOButton::initWithTypeNumber(NSObject *type) {
    auto *n = dynamic_cast<NSNumber *>(type);
    return initWithType(n ? n->integerValue() : UIButtonTypeSystem);
}

// A null class or one that is not derived from PAVOButton is replaced by PAVOButton itself, so the
// cast after alloc suits what was allocated. The runtime is attached only after the initializer
// has succeeded.
Ref<PAVOButton> PAVOButton::buttonWithStyle_runtime(Class cls, NSInteger type, NSObject *runtime) {
    if (!cls || !cls->isSubclassOfClass(PAVOButton::class_())) cls = PAVOButton::class_();
    Ref<PAVOButton> button = pavo::objc::cast<PAVOButton>(cls->alloc());
    if (!button || !button->initWithType(type)) return nullptr;
    NSObject_PAVORuntime::setRuntime(button, runtime);
    return button;
}

SEL PAVOButton::classInitSelector() {
    return SEL("initWithTypeNumber:");
}

// One key for the single argument of initWithTypeNumber:.
Ref<NSArray> PAVOButton::classInitArgsProperties() {
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"buttonType"_ns.get()});
    return keys;
}

namespace {
// Builds one entry in the layout applyContentForState reads: a rich title with one attribute set,
// here the 15-point system font, and two image IDs. Absent images are written as null objects
// because a dictionary cannot hold null.
Ref<NSDictionary> titleState(const char *text) {
    using namespace pavo::kit;
    Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionary();
    attributes->setObject_forKey(UIFont_PAVOKit::humanReadableFontString(UIFont::systemFontOfSize(15)),
                                 PAVOAttributedStringFont);
    Ref<NSMutableDictionary> rich = NSMutableDictionary::dictionary();
    rich->setObject_forKey(NSString::fromUTF8(text), PAVOAttributedStringString);
    rich->setObject_forKey(NSArray::arrayWithObjects({attributes.get()}), PAVOAttributedStringAttributes);
    Ref<NSMutableDictionary> state = NSMutableDictionary::dictionary();
    state->setObject_forKey(rich, "attributedTitleDictionary"_ns);
    state->setObject_forKey(NSNull::null(), "imageObjectID"_ns);
    state->setObject_forKey(NSNull::null(), "backgroundImageObjectID"_ns);
    return state;
}
} // namespace

Ref<NSMutableDictionary> PAVOButton::defaultProperties() {
    static const Ref<NSMutableDictionary> defaults = [] {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(NSNumber::numberWithInteger(UIButtonTypeSystem), "buttonType"_ns);
        d->setObject_forKey(pavo::views::defaultFrame(74, 44), pavo::views::frameKey());
        Ref<NSDictionary> empty = titleState("");
        // Entries follow the order of kStates in applyContentForState, so "Button" belongs to the
        // normal state. The other three entries are the same dictionary object.
        d->setObject_forKey(
            NSArray::arrayWithObjects({titleState("Button").get(), empty.get(), empty.get(), empty.get()}),
            "contentForState"_ns);
        return d;
    }();
    return defaults;
}

// Holds the key that is also the creation argument; there is no branch for it in
// setValue_forUndefinedKey.
Ref<NSSet> PAVOButton::autoRespawnProperties() {
    static Ref<NSSet> keys = NSSet::setWithObjects({"buttonType"_ns.get()});
    return keys;
}

// --- Titles

void PAVOButton::setTitle(NSString *title) {
    // Replaces the titles of all four states with one plain title. The change is announced around
    // the whole sequence, so observers of "title" do not get a notice for the cleared state in
    // between.
    willChange("title");
    setTitle_forState(nullptr, UIControlStateNormal);
    for (NSUInteger s : {UIControlStateHighlighted, UIControlStateDisabled, UIControlStateSelected})
        UIButton::setTitle_forState(nullptr, s);
    // Attributed titles must be gone before the last call. If the normal state still had one,
    // setTitle_forState would put the new text into it and carry over the old attributes.
    for (NSUInteger s :
         {UIControlStateNormal, UIControlStateHighlighted, UIControlStateDisabled, UIControlStateSelected})
        UIButton::setAttributedTitle_forState(nullptr, s);
    setTitle_forState(title, UIControlStateNormal);
    didChange("title");
}

// Changes the text of whichever kind of title the state has. Writing just the plain title while an
// attributed one exists would leave the visible text unchanged.
void PAVOButton::setTitle_forState(NSString *title, NSUInteger state) {
    Ref<NSAttributedString> rich = attributedTitleForState(state);
    if (!rich) {
        UIButton::setTitle_forState(title, state);
        return;
    }
    // Null removes the attributed title only; a plain title set earlier for this state is not
    // touched.
    if (!title) {
        UIButton::setAttributedTitle_forState(nullptr, state);
        return;
    }
    // The attributes of the first character are spread over the whole new text. If "Buy now" has
    // only "Buy" in bold, setting "Sold" gives an all-bold title. An attributed title of length
    // zero has no first character, so it supplies no attributes.
    Ref<NSDictionary> attributes =
        rich->length() ? rich->attributesAtIndex_effectiveRange(0, nullptr) : NSDictionary::dictionary();
    UIButton::setAttributedTitle_forState(
        NSAttributedString::alloc()->initWithString_attributes(title, attributes), state);
}

// Sets the plain colour and then the attributed title's own, because attributed text is drawn with
// the colour in its attributes. Other attributes survive, since a mutable copy is edited and put
// back.
void PAVOButton::setTitleColor_forState(UIColor *color, NSUInteger state) {
    UIButton::setTitleColor_forState(color, state);
    Ref<NSAttributedString> rich = attributedTitleForState(state);
    // Nothing to recolour, and the plain colour above is already in place.
    if (!rich || rich->length() == 0) return;
    Ref<NSMutableAttributedString> m = pavo::objc::cast<NSMutableAttributedString>(rich->mutableCopy());
    if (color)
        m->addAttribute_value_range(NSForegroundColorAttributeName, color, NSRange{0, m->length()});
    else
        m->removeAttribute_range(NSForegroundColorAttributeName, NSRange{0, m->length()});
    UIButton::setAttributedTitle_forState(m, state);
}

// The font lives in the title label rather than in a field of this class, so the change of "font"
// is announced by hand.
void PAVOButton::setFont(UIFont *font) {
    willChange("font");
    // No font: the title label's own default, not a plain label's.
    titleLabel()->setFont(font ? Ref<UIFont>(font) : UIButton::defaultTitleFont());
    didChange("font");
    setNeedsDisplay();
}

// Keeps the value as given for the getter and derives the actual tint from it.
void PAVOButton::setFakeTintColor(NSObject *value) {
    changeValue("fakeTintColor", fakeTintColor_, Ref<NSObject>(value));
    setTintColor(pavo::views::colorForValue(value));
}

// For fixed-size types just the origin is taken over. A 22 by 22 button given {10, 20, 100, 50}
// ends at {10, 20, 22, 22}.
void PAVOButton::setFrame(CGRect frame) {
    if (buttonType() != UIButtonTypeCustom && buttonType() != UIButtonTypeSystem)
        frame.size = this->frame().size;
    UIView::setFrame(frame);
}

void PAVOButton::actionEvent(NSObject *) {
    // A handler may drop the last other reference to the button; this one keeps it alive until the
    // event call has returned.
    Ref<PAVOButton> keep(this);
    runtime_fire_event(runtimeInstance(), this, "Action", nullptr, 0);
}

// --- Edge insets and fonts

UIEdgeInsets PAVOButton::edgeInsetsFrom_withValue_atPosition(UIEdgeInsets insets, double value,
                                                             int position) {
    // Positions follow the field order of UIEdgeInsets. With {1, 2, 3, 4}, value 9 and position 2
    // the result is {1, 2, 9, 4}; a position outside 0 to 3 returns the insets unchanged.
    switch (position) {
    case 0: insets.top = value; break;
    case 1: insets.left = value; break;
    case 2: insets.bottom = value; break;
    case 3: insets.right = value; break;
    default: break;
    }
    return insets;
}

// Changes one side and keeps the other three by reading the current insets first. The kinds have
// the same numbering as the entries of applyEdgeInsets; another kind does nothing, and the key
// argument is not used.
void PAVOButton::setEdgeInsetsValue_type_position_key(double value, int kind, int position, NSString *) {
    switch (kind) {
    case 0:
        setContentEdgeInsets(edgeInsetsFrom_withValue_atPosition(contentEdgeInsets(), value, position));
        break;
    case 1:
        setTitleEdgeInsets(edgeInsetsFrom_withValue_atPosition(titleEdgeInsets(), value, position));
        break;
    case 2:
        setImageEdgeInsets(edgeInsetsFrom_withValue_atPosition(imageEdgeInsets(), value, position));
        break;
    default: break;
    }
}

// Parses "name#size", for example "Helvetica#18". Text without '#' is all name and has no size,
// and null text gives no font.
Ref<UIFont> PAVOButton::fontFromCodedString(NSString *text) {
    if (!text) return nullptr;
    const std::string s = text->utf8();
    const size_t hash = s.find('#');
    const std::string name = s.substr(0, hash);
    double size = 0;
    if (hash != std::string::npos) {
        const char *start = s.c_str() + hash + 1;
        char *end = nullptr;
        size = std::strtod(start, &end);
        // Size 0 marks "no usable size". It covers text without a number, zero, negative values,
        // NaN (which fails the > 0 test) and anything above 10000. Trailing characters are
        // tolerated, so "12pt" reads as 12.
        if (end == start || !(size > 0) || size > 1e4) size = 0;
    }
    // The three system names fall back to the kit's default font of that style when the size is
    // unusable, whereas any other name falls back to 14 points: "Helvetica#abc" asks for Helvetica
    // at 14.
    if (name == "System") return size > 0 ? UIFont::systemFontOfSize(size) : UIFont_PAVOKit::systemFont();
    if (name == "System-Bold")
        return size > 0 ? UIFont::boldSystemFontOfSize(size) : UIFont_PAVOKit::boldSystemFont();
    if (name == "System-Italic")
        return size > 0 ? UIFont::italicSystemFontOfSize(size) : UIFont_PAVOKit::italicSystemFont();
    return UIFont::fontWithName_size(NSString::fromUTF8(name), size > 0 ? size : 14);
}

Ref<NSString> PAVOButton::codedStringFromFont(UIFont *font) {
    return font ? UIFont_PAVOKit::humanReadableFontString(font) : nullptr;
}

// --- Runtime instance

Ref<PAVORuntimeInstance> PAVOButton::runtimeInstance() const {
    // The counted reference is made under the lock, so it stays valid if another thread sets a new
    // instance meanwhile.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOButton::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Swaps under the lock but binds after releasing it, because the mutex is not recursive and
    // binding code may ask for runtimeInstance(). The same instance again returns early and is not
    // bound twice.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOButton::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIButton::willMoveToWindow(window);
}

// --- The design tool's keys

void PAVOButton::applyContentForState(NSArray *states) {
    using namespace pavo::kit;
    // This order is shared with defaultProperties and the "contentForState" branch of
    // valueForUndefinedKey; change all three together.
    static const NSUInteger kStates[] = {UIControlStateNormal, UIControlStateHighlighted,
                                         UIControlStateDisabled, UIControlStateSelected};
    // A shorter list leaves the remaining states as they are, and entries past the fourth are
    // ignored.
    for (NSUInteger i = 0; i < states->count() && i < 4; ++i) {
        const NSUInteger state = kStates[i];
        auto *entry = dynamic_cast<NSDictionary *>(states->objectAtIndex(i));
        // An entry that is not a dictionary resets the colour, attributed title and both images of
        // its state. The superclass setters are enough here, as the attributed title that would
        // need recolouring is removed too.
        if (!entry) {
            UIButton::setTitleColor_forState(nullptr, state);
            UIButton::setAttributedTitle_forState(nullptr, state);
            setImage_forState(nullptr, state);
            setBackgroundImage_forState(nullptr, state);
            continue;
        }
        NSObject *richDict = entry->objectForKey("attributedTitleDictionary"_ns);
        Ref<NSAttributedString> rich =
            NSAttributedString_PAVOKit::attributedStringFromPAVOAttributesDictionary_runtime(richDict,
                                                                                             nullptr);
        // Must come before the new attributed title is installed. This override paints the state's
        // attributed title in one colour from end to end; called afterwards, it would wipe out
        // differing colours within the new title, or strip them all when the colour is null. Here
        // it can only touch the title about to be replaced.
        setTitleColor_forState(
            NSAttributedString_PAVOKit::foregroundColorFromPAVOAttributesDictionary_runtime(richDict,
                                                                                            nullptr),
            state);
        // An attributed title of length zero is stored as none, so it does not hide the state's
        // plain title.
        UIButton::setAttributedTitle_forState(rich && rich->length() ? rich.get() : nullptr, state);
        NSObject *image = entry->objectForKey("imageObjectID"_ns);
        NSObject *background = entry->objectForKey("backgroundImageObjectID"_ns);
        // A missing key clears the image rather than keeping the previous one.
        setImage_forState(image ? pavo::views::imageForID(image) : nullptr, state);
        setBackgroundImage_forState(background ? pavo::views::imageForID(background) : nullptr, state);
    }
}

// Entries 0, 1 and 2 are the content, title and image insets. An entry that is not a dictionary,
// or whose value has an unsupported type, leaves its insets unchanged.
void PAVOButton::applyEdgeInsets(NSArray *entries) {
    for (NSUInteger i = 0; i < entries->count() && i < 3; ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(entries->objectAtIndex(i));
        if (!entry) continue;
        NSObject *value = entry->objectForKey("edgeInsetsString"_ns);
        UIEdgeInsets insets{};
        // A number is also an NSValue in the class hierarchy but holds no insets, so it is
        // excluded and ends in the branch that skips the entry.
        if (auto *boxed = dynamic_cast<NSValue *>(value); boxed && !dynamic_cast<NSNumber *>(value)) {
            insets = boxed->UIEdgeInsetsValue();
        } else if (auto *text = dynamic_cast<NSString *>(value)) {
            // The numbers are taken as top, left, bottom, right. Indexing up to n[3] relies on
            // numbersInText returning at least the four requested.
            std::vector<double> n = pavo::uikit::numbersInText(text->utf8(), 4);
            insets = UIEdgeInsets{n[0], n[1], n[2], n[3]};
        } else {
            continue;
        }
        if (i == 0) setContentEdgeInsets(insets);
        if (i == 1) setTitleEdgeInsets(insets);
        if (i == 2) setImageEdgeInsets(insets);
    }
}

// Values of the wrong type are ignored for "contentForState" and "edgeInsets". The keys handled
// here return without reaching the shared helper, even when their value was not used.
void PAVOButton::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "contentForState") {
        // Fixed-size button types take no content from the project, and statesArray_ stays as it
        // was.
        if (buttonType() != UIButtonTypeCustom && buttonType() != UIButtonTypeSystem) return;
        auto *states = dynamic_cast<NSArray *>(value);
        if (!states) return;
        // Keeps the list as it was given; later title or image changes do not update it, unlike
        // the list valueForUndefinedKey builds.
        statesArray_ = states;
        applyContentForState(states);
        return;
    }
    if (k == "fontString") {
        // A value that is not a string becomes null on the way through both calls, which brings
        // back the default title font.
        setFont(fontFromCodedString(dynamic_cast<NSString *>(value)));
        return;
    }
    if (k == "edgeInsets") {
        if (auto *entries = dynamic_cast<NSArray *>(value)) applyEdgeInsets(entries);
        return;
    }
    if (k == "fakeTintColorValue") {
        setFakeTintColor(value);
        return;
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

namespace {
// No image and an ID of 0xFFFFFFFF are both reported as 0, so a caller always finds a number under
// the image keys.
Ref<NSNumber> imageID(const Ref<UIImage> &image) {
    uint32_t id = image ? pavo::bridge::objectIDOf(image) : 0;
    return NSNumber::numberWithUnsignedInt(id == 0xFFFFFFFF ? 0 : id);
}
} // namespace

// Reads the live button instead of statesArray_, so changes made by scripts since the last
// assignment are included.
Ref<NSObject> PAVOButton::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "contentForState") {
        Ref<NSMutableArray> states = NSMutableArray::array();
        for (NSUInteger state : {UIControlStateNormal, UIControlStateHighlighted, UIControlStateDisabled,
                                 UIControlStateSelected}) {
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            // Present only when the state has a title. applyContentForState does not look at
            // "title", so assigning this list back restores attributed titles and images but not
            // plain titles.
            if (Ref<NSString> t = titleForState(state)) d->setObject_forKey(t, "title"_ns);
            if (Ref<NSAttributedString> a = attributedTitleForState(state))
                d->setObject_forKey(NSAttributedString_PAVOKit::PAVOAttributesDictionary(a),
                                    "attributedTitleDictionary"_ns);
            d->setObject_forKey(imageID(imageForState(state)), "imageObjectID"_ns);
            d->setObject_forKey(imageID(backgroundImageForState(state)), "backgroundImageObjectID"_ns);
            states->addObject(d);
        }
        return states;
    }
    if (k == "fontString") return codedStringFromFont(font());
    if (k == "edgeInsets") {
        Ref<NSMutableArray> entries = NSMutableArray::array();
        // Same order as applyEdgeInsets expects, and boxed as an NSValue, which its first branch
        // accepts, so the list can be assigned back unchanged.
        for (UIEdgeInsets insets : {contentEdgeInsets(), titleEdgeInsets(), imageEdgeInsets()}) {
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            d->setObject_forKey(NSValue::valueWithUIEdgeInsets(insets), "edgeInsetsString"_ns);
            entries->addObject(d);
        }
        return entries;
    }
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
