// Script events of data sets as a running app hears them: objects made by
// the factory through Runtime.create and the shipped description, their
// closures run on the main queue in the order the data set reports.
#include "data_script_fixture.h"

#include "data/PAVOGridDataSet.h"
#include "platform/foundation/NSNull.h"

namespace dataset_events_test {

using data_test::callOn;
using data_test::createInto;
using data_test::json;
using data_test::jsonText;
using data_test::program;
using data_test::recordingClass;

const char *kProject = R"({"objects": [
  {"ref": "sales", "name": "Sales", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOGridDataSet"},
   "table": {"columns": ["name", "amount"], "rows": [["apples", 7], ["pears", 9]]}},
  {"ref": "pic1", "name": "I1", "type": "LOGICAL_IMAGE", "parent": "assets"},
  {"ref": "icons", "name": "Icons", "type": "GROUP", "parent": "assets", "children": [
    {"ref": "pic3", "name": "I3", "type": "LOGICAL_IMAGE"}]}
]})";

class DataSetEvents : public data_test::DataScript {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        openProject(kProject);
    }
};

// A grid's run is synchronous: "DidFinish" has run when run() returns; a
// "NewValue" queued after one fired at once comes later, with its value converted.
TEST_F(DataSetEvents, GridRunFinishesAtOnceAndNewValueArrivesInOrder) {
    ASSERT_TRUE(run(program(recordingClass("Sales"),
                            createInto(package.id("sales"), "Sales", "sales") + callOn("sales", "run"))))
        << last_error();
    EXPECT_EQ(log(), "DidFinish;");
    Ref<PAVOGridDataSet> grid = native<PAVOGridDataSet>("sales");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->rows(), 2);
    EXPECT_EQ(jsonText(grid->valueForBaseKeyPath_row_keyPath(nullptr, 1, "amount"_ns)), "\"9\"");

    grid->queueNewValue(json(R"({"k": [1, 2]})"));
    grid->fireNewValue(nullptr);
    EXPECT_EQ(log(), "DidFinish;NewValue;");
    EXPECT_TRUE(brindle_value_isnull(global("last")));
    data_test::drainMainQueue();
    EXPECT_EQ(log(), "DidFinish;NewValue;NewValue;");
    EXPECT_EQ(describe(global("last")).rfind("Map:", 0), 0u) << describe(global("last"));
}

// "DidStart" at once, the walk on the data set's queue, then "DidFinish" and
// the listeners on the main queue; a second run while walking starts nothing.
TEST_F(DataSetEvents, AssetsRunStartsOnceAndFinishesOnTheMainQueue) {
    ASSERT_TRUE(run(program(recordingClass("Pictures"), ""))) << last_error();
    Ref<NSObject> made = project->dataSet()->objectWithID(2);
    auto *assets = dynamic_cast<PAVOAssetsDataSet *>(made.get());
    ASSERT_TRUE(assets);
    brindle_value_t cls = global("Pictures");
    brindle_instance_t *instance = brindle_instance_new(vm, BRINDLE_AS_CLASS(cls));
    ASSERT_TRUE(runtime_wrap_native_object_instance(vm, assets, 2, instance));

    assets->run();
    assets->run();
    EXPECT_EQ(log(), "DidStart;");
    EXPECT_TRUE(assets->isRunning());
    pavo::dispatch::RunLoop::main().runUntil([&] { return log() != "DidStart;"; });
    EXPECT_EQ(log(), "DidStart;DidFinish;");
    EXPECT_FALSE(assets->isRunning());
    EXPECT_EQ(assets->rowsForBaseKeyPath("Assets.Icons"_ns), 1);
}

// A table the grid cannot read fails the run: "DidFail", the reason in
// errorMessage, listeners of code 2 with the "GridDataSet" error, no value.
class DataSetFailure : public data_test::DataScript {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        openProject(R"({"objects": [
          {"ref": "sales", "name": "Sales", "type": "DATA_SOURCE", "parent": "globals",
           "properties": {"CLASS": "PAVOGridDataSet"}}],
          "sql": ["DROP TABLE CoreTableDataValues"]})");
    }
};

TEST_F(DataSetFailure, GridOverAMissingTableFailsWithItsReason) {
    ASSERT_TRUE(run(program(recordingClass("Sales"),
                            createInto(package.id("sales"), "Sales", "sales") + callOn("sales", "run"))))
        << last_error();
    EXPECT_EQ(log(), "DidFail;");
    EXPECT_NE(brindle_test_text(global("failure")).find("no such table"), std::string::npos)
        << describe(global("failure"));
    Ref<PAVOGridDataSet> grid = native<PAVOGridDataSet>("sales");
    ASSERT_TRUE(grid && grid->error());
    EXPECT_EQ(grid->error()->domain()->utf8(), "GridDataSet");
    EXPECT_EQ(grid->error()->code(), 1); // SQLITE_ERROR
    EXPECT_FALSE(grid->value());
    EXPECT_EQ(grid->rows(), 0);
}

} // namespace dataset_events_test
