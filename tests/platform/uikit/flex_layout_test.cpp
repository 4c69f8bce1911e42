// The views' flexbox layout object: its properties by key-value coding, the
// node tree that follows the view tree, measured leaves and applied frames.
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A leaf whose content has a size of its own, counting how often it is asked.
class FlexSizedView : public UIView {
    PAVO_OBJC_CLASS(FlexSizedView, UIView)
  public:
    CGSize content{40, 20};
    int asked = 0;
    // The proposed size is ignored, so a measured frame depends on content alone, and the counter
    // tells a fresh measurement from a cached one.
    CGSize sizeThatFits(CGSize) override {
        ++asked;
        return content;
    }
};
PAVO_OBJC_REGISTER(FlexSizedView)

Ref<NSString> str(const char *s) {
    return NSString::fromUTF8(s);
}

// Layout is off on a new view, so it is switched on here; otherwise the parent would leave the
// view out of its node tree. The zero frame means that any size seen later came from the test or
// from a layout pass.
template <class T = UIView> Ref<T> flexView(UIView *parent = nullptr) {
    Ref<T> v = T::alloc();
    v->initWithFrame(CGRectZero);
    v->flexLayout()->setIsEnabled(YES);
    if (parent) parent->addSubview(v.get());
    return v;
}

void set(UIView *v, const char *key, NSObject *value) {
    v->flexLayout()->setValue_forKey(value, str(key).get());
}
// Texts come back as they are and numbers through std::to_string of a double, so an enum value of
// 2 reads "2.000000" while a length of 120 points, which the layout hands back as text, reads
// "120". Any other result, null included, reads "nil".
std::string get(UIView *v, const char *key) {
    Ref<NSObject> value = v->flexLayout()->valueForKey(str(key).get());
    if (auto *s = pavo::objc::cast<NSString>(value.get())) return s->utf8();
    if (auto *n = pavo::objc::cast<NSNumber>(value.get())) return std::to_string(n->doubleValue());
    return "nil";
}

CGRect frame(const Ref<UIView> &v) {
    return v->frame();
}

} // namespace

// Every flex property is a key: lengths take numbers (points) and texts, enums their numbers.
TEST(FlexLayoutObject, PropertiesByKeyValueCoding) {
    Ref<UIView> v = flexView();
    struct Case {
        const char *key;
        Ref<NSObject> value;
        std::string read;
    } cases[] = {
        {"width", NSNumber::numberWithDouble(120), "120"},
        {"height", str("50%"), "50%"},
        {"flexBasis", str("auto"), "auto"},
        {"minWidth", str(""), "undefined"},
        {"marginLeft", NSNumber::numberWithInt(4), "4"},
        {"marginHorizontal", str("10%"), "10%"},
        {"paddingStart", NSNumber::numberWithInt(3), "3"},
        {"margin", str("not a length"), "undefined"},
        {"start", NSNumber::numberWithInt(7), "7"},
        {"flexDirection", NSNumber::numberWithInt(2), std::to_string(2.0)},
        {"alignItems", NSNumber::numberWithInt(2), std::to_string(2.0)},
        {"flexGrow", NSNumber::numberWithDouble(1.5), std::to_string(1.5)},
        {"borderLeftWidth", NSNumber::numberWithDouble(2), std::to_string(2.0)},
        {"aspectRatio", NSNumber::numberWithDouble(0.5), std::to_string(0.5)},
    };
    // All cases write to the same view and each is read back before the next is set. The height
    // and flexDirection left behind are used by the checks after the loop.
    for (const Case &c : cases) {
        set(v.get(), c.key, c.value.get());
        EXPECT_EQ(get(v.get(), c.key), c.read) << c.key;
    }
    // The typed accessor sees what the key wrote: the text "50%" is held as a percentage, not as a
    // string.
    EXPECT_EQ(v->flexLayout()->length(FlexLengthSlot::Height), pavo::flex::Length::percent(50));
    // A number outside an enum's range leaves the property as it was.
    set(v.get(), "flexDirection", NSNumber::numberWithInt(9).get());
    EXPECT_EQ(get(v.get(), "flexDirection"), std::to_string(2.0));
    // Defaults: column, stretch, no grow or shrink, enabled only on request.
    Ref<UIView> fresh = UIView::alloc();
    // A new view is needed because the first one still carries the values from the table.
    fresh->initWithFrame(CGRectZero);
    EXPECT_EQ(get(fresh.get(), "flexDirection"), std::to_string(0.0));
    EXPECT_EQ(get(fresh.get(), "alignItems"), std::to_string(4.0));
    EXPECT_EQ(get(fresh.get(), "flexShrink"), std::to_string(0.0));
    EXPECT_FALSE(fresh->flexLayout()->isEnabled());
    EXPECT_TRUE(fresh->flexLayout()->isIncludedInLayout());
}

// Only subviews whose layout is enabled and included become children; frames follow the computed layout.
TEST(FlexLayoutObject, TreeFollowsIncludedEnabledSubviews) {
    Ref<UIView> root = flexView();
    root->setFrame(CGRectMake(5, 7, 300, 100));
    set(root.get(), "flexDirection", NSNumber::numberWithInt(2).get());
    Ref<UIView> a = flexView(root.get()), b = flexView(root.get());
    // Both start enabled and included, so each drops out for one reason only: the first by its
    // inclusion flag, the second by its enabled flag.
    Ref<UIView> excluded = flexView(root.get()), disabled = flexView(root.get());
    excluded->flexLayout()->setIsIncludedInLayout(NO);
    disabled->flexLayout()->setIsEnabled(NO);
    disabled->setFrame(CGRectMake(1, 2, 3, 4));
    set(a.get(), "flexGrow", NSNumber::numberWithInt(1).get());
    set(b.get(), "width", NSNumber::numberWithInt(100).get());
    EXPECT_FALSE(root->flexLayout()->isLeaf());
    EXPECT_TRUE(a->flexLayout()->isLeaf());

    root->flexLayout()->applyLayoutPreservingOrigin(YES);
    EXPECT_EQ(root->flexLayout()->numberOfChildren(), 2u);
    EXPECT_EQ(frame(root), CGRectMake(5, 7, 300, 100));
    // The fixed 100 of b leaves 300 - 100 = 200 for a, the only child that grows. Neither child
    // sets a height, so the default stretch gives both the root's 100.
    EXPECT_EQ(frame(a), CGRectMake(0, 0, 200, 100));
    EXPECT_EQ(frame(b), CGRectMake(200, 0, 100, 100));
    EXPECT_EQ(frame(disabled), CGRectMake(1, 2, 3, 4)) << "a view outside the tree keeps its frame";

    root->flexLayout()->applyLayoutPreservingOrigin(NO);
    EXPECT_EQ(frame(root).origin, CGPointZero);

    // A subview leaving the tree leaves the node tree at the next layout.
    b->flexLayout()->setIsIncludedInLayout(NO);
    // The flag alone is enough: the next pass rebuilds the children without b, and a grows from
    // 200 to the full 300.
    root->flexLayout()->applyLayoutPreservingOrigin(YES);
    EXPECT_EQ(root->flexLayout()->numberOfChildren(), 1u);
    EXPECT_EQ(frame(a).size.width, 300);
}

// Frames land on the screen's pixel grid, and siblings still abut.
TEST(FlexLayoutObject, FramesSnapToThePixelGrid) {
    pavo::uikit::DeviceProfile profile;
    profile.scale = 2;
    // Must be in place before the layout runs. At scale 2 a pixel is half a point, so an even
    // third of 100, 33.33, is off the grid, while 33 and 33.5 are on it.
    pavo::uikit::ScopedDeviceProfile scoped(profile);
    Ref<UIView> root = flexView();
    root->setFrame(CGRectMake(0, 0, 100, 10));
    set(root.get(), "flexDirection", NSNumber::numberWithInt(2).get());
    std::vector<Ref<UIView>> kids;
    for (int i = 0; i < 3; ++i) {
        kids.push_back(flexView(root.get()));
        set(kids.back().get(), "flexGrow", NSNumber::numberWithInt(1).get());
    }
    root->flexLayout()->applyLayoutPreservingOrigin(NO);
    CGFloat x = 0;
    for (const Ref<UIView> &k : kids) {
        const CGRect f = k->frame();
        // Each origin must equal the sum of the widths before it, so rounding may leave neither a
        // gap nor an overlap. Doubling a coordinate gives pixels, which must be whole.
        EXPECT_EQ(f.origin.x, x);
        EXPECT_EQ(f.origin.x * 2, std::round(f.origin.x * 2));
        EXPECT_EQ(f.size.width * 2, std::round(f.size.width * 2));
        x += f.size.width;
    }
    // The rounded widths still add up to the root's width, so no part of a pixel is lost at the
    // far edge.
    EXPECT_EQ(x, 100);
}

// Leaves are measured through sizeThatFits:, once until marked dirty; a changed leaf re-measures only itself.
TEST(FlexLayoutObject, LeavesMeasureThroughSizeThatFits) {
    Ref<UIView> root = flexView();
    root->setFrame(CGRectMake(0, 0, 300, 300));
    set(root.get(), "alignItems", NSNumber::numberWithInt(1).get());
    // With the root's alignItems changed from the default stretch, the leaves keep their own width
    // of 40 instead of filling 300.
    Ref<FlexSizedView> a = flexView<FlexSizedView>(root.get()), b = flexView<FlexSizedView>(root.get());
    root->flexLayout()->applyLayoutPreservingOrigin(NO);
    EXPECT_EQ(a->frame(), CGRectMake(0, 0, 40, 20));
    EXPECT_EQ(b->frame(), CGRectMake(0, 20, 40, 20));
    // One pass may measure a leaf more than once, so the counts are taken as a baseline and later
    // checks compare against them, not against a fixed number.
    const int askedA = a->asked, askedB = b->asked;

    root->flexLayout()->applyLayoutPreservingOrigin(NO);
    EXPECT_EQ(a->asked, askedA) << "a clean tree answers from its cache";
    a->content = {60, 30};
    // The layout is told about the new content explicitly. The mark set on the leaf also has to
    // reach the root, since the next pass starts there.
    a->flexLayout()->markDirty();
    EXPECT_TRUE(root->flexLayout()->isDirty());
    root->flexLayout()->applyLayoutPreservingOrigin(NO);
    EXPECT_GT(a->asked, askedA);
    EXPECT_EQ(b->asked, askedB) << "an unchanged sibling is not measured again";
    EXPECT_EQ(a->frame(), CGRectMake(0, 0, 60, 30));
    // b moves from 20 to 30 because a grew taller, yet keeps its cached size: a new position needs
    // no new measurement.
    EXPECT_EQ(b->frame(), CGRectMake(0, 30, 40, 20));
}

// Flexible dimensions leave the axis to the content; the intrinsic size leaves both.
TEST(FlexLayoutObject, DimensionFlexibilityAndIntrinsicSize) {
    Ref<UIView> root = flexView();
    root->setFrame(CGRectMake(0, 0, 200, 50));
    for (int i = 0; i < 3; ++i) {
        Ref<UIView> k = flexView(root.get());
        set(k.get(), "height", NSNumber::numberWithInt(40).get());
        set(k.get(), "width", NSNumber::numberWithInt(30 + i).get());
    }
    // The width stays at 200, while the height of 50 gives way to the stacked children: 3 * 40 =
    // 120.
    root->flexLayout()->applyLayoutPreservingOrigin_dimensionFlexibility(
        NO, FlexDimensionFlexibilityFlexibleHeight);
    EXPECT_EQ(root->frame().size, CGSizeMake(200, 120));
    // With both axes left to the content, the width is that of the widest child, 32 out of 30, 31
    // and 32, and the height is again 120.
    EXPECT_EQ(root->flexLayout()->intrinsicSize(), CGSizeMake(32, 120));
    // Here both axes are given, so the size comes back unchanged although the children need 120 in
    // height.
    EXPECT_EQ(root->flexLayout()->calculateLayoutWithSize({100, 10}), CGSizeMake(100, 10));
}
