// The view base's backgrounds (colour text, palette colour, favourite
// gradient drawn at the view's size, none) and its descendant search by
// project object ID.
#include "../project/project_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOGradient.h"
#include "views/PAVOLabel.h"
#include "views/UIView_PAVOViews.h"

namespace view_background_test {

// The application object of these tests: answers `project` by selector.
class VBApplication : public UIApplication {
    PAVO_OBJC_CLASS(VBApplication, UIApplication)
  public:
    static void registerClass(pavo::objc::ClassBuilder<VBApplication> &b) {
        b.method("project", &VBApplication::project);
    }
    Ref<MKProject> project() const { return project_; }
    Ref<MKProject> project_;
};
PAVO_OBJC_REGISTER(VBApplication)

using K = UIView_PAVOViews;

class ViewBackground : public ::testing::Test {
  protected:
    project_test::Package package;
    Ref<VBApplication> app = VBApplication::alloc();
    Ref<UIWindow> window;
    void SetUp() override {
        pavo::project::installImageAndColorExtensions();
        package = project_test::makePackage(R"({"objects": [
          {"ref": "red", "name": "Brand", "type": "FAVOURITE_COLOR", "parent": "favourites",
           "properties": {"FAVOURITE_COLOR": "FF0000FF"}},
          {"ref": "fade", "name": "Fade", "type": "FAVOURITE_GRADIENT", "parent": "favourites",
           "properties": {"FAVOURITE_GRADIENT": {"$gradient": {"stops": [["FF0000FF", 0], ["0000FFFF", 1]],
                          "type": 0, "center": [0.5, 0.5], "min": [0, 0.5], "max": [1, 0.5]}}}}
        ]})");
        app->project_ = project_test::open(package.path);
        ASSERT_TRUE(app->project_);
        UIApplication::setSharedApplication(app);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {100, 100}});
        window->setHidden(NO);
    }
    void TearDown() override {
        UIApplication::setSharedApplication(nullptr);
        app->project_ = nullptr;
    }
    Ref<UIView> view(CGRect frame) {
        Ref<UIView> v = UIView::alloc()->initWithFrame(frame);
        window->addSubview(v);
        return v;
    }
};

// Colour text: no palette ID, the colour on the view (on the layer for a label).
TEST_F(ViewBackground, ColourTextSetsTheColourAndNoPaletteID) {
    Ref<UIView> v = view(CGRect{{0, 0}, {10, 10}});
    K::setBackgroundObject(v, "FF0000"_ns);
    EXPECT_EQ(K::backgroundID(v), 0xFFFFFFFFu);
    ASSERT_TRUE(v->backgroundColor());
    EXPECT_TRUE(v->backgroundColor()->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));
    EXPECT_EQ(pavo::objc::cast<NSString>(K::backgroundObject(v))->utf8(), "FF0000");

    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    K::setBackgroundObject(label, "00FF00"_ns);
    EXPECT_FALSE(label->backgroundColor());
    ASSERT_TRUE(label->layer()->backgroundColor());
    EXPECT_TRUE(
        K::exposedBackgroundColor(label)->isEqual(UIColor::colorWithRed_green_blue_alpha(0, 1, 0, 1)));

    // Never set: read back from the layer's colour, with alpha.
    Ref<UIView> blue = view(CGRect{{0, 0}, {10, 10}});
    blue->layer()->setBackgroundColor(UIColor::blueColor()->CGColor());
    EXPECT_EQ(pavo::objc::cast<NSString>(K::backgroundObject(blue))->utf8(), "0000FFFF");
}

// A palette colour's ID gives that colour and is kept; nil clears the colour and keeps the ID.
TEST_F(ViewBackground, PaletteColourIDAndNone) {
    Ref<UIView> v = view(CGRect{{0, 0}, {10, 10}});
    const uint32_t red = package.id("red");
    K::setBackgroundObject(v, NSNumber::numberWithUnsignedInt(red));
    EXPECT_EQ(K::backgroundID(v), red);
    ASSERT_TRUE(v->backgroundColor());
    EXPECT_TRUE(v->backgroundColor()->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));
    K::setBackgroundObject(v, nullptr);
    EXPECT_FALSE(v->backgroundColor());
    EXPECT_EQ(K::backgroundID(v), red);

    // Without a project a number raises, the value already stored.
    UIApplication::setSharedApplication(nullptr);
    try {
        K::setBackgroundObject(v, NSNumber::numberWithUnsignedInt(7));
        FAIL() << "no exception";
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_EQ(e.reason(),
                  "Cannot get favourite with ID [7]. No project associated with runtime ((null))");
    }
    EXPECT_EQ(K::backgroundID(v), 7u);
}

// A favourite gradient is drawn at the view's size, again when the size changes, not when it only moves.
TEST_F(ViewBackground, GradientFollowsTheSizeNotTheOrigin) {
    Ref<UIView> v = view(CGRect{{0, 0}, {40, 20}});
    K::setBackgroundObject(v, NSNumber::numberWithUnsignedInt(package.id("fade")));
    EXPECT_EQ(K::backgroundID(v), package.id("fade"));
    EXPECT_TRUE(dynamic_cast<PAVOGradient *>(K::pavoBackgroundObject(v).get()));
    CGImageRef first = v->backgroundImage();
    ASSERT_TRUE(first);
    const double scale = v->layer()->contentsScale();
    EXPECT_EQ(CGImageGetWidth(first), size_t(40 * scale));
    v->setFrame(CGRect{{5, 5}, {40, 20}});
    EXPECT_EQ(v->backgroundImage(), first);
    v->setFrame(CGRect{{5, 5}, {60, 30}});
    ASSERT_TRUE(v->backgroundImage());
    EXPECT_NE(v->backgroundImage(), first);
    EXPECT_EQ(CGImageGetWidth(v->backgroundImage()), size_t(60 * scale));
    // A view that draws nothing shows the picture as its content.
    CGImageRef shot = window->snapshotImage(1);
    ASSERT_TRUE(shot);
    EXPECT_EQ(v->layer()->contents(), v->backgroundImage());
    // A colour replaces it, and size changes no longer draw.
    K::setBackgroundObject(v, "FFFFFF"_ns);
    EXPECT_FALSE(v->backgroundImage());
    v->setFrame(CGRect{{5, 5}, {20, 20}});
    EXPECT_FALSE(v->backgroundImage());
}

// A gradient replaces the colour a label painted on its layer, so nothing of the old colour shows under it.
TEST_F(ViewBackground, AGradientReplacesALayerPaintedColour) {
    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    window->addSubview(label);
    K::setBackgroundObject(label, "00FF00"_ns);
    ASSERT_TRUE(label->layer()->backgroundColor());
    K::setBackgroundObject(label, NSNumber::numberWithUnsignedInt(package.id("fade")));
    EXPECT_TRUE(label->backgroundImage());
    EXPECT_FALSE(label->layer()->backgroundColor());
    EXPECT_FALSE(K::exposedBackgroundColor(label));
}

// Direct children before grandchildren, each ID once, never the view itself, no descent without recursion.
TEST_F(ViewBackground, DescendantsByObjectID) {
    Ref<UIView> root = view(CGRect{{0, 0}, {10, 10}});
    Ref<UIView> a = UIView::alloc()->initWithFrame(CGRectZero);
    Ref<UIView> b = UIView::alloc()->initWithFrame(CGRectZero);
    Ref<UIView> deep = UIView::alloc()->initWithFrame(CGRectZero);
    root->addSubview(a);
    a->addSubview(deep);
    root->addSubview(b);
    pavo::bridge::setObjectIDOf(root, 1);
    pavo::bridge::setObjectIDOf(a, 2);
    pavo::bridge::setObjectIDOf(deep, 3);
    pavo::bridge::setObjectIDOf(b, 3);
    auto ids = [&](std::initializer_list<unsigned> list, BOOL recursive) {
        std::vector<NSObject *> numbers;
        std::vector<Ref<NSNumber>> keep;
        for (unsigned n : list)
            keep.push_back(NSNumber::numberWithUnsignedInt(n)), numbers.push_back(keep.back().get());
        Ref<NSArray> found = K::instancesWithIDs_recursive(
            root, NSArray::arrayWithVector(std::vector<Ref<NSObject>>(keep.begin(), keep.end())), recursive);
        std::vector<const void *> views;
        for (NSUInteger i = 0; i < found->count(); ++i)
            views.push_back(static_cast<NSValue *>(found->objectAtIndex(i))->pointerValue());
        return views;
    };
    EXPECT_EQ(ids({3, 3}, YES), (std::vector<const void *>{b.get()})); // b is a child; deep only a grandchild
    EXPECT_EQ(ids({1}, YES), (std::vector<const void *>{}));
    pavo::bridge::setObjectIDOf(b, 4);
    EXPECT_EQ(ids({3, 2}, YES), (std::vector<const void *>{a.get(), deep.get()}));
    EXPECT_EQ(ids({3}, NO), (std::vector<const void *>{}));
    ASSERT_TRUE(K::instanceWithID(root, 3));
    EXPECT_EQ(K::instanceWithID(root, 3)->pointerValue(), deep.get());
}

} // namespace view_background_test
