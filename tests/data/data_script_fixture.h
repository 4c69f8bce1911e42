// A running app for the data-set tests: a fixture package opened as the
// application's project, the shipped bridge description loaded, the virtual
// clock and a marked main queue. Programs make project objects with
// Runtime.create and record the events their closures hear in the global
// String "log" ("DidStart;NewValue;DidFinish;").
#pragma once

#include "../app/app_test_util.h"
#include "../project/project_fixture.h"
#include "data_test_util.h"

#include "bridge/PAVORuntime.h"
#include "data/PAVODataSet.h"
#include "kit/PAVOKit.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSFileManager.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectDataSet.h"

namespace data_test {

// A script class whose closures append their names to "log"; "NewValue" also
// keeps its argument in the global "last", "DidFail" the data set's
// errorMessage in "failure".
inline std::string recordingClass(const std::string &name) {
    auto record = [](const char *event, int nparam, const std::string &extra) {
        return std::string(".function ") + event + " nparam=" + std::to_string(nparam) +
               " ntemp=4\n  LOADG r2, \"log\"\n  LOADK r3, \"" + event +
               ";\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n" + extra + "  RET0\n.end\n";
    };
    return ".class " + name + "\n" + record("DidStart", 1, "") + record("DidFinish", 1, "") +
           record("NewValue", 2, "  STOREG r1, \"last\"\n") +
           record("DidFail", 1,
                  "  LOADK r3, \"errorMessage\"\n  LOAD r3, r0, r3\n  STOREG r3, \"failure\"\n") +
           ".end\n";
}

// Runtime.create(id, <a new instance of scriptClass>, null) into the global.
inline std::string createInto(MKObjectID id, const std::string &scriptClass, const std::string &global) {
    return "  LOADG r1, \"Runtime\"\n  LOADK r2, \"create\"\n  LOAD r1, r1, r2\n  LOADG r2, \"Runtime\"\n"
           "  LOADK r3, " +
           std::to_string(id) + "\n  LOADG r4, \"" + scriptClass +
           "\"\n  MOVE r5, r4\n  CALL r4, r4, 1\n  LOADK r5, null\n  CALL r1, r1, 4\n  STOREG r1, \"" +
           global + "\"\n";
}

// global.method() with no arguments.
inline std::string callOn(const std::string &global, const std::string &method) {
    return "  LOADG r1, \"" + global + "\"\n  LOADK r2, \"" + method +
           "\"\n  LOAD r2, r1, r2\n  MOVE r3, r1\n  CALL r2, r2, 1\n";
}

// A main that starts "log" empty and runs the body; classes come before it.
inline std::string program(const std::string &classes, const std::string &body) {
    return classes + ".function main nparam=1 ntemp=6\n  LOADK r1, \"\"\n  STOREG r1, \"log\"\n" + body +
           "  RET0\n.end\n";
}

class DataScript : public AppTest {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    Ref<PAVORuntime> runtime;

    void openProject(const std::string &description) {
        pavo::dispatch::useVirtualClock();
        main_queue_mark();
        pavo::kit::installExtensions();
        NSFileManager::setDataFolderPath(pavo_test::scratchDir("data", "folder").string());
        package = project_test::makePackage(description);
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
        app->setProject(project);
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
        app->bridgeLoadUIKitClasses();
        ASSERT_EQ(reports(), std::vector<std::string>{});
    }
    void TearDown() override {
        drainMainQueue();
        if (project) project->cache()->reset();
        app->setProject(nullptr);
        project = nullptr;
        brindle_vm_setdata(vm, nullptr);
        runtime = nullptr;
        AppTest::TearDown();
    }
    std::string log() { return brindle_test_text(global("log")); }
    template <class T> Ref<T> native(const char *name) {
        brindle_value_t g = global(name);
        if (!brindle_value_isinstance(g)) return nullptr;
        return Ref<T>(dynamic_cast<T *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(g)->xdata)));
    }
};

} // namespace data_test
