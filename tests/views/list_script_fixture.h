// What the script tests of the lists (table, collection view, page
// container, carousel) and of the chart control share: a running app on a
// fixture project (the application object, a runtime over the test's
// machine, a key window), a grid data set, script instances paired with
// native objects and kept in globals, lists shown bound to rows, and the
// global "log" the scripts write to, with the program text that fills it.
#pragma once

#include "../brindle/brindle_test_util.h"
#include "../project/project_fixture.h"

#include "app/PAVOApplication.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "data/PAVOInMemoryDataSet.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProjectControls.h"
#include "views/PAVOCustomView.h"

#include <string>

namespace list_script_fixture {

// The program's "main": "log" (and "empty", which clearLog() restores) start empty.
inline constexpr const char *kLogMain = R"(
.function main nparam=1 ntemp=1
  LOADK r1, ""
  STOREG r1, "log"
  STOREG r1, "empty"
  RET0
.end
)";

// A list's handler of the event "Tapped" that a cell's template passes on
// with one argument x, after which come the cell and `positions` numbers:
// appends "tapped:<x>:<last number>|" to "log" and keeps the cell in the
// global `keep`.
inline std::string tappedHandler(int positions, const char *keep) {
    const int n = 3 + positions;
    const std::string a = "r" + std::to_string(n), b = "r" + std::to_string(n + 1),
                      c = "r" + std::to_string(n + 2), last = "r" + std::to_string(2 + positions);
    auto append = [&](const std::string &reg) {
        return "    LOADK " + c + ", \"\"\n    ADD " + c + ", " + c + ", " + reg + "\n    ADD " + a + ", " +
               a + ", " + c + "\n";
    };
    auto literal = [&](const std::string &text) {
        return "    LOADK " + b + ", \"" + text + "\"\n    ADD " + a + ", " + a + ", " + b + "\n";
    };
    return "  .function Tapped nparam=" + std::to_string(n) + " ntemp=3\n    LOADG " + a + ", \"log\"\n" +
           literal("tapped:") + append("r1") + literal(":") + append(last) + literal("|") + "    STOREG " +
           a + ", \"log\"\n    STOREG r2, \"" + keep + "\"\n    RET0\n  .end\n";
}

class ListScriptTest : public BrindleProgramTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVOApplication> app;
    Ref<PAVORuntime> runtime;
    Ref<UIWindow> window;

    // The project description, the program and the package's folder name.
    void start(const char *description, const std::string &program, const char *name) {
        ASSERT_NO_FATAL_FAILURE(openApp(description, name));
        ASSERT_TRUE(run(program)) << last_error();
        openWindow();
    }
    // The running app on the fixture project, before its program runs.
    void openApp(const char *description, const char *name) {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        app = PAVOApplication::alloc();
        app->setVm(vm);
        UIApplication::setSharedApplication(app);
        runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
        package = project_test::makePackage(description, name);
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
    }
    // The key window, 320 x 480, with a background colour when one is given.
    void openWindow(UIColor *background = nullptr) {
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        if (background) window->setBackgroundColor(background);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        if (window) window->setHidden(YES);
        window = nullptr;
        idle();
        pavo::uikit::resetInputState();
        if (app) app->setProject(nullptr);
        UIApplication::setSharedApplication(nullptr);
        project = nullptr;
        BrindleProgramTest::TearDown();
        if (app) app->setVm(nullptr);
    }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }

    // A grid of `rows` rows: column A "a<n>", column B "b<n>".
    static Ref<PAVOInMemoryDataSet> grid(NSInteger rows) {
        Ref<PAVOInMemoryDataSet> ds = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(rows, 2);
        for (NSInteger r = 0; r < rows; ++r) {
            ds->setValue_forRow_column(NSString::fromUTF8("a" + std::to_string(r)), r, 0);
            ds->setValue_forRow_column(NSString::fromUTF8("b" + std::to_string(r)), r, 1);
        }
        return ds;
    }
    // Pairs a native object with a new instance of a script class, kept in a global.
    Ref<PAVORuntimeInstance> pair(NSObject *object, const char *className, const char *keep) {
        brindle_gc_setenabled(vm, false);
        brindle_instance_t *instance = brindle_instance_new(vm, BRINDLE_AS_CLASS(global(className)));
        EXPECT_TRUE(
            runtime_wrap_native_object_instance(vm, object, pavo::bridge::objectIDOf(object), instance));
        brindle_vm_setvalue(vm, keep, brindle_value_from_object(instance));
        brindle_gc_setenabled(vm, true);
        return runtime_instance_of(object);
    }
    void forget(const char *keep) { brindle_vm_setvalue(vm, keep, brindle_value_from_null()); }
    // The fixture object made by the controls factory, as the app makes it.
    template <class T> Ref<T> make(const char *ref) {
        Ref<NSObject> made = project->controls()->newInstanceOf_runtime(package.id(ref), nullptr);
        return Ref<T>(dynamic_cast<T *>(made.get()));
    }
    // The fixture list `ref` paired with an instance of `scriptClass` (kept
    // in "listInstance"); with `templateRef`, an instance of that template
    // connected to the list's runtime instance becomes the list's
    // `cellView`, kept in "templateInstance" as the script that set it would.
    template <class T>
    Ref<T> scriptedList(const char *ref, const char *scriptClass, const char *templateRef = nullptr) {
        Ref<T> list = make<T>(ref);
        EXPECT_TRUE(list);
        if (!list) return list;
        Ref<PAVORuntimeInstance> ri = pair(list, scriptClass, "listInstance");
        if constexpr (requires(T * t, PAVOCustomView * v) { t->setCellView(v); }) {
            if (!templateRef) return list;
            Ref<PAVOCustomView> cellView = make<PAVOCustomView>(templateRef);
            EXPECT_TRUE(cellView && cellView->connectRuntimeInstance(ri));
            if (!cellView || !cellView->runtimeInstance()) return list;
            brindle_vm_setvalue(vm, "templateInstance",
                                brindle_value_from_object(cellView->runtimeInstance()->instance()));
            list->setCellView(cellView);
        }
        return list;
    }
    // Shows a list in the window bound to a grid of `rows` rows (unbound for
    // 0), lets the throttled reload run and, with `layOut`, lays it out.
    template <class L> Ref<PAVOInMemoryDataSet> showWith(const L &list, NSInteger rows, bool layOut = true) {
        window->addSubview(list);
        Ref<PAVOInMemoryDataSet> ds = rows ? grid(rows) : nullptr;
        if (ds) list->setDataSet(ds);
        advance(0.5);
        if (layOut) list->layoutIfNeeded();
        return ds;
    }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    void clearLog() {
        brindle_gc_setenabled(vm, false);
        brindle_vm_setvalue(vm, "log", global("empty"));
        brindle_gc_setenabled(vm, true);
    }
    static std::string text(NSObject *o) {
        auto *s = dynamic_cast<NSString *>(o);
        return s ? s->utf8() : "<nil>";
    }
    // A script List holding one Int, as a template's script passes an event on.
    brindle_list_t *argsList(int64_t value) {
        brindle_gc_setenabled(vm, false);
        brindle_list_t *list = brindle_list_new(vm, 0);
        brindle_array_push(list->array, brindle_value_from_int(value));
        brindle_vm_setvalue(vm, "pendingArgs", brindle_value_from_object(list));
        brindle_gc_setenabled(vm, true);
        return list;
    }
};

} // namespace list_script_fixture
