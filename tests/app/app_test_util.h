// A machine with the bridge installed and a recording application object as
// the shared application, whose machine it is. The main bundle points at a
// scratch folder, so a test writes the description file it loads; system-log
// lines are captured.
#pragma once

#include "../brindle/core_call_util.h"
#include "app/PAVOApplication.h"
#include "app_test_classes.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDictionary.h"
#include "project/SystemLog.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOGradient.h"
#include "views/PAVOImageBuffer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Records alerts, log messages and closes instead of showing or doing them,
// and the classes it allocates for the bridge.
class RecordingApp : public PAVOApplication {
    PAVO_OBJC_CLASS(RecordingApp, PAVOApplication)
  public:
    RecordingApp() = default;
    struct Alert {
        std::string title, message;
    };
    std::vector<Alert> alerts;
    std::vector<std::string> logged;
    std::vector<std::string> allocated; // class names given to allocByClass:
    int closes = 0;

    Ref<NSObject> allocByClass(Class cls) override {
        allocated.push_back(cls ? cls->name() : "<nil>");
        return PAVOApplication::allocByClass(cls);
    }

    void displayAlertWithTitle_message(NSString *title, NSString *message) override {
        alerts.push_back({title ? title->utf8() : "<nil>", message ? message->utf8() : "<nil>"});
    }
    void logMessage(const char *message) override { logged.push_back(message ? message : "<null>"); }
    void closeApp(NSObject *) override { ++closes; }
};

class AppTest : public BrindleProgramTest {
  protected:
    Ref<RecordingApp> app;
    std::filesystem::path bundle;
    std::string previousBundle;
    std::unique_ptr<pavo::project::SystemLogCapture> capture;

    void SetUp() override {
        BrindleProgramTest::SetUp();
        // The shipped description names the view values; a player links them, and so does this test.
        (void)PAVOGradient::class_();
        (void)PAVOImageBuffer::class_();
        (void)PAVOCustomView::class_();
        bridge_register_objc_class(vm);
        app = RecordingApp::alloc();
        app->setVm(vm);
        UIApplication::setSharedApplication(app);
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        bundle = std::filesystem::temp_directory_path() / ("pavo-app-" + std::to_string(getpid()) + "-" +
                                                           info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(bundle);
        std::filesystem::create_directories(bundle);
        previousBundle = NSBundle::mainBundle()->bundlePath()->utf8();
        NSBundle::setMainBundlePath(bundle.string());
        capture = std::make_unique<pavo::project::SystemLogCapture>();
    }

    void TearDown() override {
        capture.reset();
        NSBundle::setMainBundlePath(previousBundle);
        UIApplication::setSharedApplication(nullptr);
        BrindleProgramTest::TearDown();
        app->setVm(nullptr);
        std::filesystem::remove_all(bundle);
    }

    void writeResource(const std::string &name, const std::string &bytes) {
        std::ofstream(bundle / name, std::ios::binary) << bytes;
    }

    // Writes the description file and loads it.
    void loadDescription(const std::string &json) {
        writeResource("pavo.brindlebridge", json);
        app->bridgeLoadUIKitClasses();
    }

    std::vector<std::string> logLines() const { return capture->lines(); }

    // The loader's reports: alert texts, each checked to carry the runtime-error title.
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        for (const RecordingApp::Alert &a : app->alerts) {
            EXPECT_EQ(a.title, "Runtime Error") << a.message;
            out.push_back(a.message);
        }
        return out;
    }

    brindle_class_t *scriptClass(const char *name) {
        brindle_value_t g = global(name);
        return brindle_value_isclass(g) ? BRINDLE_AS_CLASS(g) : nullptr;
    }

    // Runs a program; "Kind:text", "Instance:<script class>" for a native object, or "!" and the error.
    std::string outcome(const std::string &program) {
        errors = {};
        bool ok = run(program);
        if (!ok) return "!" + last_error();
        if (brindle_value_isinstance(result) && BRINDLE_AS_INSTANCE(result)->xdata) {
            brindle_class_t *c = BRINDLE_AS_INSTANCE(result)->instance_class;
            return std::string("Instance:") + (c && c->identifier ? c->identifier : "?");
        }
        return describe(result);
    }
    std::string call(const std::string &recv, const std::string &method,
                     const std::vector<std::string> &args) {
        return outcome(core_call_program(recv, method, args, ""));
    }
};
