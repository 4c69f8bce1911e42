// The layout algorithm: the CSS flexible box algorithm on border-box sizes,
// as Chromium lays it out, with the engine's defaults and no automatic
// minimum size.
//
// A node is asked for its border-box size under a constraint per axis
// (undefined, exactly a size, or at most a size) and, when `perform` is set,
// also lays its children out. Parents measure children (perform off) for
// their flex base and cross sizes, then lay each out exactly once; a parent
// that needs only a child's width says so, and the child may leave its height
// unknown. An exact height is either definite (percentages inside resolve
// against it) or known only from content (they do not), as CSS distinguishes;
// an exact width is always definite.
#include "platform/flex/FlexNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pavo::flex {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
inline bool defined(float v) {
    return !std::isnan(v);
}
inline float internal(float v) {
    return isUndefined(v) ? NaN : v;
}
inline float orZero(float v) {
    return defined(v) ? v : 0.0f;
}
inline bool same(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Internal constraint modes: the interface's three plus an exact size that is
// not definite for percentages.
enum Mode : int32_t { Free = 0, Exact = 1, AtMost = 2, ExactContent = 3 };
constexpr bool kWidthOnly = true;
inline bool isExact(int m) {
    return m == Exact || m == ExactContent;
}
inline MeasureMode toInterface(int m) {
    return isExact(m) ? MeasureMode::Exactly : MeasureMode(m);
}

enum Phys { L = 0, T = 1, R = 2, B = 3 };

float resolve(const Length &l, float ref) {
    switch (l.unit) {
    case Unit::Point: return internal(l.value);
    case Unit::Percent: return isUndefined(l.value) || !defined(ref) ? NaN : l.value * ref * 0.01f;
    default: return NaN;
    }
}

// The stored edge that answers a physical edge: start/end (by direction)
// first, then the edge itself, then the axis and All, which positions lack.
const Length &edgeFor(const Edges &e, int phys, Direction dir, bool position) {
    static const Length none;
    auto has = [&](Edge x) { return e[size_t(x)].unit != Unit::Undefined; };
    if (phys == L || phys == R) {
        const Edge logical = ((phys == L) == (dir != Direction::RTL)) ? Edge::Start : Edge::End;
        if (has(logical)) return e[size_t(logical)];
        const Edge own = phys == L ? Edge::Left : Edge::Right;
        if (has(own)) return e[size_t(own)];
        if (!position && has(Edge::Horizontal)) return e[size_t(Edge::Horizontal)];
    } else {
        const Edge own = phys == T ? Edge::Top : Edge::Bottom;
        if (has(own)) return e[size_t(own)];
        if (!position && has(Edge::Vertical)) return e[size_t(Edge::Vertical)];
    }
    if (!position && has(Edge::All)) return e[size_t(Edge::All)];
    return none;
}

inline float clampTo(float v, float lo, float hi) {
    if (defined(hi)) v = std::min(v, hi);
    if (defined(lo)) v = std::max(v, lo);
    return v;
}

inline Direction resolvedDirection(const Style &s, Direction owner) {
    return s.direction == Direction::Inherit ? owner : s.direction;
}

// Padding plus border of each physical edge; percentages of `refWidth`.
void paddingAndBorder(const Style &s, Direction dir, float refWidth, float out[4]) {
    for (int p = 0; p < 4; ++p)
        out[p] = std::max(0.0f, orZero(resolve(edgeFor(s.padding, p, dir, false), refWidth))) +
                 std::max(0.0f, orZero(resolve(edgeFor(s.border, p, dir, false), NaN)));
}

// Whether the child has a length that is a percentage of its container's
// width (edges are, along either axis).
bool usesWidthPercent(const Style &cs, bool row) {
    auto percent = [](const Length &l) { return l.unit == Unit::Percent && !isUndefined(l.value); };
    if (percent(cs.width) || percent(cs.minWidth) || percent(cs.maxWidth) || (row && percent(cs.flexBasis)))
        return true;
    for (int e = 0; e < kEdgeCount; ++e)
        if (percent(cs.margin[size_t(e)]) || percent(cs.padding[size_t(e)])) return true;
    return false;
}

// One in-flow child while its container lays it out.
struct Item {
    Node *node;
    float margin[4];
    bool autoMargin[4];
    float pbMain, pbCross;
    float mainMargins;
    float styleMain, styleCross; // NaN when auto
    float minMain, maxMain, minCross, maxCross;
    float ratio; // NaN when none
    Align align;
    bool stretch;
    float base, hypo, target;
    // The main size it is measured at when the container is sized by its
    // content: its own, or its content's at max-content (NaN until known).
    float content;
    // The cross constraint it is measured under along the main axis.
    float measureCross;
    int measureCrossMode;
    bool definiteMain; // its flex base size does not come from its content
    bool frozen;
    float cross;
    float mainPos, crossPos;
};

struct Line {
    size_t begin, end;
    float consumed; // outer hypothetical main sizes
    float cross;
};

} // namespace

struct Engine {
    // `widthOnly`: the caller reads the width alone, so the height may be left unknown.
    static Size layout(Node *n, float aw, float ah, int wm, int hm, float ow, float oh, bool perform,
                       Direction ownerDir, bool widthOnly = false);
    static Size compute(Node *n, float aw, float ah, int wm, int hm, float ow, float oh, bool perform,
                        Direction ownerDir, bool widthOnly);
    static void resolveFlexibleLengths(Item *items, size_t count, float available);
    static float intrinsicRowWidth(std::vector<Item> &items, bool wrap, int mode, float available, float refW,
                                   float refH, Direction dir);
    static float intrinsicColumnWidth(Node *n, float available, float refH, Direction dir);
    static void layoutAbsolute(Node *child, const Style &s, Direction dir, float outW, float outH,
                               const float bor[4], const float pb[4], bool row, bool mainRev, bool crossRev);
    static void hide(Node *n);
    static void round(Node *n, float parentAbsL, float parentAbsT, float parentRoundL, float parentRoundT,
                      float scale, bool force);
};

Size Engine::layout(Node *n, float aw, float ah, int wm, int hm, float ow, float oh, bool perform,
                    Direction ownerDir, bool widthOnly) {
    // An exact width is definite however it was found: one cache entry for both.
    if (wm == ExactContent) wm = Exact;
    widthOnly = widthOnly && !perform;
    auto matches = [&](const Node::CacheEntry &e) {
        return int(e.widthMode) == wm && int(e.heightMode) == hm && same(e.availableWidth, aw) &&
               same(e.availableHeight, ah) && same(e.ownerWidth, ow) && same(e.ownerHeight, oh) &&
               e.direction == ownerDir && (widthOnly || !e.widthOnly);
    };
    if (n->hasLayoutCache_ && matches(n->layoutCache_))
        return {n->layoutCache_.width, n->layoutCache_.height};
    if (!perform) {
        for (int i = 0; i < n->measureCount_; ++i)
            if (matches(n->measureCache_[size_t(i)]))
                return {n->measureCache_[size_t(i)].width, n->measureCache_[size_t(i)].height};
    }
    const Size size = compute(n, aw, ah, wm, hm, ow, oh, perform, ownerDir, widthOnly);
    const Node::CacheEntry entry{aw, ah,       MeasureMode(wm), MeasureMode(hm), ow,
                                 oh, ownerDir, size.width,      size.height,     widthOnly};
    if (perform) {
        n->layoutCache_ = entry;
        n->hasLayoutCache_ = true;
        n->layout_.width = size.width;
        n->layout_.height = size.height;
        n->dirty_ = false;
        n->newLayout_ = true;
    } else {
        n->measureCache_[size_t(n->measureNext_)] = entry;
        n->measureNext_ = (n->measureNext_ + 1) % Node::kMeasureCacheSize;
        n->measureCount_ = std::min(n->measureCount_ + 1, Node::kMeasureCacheSize);
    }
    return size;
}

void Engine::hide(Node *n) {
    n->layout_ = Layout{};
    n->clearCaches();
    n->dirty_ = false;
    n->newLayout_ = true;
    for (Node *c : n->children_)
        hide(c);
}

Size Engine::compute(Node *n, float aw, float ah, int wm, int hm, float ow, float oh, bool perform,
                     Direction ownerDir, bool widthOnly) {
    const Style &s = n->style_;
    const Direction dir = resolvedDirection(s, ownerDir);
    if (perform) n->layout_.direction = dir;

    float pb[4];
    paddingAndBorder(s, dir, ow, pb);
    const float pbH = pb[L] + pb[R], pbV = pb[T] + pb[B];
    // The node's own min and max are its parent's to apply (or calculateLayout's,
    // or the absolute placement's): a flex base size is the unclamped content size.
    auto boundW = [&](float w) { return std::max(w, pbH); };
    auto boundH = [&](float h) { return std::max(h, pbV); };

    if (widthOnly && isExact(wm)) return {aw, NaN};
    if (n->measure_ && n->children_.empty()) {
        const float iw = wm == Free ? kUndefined : std::max(0.0f, aw - pbH);
        const float ih = hm == Free ? kUndefined : std::max(0.0f, ah - pbV);
        Size content{0, 0};
        if (!isExact(wm) || !isExact(hm)) content = n->measure_(n, iw, toInterface(wm), ih, toInterface(hm));
        return {isExact(wm) ? aw : boundW(orZero(internal(content.width)) + pbH),
                isExact(hm) ? ah : boundH(orZero(internal(content.height)) + pbV)};
    }
    if (n->children_.empty()) return {isExact(wm) ? aw : boundW(pbH), isExact(hm) ? ah : boundH(pbV)};
    if (!perform && isExact(wm) && isExact(hm)) return {aw, ah};

    // --- Axes
    const bool row = s.flexDirection == FlexDirection::Row || s.flexDirection == FlexDirection::RowReverse;
    const bool mainRev = row ? ((s.flexDirection == FlexDirection::RowReverse) != (dir == Direction::RTL))
                             : s.flexDirection == FlexDirection::ColumnReverse;
    const bool wrap = s.flexWrap != Wrap::NoWrap;
    const bool crossRev = (!row && dir == Direction::RTL) != (s.flexWrap == Wrap::WrapReverse);
    const int mainStart = row ? L : T, mainEnd = row ? R : B;
    const int crossStart = row ? T : L, crossEnd = row ? B : R;
    const int mainLead = mainRev ? mainEnd : mainStart, mainTrail = mainRev ? mainStart : mainEnd;
    const int crossLead = crossRev ? crossEnd : crossStart, crossTrail = crossRev ? crossStart : crossEnd;
    const float pbMain = pb[mainStart] + pb[mainEnd], pbCross = pb[crossStart] + pb[crossEnd];
    const float availMain = row ? aw : ah, availCross = row ? ah : aw;
    const int mainMode = row ? wm : hm, crossMode = row ? hm : wm;
    const float innerMainAvail = mainMode == Free ? NaN : std::max(0.0f, availMain - pbMain);
    const float innerCrossAvail = crossMode == Free ? NaN : std::max(0.0f, availCross - pbCross);
    // Percentages of the children resolve against definite inner sizes only:
    // a width known exactly is definite even when it came from the content (as
    // the inline size is in CSS), a height only when it did not.
    const bool widthDefinite = isExact(wm), heightDefinite = hm == Exact;
    const bool mainDefinite = row ? widthDefinite : heightDefinite;
    const bool crossDefinite = row ? heightDefinite : widthDefinite;
    const float refW = widthDefinite ? std::max(0.0f, aw - pbH) : NaN;
    const float refH = heightDefinite ? std::max(0.0f, ah - pbV) : NaN;
    // While a column's width is found from its content, a height it has from
    // flexing rather than from its own style is no base for percentage bases.
    const float ownHeight =
        clampTo(resolve(s.height, oh), resolve(s.minHeight, oh), resolve(s.maxHeight, oh));
    const bool basisDefinite = mainDefinite && (row || widthDefinite || defined(ownHeight));
    // Alignments that fall back to safe when their content overflows align it
    // with the start of the axis in the layout direction, whichever side the
    // items are laid from.
    const int startMain = row ? (dir == Direction::RTL ? R : L) : T;
    const int startCross = row ? T : (dir == Direction::RTL ? R : L);
    const bool mainLeadIsStart = mainLead == startMain, crossLeadIsStart = crossLead == startCross;
    // Heights are never shrunk to fit: an upper limit on a child's height is no limit.
    auto childMode = [](bool height, float avail) { return !defined(avail) || height ? Free : AtMost; };

    // A single-line column's width from its content needs no heights but the items' own.
    if (widthOnly && !row && !wrap)
        return {intrinsicColumnWidth(n, innerCrossAvail, refH, dir) + pbCross, NaN};

    // --- Items and their flex base sizes
    std::vector<Item> items;
    items.reserve(n->children_.size());
    bool hasAbsolute = false, widthPercent = false;
    for (Node *c : n->children_) {
        const Style &cs = c->style_;
        if (cs.display == Display::None) {
            if (perform) hide(c);
            continue;
        }
        if (cs.positionType == PositionType::Absolute) {
            hasAbsolute = true;
            continue;
        }
        const Direction cdir = resolvedDirection(cs, dir);
        if (!widthDefinite && !widthPercent) widthPercent = usesWidthPercent(cs, row);
        Item it{};
        it.node = c;
        for (int p = 0; p < 4; ++p) {
            const Length &m = edgeFor(cs.margin, p, cdir, false);
            it.autoMargin[p] = m.unit == Unit::Auto;
            it.margin[p] = it.autoMargin[p] ? 0.0f : orZero(resolve(m, refW));
        }
        float cpb[4];
        paddingAndBorder(cs, cdir, refW, cpb);
        it.pbMain = cpb[mainStart] + cpb[mainEnd];
        it.mainMargins = it.margin[mainStart] + it.margin[mainEnd];
        it.pbCross = cpb[crossStart] + cpb[crossEnd];
        float w = resolve(cs.width, refW), h = resolve(cs.height, refH);
        it.ratio = internal(cs.aspectRatio) > 0 ? internal(cs.aspectRatio) : NaN;
        if (defined(it.ratio)) {
            if (defined(w) && !defined(h))
                h = w / it.ratio;
            else if (defined(h) && !defined(w))
                w = h * it.ratio;
        }
        const float cminW = resolve(cs.minWidth, refW), cmaxW = resolve(cs.maxWidth, refW);
        const float cminH = resolve(cs.minHeight, refH), cmaxH = resolve(cs.maxHeight, refH);
        it.styleMain = row ? w : h;
        it.styleCross = row ? h : w;
        it.minMain = std::max(orZero(row ? cminW : cminH), it.pbMain);
        it.maxMain = row ? cmaxW : cmaxH;
        it.minCross = std::max(orZero(row ? cminH : cminW), it.pbCross);
        it.maxCross = row ? cmaxH : cmaxW;
        if (defined(it.styleCross)) it.styleCross = clampTo(it.styleCross, it.minCross, it.maxCross);
        it.align = cs.alignSelf == Align::Auto ? s.alignItems : cs.alignSelf;
        // A percentage that does not resolve is still no auto size: it keeps the item from stretching.
        const Length &crossLength = row ? cs.height : cs.width;
        const bool crossAuto =
            !defined(it.styleCross) && (crossLength.unit != Unit::Percent || isUndefined(crossLength.value));
        it.stretch =
            it.align == Align::Stretch && crossAuto && !it.autoMargin[crossStart] && !it.autoMargin[crossEnd];
        const float crossMargins = it.margin[crossStart] + it.margin[crossEnd];

        float basis = NaN;
        bool contentBasis = false;
        if (cs.flexBasis.unit == Unit::Point || cs.flexBasis.unit == Unit::Percent) {
            basis = resolve(cs.flexBasis, basisDefinite ? innerMainAvail : NaN);
            // A percentage of an indefinite height is the content's size; of a
            // width still being found from the content it is auto.
            contentBasis = !defined(basis) && !row && cs.flexBasis.unit == Unit::Percent;
        }
        const bool fromFlexBasis = defined(basis);
        if (!defined(basis) && !contentBasis) basis = it.styleMain;
        // A cross size the container imposes: its own, or stretched in a single line.
        float givenCross = it.styleCross;
        int givenCrossMode = defined(givenCross) ? Exact : Free;
        if (!defined(givenCross) && it.stretch && !wrap && isExact(crossMode)) {
            givenCross = clampTo(std::max(0.0f, innerCrossAvail - crossMargins), it.minCross, it.maxCross);
            givenCrossMode = crossDefinite ? Exact : ExactContent;
        }
        if (!defined(basis) && defined(it.ratio) && defined(givenCross))
            basis = row ? givenCross * it.ratio : givenCross / it.ratio;
        it.definiteMain = defined(basis);
        it.measureCross = NaN;
        it.measureCrossMode = Free;
        if (defined(givenCross)) {
            it.measureCross = givenCross;
            it.measureCrossMode = givenCrossMode;
        } else if (defined(innerCrossAvail)) {
            it.measureCross = std::max(0.0f, innerCrossAvail - crossMargins);
            it.measureCrossMode = childMode(row, innerCrossAvail);
        }
        if (!row && it.measureCrossMode == AtMost && (defined(it.maxCross) || it.minCross > it.pbCross)) {
            // Its height is measured at the width its own min and max leave it.
            const float fit =
                layout(c, it.measureCross, NaN, AtMost, Free, refW, refH, false, dir, kWidthOnly).width;
            const float clamped = clampTo(fit, it.minCross, it.maxCross);
            if (clamped != fit) it.measureCross = clamped, it.measureCrossMode = Exact;
        }
        if (!defined(basis)) {
            const Size sz =
                row ? layout(c, NaN, it.measureCross, Free, it.measureCrossMode, refW, refH, false, dir,
                             kWidthOnly)
                    : layout(c, it.measureCross, NaN, it.measureCrossMode, Free, refW, refH, false, dir);
            basis = row ? sz.width : sz.height;
        }
        it.content = defined(it.styleMain) ? it.styleMain : fromFlexBasis ? NaN : basis;
        it.base = std::max(basis, it.pbMain);
        it.hypo = std::max(clampTo(it.base, it.minMain, it.maxMain), it.pbMain);
        items.push_back(it);
    }

    // --- A row's width from its content, then lines
    float innerMain = isExact(mainMode) ? innerMainAvail : NaN;
    if (row && !isExact(mainMode))
        innerMain = intrinsicRowWidth(items, wrap, mainMode, innerMainAvail, refW, refH, dir);
    if (row && widthOnly) return {innerMain + pbMain, NaN};
    // A column measured for its content's height wraps at its own height, or
    // failing that at its maximum height.
    float lineLimit = row ? innerMain : innerMainAvail;
    if (!row && wrap && mainMode == Free) {
        const float limit =
            defined(ownHeight) ? ownHeight : clampTo(resolve(s.maxHeight, oh), resolve(s.minHeight, oh), NaN);
        if (defined(limit)) lineLimit = std::max(0.0f, limit - pbMain);
    }
    std::vector<Line> lines;
    {
        Line cur{0, 0, 0, 0};
        for (size_t i = 0; i < items.size(); ++i) {
            const float outer = items[i].hypo + items[i].margin[mainStart] + items[i].margin[mainEnd];
            if (wrap && defined(lineLimit) && cur.end > cur.begin &&
                cur.consumed + outer > lineLimit + 0.01f) {
                lines.push_back(cur);
                cur = Line{i, i, 0, 0};
            }
            cur.consumed += outer;
            cur.end = i + 1;
        }
        lines.push_back(cur);
    }
    if (!defined(innerMain)) {
        innerMain = 0;
        for (const Line &line : lines)
            innerMain = std::max(innerMain, line.consumed);
        if (mainMode == AtMost) innerMain = std::min(innerMain, innerMainAvail);
    }
    if (!perform && isExact(crossMode))
        return row ? Size{innerMain + pbMain, ah} : Size{aw, innerMain + pbMain};

    // --- Flexible lengths, then cross sizes
    // An item's height along a column is definite when the column's is or when
    // its flex base size is; a width always is once known.
    auto mainModeOf = [&](const Item &it) {
        return row || heightDefinite || it.definiteMain ? Exact : ExactContent;
    };
    float linesCross = 0, widestItem = 0;
    for (Line &line : lines) {
        resolveFlexibleLengths(items.data() + line.begin, line.end - line.begin, innerMain);
        line.cross = 0;
        for (size_t i = line.begin; i < line.end; ++i) {
            Item &it = items[i];
            const float crossMargins = it.margin[crossStart] + it.margin[crossEnd];
            float cross = it.styleCross;
            if (!defined(cross) && it.stretch && !wrap && isExact(crossMode))
                cross = std::max(0.0f, innerCrossAvail - crossMargins);
            else if (!defined(cross) && defined(it.ratio))
                cross = row ? it.target / it.ratio : it.target * it.ratio;
            if (!defined(cross)) {
                const float avail =
                    defined(innerCrossAvail) ? std::max(0.0f, innerCrossAvail - crossMargins) : NaN;
                const int m = childMode(row, avail);
                const int tm = mainModeOf(it);
                const Size sz =
                    row ? layout(it.node, it.target, avail, tm, m, refW, refH, false, dir)
                        : layout(it.node, avail, it.target, m, tm, refW, refH, false, dir, kWidthOnly);
                cross = row ? sz.height : sz.width;
            }
            it.cross = std::max(clampTo(cross, it.minCross, it.maxCross), it.pbCross);
            line.cross = std::max(line.cross, it.cross + crossMargins);
        }
        linesCross += line.cross;
        widestItem = std::max(widestItem, line.cross);
    }
    float innerCross;
    if (isExact(crossMode)) {
        innerCross = innerCrossAvail;
    } else {
        innerCross = linesCross;
        // Sized to fit: no narrower than its widest item, its min-content width.
        if (crossMode == AtMost) innerCross = std::min(innerCross, std::max(innerCrossAvail, widestItem));
    }
    if (!wrap) lines[0].cross = innerCross;
    const float outMain = isExact(mainMode) ? availMain : innerMain + pbMain;
    const float outCross = isExact(crossMode) ? availCross : innerCross + pbCross;
    const float outW = row ? outMain : outCross, outH = row ? outCross : outMain;
    // A width found from the content is definite for the layout that follows
    // (percentages were auto while finding it), so lay out again at it, unless
    // only a size was asked for and the height is given.
    if (!widthDefinite && widthPercent && !widthOnly && (perform || !isExact(hm)))
        return layout(n, outW, ah, Exact, hm, ow, oh, perform, ownerDir);
    if (!perform) return {outW, outH};

    // --- Lines across the container
    float crossLeadSpace = 0, crossBetween = 0;
    if (wrap) {
        const float free = innerCross - linesCross;
        const float count = float(lines.size());
        switch (s.alignContent) {
        case Align::FlexEnd: crossLeadSpace = free; break;
        case Align::Center: crossLeadSpace = free / 2; break;
        case Align::Stretch:
            if (free > 0)
                for (Line &line : lines)
                    line.cross += free / count;
            break;
        case Align::SpaceBetween:
            if (free > 0 && lines.size() > 1) crossBetween = free / (count - 1);
            break;
        case Align::SpaceAround:
            // Overflowing lines fall back to safe center: to the start.
            if (free > 0)
                crossBetween = free / count, crossLeadSpace = crossBetween / 2;
            else
                crossLeadSpace = crossLeadIsStart ? 0 : free;
            break;
        default: break;
        }
    }

    // --- Placement and the children's own layout
    float lineStart = pb[crossLead] + crossLeadSpace;
    for (const Line &line : lines) {
        float free = innerMain;
        int autoMargins = 0;
        for (size_t i = line.begin; i < line.end; ++i) {
            const Item &it = items[i];
            free -= it.target + it.margin[mainStart] + it.margin[mainEnd];
            autoMargins += int(it.autoMargin[mainStart]) + int(it.autoMargin[mainEnd]);
        }
        const size_t count = line.end - line.begin;
        float lead = 0, between = 0, autoSize = 0;
        // Auto margins take positive free space only; without it they are zero
        // and justify-content places the line.
        if (autoMargins > 0 && free > 0) {
            autoSize = free / float(autoMargins);
        } else {
            switch (s.justifyContent) {
            case Justify::Center: lead = free / 2; break;
            case Justify::FlexEnd: lead = free; break;
            case Justify::SpaceBetween:
                if (free > 0 && count > 1) between = free / float(count - 1);
                break;
            // Overflowing, these fall back to safe center (to the start), and
            // space-between to flex-start.
            case Justify::SpaceAround:
                if (free > 0)
                    between = free / float(count), lead = between / 2;
                else
                    lead = mainLeadIsStart ? 0 : free;
                break;
            case Justify::SpaceEvenly:
                if (free > 0)
                    between = free / float(count + 1), lead = between;
                else
                    lead = mainLeadIsStart ? 0 : free;
                break;
            default: break;
            }
        }
        float pos = pb[mainLead] + lead;
        for (size_t i = line.begin; i < line.end; ++i) {
            Item &it = items[i];
            pos += it.margin[mainLead] + (it.autoMargin[mainLead] ? autoSize : 0);
            it.mainPos = pos;
            pos += it.target + it.margin[mainTrail] + (it.autoMargin[mainTrail] ? autoSize : 0) + between;

            bool stretched = false;
            if (it.stretch) {
                it.cross = std::max(clampTo(line.cross - it.margin[crossStart] - it.margin[crossEnd],
                                            it.minCross, it.maxCross),
                                    it.pbCross);
                stretched = true;
            }
            const float outer = it.cross + it.margin[crossStart] + it.margin[crossEnd];
            float off = it.margin[crossLead];
            if (it.autoMargin[crossLead] || it.autoMargin[crossTrail]) {
                const float space = std::max(0.0f, line.cross - outer);
                if (it.autoMargin[crossLead] && it.autoMargin[crossTrail])
                    off += space / 2;
                else if (it.autoMargin[crossLead])
                    off += space;
            } else if (it.align == Align::FlexEnd) {
                off = line.cross - it.cross - it.margin[crossTrail];
            } else if (it.align == Align::Center) {
                off += (line.cross - outer) / 2;
            }
            it.crossPos = lineStart + off;

            // A stretched item's cross size is definite once its line's is.
            const int tm = mainModeOf(it);
            const int cm = !row || defined(it.styleCross) || stretched ? Exact : ExactContent;
            Node *c = it.node;
            if (row)
                layout(c, it.target, it.cross, tm, cm, refW, refH, true, dir);
            else
                layout(c, it.cross, it.target, cm, tm, refW, refH, true, dir);

            const float mainPhys = mainRev ? outMain - it.mainPos - it.target : it.mainPos;
            const float crossPhys = crossRev ? outCross - it.crossPos - it.cross : it.crossPos;
            float left = row ? mainPhys : crossPhys, top = row ? crossPhys : mainPhys;
            const Direction cdir = resolvedDirection(c->style_, dir);
            const float pl = resolve(edgeFor(c->style_.position, L, cdir, true), refW);
            const float pr = resolve(edgeFor(c->style_.position, R, cdir, true), refW);
            const float pt = resolve(edgeFor(c->style_.position, T, cdir, true), refH);
            const float pbot = resolve(edgeFor(c->style_.position, B, cdir, true), refH);
            left += defined(pl) ? pl : -orZero(pr);
            top += defined(pt) ? pt : -orZero(pbot);
            c->layout_.left = left;
            c->layout_.top = top;
        }
        lineStart += line.cross + crossBetween;
    }

    if (hasAbsolute) {
        float bor[4];
        for (int p = 0; p < 4; ++p)
            bor[p] = std::max(0.0f, orZero(resolve(edgeFor(s.border, p, dir, false), NaN)));
        for (Node *c : n->children_)
            if (c->style_.positionType == PositionType::Absolute && c->style_.display != Display::None)
                layoutAbsolute(c, s, dir, outW, outH, bor, pb, row, mainRev, crossRev);
    }
    return {outW, outH};
}

// A row sized by its content, as Chromium sizes one. Each item contributes
// its width (or its content's), held at its flex base size on the sides where
// it cannot flex (at min-content only when that basis is definite) and kept
// within its min and max. The max-content width is the sum of the max-content
// contributions; the min-content width the sum of the min-content ones, or on
// a wrapping row the largest of them with no flex base size to hold them. An
// upper limit binds between the two.
float Engine::intrinsicRowWidth(std::vector<Item> &items, bool wrap, int mode, float available, float refW,
                                float refH, Direction dir) {
    auto contribution = [](const Item &it, float size, bool heldAtBasis) {
        const Style &cs = it.node->style_;
        if (heldAtBasis && !(cs.flexGrow > 0)) size = std::min(size, it.base);
        if (heldAtBasis && !(cs.flexShrink > 0)) size = std::max(size, it.base);
        return std::max(clampTo(size, it.minMain, it.maxMain), it.pbMain) + it.mainMargins;
    };
    auto measure = [&](const Item &it, float width, int widthMode) {
        return layout(it.node, width, it.measureCross, widthMode, it.measureCrossMode, refW, refH, false, dir,
                      kWidthOnly)
            .width;
    };
    float maxContent = 0, widest = 0;
    for (Item &it : items) {
        if (!defined(it.content)) it.content = measure(it, NaN, Free);
        maxContent += contribution(it, it.content, true);
        widest = std::max(widest, contribution(it, it.content, false));
    }
    // The min-content width matters only where it can exceed the others.
    if (!(mode == AtMost && maxContent > available) && !(wrap && widest > maxContent)) return maxContent;
    float minContent = 0;
    for (const Item &it : items) {
        const float size = defined(it.styleMain) ? it.styleMain : measure(it, 0, AtMost);
        if (wrap)
            minContent = std::max(minContent, contribution(it, size, false));
        else
            minContent += contribution(it, size, it.definiteMain);
    }
    maxContent = std::max(maxContent, minContent);
    return mode == AtMost ? std::min(maxContent, std::max(minContent, available)) : maxContent;
}

// The width of a single-line column from its content (at most `available`,
// unless an item is wider at its narrowest): the widest item's outer width,
// each measured at its own height if it has one. Percentages of the width are
// auto here, as while any width is found from the content.
float Engine::intrinsicColumnWidth(Node *n, float available, float refH, Direction dir) {
    float widest = 0;
    for (Node *c : n->children_) {
        const Style &cs = c->style_;
        if (cs.display == Display::None || cs.positionType == PositionType::Absolute) continue;
        const Direction cdir = resolvedDirection(cs, dir);
        float cpb[4];
        paddingAndBorder(cs, cdir, NaN, cpb);
        const float margins = orZero(resolve(edgeFor(cs.margin, L, cdir, false), NaN)) +
                              orZero(resolve(edgeFor(cs.margin, R, cdir, false), NaN));
        const float minW = std::max(orZero(resolve(cs.minWidth, NaN)), cpb[L] + cpb[R]);
        const float maxW = resolve(cs.maxWidth, NaN);
        float h = clampTo(resolve(cs.height, refH), resolve(cs.minHeight, refH), resolve(cs.maxHeight, refH));
        float w = resolve(cs.width, NaN);
        const float ratio = internal(cs.aspectRatio) > 0 ? internal(cs.aspectRatio) : NaN;
        if (!defined(w) && defined(h) && defined(ratio)) w = h * ratio;
        if (!defined(w)) {
            const float avail = defined(available) ? std::max(0.0f, available - margins) : NaN;
            w = layout(c, avail, h, defined(avail) ? AtMost : Free, defined(h) ? Exact : Free, NaN, refH,
                       false, dir, kWidthOnly)
                    .width;
        }
        widest = std::max(widest, std::max(clampTo(w, minW, maxW), cpb[L] + cpb[R]) + margins);
    }
    return widest;
}

// The CSS steps for resolving flexible lengths: grow or shrink by the factors,
// clamp to min and max, freeze the violators and share what is left again.
void Engine::resolveFlexibleLengths(Item *items, size_t count, float available) {
    float outerHypo = 0;
    for (size_t i = 0; i < count; ++i)
        outerHypo += items[i].hypo + items[i].mainMargins;
    const bool grow = outerHypo < available;
    auto factor = [grow](const Item &it) {
        const Style &cs = it.node->style_;
        return std::max(0.0f, grow ? cs.flexGrow : cs.flexShrink);
    };
    size_t unfrozen = 0;
    for (size_t i = 0; i < count; ++i) {
        Item &it = items[i];
        it.target = it.hypo;
        it.frozen = factor(it) == 0 || (grow && it.base > it.hypo) || (!grow && it.base < it.hypo);
        unfrozen += !it.frozen;
    }
    auto freeSpace = [&] {
        float used = 0;
        for (size_t i = 0; i < count; ++i)
            used += (items[i].frozen ? items[i].target : items[i].base) + items[i].mainMargins;
        return available - used;
    };
    const float initialFree = freeSpace();
    while (unfrozen > 0) {
        float remaining = freeSpace();
        float factors = 0, scaled = 0;
        for (size_t i = 0; i < count; ++i) {
            if (items[i].frozen) continue;
            factors += factor(items[i]);
            scaled += factor(items[i]) * (items[i].base - items[i].pbMain);
        }
        if (factors < 1) {
            const float share = initialFree * factors;
            if (std::fabs(share) < std::fabs(remaining)) remaining = share;
        }
        float violation = 0;
        for (size_t i = 0; i < count; ++i) {
            Item &it = items[i];
            if (it.frozen) continue;
            float t = it.base;
            if (remaining != 0 && std::isfinite(remaining)) {
                if (grow)
                    t += remaining * factor(it) / factors;
                else if (scaled > 0)
                    t += remaining * factor(it) * (it.base - it.pbMain) / scaled;
            }
            const float clamped = std::max(clampTo(t, it.minMain, it.maxMain), it.pbMain);
            it.crossPos = clamped - t; // the violation, until placement
            it.target = clamped;
            violation += clamped - t;
        }
        for (size_t i = 0; i < count; ++i) {
            Item &it = items[i];
            if (it.frozen) continue;
            const float v = it.crossPos;
            // No violation (or an undefined one) freezes every item, so the loop ends.
            if (!(violation > 0 || violation < 0) || (violation > 0 && v > 0) || (violation < 0 && v < 0)) {
                it.frozen = true;
                --unfrozen;
            }
        }
    }
}

void Engine::layoutAbsolute(Node *c, const Style &s, Direction dir, float outW, float outH,
                            const float bor[4], const float pb[4], bool row, bool mainRev, bool crossRev) {
    const Style &cs = c->style_;
    const Direction cdir = resolvedDirection(cs, dir);
    // The containing block is the padding box.
    const float cbW = std::max(0.0f, outW - bor[L] - bor[R]), cbH = std::max(0.0f, outH - bor[T] - bor[B]);
    float m[4], cpb[4];
    for (int p = 0; p < 4; ++p)
        m[p] = orZero(resolve(edgeFor(cs.margin, p, cdir, false), cbW));
    paddingAndBorder(cs, cdir, cbW, cpb);
    const float pos[4] = {
        resolve(edgeFor(cs.position, L, cdir, true), cbW), resolve(edgeFor(cs.position, T, cdir, true), cbH),
        resolve(edgeFor(cs.position, R, cdir, true), cbW), resolve(edgeFor(cs.position, B, cdir, true), cbH)};
    float w = resolve(cs.width, cbW), h = resolve(cs.height, cbH);
    if (!defined(w) && defined(pos[L]) && defined(pos[R])) w = cbW - pos[L] - pos[R] - m[L] - m[R];
    if (!defined(h) && defined(pos[T]) && defined(pos[B])) h = cbH - pos[T] - pos[B] - m[T] - m[B];
    const float ratio = internal(cs.aspectRatio) > 0 ? internal(cs.aspectRatio) : NaN;
    if (defined(ratio)) {
        if (defined(w) && !defined(h))
            h = w / ratio;
        else if (defined(h) && !defined(w))
            w = h * ratio;
    }
    const float minW = std::max(orZero(resolve(cs.minWidth, cbW)), cpb[L] + cpb[R]);
    const float minH = std::max(orZero(resolve(cs.minHeight, cbH)), cpb[T] + cpb[B]);
    const float maxW = resolve(cs.maxWidth, cbW), maxH = resolve(cs.maxHeight, cbH);
    int wm = Exact, hm = Exact;
    if (defined(w)) w = clampTo(w, minW, maxW);
    if (defined(h)) h = clampTo(h, minH, maxH);
    if (!defined(w) || !defined(h)) {
        float aw = w, ah = h;
        int awm = defined(w) ? Exact : Free, ahm = defined(h) ? Exact : Free;
        if (!defined(w)) {
            aw = std::max(0.0f, cbW - m[L] - m[R] - orZero(pos[L]) - orZero(pos[R]));
            awm = AtMost;
        }
        const Size sz = layout(c, aw, ah, awm, ahm, cbW, cbH, false, dir);
        if (!defined(w)) w = clampTo(sz.width, minW, maxW), wm = ExactContent;
        if (!defined(h)) h = clampTo(sz.height, minH, maxH), hm = ExactContent;
    }
    layout(c, w, h, wm, hm, cbW, cbH, true, dir);

    // Without insets an axis takes the static position: as the sole flex item.
    const Align align = cs.alignSelf == Align::Auto ? s.alignItems : cs.alignSelf;
    auto staticOffset = [&](bool mainAxis, float free) {
        if (mainAxis) {
            switch (s.justifyContent) {
            case Justify::Center:
            case Justify::SpaceAround:
            case Justify::SpaceEvenly: return free / 2;
            case Justify::FlexEnd: return free;
            default: return 0.0f;
            }
        }
        switch (align) {
        case Align::Center: return free / 2;
        case Align::FlexEnd: return free;
        default: return 0.0f;
        }
    };
    auto place = [&](int start, int end, float size, float outer, bool mainAxis, bool reversed) {
        if (defined(pos[start])) return bor[start] + pos[start] + m[start];
        if (defined(pos[end])) return outer - bor[end] - pos[end] - size - m[end];
        const int lead = reversed ? end : start, trail = reversed ? start : end;
        const float inner = outer - pb[start] - pb[end];
        const float offset = pb[lead] + m[lead] + staticOffset(mainAxis, inner - size - m[lead] - m[trail]);
        return reversed ? outer - offset - size : offset;
    };
    c->layout_.left = place(L, R, w, outW, row, row ? mainRev : crossRev);
    c->layout_.top = place(T, B, h, outH, !row, row ? crossRev : mainRev);
}

void Engine::round(Node *n, float parentAbsL, float parentAbsT, float parentRoundL, float parentRoundT,
                   float scale, bool force) {
    Layout &l = n->layout_;
    const float absL = parentAbsL + l.left, absT = parentAbsT + l.top;
    if (!force && !n->newLayout_ && absL == n->absLeft_ && absT == n->absTop_) return;
    n->absLeft_ = absL;
    n->absTop_ = absT;
    n->newLayout_ = false;
    auto snap = [scale](float v) { return scale > 0 ? std::round(v * scale) / scale : v; };
    const float rl = snap(absL), rt = snap(absT);
    l.roundedLeft = rl - parentRoundL;
    l.roundedTop = rt - parentRoundT;
    l.roundedWidth = snap(absL + l.width) - rl;
    l.roundedHeight = snap(absT + l.height) - rt;
    for (Node *c : n->children_)
        round(c, absL, absT, rl, rt, scale, force);
}

void Node::calculateLayout(float availableWidth, float availableHeight, Direction direction,
                           float pointScale) {
    const float ow = internal(availableWidth), oh = internal(availableHeight);
    const Direction dir = resolvedDirection(style_, direction);
    float m[4];
    for (int p = 0; p < 4; ++p)
        m[p] = orZero(resolve(edgeFor(style_.margin, p, dir, false), ow));
    float pb[4];
    paddingAndBorder(style_, dir, ow, pb);
    const float minW = resolve(style_.minWidth, ow), maxW = resolve(style_.maxWidth, ow);
    const float minH = resolve(style_.minHeight, oh), maxH = resolve(style_.maxHeight, oh);
    auto axis = [](float styled, float avail, float margins, float lo, float hi, float floor, float &size,
                   int &mode) {
        if (defined(styled))
            size = styled, mode = Exact;
        else if (defined(avail))
            size = std::max(0.0f, avail - margins), mode = Exact;
        else
            size = NaN, mode = Free;
        if (mode == Exact) size = std::max(clampTo(size, lo, hi), floor);
    };
    float w, h;
    int wm, hm;
    float sw = resolve(style_.width, ow), sh = resolve(style_.height, oh);
    const float ratio = internal(style_.aspectRatio) > 0 ? internal(style_.aspectRatio) : NaN;
    if (defined(ratio) && defined(sw) && !defined(sh)) sh = sw / ratio;
    if (defined(ratio) && defined(sh) && !defined(sw)) sw = sh * ratio;
    axis(sw, ow, m[L] + m[R], minW, maxW, pb[L] + pb[R], w, wm);
    axis(sh, oh, m[T] + m[B], minH, maxH, pb[T] + pb[B], h, hm);
    // A size left to the content that a min or max binds is measured first.
    if ((wm == Free && (defined(minW) || defined(maxW))) ||
        (hm == Free && (defined(minH) || defined(maxH)))) {
        const Size content = Engine::layout(this, w, h, wm, hm, ow, oh, false, direction);
        if (wm == Free) w = clampTo(content.width, minW, maxW), wm = ExactContent;
        if (hm == Free) h = clampTo(content.height, minH, maxH), hm = ExactContent;
    }
    if (style_.display == Display::None) {
        Engine::hide(this);
    } else {
        Engine::layout(this, w, h, wm, hm, ow, oh, true, direction);
        layout_.left = m[L];
        layout_.top = m[T];
    }
    const bool force = roundScale_ != pointScale;
    roundScale_ = pointScale;
    Engine::round(this, 0, 0, 0, 0, pointScale, force);
}

} // namespace pavo::flex
