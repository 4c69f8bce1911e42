// Project objects made by the application's object factory from a fixture
// package: a control's class, its properties in the stored order and its
// frame; unknown classes and keys are reported and skipped.
#include "../project/project_fixture.h"
#include "app_test_util.h"

#include "app/PAVOWindowController.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "project/MKProjectControls.h"
#include "views/PAVOSafeView.h"

namespace object_factory_test {

// Records every key it is given, in order.
class OFControl : public UIView {
    PAVO_OBJC_CLASS(OFControl, UIView)
  public:
    OFControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<OFControl> &b) {
        // Registering title makes it a known key that ends in setTitle. The class registers
        // neither rotationAngle nor mystery, which the package also stores for this control.
        b.property("title", &OFControl::title, &OFControl::setTitle);
    }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *t) { title_ = t; }
    // Records the key before passing it up, so a key the base class then refuses would leave two
    // entries, such as "mystery" followed by "?mystery".
    void setValue_forKey(NSObject *value, NSString *key) override {
        keys.push_back(key->utf8());
        UIView::setValue_forKey(value, key);
    }
    // The question mark tells a refused key from an accepted one in the same list. The base class
    // is not called, so a refused key ends here and the object goes on receiving the rest.
    void setValue_forUndefinedKey(NSObject *, NSString *key) override { keys.push_back("?" + key->utf8()); }
    std::vector<std::string> keys;

  private:
    Ref<NSString> title_;
};
// The fixture package names this class just by the string "OFControl", so it has to be registered
// under that name for the factory to find it.
PAVO_OBJC_REGISTER(OFControl)

// An object of no project record that carries a value.
class OFValue : public NSObject {
    PAVO_OBJC_CLASS(OFValue, NSObject)
  public:
    OFValue() = default;
    static void registerClass(pavo::objc::ClassBuilder<OFValue> &b) {
        b.property("value", &OFValue::value, &OFValue::setValue);
    }
    // The value is held as an object, so the clone test can first check that one arrived and then
    // read its number.
    Ref<NSNumber> value() const { return value_; }
    void setValue(NSNumber *v) { value_ = v; }

  private:
    Ref<NSNumber> value_;
};
PAVO_OBJC_REGISTER(OFValue)

// Names an initialiser of one argument but lists two argument keys.
class OFInitControl : public UIView {
    PAVO_OBJC_CLASS(OFInitControl, UIView)
  public:
    OFInitControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<OFInitControl> &b) {
        // One colon means one argument. Objective-C also counts self and _cmd, which gives the
        // three declared arguments in the message the mismatch test expects.
        b.method("initWithTitle:", &OFInitControl::initWithTitle)
            .classMethod("classInitSelector", &OFInitControl::classInitSelector)
            .classMethod("classInitArgsProperties", &OFInitControl::classInitArgsProperties);
    }
    // Ignores its argument and would succeed if called, so a failure to make this class comes from
    // the argument check and not from the initialiser.
    Ref<NSObject> initWithTitle(NSObject *) { return Ref<NSObject>(init().get()); }
    static SEL classInitSelector() { return SEL("initWithTitle:"); }
    static Ref<NSArray> classInitArgsProperties() {
        // Two keys against a selector that takes one argument; these are the two provided in the
        // logged message.
        return NSArray::arrayWithObjects({"title"_ns.get(), "OBJECT_ID"_ns.get()});
    }
};
PAVO_OBJC_REGISTER(OFInitControl)

// A recognizer with one stored setting.
class OFGesture : public NSObject {
    PAVO_OBJC_CLASS(OFGesture, NSObject)
  public:
    OFGesture() = default;
    static void registerClass(pavo::objc::ClassBuilder<OFGesture> &b) {
        b.property("taps", &OFGesture::taps, &OFGesture::setTaps);
    }
    long long taps() const { return taps_; }
    void setTaps(long long t) { taps_ = t; }

  private:
    // Starts at 1 while the package stores 2, so reading 2 back proves that the stored setting was
    // applied.
    long long taps_ = 1;
};
PAVO_OBJC_REGISTER(OFGesture)

// A view that keeps the recognizers it is given.
class OFTarget : public UIView {
    PAVO_OBJC_CLASS(OFTarget, UIView)
  public:
    OFTarget() = default;
    static void registerClass(pavo::objc::ClassBuilder<OFTarget> &b) {
        // Registered under its selector, so a call made by name reaches this class's version.
        b.method("addGestureRecognizer:", &OFTarget::addGestureRecognizer);
    }
    // Does not call the base class; the list is the sole record of what arrived, and its
    // references keep the recognizers alive for comparison.
    void addGestureRecognizer(NSObject *g) { added.push_back(Ref<NSObject>(g)); }
    std::vector<Ref<NSObject>> added;
};
PAVO_OBJC_REGISTER(OFTarget)

class ObjectFactory : public AppTest {
  protected:
    // Gives the path to open and turns a "ref" name from the JSON into the numeric object ID the
    // factory takes.
    project_test::Package package;
    Ref<MKProject> project;
    void SetUp() override {
        // The base fixture goes first because the last step here already uses app.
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
           "properties": {"CLASS": "UIView", "noSuchKey": 1, "alpha": 0.5}},
          {"ref": "badInit", "name": "BadInit", "type": "UI_CONTROL", "parent": "win",
           "properties": {"CLASS": "OFInitControl"}},
          {"ref": "safe", "name": "Safe", "type": "UI_CONTROL", "parent": "win",
           "properties": {"CLASS": "UIView", "safeArea": true}},
          {"ref": "tap", "name": "Tap", "type": "GESTURE_RECOGNIZER", "parent": "win",
           "properties": {"CLASS": "OFGesture", "taps": 2}}
        ]})");
        project = project_test::open(package.path);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without an
        // open project.
        ASSERT_TRUE(project);
        app->setProject(project);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the application lets go of the project before the fixture drops
        // its own reference and the base fixture is torn down.
        app->setProject(nullptr);
        project = nullptr;
        AppTest::TearDown();
    }
};

TEST_F(ObjectFactory, ControlHasItsClassItsKeysInStoredOrderAfterFrameAndRotationAndItsFrame) {
    Ref<UIView> container = UIView::alloc()->initWithFrame({{0, 0}, {320, 480}});
    Ref<NSString> error;
    // made has to outlive control, which is a plain pointer into the same object.
    Ref<NSObject> made = app->createObjectWithID_container_error(package.id("button"), container, &error);
    auto *control = dynamic_cast<OFControl *>(made.get());
    // The cast gives null both when nothing was made and when the object has another class; the
    // factory's message, if there is one, tells the two apart.
    ASSERT_TRUE(control) << (error ? error->utf8() : "");
    // The frame and rotation come first; keys that name or lock the object never arrive.
    EXPECT_EQ(control->keys, (std::vector<std::string>{"?rotationAngle", "title", "?mystery"}));
    EXPECT_EQ(control->title()->utf8(), "Go");
    CGRect frame = control->frame();
    EXPECT_EQ(frame.origin.x, 10);
    EXPECT_EQ(frame.origin.y, 20);
    // GMT_RECT sets a width of 100 and GMT_WIDTH, stored last, replaces it with 120. Neither key
    // shows up in the recorded list, so the frame is set without going through setValue_forKey.
    EXPECT_EQ(frame.size.width, 120); // the width key after the frame key
    EXPECT_EQ(frame.size.height, 50);
    EXPECT_EQ(control->superview(), container.get());
    EXPECT_EQ(pavo::bridge::objectIDOf(control), package.id("button"));
}

TEST_F(ObjectFactory, UnknownClassIsReportedAndUnknownKeyIsLoggedAndSkipped) {
    Ref<NSString> error;
    // With an error pointer the message goes there and no alert is raised.
    EXPECT_FALSE(app->createObjectWithID_container_error(package.id("ghost"), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->utf8(),
              "Unable to load object with ID " + std::to_string(package.id("ghost")) + " of type UI_CONTROL");
    // Without an error pointer the message becomes a runtime-error alert.
    EXPECT_FALSE(app->createObjectWithID_container_error(package.id("ghost"), nullptr, nullptr));
    // Exactly one alert after two failed calls shows that the first call, which had an error
    // pointer, added none.
    ASSERT_EQ(app->alerts.size(), 1u);
    EXPECT_EQ(app->alerts[0].title, "Runtime Error");

    Ref<NSObject> plain = app->createObjectWithID_container_error(package.id("plain"), nullptr, nullptr);
    auto *view = dynamic_cast<UIView *>(plain.get());
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->alpha(), 0.5); // the keys after the refused one still apply
    // The whole line must match, but other log lines may surround it.
    bool logged = false;
    for (const std::string &line : logLines())
        logged |= line == "Unable to set property noSuchKey of UIView";
    EXPECT_TRUE(logged);
}

TEST_F(ObjectFactory, WindowIsAWindowControllerNotAttachedAndApplicationTypesAreRefused) {
    Ref<UIView> container = UIView::alloc()->initWithFrame({{0, 0}, {320, 480}});
    Ref<NSObject> window = app->createObjectWithID_container_error(package.id("win"), container, nullptr);
    ASSERT_TRUE(dynamic_cast<PAVOWindowController *>(window.get()));
    // The container was passed in, yet it stays empty: a window is returned to the caller without
    // being attached.
    EXPECT_EQ(container->subviewList().size(), 0u);
    Ref<NSString> error;
    // The fixture's JSON lists no application object; the expected message shows that ID 1 is the
    // package's root application.
    EXPECT_FALSE(app->createObjectWithID_container_error(1, nullptr, &error));
    EXPECT_EQ(error->utf8(), "Unable to load object with ID 1 of type ROOT_APPLICATION");
}

// An initialiser that does not fit its argument keys leaves the object unmade, with the reason logged.
TEST_F(ObjectFactory, CustomInitialiserMismatchIsLoggedAndTheObjectSkipped) {
    Ref<NSString> error;
    EXPECT_FALSE(app->createObjectWithID_container_error(package.id("badInit"), nullptr, &error));
    ASSERT_TRUE(error);
    // The caller gets the same general message as for an unknown class. The precise reason goes to
    // the log, which is searched below.
    EXPECT_EQ(error->utf8(), "Unable to load object with ID " + std::to_string(package.id("badInit")) +
                                 " of type UI_CONTROL");
    bool logged = false;
    for (const std::string &line : logLines())
        logged |= line == "Class OFInitControl provide an invalid custom init selector ('initWithTitle:') or "
                          "wrong number of arguments (3 declared/2 provided)";
    EXPECT_TRUE(logged);
}

// A control asking for the safe area goes into a controller's view inside a safe view; others go in directly.
TEST_F(ObjectFactory, SafeAreaControlIsWrappedInAControllersView) {
    Ref<UIViewController> controller = UIViewController::alloc();
    controller->setView(UIView::alloc()->initWithFrame({{0, 0}, {320, 480}}));
    // The container here is a controller and not a view, so the factory has to attach the object
    // to the controller's view.
    Ref<NSObject> made = app->createObjectWithID_container_error(package.id("safe"), controller, nullptr);
    auto *view = dynamic_cast<UIView *>(made.get());
    ASSERT_TRUE(view);
    // The expected chain is control, then PAVOSafeView, then the controller's view, so the
    // control's direct superview is the wrapper.
    UIView *wrapper = view->superview();
    ASSERT_TRUE(dynamic_cast<PAVOSafeView *>(wrapper));
    EXPECT_EQ(wrapper->superview(), controller->view());
    // Same controller and same class, but the record has no safeArea key, so no wrapper is
    // expected between the view and the controller's view.
    Ref<NSObject> plain = app->createObjectWithID_container_error(package.id("plain"), controller, nullptr);
    EXPECT_EQ(dynamic_cast<UIView *>(plain.get())->superview(), controller->view());
}

// A recognizer is made anew each time, with its settings, and given to the container's view.
TEST_F(ObjectFactory, GestureRecognizerIsNeverTakenFromTheCacheAndJoinsItsView) {
    Ref<OFTarget> target = OFTarget::alloc();
    // The result is dropped, so target relies on initWithFrame setting up the object in place.
    target->initWithFrame({{0, 0}, {100, 100}});
    Ref<NSObject> first = app->createObjectWithID_container_error(package.id("tap"), target, nullptr);
    auto *gesture = dynamic_cast<OFGesture *>(first.get());
    ASSERT_TRUE(gesture);
    EXPECT_EQ(gesture->taps(), 2);
    Ref<NSObject> second = app->createObjectWithID_container_error(package.id("tap"), target, nullptr);
    // first is still held, so the second recognizer cannot have reused its address; different
    // pointers really mean different objects.
    EXPECT_NE(first.get(), second.get());
    ASSERT_EQ(target->added.size(), 2u);
    EXPECT_EQ(target->added[0].get(), first.get());
}

// The machine copies an instance's native object through the application's factory.
class ObjectFactoryClone : public ObjectFactory {
  protected:
    void SetUp() override {
        ObjectFactory::SetUp();
        // The cast settles which base's address is handed over, so it can be read back as an
        // NSObject pointer.
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
    }
    void TearDown() override {
        // Cleared before the base teardown, so the machine holds no pointer to the application
        // while that runs.
        brindle_vm_setdata(vm, nullptr);
        ObjectFactory::TearDown();
    }
    Ref<NSObject> clone(NSObject *object) {
        // adopt takes over the reference bridge_clone returns instead of adding another. A null
        // result becomes an empty Ref, which the last test checks for.
        return Ref<NSObject>::adopt(static_cast<NSObject *>(bridge_clone(vm, object)));
    }
};

TEST_F(ObjectFactoryClone, ProjectObjectIsMadeAgainFromItsRecordWithoutContainer) {
    Ref<UIView> container = UIView::alloc()->initWithFrame({{0, 0}, {320, 480}});
    Ref<NSObject> made = app->createObjectWithID_container_error(package.id("button"), container, nullptr);
    auto *original = dynamic_cast<OFControl *>(made.get());
    ASSERT_TRUE(original);
    // Makes the live title differ from the stored "Go", so the copy's title shows which of the two
    // it was made from.
    original->setTitle(NSString::fromUTF8("Changed"));
    Ref<NSObject> copy = clone(original);
    auto *control = dynamic_cast<OFControl *>(copy.get());
    ASSERT_TRUE(control);
    EXPECT_NE(control, original);
    // The stored properties, not the live ones, and no container.
    EXPECT_EQ(control->title()->utf8(), "Go");
    EXPECT_EQ(control->frame().size.width, 120);
    // The original sits in container, so a copy without a superview shows that the placement is
    // not carried over.
    EXPECT_EQ(control->superview(), nullptr);
    EXPECT_EQ(pavo::bridge::objectIDOf(control), package.id("button"));
}

TEST_F(ObjectFactoryClone, ObjectWithoutIDIsMadeByClassAndKeepsItsValue) {
    // No object ID is set on this object, so there is no project record to make it from; the 7 can
    // come just from the live original.
    Ref<OFValue> original = OFValue::alloc();
    original->setValue(NSNumber::numberWithInt(7));
    Ref<NSObject> copy = clone(original);
    auto *value = dynamic_cast<OFValue *>(copy.get());
    ASSERT_TRUE(value);
    EXPECT_NE(value, original.get());
    ASSERT_TRUE(value->value());
    EXPECT_EQ(value->value()->intValue(), 7);
}

TEST_F(ObjectFactoryClone, ProjectObjectTheFactoryCannotMakeClonesToNone) {
    Ref<UIView> view = UIView::alloc();
    // The view itself is valid, but its ID points to the record whose class does not exist. The ID
    // decides: the clone fails and does not fall back to copying by class as for an object without
    // an ID.
    pavo::bridge::setObjectIDOf(view, package.id("ghost"));
    EXPECT_FALSE(clone(view));
    // The failure surfaces as an alert, just as when the factory is called without an error
    // pointer.
    ASSERT_EQ(app->alerts.size(), 1u);
    EXPECT_EQ(app->alerts[0].title, "Runtime Error");
}

} // namespace object_factory_test
