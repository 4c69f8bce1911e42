// The custom view made from a fixture project's template by the controls
// factory: its controls, its exposed properties read and written (key paths
// of bound children, nested children, the child itself, script variables and
// own values), its script class connected once with "Load", events passed to
// its container, children for scripts, and copies.
#include "../brindle/brindle_test_util.h"
#include "../project/project_fixture.h"

#include "app/PAVOApplication.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectLayout.h"
#include "project/SystemLog.h"
#include "views/PAVOAnimation.h"
#include "views/PAVOCustomView.h"

#include <algorithm>

namespace custom_view_test {

// A control of the template: a text, and a setting that refuses every value.
class CVLabel : public UIView {
    PAVO_OBJC_CLASS(CVLabel, UIView)
  public:
    CVLabel() = default;
    static void registerClass(pavo::objc::ClassBuilder<CVLabel> &b) {
        b.property("text", &CVLabel::text, &CVLabel::setText)
            .property("strict", &CVLabel::strict, &CVLabel::setStrict)
            .property("runtimeInstance", &CVLabel::runtimeInstance, &CVLabel::setRuntimeInstance, "&,N");
    }
    Ref<NSString> text() const { return text_; }
    void setText(NSString *t) { text_ = t; }
    Ref<NSString> strict() const { return nullptr; }
    void setStrict(NSString *) { throw NSException(NSInvalidArgumentException, "strict refuses values"); }
    Ref<PAVORuntimeInstance> runtimeInstance() const { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *r) { runtimeInstance_ = r; }

  private:
    Ref<NSString> text_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
PAVO_OBJC_REGISTER(CVLabel)

// A container control that builds the controls below it, as stacks and containers do.
class CVBox : public UIView {
    PAVO_OBJC_CLASS(CVBox, UIView)
  public:
    CVBox() = default;
    static void registerClass(pavo::objc::ClassBuilder<CVBox> &b) {
        b.method("objectDidInitialized", &CVBox::objectDidInitialized);
    }
    void objectDidInitialized() {
        auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
        Ref<NSMutableArray> ids = project->layout()->UIControlsIn(pavo::bridge::objectIDOf(this));
        for (const Ref<NSObject> &id : *ids)
            if (Ref<NSObject> made = project->controls()->newInstanceOf_runtime(
                    static_cast<NSNumber *>(id.get())->unsignedIntValue(), nullptr))
                addSubview(static_cast<UIView *>(made.get()));
    }
};
PAVO_OBJC_REGISTER(CVBox)

// A host that records the events its custom views pass on.
class CVHost : public UIView {
    PAVO_OBJC_CLASS(CVHost, UIView)
  public:
    CVHost() = default;
    static void registerClass(pavo::objc::ClassBuilder<CVHost> &b) {
        b.method("executeEvent:arg:view:", &CVHost::executeEvent_arg_view);
    }
    void executeEvent_arg_view(NSString *name, void *arg, NSObject *view) {
        events.push_back({name ? name->utf8() : "<nil>", arg, view});
    }
    struct Event {
        std::string name;
        void *arg;
        NSObject *view;
    };
    std::vector<Event> events;
};
PAVO_OBJC_REGISTER(CVHost)

// Counts the change notifications it hears.
class CVObserver : public NSObject {
    PAVO_OBJC_CLASS(CVObserver, NSObject)
  public:
    CVObserver() = default;
    static void registerClass(pavo::objc::ClassBuilder<CVObserver> &) {}
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *, NSDictionary *,
                                                        void *) override {
        heard.push_back(keyPath->utf8());
    }
    std::vector<std::string> heard;
};
PAVO_OBJC_REGISTER(CVObserver)

int loads = 0;
bool noteLoad(brindle_vm *vm, brindle_value_t *, uint16_t, uint32_t rindex) {
    ++loads;
    return brindle_native_return(vm, brindle_value_from_null(), rindex);
}

// "_Card" is the script class compiled for the template Card; "_Mood" the
// class of a control with the script variable "mood".
const char *const kProgram = R"(
.class _Card
  .function Load nparam=1 ntemp=2
    LOADG r1, "noteLoad"
    MOVE r2, r0
    CALL r1, r1, 1
    RET0
  .end
.end
.class _Mood nivar=1
  .property mood index=0
  .end
.end
.function main nparam=1
  RET0
.end
)";

const char *const kProject = R"({"objects": [
  {"ref": "card", "name": "Card", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {200, 100}}"},
   "children": [
     {"ref": "title", "name": "Title", "type": "UI_CONTROL",
      "properties": {"CLASS": "CVLabel", "GMT_RECT": "{{10, 10}, {100, 20}}"}},
     {"ref": "box", "name": "Box", "type": "UI_CONTROL", "properties": {"CLASS": "CVBox"},
      "children": [{"ref": "badge", "name": "Badge", "type": "UI_CONTROL", "properties": {"CLASS": "CVLabel"}}]},
     {"ref": "shelf", "name": "Shelf", "type": "UI_CONTROL", "properties": {"CLASS": "UIView", "tag": 5},
      "children": [{"ref": "unbuilt", "name": "Unbuilt", "type": "UI_CONTROL", "properties": {"CLASS": "UIView"}}]},
     {"ref": "fade", "name": "Fade", "type": "ANIMATION"}],
   "exposed": [
     {"name": "heading", "internal": "title", "keypath": "text", "type": 23, "initial": "Hello"},
     {"name": "badgeText", "internal": "badge", "keypath": "text", "type": 23, "initial": "7"},
     {"name": "titleView", "internal": "title", "keypath": "", "type": 17},
     {"name": "mood", "internal": "title", "keypath": "@mood", "type": 17, "initial": "calm"},
     {"name": "strictness", "internal": "title", "keypath": "strict", "type": 23},
     {"name": "unbuiltTag", "internal": "unbuilt", "keypath": "tag", "type": 5},
     {"name": "lost", "internal": "stray", "keypath": "tag", "type": 5},
     {"name": "score", "type": 5, "initial": 3},
     {"name": "note", "type": 23}]},
  {"ref": "stray", "name": "Stray", "type": "UI_CONTROL", "parent": "ringA", "properties": {"CLASS": "UIView"}},
  {"ref": "ringA", "name": "RingA", "type": "GENERIC_OBJECT", "parent": "ringB"},
  {"ref": "ringB", "name": "RingB", "type": "GENERIC_OBJECT", "parent": "ringA"},
  {"ref": "plain", "name": "Plain", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView"}}
]})";

class CustomView : public BrindleProgramTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVOApplication> app;
    Ref<PAVORuntime> runtime;
    std::unique_ptr<pavo::project::SystemLogCapture> capture;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        loads = 0;
        bridge_register_objc_class(vm);
        app = PAVOApplication::alloc();
        app->setVm(vm);
        UIApplication::setSharedApplication(app);
        runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
        package = project_test::makePackage(kProject);
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
        def_native("noteLoad", noteLoad, 1);
        ASSERT_TRUE(run(kProgram));
        capture = std::make_unique<pavo::project::SystemLogCapture>();
    }
    void TearDown() override {
        capture.reset();
        app->setProject(nullptr);
        UIApplication::setSharedApplication(nullptr);
        project = nullptr;
        BrindleProgramTest::TearDown();
        app->setVm(nullptr);
    }

    Ref<PAVOCustomView> make(const char *ref = "card") {
        Ref<NSObject> made = project->controls()->newInstanceOf_runtime(package.id(ref), nullptr);
        return Ref<PAVOCustomView>(dynamic_cast<PAVOCustomView *>(made.get()));
    }
    // A runtime instance of the host: it only lends its machine.
    Ref<PAVORuntimeInstance> hostRuntime() {
        brindle_gc_setenabled(vm, false);
        brindle_instance_t *instance = brindle_instance_new(vm, BRINDLE_AS_CLASS(global("_Mood")));
        brindle_vm_setvalue(vm, "hostInstance", brindle_value_from_object(instance));
        brindle_gc_setenabled(vm, true);
        return PAVORuntimeInstance::alloc()->initWithInstance_vm(instance, vm);
    }
    // Pairs a control with a script instance of "_Mood".
    void giveScriptSide(NSObject *control) {
        brindle_gc_setenabled(vm, false);
        brindle_instance_t *instance = brindle_instance_new(vm, BRINDLE_AS_CLASS(global("_Mood")));
        ASSERT_TRUE(
            runtime_wrap_native_object_instance(vm, control, pavo::bridge::objectIDOf(control), instance));
        brindle_vm_setvalue(vm, "moodInstance", brindle_value_from_object(instance));
        brindle_gc_setenabled(vm, true);
    }
    static std::string text(NSObject *value) { return project_test::text(value); }
    CVLabel *label(PAVOCustomView *view, const char *ref) {
        return dynamic_cast<CVLabel *>(view->instanceForChildID(package.id(ref)).get());
    }
    bool logged(const std::string &line) const {
        std::vector<std::string> lines = capture->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// An instance of a template entering a window inside an instance of the same
// template (as a list's cell of its own template would, without end) is
// emptied with a log line; the outer one and other templates keep their controls.
TEST_F(CustomView, AnInstanceInsideItsOwnTemplateIsLeftEmpty) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {320, 480}});
    window->makeKeyAndVisible();
    Ref<PAVOCustomView> outer = make(), inner = make(), other = make("plain");
    ASSERT_TRUE(outer && inner && other);
    const size_t built = outer->subviewList().size();
    ASSERT_GT(built, 0u);
    Ref<UIView> shelf = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {100, 100}});
    shelf->addSubview(inner);
    shelf->addSubview(other);
    outer->addSubview(shelf);
    window->addSubview(outer);
    EXPECT_TRUE(inner->subviewList().empty());
    EXPECT_FALSE(inner->instanceForChildID(package.id("title")));
    EXPECT_EQ(outer->subviewList().size(), built + 1);
    EXPECT_TRUE(logged("Unable to create \"Card\"")) << ::testing::PrintToString(capture->lines());
    EXPECT_TRUE(logged("template " + std::to_string(package.id("card")) +
                       " contains itself (Card > Card); the inner one is left empty"))
        << ::testing::PrintToString(capture->lines());
    window->setHidden(YES);
}

// The factory builds the template's controls in order and applies the initial values of bound properties.
TEST_F(CustomView, BuildsTheTemplatesControls) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->customViewTemplateID(), package.id("card"));
    EXPECT_EQ(view->frame().size.width, 200);
    ASSERT_EQ(view->subviewList().size(), 3u);
    EXPECT_EQ(pavo::bridge::objectIDOf(view->subviewList()[0]), package.id("title"));
    EXPECT_EQ(pavo::bridge::objectIDOf(view->subviewList()[1]), package.id("box"));
    EXPECT_EQ(pavo::bridge::objectIDOf(view->subviewList()[2]), package.id("shelf"));
    EXPECT_EQ(view->subviewList()[0]->frame().origin.x, 10);
    EXPECT_FALSE(view->clipsToBounds()); // the template shown as itself
    EXPECT_EQ(view->autoresizingMask(), 18u);
    EXPECT_EQ(view->exposedProperties()->count(), 9u);

    // The nested badge is found below the box by its parents of type 34; a
    // level that was not built leaves the lookup at the nearest one that was.
    EXPECT_EQ(text(view->valueForKey("badgeText"_ns).get()), "7");
    EXPECT_EQ(dynamic_cast<NSNumber *>(view->valueForKey("unbuiltTag"_ns).get())->intValue(), 5);
    // A child outside the template, above which the stored tree runs in a ring, resolves to nothing.
    EXPECT_FALSE(view->valueForKey("lost"_ns));
    EXPECT_TRUE(view->containsPropertyWithName_objCType("lost"_ns, nullptr));
    EXPECT_EQ(text(view->valueForKey("heading"_ns).get()), "Hello");
    EXPECT_EQ(text(label(view, "title")->text().get()), "Hello");
    EXPECT_EQ(view->valueForKey("titleView"_ns).get(), view->subviewList()[0].get());
    // Without a script side "@" properties are neither applied nor read.
    EXPECT_FALSE(view->valueForKey("mood"_ns));

    // Another template rebuilds the view; none keeps what is there.
    view->setCustomViewTemplateID(package.id("plain"));
    EXPECT_TRUE(view->subviewList().empty());
    EXPECT_EQ(view->exposedProperties()->count(), 0u);
    view->setCustomViewTemplateID(package.id("card"));
    view->setCustomViewTemplateID(PAVOCustomView::kNoTemplate);
    EXPECT_EQ(view->subviewList().size(), 3u);
    EXPECT_FALSE(view->exposedProperties());
}

// Bound properties write through to the child; own values live on the view.
TEST_F(CustomView, ExposedPropertiesReadAndWrite) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    view->setValue_forKey("World"_ns, "heading"_ns);
    EXPECT_EQ(text(label(view, "title")->text().get()), "World");
    EXPECT_EQ(text(view->valueForExposedProperty("heading"_ns).get()), "World");

    EXPECT_EQ(dynamic_cast<NSNumber *>(view->valueForKey("score"_ns).get())->intValue(), 3);
    EXPECT_EQ(view->valueForKey("note"_ns).get(), NSNull::null()); // no stored initial value
    view->setValue_forKey(NSNumber::numberWithInt(9), "score"_ns);
    EXPECT_EQ(dynamic_cast<NSNumber *>(view->valueForKey("score"_ns).get())->intValue(), 9);

    uint32_t type = 99;
    EXPECT_TRUE(view->containsPropertyWithName_objCType("note"_ns, &type));
    EXPECT_EQ(type, 0u);
    EXPECT_TRUE(view->containsPropertyWithName_objCType("heading"_ns, &type));
    EXPECT_EQ(type, 23u);
    EXPECT_FALSE(view->containsPropertyWithName_objCType("nothing"_ns, &type));
    // nil removes an own value: the name is no longer an exposed property.
    view->setValue_forExposedProperty(nullptr, "note"_ns);
    EXPECT_FALSE(view->containsPropertyWithName_objCType("note"_ns, nullptr));

    // The bridge's pair for unknown script keys.
    Ref<NSDictionary> described = view->dynamicPropertyForKey("heading"_ns);
    ASSERT_TRUE(described);
    EXPECT_EQ(text(described->objectForKey("NAME"_ns)), "heading");
    EXPECT_EQ(dynamic_cast<NSNumber *>(described->objectForKey("TYPE"_ns))->intValue(), 23);
    EXPECT_FALSE(view->dynamicPropertyForKey("nothing"_ns));

    // The child itself: a new object replaces it for later reads.
    Ref<CVLabel> other = CVLabel::alloc();
    view->setValue_forKey(other, "titleView"_ns);
    EXPECT_EQ(view->valueForKey("titleView"_ns), other);
    EXPECT_EQ(view->instanceForChildID(package.id("title")), other);
}

// A child that refuses a value is a project-log entry; the host goes on.
TEST_F(CustomView, RefusedValuesAreLoggedNotRaised) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    view->setValue_forKey("x"_ns, "strictness"_ns);
    EXPECT_TRUE(logged("Unable to set value in CustomView"));
    EXPECT_TRUE(logged("strict refuses values"));
    view->setValue_forKey("Still"_ns, "heading"_ns);
    EXPECT_EQ(text(label(view, "title")->text().get()), "Still");
}

// "Load" fires once per connection; the class is the template's own.
TEST_F(CustomView, ConnectsItsTemplateClassOnce) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    Ref<PAVORuntimeInstance> host = hostRuntime();
    EXPECT_TRUE(view->connectRuntimeInstance(host));
    EXPECT_EQ(loads, 1);
    Ref<PAVORuntimeInstance> own = view->runtimeInstance();
    ASSERT_TRUE(own && own->instance());
    EXPECT_NE(own.get(), host.get());
    EXPECT_STREQ(own->instance()->instance_class->identifier, "_Card");
    EXPECT_EQ(own->instance()->xdata, static_cast<void *>(view.get()));
    EXPECT_TRUE(own->containerInited());
    EXPECT_TRUE(view->connectRuntimeInstance(own)); // the current one: nothing to do
    EXPECT_EQ(loads, 1);

    // Scripts read exposed properties as properties of the instance.
    brindle_vm_setvalue(vm, "card", brindle_value_from_object(own->instance()));
    ASSERT_TRUE(run(".function main nparam=1 ntemp=2\n  LOADG r1, \"card\"\n  LOADK r2, \"heading\"\n"
                    "  LOAD r1, r1, r2\n  RET r1\n.end\n"));
    EXPECT_EQ(describe(result), "String:Hello");

    EXPECT_TRUE(view->connectRuntimeInstance(nullptr));
    EXPECT_FALSE(view->runtimeInstance());

    Ref<PAVOCustomView> plain = make("plain");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->connectRuntimeInstance(host));
    EXPECT_TRUE(logged("(connectRuntimeInstance) Unable to retrieve class for CustomView: _Plain"));
    EXPECT_FALSE(plain->runtimeInstance());
}

// "@" properties are variables of the bound child's script instance, once the view has a script side.
TEST_F(CustomView, ScriptVariablesOfChildren) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    CVLabel *title = label(view, "title");
    giveScriptSide(title);
    view->setValue_forKey("happy"_ns, "mood"_ns);
    EXPECT_FALSE(view->valueForKey("mood"_ns)); // dropped: no script side yet

    ASSERT_TRUE(view->connectRuntimeInstance(hostRuntime()));
    view->setValue_forKey("happy"_ns, "mood"_ns);
    EXPECT_EQ(text(view->valueForKey("mood"_ns).get()), "happy");
    brindle_instance_t *instance = title->runtimeInstance()->instance();
    EXPECT_EQ(describe(instance->ivars[0]), "String:happy");
    // A mapping names another variable; there is none of that name.
    view->setValue_forKey(NSDictionary::dictionaryWithPairs({{"@mood"_ns.get(), "temper"_ns.get()}}),
                          "IVAR_MAPPING"_ns);
    EXPECT_FALSE(view->valueForKey("mood"_ns));

    brindle_vm_setaborted(vm);
    view->setIvarMapping(nullptr);
    EXPECT_FALSE(view->valueForKey("mood"_ns));
}

// Events go to the container with the argument untouched; it hears bound writes by name.
TEST_F(CustomView, PropagatesEventsToItsContainer) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->connectRuntimeInstance(hostRuntime()));
    brindle_gc_setenabled(vm, false);
    brindle_list_t *args = brindle_list_new(vm, 1);
    brindle_vm_setvalue(vm, "eventArgs", brindle_value_from_object(args));
    brindle_value_t word = brindle_string_to_value(vm, "seven", 5);
    brindle_vm_setvalue(vm, "eventWord", word);
    brindle_gc_setenabled(vm, true);
    view->propagateEvent_arg("Tapped"_ns, args); // no container: nothing
    Ref<UIView> bystander = UIView::alloc()->initWithFrame({});
    view->setContainer(bystander);
    view->propagateEvent_arg("Tapped"_ns, args); // no executeEvent:arg:view:: nothing
    Ref<CVHost> host = CVHost::alloc();
    host->initWithFrame({});
    view->setContainer(host);
    pavo::objc::send(view.get(), "propagateEvent:arg:", "Tapped"_ns.get(),
                     static_cast<brindle_object_t *>(args));
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(host->events[0].name, "Tapped");
    EXPECT_EQ(host->events[0].arg, args); // a List goes as it is
    EXPECT_EQ(host->events[0].view, view.get());
    // Any other script object is the event's one argument; null is none.
    view->propagateEvent_arg("Said"_ns, static_cast<brindle_object_t *>(word.p));
    view->propagateEvent_arg("Quiet"_ns, nullptr);
    ASSERT_EQ(host->events.size(), 3u);
    auto *said = static_cast<brindle_list_t *>(host->events[1].arg);
    ASSERT_TRUE(said);
    ASSERT_EQ(said->array.count, 1u);
    EXPECT_EQ(said->array.items[0].p, word.p);
    EXPECT_EQ(host->events[2].arg, nullptr);

    // The host hears writes of bound key paths under the exposed name.
    Ref<CVObserver> observer = CVObserver::alloc();
    host->addObserver_forKeyPath_options_context(observer, "heading"_ns, NSKeyValueObservingOptions(0),
                                                 nullptr);
    view->setValue_forKey("Seen"_ns, "heading"_ns);
    view->setValue_forKey(NSNumber::numberWithInt(1), "score"_ns); // an own value: nothing to hear
    EXPECT_EQ(observer->heard, std::vector<std::string>{"heading"});
    host->removeObserver_forKeyPath(observer, "heading"_ns);

    host = nullptr;
    EXPECT_FALSE(view->container()); // held weakly
}

// Visual children are the built controls; a non-visual child is made once.
TEST_F(CustomView, ChildrenForScripts) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->instanceForChildID(package.id("box")).get(), view->subviewList()[1].get());
    Ref<NSObject> fade = view->instanceForChildID(package.id("fade"));
    ASSERT_TRUE(dynamic_cast<PAVOAnimation *>(fade.get()));
    EXPECT_EQ(view->instanceForChildID(package.id("fade")), fade);
    EXPECT_FALSE(view->instanceForChildID(package.id("plain")));
    EXPECT_FALSE(view->instanceForChildID(99999));
}

// A copy builds controls of its own and carries a clone of the script instance.
TEST_F(CustomView, CopiesShareNoControls) {
    Ref<PAVOCustomView> view = make();
    ASSERT_TRUE(view);
    view->setIdentifier("row-3"_ns);
    view->setAlpha(0.5);
    view->layer()->setCornerRadius(6);
    view->setValue_forKey("Changed"_ns, "heading"_ns);
    ASSERT_TRUE(view->connectRuntimeInstance(hostRuntime()));
    Ref<UIGestureRecognizer> tap = UIGestureRecognizer::alloc()->initWithTarget_action(nullptr, SEL());

    view->addGestureRecognizer(tap);
    Ref<PAVOCustomView> copy = pavo::objc::cast<PAVOCustomView>(view->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->customViewTemplateID(), view->customViewTemplateID());
    EXPECT_EQ(text(copy->identifier().get()), "row-3");
    EXPECT_EQ(copy->alpha(), 0.5);
    EXPECT_EQ(copy->layer()->cornerRadius(), 6);
    EXPECT_EQ(copy->frame().size.width, 200);
    ASSERT_EQ(copy->subviewList().size(), 3u);
    EXPECT_NE(copy->subviewList()[0].get(), view->subviewList()[0].get());
    EXPECT_EQ(text(copy->valueForKey("heading"_ns).get()), "Hello"); // from the template again
    ASSERT_TRUE(copy->runtimeInstance());
    brindle_instance_t *clone = copy->runtimeInstance()->instance();
    EXPECT_EQ(clone, copy->brindleInstance());
    EXPECT_NE(clone, view->runtimeInstance()->instance());
    EXPECT_EQ(clone->xdata, static_cast<void *>(copy.get()));
    EXPECT_EQ(clone->instance_class, view->runtimeInstance()->instance()->instance_class);
    // The recognizers move with each copy and end on the last one made.
    EXPECT_TRUE(view->gestureRecognizerList().empty());
    ASSERT_EQ(copy->gestureRecognizerList().size(), 1u);
    EXPECT_EQ(tap->view().get(), copy.get());
    Ref<PAVOCustomView> second = pavo::objc::cast<PAVOCustomView>(copy->copy());
    ASSERT_TRUE(second);
    EXPECT_TRUE(copy->gestureRecognizerList().empty());
    EXPECT_EQ(tap->view().get(), second.get());
}

} // namespace custom_view_test
