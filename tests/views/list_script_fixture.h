// What the script tests of the collection view, the page container and the
// carousel share: a running app on a fixture project (the application
// object, a runtime over the test's machine, a key window), a grid data set,
// script instances paired with native objects and kept in globals, and the
// global "log" the scripts write to.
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

#include <string>

namespace list_script_fixture {

class ListScriptTest : public BrindleProgramTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVOApplication> app;
    Ref<PAVORuntime> runtime;
    Ref<UIWindow> window;

    // The project description, the program and the package's folder name.
    void start(const char *description, const char *program, const char *name) {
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
        ASSERT_TRUE(run(program)) << last_error();
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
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
