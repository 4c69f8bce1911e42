// The data sets over what the project holds: in-memory and stored grids,
// the windows of a navigation, the assets tree, and grids a script defines.
#include "data_script_fixture.h"

#include "bridge/PAVOBinding.h"
#include "data/PAVOGridDataSet.h"
#include "data/PAVONavigationDataSet.h"
#include "data/PAVOTableDataSet.h"
#include "platform/dispatch/queue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"

namespace builtin_datasets_test {

using data_test::createInto;
using data_test::jsonText;
using data_test::program;

// Keeps what listeners of codes 1 and 2 were given.
class BDListener : public NSObject {
    PAVO_OBJC_CLASS(BDListener, NSObject)
  public:
    BDListener() = default;
    // The selector strings must match those in listenTo letter for letter, because a target is
    // registered by selector and not by method pointer. Each colon stands for one argument: one
    // for completed, two for failed_value.
    static void registerClass(pavo::objc::ClassBuilder<BDListener> &b) {
        b.method("dataSetCompletedAction:", &BDListener::completed)
            .method("dataSetErrorAction:value:", &BDListener::failed_value);
    }
    // Takes the sender as its argument, so a test can check which data set reported as well as how
    // often. The thread check is an EXPECT, so a call on the wrong thread is still recorded.
    void completed(NSObject *dataSet) {
        EXPECT_TRUE(pavo::dispatch::isMainThread()) << "listeners are called on the main queue";
        finished.push_back(Ref<NSObject>(dataSet));
    }
    void failed_value(NSObject *, NSObject *e) { errors.push_back(Ref<NSObject>(e)); }
    std::vector<Ref<NSObject>> finished, errors;
    // Call this before run(): a grid reports completion inside run() itself, so a listener added
    // afterwards would miss it.
    void listenTo(PAVODataSet *set) {
        set->addTarget_action_forEvent(this, SEL("dataSetCompletedAction:"), PAVODataSetEventRunFinished);
        set->addTarget_action_forEvent(this, SEL("dataSetErrorAction:value:"), PAVODataSetEventRunFailed);
    }
};
PAVO_OBJC_REGISTER(BDListener)

// A destination of bindings.
class BDTarget : public NSObject {
    PAVO_OBJC_CLASS(BDTarget, NSObject)
  public:
    BDTarget() = default;
    // Registering the accessors under "title" is what lets a binding reach them by the path
    // "title".
    static void registerClass(pavo::objc::ClassBuilder<BDTarget> &b) {
        b.property("title", &BDTarget::title, &BDTarget::setTitle);
    }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *t) { title_ = t; }

  private:
    // Stays null until something is assigned, which lets the binding test tell "never written"
    // from a written text.
    Ref<NSString> title_;
};
PAVO_OBJC_REGISTER(BDTarget)

std::vector<std::string> column(PAVODataSet *set, NSInteger column, NSInteger fromRow, NSInteger toRow) {
    std::vector<std::string> out;
    // Both ends are included. Row -1 reads the column's name, and callers often pass one row too
    // many on purpose to show that it reads as "nil": rows -1 to 2 of a two-row grid give four
    // texts.
    for (NSInteger r = fromRow; r <= toRow; r++)
        out.push_back(jsonText(set->valueForRow_column(r, column)));
    return out;
}

// There is no zero digit, so "AA" follows "Z". One letter covers columns 0 to 25, two letters
// cover the next 26 * 26 = 676, which are 26 to 701, and 702 is the first name with three.
TEST(ColumnLetterName, CountsInBijectiveBase26) {
    struct Case {
        uint32_t column;
        const char *name;
    } cases[] = {{0, "A"},   {25, "Z"},  {26, "AA"},  {27, "AB"},
                 {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
    for (const Case &c : cases)
        EXPECT_EQ(column_letter_name(c.column), c.name) << c.column;
}

class InMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        main_queue_mark();
    }
};

// Columns without a name read as their letters, also in a grid without rows.
TEST_F(InMemory, UnnamedColumnsReadAsLettersAndCellsOutsideReadAsNothing) {
    Ref<PAVOInMemoryDataSet> grid = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(0, 3);
    ASSERT_TRUE(grid);
    // With no rows, row 0 is already outside and reads as nil, while the name in row -1 is still
    // there.
    EXPECT_EQ(column(grid, 0, -1, 0), (std::vector<std::string>{"\"A\"", "nil"}));
    EXPECT_EQ(jsonText(grid->nameForColumn(2)), "\"C\"");
    EXPECT_EQ(jsonText(grid->nameForColumn(3)), "nil");

    Ref<PAVOInMemoryDataSet> g = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(2, 2);
    g->setColumnName_forColumn("price"_ns, 1);
    g->setValue_forRow_column(NSNumber::numberWithInt(7), 1, 1);
    // The two nils differ: row 0 exists but was never set, and row 2 lies past the end.
    EXPECT_EQ(column(g, 1, -1, 2), (std::vector<std::string>{"\"price\"", "nil", "7", "nil"}));
    // Reading by key path gives the number 7 as the text "7", whereas reading by row and column
    // above keeps it a number.
    EXPECT_EQ(jsonText(g->valueForBaseKeyPath_row_keyPath(nullptr, 1, "price"_ns)), "\"7\"");
    // A null name takes the stored one away, so the column falls back to its letter.
    g->setColumnName_forColumn(nullptr, 1);
    EXPECT_EQ(jsonText(g->nameForColumn(1)), "\"B\"");
    // Writing is stricter than reading: row 2 of a two-row grid throws here, but only read as nil
    // above.
    EXPECT_THROW(g->setValue_forRow_column("x"_ns, 2, 0), NSException);
    // A negative row count is taken as 0 and still gives a usable grid.
    EXPECT_EQ(PAVOInMemoryDataSet::alloc()->initWithNRows_columns(-4, 2)->rows(), 0);
    // 2^20 rows by 2^10 columns would be 2^30 cells. The initializer refuses that size by
    // returning null, so callers have to check its result.
    EXPECT_FALSE(PAVOInMemoryDataSet::alloc()->initWithNRows_columns(1 << 20, 1 << 10));
}

// run only tells listeners, on the main queue, that the data is complete.
TEST_F(InMemory, RunTellsListenersLaterAndTouchesNoFlags) {
    Ref<PAVOInMemoryDataSet> g = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(1, 1);
    Ref<BDListener> l = BDListener::alloc();
    l->listenTo(g);
    // The run is accepted, yet isRunning stays false and the listener has heard nothing. The
    // completion arrives only once the main queue is drained.
    EXPECT_TRUE(g->runOnce());
    EXPECT_FALSE(g->isRunning());
    EXPECT_TRUE(l->finished.empty());
    data_test::drainMainQueue();
    ASSERT_EQ(l->finished.size(), 1u);
    EXPECT_EQ(l->finished[0].get(), g.get());
}

// Entries in "cells" are [row, column, value], with row -1 holding column names, while "rows"
// lists whole rows from row 0. The tests look objects up by "ref", and the order of children
// matters: it decides the row order of windows and images.
const char *kProject = R"({"objects": [
  {"ref": "names", "name": "Names", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOGridDataSet"}, "table": {"cells": [[-1, 0, "first"], [-1, 2, "third"]]}},
  {"ref": "gaps", "name": "Gaps", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOGridDataSet"}, "table": {"columns": ["n"], "cells": [[0, 0, "a"], [4, 0, "e"]]}},
  {"ref": "seven", "name": "Seven", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOGridDataSet"}, "table": {"rows": [[7, "x"]]}},
  {"ref": "split", "name": "Split", "type": "LOGICAL_NAVIGATION", "parent": "containers",
   "properties": {"CLASS": "UISplitViewController"}, "children": [
    {"ref": "w1", "name": "W1", "type": "LOGICAL_WINDOW"}, {"ref": "w2", "name": "W2", "type": "LOGICAL_WINDOW"},
    {"ref": "w3", "name": "W3", "type": "LOGICAL_WINDOW"}]},
  {"ref": "emptySplit", "name": "Empty", "type": "LOGICAL_NAVIGATION", "parent": "containers",
   "properties": {"CLASS": "UISplitViewController"}},
  {"ref": "main", "name": "Main", "type": "LOGICAL_WINDOW", "parent": "navigation"},
  {"ref": "i1", "name": "I1", "type": "LOGICAL_IMAGE", "parent": "assets"},
  {"ref": "icons", "name": "Icons", "type": "GROUP", "parent": "assets", "children": [
    {"ref": "i3", "name": "I3", "type": "LOGICAL_IMAGE"},
    {"ref": "old", "name": "Old", "type": "GROUP"}]},
  {"ref": "i2", "name": "I2", "type": "LOGICAL_IMAGE", "parent": "assets"},
  {"ref": "table", "name": "Table", "type": "DATA_SOURCE", "parent": "globals", "properties": {"CLASS": "PAVOTableDataSet"}},
  {"ref": "table2", "name": "Table2", "type": "DATA_SOURCE", "parent": "globals", "properties": {"CLASS": "PAVOTableDataSet"}}
]})";

class ProjectSets : public data_test::DataScript {
  protected:
    void SetUp() override {
        // The base setup has to come first, since openProject and every lookup through project and
        // package depend on it.
        AppTest::SetUp();
        openProject(kProject);
    }
    // An object of another class records a failure naming the ref and gives an empty Ref. The test
    // is not stopped there.
    template <class T> Ref<T> made(const char *ref) {
        Ref<NSObject> object = project->dataSet()->objectWithID(package.id(ref));
        EXPECT_TRUE(dynamic_cast<T *>(object.get())) << ref;
        return Ref<T>(dynamic_cast<T *>(object.get()));
    }
};

// Sizes are the highest stored row and column plus one; names by column, letters where none is stored.
TEST_F(ProjectSets, GridLoadsTheStoredTableAsTexts) {
    Ref<PAVOGridDataSet> names = made<PAVOGridDataSet>("names");
    EXPECT_EQ(names->columns(), 0);
    Ref<BDListener> l = BDListener::alloc();
    l->listenTo(names);
    names->run();
    ASSERT_EQ(l->finished.size(), 1u); // at once
    // The only stored cells are names in row -1, so the row count is -1 + 1 = 0. The highest
    // column is 2, which makes three columns.
    EXPECT_EQ(names->rows(), 0);
    EXPECT_EQ(names->columns(), 3);
    EXPECT_EQ(jsonText(names->currentKeysForBaseKeyPath(nullptr)), R"(["first","B","third"])");
    // After a run the names can also be read as a property of the project's object, without going
    // through the data set.
    EXPECT_EQ(jsonText(project->property_of("DATASET_KEYS"_ns, package.id("names"))),
              R"(["first","B","third"])");
    EXPECT_EQ(jsonText(names->value()), "0");

    Ref<PAVOGridDataSet> gaps = made<PAVOGridDataSet>("gaps");
    gaps->run();
    // Only rows 0 and 4 are stored. The count is 4 + 1 = 5, the rows between read as nil, and row
    // 5 is the first one outside.
    EXPECT_EQ(gaps->rows(), 5);
    EXPECT_EQ(column(gaps, 0, -1, 5),
              (std::vector<std::string>{"\"n\"", "\"a\"", "nil", "nil", "nil", "\"e\"", "nil"}));

    Ref<PAVOGridDataSet> seven = made<PAVOGridDataSet>("seven");
    seven->run();
    // The table stores 7 as a number, but the grid hands out text. Its unnamed columns answer to
    // the letters "A" and "B" in key paths.
    EXPECT_EQ(jsonText(seven->valueForRow_column(0, 0)), "\"7\"");
    EXPECT_EQ(jsonText(seven->valueForBaseKeyPath_row_keyPath(nullptr, 0, "A"_ns)), "\"7\"");
    EXPECT_EQ(jsonText(seven->valueForKeyPath("value.B"_ns)), "\"x\"");
}

TEST_F(ProjectSets, NavigationOfASplitContainerListsAllButTheFirstWindow) {
    Ref<PAVONavigationDataSet> split = PAVONavigationDataSet::alloc();
    split->initWithProject_objectID(project, package.id("split"));
    EXPECT_TRUE(split->isSplit());
    // Three windows less the first leave two, so row 0 is W2.
    EXPECT_EQ(split->rows(), 2);
    EXPECT_EQ(split->columns(), 1);
    EXPECT_EQ(column(split, 0, -1, 2), (std::vector<std::string>{"\"Name\"", "\"W2\"", "\"W3\"", "nil"}));
    EXPECT_EQ(jsonText(split->valueForRow_column(0, 1)), "nil");

    Ref<PAVONavigationDataSet> empty = PAVONavigationDataSet::alloc();
    empty->initWithProject_objectID(project, package.id("emptySplit"));
    // A container without windows must give 0 rows, not the -1 that plainly subtracting the first
    // window would give.
    EXPECT_EQ(empty->rows(), 0);
    Ref<PAVONavigationDataSet> plain = PAVONavigationDataSet::alloc();
    plain->initWithProject_objectID(project, 13);
    // Without a split no window is left out, so the first one is row 0.
    EXPECT_FALSE(plain->isSplit());
    EXPECT_EQ(column(plain, 0, 0, 0), (std::vector<std::string>{"\"Main\""}));
    // Not a navigation: the layout logs it and there are no rows.
    Ref<PAVONavigationDataSet> wrong = PAVONavigationDataSet::alloc();
    wrong->initWithProject_objectID(project, package.id("main"));
    EXPECT_EQ(wrong->rows(), 0);
}

// Folders are paths from "Assets"; a folder without images of its own has no entry.
TEST_F(ProjectSets, AssetsAreImagesByFolderPath) {
    Ref<PAVOAssetsDataSet> assets = made<PAVOAssetsDataSet>("assets");
    EXPECT_TRUE(assets->treeData());
    EXPECT_EQ(assets->rowsForBaseKeyPath("Assets"_ns), 0); // nothing before the first run
    Ref<BDListener> l = BDListener::alloc();
    l->listenTo(assets);
    assets->run();
    // Unlike a grid, this set may still be working when run() returns, so the test turns the main
    // loop until the listener is called. Reading the rows earlier could still find none.
    pavo::dispatch::RunLoop::main().runUntil([&] { return !l->finished.empty(); });
    // Only I1 and I2 lie directly in the folder. The Icons group between them is neither counted
    // nor given a row, so I2 is row 1.
    EXPECT_EQ(assets->rowsForBaseKeyPath("Assets"_ns), 2);
    EXPECT_EQ(assets->rowsForBaseKeyPath("Assets.Icons"_ns), 1);
    EXPECT_EQ(assets->rowsForBaseKeyPath("Assets.Icons.Old"_ns), 0);
    // A null base path does not stand for the root folder. It has no rows.
    EXPECT_EQ(assets->rowsForBaseKeyPath(nullptr), 0);
    EXPECT_EQ(jsonText(assets->valueForBaseKeyPath_row_keyPath("Assets"_ns, 1, "Name"_ns)), "\"I2\"");
    EXPECT_EQ(jsonText(assets->valueForBaseKeyPath_row_keyPath("Assets.Icons"_ns, 0, "Name"_ns)), "\"I3\"");
    EXPECT_EQ(jsonText(assets->valueForBaseKeyPath_row_keyPath("Assets"_ns, 2, "Name"_ns)), "nil");
    EXPECT_EQ(jsonText(assets->valueForBaseKeyPath_row_keyPath("Assets"_ns, 0, "Size"_ns)), "nil");
    EXPECT_EQ(jsonText(assets->keysForBaseKeyPath("Assets.Icons"_ns)), R"(["Image","Name"])");
    EXPECT_FALSE(assets->keysForBaseKeyPath("Assets.Icons.Old"_ns));
    // Each folder's own entry comes after its subfolders'.
    EXPECT_EQ(jsonText(assets->keyPathsForArrayValues()), R"(["Assets.Icons","Assets"])");
}

// A binding runs its source data set and copies "value.<column>" of the last row.
TEST_F(ProjectSets, BindingReadsTheLastRowOfAGridByColumnName) {
    Ref<PAVOGridDataSet> seven = made<PAVOGridDataSet>("seven");
    Ref<BDTarget> target = BDTarget::alloc();
    // Describes one end of a binding as an array that starts with the object, the key path and the
    // group. The source is in group 1 here and the destination in group 2.
    auto endpoint = [](NSObject *object, const char *path, int group) {
        return NSArray::arrayWithObjects(
            {object, NSString::fromUTF8(path).get(), NSNumber::numberWithInt(group).get(), "23"_ns.get()});
    };
    Ref<PAVOBinding> binding = PAVOBinding::alloc()->initWithActivation_src_dest(
        0, NSArray::arrayWithObjects({endpoint(seven, "value.B", 1).get()}),
        NSArray::arrayWithObjects({endpoint(target, "title", 2).get()}));
    // The runtime instance is set before start(), so the binding has it from its first run.
    binding->setRuntimeInstance(PAVORuntimeInstance::runtimeInstanceWith(nullptr, vm));
    binding->start();
    // Starting adds one listener to the source, and stop() below must remove it again. The value
    // is copied only while the main queue is drained.
    EXPECT_EQ(seven->listenerCount(), 1u);
    data_test::drainMainQueue();
    ASSERT_TRUE(target->title());
    EXPECT_EQ(target->title()->utf8(), "x");
    binding->stop();
    EXPECT_EQ(seven->listenerCount(), 0u);
}

// Rows 3.9 is 3, Columns "12" is 12, a non-String name is none, row -1 never asks "Value".
const char *kScriptTables = ".class Floaty\n"
                            ".function Rows nparam=1 ntemp=2\n  LOADK r1, 3.9\n  RET r1\n.end\n"
                            ".function Columns nparam=1 ntemp=2\n  LOADK r1, \"12\"\n  RET r1\n.end\n"
                            ".function Value nparam=3 ntemp=4\n  LOADK r3, 10\n  MUL r3, r1, r3\n"
                            "  ADD r3, r3, r2\n  RET r3\n.end\n"
                            ".function NameForColumn nparam=2 ntemp=2\n  RET r1\n.end\n"
                            ".end\n"
                            ".class Empty\n"
                            ".function Rows nparam=1 ntemp=2\n  LOADK r1, null\n  RET r1\n.end\n"
                            ".function NameForColumn nparam=2 ntemp=3\n  LOADK r2, \"Name\"\n  RET r2\n.end\n"
                            ".function Columns nparam=1 ntemp=2\n  LOADG r1, \"nothing\"\n  RET r1\n.end\n"
                            ".end\n";

TEST_F(ProjectSets, TableAsksTheScriptOnEveryRead) {
    // Running the program puts a script object for each table into a global, and native() below
    // fetches the data sets by those names.
    ASSERT_TRUE(run(program(kScriptTables, createInto(package.id("table"), "Floaty", "floaty") +
                                               createInto(package.id("table2"), "Empty", "empty"))))
        << last_error();
    Ref<PAVOTableDataSet> floaty = native<PAVOTableDataSet>("floaty");
    Ref<PAVOTableDataSet> empty = native<PAVOTableDataSet>("empty");
    ASSERT_TRUE(floaty && empty);
    EXPECT_EQ(floaty->rows(), 3);
    EXPECT_EQ(floaty->columns(), 12);
    // Value computes row * 10 + column, here 2 * 10 + 5 = 25.
    EXPECT_EQ(jsonText(floaty->valueForRow_column(2, 5)), "25");
    // If Value were asked, this would read -15 + 10 = -5. The name is asked for instead, and
    // NameForColumn returns the number 5, which is not a String.
    EXPECT_EQ(jsonText(floaty->valueForRow_column(-1, 5)), "nil");
    EXPECT_EQ(empty->rows(), 0);
    EXPECT_EQ(jsonText(empty->valueForRow_column(0, 0)), "nil");
    EXPECT_EQ(jsonText(empty->nameForColumn(4)), "\"Name\"");

    // Without a script side: an empty grid whose columns are named by their index.
    Ref<PAVOTableDataSet> bare = PAVOTableDataSet::alloc();
    // This has the same object id as "table" but is a separate native object that no script class
    // was created for, so Floaty's functions are not reached.
    bare->initWithProject_objectID(project, package.id("table"));
    EXPECT_EQ(bare->rows(), 0);
    EXPECT_EQ(jsonText(bare->nameForColumn(2)), "\"2\"");

    // A call that fails answers nothing, not the result before it; an aborted machine runs no closure.
    EXPECT_EQ(empty->columns(), 0);
    ASSERT_TRUE(brindle_vm_isaborted(vm));
    EXPECT_EQ(floaty->rows(), 0);
    EXPECT_EQ(jsonText(empty->nameForColumn(4)), "nil");
}

} // namespace builtin_datasets_test
