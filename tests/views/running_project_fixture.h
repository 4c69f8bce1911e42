// A machine with the bridge and "Runtime", the shared application running a
// fixture project, on the virtual clock: what the tests that make controls
// from a project's design objects start from.
#pragma once

#include "../brindle/brindle_test_util.h"
#include "../project/project_fixture.h"

#include "app/PAVOApplication.h"
#include "bridge/PAVORuntime.h"
#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"

namespace views_test {

class RunningProjectTest : public BrindleProgramTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVOApplication> app;
    Ref<PAVORuntime> runtime;

    // Writes the package of `description` (in a folder of that name) and runs `program`.
    void start(const char *description, const char *folder, const char *program) {
        pavo::dispatch::useVirtualClock();
        bridge_register_objc_class(vm);
        app = PAVOApplication::alloc();
        app->setVm(vm);
        UIApplication::setSharedApplication(app);
        runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
        package = project_test::makePackage(description, folder);
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
        ASSERT_TRUE(run(program)) << last_error();
    }
    void TearDown() override {
        pavo::dispatch::RunLoop::main().runUntilIdle();
        if (app) app->setProject(nullptr);
        UIApplication::setSharedApplication(nullptr);
        project = nullptr;
        BrindleProgramTest::TearDown();
        if (app) app->setVm(nullptr);
    }
};

} // namespace views_test
