// The shared view keys of the property helper, on plain views and view
// controllers. It sits with the application's tests because colour values and
// the border colour's palette ID come from the kit and view layers.
#include "app_test_util.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/FlexLayout_PAVOKit.h"
#include "kit/PAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "views/UIView_PAVOViews.h"

#include <cmath>

namespace property_helper_test {

// A view with a property of its own, for keys a controller passes to its view.
class PHView : public UIView {
    PAVO_OBJC_CLASS(PHView, UIView)
  public:
    PHView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PHView> &b) {
        b.property("caption", &PHView::caption, &PHView::setCaption);
    }
    Ref<NSString> caption() const { return caption_; }
    void setCaption(NSString *c) { caption_ = c; }

  private:
    Ref<NSString> caption_;
};
PAVO_OBJC_REGISTER(PHView)

class PropertyHelper : public ::testing::Test {
  protected:
    PAVOPropertyHelper *helper = PAVOPropertyHelper::sharedHelper();
    Ref<UIView> view;
    void SetUp() override {
        pavo::kit::installExtensions();
        pavo::views::installViewExtensions();
        view = UIView::alloc()->initWithFrame({{10, 20}, {100, 50}});
    }
    void set(const char *key, NSObject *value, NSObject *object = nullptr) {
        helper->setValue_forUndefinedKey_object(value, NSString::fromUTF8(key), object ? object : view.get());
    }
    Ref<NSObject> get(const char *key, NSObject *object = nullptr) {
        return helper->valueForUndefinedKey_object(NSString::fromUTF8(key), object ? object : view.get());
    }
    double number(const char *key) {
        Ref<NSObject> value = get(key);
        auto *n = dynamic_cast<NSNumber *>(value.get());
        EXPECT_TRUE(n) << key;
        return n ? n->doubleValue() : NAN;
    }
    std::string text(const char *key) {
        Ref<NSObject> value = get(key);
        auto *s = dynamic_cast<NSString *>(value.get());
        return s ? s->utf8() : "<none>";
    }
    static Ref<NSObject> str(const char *s) { return NSString::fromUTF8(s); }
    static Ref<NSObject> num(double d) { return NSNumber::numberWithDouble(d); }
};

// Every key reads back what was written, in the form the key's reading answers.
TEST_F(PropertyHelper, KeysReadBackWhatWasWritten) {
    struct Case {
        const char *key;
        Ref<NSObject> value;
        double number; // NAN when the key reads as text
        const char *text;
    };
    const Case cases[] = {
        {"borderThickness", num(2.5), 2.5, nullptr},
        {"cornerRadius", num(6), 6, nullptr},
        {"layerShadowOpacity", num(0.25), 0.25, nullptr},
        {"layerShadowRadius", num(3), 3, nullptr},
        {"userInteractionEnabled", NSNumber::numberWithBool(NO), 0, nullptr},
        {"multipleTouchEnabled", NSNumber::numberWithBool(YES), 1, nullptr},
        {"exclusiveTouch", NSNumber::numberWithBool(YES), 1, nullptr},
        {"borderColorValue", str("#FF000080"), NAN, "FF000080"},
        {"tintColorValue", str("00FF00"), NAN, "00FF00FF"},
        {"layerShadowColorValue", str("#0000FF"), NAN, "0000FFFF"},
        {"transformString", str("[2, 0, 0, 3, 5, 6]"), NAN, "[2, 0, 0, 3, 5, 6]"},
    };
    for (const Case &c : cases) {
        set(c.key, c.value);
        if (std::isnan(c.number))
            EXPECT_EQ(text(c.key), c.text) << c.key;
        else
            EXPECT_DOUBLE_EQ(number(c.key), c.number) << c.key;
    }
}

// The frame key answers the boxed frame; the shadow offset answers a boxed size, not text.
TEST_F(PropertyHelper, FrameAndShadowOffsetReadAsBoxedValues) {
    Ref<NSObject> frameValue = get("GMT_RECT");
    auto *frame = dynamic_cast<NSValue *>(frameValue.get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->CGRectValue().origin.x, 10);
    EXPECT_EQ(frame->CGRectValue().size.height, 50);
    set("layerShadowOffsetString", str("{3, 4}"));
    Ref<NSObject> offsetValue = get("layerShadowOffsetString");
    auto *offset = dynamic_cast<NSValue *>(offsetValue.get());
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->CGSizeValue().width, 3);
    EXPECT_EQ(offset->CGSizeValue().height, 4);
    set("layerShadowOffsetString", NSValue::valueWithCGSize({-1, 2}));
    EXPECT_EQ(view->layer()->shadowOffset().width, -1);
}

// A rotation replaces any scale set before and reads back in degrees.
TEST_F(PropertyHelper, RotationReplacesTheTransformAndReadsInDegrees) {
    set("transformString", str("[2, 0, 0, 2, 0, 0]"));
    set("rotationAngle", num(90));
    EXPECT_NEAR(number("rotationAngle"), 90, 1e-4);
    CGAffineTransform t = view->transform();
    EXPECT_NEAR(std::hypot(t.a, t.b), 1, 1e-6);
    set("rotationAngle", num(-45));
    EXPECT_NEAR(number("rotationAngle"), -45, 1e-4);
}

// The anchor moves, the view stays; the key always reads 4; a code out of range keeps the anchor.
TEST_F(PropertyHelper, AnchorPointMovesTheAnchorNotTheView) {
    CGRect before = view->frame();
    set("anchorPoint", num(8));
    EXPECT_EQ(view->layer()->anchorPoint().x, 1);
    EXPECT_EQ(view->layer()->anchorPoint().y, 1);
    EXPECT_EQ(view->frame().origin.x, before.origin.x);
    EXPECT_EQ(view->frame().origin.y, before.origin.y);
    EXPECT_EQ(number("anchorPoint"), 4);
    set("anchorPoint", num(3));
    EXPECT_EQ(view->layer()->anchorPoint().x, 0);
    EXPECT_EQ(view->layer()->anchorPoint().y, 0.5);
    set("anchorPoint", num(9));
    EXPECT_EQ(view->layer()->anchorPoint().x, 0);
    EXPECT_EQ(view->frame().origin.x, before.origin.x);
}

// A palette ID is kept as the border colour's ID; a colour text keeps none.
TEST_F(PropertyHelper, BorderColourKeepsItsPaletteID) {
    set("borderColorValue", NSNumber::numberWithUnsignedInt(42));
    EXPECT_EQ(UIView_PAVOViews::borderColorID(view), 42u);
    set("borderColorValue", str("#112233"));
    EXPECT_EQ(UIView_PAVOViews::borderColorID(view), 0xFFFFFFFFu);
}

// NSNull changes nothing and lays nothing out; unknown keys on a plain view are ignored.
TEST_F(PropertyHelper, NullAndUnknownKeysChangeNothing) {
    Ref<UIView> root = UIView::alloc()->initWithFrame({{0, 0}, {200, 200}});
    root->flexLayout()->setIsEnabled(YES);
    view->flexLayout()->setIsEnabled(YES);
    root->addSubview(view);
    root->layoutIfNeeded();
    set("cornerRadius", num(5));
    root->layoutIfNeeded();
    set("cornerRadius", NSNull::null());
    set("flex_width", NSNull::null());
    EXPECT_EQ(view->layer()->cornerRadius(), 5);
    EXPECT_FALSE(root->layer()->needsLayout());
    set("noSuchKey", num(1));
    EXPECT_FALSE(get("noSuchKey"));
    EXPECT_FALSE(get("cornerRadius", NSNumber::numberWithInt(1))); // not a view: nothing
}

// A "flex_" key sets the layout object and lays out the flex tree's root; the
// enabling key does so even on a disabled layout; other keys only when enabled.
TEST_F(PropertyHelper, FlexKeysSetTheLayoutAndRelayOutTheRoot) {
    Ref<UIView> root = UIView::alloc()->initWithFrame({{0, 0}, {200, 200}});
    root->addSubview(view);
    root->layoutIfNeeded();
    set("cornerRadius", num(2));
    EXPECT_FALSE(root->layer()->needsLayout()); // layout disabled: nothing to lay out
    set("flex_width", num(120));
    EXPECT_FALSE(root->layer()->needsLayout());
    EXPECT_EQ(text("flex_width"), "120");

    root->flexLayout()->setIsEnabled(YES);
    set("flex_isEnabledAndInLayout", NSNumber::numberWithBool(YES));
    EXPECT_TRUE(view->flexLayout()->isEnabled());
    EXPECT_TRUE(root->layer()->needsLayout());
    root->layoutIfNeeded();
    set("flex_flex_flexGrow", num(1)); // every "flex_" is removed
    EXPECT_EQ(number("flex_flexGrow"), 1);
    EXPECT_TRUE(root->layer()->needsLayout());
    root->layoutIfNeeded();
    set("borderThickness", num(1));
    EXPECT_TRUE(root->layer()->needsLayout());
    // A layout key that does not exist is refused by the layout object, for the caller to report.
    EXPECT_THROW(set("flex_noSuchLayoutKey", num(1)), NSException);
}

// A controller's keys reach its view; an unmatched key reaches the view when it declares it.
TEST_F(PropertyHelper, ControllerKeysReachItsView) {
    Ref<UIViewController> controller = UIViewController::alloc();
    Ref<PHView> own = PHView::alloc();
    own->initWithFrame({{0, 0}, {10, 10}});
    controller->setView(own);
    set("cornerRadius", num(7), controller);
    EXPECT_EQ(own->layer()->cornerRadius(), 7);
    set("caption", str("hello"), controller);
    ASSERT_TRUE(own->caption());
    EXPECT_EQ(own->caption()->utf8(), "hello");
    Ref<NSObject> captionValue = get("caption", controller);
    auto *caption = dynamic_cast<NSString *>(captionValue.get());
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->utf8(), "hello");
    set("noSuchKey", num(1), controller);
}

} // namespace property_helper_test
