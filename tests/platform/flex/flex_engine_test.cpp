// The engine beyond what the browser comparison checks: its own defaults,
// measured leaves, the cache and dirty flags, pixel rounding, undefined
// numbers and input that must not break it.
#include "support/flex_css.h"
#include "support/flex_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace pavo::flex;
namespace css = pavo::flex::css;

namespace {

struct Counted {
    int calls = 0;
    Size content{30, 10};
};

Size measureCounted(Node *n, float width, MeasureMode wm, float, MeasureMode) {
    auto *c = static_cast<Counted *>(n->context());
    ++c->calls;
    // Text-like: wraps to the width it is given.
    if (wm != MeasureMode::Undefined && width < c->content.width)
        return {width, c->content.height * std::ceil(c->content.width / std::max(width, 1.0f))};
    return c->content;
}

Layout box(const css::Tree &t, size_t i) {
    return t.nodes[i]->layout();
}

} // namespace

// Every node starts as a column that stretches, with no grow and no shrink.
TEST(FlexEngine, DefaultsAreColumnStretchNoShrink) {
    css::Tree t = css::build("width:100px; height:50px [width:80px; height:40px] [height:30px]");
    t.root()->calculateLayout(kUndefined, kUndefined);
    EXPECT_EQ(box(t, 1).height, 40) << "no shrink by default, even when overflowing";
    EXPECT_EQ(box(t, 2).top, 40);
    EXPECT_EQ(box(t, 2).width, 100) << "stretched across the column";
    const Style s;
    EXPECT_EQ(s.flexDirection, FlexDirection::Column);
    EXPECT_EQ(s.alignContent, Align::FlexStart);
    EXPECT_EQ(s.flexShrink, 0);
}

// Leaves are measured with the constraint they get, once per distinct constraint.
TEST(FlexEngine, MeasuredLeavesAndTheirCache) {
    css::Tree t = css::build("width:200px; flex-direction:row; align-items:flex-start [] [flex-grow:1]");
    Counted a, b;
    t.nodes[1]->setContext(&a);
    t.nodes[1]->setMeasureFunc(measureCounted);
    t.nodes[2]->setContext(&b);
    t.nodes[2]->setMeasureFunc(measureCounted);
    t.root()->calculateLayout(kUndefined, kUndefined);
    EXPECT_EQ(box(t, 1).width, 30);
    EXPECT_EQ(box(t, 1).height, 10);
    EXPECT_EQ(box(t, 2).width, 170);
    EXPECT_FALSE(t.root()->isDirty());
    const int callsA = a.calls;

    t.root()->calculateLayout(kUndefined, kUndefined);
    EXPECT_EQ(a.calls, callsA) << "a clean tree is not measured again";

    // One leaf's content grows: it is measured again and its sibling moves.
    a.content = {50, 10};
    t.nodes[1]->markDirty();
    EXPECT_TRUE(t.root()->isDirty());
    EXPECT_FALSE(t.nodes[2]->isDirty());
    t.root()->calculateLayout(kUndefined, kUndefined);
    EXPECT_GT(a.calls, callsA);
    EXPECT_EQ(box(t, 2).left, 50);
    EXPECT_EQ(box(t, 2).width, 150);

    // Narrowed, the text wraps and grows taller.
    t.nodes[1]->set(&Style::maxWidth, Length::points(20));
    t.root()->calculateLayout(kUndefined, kUndefined);
    EXPECT_EQ(box(t, 1).width, 20);
    EXPECT_EQ(box(t, 1).height, 30);
}

// A style change dirties only the path to the root; setting the same value dirties nothing.
TEST(FlexEngine, DirtyFlagsFollowChanges) {
    css::Tree t = css::build("width:100px [height:10px [height:5px]] [height:10px]");
    t.root()->calculateLayout(kUndefined, kUndefined);
    t.nodes[2]->set(&Style::height, Length::points(5));
    EXPECT_FALSE(t.root()->isDirty()) << "an unchanged value";
    t.nodes[2]->set(&Style::height, Length::points(8));
    EXPECT_TRUE(t.nodes[1]->isDirty());
    EXPECT_TRUE(t.root()->isDirty());
    EXPECT_FALSE(t.nodes[3]->isDirty());
    t.root()->calculateLayout(kUndefined, kUndefined);
    EXPECT_FALSE(t.nodes[2]->isDirty());
    EXPECT_EQ(box(t, 2).height, 8);

    // Children changes dirty their parent; a node going away leaves the tree whole.
    {
        Node extra;
        extra.set(&Style::height, Length::points(20));
        t.root()->insertChild(&extra, 0);
        t.root()->calculateLayout(kUndefined, kUndefined);
        EXPECT_EQ(box(t, 1).top, 20);
    }
    EXPECT_EQ(t.root()->childCount(), 2u);
    t.root()->calculateLayout(kUndefined, kUndefined);
    EXPECT_EQ(box(t, 1).top, 0);
}

// Relayout after a change gives what a fresh layout of the changed tree gives.
TEST(FlexEngine, RelayoutMatchesAFreshLayout) {
    const char *text =
        "width:300px; flex-direction:row; flex-wrap:wrap [width:40%; height:20px [flex-grow:1] "
        "[height:5px]] [flex-grow:1; height:30px; padding:3px [height:50%]] [width:120px; "
        "height:10px] [position:absolute; right:5px; bottom:5px; width:10px; height:10px]";
    css::Tree changed = css::build(text);
    changed.root()->calculateLayout(kUndefined, kUndefined, Direction::LTR, 2);
    changed.nodes[6]->set(&Style::width, Length::points(200));
    changed.root()->calculateLayout(kUndefined, kUndefined, Direction::LTR, 2);

    css::Tree fresh = css::build(text);
    fresh.nodes[6]->set(&Style::width, Length::points(200));
    fresh.root()->calculateLayout(kUndefined, kUndefined, Direction::LTR, 2);
    for (size_t i = 0; i < fresh.nodes.size(); ++i) {
        const Layout &a = box(changed, i), &b = box(fresh, i);
        EXPECT_EQ(a.left, b.left) << i;
        EXPECT_EQ(a.top, b.top) << i;
        EXPECT_EQ(a.width, b.width) << i;
        EXPECT_EQ(a.height, b.height) << i;
        EXPECT_EQ(a.roundedLeft, b.roundedLeft) << i;
        EXPECT_EQ(a.roundedTop, b.roundedTop) << i;
        EXPECT_EQ(a.roundedWidth, b.roundedWidth) << i;
    }
}

// Rounded boxes sit on the pixel grid by their absolute edges, so siblings abut with no gap.
TEST(FlexEngine, RoundingToThePixelGrid) {
    css::Tree t = css::build("width:100px; height:10px; flex-direction:row; padding-left:0.3px [flex-grow:1] "
                             "[flex-grow:1] [flex-grow:1]");
    for (float scale : {1.0f, 2.0f, 3.0f}) {
        t.root()->calculateLayout(kUndefined, kUndefined, Direction::LTR, scale);
        float x = box(t, 1).roundedLeft;
        for (size_t i = 1; i <= 3; ++i) {
            const Layout &l = box(t, i);
            EXPECT_FLOAT_EQ(l.roundedLeft, x) << scale;
            EXPECT_NEAR(l.roundedWidth * scale, std::round(l.roundedWidth * scale), 1e-4) << scale;
            EXPECT_NEAR(l.roundedLeft * scale, std::round(l.roundedLeft * scale), 1e-4) << scale;
            x += l.roundedWidth;
        }
        EXPECT_FLOAT_EQ(x, 100) << scale;
    }
}

// Undefined numbers of 1e9 and above, NaN and odd values do not break the layout.
TEST(FlexEngine, UndefinedAndHostileValues) {
    css::Tree t = css::build("flex-direction:row [flex-grow:1] [width:20px]");
    t.nodes[1]->set(&Style::width, Length::points(1e21f)); // a point length of the undefined number is auto
    t.root()->calculateLayout(120, 2e9f);
    EXPECT_EQ(box(t, 0).width, 120);
    EXPECT_EQ(box(t, 1).width, 100);
    EXPECT_EQ(box(t, 0).height, 0) << "an available height of 2e9 is no height";

    const float nan = std::nanf("");
    t.nodes[1]->set(&Style::flexGrow, nan);
    t.nodes[2]->set(&Style::width, Length::percent(nan));
    t.nodes[2]->set(&Style::aspectRatio, -3.0f);
    t.nodes[2]->set(&Style::flexShrink, -1.0f);
    t.nodes[2]->setEdge(&Style::margin, Edge::All, Length::points(-5));
    t.root()->calculateLayout(nan, nan);
    for (const auto &n : t.nodes) {
        EXPECT_TRUE(std::isfinite(n->layout().width));
        EXPECT_TRUE(std::isfinite(n->layout().left));
    }
    // A node cannot be its own child, and a child moves rather than sits in two parents.
    Node a, b;
    a.insertChild(&a, 0);
    EXPECT_EQ(a.childCount(), 0u);
    a.insertChild(&b, 0);
    t.root()->insertChild(&b, 0);
    EXPECT_EQ(a.childCount(), 0u);
    EXPECT_EQ(b.parent(), t.root());
    t.root()->removeChild(&b);
}

namespace flex_engine_test {

// Where the first two children of a tree's root sit.
struct Placement {
    const char *tree;
    float left1, top1, left2, top2;
};

} // namespace flex_engine_test

// Lines that overflow: space-around and space-evenly fall back to safe center,
// which puts the items at the start of the axis in the layout direction (not
// where reversed items start); space-between keeps flex-start; auto margins
// take no negative space, so justify-content still applies. (The positions are
// Chromium's.)
TEST(FlexEngine, OverflowingLinesFallBackAsCss) {
    const flex_engine_test::Placement cases[] = {
        {"width:60px; height:40px; flex-direction:row; justify-content:space-around [width:100px] "
         "[width:20px]",
         0, 0, 100, 0},
        {"width:60px; height:40px; flex-direction:row-reverse; justify-content:space-evenly [width:100px] "
         "[width:20px]",
         20, 0, 0, 0},
        {"width:60px; height:40px; flex-direction:row; direction:rtl; justify-content:space-around "
         "[width:100px] "
         "[width:20px]",
         -40, 0, -60, 0},
        {"width:60px; height:40px; flex-direction:column-reverse; justify-content:space-evenly [height:30px] "
         "[height:30px]",
         0, 30, 0, 0},
        {"width:60px; height:40px; flex-direction:row-reverse; justify-content:space-between [width:50px] "
         "[width:30px]",
         10, 0, -20, 0},
        {"width:60px; height:40px; flex-direction:row; flex-wrap:wrap-reverse; align-content:space-around "
         "[width:50px; height:30px] [width:50px; height:30px]",
         0, 30, 0, 0},
        {"width:60px; height:40px; flex-direction:column; flex-wrap:wrap; align-content:space-around "
         "[height:30px; width:40px] [height:30px; width:40px]",
         0, 0, 40, 0},
        {"width:60px; height:40px; flex-direction:row; justify-content:center [width:100px; "
         "margin-left:auto] "
         "[width:0px]",
         -20, 0, 80, 0},
        {"width:60px; height:100px; justify-content:flex-end [height:150px; margin-bottom:auto] [height:0px]",
         0, -50, 0, 100},
    };
    for (const auto &c : cases) {
        css::Tree t = css::build(c.tree);
        t.root()->calculateLayout(kUndefined, kUndefined);
        EXPECT_EQ(box(t, 1).left, c.left1) << c.tree;
        EXPECT_EQ(box(t, 1).top, c.top1) << c.tree;
        EXPECT_EQ(box(t, 2).left, c.left2) << c.tree;
        EXPECT_EQ(box(t, 2).top, c.top2) << c.tree;
    }
}

// Relaying out after a change answers from the caches (whole layouts, sizes,
// widths alone) what a fresh layout of the changed tree computes, on random
// trees full of sizes found from content.
TEST(FlexEngine, RandomTreesRelayoutLikeFresh) {
    css::RandomTrees random(7);
    for (int i = 0; i < 60; ++i) {
        const std::string text = random.next();
        css::Tree changed = css::build(text);
        changed.root()->calculateLayout(kUndefined, kUndefined);
        const size_t k = 1 + size_t(i) % (changed.nodes.size() - 1);
        changed.nodes[k]->set(&Style::width, Length::points(float(20 + i)));
        changed.root()->calculateLayout(kUndefined, kUndefined);

        css::Tree fresh = css::build(text);
        fresh.nodes[k]->set(&Style::width, Length::points(float(20 + i)));
        fresh.root()->calculateLayout(kUndefined, kUndefined);
        for (size_t n = 0; n < fresh.nodes.size(); ++n) {
            const Layout &a = box(changed, n), &b = box(fresh, n);
            ASSERT_TRUE(a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height)
                << "node " << n << " after changing node " << k << " of " << text;
        }
    }
}
