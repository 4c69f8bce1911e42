// The project's table on a fixture project: rows from a data set through
// cloned template cells, the shared list contract (binding, the throttled
// reload, cell script instances), selection and swipe actions reaching the
// script, rows that scripts insert and delete mapped to the data set's rows,
// and the collector when cells scroll away and the table goes.
#include "list_script_fixture.h"

#include "../platform/uikit/image_pixels.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIScreen.h"
#include "views/PAVOTableView.h"
#include "views/PAVOTableViewCell.h"
#include "views/PAVOTableViewRowAction.h"

#include "platform/foundation/NSData.h"

#include <filesystem>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace table_view_script_test {

// The table's script class logs what it hears into the global "log"; the
// row action's class logs its "Action". "$TableViewCell" is the class of
// the cells' script instances.
const char *const kProgram = R"(
.class Rows
  .function DidSelectCell nparam=4 ntemp=3
    LOADG r4, "log"
    LOADK r5, "select:"
    ADD r4, r4, r5
    LOADK r6, ""
    ADD r6, r6, r3
    ADD r4, r4, r6
    LOADK r5, "|"
    ADD r4, r4, r5
    STOREG r4, "log"
    RET0
  .end
  .function DidReload nparam=1 ntemp=2
    LOADG r1, "log"
    LOADK r2, "reload|"
    ADD r1, r1, r2
    STOREG r1, "log"
    RET0
  .end
.end
.class Deleter
  .function Action nparam=4 ntemp=3
    LOADG r4, "log"
    LOADK r5, "action:"
    ADD r4, r4, r5
    LOADK r6, ""
    ADD r6, r6, r3
    ADD r4, r4, r6
    LOADK r5, "|"
    ADD r4, r4, r5
    STOREG r4, "log"
    RET0
  .end
.end
.class CellScript
.end
.class _Row
.end
.class $TableViewCell
.end
.function main nparam=1 ntemp=1
  LOADK r1, ""
  STOREG r1, "log"
  RET0
.end
)";

const char *const kProject = R"({"objects": [
  {"ref": "row", "name": "Row", "type": "CUSTOM_VIEW", "parent": "templateViews",
   "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {320, 44}}"},
   "children": [
     {"ref": "title", "name": "Title", "type": "UI_CONTROL",
      "properties": {"CLASS": "UILabel", "GMT_RECT": "{{10, 0}, {300, 44}}"}}],
   "exposed": [{"name": "title", "internal": "title", "keypath": "text", "type": 23}]},
  {"ref": "list", "name": "List", "type": "UI_CONTROL",
   "properties": {"CLASS": "PAVOTableView", "cellText": "A", "cellDetailText": "B", "cellIdentifier": "A",
                  "customViewProperty_title": "B"},
   "children": [
     {"ref": "cell", "name": "Cell", "type": "UI_CONTROL",
      "properties": {"CLASS": "PAVOTableViewCell", "style": 3, "CLASS_TEMPLATE_ID": {"$ref": "row"}}},
     {"ref": "plaincell", "name": "PlainCell", "type": "UI_CONTROL",
      "properties": {"CLASS": "PAVOTableViewCell", "style": 3,
                     "alternateBackgroundColorValue": "#FF0000FF"}}]}
]})";

class TableScript : public list_script_fixture::ListScriptTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        start(kProject, kProgram, "tables");
    }
    Ref<PAVOTableViewCell> templateCell(const char *ref) { return make<PAVOTableViewCell>(ref); }
    // A table of the fixture's "list" object, 320 x 440 in the window.
    Ref<PAVOTableView> table(const char *cellRef, bool scripted) {
        Ref<PAVOTableView> t = pavo::objc::cast<PAVOTableView>(PAVOTableView::alloc()->init());
        pavo::bridge::setObjectIDOf(t, package.id("list"));
        t->setFrame(CGRect{{0, 0}, {320, 440}});
        t->setValue_forKey(NSNumber::numberWithUnsignedInt(package.id(cellRef)), "CLASS_TEMPLATE_ID"_ns);
        Ref<PAVOTableViewCell> tc = templateCell(cellRef);
        EXPECT_TRUE(tc);
        if (scripted) {
            pair(tc, "CellScript", "templateInstance");
            pair(t, "Rows", "tableInstance");
        }
        t->setCells(NSArray::arrayWithObjects({tc.get()}));
        return t;
    }
    static PAVOTableViewCell *at(PAVOTableView *t, NSInteger row) {
        Ref<UITableViewCell> c = t->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0));
        return dynamic_cast<PAVOTableViewCell *>(c.get());
    }
};

// Without a data set there is no section; bound to one, the rows show the
// key paths' values in text, detail and custom view, and odd rows of a
// template with an alternate colour take it while even rows stay clear.
TEST_F(TableScript, RowsComeFromTheDataSetThroughTheTemplate) {
    Ref<PAVOTableView> t = table("cell", false);
    window->addSubview(t);
    idle();
    EXPECT_EQ(t->numberOfSections(), 0);
    Ref<PAVOInMemoryDataSet> rows = grid(30);
    t->setDataSet(rows);
    advance(0.5);
    EXPECT_EQ(t->numberOfSections(), 1);
    EXPECT_EQ(t->numberOfRowsInSection(0), 30);
    PAVOTableViewCell *c = at(t, 3);
    ASSERT_TRUE(c);
    EXPECT_EQ(text(c->text()), "a3");
    EXPECT_EQ(text(c->detailText()), "b3");
    EXPECT_EQ(text(c->identifier()), "a3");
    EXPECT_EQ(text(c->valueForKey("title"_ns)), "b3");
    EXPECT_EQ(t->visibleCells()->count(), 10u);

    Ref<PAVOTableView> striped = table("plaincell", false);
    window->addSubview(striped);
    striped->setDataSet(grid(4));
    advance(0.5);
    EXPECT_TRUE(
        at(striped, 3)->backgroundColor()->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));
    EXPECT_TRUE(at(striped, 2)->backgroundColor()->isEqual(UIColor::clearColor()));
}

// A scripted table clones the template for its cells, whose script
// instances are copies of the template's; a tap reaches "DidSelectCell".
TEST_F(TableScript, CellsAreClonesAndATapReachesTheScript) {
    Ref<PAVOTableView> t = table("plaincell", true);
    window->addSubview(t);
    t->setDataSet(grid(30));
    advance(0.5);
    PAVOTableViewCell *c = at(t, 2);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->runtimeInstance());
    EXPECT_NE(c->brindleInstance(), nullptr);
    EXPECT_NE(c, t->cells()->objectAtIndex(0));
    brindle_value_t v = t->cellInstanceValue(c);
    ASSERT_TRUE(brindle_value_isinstance(v));
    EXPECT_EQ(BRINDLE_AS_INSTANCE(v), c->brindleInstance());
    pavo::uikit::sendTouch(window, 1, TouchPhase::began, CGPoint{100, 2 * 44 + 20});
    pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{100, 2 * 44 + 20});
    EXPECT_NE(log().find("select:2|"), std::string::npos) << log();
}

// A tap on a cell drawn by a custom view goes through the custom view's
// touch handlers to the table's selection.
TEST_F(TableScript, ATapOnACustomViewCellSelectsTheRow) {
    Ref<PAVOTableView> t = table("cell", true);
    window->addSubview(t);
    t->setDataSet(grid(30));
    advance(0.5);
    PAVOTableViewCell *c = at(t, 3);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->customView());
    const CGPoint p{100, 3 * 44 + 20};
    ASSERT_EQ(window->hitTest_withEvent(p, nullptr).get(), static_cast<UIView *>(c->customView().get()));
    EXPECT_NO_THROW(pavo::uikit::sendTouch(window, 1, TouchPhase::began, p));
    EXPECT_NO_THROW(pavo::uikit::sendTouch(window, 1, TouchPhase::ended, p));
    EXPECT_NE(log().find("select:3|"), std::string::npos) << log();
}

// A cell's right actions become the trailing swipe buttons (style 0
// destructive, others normal, non-actions skipped); a finger sliding the
// row left shows them and a tap on one runs its "Action" with the row.
TEST_F(TableScript, ASwipeShowsTheRowActionsAndATapRunsOne) {
    Ref<PAVOTableView> t = table("plaincell", true);
    window->addSubview(t);
    t->setDataSet(grid(30));
    advance(0.5);
    Ref<PAVOTableViewRowAction> remove = PAVOTableViewRowAction::alloc()->initWithStyle_title(0, "Delete"_ns);
    Ref<PAVOTableViewRowAction> more = PAVOTableViewRowAction::alloc()->initWithStyle_title(1, "More"_ns);
    EXPECT_TRUE(remove->backgroundColor()->isEqual(PAVOTableViewRowAction::defaultColorForStyle(0).get()));
    EXPECT_FALSE(more->backgroundColor()->isEqual(remove->backgroundColor().get()));
    pair(remove, "Deleter", "deleterInstance");
    PAVOTableViewCell *c = at(t, 1);
    c->setRightActions(NSArray::arrayWithObjects({remove.get(), "not an action"_ns, more.get()}));
    Ref<UISwipeActionsConfiguration> conf = t->tableView_trailingSwipeActionsConfigurationForRowAtIndexPath(
        t, NSIndexPath::indexPathForRow_inSection(1, 0));
    ASSERT_TRUE(conf);
    ASSERT_EQ(conf->actions()->count(), 2u);
    EXPECT_EQ(dynamic_cast<UIContextualAction *>(conf->actions()->objectAtIndex(0))->style(),
              UIContextualActionStyleDestructive);
    EXPECT_EQ(dynamic_cast<UIContextualAction *>(conf->actions()->objectAtIndex(1))->style(),
              UIContextualActionStyleNormal);
    EXPECT_FALSE(t->tableView_leadingSwipeActionsConfigurationForRowAtIndexPath(
        t, NSIndexPath::indexPathForRow_inSection(1, 0)));

    const CGFloat y = 44 + 20;
    pavo::uikit::sendTouch(window, 1, TouchPhase::began, CGPoint{300, y});
    for (int i = 1; i <= 8; ++i) {
        advance(1.0 / 60);
        pavo::uikit::sendTouch(window, 1, TouchPhase::moved, CGPoint{300 - 20.0 * i, y});
    }
    pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{140, y});
    ASSERT_TRUE(t->swipedRow());
    EXPECT_EQ(t->swipedRow()->row(), 1);
    EXPECT_EQ(t->contentOffset().y, 0); // the slide did not scroll the table
    ASSERT_EQ(t->swipeButtons().size(), 2u);
    const CGRect first = t->swipeButtons()[0]->frame();
    EXPECT_EQ(first.origin.x + first.size.width, 320); // the first action at the edge
    EXPECT_EQ(c->frame().origin.x, -148);
    // Drawn: the destructive button red at the edge, the normal one grey beside it, the row slid left.
    {
        CGImageRef shot = window->snapshotImage(0);
        std::filesystem::path dir = std::filesystem::path(PAVO_BINARY_DIR) / "render-results" / "tables";
        std::filesystem::create_directories(dir);
        if (Ref<NSData> png = UIImagePNGRepresentation(UIImage::imageWithCGImage(shot)))
            png->writeToFile_atomically(NSString::fromUTF8((dir / "swiped-row.png").string()), YES);
        const CGFloat scale = UIScreen::mainScreen()->scale();
        auto px = [&](CGFloat x, CGFloat py) {
            return pixels::at(shot, size_t(x * scale), size_t(py * scale));
        };
        EXPECT_EQ(px(316, 48) & 0xFFFFFF, 0xFF3B30u);
        EXPECT_EQ(px(176, 48) & 0xFFFFFF, 0xC7C7C7u);
    }
    pavo::uikit::sendTouch(window, 1, TouchPhase::began, CGPoint{300, y});
    pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{300, y});
    EXPECT_NE(log().find("action:1|"), std::string::npos) << log();
    // The script's action says it did not perform: the row closes all the same.
    EXPECT_FALSE(t->swipedRow());
    EXPECT_EQ(c->frame().origin.x, 0);
}

// The rows that scripts insert and delete, as the table maps them to the
// data set's rows (a, b, c): the worked example and the edge cases.
TEST_F(TableScript, InsertedAndDeletedRowsMapToTheDataSet) {
    Ref<PAVOTableView> t = table("cell", false);
    window->addSubview(t);
    t->setDataSet(grid(3));
    advance(0.5);
    auto content = [](const char *text) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(NSString::fromUTF8(text), "text"_ns);
        return d;
    };
    auto shown = [&]() {
        std::string s;
        for (NSInteger r = 0; r < t->numberOfRowsInSection(0); ++r)
            s += text(at(t, r)->text()) + " ";
        return s;
    };
    t->insertRowAtIndex_content_withRowAnimation(NSNumber::numberWithInt(1), content("x"), 0);
    EXPECT_EQ(shown(), "a0 x a1 a2 ");
    EXPECT_EQ(t->dataSetRowForViewRow(NSIndexPath::indexPathForRow_inSection(2, 0)), 1);
    t->deleteRowAtIndex_withRowAnimation(NSNumber::numberWithInt(0), 0);
    EXPECT_EQ(shown(), "x a1 a2 ");
    EXPECT_EQ(t->dataSetRowForViewRow(NSIndexPath::indexPathForRow_inSection(1, 0)), 1);
    EXPECT_EQ(t->rowDeltaInSection(0), 0);
    // Deleting the script row removes its content; the rows after it keep their data.
    t->deleteRowAtIndex_withRowAnimation(NSNumber::numberWithInt(0), 0);
    EXPECT_EQ(shown(), "a1 a2 ");
    // Two rows in one call, then one more at the same place: the later one shows above.
    t->reload(NO);
    t->insertRowsAtIndexPaths_content_withRowAnimation(
        NSArray::arrayWithObjects({NSNumber::numberWithInt(1), NSNumber::numberWithInt(2), "junk"_ns}),
        NSArray::arrayWithObjects({content("x1").get(), content("x2").get()}), 0);
    EXPECT_EQ(shown(), "a0 x1 x2 a1 a2 ");
    EXPECT_EQ(t->dataSetRowForViewRow(NSIndexPath::indexPathForRow_inSection(3, 0)), 1);
    t->insertRowAtIndex_content_withRowAnimation(NSNumber::numberWithInt(1), content("y"), 0);
    EXPECT_EQ(shown(), "a0 y x1 x2 a1 a2 ");
    // Requests past the end or without a section are left out.
    t->insertRowAtIndex_content_withRowAnimation(NSNumber::numberWithInt(99), content("z"), 0);
    t->deleteRowAtIndex_withRowAnimation(NSNumber::numberWithInt(99), 0);
    EXPECT_EQ(t->numberOfRowsInSection(0), 6);
    // A reload shows exactly the data set again.
    t->reload(NO);
    EXPECT_EQ(shown(), "a0 a1 a2 ");
    EXPECT_EQ(t->historyLength(), 0u);
}

// The collector at its lowest threshold while cells scroll out: every cell
// on screen keeps its script instance (a clone is marked from the moment it
// is made), and once the table has lost its script side the table and
// everything it held (cells, their custom views, the template, the data
// set) are freed: no register of the last event fired keeps them.
TEST_F(TableScript, CellsKeepTheirScriptInstancesUnderTheCollectorAndTheTableGoes) {
    std::vector<Weak<NSObject>> made;
    Weak<NSObject> tableGone;
    {
        Ref<PAVOTableView> t = table("cell", true);
        window->addSubview(t);
        t->setDataSet(grid(400));
        advance(0.5);
        brindle_gc_setstress(vm, true);
        for (int frame = 0; frame < 120; ++frame) {
            t->setContentOffset(CGPointMake(0, frame * 100.0));
            brindle_gc_collect(vm);
            Ref<NSArray> shown = t->visibleCells();
            for (NSObject *cell : *shown) {
                auto *pc = dynamic_cast<PAVOTableViewCell *>(cell);
                ASSERT_NE(pc->brindleInstance(), nullptr)
                    << "frame " << frame << " ri " << pc->runtimeInstance().get() << " made "
                    << t->listContract().allocatedCount();
            }
        }
        for (const Ref<NSObject> &v : t->listContract().allocatedViews())
            made.emplace_back(v.get());
        EXPECT_GT(made.size(), 10u);
        tableGone = Weak<NSObject>(t.get());
        // The template and the data set go with the table too.
        made.emplace_back(t->cells()->objectAtIndex(0));
        made.emplace_back(t->dataSet().get());
        Ref<NSArray> last = t->visibleCells();
        for (NSObject *cell : *last)
            if (auto *pc = dynamic_cast<PAVOTableViewCell *>(cell)) made.emplace_back(pc->customView().get());
        t->removeFromSuperview();
        t->setRuntimeInstance(nullptr);
        brindle_vm_setvalue(vm, "tableInstance", brindle_value_from_null());
        brindle_vm_setvalue(vm, "templateInstance", brindle_value_from_null());
    }
    idle();
    brindle_gc_collect(vm);
    brindle_gc_collect(vm);
    brindle_gc_setstress(vm, false);
    EXPECT_FALSE(tableGone.lock());
    size_t alive = 0;
    for (const Weak<NSObject> &object : made)
        if (object.lock()) ++alive;
    EXPECT_EQ(alive, 0u) << "of " << made.size() << " cells, custom views, template and data set";
}

} // namespace table_view_script_test
