// The per-view layout object of the flexbox engine: what a view's
// `flexLayout` answers (made on first use). It holds the view's node and
// exposes every flex property to key-value coding under the names mobile
// flexbox layout objects use, so stored "flex_" keys and scripts reach them.
//
// Its tree follows the view tree: when a layout is computed, every subview
// whose layout is enabled and included in layout becomes a child node, in
// subview order; a layout without such subviews is a leaf, measured through
// its view's sizeThatFits:. Frames come from the computed layout snapped to
// the main screen's pixel grid.
//
// Ownership: the view owns its layout object; the layout holds its view
// weakly (borrowed for the length of each call).
#pragma once

#include "platform/flex/FlexNode.h"
#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

class UIView;

// Flexible dimensions for applyLayoutPreservingOrigin:dimensionFlexibility:.
enum FlexDimensionFlexibility : NSInteger {
    FlexDimensionFlexibilityFlexibleWidth = 1 << 0,
    FlexDimensionFlexibilityFlexibleHeight = 1 << 1,
};

// The lengths of a layout object, each reachable by name.
enum class FlexLengthSlot : int {
    FlexBasis,
    Width,
    Height,
    MinWidth,
    MinHeight,
    MaxWidth,
    MaxHeight,
    // Position, margin and padding: Left + the engine's Edge.
    Left,
    Margin = Left + pavo::flex::kEdgeCount,
    Padding = Margin + pavo::flex::kEdgeCount,
    End = Padding + pavo::flex::kEdgeCount,
};
constexpr FlexLengthSlot operator+(FlexLengthSlot s, pavo::flex::Edge e) {
    return FlexLengthSlot(int(s) + int(e));
}

class FlexLayout : public NSObject {
    PAVO_OBJC_CLASS(FlexLayout, NSObject)
  public:
    FlexLayout() = default;
    static void registerClass(pavo::objc::ClassBuilder<FlexLayout> &b);

    // The layout object of a view (what UIView::flexLayout makes).
    static Ref<FlexLayout> layoutForView(UIView *view);
    Ref<UIView> view() const;
    pavo::flex::Node &node() { return node_; }
    const pavo::flex::Node &node() const { return node_; }

    // --- Flags (not enabled and included by default)
    BOOL isEnabled() const { return enabled_; }
    void setIsEnabled(BOOL enabled);
    BOOL isIncludedInLayout() const { return included_; }
    void setIsIncludedInLayout(BOOL included);

    // --- Lengths, for native callers
    pavo::flex::Length length(FlexLengthSlot slot) const;
    void setLength(FlexLengthSlot slot, pavo::flex::Length value);
    // Border widths in points; 1e21 when unset.
    float borderWidth(pavo::flex::Edge edge) const;
    void setBorderWidth(pavo::flex::Edge edge, float width);
    // The object form key-value coding uses: a number is points; a string
    // reads "auto", "undefined" (or empty), "N%" or "N"; nil is undefined.
    // Read back as such a string.
    static pavo::flex::Length lengthFromObject(NSObject *value);
    static Ref<NSObject> objectFromLength(pavo::flex::Length value);

    // --- Layout
    // YES when not enabled or when no subview's layout is enabled and included.
    BOOL isLeaf() const;
    BOOL isDirty() const { return node_.isDirty(); }
    // For leaves whose content changed; others follow their style and subviews.
    void markDirty();
    NSUInteger numberOfChildren() const { return node_.childCount(); }
    // Computes the layout of the view's subtree for the size (1e21 or more, or
    // CGFLOAT_MAX, leaves a dimension to the content) and answers the computed size.
    CGSize calculateLayoutWithSize(CGSize size);
    CGSize intrinsicSize();
    // Computes with the view's bounds size and sets the frames of the view
    // and the views under it; the view keeps its origin when asked to.
    void applyLayoutPreservingOrigin(BOOL preserveOrigin);
    void applyLayoutPreservingOrigin_dimensionFlexibility(BOOL preserveOrigin, NSInteger flexibility);
    // Sets frames from the last computed layout, without computing.
    void applyComputedLayoutPreservingOrigin(BOOL preserveOrigin);

  private:
    template <FlexLengthSlot S> Ref<NSObject> lengthValue() const { return objectFromLength(length(S)); }
    template <FlexLengthSlot S> void setLengthValue(NSObject *v) { setLength(S, lengthFromObject(v)); }
    template <pavo::flex::Edge E> CGFloat borderValue() const { return borderWidth(E); }
    template <pavo::flex::Edge E> void setBorderValue(CGFloat w) { setBorderWidth(E, float(w)); }
    template <auto Field> NSInteger enumValue() const { return NSInteger(node_.style().*Field); }
    template <auto Field, int Count> void setEnumValue(NSInteger v);
    template <auto Field> CGFloat floatValue() const { return node_.style().*Field; }
    template <auto Field> void setFloatValue(CGFloat v);

    void attachNodes();

    Weak<UIView> view_;
    pavo::flex::Node node_;
    BOOL enabled_ = NO;
    BOOL included_ = YES;
};
