/*
 * Links each view to a flexbox node, has the engine compute the node tree and writes the results
 * back as view frames. Registration exposes the style fields as named properties, whose values are
 * converted between objects and engine lengths. A calculation first rebuilds the node tree from
 * the current subviews, then runs the engine, which calls back into leaf views for their sizes.
 * Applying then walks the same views, reading the results kept in the nodes, so a calculation has
 * to come before frames are set.
 */
#include "platform/uikit/FlexLayout.h"

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

PAVO_OBJC_REGISTER(FlexLayout)

using pavo::flex::Edge;
using pavo::flex::Length;
using pavo::flex::Style;
using pavo::flex::Unit;
using Slot = FlexLengthSlot;

namespace {

// Indexed by the numeric value of Edge, so the order here must match that enum. The empty last
// name belongs to Edge::All and yields plain "margin" and "padding".
const char *const kEdgeNames[] = {"Left", "Top",        "Right",    "Bottom", "Start",
                                  "End",  "Horizontal", "Vertical", ""};

// Carries the edges as template parameters, since registration needs each edge as a compile-time
// constant to form accessors such as lengthValue<Slot::Left + X>.
template <Edge... E> struct EdgeList {};
using AllEdges = EdgeList<Edge::Left, Edge::Top, Edge::Right, Edge::Bottom, Edge::Start, Edge::End,
                          Edge::Horizontal, Edge::Vertical, Edge::All>;

// NaN, infinities and magnitudes from 1e9 up become the engine's undefined value. That is how
// CGFLOAT_MAX or 1e21 leaves a dimension open, while 320 passes through as 320.
float toEngine(CGFloat v) {
    return std::isfinite(v) && std::fabs(v) < 1e9 ? float(v) : pavo::flex::kUndefined;
}

} // namespace

// Count is the exclusive upper bound: with 3, the values 0 to 2 are stored and 3 or -1 leaves the
// style as it was. The enum type is deduced from the Style member that Field points to.
template <auto Field, int Count> void FlexLayout::setEnumValue(NSInteger v) {
    // Numbers outside the property's range are ignored.
    if (v < 0 || v >= Count) return;
    using E = std::remove_cvref_t<decltype(std::declval<Style>().*Field)>;
    node_.set(Field, E(v));
}

// Only NaN clears the field here; unlike toEngine, large numbers are passed on as they are.
template <auto Field> void FlexLayout::setFloatValue(CGFloat v) {
    node_.set(Field, std::isnan(v) ? pavo::flex::kUndefined : float(v));
}

void FlexLayout::registerClass(pavo::objc::ClassBuilder<FlexLayout> &b) {
    using F = FlexLayout;
    b.property("isEnabled", &F::isEnabled, &F::setIsEnabled)
        .property("isIncludedInLayout", &F::isIncludedInLayout, &F::setIsIncludedInLayout)
        .property("direction", &F::enumValue<&Style::direction>, &F::setEnumValue<&Style::direction, 3>)
        .property("flexDirection", &F::enumValue<&Style::flexDirection>,
                  &F::setEnumValue<&Style::flexDirection, 4>)
        .property("justifyContent", &F::enumValue<&Style::justifyContent>,
                  &F::setEnumValue<&Style::justifyContent, 6>)
        .property("alignContent", &F::enumValue<&Style::alignContent>,
                  &F::setEnumValue<&Style::alignContent, 8>)
        .property("alignItems", &F::enumValue<&Style::alignItems>, &F::setEnumValue<&Style::alignItems, 8>)
        .property("alignSelf", &F::enumValue<&Style::alignSelf>, &F::setEnumValue<&Style::alignSelf, 8>)
        .property("position", &F::enumValue<&Style::positionType>, &F::setEnumValue<&Style::positionType, 2>)
        .property("flexWrap", &F::enumValue<&Style::flexWrap>, &F::setEnumValue<&Style::flexWrap, 3>)
        .property("overflow", &F::enumValue<&Style::overflow>, &F::setEnumValue<&Style::overflow, 3>)
        .property("display", &F::enumValue<&Style::display>, &F::setEnumValue<&Style::display, 2>)
        .property("flexGrow", &F::floatValue<&Style::flexGrow>, &F::setFloatValue<&Style::flexGrow>)
        .property("flexShrink", &F::floatValue<&Style::flexShrink>, &F::setFloatValue<&Style::flexShrink>)
        .property("aspectRatio", &F::floatValue<&Style::aspectRatio>, &F::setFloatValue<&Style::aspectRatio>)
        .property("flexBasis", &F::lengthValue<Slot::FlexBasis>, &F::setLengthValue<Slot::FlexBasis>)
        .property("width", &F::lengthValue<Slot::Width>, &F::setLengthValue<Slot::Width>)
        .property("height", &F::lengthValue<Slot::Height>, &F::setLengthValue<Slot::Height>)
        .property("minWidth", &F::lengthValue<Slot::MinWidth>, &F::setLengthValue<Slot::MinWidth>)
        .property("minHeight", &F::lengthValue<Slot::MinHeight>, &F::setLengthValue<Slot::MinHeight>)
        .property("maxWidth", &F::lengthValue<Slot::MaxWidth>, &F::setLengthValue<Slot::MaxWidth>)
        .property("maxHeight", &F::lengthValue<Slot::MaxHeight>, &F::setLengthValue<Slot::MaxHeight>)
        .readonlyProperty("isLeaf", &F::isLeaf)
        .readonlyProperty("isDirty", &F::isDirty)
        .readonlyProperty("numberOfChildren", &F::numberOfChildren)
        .readonlyProperty("intrinsicSize", &F::intrinsicSize)
        .method("markDirty", &F::markDirty)
        .method("calculateLayoutWithSize:", &F::calculateLayoutWithSize)
        .method("applyLayoutPreservingOrigin:", &F::applyLayoutPreservingOrigin)
        .method("applyLayoutPreservingOrigin:dimensionFlexibility:",
                &F::applyLayoutPreservingOrigin_dimensionFlexibility);

    // Position lengths are named by the edge ("left", "start"); margin and
    // padding by prefix and edge ("marginLeft", "margin"); borders as
    // "borderLeftWidth", "borderWidth". Positions have no axis or All forms.
    auto edges = [&]<Edge... E>(EdgeList<E...>) {
        // Runs once per edge. Edge::Left registers "left", "borderLeftWidth", "marginLeft" and
        // "paddingLeft"; Edge::Horizontal registers only "marginHorizontal" and
        // "paddingHorizontal".
        auto one = [&]<Edge X>() {
            const std::string edge = kEdgeNames[int(X)];
            // Relies on the six single edges, Left to End, coming before the axis and All values
            // in Edge.
            if (int(X) <= int(Edge::End)) {
                std::string name = edge;
                name[0] = char(std::tolower(name[0]));
                b.property(name, &F::lengthValue<Slot::Left + X>, &F::setLengthValue<Slot::Left + X>);
                b.property("border" + edge + "Width", &F::borderValue<X>, &F::setBorderValue<X>);
            }
            b.property("margin" + edge, &F::lengthValue<Slot::Margin + X>,
                       &F::setLengthValue<Slot::Margin + X>);
            b.property("padding" + edge, &F::lengthValue<Slot::Padding + X>,
                       &F::setLengthValue<Slot::Padding + X>);
            if (X == Edge::All) b.property("borderWidth", &F::borderValue<X>, &F::setBorderValue<X>);
        };
        (one.template operator()<E>(), ...);
    };
    edges(AllEdges{});
}

// The node's context is a plain pointer back to the layout object, from which measureView finds
// the view. The node is a member of that same object, so the pointer stays valid as long as the
// node does.
Ref<FlexLayout> FlexLayout::layoutForView(UIView *view) {
    Ref<FlexLayout> layout = FlexLayout::alloc();
    layout->view_ = view;
    layout->node_.setContext(layout.get());
    return layout;
}

Ref<UIView> FlexLayout::view() const {
    return view_.lock();
}

void FlexLayout::setIsEnabled(BOOL enabled) {
    // Setting the same value again neither announces a change nor dirties the node.
    if (enabled_ == enabled) return;
    changeValue("isEnabled", enabled_, enabled);
    // Whether the parent counts this view as a child changes.
    node_.markDirty();
}

// A view that is not included is left out of its parent's children and is also skipped when frames
// are applied, so it keeps the frame it has.
void FlexLayout::setIsIncludedInLayout(BOOL included) {
    if (included_ == included) return;
    changeValue("isIncludedInLayout", included_, included);
    // Goes straight to the node, because this class's own markDirty acts only on leaves that
    // already have a measure function.
    node_.markDirty();
}

Length FlexLayout::length(Slot slot) const {
    const Style &s = node_.style();
    switch (slot) {
    case Slot::FlexBasis: return s.flexBasis;
    case Slot::Width: return s.width;
    case Slot::Height: return s.height;
    case Slot::MinWidth: return s.minWidth;
    case Slot::MinHeight: return s.minHeight;
    case Slot::MaxWidth: return s.maxWidth;
    case Slot::MaxHeight: return s.maxHeight;
    default: break;
    }
    // The remaining slots form three consecutive blocks, position, margin and padding, each
    // kEdgeCount long. Testing from the highest block down needs only lower bounds: Slot::Margin +
    // Edge::Top fails the padding test, and subtracting Margin gives the index of Top.
    const int i = int(slot);
    if (i >= int(Slot::Padding)) return s.padding[size_t(i - int(Slot::Padding))];
    if (i >= int(Slot::Margin)) return s.margin[size_t(i - int(Slot::Margin))];
    return s.position[size_t(i - int(Slot::Left))];
}

void FlexLayout::setLength(Slot slot, Length value) {
    switch (slot) {
    case Slot::FlexBasis: return node_.set(&Style::flexBasis, value);
    case Slot::Width: return node_.set(&Style::width, value);
    case Slot::Height: return node_.set(&Style::height, value);
    case Slot::MinWidth: return node_.set(&Style::minWidth, value);
    case Slot::MinHeight: return node_.set(&Style::minHeight, value);
    case Slot::MaxWidth: return node_.set(&Style::maxWidth, value);
    case Slot::MaxHeight: return node_.set(&Style::maxHeight, value);
    default: break;
    }
    const int i = int(slot);
    // End only marks the limit of the blocks and names no length, so it and anything above are
    // ignored.
    if (i >= int(Slot::End)) return;
    if (i >= int(Slot::Padding)) return node_.setEdge(&Style::padding, Edge(i - int(Slot::Padding)), value);
    if (i >= int(Slot::Margin)) return node_.setEdge(&Style::margin, Edge(i - int(Slot::Margin)), value);
    node_.setEdge(&Style::position, Edge(i - int(Slot::Left)), value);
}

// Only a border stored in points has a width to report; any other unit reads as undefined.
float FlexLayout::borderWidth(Edge edge) const {
    const Length &l = node_.style().border[size_t(edge)];
    return l.unit == Unit::Point ? l.value : pavo::flex::kUndefined;
}

void FlexLayout::setBorderWidth(Edge edge, float width) {
    node_.setEdge(&Style::border, edge,
                  pavo::flex::isUndefined(width) ? Length::undefined() : Length::points(width));
}

Length FlexLayout::lengthFromObject(NSObject *value) {
    if (auto *number = pavo::objc::cast<NSNumber>(value))
        return Length::points(toEngine(number->doubleValue()));
    auto *text = pavo::objc::cast<NSString>(value);
    if (!text) return Length::undefined();
    const std::string &s = text->utf8();
    if (s.empty() || s == "undefined") return Length::undefined();
    if (s == "auto") return Length::autoLength();
    char *end = nullptr;
    const double n = std::strtod(s.c_str(), &end);
    // strtod leaves end at the start when it finds no number, as with "abc"; without this test
    // such text would read as 0 or as a bare percentage.
    if (end == s.c_str()) return Length::undefined();
    if (std::string(end) == "%") return Length::percent(toEngine(n));
    return *end ? Length::undefined() : Length::points(toEngine(n));
}

Ref<NSObject> FlexLayout::objectFromLength(Length value) {
    switch (value.unit) {
    case Unit::Auto: return NSString::fromUTF8("auto");
    case Unit::Point:
    case Unit::Percent: {
        if (pavo::flex::isUndefined(value.value)) break;
        char buf[64];
        // %g drops trailing zeros and keeps six significant digits, so 50 percent reads "50%" and
        // 12.5 points reads "12.5", both of which lengthFromObject accepts again.
        std::snprintf(buf, sizeof buf, value.unit == Unit::Percent ? "%g%%" : "%g", double(value.value));
        return NSString::fromUTF8(buf);
    }
    default: break;
    }
    return NSString::fromUTF8("undefined");
}

namespace {

// Decides which subviews become nodes. Attaching, the leaf test and applying all share it, so they
// agree on the same children. Since a layout starts out not enabled, a subview has to opt in.
bool takesPart(UIView *view) {
    FlexLayout *l = view->flexLayout();
    return l->isEnabled() && l->isIncludedInLayout();
}

// The engine's callback for leaves. An unconstrained dimension is offered to sizeThatFits as the
// largest CGFloat, and a view that no longer exists measures as zero.
pavo::flex::Size measureView(pavo::flex::Node *node, float width, pavo::flex::MeasureMode widthMode,
                             float height, pavo::flex::MeasureMode heightMode) {
    using pavo::flex::MeasureMode;
    Ref<UIView> view = static_cast<FlexLayout *>(node->context())->view();
    if (!view) return {0, 0};
    const CGFloat w = widthMode == MeasureMode::Undefined ? std::numeric_limits<CGFloat>::max() : width;
    const CGFloat h = heightMode == MeasureMode::Undefined ? std::numeric_limits<CGFloat>::max() : height;
    const CGSize fits = view->sizeThatFits({w, h});
    // What the view answers is kept within the constraint it was given.
    auto sanitize = [](CGFloat measured, CGFloat constrained, MeasureMode mode) -> float {
        // A negative or non-finite answer counts as 0 before the mode is applied. With a
        // constraint of 100, an answer of 120 becomes 100 under AtMost, an answer of 80 stays 80,
        // and Exactly gives 100 for both.
        if (!std::isfinite(measured) || measured < 0) measured = 0;
        if (mode == MeasureMode::Exactly) return float(constrained);
        if (mode == MeasureMode::AtMost) return float(std::min(measured, constrained));
        return float(measured);
    };
    return {sanitize(fits.width, w, widthMode), sanitize(fits.height, h, heightMode)};
}

} // namespace

BOOL FlexLayout::isLeaf() const {
    if (!enabled_) return YES;
    Ref<UIView> v = view();
    if (!v) return YES;
    for (const Ref<UIView> &sub : v->subviewList())
        if (takesPart(sub.get())) return NO;
    return YES;
}

// The measure function is installed by attachNodes, so on a layout that has never been calculated
// this does nothing.
void FlexLayout::markDirty() {
    if (isLeaf() && node_.measureFunc()) node_.markDirty();
}

// Brings the nodes in line with the view tree before each calculation, so added, removed or
// switched-off subviews need no bookkeeping elsewhere.
void FlexLayout::attachNodes() {
    Ref<UIView> v = view();
    if (!v) return;
    if (isLeaf()) {
        // Children go before the measure function arrives, and the other branch clears the
        // function before adding children, so a node never holds both at once.
        node_.removeAllChildren();
        node_.setMeasureFunc(measureView);
        return;
    }
    node_.setMeasureFunc(nullptr);
    std::vector<pavo::flex::Node *> children;
    // The collected pointers are borrowed: each node lives inside its subview's layout object.
    for (const Ref<UIView> &sub : v->subviewList())
        if (takesPart(sub.get())) children.push_back(&sub->flexLayout()->node_);
    node_.setChildren(children);
    for (const Ref<UIView> &sub : v->subviewList())
        if (takesPart(sub.get())) sub->flexLayout()->attachNodes();
}

CGSize FlexLayout::calculateLayoutWithSize(CGSize size) {
    attachNodes();
    // The screen scale lets the engine round to pixels. The size returned below is the plain width
    // and height, whereas frames are set from the rounded fields.
    node_.calculateLayout(toEngine(size.width), toEngine(size.height), pavo::flex::Direction::LTR,
                          float(UIScreen::mainScreen()->scale()));
    return {node_.layout().width, node_.layout().height};
}

// Leaves both dimensions to the content. It computes on the same node, so its result replaces the
// earlier layout that applyComputedLayoutPreservingOrigin would have used.
CGSize FlexLayout::intrinsicSize() {
    return calculateLayoutWithSize({pavo::flex::kUndefined, pavo::flex::kUndefined});
}

namespace {

// At scale 3, 10.4 becomes round(31.2) / 3, about 10.33. A scale of zero or less returns the value
// unchanged.
CGFloat snap(CGFloat v) {
    const CGFloat scale = UIScreen::mainScreen()->scale();
    return scale > 0 ? std::round(v * scale) / scale : v;
}

void applyToHierarchy(UIView *view, bool preserveOrigin) {
    FlexLayout *layout = view->flexLayout();
    if (!layout->isIncludedInLayout()) return;
    const pavo::flex::Layout &l = layout->node().layout();
    // The kept origin is added to the computed position: a view at x 20 with a computed left of 0
    // stays at 20. Subviews are passed false below, so theirs comes from the computed layout
    // alone.
    const CGPoint origin = preserveOrigin ? view->frame().origin : CGPointZero;
    view->setFrame(
        {{snap(origin.x + l.roundedLeft), snap(origin.y + l.roundedTop)}, {l.roundedWidth, l.roundedHeight}});
    if (layout->isLeaf()) return;
    // Only subviews that were laid out: the others' nodes hold nothing current.
    std::vector<Ref<UIView>> subviews = view->subviewList();
    // Walks a copy of the list that holds its own references, so a change to the subviews while
    // frames are being set does not disturb the loop.
    for (const Ref<UIView> &sub : subviews)
        if (takesPart(sub.get())) applyToHierarchy(sub.get(), false);
}

} // namespace

void FlexLayout::applyComputedLayoutPreservingOrigin(BOOL preserveOrigin) {
    if (Ref<UIView> v = view()) applyToHierarchy(v.get(), preserveOrigin);
}

// Both bounds dimensions are passed as given, so the content does not decide the view's size
// unless one of them is beyond toEngine's range.
void FlexLayout::applyLayoutPreservingOrigin(BOOL preserveOrigin) {
    Ref<UIView> v = view();
    if (!v) return;
    calculateLayoutWithSize(v->bounds().size);
    applyToHierarchy(v.get(), preserveOrigin);
}

void FlexLayout::applyLayoutPreservingOrigin_dimensionFlexibility(BOOL preserveOrigin,
                                                                  NSInteger flexibility) {
    Ref<UIView> v = view();
    if (!v) return;
    CGSize size = v->bounds().size;
    // The flags are bits and may be combined. With bounds of 320 by 480, a value of 2 keeps the
    // width at 320 and leaves the height to the content; 3 frees both, as intrinsicSize does.
    if (flexibility & FlexDimensionFlexibilityFlexibleWidth) size.width = pavo::flex::kUndefined;
    if (flexibility & FlexDimensionFlexibilityFlexibleHeight) size.height = pavo::flex::kUndefined;
    calculateLayoutWithSize(size);
    applyToHierarchy(v.get(), preserveOrigin);
}
