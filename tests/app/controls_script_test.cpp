// Button, label and text field as a running app meets them: made by the
// object factory from a project, bound to script instances through the
// shipped bridge description, a tap firing the button's "Action", whose
// closure copies the field's text into the label.
#include "../project/project_fixture.h"
#include "app_test_util.h"

#include "bridge/PAVORuntime.h"
#include "kit/PAVOKit.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSSet.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOButton.h"
#include "views/PAVOLabel.h"
#include "views/PAVOTextField.h"

namespace controls_script_test {

// The tests look these objects up by "ref" through package.id(). All three controls sit directly
// under "win", and the touch points in the tests rest on their rectangles: the button covers x 20
// to 120 and y 40 to 84, so (60, 60) hits it and (300, 300) misses; the field covers x 20 to 220
// and y 160 to 190, so (30, 170) hits it. Changing a GMT_RECT means checking those points again.
const char *kProject = R"({"objects": [
  {"ref": "win", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation"},
  {"ref": "button", "name": "Go", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOButton", "buttonType": 1, "GMT_RECT": "{{20, 40}, {100, 44}}",
                  "contentForState": [{"attributedTitleDictionary": {
                      "PAVOAttributedStringString": "Copy",
                      "PAVOAttributedStringAttributes": [{"PAVOAttributedStringFont": "System#15.0"}]}}]}},
  {"ref": "label", "name": "Result", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOLabel", "GMT_RECT": "{{20, 100}, {200, 44}}",
                  "attributedTextDict": {"PAVOAttributedStringString": "Before",
                      "PAVOAttributedStringAttributes": [{"PAVOAttributedStringFont": "System#17.0"}]}}},
  {"ref": "field", "name": "Input", "type": "UI_CONTROL", "parent": "win",
   "properties": {"CLASS": "PAVOTextField", "GMT_RECT": "{{20, 160}, {200, 30}}", "borderStyle": 3}}
]})";

// Runtime.create(id, existing, null) into a global, for each control; the
// button's script class copies the field's text into the label on "Action".
std::string program(MKObjectID button, MKObjectID label, MKObjectID field) {
    // Emits the code for one control. The function goes in r1 and its four arguments in r2 to r5:
    // Runtime itself, the object ID, the existing instance or null, and a last null. That is why
    // the call says 4.
    auto create = [](MKObjectID id, const char *existing, const char *global) {
        std::string s = "  LOADG r1, \"Runtime\"\n  LOADK r2, \"create\"\n  LOAD r1, r1, r2\n"
                        "  LOADG r2, \"Runtime\"\n  LOADK r3, " +
                        std::to_string(id) + "\n";
        // With a class name, the class is called with itself as the only argument, which leaves a
        // new instance in r4. r5 is only scratch here and is overwritten with null before create
        // is called.
        if (existing)
            s += std::string("  LOADG r4, \"") + existing + "\"\n  MOVE r5, r4\n  CALL r4, r4, 1\n";
        else
            s += "  LOADK r4, null\n";
        // The result goes into a global because that is where native() finds the control once the
        // script has run.
        return s + "  LOADK r5, null\n  CALL r1, r1, 4\n  STOREG r1, \"" + global + "\"\n";
    };
    // Action looks up "field" and "label" when it runs, not when the class is defined, so main may
    // create the button before the other two globals exist. r2 keeps the key "text" for both the
    // load from the field and the store into the label.
    return ".class Tap\n"
           ".function Action nparam=1 ntemp=3\n"
           "  LOADG r1, \"field\"\n  LOADK r2, \"text\"\n  LOAD r3, r1, r2\n"
           "  LOADG r1, \"label\"\n  STORE r3, r1, r2\n  RET0\n.end\n"
           ".end\n"
           ".function main nparam=1 ntemp=6\n" +
           create(button, "Tap", "button") + create(label, nullptr, "label") +
           create(field, nullptr, "field") + "  RET r1\n.end\n";
}

// Builds the one-touch set that the touches methods take. The point is in window coordinates, and
// the window is read from the view, so a view has to be added to the window before a touch is made
// for it.
Ref<NSSet> touchAt(UIView *view, CGPoint windowPoint, UITouchPhase phase) {
    Ref<UITouch> touch = UITouch::alloc();
    touch->setWindow(view->window());
    touch->setView(view);
    touch->setWindowLocation(windowPoint);
    touch->setPhase(phase);
    return NSSet::setWithObjects({touch.get()});
}

// Joins a project, a script runtime and a window on top of the VM and app that AppTest provides.
// SetUp leaves the script unrun: a test that wants the project's controls runs program() first and
// then fetches them with native().
class ControlsScript : public AppTest {
  protected:
    // Gives both the path the project is opened from and the number behind each "ref", which
    // program() writes into the script.
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVORuntime> runtime;
    Ref<UIWindow> window;

    // The project is handed to the app before any script can ask for an object by ID. A failed
    // ASSERT here leaves SetUp at once and the test body is skipped, but TearDown still runs, so
    // it has to cope with members that are still null.
    void SetUp() override {
        AppTest::SetUp();
        pavo::kit::installExtensions();
        package = project_test::makePackage(kProject);
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
        // Resources looked up through the main bundle now come from the source tree, not from
        // beside the test program. This is set before the bridge classes are loaded.
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
        app->bridgeLoadUIKitClasses();
        // Stops here if loading the classes reported anything, so that a bridge problem is not
        // mistaken for a fault in a control later.
        ASSERT_EQ(reports(), std::vector<std::string>{});
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
    }
    // Releases in the reverse direction of SetUp. The VM's data is cleared while the runtime is
    // still held, so the VM has no data pointer left when that reference goes. AppTest comes last,
    // since vm and app are used up to that point.
    void TearDown() override {
        window = nullptr;
        app->setProject(nullptr);
        project = nullptr;
        brindle_vm_setdata(vm, nullptr);
        runtime = nullptr;
        AppTest::TearDown();
    }
    // Follows a script global to the native object behind its instance. The answer is null when
    // the global is no instance or the object is not a T, so callers assert the result before
    // using it. The cast goes through NSObject because xdata has no type of its own.
    template <class T> Ref<T> native(const char *name) {
        brindle_value_t g = global(name);
        if (!brindle_value_isinstance(g)) return nullptr;
        return Ref<T>(dynamic_cast<T *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(g)->xdata)));
    }
};

// The road of one tap: factory, bridge description, touch, "Action", a label's text set by the script.
TEST_F(ControlsScript, ATapCopiesTheFieldsTextIntoTheLabel) {
    // The script has to finish first: the three globals read below are set by its main function.
    ASSERT_TRUE(run(program(package.id("button"), package.id("label"), package.id("field")))) << last_error();
    Ref<PAVOButton> button = native<PAVOButton>("button");
    Ref<PAVOLabel> label = native<PAVOLabel>("label");
    Ref<PAVOTextField> field = native<PAVOTextField>("field");
    ASSERT_TRUE(button && label && field);
    EXPECT_EQ(button->currentTitle()->utf8(), "Copy");
    EXPECT_EQ(button->frame(), (CGRect{{20, 40}, {100, 44}}));
    EXPECT_EQ(label->text()->utf8(), "Before");
    // The views need a window from here on, as touchAt() takes the window from the view.
    for (UIView *v : std::initializer_list<UIView *>{button, label, field})
        window->addSubview(v);

    // Typing goes to the field once a tap has made it first responder.
    field->touchesBegan_withEvent(touchAt(field, {30, 170}, UITouchPhaseBegan), nullptr);
    field->touchesEnded_withEvent(touchAt(field, {30, 170}, UITouchPhaseEnded), nullptr);
    // insertText below stands for the keyboard, so the field must really be editing first.
    ASSERT_TRUE(field->isEditing());
    // Two insertions show that the second adds to the first: "Hi" and " there" give "Hi there".
    field->insertText("Hi"_ns);
    field->insertText(" there"_ns);
    EXPECT_EQ(field->text()->utf8(), "Hi there");

    button->touchesBegan_withEvent(touchAt(button, {60, 60}, UITouchPhaseBegan), nullptr);
    // Touching down alone must not fire the action, so the label still has its text from the
    // project.
    EXPECT_EQ(label->text()->utf8(), "Before");
    button->touchesEnded_withEvent(touchAt(button, {60, 60}, UITouchPhaseEnded), nullptr);
    // Script errors are collected, not thrown at the tap, so they are checked before the label;
    // otherwise a failing closure would show only as an unchanged text.
    EXPECT_TRUE(errors.messages.empty()) << last_error();
    EXPECT_EQ(label->text()->utf8(), "Hi there");
    EXPECT_EQ(label->rawText()->utf8(), "Hi there");
}

// A finger lifted outside the button, or a cancelled touch, runs nothing.
TEST_F(ControlsScript, ATouchEndingOutsideOrCancelledFiresNoAction) {
    ASSERT_TRUE(run(program(package.id("button"), package.id("label"), package.id("field")))) << last_error();
    Ref<PAVOButton> button = native<PAVOButton>("button");
    Ref<PAVOLabel> label = native<PAVOLabel>("label");
    Ref<PAVOTextField> field = native<PAVOTextField>("field");
    ASSERT_TRUE(button && label && field);
    // Only the button gets touches, so only it needs the window; the label and field are just read
    // and written.
    window->addSubview(button);
    // Gives the field a text other than "Before", so that an action fired by mistake would change
    // the label.
    field->setText("typed"_ns);
    button->touchesBegan_withEvent(touchAt(button, {60, 60}, UITouchPhaseBegan), nullptr);
    // The point is 180 to the right of the button's edge and 216 below it, far beyond any small
    // margin around the frame.
    button->touchesMoved_withEvent(touchAt(button, {300, 300}, UITouchPhaseMoved), nullptr);
    button->touchesEnded_withEvent(touchAt(button, {300, 300}, UITouchPhaseEnded), nullptr);
    // This second touch stays inside the button, so the cancelled phase alone sets it apart from a
    // tap that fires.
    button->touchesBegan_withEvent(touchAt(button, {60, 60}, UITouchPhaseBegan), nullptr);
    button->touchesCancelled_withEvent(touchAt(button, {60, 60}, UITouchPhaseCancelled), nullptr);
    // One check covers both touches, since either action would have left "typed" in the label.
    EXPECT_EQ(label->text()->utf8(), "Before");
}

// Made by class, without a design object: the defaults of each control.
TEST_F(ControlsScript, ControlsMadeByClassShowTheirDefaults) {
    Ref<PAVOButton> button = pavo::objc::cast<PAVOButton>(app->createObjectWithClass(PAVOButton::class_()));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->buttonType(), UIButtonTypeSystem);
    EXPECT_EQ(button->frame().size, (CGSize{74, 44}));
    EXPECT_EQ(button->currentTitle()->utf8(), "Button");
    Ref<NSObject> fontValue =
        button->currentAttributedTitle()->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, nullptr);
    auto *font = dynamic_cast<UIFont *>(fontValue.get());
    ASSERT_TRUE(font);
    EXPECT_EQ(font->pointSize(), 15);
    // Read back: four states, no images.
    Ref<NSObject> content = button->valueForKey("contentForState"_ns);
    // The raw pointer borrows from content, which must stay in scope while the states are read.
    auto *states = dynamic_cast<NSArray *>(content.get());
    ASSERT_TRUE(states);
    ASSERT_EQ(states->count(), 4u);
    for (NSUInteger i = 0; i < 4; ++i) {
        auto *d = static_cast<NSDictionary *>(states->objectAtIndex(i));
        EXPECT_EQ(static_cast<NSNumber *>(d->objectForKey("imageObjectID"_ns))->intValue(), 0);
        EXPECT_EQ(static_cast<NSNumber *>(d->objectForKey("backgroundImageObjectID"_ns))->intValue(), 0);
    }

    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(app->createObjectWithClass(PAVOLabel::class_()));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text()->utf8(), "Label");
    EXPECT_EQ(label->frame().size, (CGSize{100, 44}));
    EXPECT_EQ(label->font()->pointSize(), 17);
    EXPECT_EQ(label->lineBreakMode(), NSLineBreakByTruncatingTail);
    EXPECT_EQ(label->textAlignment(), NSTextAlignmentLeft);

    Ref<PAVOTextField> field =
        pavo::objc::cast<PAVOTextField>(app->createObjectWithClass(PAVOTextField::class_()));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->frame().size, (CGSize{100, 30}));
    EXPECT_EQ(field->borderStyle(), UITextBorderStyleRoundedRect);
    EXPECT_EQ(field->text()->utf8(), "");
    EXPECT_EQ(field->font()->pointSize(), 14);
}

// Per-state titles keep the tool's styling; the font text form reads back as written.
TEST_F(ControlsScript, ButtonTitlesKeepTheirRichStyle) {
    Ref<PAVOButton> button = pavo::objc::cast<PAVOButton>(app->createObjectWithClass(PAVOButton::class_()));
    ASSERT_TRUE(button);
    // The colour is set for the normal state only; the selected title set next has to pick it up
    // from there.
    button->setTitleColor_forState(UIColor::redColor(), UIControlStateNormal);
    button->setTitle_forState("Picked"_ns, UIControlStateSelected);
    Ref<NSAttributedString> picked = button->attributedTitleForState(UIControlStateSelected);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->string()->utf8(), "Picked");
    EXPECT_TRUE(picked->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr)
                    ->isEqual(UIColor::redColor()));
    // setTitle: leaves only a plain normal title, so a later state title is plain too.
    button->setTitle("Plain"_ns);
    EXPECT_FALSE(button->attributedTitleForState(UIControlStateNormal));
    EXPECT_EQ(button->title()->utf8(), "Plain");
    button->setTitle_forState("Down"_ns, UIControlStateHighlighted);
    EXPECT_FALSE(button->attributedTitleForState(UIControlStateHighlighted));
    EXPECT_EQ(button->titleForState(UIControlStateHighlighted)->utf8(), "Down");

    Ref<NSString> coded = PAVOButton::codedStringFromFont(UIFont::boldSystemFontOfSize(17));
    // The form is face name, "#" and the size with a decimal, as in the "System#15.0" of the
    // project above.
    EXPECT_EQ(coded->utf8(), "System-Bold#17.0");
    EXPECT_TRUE(PAVOButton::fontFromCodedString(coded)->isEqual(UIFont::boldSystemFontOfSize(17)));
    // A font text naming no installed face leaves the title label its default, the system font of 15.
    button->setValue_forKey("No Such Face#20"_ns, "fontString"_ns);
    // The size in the text is dropped together with the unknown face: the font stays at 15 and
    // does not become 20.
    EXPECT_TRUE(button->font()->isEqual(UIFont::systemFontOfSize(15)))
        << button->font()->description()->utf8();
    // One content inset entry sets only the content insets.
    Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionary();
    entry->setObject_forKey("{5, 10, 5, 10}"_ns, "edgeInsetsString"_ns);
    // The value is an array of entries; with just one given, the title insets checked below stay
    // zero.
    button->setValue_forKey(NSArray::arrayWithObjects({entry.get()}), "edgeInsets"_ns);
    EXPECT_EQ(button->contentEdgeInsets(), (UIEdgeInsets{5, 10, 5, 10}));
    EXPECT_EQ(button->titleEdgeInsets(), UIEdgeInsetsZero);
}

} // namespace controls_script_test
