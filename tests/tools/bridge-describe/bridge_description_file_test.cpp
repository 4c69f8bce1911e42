// The committed description file, loaded by the application's loader, gives
// scripts the classes the registry describes.
#include "app/PAVOApplication.h"
#include "bridge_describe.h"
#include "brindle/core_call_util.h"
#include "kit/PAVOGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSString.h"

#include <gtest/gtest.h>

namespace {

// Keeps the loader's reports instead of showing them.
class DescribedApp : public PAVOApplication {
    PAVO_OBJC_CLASS(DescribedApp, PAVOApplication)
  public:
    DescribedApp() = default;
    std::vector<std::string> reports;
    // A missing message is still recorded, so a report without text cannot pass for no report.
    void displayAlertWithTitle_message(NSString *, NSString *message) override {
        reports.push_back(message ? message->UTF8String() : "<nil>");
    }
    void closeApp(NSObject *) override {}
};

} // namespace

PAVO_OBJC_REGISTER(DescribedApp)

namespace {

// Each test gets a VM whose script classes were loaded through the application. The helpers build
// a short assembly program, run it and turn its result into text that can be compared.
class DescriptionFileRun : public BrindleProgramTest {
  protected:
    Ref<DescribedApp> app;
    std::string previousBundle;

    void SetUp() override {
        // The base goes first because the steps below hand its vm to the bridge and the
        // application.
        BrindleProgramTest::SetUp();
        pavo::bridge_describe::loadClasses();
        bridge_register_objc_class(vm);
        app = DescribedApp::alloc();
        app->setVm(vm);
        UIApplication::setSharedApplication(app);
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
        // The bundle path is shared by the whole process, so it is copied before it changes and
        // TearDown puts it back.
        previousBundle = NSBundle::mainBundle()->bundlePath()->UTF8String();
        NSBundle::setMainBundlePath(PAVO_SOURCE_DIR "/resources");
        // Comes last: the loader needs the VM, the registered classes and the bundle path set
        // above.
        app->bridgeLoadUIKitClasses();
    }
    void TearDown() override {
        NSBundle::setMainBundlePath(previousBundle);
        brindle_vm_setdata(vm, nullptr);
        UIApplication::setSharedApplication(nullptr);
        BrindleProgramTest::TearDown();
        // The application keeps its VM pointer until the base has finished tearing down; the
        // fixture's Ref keeps the application itself alive that long.
        app->setVm(nullptr);
    }

    // "Kind:text", "Instance:<script class>" for a native object, or "!" and the error.
    std::string outcome(const std::string &program) {
        // Clears errors left by an earlier program, so last_error speaks of this one.
        errors = {};
        if (!run(program)) return "!" + last_error();
        // Instances that carry native data are named by their class's identifier, which here is
        // the native name: a "Rect" reads as "Instance:PAVORect". Anything else takes the base
        // fixture's form, such as "Float:320".
        if (brindle_value_isinstance(result) && BRINDLE_AS_INSTANCE(result)->xdata) {
            brindle_class_t *c = BRINDLE_AS_INSTANCE(result)->instance_class;
            return std::string("Instance:") + (c && c->identifier ? c->identifier : "?");
        }
        return describe(result);
    }
    std::string call(const std::string &recv, const std::string &method,
                     const std::vector<std::string> &args = {}) {
        // The tests write "G:r" for the global that make stored as r, and a leading dot, as in
        // ".width", to read a property.
        return outcome(core_call_program(recv, method, args, ""));
    }
    // Constructs a script class with constant arguments and keeps the instance as a global.
    std::string make(const std::string &global, const std::string &cls,
                     const std::vector<std::string> &args) {
        // r1 holds the class, r2 a NULL ahead of the arguments, and the arguments start at r3. For
        // a Rect with four arguments ntemp is 6, covering r1 to r6, and CALL counts 5: the NULL
        // and the four. The result replaces the class in r1.
        std::string p = ".function main nparam=1 ntemp=" + std::to_string(args.size() + 2) +
                        "\n  LOADG r1, \"" + cls + "\"\n  LOADK r2, NULL\n";
        for (size_t i = 0; i < args.size(); ++i)
            p += "  LOADK r" + std::to_string(i + 3) + ", " + args[i] + "\n";
        p += "  CALL r1, r1, " + std::to_string(args.size() + 1) + "\n  STOREG r1, \"" + global +
             "\"\n  RET r1\n.end\n";
        return outcome(p);
    }
    std::string store(const std::string &global, const std::string &key, const std::string &value) {
        // Reads the key back after writing it, so the outcome shows what the object now holds:
        // storing 10 in x answers "Float:10".
        return outcome(".function main nparam=1 nlocal=2 ntemp=2\n  LOADG r1, \"" + global +
                       "\"\n  LOADK r2, \"" + key + "\"\n  LOADK r3, " + value +
                       "\n  STORE r3, r1, r2\n  LOAD r3, r1, r2\n  RET r3\n.end\n");
    }
};

TEST_F(DescriptionFileRun, EveryDescribedClassIsAScriptClassUnderItsName) {
    EXPECT_TRUE(app->reports.empty()) << app->reports.front();
    // Describes the registry afresh and looks up each entry among the classes loaded from the
    // file, so an exposed class the file lacks fails here. Classes that only the file has are not
    // looked for.
    auto d = pavo::bridge_describe::describe(pavo::bridge_describe::exposedClasses());
    Ref<NSObject> root = NSJSONSerialization::JSONObjectWithData_options(NSData::fromBytes(d.json).get(), 0);
    auto *entries = dynamic_cast<NSArray *>(root.get());
    ASSERT_TRUE(entries);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_GT(entries->count(), 0u);
    for (NSUInteger i = 0; i < entries->count(); ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(entries->objectAtIndex(i));
        ASSERT_TRUE(entry);
        auto *name = dynamic_cast<NSString *>(entry->objectForKey(NSString::fromUTF8("name").get()));
        auto *id = dynamic_cast<NSString *>(entry->objectForKey(NSString::fromUTF8("identifier").get()));
        ASSERT_TRUE(name);
        SCOPED_TRACE(name->UTF8String());
        std::string script = id ? id->UTF8String() : name->UTF8String();
        brindle_value_t g = global(script.c_str());
        ASSERT_TRUE(brindle_value_isclass(g));
        // The script class must point at the very native class registered under that name; a
        // matching name alone is not enough.
        EXPECT_EQ(BRINDLE_AS_CLASS(g)->xdata,
                  static_cast<void *>(pavo::objc::classNamed(name->UTF8String())));
        EXPECT_EQ(app->classExposedNameByRealName(name)->UTF8String(), script);
    }
}

TEST_F(DescriptionFileRun, ScriptsMakeAndDriveGeometryValues) {
    ASSERT_EQ(make("r", "Rect", {"0", "20", "320", "44.5"}), "Instance:PAVORect");
    EXPECT_EQ(call("G:r", ".width"), "Float:320");
    EXPECT_EQ(call("G:r", "String"), "String:{{0, 20}, {320, 44.5}}");
    EXPECT_EQ(store("r", "x", "10"), "Float:10");
    // x is 10 after the store and the width is 320, so the middle is 10 + 320 / 2 = 170. The
    // rectangle now spans 10 to 330 and 20 to 64.5, which holds the point (12, 30) used next.
    EXPECT_EQ(call("G:r", "midX"), "Float:170");
    ASSERT_EQ(make("p", "Point", {"12", "30"}), "Instance:PAVOPoint");
    EXPECT_EQ(call("G:r", "containsPoint", {"G:p"}), "Bool:true");
    EXPECT_EQ(call("G:r", "rectWithOffset", {"G:p"}), "Instance:PAVORect");
    // result is still that of the call just above, so this must follow it directly. A rectangle
    // made by native code has to get the same script class as one made by a script.
    EXPECT_EQ(brindle_value_isinstance(result) ? BRINDLE_AS_INSTANCE(result)->instance_class : nullptr,
              BRINDLE_AS_CLASS(global("Rect")));
    // Members of the shared base are reached through each value class.
    EXPECT_EQ(call("G:p", ".stringValue"), "String:{12, 30}");
    // The arguments go in as top, left, bottom, right, so bottom is the third.
    EXPECT_EQ(make("e", "EdgeInsets", {"1", "2", "3", "4"}), "Instance:PAVOEdgeInsets");
    EXPECT_EQ(call("G:e", ".bottom"), "Float:3");
}

TEST_F(DescriptionFileRun, DescribedDefaultsAndClassMethodsReachNativeCode) {
    // The options are left out and take their described default of 0; "a+" matches the runs "aa"
    // and "aaa".
    EXPECT_EQ(call("G:RegEx", "countMatches", {"\"a+\"", "\"aa b aaa\""}), "Int:2");
    // Option 1 ignores case, so "A" matches both letters of "aa".
    EXPECT_EQ(call("G:RegEx", "countMatches", {"\"A\"", "\"aa\"", "1"}), "Int:2");
    // The initializer takes the item before the section, so 3 is the item and 1 the section.
    ASSERT_EQ(make("ip", "IndexPath", {"3", "1"}), "Instance:NSIndexPath");
    EXPECT_EQ(call("G:ip", ".section"), "Int:1");
    EXPECT_EQ(call("G:ip", ".item"), "Int:3");
    EXPECT_EQ(call("G:RegEx", "countMatches", {"\"a\""}),
              "!Unable to call countMatches because of missing parameters (passed 1, required 3)");
}

} // namespace

namespace {

TEST_F(DescriptionFileRun, ColoursAndFontsArriveAsInstancesOfTheirScriptClasses) {
    // The script names are asked of the application, so the test holds whatever names the
    // description gives these classes.
    std::string color = app->classExposedNameByRealName(NSString::fromUTF8("UIColor").get())->UTF8String();
    std::string font = app->classExposedNameByRealName(NSString::fromUTF8("UIFont").get())->UTF8String();
    ASSERT_TRUE(brindle_value_isclass(global(color.c_str())));
    ASSERT_TRUE(brindle_value_isclass(global(font.c_str())));
    EXPECT_EQ(call("G:" + color, "redColor"), "Instance:UIColor");
    EXPECT_EQ(brindle_value_isinstance(result) ? BRINDLE_AS_INSTANCE(result)->instance_class : nullptr,
              BRINDLE_AS_CLASS(global(color.c_str())));
    ASSERT_EQ(call("G:" + font, "systemFontOfSize", {"12"}), "Instance:UIFont");
    // Makes the font and reads its size in one program. r3 gets the method, r4 the class as
    // receiver and r5 the size, so CALL counts 2; the font then replaces the method in r3.
    EXPECT_EQ(
        outcome(".function main nparam=1 nlocal=1 ntemp=4\n  LOADG r1, \"" + font +
                "\"\n  LOADK r2, \"systemFontOfSize\"\n  LOAD r3, r1, r2\n  MOVE r4, r1\n  LOADK r5, 12\n"
                "  CALL r3, r3, 2\n  LOADK r2, \"pointSize\"\n  LOAD r3, r3, r2\n  RET r3\n.end\n"),
        "Float:12");
}

} // namespace
