// The application object's bridge parts: classes by tag, exposed names, the
// reports through a machine's delegate record, the error callback's alerts,
// resource files for the machine, and the description file the project ships.
#include "app_test_util.h"

#include "kit/NSDataPAVOKit.h"
#include "kit/NSDate_PAVOKit.h"
#include "kit/NSString_PAVOKit.h"
#include "kit/NSURL_PAVOKit.h"
#include "kit/PAVOGeometry.h"
#include "kit/PAVOKit.h"
#include "kit/PAVORegEx.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"

#include <cstdlib>

namespace {

TEST_F(AppTest, ClassesByTagAndExposedNames) {
    // ATTool is named as the tag of "parent" before its own entry comes, so the tag has to be
    // resolved after the whole list is read.
    loadDescription(
        R"([{"type": "class", "name": "ATNode", "identifier": "Node", "var": [{"name": "parent", "tag": "ATTool"}]},
                        {"type": "class", "name": "ATLeaf"},
                        {"type": "class", "name": "ATTool", "identifier": "Tool"}])");
    ASSERT_TRUE(reports().empty());
    struct tag_case {
        bridge_type_tag tag;
        Class expect;
    };
    // The one class named as a tag gets 100, so 101 has no class yet. 17 answers null here because
    // its class depends on the value, as the next test shows.
    for (const tag_case &c : std::vector<tag_case>{{100, ATTool::class_()},
                                                   {101, nullptr},
                                                   {23, NSString::class_()},
                                                   {22, NSNumber::class_()},
                                                   {29, PAVORect::class_()},
                                                   {17, nullptr},
                                                   {0, nullptr},
                                                   {99, nullptr}})
        EXPECT_EQ(app->classByTag(c.tag), c.expect) << c.tag;

    struct name_case {
        const char *native, *exposed;
    };
    // The lookup climbs the superclasses: ATLeafVariant is not listed, ATLeaf is, so the search
    // ends there and never reaches "Node". With nothing found, the name comes back as it was
    // given, even when no such class exists.
    for (const name_case &c : std::vector<name_case>{
             {"ATNode", "Node"},
             {"ATLeaf", "ATLeaf"},        // listed without an identifier
             {"ATLeafVariant", "ATLeaf"}, // not listed: its nearest listed superclass
             {"ATTool", "Tool"},
             {"NSString", "NSString"}, // nothing listed in its chain
             {"NoSuchClass", "NoSuchClass"},
         })
        EXPECT_EQ(app->classExposedNameByRealName(NSString::fromUTF8(c.native))->utf8(), c.exposed)
            << c.native;

    // ATLeafVariant neither declares nor lists "parent"; the property is described two classes up,
    // on ATNode.
    EXPECT_EQ(app->exposedPropertyNameForClass_key("ATLeafVariant"_ns, "parent"_ns)->utf8(), "parent");
    // The type is the same 100 that `classByTag` turned into ATTool above. An unknown property or
    // class gives 0, which is a tag without a class.
    EXPECT_EQ(app->exposedPropertyTypeForClass_key("ATNode"_ns, "parent"_ns), 100u);
    EXPECT_EQ(app->exposedPropertyTypeForClass_key("ATNode"_ns, "nothing"_ns), 0u);
    EXPECT_EQ(app->exposedPropertyTypeForClass_key("NoSuchClass"_ns, "parent"_ns), 0u);
}

TEST_F(AppTest, TypeToClassAndBack) {
    // Tag 17 takes the class from the value itself, so a string gives NSString, while NSNull
    // stands for no object and gives no class.
    EXPECT_EQ(PAVOApplication::type2class_value(17, "text"_ns), NSString::class_());
    EXPECT_EQ(PAVOApplication::type2class_value(17, NSNull::null()), nullptr);
    EXPECT_EQ(PAVOApplication::type2class_value(33, nullptr), nullptr);
    // No description is loaded in this test, so 100 belongs to no class, and the string passed
    // along does not change that.
    EXPECT_EQ(PAVOApplication::type2class_value(100, "text"_ns), nullptr);
    // The way back gives a number the tag 22 that `classByTag` maps to NSNumber. A date has no
    // built-in tag and gives 0.
    EXPECT_EQ(PAVOApplication::id2type(NSNumber::numberWithInt(1)), 22u);
    EXPECT_EQ(PAVOApplication::id2type(NSDate::date()), 0u);
    // The bridge reaches the same answers by selector through the shared application.
    EXPECT_EQ(pavo::objc::send<Class>(UIApplication::sharedApplication(), SEL("classByTag:"), uint32_t(24)),
              NSArray::class_());
}

TEST_F(AppTest, AllocatesUninitialisedInstances) {
    Ref<NSObject> node = app->allocByClass(ATNode::class_());
    // The assertion ends the test if the object has another type, so the static_cast below is
    // reached only with an ATNode. The null title shows that no initialiser ran.
    ASSERT_NE(dynamic_cast<ATNode *>(node.get()), nullptr);
    EXPECT_EQ(static_cast<ATNode *>(node.get())->title(), nullptr);
    EXPECT_EQ(app->allocByClass(nullptr), nullptr);
}

// ---- reports through a machine's delegate record ----

struct delegate_record {
    std::vector<std::string> log;
    // These three lists grow together, one entry for each call of the error callback, so equal
    // indexes belong to the same error.
    std::vector<std::string> errors;
    std::vector<brindle_error_type_t> types;
    std::vector<void *> xdata;
};

TEST_F(AppTest, ReportsGoThroughTheMachinesDelegateRecord) {
    delegate_record seen;
    brindle_delegate_t record = {};
    // The callbacks are plain function pointers and their lambdas can capture nothing, so the
    // lists they fill have to arrive through this pointer.
    record.xdata = &seen;
    record.log_callback = [](brindle_vm *, const char *message, void *xdata) {
        static_cast<delegate_record *>(xdata)->log.push_back(message);
    };
    record.error_callback = [](brindle_vm *, brindle_error_type_t type, const char *message,
                               brindle_error_desc_t pos, void *xdata) {
        auto *s = static_cast<delegate_record *>(xdata);
        s->errors.push_back(message);
        s->types.push_back(type);
        s->xdata.push_back(xdata);
        EXPECT_EQ(pos.lineno, 0u);
    };
    // The machine gets a pointer to the record, and the second half of the test relies on that:
    // callbacks cleared in the record must no longer be called. The record therefore has to
    // outlive the machine.
    brindle_vm *machine = brindle_vm_new(&record);
    app->reportWarning_message(machine, "careful"_ns);
    // The title reaches neither callback. The error arrives with the type BRINDLE_WARNING, so what
    // sets it apart from a warning is the callback it goes to and the closing of the application.
    app->reportError_title_message(machine, "Ignored title"_ns, "it broke"_ns);
    EXPECT_EQ(seen.log, std::vector<std::string>{"careful"});
    EXPECT_EQ(seen.errors, std::vector<std::string>{"it broke"});
    EXPECT_EQ(seen.types, std::vector<brindle_error_type_t>{BRINDLE_WARNING});
    EXPECT_EQ(seen.xdata, std::vector<void *>{&seen});
    EXPECT_EQ(app->closes, 1);

    // Without the callbacks nothing is called, and an error still closes the app.
    record.log_callback = nullptr;
    record.error_callback = nullptr;
    app->reportWarning_message(machine, "lost"_ns);
    app->reportError_title_message(machine, nullptr, "lost too"_ns);
    // A null machine has no delegate record to look in, and the warning is dropped without a call.
    app->reportWarning_message(nullptr, "no machine"_ns);
    EXPECT_EQ(seen.log.size(), 1u);
    EXPECT_EQ(seen.errors.size(), 1u);
    // The two calls of `reportError_title_message` account for both closes; none of the three
    // warnings adds one.
    EXPECT_EQ(app->closes, 2);
    brindle_vm_free(machine);
}

TEST_F(AppTest, ErrorCallbackTitlesByErrorType) {
    struct title_case {
        brindle_error_type_t type;
        const char *title;
    };
    // The last two rows have no title of their own, one being "no error" and the other a number
    // cast to the type; the alert still appears, with an empty title.
    for (const title_case &c : std::vector<title_case>{{BRINDLE_ERROR_SYNTAX, "Syntax Error"},
                                                       {BRINDLE_ERROR_SEMANTIC, "Semantic Error"},
                                                       {BRINDLE_ERROR_RUNTIME, "Runtime Error"},
                                                       {BRINDLE_ERROR_IO, "I/O Error"},
                                                       {BRINDLE_ERROR_NONE, ""},
                                                       {brindle_error_type_t(9), ""}}) {
        // Emptied for each row, so that a size of 1 below means exactly one alert for this type.
        app->alerts.clear();
        // The application travels as the callback's user data. The position 3, 4 must not show up
        // in the alert, whose text is compared whole.
        app_error_callback(nullptr, c.type, "the message", brindle_error_desc_t{3, 4, 0, 0}, app.get());
        ASSERT_EQ(app->alerts.size(), 1u) << c.title;
        EXPECT_EQ(app->alerts[0].title, c.title);
        EXPECT_EQ(app->alerts[0].message, "the message");
    }
    // A warning shows no alert: it goes to the application's log.
    app->alerts.clear();
    // Earlier rows logged nothing, so the whole list of logged lines can be compared with this one
    // message.
    app_error_callback(nullptr, BRINDLE_WARNING, "just so", brindle_error_desc_t{}, app.get());
    EXPECT_TRUE(app->alerts.empty());
    EXPECT_EQ(app->logged, std::vector<std::string>{"just so"});
    // Without user data the message goes to the system log.
    app_error_callback(nullptr, BRINDLE_ERROR_RUNTIME, "nobody listens", brindle_error_desc_t{}, nullptr);
    // With no application to ask, the capture made in SetUp is where the message can be seen.
    EXPECT_EQ(logLines(), std::vector<std::string>{"nobody listens"});
}

TEST_F(AppTest, ARuntimeErrorAlertCarriesTheScriptCallStack) {
    // Set before the program runs, so that the callback finds the recording application when the
    // error comes.
    delegate.xdata = app.get();
    delegate.error_callback = app_error_callback;
    // `main` calls `fail` with 5, and `fail` then loads the member "x" of the number 1, which is
    // the runtime error. Two frames are active at that moment.
    EXPECT_FALSE(
        run(".function fail nparam=1 ntemp=2\n  LOADK r1, 1\n  LOADK r2, \"x\"\n  LOAD r1, r1, r2\n"
            "  LOADK r2, 2\n  CALL r1, r1, 1\n  RET r1\n.end\n"
            ".function main nparam=1 ntemp=2\n  LOADG r1, \"fail\"\n  LOADK r2, 5\n  CALL r1, r1, 1\n"
            "  RET r1\n.end\n"));
    ASSERT_EQ(app->alerts.size(), 1u);
    EXPECT_EQ(app->alerts[0].title, "Runtime Error");
    const std::string &text = app->alerts[0].message;
    // The innermost frame comes first, one to a line, with its arguments' types and values. The
    // search stops after "main (" and leaves the arguments of `main` open.
    EXPECT_NE(text.find("fail (INT 5)\nmain ("), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(AppTest, TheDefaultAlertAndLogWriteSystemLogLines) {
    // A plain application is needed here, because RecordingApp overrides both methods and would
    // keep the lines from the system log.
    Ref<PAVOApplication> plain = PAVOApplication::alloc();
    plain->displayAlertWithTitle_message("Run error"_ns, "Unable to deserialize buffer."_ns);
    plain->logMessage("a line");
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"Alert \"Run error\": Unable to deserialize buffer.", "a line"}));
}

// ---- files for the machine ----

TEST_F(AppTest, LoadsBundleResourcesAsOwnedText) {
    // The length 7 is given because the text holds a zero byte; without it the string would end
    // after "abc".
    writeResource("module.brindle", std::string("abc\0def", 7));
    // The starting values differ from what a load would plausibly leave, so a written result can
    // be told from an untouched one. The file ID must still be 77 afterwards: this load does not
    // set it.
    size_t size = 99;
    uint32_t fileid = 77;
    bool isStatic = true;
    char *text = PAVOApplication::loadFile_size_fileid_isStatic_project("module.brindle", &size, &fileid,
                                                                        &isStatic, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, size), std::string("abc\0def", 7));
    // A terminator follows the 7 bytes and is not counted in the size, so the text also serves
    // callers that expect a C string.
    EXPECT_EQ(text[size], '\0');
    EXPECT_FALSE(isStatic);
    EXPECT_EQ(fileid, 77u);
    // A result that is not static belongs to the caller, who releases it with free.
    free(text);
    EXPECT_TRUE(app->alerts.empty());
}

TEST_F(AppTest, UnreadableResourcesAreIOErrors) {
    // The byte 0xff occurs in no valid UTF-8 text, so this file exists and can be read but cannot
    // become a string.
    writeResource("binary.dat", "\xff\xfe");
    std::filesystem::create_directories(bundle.parent_path() / "outside");
    // A missing file, one that is not text, a path that climbs out of the bundle and an absolute
    // path all have to end the same way.
    for (const char *name : {"missing.txt", "binary.dat", "../outside/x.txt", "/etc/hostname"}) {
        app->alerts.clear();
        size_t size = 5;
        EXPECT_EQ(
            PAVOApplication::loadFile_size_fileid_isStatic_project(name, &size, nullptr, nullptr, nullptr),
            nullptr)
            << name;
        // On failure the size keeps its old value, so a caller must test the returned pointer
        // before using it.
        EXPECT_EQ(size, 5u);
        ASSERT_EQ(app->alerts.size(), 1u) << name;
        EXPECT_EQ(app->alerts[0].title, "I/O Error");
        // The search text stops before the apostrophe of "couldn't", so either form of that
        // character passes.
        EXPECT_NE(app->alerts[0].message.find("couldn"), std::string::npos) << app->alerts[0].message;
    }
    // A null name gives null as well, and the out parameters may all be null.
    EXPECT_EQ(
        PAVOApplication::loadFile_size_fileid_isStatic_project(nullptr, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

// ---- the description file the project ships ----

TEST_F(AppTest, TheShippedDescriptionLoadsCleanlyAndDrivesItsClasses) {
    // As a host does: the kit's extensions bring their classes into the program.
    pavo::kit::installStringExtensions();
    pavo::kit::installDataExtensions();
    pavo::kit::installDateExtensions();
    pavo::kit::installURLExtensions();
    // The result is not used; the call brings the class in, as the installers above do for theirs.
    PAVORegEx::class_();
    // Replaces the scratch folder from SetUp with the project's own resources; TearDown puts the
    // earlier bundle path back.
    NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
    brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
    app->bridgeLoadUIKitClasses();
    EXPECT_EQ(reports(), std::vector<std::string>{});
    Ref<NSDictionary> names = app->exposedClassNames();
    EXPECT_GT(names->count(), 0u);
    // Entries are keyed by native name and hold the exposed name beside the members. Each exposed
    // name must also be a global class in the machine, which ties the application's table to what
    // scripts see.
    for (const auto &[native, entry] : *names) {
        auto *exposed = dynamic_cast<NSString *>(
            static_cast<NSDictionary *>(entry.get())->objectForKey("__CLASS_NAME__"_ns));
        ASSERT_NE(exposed, nullptr);
        EXPECT_NE(scriptClass(exposed->UTF8String()), nullptr) << exposed->utf8();
    }
    ASSERT_NE(scriptClass("Rect"), nullptr);
    // The call passes five values: null in the receiver's place, then 1, 2, 3 and 4. The rectangle
    // is kept in the global "r" for the calls that follow.
    EXPECT_EQ(
        outcome(".function main nparam=1 ntemp=6\n  LOADG r1, \"Rect\"\n  LOADK r2, NULL\n  LOADK r3, 1.0\n"
                "  LOADK r4, 2.0\n  LOADK r5, 3.0\n  LOADK r6, 4.0\n  CALL r1, r1, 5\n  STOREG r1, \"r\"\n"
                "  RET r1\n.end\n"),
        "Instance:PAVORect");
    // The top edge 2 plus the height 4 gives 6.
    EXPECT_EQ(call("G:r", "maxY", {}), "Float:6");
    // A rectangle made by a method arrives as an instance of the exposed class.
    EXPECT_EQ(call("G:r", "rectByUnion", {"G:r"}), "Instance:PAVORect");
    // The printed name is only the class's identifier, so the class itself is compared with the
    // global "Rect". The test for an instance comes first because the macro may be applied to
    // nothing else; any other result becomes null and fails.
    EXPECT_EQ(brindle_value_isinstance(result) ? BRINDLE_AS_INSTANCE(result)->instance_class : nullptr,
              scriptClass("Rect"));
    // The machine holds the application as a bare pointer, so the test takes it back before it
    // ends.
    brindle_vm_setdata(vm, nullptr);
}

TEST_F(AppTest, DatesCrossTheBridgeBothWaysAsTheDescribedDateClass) {
    pavo::kit::installExtensions();
    NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
    brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
    app->bridgeLoadUIKitClasses();
    ASSERT_EQ(reports(), std::vector<std::string>{});
    // A freshly bridged value is not reachable from the machine until it is stored in a global.
    // Collection stays off until both clocks have been stored.
    brindle_gc_setenabled(vm, false);
    ASSERT_NE(bridge_expose_class(vm, "ATClock"), nullptr);
    Ref<ATClock> from = ATClock::alloc(), to = ATClock::alloc();
    // 545 days after the start of 1970 is 180 days into 1971, the 30th of June. Lying in mid-year,
    // the date has the year 1971 in every time zone.
    from->setWhen(NSDate::dateWithTimeIntervalSince1970(86400.0 * 545));
    brindle_vm_setvalue(vm, "from", bridge_objc2brindle_gcsafe(vm, from, 0));
    brindle_vm_setvalue(vm, "to", bridge_objc2brindle_gcsafe(vm, to, 0));
    brindle_gc_setenabled(vm, true);

    // Native to script: the property's '@"NSDate"' tag gives an instance of "Date".
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=2\n  LOADG r1, \"from\"\n  LOADK r2, \"when\"\n"
                      "  LOAD r1, r1, r2\n  RET r1\n.end\n")
                  .rfind("Instance:", 0),
              0u);
    ASSERT_TRUE(brindle_value_isinstance(result));
    // Comparing the class pointers shows that the date arrived as the described class and not as
    // one made up for the occasion.
    EXPECT_EQ(BRINDLE_AS_INSTANCE(result)->instance_class, scriptClass("Date"));
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"from\"\n  LOADK r2, \"when\"\n"
                      "  LOAD r1, r1, r2\n  LOADK r2, \"year\"\n  LOAD r1, r1, r2\n  RET r1\n.end\n"),
              "Int:1971");
    // Script to native: the same value written to another object's date property.
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"from\"\n  LOADK r2, \"when\"\n"
                      "  LOAD r1, r1, r2\n  LOADG r3, \"to\"\n  STORE r1, r3, r2\n  RET0\n.end\n"),
              "Null:null");
    // Ends the test before the next line would use a null date.
    ASSERT_NE(to->when(), nullptr);
    // Both sides are the whole number 47088000, which a double holds exactly, so no tolerance is
    // needed.
    EXPECT_EQ(to->when()->timeIntervalSince1970(), 86400.0 * 545);
    // A value of another kind never becomes a date.
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"to\"\n  LOADK r2, \"when\"\n"
                      "  LOADK r3, 5\n  STORE r3, r1, r2\n  RET0\n.end\n"),
              "Null:null");
    // The store does not fail the program and does not leave the earlier date standing: the
    // property is set to null.
    EXPECT_EQ(to->when(), nullptr);
    brindle_vm_setdata(vm, nullptr);
}

} // namespace
