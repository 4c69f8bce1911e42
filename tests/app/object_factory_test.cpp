// Project objects made by the application's object factory from a fixture
// package: a control's class, its properties in the stored order and its
// frame; unknown classes and keys are reported and skipped.
#include "../project/project_fixture.h"
#include "app_test_util.h"

#include "app/PAVOWindowController.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIView.h"
#include "project/MKProjectControls.h"

namespace {

// Records every key it is given, in order.
class OFControl : public UIView {
    PAVO_OBJC_CLASS(OFControl, UIView)
  public:
    OFControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<OFControl> &b) {
        b.property("title", &OFControl::title, &OFControl::setTitle);
    }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *t) { title_ = t; }
    void setValue_forKey(NSObject *value, NSString *key) override {
        keys.push_back(key->utf8());
        UIView::setValue_forKey(value, key);
    }
    void setValue_forUndefinedKey(NSObject *, NSString *key) override { keys.push_back("?" + key->utf8()); }
    std::vector<std::string> keys;

  private:
    Ref<NSString> title_;
};
PAVO_OBJC_REGISTER(OFControl)

class ObjectFactory : public AppTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    void SetUp() override {
        AppTest::SetUp();
        package = project_test::makePackage(R"({"objects": [
          {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation"},
          {"ref": "button", "name": "Button1", "type": "UI_CONTROL", "parent": "win",
           "properties": {"CLASS": "OFControl", "title": "Go", "rotationAngle": 0,
                          "GMT_RECT": "{{10, 20}, {100, 50}}", "LOCKED": true, "IDE_NOTE": "x",
                          "mystery": 3, "GMT_WIDTH": 120}},
          {"ref": "ghost", "name": "Ghost", "type": "UI_CONTROL", "parent": "win",
           "properties": {"CLASS": "NoSuchClass"}},
          {"ref": "plain", "name": "Plain", "type": "UI_CONTROL", "parent": "win",
           "properties": {"CLASS": "UIView", "noSuchKey": 1, "alpha": 0.5}}
        ]})");
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
    }
    void TearDown() override {
        app->setProject(nullptr);
        project = nullptr;
        AppTest::TearDown();
    }
};

TEST_F(ObjectFactory, ControlHasItsClassItsKeysInStoredOrderAfterFrameAndRotationAndItsFrame) {
    Ref<UIView> container = UIView::alloc()->initWithFrame({{0, 0}, {320, 480}});
    Ref<NSString> error;
    Ref<NSObject> made = app->createObjectWithID_container_error(package.id("button"), container, &error);
    auto *control = dynamic_cast<OFControl *>(made.get());
    ASSERT_TRUE(control) << (error ? error->utf8() : "");
    // The frame and rotation come first; keys that name or lock the object never arrive.
    EXPECT_EQ(control->keys, (std::vector<std::string>{"?rotationAngle", "title", "?mystery"}));
    EXPECT_EQ(control->title()->utf8(), "Go");
    CGRect frame = control->frame();
    EXPECT_EQ(frame.origin.x, 10);
    EXPECT_EQ(frame.origin.y, 20);
    EXPECT_EQ(frame.size.width, 120); // the width key after the frame key
    EXPECT_EQ(frame.size.height, 50);
    EXPECT_EQ(control->superview(), container.get());
    EXPECT_EQ(pavo::bridge::objectIDOf(control), package.id("button"));
}

TEST_F(ObjectFactory, UnknownClassIsReportedAndUnknownKeyIsLoggedAndSkipped) {
    Ref<NSString> error;
    EXPECT_FALSE(app->createObjectWithID_container_error(package.id("ghost"), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->utf8(),
              "Unable to load object with ID " + std::to_string(package.id("ghost")) + " of type UI_CONTROL");
    // Without an error pointer the message becomes a runtime-error alert.
    EXPECT_FALSE(app->createObjectWithID_container_error(package.id("ghost"), nullptr, nullptr));
    ASSERT_EQ(app->alerts.size(), 1u);
    EXPECT_EQ(app->alerts[0].title, "Runtime Error");

    Ref<NSObject> plain = app->createObjectWithID_container_error(package.id("plain"), nullptr, nullptr);
    auto *view = dynamic_cast<UIView *>(plain.get());
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->alpha(), 0.5); // the keys after the refused one still apply
    bool logged = false;
    for (const std::string &line : logLines())
        logged |= line == "Unable to set property noSuchKey of UIView";
    EXPECT_TRUE(logged);
}

TEST_F(ObjectFactory, WindowIsAWindowControllerNotAttachedAndApplicationTypesAreRefused) {
    Ref<UIView> container = UIView::alloc()->initWithFrame({{0, 0}, {320, 480}});
    Ref<NSObject> window = app->createObjectWithID_container_error(package.id("win"), container, nullptr);
    ASSERT_TRUE(dynamic_cast<PAVOWindowController *>(window.get()));
    EXPECT_EQ(container->subviewList().size(), 0u);
    Ref<NSString> error;
    EXPECT_FALSE(app->createObjectWithID_container_error(1, nullptr, &error));
    EXPECT_EQ(error->utf8(), "Unable to load object with ID 1 of type ROOT_APPLICATION");
}

} // namespace
