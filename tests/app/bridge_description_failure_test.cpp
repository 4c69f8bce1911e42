// Failures of the bridge description file: each reports its message exactly
// (as a runtime-error alert) and stops where it should, keeping what was
// loaded before it.
#include "app_test_util.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"

#include <algorithm>

namespace {

// Two classes that load cleanly, to stand before and after a failing entry.
const std::string kFirst = R"({"type": "class", "name": "ATNode", "identifier": "Node"})";
// This entry stands last, so "Tool" exists afterwards only if the loader went on past the entry in
// the middle.
const std::string kLast = R"({"type": "class", "name": "ATTool", "identifier": "Tool"})";

// Puts the entry between the two good ones, which lets one load show both what was kept before it
// and whether anything after it was read.
std::string around(const std::string &entry) {
    return "[" + kFirst + ", " + entry + ", " + kLast + "]";
}

// One row of the table: a description file, the exact alerts it must cause and the state of the
// globals after the load. A "Tool" under `unloaded` means that the load stopped at the entry;
// under `loaded`, that it went on.
struct failure_case {
    const char *what;
    std::string file; // "" writes no file at all
    std::vector<std::string> reports;
    std::vector<const char *> loaded;   // globals that are classes afterwards
    std::vector<const char *> unloaded; // globals that are not
};

TEST_F(AppTest, EveryFailureReportsItsMessageAndStopsAsSpecified) {
    // Most failures end the load, but an unknown native class is reported and passed over, and a
    // class skipped by name is passed over without a report. Where a member has no usable tag, the
    // class itself is expected among the loaded ones although the load stops there: the class
    // exists before its members are read. A file that yields no array loads nothing at all.
    const std::vector<failure_case> cases = {
        {"no resource", "", {"Unable to load pavo.brindlebridge file."}, {}, {"Node"}},
        {"not UTF-8", "[\xff\xfe]", {"Unable to load pavo.brindlebridge file."}, {}, {"Node"}},
        {"top level is not an array",
         "{\"type\": \"class\", \"name\": \"ATNode\"}",
         {"Unable to load pavo.brindlebridge file."},
         {},
         {"ATNode"}},
        {"map entry",
         around(R"({"type": "map", "name": "ATLeaf"})"),
         {"Map/Enum unhandled case"},
         {"Node"},
         {"Tool", "ATLeaf"}},
        {"enum entry",
         around(R"({"type": "enum", "name": "ATLeaf"})"),
         {"Map/Enum unhandled case"},
         {"Node"},
         {"Tool"}},
        {"other type",
         around(R"({"type": "struct", "name": "ATLeaf"})"),
         {"Unhandled case while loading JSON bridge file."},
         {"Node"},
         {"Tool"}},
        {"entry without type",
         around(R"({"name": "ATLeaf"})"),
         {"Unhandled case while loading JSON bridge file."},
         {"Node"},
         {"Tool"}},
        {"entry that is not an object",
         around("7"),
         {"Unhandled case while loading JSON bridge file."},
         {"Node"},
         {"Tool"}},
        {"superclass described later",
         around(R"({"type": "class", "name": "ATLeaf", "identifier": "Leaf", "super": "Later"})"),
         {"Unable to find superClass Later for class: ATLeaf"},
         {"Node"},
         {"Leaf", "Tool"}},
        {"superclass that is not a class",
         around(R"({"type": "class", "name": "ATLeaf", "super": "notAClass"})"),
         {"Unable to find superClass notAClass for class: ATLeaf"},
         {"Node"},
         {"ATLeaf", "Tool"}},
        {"class pair without a name",
         around(R"({"type": "class", "identifier": "Nameless"})"),
         {"Unable to allocate class (null)."},
         {"Node"},
         {"Nameless", "Tool"}},
        {"native class unknown",
         around(R"({"type": "class", "name": "ATMissing", "identifier": "Missing"})"),
         {"Unable to locate class ATMissing in objc runtime."},
         {"Node", "Tool"},
         {"Missing"}},
        // The old web view's name loads as the platform's web view.
        {"renamed native class",
         around(R"({"type": "class", "name": "UIWKWebView"})"),
         {},
         {"Node", "Tool", "WKWebView"},
         {"UIWKWebView"}},
        {"property without tag",
         around(R"({"type": "class", "name": "ATLeaf", "identifier": "Leaf", "var": [{"name": "weight"}]})"),
         {"Tag cannot be nil (in class ATLeaf)"},
         {"Node", "Leaf"},
         {"Tool"}},
        {"property tag of no kind",
         around(R"({"type": "class", "name": "ATLeaf", "var": [{"name": "weight", "tag": [11]}]})"),
         {"Tag cannot be nil (in class ATLeaf)"},
         {"Node"},
         {"Tool"}},
        // -1 wraps, and 1e300 saturates, to the value that means "no tag".
        {"property tag -1",
         around(R"({"type": "class", "name": "ATLeaf", "var": [{"name": "weight", "tag": -1}]})"),
         {"Tag cannot be nil (in class ATLeaf)"},
         {"Node"},
         {"Tool"}},
        {"property tag 1e300",
         around(R"({"type": "class", "name": "ATLeaf", "var": [{"name": "weight", "tag": 1e300}]})"),
         {"Tag cannot be nil (in class ATLeaf)"},
         {"Node"},
         {"Tool"}},
        {"parameter without tag",
         around(R"({"type": "class", "name": "ATLeaf", "identifier": "Leaf",
                    "function": [{"name": "adoptParent:", "params": [{"value": "x"}]}]})"),
         {"Tag cannot be nil (in class ATLeaf)"},
         {"Node", "Leaf"},
         {"Tool"}},
        {"parameter that is not an object",
         around(
             R"({"type": "class", "name": "ATLeaf", "function": [{"name": "adoptParent:", "params": [23]}]})"),
         {"Tag cannot be nil (in class ATLeaf)"},
         {"Node"},
         {"Tool"}},
        {"class skipped by name",
         around(R"({"type": "class", "name": "PAVOMSSQLClient", "identifier": "Sql"})"),
         {},
         {"Node", "Tool"},
         {"Sql", "PAVOMSSQLClient"}},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already run SetUp once, so each row first takes that state down and
        // then builds a new machine, application and scratch folder. The last row leaves a
        // complete set for the framework's own TearDown.
        TearDown();
        SetUp();
        // Serves the row whose superclass names a global that is not a class. It is set again for
        // each row because the machine is new each time.
        brindle_vm_setvalue(vm, "notAClass", brindle_value_from_int(5));
        // An empty text means that no file is written, which `loadDescription` could not express,
        // since it writes one whatever the text.
        if (!c.file.empty()) writeResource("pavo.brindlebridge", c.file);
        app->bridgeLoadUIKitClasses();
        // The whole list is compared, so a second report after the first one fails the row too.
        EXPECT_EQ(reports(), c.reports);
        for (const char *name : c.loaded)
            EXPECT_NE(scriptClass(name), nullptr) << name;
        // `scriptClass` answers null both for a global that does not exist and for one that holds
        // something other than a class.
        for (const char *name : c.unloaded)
            EXPECT_EQ(scriptClass(name), nullptr) << name;
    }
}

TEST_F(AppTest, UnparsableJSONReportsAndLogsTheParsersDescription) {
    // The comma before the closing bracket promises another entry that never comes, so the text is
    // valid UTF-8 but not valid JSON.
    const std::string text = "[{\"type\": \"class\",]";
    Ref<NSError> error;
    // The same text is parsed directly first, to learn the parser's own description. The test thus
    // depends on no particular wording.
    Ref<NSData> data = NSData::dataWithBytes_length(text.data(), text.size());
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData_options_error(data, 0, &error), nullptr);
    ASSERT_TRUE(error);
    std::string description = error->localizedDescription()->utf8();
    // An empty description would make the comparisons below say very little.
    ASSERT_FALSE(description.empty());

    loadDescription(text);
    EXPECT_EQ(reports(), std::vector<std::string>{description});
    // Unlike the failures in the table that reach only the alert, this one must appear once in
    // each place.
    EXPECT_EQ(logLines(), std::vector<std::string>{description});
}

TEST_F(AppTest, ReportsReachTheErrorCallbackAsRuntimeErrorsWithoutAMachine) {
    // With no application object installed, a report goes to the system log.
    UIApplication::setSharedApplication(nullptr);
    // The load is still called on the fixture's application, which holds the machine; only the way
    // of the report goes through the shared application, and that is now null.
    loadDescription(around(R"({"type": "map"})"));
    EXPECT_TRUE(app->alerts.empty());
    EXPECT_EQ(logLines(), std::vector<std::string>{"Map/Enum unhandled case"});
}

TEST_F(AppTest, UnknownClassNamesInTagsAreLoggedAndCountedAsUnfixed) {
    // Three tags name a class that does not exist: the property's, the method's result and its
    // first parameter. The number 5 needs no lookup and cannot fail.
    loadDescription(R"([{"type": "class", "name": "ATNode", "identifier": "Node",
        "var": [{"name": "parent", "tag": "ATNowhere"}],
        "function": [{"name": "repeat:times:", "tag": "$ATNowhere", "params": [{"tag": "ATNowhere"}, {"tag": 5}]}]}])");
    EXPECT_TRUE(reports().empty());
    // The first three lines come from reading the tags. Each of the three fix-ups then tries again
    // and adds a pair, the warning and the application's own line, and the count closes the list:
    // 3 + 6 + 1 lines. The warning drops the "$" of the result's tag, while the application's line
    // keeps it.
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "Warning class ATNowhere not found",
                              "Warning class ATNowhere not found",
                              "Warning class ATNowhere not found",
                              "Warning class ATNowhere not found",
                              "PAVOApplication: class ATNowhere not found",
                              "Warning class ATNowhere not found",
                              "PAVOApplication: class $ATNowhere not found",
                              "Warning class ATNowhere not found",
                              "PAVOApplication: class ATNowhere not found",
                              "3 error(s) cannot be fixed in bridgeLoadUIKitClasses",
                          }));
    // The members are bound all the same, with tag 0.
    brindle_class_t *node = scriptClass("Node");
    // Ends the test before the lookups below would be given a null class.
    ASSERT_NE(node, nullptr);
    EXPECT_NE(bridge_property_lookup(node, "parent"), nullptr);
    EXPECT_EQ(bridge_property_type(node, "parent"), 0u);
    EXPECT_TRUE(app->bridgedClasses()->count() == 0);
}

TEST_F(AppTest, AFailureAfterUnresolvedTagsRunsNoFixUpAndCountsThemAll) {
    // The first entry leaves one tag waiting for its fix-up, and the second entry then ends the
    // load.
    loadDescription(R"([{"type": "class", "name": "ATNode", "var": [{"name": "parent", "tag": "ATNowhere"}]},
                        {"type": "enum"}])");
    EXPECT_EQ(reports(), std::vector<std::string>{"Map/Enum unhandled case"});
    // A fix-up would have added a second warning and a line starting with "PAVOApplication:".
    // Neither is there, yet the waiting tag is still counted.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Warning class ATNowhere not found",
                                                    "1 error(s) cannot be fixed in bridgeLoadUIKitClasses"}));
}

TEST_F(AppTest, AReplacedMemberTakesItsFixUpAlong) {
    // The first "title" is freed when the second replaces it; its fix-up must
    // not reach the freed record.
    loadDescription(R"([{"type": "class", "name": "ATNode", "var": [
        {"name": "title", "tag": "ATNowhere"}, {"name": "title", "tag": "ATElsewhere"}],
        "function": [{"name": "repeat:times:", "identifier": "r", "params": [{"tag": "ATNowhere"}, {"tag": 5}]},
                     {"name": "repeat:times:", "identifier": "r", "params": [{"tag": 23}, {"tag": 5}]}]}])");
    std::vector<std::string> lines = logLines();
    ASSERT_FALSE(lines.empty());
    // Of the fix-ups noted while reading, only that of the second "title" is left. The second "r"
    // has numbers for tags and needs none, so the count is 1 and not 3.
    EXPECT_EQ(lines.back(), "1 error(s) cannot be fixed in bridgeLoadUIKitClasses");
    // Only the application's own lines are counted, since they come from fix-ups; the warnings for
    // the replaced members were already logged while reading and stay in the list.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PAVOApplication: class ATElsewhere not found"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PAVOApplication: class ATNowhere not found"), 0);
}

TEST_F(AppTest, FixUpsOnlyReachRecordsOfTheCurrentLoad) {
    // Built by hand in the shape of a fix-up entry: the kind of record, a pointer to it and the
    // class name still to be resolved.
    Ref<NSMutableDictionary> forged = NSMutableDictionary::dictionary();
    // Stands where a property record would be, but no load created it; its value shows whether
    // anything was written through the pointer.
    int dummy = 0;
    forged->setObject_forKey(NSNumber::numberWithInt(1), "_TYPE"_ns);
    forged->setObject_forKey(NSValue::valueWithPointer(&dummy), "_VALUE"_ns);
    forged->setObject_forKey("ATTool"_ns, "_TAG"_ns);
    // ATTool is a real class, so the name is no reason to fail. The refusal has to come from the
    // pointer, which belongs to no record of the load.
    EXPECT_FALSE(app->fixJSONBridge(forged));
    EXPECT_EQ(dummy, 0);
    // With a name that cannot be resolved the answer is the same, whatever the pointer.
    forged->setObject_forKey("ATNowhere"_ns, "_TAG"_ns);
    EXPECT_FALSE(app->fixJSONBridge(forged));
    // A record type that is neither a property nor a method is nothing to do.
    forged->setObject_forKey("ATTool"_ns, "_TAG"_ns);
    forged->setObject_forKey(NSNumber::numberWithInt(9), "_TYPE"_ns);
    // True means that nothing is left to fix, although the pointer is still the unknown one: the
    // kind is looked at before it matters.
    EXPECT_TRUE(app->fixJSONBridge(forged));
}

TEST_F(AppTest, WithoutAMachineNothingIsLoaded) {
    // The description written next is a good one, so an empty result can only come from the
    // missing machine. It is not reported as a failure.
    app->setVm(nullptr);
    loadDescription("[" + kFirst + "]");
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(app->exposedClassNames()->count(), 0u);
    app->setVm(vm);
}

} // namespace
