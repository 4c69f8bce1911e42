// The image view, the shapes, the stack view and the map as a running app
// meets them: made by the object factory from a project, bound to script
// instances through the shipped bridge description, "Load" on entering a
// window, touch closures keeping or passing touches, a palette gradient and
// colour filling shapes, the stack's children handed to scripts by ID, and
// the map's location and selection events with a script-made annotation.
// Palette IDs are stored as archived numbers (text would be colour text).
#include "../project/project_fixture.h"
#include "app_test_util.h"

#include "bridge/PAVORuntime.h"
#include "kit/PAVOKit.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSSet.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOImageView.h"
#include "views/PAVOLabel.h"
#include "views/PAVOMap.h"
#include "views/PAVOShape.h"
#include "views/PAVOStackView.h"

namespace imaging_script_test {

const char *kProject = R"({"objects": [
  {"ref": "red", "name": "Brand", "type": "FAVOURITE_COLOR", "parent": "favourites",
   "properties": {"FAVOURITE_COLOR": "FF0000FF"}},
  {"ref": "fade", "name": "Fade", "type": "FAVOURITE_GRADIENT", "parent": "favourites",
   "properties": {"FAVOURITE_GRADIENT": {"$gradient": {"stops": [["FF0000FF", 0], ["0000FFFF", 1]],
                  "type": 0, "center": [0.5, 0.5], "min": [0, 0.5], "max": [1, 0.5]}}}},
  {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation"},
  {"ref": "picture", "name": "Picture", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOImageView", "GMT_RECT": "{{10, 10}, {50, 50}}", "userInteractionEnabled": true}},
  {"ref": "dot", "name": "Dot", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOOval", "GMT_RECT": "{{100, 10}, {40, 40}}", "userInteractionEnabled": true,
                  "fillObject": {"$archive": {"$ref": "fade"}}, "strokeObject": {"$archive": {"$ref": "red"}}, "strokeThickness": 2}},
  {"ref": "box", "name": "Box", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVORectangle", "GMT_RECT": "{{150, 10}, {40, 40}}", "fillObject": {"$archive": {"$ref": "red"}},
                  "strokeObject": {"$archive": {"$ref": "fade"}}}},
  {"ref": "stack", "name": "Stack", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOStackView", "GMT_RECT": "{{10, 100}, {200, 200}}", "axis": 1}},
  {"ref": "caption", "name": "Caption", "type": "UI_CONTROL", "parent": "stack",
   "properties": {"CLASS": "PAVOLabel", "GMT_RECT": "{{0, 0}, {100, 20}}", "text": "Inside"}},
  {"ref": "map", "name": "Map", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOMap", "GMT_RECT": "{{0, 300}, {240, 140}}", "latitude": 10, "longitude": 20,
                  "zoom": 7}}
]})";

// A closure appending its name to the global "log"; `tail` runs before the return.
std::string logger(const std::string &name, int params, const std::string &tail = "  RET0\n") {
    int t = params + 1;
    auto r = [&](int i) { return "r" + std::to_string(t + i); };
    return ".function " + name + " nparam=" + std::to_string(params + 1) + " ntemp=3\n  LOADG " + r(0) +
           ", \"log\"\n  LOADK " + r(1) + ", \"" + name + "|\"\n  ADD " + r(0) + ", " + r(0) + ", " + r(1) +
           "\n  STOREG " + r(0) + ", \"log\"\n" + tail + ".end\n";
}

// Runtime.create(id, existing or null, null) into a global.
std::string create(MKObjectID id, const char *existing, const char *global) {
    std::string s = "  LOADG r1, \"Runtime\"\n  LOADK r2, \"create\"\n  LOAD r1, r1, r2\n"
                    "  LOADG r2, \"Runtime\"\n  LOADK r3, " +
                    std::to_string(id) + "\n";
    if (existing)
        s += std::string("  LOADG r4, \"") + existing + "\"\n  MOVE r5, r4\n  CALL r4, r4, 1\n";
    else
        s += "  LOADK r4, null\n";
    return s + "  LOADK r5, null\n  CALL r1, r1, 4\n  STOREG r1, \"" + global + "\"\n";
}

// Watch and DotWatch log their container's initialisation, "Load" and touches (TouchesBegan answers the
// global "answer"); one class per control, as a project compiles them, since a class a native object was
// paired with takes that object's class; MapWatch logs the map's events, keeping the location's latitude in
// "latitude" and the selected annotation in "picked".
std::string program(const project_test::Package &pkg) {
    const std::string watching = logger("_init_container", 0) + logger("Load", 0) +
                                 logger("TouchesBegan", 1, "  LOADG r2, \"answer\"\n  RET r2\n") +
                                 logger("TouchesEnded", 2);
    return ".class Watch\n" + watching + ".end\n.class DotWatch\n" + watching +
           ".end\n"
           ".class MapWatch\n" +
           logger("WillStart", 0) + logger("DidStop", 0) + logger("DidFail", 0) +
           logger("LocationDidChange", 1,
                  "  LOADK r3, \"location\"\n  LOADAT r2, r1, r3\n  LOADK r3, \"coordinate\"\n"
                  "  LOADAT r2, r2, r3\n  LOADK r3, \"latitude\"\n  LOADAT r2, r2, r3\n"
                  "  STOREG r2, \"latitude\"\n  RET0\n") +
           logger("DidSelectAnnotation", 1, "  STOREG r1, \"picked\"\n  RET0\n") +
           logger("DidDeselectAnnotation", 1) +
           ".end\n"
           ".function main nparam=1 ntemp=6\n"
           "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n  LOADK r1, null\n  STOREG r1, \"answer\"\n" +
           create(pkg.id("picture"), "Watch", "picture") + create(pkg.id("dot"), "DotWatch", "dot") +
           create(pkg.id("box"), nullptr, "box") + create(pkg.id("stack"), nullptr, "stack") +
           create(pkg.id("map"), "MapWatch", "map") +
           // child = stack.instanceForChildID(caption)
           "  LOADG r2, \"stack\"\n  LOADK r3, \"instanceForChildID\"\n  LOAD r1, r2, r3\n  LOADK r3, " +
           std::to_string(pkg.id("caption")) +
           "\n  CALL r1, r1, 2\n  STOREG r1, \"child\"\n"
           // pin = PAVOPointAnnotation(); pin.title = "Harbour"; map.addAnnotation(pin)
           "  LOADG r1, \"PAVOPointAnnotation\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"pin\"\n"
           "  LOADK r2, \"title\"\n  LOADK r3, \"Harbour\"\n  STORE r3, r1, r2\n"
           "  LOADG r2, \"map\"\n  LOADK r3, \"addAnnotation\"\n  LOAD r1, r2, r3\n  LOADG r3, \"pin\"\n"
           "  CALL r1, r1, 2\n  RET r1\n.end\n";
}

Ref<NSSet> touchAt(UIView *view, CGPoint windowPoint, UITouchPhase phase) {
    Ref<UITouch> touch = UITouch::alloc();
    touch->setWindow(view->window());
    touch->setView(view);
    touch->setWindowLocation(windowPoint);
    touch->setPhase(phase);
    return NSSet::setWithObjects({touch.get()});
}

class ImagingScript : public AppTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVORuntime> runtime;
    Ref<UIWindow> window;
    std::shared_ptr<pavo::location::SimulatedLocationProvider> device;

    void SetUp() override {
        AppTest::SetUp();
        pavo::kit::installExtensions();
        device = std::make_shared<pavo::location::SimulatedLocationProvider>();
        pavo::location::setProvider(device);
        package = project_test::makePackage(kProject, "imagingscript");
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
        app->bridgeLoadUIKitClasses();
        ASSERT_EQ(reports(), std::vector<std::string>{});
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        ASSERT_TRUE(run(program(package))) << last_error();
    }
    void TearDown() override {
        window = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        app->setProject(nullptr);
        project = nullptr;
        brindle_vm_setdata(vm, nullptr);
        runtime = nullptr;
        AppTest::TearDown();
        pavo::location::setProvider(nullptr);
    }
    template <class T> Ref<T> native(const char *name) {
        brindle_value_t g = global(name);
        if (!brindle_value_isinstance(g)) return nullptr;
        return Ref<T>(dynamic_cast<T *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(g)->xdata)));
    }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    void clearLog() { brindle_vm_setvalue(vm, "log", brindle_string_to_value(vm, "", 0)); }
    void tap(UIView *view, CGPoint at) {
        view->touchesBegan_withEvent(touchAt(view, at, UITouchPhaseBegan), nullptr);
        view->touchesEnded_withEvent(touchAt(view, at, UITouchPhaseEnded), nullptr);
    }
};

// The container is initialised and "Load" fires once the image view and the
// shape enter a window, not when they are paired with the script; their touch
// closures are offered the touches, and Ended runs whatever Began answered.
TEST_F(ImagingScript, ImageViewAndShapeLoadAndOfferTheirTouches) {
    Ref<PAVOImageView> picture = native<PAVOImageView>("picture");
    Ref<PAVOOval> dot = native<PAVOOval>("dot");
    ASSERT_TRUE(picture && dot);
    EXPECT_EQ(log(), "");
    window->addSubview(picture);
    window->addSubview(dot);
    EXPECT_EQ(log(), "_init_container|Load|_init_container|Load|");
    clearLog();
    brindle_vm_setvalue(vm, "answer", brindle_value_from_bool(true));
    tap(picture, {20, 20});
    brindle_vm_setvalue(vm, "answer", brindle_value_from_bool(false));
    tap(dot, {120, 30});
    EXPECT_EQ(log(), "TouchesBegan|TouchesEnded|TouchesBegan|TouchesEnded|");
    EXPECT_TRUE(errors.messages.empty()) << last_error();
    // With interaction off the closures are not asked.
    clearLog();
    dot->setUserInteractionEnabled(NO);
    tap(dot, {120, 30});
    EXPECT_EQ(log(), "");
}

// Palette IDs from the project: a favourite gradient fills, a favourite colour
// fills or strokes; a gradient ID as a stroke clears it, and a number of
// another object type keeps the fill.
TEST_F(ImagingScript, ShapesFillFromPaletteIDs) {
    Ref<PAVOOval> dot = native<PAVOOval>("dot");
    Ref<PAVORectangle> box = native<PAVORectangle>("box");
    ASSERT_TRUE(dot && box);
    ASSERT_TRUE(dot->fillGradient());
    EXPECT_FALSE(dot->fillColor());
    EXPECT_EQ(dot->fillGradient()->colorsAndLocations()->count(), 2u);
    ASSERT_TRUE(dot->strokeColor());
    EXPECT_TRUE(dot->strokeColor()->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));
    ASSERT_TRUE(box->fillColor());
    EXPECT_TRUE(box->fillColor()->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));
    EXPECT_FALSE(box->strokeColor());
    dot->setValue_forKey(NSNumber::numberWithUnsignedInt(package.id("picture")), "fillObject"_ns);
    EXPECT_TRUE(dot->fillGradient());
    EXPECT_EQ(pavo::objc::cast<NSNumber>(dot->fillObject())->unsignedIntValue(), package.id("picture"));
}

// The stack view built its child from the project; a script gets that child by
// ID, and so does the object factory asked with the stack as container.
TEST_F(ImagingScript, TheStackHandsItsChildrenToScripts) {
    Ref<PAVOStackView> stack = native<PAVOStackView>("stack");
    Ref<PAVOLabel> child = native<PAVOLabel>("child");
    ASSERT_TRUE(stack && child);
    EXPECT_EQ(child->text()->utf8(), "Inside");
    ASSERT_EQ(stack->arrangedSubviews()->count(), 1u);
    EXPECT_EQ(stack->arrangedSubviews()->objectAtIndex(0), child.get());
    Ref<NSObject> found =
        app->createObjectWithID_container_error_useCache(package.id("caption"), stack, nullptr, YES);
    EXPECT_EQ(found.get(), child.get());
}

// The map's events reach its script: locating starts, a fix arrives as a Map
// of dictionaries, a tap selects the script's annotation (handed back as the
// same instance) and another tap deselects it, a failure and the stop follow.
TEST_F(ImagingScript, MapEventsReachTheScript) {
    Ref<PAVOMap> map = native<PAVOMap>("map");
    Ref<PAVOPointAnnotation> pin = native<PAVOPointAnnotation>("pin");
    ASSERT_TRUE(map && pin);
    ASSERT_EQ(map->annotations()->count(), 1u);
    clearLog();
    EXPECT_EQ(pin->title()->utf8(), "Harbour");
    EXPECT_EQ(pin->latitude(), 10); // the map's centre, as it had none
    window->addSubview(map);
    device->moveTo(12.5, 20);
    map->setValue_forKey(NSNumber::numberWithBool(YES), "showsUserLocation"_ns);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    brindle_value_t latitude = global("latitude");
    ASSERT_TRUE(brindle_value_isfloat(latitude)) << log();
    EXPECT_EQ(latitude.f, 12.5);

    tap(map, {120, 300 + 70 - 20}); // the pin's head, above its point at the centre
    brindle_value_t picked = global("picked");
    ASSERT_TRUE(brindle_value_isinstance(picked)) << log();
    EXPECT_EQ(BRINDLE_AS_INSTANCE(picked)->xdata, pin.get()); // a script value of the same annotation
    tap(map, {10, 300 + 130});
    device->fail(kCLErrorLocationUnknown);
    map->setValue_forKey(NSNumber::numberWithBool(NO), "showsUserLocation"_ns);
    EXPECT_EQ(log(),
              "WillStart|LocationDidChange|DidSelectAnnotation|DidDeselectAnnotation|DidFail|DidStop|");
    EXPECT_TRUE(errors.messages.empty()) << last_error();
}

} // namespace imaging_script_test
