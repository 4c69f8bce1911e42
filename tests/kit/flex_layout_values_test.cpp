// Flex layout values: FlexValue, the text, boxed and FlexValue accessors of
// the layout object, the combined flag and the layout entry points.
#include "kit/FlexLayout_PAVOKit.h"
#include "kit/PAVOKit.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIScrollView.h"

#include <gtest/gtest.h>

using K = FlexLayout_PAVOKit;
using pavo::flex::Length;

namespace flex_layout_values_test {

// The result owns the string, so a call such as str(key).get() is good for use only within the
// same full expression; keep the reference if the pointer must last longer.
Ref<NSString> str(const char *s) {
    return NSString::fromUTF8(s);
}

// Gives an initialized view with a zero frame, so a non-zero frame seen later was set by the test
// or by layout. The parent is optional, and layout is enabled unless the caller says otherwise,
// which lets a test build a chain where enabled and disabled levels alternate.
template <class T = UIView> Ref<T> flexView(UIView *parent = nullptr, BOOL enabled = YES) {
    Ref<T> v = T::alloc();
    v->initWithFrame(CGRectZero);
    v->flexLayout()->setIsEnabled(enabled);
    if (parent) parent->addSubview(v.get());
    return v;
}

// Through key-value coding, as the property helper applies "flex_" keys.
void setKey(UIView *v, const char *key, NSObject *value) {
    v->flexLayout()->setValue_forKey(value, str(key).get());
}
// The counterpart of setKey: it returns the boxed object, so callers cast it to the class they
// expect.
Ref<NSObject> getKey(UIView *v, const char *key) {
    return v->flexLayout()->valueForKey(str(key).get());
}
// Turns anything that is not a string, null included, into "nil". That keeps a missing value
// distinct from an empty string, a difference several tests rely on.
std::string text(const Ref<NSObject> &o) {
    auto *s = pavo::objc::cast<NSString>(o.get());
    return s ? s->utf8() : "nil";
}

class FlexLayoutValues : public ::testing::Test {
  protected:
    // Runs before every test, so each one can be run by itself and still find the additional
    // accessors installed.
    void SetUp() override { pavo::kit::installExtensions(); }
};

TEST_F(FlexLayoutValues, FlexValueHoldsOneLength) {
    Ref<FlexValue> v = FlexValue::alloc();
    v->init();
    EXPECT_TRUE(v->isUndefined());
    EXPECT_EQ(v->unit(), 0);
    // The float nearest to 1e21 is not equal to the double 1e21, so the expected value must be
    // widened from float for an exact comparison.
    EXPECT_EQ(FlexValue::undefined(), double(1e21f));
    EXPECT_EQ(FlexValue::valueAuto()->unit(), 3);
    // Auto counts as undefined too, so isUndefined cannot tell the two apart; the unit can, being
    // 3 for auto and 0 for undefined.
    EXPECT_TRUE(FlexValue::valueAuto()->isUndefined());
    v->initWithValue_unit(12, 2);
    // Unit 2 is percent, and unit 1, used further down, is points.
    EXPECT_EQ(v->_value(), Length::percent(12));
    // Only points and percent survive initWithValue:unit:.
    v->initWithValue_unit(5, 3);
    // The number is discarded along with the unit: 5 becomes 0, not 5 with no unit.
    EXPECT_EQ(v->value(), 0);
    EXPECT_EQ(v->unit(), 0);
    v->setPoint(7.5f);
    // Despite its name, setValue takes no argument here and reads the stored number.
    EXPECT_EQ(v->setValue(), 7.5);
    EXPECT_EQ(v->unit(), 1);
    // The runtime reaches the same members.
    EXPECT_EQ(pavo::objc::send<int32_t>(v.get(), "unit"), 1);
    // The return type given to send has to match the method's own, float here and int32_t above.
    // 7.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(pavo::objc::send<float>(v.get(), "value"), 7.5f);
}

// Texts: "120" is points, "50%" percent; empty or unreadable text gives each length's default.
TEST_F(FlexLayoutValues, TextLengthsReadBackAsWritten) {
    Ref<UIView> v = flexView();
    FlexLayout *l = v->flexLayout();
    // Each row writes a text and then checks two things, the length that is stored and the text
    // that is read back, since different lengths can read back alike.
    struct Case {
        const char *key, *write;
        Length stored;
        const char *read;
    } cases[] = {
        {"valueWidth", "120", Length::points(120), "120"},
        {"valueWidth", "50%", Length::percent(50), "50%"},
        {"valueWidth", "12.5%", Length::percent(12.5f), "12.5%"},
        {"valueWidth", "", Length::autoLength(), "nil"},
        {"valueWidth", "wide", Length::autoLength(), "nil"},
        {"valueHeight", "33.25", Length::points(33.25f), "33.25"},
        {"valueFlexBasis", "", Length::autoLength(), "nil"},
        {"valueMinWidth", "", Length::undefined(), "nil"},
        {"valueMinWidth", "none", Length::undefined(), "nil"},
        {"valueMaxHeight", "10%", Length::percent(10), "10%"},
    };
    // A row with a key not listed here makes at() throw, so a new key in the table needs an entry
    // in this map as well.
    const std::map<std::string, FlexLengthSlot> slots = {{"valueWidth", FlexLengthSlot::Width},
                                                         {"valueHeight", FlexLengthSlot::Height},
                                                         {"valueFlexBasis", FlexLengthSlot::FlexBasis},
                                                         {"valueMinWidth", FlexLengthSlot::MinWidth},
                                                         {"valueMaxHeight", FlexLengthSlot::MaxHeight}};
    for (const Case &c : cases) {
        // Starts each row from a length that no row expects; otherwise a write that did nothing
        // could pass whenever the default is the expected result.
        l->setLength(slots.at(c.key), Length::points(999));
        setKey(v.get(), c.key, str(c.write).get());
        // Width, height and flex basis fall back to auto while the minimum width falls back to
        // undefined. Both read as nil, so only this check on the stored length tells them apart.
        EXPECT_EQ(l->length(slots.at(c.key)), c.stored) << c.key << " " << c.write;
        EXPECT_EQ(text(getKey(v.get(), c.key)), c.read) << c.key << " " << c.write;
    }
    // This pair of conversions does keep the two apart: undefined becomes an empty string and auto
    // becomes nil, and an empty string turns back into undefined.
    EXPECT_EQ(text(K::stringFlexUndefinedFromValue(l, Length::undefined())), "");
    EXPECT_EQ(text(K::stringFlexUndefinedFromValue(l, Length::autoLength())), "nil");
    EXPECT_EQ(K::valueFlexUndefinedFromString(l, str("").get()), Length::undefined());
}

TEST_F(FlexLayoutValues, BoxedEdgesAndPositions) {
    Ref<UIView> v = flexView();
    FlexLayout *l = v->flexLayout();
    EXPECT_EQ(pavo::objc::cast<NSValue>(getKey(v.get(), "structMargin").get())->UIEdgeInsetsValue(),
              (UIEdgeInsets{0, 0, 0, 0}))
        << "undefined margins read as 0";
    // The insets run top, left, bottom, right, and four different numbers make a swapped pair of
    // edges visible.
    setKey(v.get(), "structMargin", NSValue::valueWithUIEdgeInsets({1, 2, 3, 4}).get());
    EXPECT_EQ(pavo::objc::cast<NSValue>(getKey(v.get(), "structMargin").get())->UIEdgeInsetsValue(),
              (UIEdgeInsets{1, 2, 3, 4}));
    // Left and right are stored on the start and end edges: 2 goes to Start and 4 to End. A slot
    // is addressed as the first slot of its group plus the edge.
    EXPECT_EQ(l->length(FlexLengthSlot::Margin + pavo::flex::Edge::Start), Length::points(2));
    EXPECT_EQ(l->length(FlexLengthSlot::Margin + pavo::flex::Edge::End), Length::points(4));
    setKey(v.get(), "structPadding", NSValue::valueWithUIEdgeInsets({5, 6, 7, 8}).get());
    EXPECT_EQ(pavo::objc::cast<NSValue>(getKey(v.get(), "structPadding").get())->UIEdgeInsetsValue(),
              (UIEdgeInsets{5, 6, 7, 8}));
    EXPECT_EQ(pavo::objc::cast<NSValue>(getKey(v.get(), "structBorder").get())->UIEdgeInsetsValue(),
              (UIEdgeInsets{0, 0, 0, 0}));
    setKey(v.get(), "structBorder", NSValue::valueWithUIEdgeInsets({1, 0.5, 2, 3}).get());
    // Borders are plain widths without a unit, so they are read through borderWidth and not as a
    // Length; 0.5 is exact in a float.
    EXPECT_EQ(l->borderWidth(pavo::flex::Edge::Start), 0.5f);
    EXPECT_EQ(pavo::objc::cast<NSValue>(getKey(v.get(), "structBorder").get())->UIEdgeInsetsValue(),
              (UIEdgeInsets{1, 0.5, 2, 3}));

    // The four texts go to the top, start, bottom and end edges in that order, and mix points, a
    // percentage and an empty entry for an undefined position.
    Ref<NSArray> four =
        NSArray::arrayWithObjects({str("10").get(), str("").get(), str("5%").get(), str("3").get()});
    setKey(v.get(), "structArrayPositionValue", four.get());
    Ref<NSArray> back = pavo::objc::cast<NSArray>(getKey(v.get(), "structArrayPositionValue"));
    // The indexes below are valid only if all four elements came back.
    ASSERT_EQ(back->count(), 4u);
    EXPECT_EQ(text(back->objectAtIndex(0)), "10");
    // Inside the array an undefined position reads as an empty string, so the later elements keep
    // their places.
    EXPECT_EQ(text(back->objectAtIndex(1)), "");
    EXPECT_EQ(text(back->objectAtIndex(2)), "5%");
    // Left is the first slot of the position group, so Left plus End means the end position, which
    // got the fourth text.
    EXPECT_EQ(l->length(FlexLengthSlot::Left + pavo::flex::Edge::End), Length::points(3));
    // Three elements change nothing; a string clears all four.
    setKey(v.get(), "structArrayPositionValue",
           NSArray::arrayWithObjects({str("1").get(), str("2").get(), str("3").get()}).get());
    // Still 10 from the earlier array, not the 1 of the rejected one.
    EXPECT_EQ(l->length(FlexLengthSlot::Left + pavo::flex::Edge::Top), Length::points(10));
    setKey(v.get(), "structArrayPositionValue", str("10").get());
    // The text "10" is not applied as a length: every edge ends up undefined, including the three
    // that held a value.
    for (pavo::flex::Edge e :
         {pavo::flex::Edge::Top, pavo::flex::Edge::Start, pavo::flex::Edge::Bottom, pavo::flex::Edge::End})
        EXPECT_EQ(l->length(FlexLengthSlot::Left + e), Length::undefined());
}

TEST_F(FlexLayoutValues, AspectRatioText) {
    Ref<UIView> v = flexView();
    for (const char *undefinedText : {"0", "", "square"}) {
        // Sets a real ratio first, so the next write has something to clear and a write that was
        // ignored would be noticed.
        setKey(v.get(), "undefinedAspectRatio", str("2").get());
        setKey(v.get(), "undefinedAspectRatio", str(undefinedText).get());
        // A ratio of 0 is treated as no ratio, just like empty or unreadable text. The style then
        // holds 1e21f, the same number FlexValue uses for undefined.
        EXPECT_EQ(v->flexLayout()->node().style().aspectRatio, 1e21f) << undefinedText;
        EXPECT_EQ(text(getKey(v.get(), "undefinedAspectRatio")), "nil");
    }
    setKey(v.get(), "undefinedAspectRatio", str("1.5").get());
    EXPECT_EQ(text(getKey(v.get(), "undefinedAspectRatio")), "1.5");
}

// Every FV accessor reaches its own length, and the FlexValue it gives is a copy.
TEST_F(FlexLayoutValues, FlexValueAccessorsReachTheirLengths) {
    Ref<UIView> v = flexView();
    // The position in this list decides the number each length receives, so inserting or moving a
    // name also changes the 26 and 15 checked at the end.
    const char *names[] = {"Left",
                           "Top",
                           "Right",
                           "Bottom",
                           "Start",
                           "End",
                           "MarginLeft",
                           "MarginTop",
                           "MarginRight",
                           "MarginBottom",
                           "MarginStart",
                           "MarginEnd",
                           "MarginHorizontal",
                           "MarginVertical",
                           "Margin",
                           "PaddingLeft",
                           "PaddingTop",
                           "PaddingRight",
                           "PaddingBottom",
                           "PaddingStart",
                           "PaddingEnd",
                           "PaddingHorizontal",
                           "PaddingVertical",
                           "Padding",
                           "FlexBasis",
                           "Width",
                           "Height",
                           "MinWidth",
                           "MinHeight",
                           "MaxWidth",
                           "MaxHeight"};
    // Catches a name lost or added by accident before the loops rely on the numbering.
    ASSERT_EQ(std::size(names), 31u);
    // All lengths are written before any is read, each with its own number from 1 to 31. If two
    // accessors shared a slot, the later write would replace the earlier one and the second loop
    // would find the wrong number.
    for (size_t i = 0; i < std::size(names); ++i) {
        Ref<FlexValue> fv = FlexValue::alloc();
        fv->initWithValue_unit(float(i + 1), 1);
        // The joined key is a temporary that lives until the end of the statement, long enough for
        // the pointer from c_str.
        setKey(v.get(), ("FV" + std::string(names[i])).c_str(), fv.get());
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        Ref<FlexValue> fv =
            pavo::objc::cast<FlexValue>(getKey(v.get(), ("FV" + std::string(names[i])).c_str()));
        ASSERT_TRUE(fv) << names[i];
        EXPECT_EQ(fv->_value(), Length::points(float(i + 1))) << names[i] << " holds its own length";
        // Changes the returned object only. If it were tied to the layout, the width checked below
        // would be -1 and not 26.
        fv->setPoint(-1);
    }
    // Width is the 26th name, so it holds 26 points.
    EXPECT_EQ(v->flexLayout()->length(FlexLengthSlot::Width), Length::points(26));
    // The margin without an edge in its name is the 15th and is stored under the All edge, apart
    // from the single edges set before it.
    EXPECT_EQ(v->flexLayout()->length(FlexLengthSlot::Margin + pavo::flex::Edge::All), Length::points(15));
}

TEST_F(FlexLayoutValues, EnabledAndInLayoutFlag) {
    // Starts disabled, so that the write below has a flag to turn on.
    Ref<UIView> v = flexView(nullptr, NO);
    FlexLayout *l = v->flexLayout();
    EXPECT_FALSE(K::isEnabledAndInLayout(l));
    setKey(v.get(), "isEnabledAndInLayout", NSNumber::numberWithBool(YES).get());
    // One write of YES has to leave both flags set.
    EXPECT_TRUE(l->isEnabled() && l->isIncludedInLayout());
    l->setIsIncludedInLayout(NO);
    // The combined value is a logical and: with layout still enabled, clearing the other flag
    // alone makes it false.
    EXPECT_FALSE(pavo::objc::cast<NSNumber>(getKey(v.get(), "isEnabledAndInLayout").get())->boolValue());
}

TEST_F(FlexLayoutValues, RootViewFollowsEnabledSuperviews) {
    // Builds top, mid and leaf as one chain with only top disabled. Declarators in one statement
    // are initialized from left to right, so each view can name the one before it as its parent.
    Ref<UIView> top = flexView(nullptr, NO), mid = flexView(top.get()), leaf = flexView(mid.get());
    // The climb from leaf goes on while the superview is enabled and stops below top, so mid is
    // the root; root gives the layout object of that same view.
    EXPECT_EQ(K::rootView(leaf->flexLayout()).get(), mid.get());
    EXPECT_EQ(K::root(leaf->flexLayout()).get(), mid->flexLayout());
    top->flexLayout()->setIsEnabled(YES);
    // Enabling top moves the root up by one level without any change to leaf, so the root is
    // worked out afresh at each call.
    EXPECT_EQ(K::rootView(leaf->flexLayout()).get(), top.get());
    // Neither the view's own layout nor its superview's enabled: no root.
    Ref<UIView> plainParent = flexView(nullptr, NO), plain = flexView(plainParent.get(), NO);
    EXPECT_FALSE(K::rootView(plain->flexLayout()));
    EXPECT_FALSE(K::root(plain->flexLayout()));
}

// The scroll view's content size is the larger of what its content needs and its frame.
TEST_F(FlexLayoutValues, ContentSizeOfAScrollView) {
    // The frame is 300 wide. Content needing 900 exceeds it and gives 900; content needing 100
    // does not fill it, so the content width stays at 300.
    for (auto [need, want] : {std::pair{900.0, 900.0}, std::pair{100.0, 300.0}}) {
        Ref<UIScrollView> scroll = flexView<UIScrollView>();
        scroll->setFrame(CGRectMake(10, 20, 300, 200));
        scroll->flexLayout()->setValue_forKey(NSNumber::numberWithInt(2).get(), str("flexDirection").get());
        Ref<UIView> content = flexView(scroll.get());
        // Only a width is set, so the content's height of 200 in the last check comes from the
        // scroll view.
        content->flexLayout()->setLength(FlexLengthSlot::Width, Length::points(float(need)));
        // With 1 as the last argument the width may grow beyond the frame, while the height
        // remains the frame's 200.
        K::applyLayoutAsContentSizePreservingOrigin_dimensionFlexibility(scroll->flexLayout(), YES, 1);
        EXPECT_EQ(scroll->contentSize(), CGSizeMake(want, 200)) << need;
        EXPECT_EQ(scroll->frame(), CGRectMake(10, 20, 300, 200)) << "the scroll view's frame stays";
        // The content keeps the width it asked for even when the scrollable area is wider, as with
        // 100 in 300.
        EXPECT_EQ(content->frame(), CGRectMake(0, 0, need, 200));
    }
    // Anything but a scroll view is left alone.
    Ref<UIView> plain = flexView();
    plain->setFrame(CGRectMake(0, 0, 50, 50));
    Ref<UIView> child = flexView(plain.get());
    // No layout of this parent would produce such a frame, so finding it unchanged shows that none
    // ran.
    child->setFrame(CGRectMake(1, 1, 1, 1));
    K::applyLayoutAsContentSizePreservingOrigin_dimensionFlexibility(plain->flexLayout(), YES, 3);
    EXPECT_EQ(child->frame(), CGRectMake(1, 1, 1, 1));
}

TEST_F(FlexLayoutValues, EntryPointsKeepOrIgnoreWhatTheySay) {
    Ref<UIView> top = flexView(nullptr, NO);
    // Because top is disabled, this view is the one where the climb for a layout root ends.
    Ref<UIView> root = flexView(top.get());
    root->setFrame(CGRectMake(7, 9, 200, 100));
    // These margins would shift the view by 30 and 40 if they were honoured, so an origin still at
    // (7, 9) shows that they were not.
    root->flexLayout()->setLength(FlexLengthSlot::Margin + pavo::flex::Edge::Start, Length::points(30));
    root->flexLayout()->setLength(FlexLengthSlot::Margin + pavo::flex::Edge::Top, Length::points(40));
    // The fixed size equals that of the frame, so a full layout of the root leaves the size as it
    // is and only the origin is in question.
    root->flexLayout()->setLength(FlexLengthSlot::Width, Length::points(200));
    root->flexLayout()->setLength(FlexLengthSlot::Height, Length::points(100));
    Ref<UIView> child = flexView(root.get());
    child->flexLayout()->setLength(FlexLengthSlot::Height, Length::points(10));

    // The frame-keeping entry point sizes only the subviews.
    K::applyLayoutPreservingFrameAndOrigin(root->flexLayout());
    EXPECT_EQ(root->frame(), CGRectMake(7, 9, 200, 100));
    // The child has just a height. Its width is stretched to the parent's 200, and its origin is
    // relative to the parent, hence (0, 0).
    EXPECT_EQ(child->frame(), CGRectMake(0, 0, 200, 10));

    // The root layout ignores the root's margins while it runs and restores them after.
    Ref<UIView> leaf = flexView(child.get());
    // Called on the deepest view, it climbs through child to root, so the layout starts two levels
    // above the one it was asked on.
    K::applyRootLayout(leaf->flexLayout());
    EXPECT_EQ(root->frame(), CGRectMake(7, 9, 200, 100));
    // The frame alone could not show whether the margin was put back, so the stored length is read
    // as well.
    EXPECT_EQ(root->flexLayout()->length(FlexLengthSlot::Margin + pavo::flex::Edge::Start),
              Length::points(30));

    // Not included: nothing happens.
    root->flexLayout()->setIsIncludedInLayout(NO);
    // Overwrites the laid-out frame with one that layout would replace, 200 wide and 10 high at
    // the origin, so any pass that did run would be visible.
    child->setFrame(CGRectMake(3, 3, 3, 3));
    K::applyLayoutPreservingFrameAndOrigin(root->flexLayout());
    EXPECT_EQ(child->frame(), CGRectMake(3, 3, 3, 3));
}

} // namespace flex_layout_values_test
