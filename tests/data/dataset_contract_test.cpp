// The data-set contract on its own: key paths into trees and grids, keys and
// their saved form, the run-once flag, and listeners called by arity, in
// order, at once or queued on the main queue.
#include "../project/project_fixture.h"
#include "data_test_util.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVODataSet.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProjectCache.h"

namespace dataset_contract_test {

using data_test::json;
using data_test::jsonText;

// A tree data set whose value the test sets.
class DCTree : public PAVODataSet {
    PAVO_OBJC_CLASS(DCTree, PAVODataSet)
  public:
    DCTree() = default;
    // Makes the base class navigate the value by key path instead of asking for rows and columns
    // as it does for DCGrid.
    BOOL treeData() const override { return YES; }
};
PAVO_OBJC_REGISTER(DCTree)

// A grid with the columns x and y; cell (r, c) holds the number 10 r + c.
class DCGrid : public PAVODataSet {
    PAVO_OBJC_CLASS(DCGrid, PAVODataSet)
  public:
    DCGrid() = default;
    NSInteger rowCount = 4;
    NSInteger rows() override { return rowCount; }
    NSInteger columns() override { return 2; }
    // Null for a column outside 0 and 1 marks an unknown column, as distinct from an empty name.
    Ref<NSObject> nameForColumn(NSInteger c) override {
        return c == 0 ? Ref<NSObject>("x"_ns) : c == 1 ? Ref<NSObject>("y"_ns) : nullptr;
    }
    Ref<NSObject> valueForRow_column(NSInteger r, NSInteger c) override {
        // Row -1 is the header row and answers with the column's name; other rows outside 0 to
        // rowCount - 1 give null. Cell (3, 1) is 10 * 3 + 1 = 31, the number the grid test looks
        // for.
        if (r == -1) return nameForColumn(c);
        return r >= 0 && r < rowCount && c >= 0 && c < 2 ? NSNumber::numberWithInteger(10 * r + c) : nullptr;
    }
};
PAVO_OBJC_REGISTER(DCGrid)

// Records its calls as "one", "two=<value>"; "none" takes no argument and must never be called.
class DCListener : public NSObject {
    PAVO_OBJC_CLASS(DCListener, NSObject)
  public:
    DCListener() = default;
    // Ties selector names to member functions. The colons must match the number of parameters,
    // since listeners are called by arity: "two:value:" takes the sender and the value, "one:" a
    // single object, "none" nothing.
    static void registerClass(pavo::objc::ClassBuilder<DCListener> &b) {
        b.method("one:", &DCListener::one)
            .method("two:value:", &DCListener::two_value)
            .method("none", &DCListener::none);
    }
    void one(NSObject *) { calls.push_back("one"); }
    void two_value(NSObject *, NSObject *v) {
        // Recorded before onCall runs, so the call is still noted when the hook removes this
        // listener. A null value is written as "two=nil".
        calls.push_back("two=" + jsonText(v));
        if (onCall) onCall();
    }
    void none() { calls.push_back("none"); }
    std::vector<std::string> calls;
    // Lets a test run code in the middle of a delivery, for instance to remove listeners or to
    // note the order across several of them.
    std::function<void()> onCall;
};
PAVO_OBJC_REGISTER(DCListener)

class DCObserver : public NSObject {
    PAVO_OBJC_CLASS(DCObserver, NSObject)
  public:
    DCObserver() = default;
    int changes = 0;
    void observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *, NSDictionary *,
                                                        void *) override {
        ++changes;
    }
};
PAVO_OBJC_REGISTER(DCObserver)

class DataSetContract : public ::testing::Test {
  protected:
    // Runs before each test so that queued work depends on the virtual clock and an explicit
    // drain, not on real time.
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        main_queue_mark();
    }
    // Runs what is still queued, so that a block left by one test does not fire during the next.
    void TearDown() override { data_test::drainMainQueue(); }
    // Builds a tree from JSON text. The value is set directly and no run is started, so the data
    // set is idle when a test receives it.
    static Ref<DCTree> tree(const std::string &value) {
        Ref<DCTree> t = DCTree::alloc();
        t->init();
        t->setValue(json(value));
        return t;
    }
};

// Components select dictionary entries, "[n]" array elements; anything else on an array misses.
TEST_F(DataSetContract, BrowsingFollowsDictionariesAndBracketIndexes) {
    // The same component can mean different things: "[1]" is an index on the list but an ordinary
    // key on the outer dictionary. "a.b" gives 5 because the walk reaches a number, which has
    // nothing to descend into, and answers with that number; "missing.x" gives nil because the
    // walk already fails at its first component.
    Ref<NSObject> value = json(R"({"list": [10, 20], "[1]": "key", "a": 5, "d": {"e": [{"f": "deep"}]}})");
    struct Case {
        const char *path, *expected;
    } cases[] = {
        {"list.[1]", "20"},   {"list.[2]", "nil"},  {"list.2", "nil"},  {"list.[x]", "nil"},
        {"list.[-1]", "nil"}, {"[1]", "\"key\""},   {"a.b", "5"},       {"d.e.[0].f", "\"deep\""},
        {"missing.x", "nil"}, {"list.[[1]]", "20"}, {"list.[]", "nil"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonText(PAVODataSet::browseValue_withKeyPath(value, NSString::fromUTF8(c.path))),
                  c.expected)
            << c.path;
    // A key path that is not a string selects nothing, and an empty string yields no key list at
    // all.
    EXPECT_FALSE(PAVODataSet::browseValue_withKeyPath(value, NSNumber::numberWithInt(1)));
    EXPECT_FALSE(PAVODataSet::keysFromKeyPath(""_ns));
    // An empty component between two dots is kept as an empty key, so the positions of the others
    // do not shift.
    EXPECT_EQ(jsonText(PAVODataSet::keysFromKeyPath("a..b"_ns)), R"(["a","","b"])");
}

// Only a bracketed decimal integer is an index.
TEST_F(DataSetContract, ArrayIndexNeedsBothBrackets) {
    // The brackets only mark an index and do not check its range: "[-2]" parses to -2, and the
    // lookup has to reject it, as "list.[-1]" does in the browsing test. Extra brackets are
    // tolerated, so "[[7]]" gives 7.
    struct Case {
        const char *key;
        NSInteger index;
    } cases[] = {{"[3]", 3},
                 {"3", PAVODataSet::kArrayIndexNotFound},
                 {"[3", PAVODataSet::kArrayIndexNotFound},
                 {"", PAVODataSet::kArrayIndexNotFound},
                 {"[-2]", -2},
                 {"[x]", PAVODataSet::kArrayIndexNotFound},
                 {"[]", PAVODataSet::kArrayIndexNotFound},
                 {"[[7]]", 7}};
    for (const Case &c : cases)
        EXPECT_EQ(PAVODataSet::arrayIndexFromKey(NSString::fromUTF8(c.key)), c.index) << c.key;
}

TEST_F(DataSetContract, TreeRowsCountTheArrayAtTheBasePath) {
    Ref<DCTree> t = tree(R"({"items": [{"a": 1}, {"a": 2}], "empty": [], "one": {"b": 2}})");
    // The row count separates three cases: an array gives its length, 0 when empty; any other
    // value found gives 1; a path that finds nothing gives -1. A null path means the whole value,
    // here a dictionary, so 1.
    EXPECT_EQ(t->rowsForBaseKeyPath("items"_ns), 2);
    EXPECT_EQ(t->rowsForBaseKeyPath("empty"_ns), 0);
    EXPECT_EQ(t->rowsForBaseKeyPath("one"_ns), 1);
    EXPECT_EQ(t->rowsForBaseKeyPath("none"_ns), -1);
    EXPECT_EQ(t->rowsForBaseKeyPath(nullptr), 1);
    EXPECT_EQ(t->rows(), 1);
    // A row selects an element of an array base; a non-array base answers every row alike.
    EXPECT_EQ(jsonText(t->valueForBaseKeyPath_row_keyPath("items"_ns, 1, "a"_ns)), "\"2\"");
    // Row 7 is accepted because "one" is a dictionary and the row is not used. The 2 comes back as
    // the string "2", since this accessor turns numbers into text.
    EXPECT_EQ(jsonText(t->valueForBaseKeyPath_row_keyPath("one"_ns, 7, "b"_ns)), "\"2\"");
    // On an array base the row does matter, and -1 selects no element.
    EXPECT_EQ(jsonText(t->valueForBaseKeyPath_row_keyPath("items"_ns, -1, "a"_ns)), "nil");
}

TEST_F(DataSetContract, GridRowsReadByColumnNameWithNumbersAsText) {
    Ref<DCGrid> g = DCGrid::alloc();
    g->init();
    // The name "y" is matched to column 1 and cell (3, 1) is 31, returned as text. The unknown
    // name "z" gives nil.
    EXPECT_EQ(jsonText(g->valueForBaseKeyPath_row_keyPath(nullptr, 3, "y"_ns)), "\"31\"");
    EXPECT_EQ(jsonText(g->valueForBaseKeyPath_row_keyPath(nullptr, 3, "z"_ns)), "nil");
    // A grid has no nesting, so the base path is ignored and the count is that of rows().
    EXPECT_EQ(g->rowsForBaseKeyPath("anything"_ns), 4);
    // "value.y" reads the last row; "value" alone is the property.
    g->setValue(NSNumber::numberWithInt(4));
    // With four rows the last index is 3, so the answer is 31; the value set just above plays no
    // part in it. Only the bare key "value" on the next line reads that 4, and other keys such as
    // "running" reach the ordinary property.
    EXPECT_EQ(jsonText(g->valueForKeyPath("value.y"_ns)), "\"31\"");
    EXPECT_EQ(jsonText(g->valueForKeyPath("value"_ns)), "4");
    EXPECT_EQ(jsonText(g->valueForKeyPath("running"_ns)), "false");
    EXPECT_EQ(jsonText(g->currentKeysForBaseKeyPath(nullptr)), R"(["x","y"])");
    // Keys are derived from a value only for trees; a grid takes its keys from the column names.
    EXPECT_FALSE(g->getOnlyKeysFromValue(json(R"({"a": 1})")));
}

TEST_F(DataSetContract, TreeValuePathsAreReadUnconverted) {
    Ref<DCTree> t = tree(R"({"a": {"b": 5}})");
    // The result is the number 5, not the text "5" that valueForBaseKeyPath_row_keyPath would
    // give. Code that needs the original type has to use this route.
    EXPECT_EQ(jsonText(t->valueForKeyPath("value.a.b"_ns)), "5");
}

// Skeletons keep the nesting with null leaves; array paths follow first elements.
TEST_F(DataSetContract, KeysAndArrayPathsDescribeTheTree) {
    // Only the first element describes an array, so "z" from the second does not appear. The root
    // itself is the one array here, and its path is the empty string.
    Ref<DCTree> list = tree(R"([{"a": 1, "b": {"c": 2}}, {"z": 0}])");
    EXPECT_EQ(jsonText(list->currentKeysForBaseKeyPath(nullptr)), R"({"a":null,"b":{"c":null}})");
    EXPECT_EQ(jsonText(list->keyPathsForArrayValues()), R"([""])");
    // A bare value has no keys of its own, so it is offered under the single key "value".
    EXPECT_EQ(jsonText(tree(R"("text")")->currentKeysForBaseKeyPath(nullptr)), R"(["value"])");
    Ref<DCTree> nested = tree(R"({"items": [{"tags": ["x"], "n": 1}], "flat": 3})");
    // The path to the inner array goes through "[0]", the first element of "items". In the
    // skeleton below, an array of plain values becomes [null], while "flat" is no array and yields
    // no path.
    EXPECT_EQ(jsonText(nested->keyPathsForArrayValues()), R"(["items","items.[0].tags"])");
    EXPECT_EQ(jsonText(nested->currentKeysForBaseKeyPath("items"_ns)), R"({"n":null,"tags":[null]})");
    // Without arrays the result is nil rather than an empty list, so callers need a null check.
    EXPECT_FALSE(tree(R"({"flat": 3})")->keyPathsForArrayValues());
}

TEST_F(DataSetContract, RunOnceRunsUntilAStopOfARunningDataSet) {
    Ref<DCTree> t = tree("{}");
    // The first runOnce starts the run and returns true; the second finds the flag set and returns
    // false. Stopping the running set clears the flag and marks it cancelled, and the next
    // successful runOnce removes that mark again.
    EXPECT_TRUE(t->runOnce());
    EXPECT_TRUE(t->isRunning());
    EXPECT_FALSE(t->runOnce());
    t->stop();
    EXPECT_TRUE(t->isCancelled());
    EXPECT_FALSE(t->isRunning());
    EXPECT_TRUE(t->runOnce());
    EXPECT_FALSE(t->isCancelled());
    // Stopping an idle data set leaves the flag set.
    Ref<DCTree> idle = tree("{}");
    // Sets the flag without starting a run. Since nothing is running, stop() neither clears the
    // flag nor marks the set cancelled, and runOnce keeps refusing until setRunOnce(NO) clears it.
    idle->setRunOnceFlag();
    idle->stop();
    EXPECT_FALSE(idle->runOnce());
    EXPECT_FALSE(idle->isCancelled());
    idle->setRunOnce(NO);
    EXPECT_TRUE(idle->runOnce());
}

// Two arguments or one by the action's arity, never an action of other arity; a duplicate is called twice.
TEST_F(DataSetContract, ListenersAreCalledByArityInOrder) {
    Ref<DCTree> t = tree("{}");
    Ref<DCListener> l = DCListener::alloc();
    t->addTarget_action_forEvent(l, SEL("two:value:"), PAVODataSetEventNewValue);
    t->addTarget_action_forEvent(l, SEL("one:"), PAVODataSetEventNewValue);
    t->addTarget_action_forEvent(l, SEL("two:value:"), PAVODataSetEventNewValue);
    t->addTarget_action_forEvent(l, SEL("none"), PAVODataSetEventNewValue);
    t->addTarget_action_forEvent(l, SEL("one:"), PAVODataSetEventRunFinished);
    t->addTarget_action_forEvent(nullptr, SEL("one:"), PAVODataSetEventNewValue);
    t->addTarget_action_forEvent(l, SEL(), PAVODataSetEventNewValue);
    // Seven registrations leave five records: the null target and the empty selector are dropped.
    // "none" is stored although its arity keeps it from being called, so this count is not the
    // number of calls to expect.
    EXPECT_EQ(t->listenerCount(), 5u);
    // NO delivers before returning, so the calls can be compared at once. The listener for
    // RunFinished stays silent because the event is a different one.
    t->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, NSNumber::numberWithInt(3),
                                                     NO);
    EXPECT_EQ(l->calls, (std::vector<std::string>{"two=3", "one", "two=3"}));
}

TEST_F(DataSetContract, QueuedCallsRunOnTheMainQueueOneBlockEach) {
    Ref<DCTree> t = tree("{}");
    Ref<DCListener> a = DCListener::alloc(), b = DCListener::alloc();
    t->addTarget_action_forEvent(a, SEL("two:value:"), PAVODataSetEventRunFailed);
    t->addTarget_action_forEvent(b, SEL("two:value:"), PAVODataSetEventRunFailed);
    std::vector<std::string> order;
    a->onCall = [&] { order.push_back("a"); };
    b->onCall = [&] { order.push_back("b"); };
    // YES only queues the calls: order is still empty on the next line and fills when the queue is
    // drained. The hooks hold order by reference, so the drain has to happen while it is in scope.
    t->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, "boom"_ns, YES);
    EXPECT_TRUE(order.empty());
    data_test::drainMainQueue();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

// A listener that leaves while being called does not disturb the others; a listener that went is skipped.
TEST_F(DataSetContract, CallsWorkOnASnapshotAndSkipTargetsThatWent) {
    Ref<DCTree> t = tree("{}");
    Ref<DCListener> a = DCListener::alloc(), b = DCListener::alloc();
    t->addTarget_action_forEvent(a, SEL("two:value:"), PAVODataSetEventNewValue);
    t->addTarget_action_forEvent(b, SEL("two:value:"), PAVODataSetEventNewValue);
    {
        // The inner block drops the last reference to this target while its record stays behind.
        // The data set does not keep its targets alive, so whoever registers a listener must hold
        // it for as long as it should be called.
        Ref<DCListener> gone = DCListener::alloc();
        t->addTarget_action_forEvent(gone, SEL("two:value:"), PAVODataSetEventNewValue);
    }
    // The first listener removes the second and then itself. The second is still called once,
    // because the delivery goes through the list as it was when it began.
    a->onCall = [&] {
        t->removeTarget_action_forEvent(b, SEL("two:value:"), PAVODataSetEventNewValue);
        t->removeTarget_action_forEvent(a, SEL("two:value:"), PAVODataSetEventNewValue);
    };
    t->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, nullptr, NO);
    EXPECT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(b->calls, (std::vector<std::string>{"two=nil"}));
    // The one record left belongs to the target that went away: it is skipped when calling but
    // still counted.
    EXPECT_EQ(t->listenerCount(), 1u);
}

TEST_F(DataSetContract, LastListenerLeavingStopsARunningDataSetOnly) {
    Ref<DCTree> t = tree("{}");
    Ref<DCListener> l = DCListener::alloc();
    t->addTarget_action_forEvent(l, SEL("one:"), PAVODataSetEventRunFinished);
    t->addTarget_action_forEvent(l, SEL("one:"), PAVODataSetEventRunFailed);
    t->runOnce();
    // One listener remains after this, so the run goes on. Removing that one stops the set as
    // stop() would: it is marked cancelled and its flag is cleared, which is why the next runOnce
    // succeeds.
    t->removeTarget_action_forEvent(l, SEL("one:"), PAVODataSetEventRunFinished);
    EXPECT_TRUE(t->isRunning());
    t->removeTarget_action_forEvent(l, SEL("one:"), PAVODataSetEventRunFailed);
    EXPECT_FALSE(t->isRunning());
    EXPECT_TRUE(t->isCancelled());
    EXPECT_TRUE(t->runOnce());
    // Idle: removing listeners changes nothing else.
    t->stop();
    // The set is idle again with its flag set by hand. Removing a listener that is no longer
    // registered must leave that flag alone, so runOnce still refuses.
    t->setRunOnceFlag();
    t->removeTarget_action_forEvent(l, SEL("one:"), PAVODataSetEventRunFailed);
    EXPECT_FALSE(t->runOnce());
}

TEST_F(DataSetContract, ActionRecordsAreEqualByTargetActionAndEvent) {
    Ref<DCListener> l = DCListener::alloc(), other = DCListener::alloc();
    auto make = [](NSObject *t, const char *sel, NSInteger e) {
        return PAVODataSetAction::actionWithTarget_andSelector_forEvents(t, SEL(sel), e);
    };
    // Two separate records are equal when all three parts match; the following lines change one
    // part at a time. Comparison with an object of another class is simply false.
    EXPECT_TRUE(make(l, "one:", 1)->isEqual(make(l, "one:", 1)));
    EXPECT_FALSE(make(l, "one:", 1)->isEqual(make(other, "one:", 1)));
    EXPECT_FALSE(make(l, "one:", 1)->isEqual(make(l, "one:", 2)));
    EXPECT_FALSE(make(l, "one:", 1)->isEqual(make(l, "two:value:", 1)));
    EXPECT_FALSE(make(l, "one:", 1)->isEqual(l));
}

// Bindings observe "value" and are told of every change.
TEST_F(DataSetContract, ValueChangesReachKeyValueObservers) {
    Ref<DCTree> t = tree("1");
    Ref<DCObserver> o = DCObserver::alloc();
    t->addObserver_forKeyPath_options_context(o, "value"_ns, NSKeyValueObservingOptionNew, nullptr);
    t->setValue(NSNumber::numberWithInt(2));
    // Setting through the key must notify once, just as the direct setter does. A total of 2 shows
    // that neither way is silent and that neither is counted twice.
    t->setValue_forKey(NSNumber::numberWithInt(3), "value"_ns);
    EXPECT_EQ(o->changes, 2);
    // Unregistered while both objects are still alive, before the test's references go.
    t->removeObserver_forKeyPath(o, "value"_ns);
}

TEST_F(DataSetContract, RunTimeDataSetTakesItsPropertiesAndIgnoresUnknownKeys) {
    Ref<NSObject> parent = NSObject::alloc();
    Ref<DCTree> t = DCTree::alloc();
    // Builds a data set with no project behind it, as a running program may do. "value" is
    // applied, "mystery" is passed over without an error, and the ID stays kNoObjectID because
    // there is no stored object to point to.
    t->initWithProject_parent_properties(
        nullptr, parent, pavo::objc::cast<NSDictionary>(json(R"({"value": [1], "mystery": 2})")));
    EXPECT_EQ(t->parent().get(), parent.get());
    EXPECT_EQ(jsonText(t->value()), "[1]");
    EXPECT_EQ(t->projectObjectID(), pavo::bridge::kNoObjectID);
    EXPECT_EQ(t->rows(), 1);
    // The message is nil until an error is set, and afterwards contains the error's own text.
    EXPECT_FALSE(t->errorMessage());
    t->setError(NSError::make("X"_ns, 3, "went wrong"));
    EXPECT_NE(t->errorMessage()->utf8().find("went wrong"), std::string::npos);
}

// ---- saved keys, with a project ----

class DataSetKeys : public DataSetContract {
  protected:
    project_test::Package package;
    Ref<MKProject> project;
    void SetUp() override {
        // The base part comes first so that the clock and the main queue are in place before the
        // project is opened.
        DataSetContract::SetUp();
        package = project_test::makePackage(R"({"objects": [
          {"ref": "set", "name": "Set", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "DCTree", "mystery": 1}},
          {"ref": "grid", "name": "Grid", "type": "DATA_SOURCE", "parent": "globals", "properties": {"CLASS": "DCGrid"}},
          {"ref": "owner", "name": "Owner", "type": "GENERIC_OBJECT", "parent": "globals",
           "properties": {"CLASS": "DCTree"}, "children": [
            {"ref": "child", "name": "Child", "type": "GENERIC_CHILD", "properties": {"CLASS": "DCTree"}}]}
        ]})");
        project = project_test::open(package.path);
        ASSERT_TRUE(project);
    }
    // Makes a new object on each call instead of asking the project's cache. Two results for the
    // same ref are separate objects that share only what is stored in the project, which is how
    // the tests tell saved keys from live data.
    template <class T> Ref<T> made(const char *ref) {
        Ref<T> object = T::alloc();
        object->initWithProject_objectID(project, package.id(ref));
        return object;
    }
};

TEST_F(DataSetKeys, SavedKeysDescribeTheLastRunAndServeBeforeData) {
    Ref<DCTree> t = made<DCTree>("set");
    EXPECT_FALSE(t->savedKeys());
    t->setValue(json(R"([{"name": "a", "tags": [{"t": 1}]}])"));
    t->saveKeys();
    // A fresh object has no data yet: consumers get the saved skeleton, the first element of an array.
    Ref<DCTree> fresh = made<DCTree>("set");
    EXPECT_EQ(jsonText(fresh->savedKeys()), R"({"name":null,"tags":[{"t":null}]})");
    // Without a value, keysForBaseKeyPath falls back to the saved skeleton. It can also descend
    // into it: for "tags" it answers with the keys of that array's first element.
    EXPECT_EQ(jsonText(fresh->keysForBaseKeyPath(nullptr)), R"({"name":null,"tags":[{"t":null}]})");
    EXPECT_EQ(jsonText(fresh->keysForBaseKeyPath("tags"_ns)), R"({"t":null})");

    Ref<DCGrid> g = made<DCGrid>("grid");
    g->saveKeys();
    // Reads the stored property directly to show where the keys live and that a grid saves a flat
    // list of column names. Deleting them makes savedKeys nil again.
    EXPECT_EQ(jsonText(project->property_of("DATASET_KEYS"_ns, package.id("grid"))), R"(["x","y"])");
    g->deleteSavedKeys();
    EXPECT_FALSE(g->savedKeys());
}

TEST_F(DataSetKeys, NothingIsSavedWithoutAnObjectIDOrWithoutKeys) {
    // This one has a project and a value with keys but no object ID, so there is nowhere to save
    // them.
    Ref<DCTree> loose = DCTree::alloc();
    loose->initWithProject_parent_properties(project, nullptr, nullptr);
    loose->setValue(json(R"({"a": 1})"));
    loose->saveKeys();
    Ref<DCTree> t = made<DCTree>("set");
    // An empty dictionary has no keys, so saving writes no property at all rather than an empty
    // one.
    t->setValue(json("{}"));
    t->saveKeys();
    EXPECT_FALSE(project->property_of("DATASET_KEYS"_ns, package.id("set")));
    EXPECT_FALSE(t->savedKeys());
}

// Loading the stored properties again discards the listeners.
TEST_F(DataSetKeys, LoadingPropertiesDiscardsListeners) {
    Ref<DCTree> t = made<DCTree>("set");
    EXPECT_EQ(t->project().get(), project.get());
    Ref<DCListener> l = DCListener::alloc();
    t->addTarget_action_forEvent(l, SEL("one:"), 1);
    // Whoever reloads a data set's properties has to register its listeners again, while the
    // object ID is the same as before.
    t->loadPropertiesFromProject_objectID(project, package.id("set"));
    EXPECT_EQ(t->listenerCount(), 0u);
    EXPECT_EQ(t->projectObjectID(), package.id("set"));
}

// A generic child's parent is its parent object, made and cached by the factory.
TEST_F(DataSetKeys, GenericChildHoldsItsParentsLiveObject) {
    // The child is made directly, but its parent is looked up through the project. It must
    // therefore be the very object the cache holds under the owner's ID, not a second copy with
    // state of its own.
    Ref<DCTree> child = made<DCTree>("child");
    ASSERT_TRUE(child->parent());
    EXPECT_EQ(child->parent().get(), project->cache()->objectByID(package.id("owner")));
    EXPECT_EQ(pavo::bridge::objectIDOf(child->parent()), package.id("owner"));
}

} // namespace dataset_contract_test
