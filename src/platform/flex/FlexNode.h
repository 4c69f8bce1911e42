// The flexbox layout engine: a tree of nodes, each with a style that follows
// the CSS flexible box model, the layout computed for it, a dirty flag and,
// for leaves whose size comes from their content (text, images), a measure
// hook.
//
// The defaults are those of the mobile flexbox engines rather than the web's:
// every node is a flex container laid out as a column, items neither grow nor
// shrink, align-items and align-content are stretch and flex-start, sizes are
// border-box, and an item has no automatic minimum size. Undefined numbers are
// 1e21 at the interface (anything at least 1e9 in size counts as undefined);
// inside the algorithm they are NaN so that arithmetic on them stays undefined.
//
// Ownership: nodes do not own each other. Whoever makes a node keeps it alive
// while it is in a tree; a node that goes away leaves its parent and orphans
// its children. Layout results are cached per node, keyed by the constraints
// they were computed for, and a style change or markDirty() clears the node's
// caches and marks its ancestors dirty, so a relayout measures again only the
// dirty path and the subtrees whose constraints it changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pavo::flex {

inline constexpr float kUndefined = 1e21f;
// Judged as at the interface: NaN and magnitudes of 1e9 and more are undefined.
inline bool isUndefined(float v) {
    return !(v < 1e9f && v > -1e9f);
}

enum class Unit : int32_t { Undefined = 0, Point = 1, Percent = 2, Auto = 3 };

// One length of the engine: a number and its unit (percent of the parent's size).
struct Length {
    float value = kUndefined;
    Unit unit = Unit::Undefined;

    static constexpr Length undefined() { return {kUndefined, Unit::Undefined}; }
    static constexpr Length autoLength() { return {kUndefined, Unit::Auto}; }
    static constexpr Length points(float v) { return {v, Unit::Point}; }
    static constexpr Length percent(float v) { return {v, Unit::Percent}; }
    friend bool operator==(const Length &a, const Length &b) {
        return a.unit == b.unit && (a.value == b.value || (isUndefined(a.value) && isUndefined(b.value)));
    }
};

// The numbers are those that stored projects and scripts use.
enum class Direction : int32_t { Inherit = 0, LTR = 1, RTL = 2 };
enum class FlexDirection : int32_t { Column = 0, ColumnReverse = 1, Row = 2, RowReverse = 3 };
enum class Justify : int32_t { FlexStart = 0, Center, FlexEnd, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Align : int32_t {
    Auto = 0,
    FlexStart,
    Center,
    FlexEnd,
    Stretch,
    Baseline,
    SpaceBetween,
    SpaceAround
};
enum class Wrap : int32_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };
enum class PositionType : int32_t { Relative = 0, Absolute = 1 };
enum class Display : int32_t { Flex = 0, None = 1 };
enum class Overflow : int32_t { Visible = 0, Hidden = 1, Scroll = 2 };
// Start and end follow the layout direction; a specific edge wins over
// Horizontal / Vertical, which win over All.
enum class Edge : int32_t { Left = 0, Top, Right, Bottom, Start, End, Horizontal, Vertical, All };
inline constexpr int kEdgeCount = 9;
using Edges = std::array<Length, kEdgeCount>;

// How an available size binds: not at all, exactly, or as an upper limit.
enum class MeasureMode : int32_t { Undefined = 0, Exactly = 1, AtMost = 2 };

struct Size {
    float width = 0;
    float height = 0;
};

struct Style {
    Direction direction = Direction::Inherit;
    FlexDirection flexDirection = FlexDirection::Column;
    Justify justifyContent = Justify::FlexStart;
    Align alignItems = Align::Stretch;
    Align alignSelf = Align::Auto;
    Align alignContent = Align::FlexStart;
    Wrap flexWrap = Wrap::NoWrap;
    PositionType positionType = PositionType::Relative;
    Display display = Display::Flex;
    Overflow overflow = Overflow::Visible;
    float flexGrow = 0;
    float flexShrink = 0;
    Length flexBasis = Length::autoLength();
    Edges position{};
    Edges margin{};
    Edges padding{};
    Edges border{}; // widths in points
    Length width = Length::autoLength();
    Length height = Length::autoLength();
    Length minWidth{};
    Length minHeight{};
    Length maxWidth{};
    Length maxHeight{};
    float aspectRatio = kUndefined; // width / height
};

// What the engine computed: the border box, its position relative to the
// parent's border box, and the same four snapped to the pixel grid.
struct Layout {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
    float roundedLeft = 0;
    float roundedTop = 0;
    float roundedWidth = 0;
    float roundedHeight = 0;
    Direction direction = Direction::LTR;
};

class Node;
// Content size of a leaf for the given inner (content-box) constraints.
using MeasureFunc = Size (*)(Node *node, float width, MeasureMode widthMode, float height,
                             MeasureMode heightMode);

class Node {
  public:
    Node() = default;
    ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    const Style &style() const { return style_; }
    // Sets one field; the node becomes dirty only when the value changes.
    template <class T> void set(T Style::*field, const T &value) {
        if (style_.*field == value) return;
        style_.*field = value;
        markDirty();
    }
    void setEdge(Edges Style::*edges, Edge edge, Length value);
    void setStyle(const Style &style);

    // --- Tree (children are borrowed)
    Node *parent() const { return parent_; }
    std::size_t childCount() const { return children_.size(); }
    Node *child(std::size_t i) const { return children_[i]; }
    const std::vector<Node *> &children() const { return children_; }
    // Takes the child out of its current parent first. An index past the end appends.
    void insertChild(Node *child, std::size_t index);
    void removeChild(Node *child);
    void removeAllChildren();
    // Replaces the children; nothing becomes dirty when the list is the same.
    void setChildren(const std::vector<Node *> &children);

    // --- Content of leaves
    MeasureFunc measureFunc() const { return measure_; }
    // A node with a measure hook is measured instead of laid out as a container.
    void setMeasureFunc(MeasureFunc fn);
    void *context() const { return context_; }
    void setContext(void *context) { context_ = context; }

    // --- Layout
    bool isDirty() const { return dirty_; }
    // The node's cached results are dropped and every ancestor is marked dirty.
    void markDirty();
    // Lays the tree out from this node for the available size (undefined
    // numbers leave a dimension to the content); `pointScale` pixels per point
    // for the rounded values, none when 0.
    void calculateLayout(float availableWidth, float availableHeight, Direction direction = Direction::LTR,
                         float pointScale = 1);
    const Layout &layout() const { return layout_; }

  private:
    friend struct Engine;
    struct CacheEntry {
        float availableWidth, availableHeight;
        MeasureMode widthMode, heightMode;
        float ownerWidth, ownerHeight;
        Direction direction;
        float width, height;
        bool widthOnly; // the height was not worked out
    };
    static constexpr int kMeasureCacheSize = 8;

    void clearCaches();
    void detachFromParent();

    Style style_;
    Layout layout_;
    Node *parent_ = nullptr;
    std::vector<Node *> children_;
    MeasureFunc measure_ = nullptr;
    void *context_ = nullptr;
    bool dirty_ = true;
    // Laid out in the last pass (not answered from the cache): the rounding
    // pass visits it.
    bool newLayout_ = true;
    bool hasLayoutCache_ = false;
    int measureCount_ = 0;
    int measureNext_ = 0;
    CacheEntry layoutCache_{};
    std::array<CacheEntry, kMeasureCacheSize> measureCache_{};
    // Absolute position of the border box at the last rounding.
    float absLeft_ = 0, absTop_ = 0;
    // The pixel scale of the last rounding (-1 before the first).
    float roundScale_ = -1;
};

} // namespace pavo::flex
