/*
 * Presents the flex style of a FlexLayout as texts, boxed edge insets and FlexValue objects, adds
 * layout passes that keep the receiver's own frame or ignore its margins, and finds the topmost
 * enabled layout. Most accessors end in length and setLength on a slot, where a slot is a base
 * plus an edge; border widths and the aspect ratio are plain floats with an undefined marker
 * instead. The functions become instance methods of the FlexLayout class when a static initialiser
 * runs the installer, which does its work once.
 */
#include "kit/FlexLayout_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumberFormatter.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIScrollView.h"

#include <mutex>

using K = FlexLayout_PAVOKit;
using pavo::flex::Edge;
using pavo::flex::Length;
using pavo::flex::Unit;
using Slot = FlexLengthSlot;

namespace {

// A fresh formatter each time, as the texts must not depend on shared state.
Ref<NSNumberFormatter> formatter(NSNumberFormatterStyle style) {
    // The fixed POSIX locale keeps the decimal sign a point whatever the user's region, so a text
    // written on one device parses the same on another.
    Ref<NSNumberFormatter> f = pavo::objc::cast<NSNumberFormatter>(NSNumberFormatter::alloc()->init());
    f->setLocale(NSLocale::localeWithLocaleIdentifier(NSString::fromUTF8("en_US_POSIX").get()).get());
    f->setNumberStyle(style);
    // Enough digits that a stored percent reads back through the setter unchanged.
    if (style == NSNumberFormatterPercentStyle) f->setMaximumFractionDigits(3);
    return f;
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

UIEdgeInsets insetsOf(NSObject *value) {
    return pavo::objc::send<UIEdgeInsets>(value, "UIEdgeInsetsValue");
}

Ref<NSObject> boxed(UIEdgeInsets insets) {
    return NSValue::valueWithUIEdgeInsets(insets);
}

// Only the number survives: 10 percent and 10 points both read as 10.
float numberOrZero(Length l) {
    return l.unit == Unit::Undefined ? 0.0f : l.value;
}

// The braces follow the UIEdgeInsets field order top, left, bottom, right, with Start read as left
// and End as right.
UIEdgeInsets lengthInsets(const FlexLayout *self, Slot base) {
    return {numberOrZero(self->length(base + Edge::Top)), numberOrZero(self->length(base + Edge::Start)),
            numberOrZero(self->length(base + Edge::Bottom)), numberOrZero(self->length(base + Edge::End))};
}

// Writes all four edges as points, so an edge that was undefined and read as 0 becomes a real 0
// points when the insets are written back. The Left, Right and shorthand slots are not touched.
void setLengthInsets(FlexLayout *self, Slot base, NSObject *value) {
    const UIEdgeInsets in = insetsOf(value);
    self->setLength(base + Edge::Top, Length::points(float(in.top)));
    self->setLength(base + Edge::Start, Length::points(float(in.left)));
    self->setLength(base + Edge::Bottom, Length::points(float(in.bottom)));
    self->setLength(base + Edge::End, Length::points(float(in.right)));
}

bool takesPart(UIView *view) {
    FlexLayout *l = view->flexLayout();
    return l->isEnabled() && l->isIncludedInLayout();
}

// Sets the frames of each laid-out subview's hierarchy, not keeping origins.
void applyToSubviews(FlexLayout *self) {
    if (self->isLeaf()) return;
    Ref<UIView> view = self->view();
    // A local list of strong references, so the walk stays valid if applying a layout changes the
    // view's subviews.
    std::vector<Ref<UIView>> subviews = view->subviewList();
    for (const Ref<UIView> &sub : subviews)
        if (takesPart(sub.get())) sub->flexLayout()->applyComputedLayoutPreservingOrigin(NO);
}

} // namespace

// Reads "50%" as 50 percent and "12.5" as 12.5 points. Null, empty or unparsable text gives
// `fallback`, which lets each caller decide what clearing a field means.
Length FlexLayout_PAVOKit::lengthFromString(NSString *text, Length fallback) {
    if (!text || text->length() == 0) return fallback;
    Ref<NSNumberFormatter> percent = formatter(NSNumberFormatterPercentStyle);
    Ref<NSString> symbol = percent->percentSymbol();
    if (symbol && endsWith(text->utf8(), symbol->utf8())) {
        // The percent formatter parses the text with its symbol and answers a fraction, 0.5 for
        // "50%", hence the factor 100.
        Ref<NSNumber> n = percent->numberFromString(text);
        return n ? Length::percent(float(n->doubleValue() * 100)) : fallback;
    }
    Ref<NSNumber> n = formatter(NSNumberFormatterDecimalStyle)->numberFromString(text);
    return n ? Length::points(n->floatValue()) : fallback;
}

// The inverse of lengthFromString: 33.3 percent is divided to 0.333 and printed as "33.3%".
// Undefined and auto both give nil, so the text alone cannot tell them apart.
Ref<NSString> FlexLayout_PAVOKit::stringFromLength(Length length) {
    if (length.unit == Unit::Point)
        return formatter(NSNumberFormatterDecimalStyle)
            ->stringFromNumber(NSNumber::numberWithDouble(double(length.value)).get());
    if (length.unit == Unit::Percent)
        return formatter(NSNumberFormatterPercentStyle)
            ->stringFromNumber(NSNumber::numberWithDouble(double(length.value) / 100).get());
    return nullptr;
}

// Separates the two cases that stringFromLength merges: undefined becomes the empty text, auto
// remains nil.
Ref<NSString> FlexLayout_PAVOKit::stringFlexUndefinedFromValue(const FlexLayout *, Length length) {
    if (length.unit == Unit::Undefined) return NSString::string();
    return stringFromLength(length);
}

// Empty text comes back as undefined, matching the getter above. Null gives undefined as well, so
// an auto length does not survive the round trip.
Length FlexLayout_PAVOKit::valueFlexUndefinedFromString(const FlexLayout *, NSString *text) {
    return lengthFromString(text, Length::undefined());
}

Ref<NSObject> FlexLayout_PAVOKit::structMargin(const FlexLayout *self) {
    return boxed(lengthInsets(self, Slot::Margin));
}

void FlexLayout_PAVOKit::setStructMargin(FlexLayout *self, NSObject *insets) {
    setLengthInsets(self, Slot::Margin, insets);
}

Ref<NSObject> FlexLayout_PAVOKit::structPadding(const FlexLayout *self) {
    return boxed(lengthInsets(self, Slot::Padding));
}

void FlexLayout_PAVOKit::setStructPadding(FlexLayout *self, NSObject *insets) {
    setLengthInsets(self, Slot::Padding, insets);
}

Ref<NSObject> FlexLayout_PAVOKit::structBorder(const FlexLayout *self) {
    auto width = [self](Edge e) {
        const float w = self->borderWidth(e);
        // Relies on kUndefined comparing equal to itself, which a NaN would not do.
        return w == pavo::flex::kUndefined ? 0.0 : double(w);
    };
    return boxed({width(Edge::Top), width(Edge::Start), width(Edge::Bottom), width(Edge::End)});
}

void FlexLayout_PAVOKit::setStructBorder(FlexLayout *self, NSObject *insets) {
    const UIEdgeInsets in = insetsOf(insets);
    self->setBorderWidth(Edge::Top, float(in.top));
    self->setBorderWidth(Edge::Start, float(in.left));
    self->setBorderWidth(Edge::Bottom, float(in.bottom));
    self->setBorderWidth(Edge::End, float(in.right));
}

namespace {
// Getter and setter both index through this table, so an array position means the same edge in
// each direction. Reordering it changes the meaning of arrays callers already hold.
constexpr Edge kPositionOrder[] = {Edge::Top, Edge::Start, Edge::Bottom, Edge::End};
}

Ref<NSArray> FlexLayout_PAVOKit::structArrayPositionValue(const FlexLayout *self) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (Edge e : kPositionOrder) {
        // Slot::Left serves as the base of the position slots, as Slot::Margin does for margins.
        Ref<NSString> s = stringFlexUndefinedFromValue(self, self->length(Slot::Left + e));
        // An array cannot hold nil: an auto position reads as the empty text.
        out->addObject(s ? s.get() : NSString::string().get());
    }
    return out;
}

// The texts "10", "", "5%", "" set top to 10 points and bottom to 5 percent and leave start and
// end undefined.
void FlexLayout_PAVOKit::setStructArrayPositionValue(FlexLayout *self, NSObject *positions) {
    auto *array = pavo::objc::cast<NSArray>(positions);
    // An array of the wrong length changes nothing, whereas null or a value that is not an array
    // passes this test and clears all four positions.
    if (array && array->count() != 4) return;
    for (size_t i = 0; i < 4; ++i) {
        // An element that is not a string becomes null here and so clears its edge.
        auto *text = array ? pavo::objc::cast<NSString>(array->objectAtIndex(NSUInteger(i))) : nullptr;
        self->setLength(Slot::Left + kPositionOrder[i], valueFlexUndefinedFromString(self, text));
    }
}

Ref<NSString> FlexLayout_PAVOKit::undefinedAspectRatio(const FlexLayout *self) {
    const float ratio = self->node().style().aspectRatio;
    if (ratio == pavo::flex::kUndefined) return nullptr;
    return formatter(NSNumberFormatterDecimalStyle)
        ->stringFromNumber(NSNumber::numberWithDouble(ratio).get());
}

void FlexLayout_PAVOKit::setUndefinedAspectRatio(FlexLayout *self, NSString *text) {
    Ref<NSNumber> n =
        text && text->length() ? formatter(NSNumberFormatterDecimalStyle)->numberFromString(text) : nullptr;
    // Missing and unparsable text join "0" at zero, which the next line stores as undefined; "1.5"
    // is stored as 1.5.
    const double ratio = n ? n->doubleValue() : 0;
    self->node().set(&pavo::flex::Style::aspectRatio, ratio == 0 ? pavo::flex::kUndefined : float(ratio));
}

BOOL FlexLayout_PAVOKit::isEnabledAndInLayout(const FlexLayout *self) {
    return self->isEnabled() && self->isIncludedInLayout();
}

// Writes one value to both flags, so a mixed state existing before the call is lost.
void FlexLayout_PAVOKit::setIsEnabledAndInLayout(FlexLayout *self, BOOL flag) {
    self->setIsEnabled(flag);
    self->setIsIncludedInLayout(flag);
}

// Lays the content out inside the view's current size and then sets frames from the subviews down,
// so the receiver's own frame is not set here. The calculation must come first, as the subviews
// apply its results.
void FlexLayout_PAVOKit::applyLayoutPreservingFrameAndOrigin(FlexLayout *self) {
    Ref<UIView> view = self->view();
    if (!view || !self->isIncludedInLayout()) return;
    self->calculateLayoutWithSize(view->bounds().size);
    applyToSubviews(self);
}

// Applies to scroll views only; for other views it does nothing. The BOOL is ignored, and the
// view's own frame is not set here.
void FlexLayout_PAVOKit::applyLayoutAsContentSizePreservingOrigin_dimensionFlexibility(
    FlexLayout *self, BOOL, NSInteger flexibility) {
    Ref<UIView> view = self->view();
    auto *scroll = pavo::objc::cast<UIScrollView>(view.get());
    if (!scroll || !self->isIncludedInLayout()) return;
    CGSize size = view->bounds().size;
    // An undefined size leaves that axis without a bound, so the content can grow past the visible
    // area and become scrollable.
    if (flexibility & FlexDimensionFlexibilityFlexibleWidth) size.width = pavo::flex::kUndefined;
    if (flexibility & FlexDimensionFlexibilityFlexibleHeight) size.height = pavo::flex::kUndefined;
    const CGSize computed = self->calculateLayoutWithSize(size);
    const CGSize frame = view->frame().size;
    // The content is never smaller than the frame: a computed 320 by 200 in a 320 by 480 frame
    // gives 320 by 480, while 320 by 900 stays as it is.
    scroll->setContentSize({std::max(computed.width, frame.width), std::max(computed.height, frame.height)});
    applyToSubviews(self);
}

// Clears the four margins for the length of one layout pass and then puts them back with their
// units. The BOOL is ignored: the origin is kept in either case.
void FlexLayout_PAVOKit::applyLayoutIgnoringMarginAndPreservingOrigin(FlexLayout *self, BOOL) {
    const Slot slots[] = {Slot::Margin + Edge::Start, Slot::Margin + Edge::End, Slot::Margin + Edge::Top,
                          Slot::Margin + Edge::Bottom};
    Length saved[4];
    for (int i = 0; i < 4; ++i) {
        // Each margin is saved before it is cleared, and both loops use the same slot order, so
        // every value returns to its own edge.
        saved[i] = self->length(slots[i]);
        self->setLength(slots[i], Length::undefined());
    }
    self->applyLayoutPreservingOrigin(YES);
    for (int i = 0; i < 4; ++i)
        self->setLength(slots[i], saved[i]);
}

// Does nothing when no enabled root is found.
void FlexLayout_PAVOKit::applyRootLayout(FlexLayout *self) {
    if (Ref<FlexLayout> r = root(self)) applyLayoutIgnoringMarginAndPreservingOrigin(r.get(), YES);
}

// Climbs while the superview's layout is enabled. With A disabled above B and C, both enabled,
// starting at C gives B; enabled views above A are not reached.
Ref<UIView> FlexLayout_PAVOKit::rootView(const FlexLayout *self) {
    Ref<UIView> current = self->view();
    if (!current) return nullptr;
    while (UIView *up = current->superview()) {
        if (!up->flexLayout()->isEnabled()) break;
        current = Ref<UIView>(up);
    }
    // This decides only for the starting view, since every view climbed to was already found
    // enabled.
    return current->flexLayout()->isEnabled() ? current : nullptr;
}

Ref<FlexLayout> FlexLayout_PAVOKit::root(const FlexLayout *self) {
    Ref<UIView> view = rootView(self);
    return view ? Ref<FlexLayout>(view->flexLayout()) : nullptr;
}

namespace {

// The FV accessors: one getter and setter per length, generated by slot.
template <Slot S> Ref<FlexValue> fvGet(const FlexLayout *self) {
    // The slot is a template argument, so each instantiation is a separate plain function whose
    // address can serve as a method implementation.
    return FlexValue::withLength(self->length(S));
}
template <Slot S> void fvSet(FlexLayout *self, FlexValue *value) {
    // nil carries the zero length, as a message to nil answers.
    self->setLength(S, value ? value->_value() : Length{0, Unit::Undefined});
}

// "MarginTop" yields the selectors FVMarginTop and setFVMarginTop:, where the colon stands for the
// one argument.
template <Slot S> void addFV(Class c, const char *name) {
    const std::string getter = std::string("FV") + name, setter = "setFV" + std::string(name) + ":";
    pavo::kit::addInstanceMethod(c, getter.c_str(), &fvGet<S>);
    pavo::kit::addInstanceMethod(c, setter.c_str(), &fvSet<S>);
}

// Text sizes: getters give nil for undefined and auto; setters fall back per length.
template <Slot S> Ref<NSString> textGet(const FlexLayout *self) {
    return K::stringFromLength(self->length(S));
}
// `Auto` picks what clearing means: auto for basis, width and height, undefined for the minimum
// and maximum sizes.
template <Slot S, bool Auto> void textSet(FlexLayout *self, NSString *text) {
    self->setLength(S, K::lengthFromString(text, Auto ? Length::autoLength() : Length::undefined()));
}

// "Width" yields valueWidth and setValueWidth:, built over the same slot as the FV pair, so a
// change through one is seen through the other.
template <Slot S, bool Auto> void addText(Class c, const char *name) {
    const std::string getter = std::string("value") + name, setter = "setValue" + std::string(name) + ":";
    pavo::kit::addInstanceMethod(c, getter.c_str(), &textGet<S>);
    pavo::kit::addInstanceMethod(c, setter.c_str(), &textSet<S, Auto>);
}

void addFlexLayoutMethods() {
    using pavo::kit::addInstanceMethod;
    Class c = FlexLayout::class_();
    addText<Slot::FlexBasis, true>(c, "FlexBasis");
    addText<Slot::Width, true>(c, "Width");
    addText<Slot::Height, true>(c, "Height");
    addText<Slot::MinWidth, false>(c, "MinWidth");
    addText<Slot::MinHeight, false>(c, "MinHeight");
    addText<Slot::MaxWidth, false>(c, "MaxWidth");
    addText<Slot::MaxHeight, false>(c, "MaxHeight");
    // Each selector needs one colon per parameter after `self`, or callers would pass arguments
    // the function does not expect.
    addInstanceMethod(c, "structMargin", &K::structMargin);
    addInstanceMethod(c, "setStructMargin:", &K::setStructMargin);
    addInstanceMethod(c, "structPadding", &K::structPadding);
    addInstanceMethod(c, "setStructPadding:", &K::setStructPadding);
    addInstanceMethod(c, "structBorder", &K::structBorder);
    addInstanceMethod(c, "setStructBorder:", &K::setStructBorder);
    addInstanceMethod(c, "structArrayPositionValue", &K::structArrayPositionValue);
    addInstanceMethod(c, "setStructArrayPositionValue:", &K::setStructArrayPositionValue);
    addInstanceMethod(c, "undefinedAspectRatio", &K::undefinedAspectRatio);
    addInstanceMethod(c, "setUndefinedAspectRatio:", &K::setUndefinedAspectRatio);
    addInstanceMethod(c, "isEnabledAndInLayout", &K::isEnabledAndInLayout);
    addInstanceMethod(c, "setIsEnabledAndInLayout:", &K::setIsEnabledAndInLayout);
    addInstanceMethod(c, "applyLayoutPreservingFrameAndOrigin", &K::applyLayoutPreservingFrameAndOrigin);
    // Two colons match the BOOL and the flexibility that follow `self`.
    addInstanceMethod(c, "applyLayoutAsContentSizePreservingOrigin:dimensionFlexibility:",
                      &K::applyLayoutAsContentSizePreservingOrigin_dimensionFlexibility);
    addInstanceMethod(
        c, "applyLayoutIgnoringMarginAndPreservingOrigin:", &K::applyLayoutIgnoringMarginAndPreservingOrigin);
    addInstanceMethod(c, "applyRootLayout", &K::applyRootLayout);
    addInstanceMethod(c, "rootView", &K::rootView);
    addInstanceMethod(c, "root", &K::root);

    addFV<Slot::Left + Edge::Left>(c, "Left");
    addFV<Slot::Left + Edge::Top>(c, "Top");
    addFV<Slot::Left + Edge::Right>(c, "Right");
    addFV<Slot::Left + Edge::Bottom>(c, "Bottom");
    addFV<Slot::Left + Edge::Start>(c, "Start");
    addFV<Slot::Left + Edge::End>(c, "End");
    addFV<Slot::Margin + Edge::Left>(c, "MarginLeft");
    addFV<Slot::Margin + Edge::Top>(c, "MarginTop");
    addFV<Slot::Margin + Edge::Right>(c, "MarginRight");
    addFV<Slot::Margin + Edge::Bottom>(c, "MarginBottom");
    addFV<Slot::Margin + Edge::Start>(c, "MarginStart");
    addFV<Slot::Margin + Edge::End>(c, "MarginEnd");
    // The shorthand edges are slots of their own: setting one stores a value there and does not
    // write the single edges.
    addFV<Slot::Margin + Edge::Horizontal>(c, "MarginHorizontal");
    addFV<Slot::Margin + Edge::Vertical>(c, "MarginVertical");
    addFV<Slot::Margin + Edge::All>(c, "Margin");
    addFV<Slot::Padding + Edge::Left>(c, "PaddingLeft");
    addFV<Slot::Padding + Edge::Top>(c, "PaddingTop");
    addFV<Slot::Padding + Edge::Right>(c, "PaddingRight");
    addFV<Slot::Padding + Edge::Bottom>(c, "PaddingBottom");
    addFV<Slot::Padding + Edge::Start>(c, "PaddingStart");
    addFV<Slot::Padding + Edge::End>(c, "PaddingEnd");
    addFV<Slot::Padding + Edge::Horizontal>(c, "PaddingHorizontal");
    addFV<Slot::Padding + Edge::Vertical>(c, "PaddingVertical");
    addFV<Slot::Padding + Edge::All>(c, "Padding");
    addFV<Slot::FlexBasis>(c, "FlexBasis");
    addFV<Slot::Width>(c, "Width");
    addFV<Slot::Height>(c, "Height");
    addFV<Slot::MinWidth>(c, "MinWidth");
    addFV<Slot::MinHeight>(c, "MinHeight");
    addFV<Slot::MaxWidth>(c, "MaxWidth");
    addFV<Slot::MaxHeight>(c, "MaxHeight");
}

// Runs during static initialisation, so FlexLayout::class_() has to work before main starts. The
// bool exists only to give the call an initialiser to live in.
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installFlexLayoutExtensions();
    return true;
}();

} // namespace

// Later calls do nothing, and a thread arriving during the first waits until the methods are in
// place. The flag needs no run-time initialisation, so it is ready when g_installed calls this at
// load.
void pavo::kit::installFlexLayoutExtensions() {
    static std::once_flag once;
    std::call_once(once, addFlexLayoutMethods);
}
