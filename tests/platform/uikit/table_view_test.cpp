// The table view: the data source and delegate calls in the platform's
// order, visible rows only with cells reused by identifier, heights and
// sections, selection by touch and from code, row insertions and deletions
// checked against the data source's counts, swipe actions, and how a plain
// table with the cell styles draws.
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIWindow.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace table_test {

std::string pathText(NSIndexPath *p) {
    return p ? std::to_string(p->section()) + "." + std::to_string(p->row()) : "nil";
}

// A data source and delegate that logs every call and serves rows from a
// list of section sizes.
class TTSource : public NSObject, public UITableViewDataSource, public UITableViewDelegate {
    PAVO_OBJC_CLASS(TTSource, NSObject)
  public:
    TTSource() = default;
    static void registerClass(pavo::objc::ClassBuilder<TTSource> &b) {
        b.protocol<UITableViewDataSource>().protocol<UITableViewDelegate>();
    }
    std::vector<NSInteger> rows{3};
    std::vector<std::string> log;
    CGFloat tallRowHeight = -1; // height of row 0.1 when >= 0
    NSInteger made = 0;         // cells made (not reused)
    Ref<NSIndexPath> redirect;  // willSelect answers this when set

    NSInteger numberOfSectionsInTableView(UITableView *) override {
        log.push_back("sections");
        return NSInteger(rows.size());
    }
    NSInteger tableView_numberOfRowsInSection(UITableView *, NSInteger s) override {
        log.push_back("rows " + std::to_string(s));
        return rows[size_t(s)];
    }
    CGFloat tableView_heightForRowAtIndexPath(UITableView *, NSIndexPath *p) override {
        log.push_back("height " + pathText(p));
        return p->section() == 0 && p->row() == 1 ? tallRowHeight : UITableViewAutomaticDimension;
    }
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *t, NSIndexPath *p) override {
        log.push_back("cell " + pathText(p));
        Ref<UITableViewCell> cell = t->dequeueReusableCellWithIdentifier("Row"_ns);
        if (!cell) {
            ++made;
            cell = UITableViewCell::alloc()->initWithStyle_reuseIdentifier(UITableViewCellStyleSubtitle,
                                                                           "Row"_ns);
        }
        cell->textLabel()->setText(NSString::fromUTF8("Row " + pathText(p)));
        return cell;
    }
    void tableView_willDisplayCell_forRowAtIndexPath(UITableView *, UITableViewCell *,
                                                     NSIndexPath *p) override {
        log.push_back("display " + pathText(p));
    }
    Ref<NSIndexPath> tableView_willSelectRowAtIndexPath(UITableView *, NSIndexPath *p) override {
        log.push_back("willSelect " + pathText(p));
        return redirect ? redirect : Ref<NSIndexPath>(p);
    }
    void tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath *p) override {
        log.push_back("didSelect " + pathText(p));
    }
    void tableView_didDeselectRowAtIndexPath(UITableView *, NSIndexPath *p) override {
        log.push_back("didDeselect " + pathText(p));
    }
    Ref<NSArray> tableView_editActionsForRowAtIndexPath(UITableView *, NSIndexPath *p) override {
        return NSArray::arrayWithObjects({UITableViewRowAction::rowActionWithStyle_title_handler(
            UITableViewRowActionStyleDefault, "Delete"_ns,
            [this, row = pathText(p)](UITableViewRowAction *, NSIndexPath *) {
                log.push_back("delete " + row);
            })});
    }
};
PAVO_OBJC_REGISTER(TTSource)

struct Fixture {
    Ref<UIWindow> window = UIWindow::alloc();
    Ref<UITableView> table =
        UITableView::alloc()->initWithFrame_style({{0, 0}, {320, 200}}, UITableViewStylePlain);
    Ref<TTSource> source = TTSource::alloc();
    Fixture() {
        window->initWithFrame({{0, 0}, {320, 200}});
        table->setDataSource(source);
        table->setDelegate(source);
        window->addSubview(table);
        window->makeKeyAndVisible();
    }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window, 0, pavo::uikit::TouchPhase::began, p);
        pavo::uikit::sendTouch(window, 0, pavo::uikit::TouchPhase::ended, p);
    }
};

// Counts first, then heights, then a cell (and willDisplay) per visible row.
TEST(TableView, ReloadAsksInThePlatformsOrder) {
    Fixture f;
    f.source->rows = {2, 1};
    f.table->reloadData();
    EXPECT_EQ(f.source->log,
              (std::vector<std::string>{"sections", "rows 0", "rows 1", "height 0.0", "height 0.1",
                                        "height 1.0", "cell 0.0", "display 0.0", "cell 0.1", "display 0.1",
                                        "cell 1.0", "display 1.0"}));
    EXPECT_EQ(f.table->numberOfSections(), 2);
    EXPECT_EQ(f.table->numberOfRowsInSection(1), 1);
    EXPECT_EQ(f.table->contentSize().height, 3 * 44);
}

// Only rows inside the bounds have cells; scrolling hands the cells of rows
// that left back out for the rows that came, so few cells are ever made.
TEST(TableView, VisibleRowsOnlyAndCellsReused) {
    Fixture f;
    f.source->rows = {100};
    f.table->setRowHeight(50);
    f.table->reloadData();
    EXPECT_EQ(f.table->visibleCells()->count(), 4u);
    EXPECT_EQ(f.source->made, 4);
    f.table->setContentOffset({0, 1000});
    EXPECT_EQ(pathText(pavo::objc::cast<NSIndexPath>(f.table->indexPathsForVisibleRows()->objectAtIndex(0))),
              "0.20");
    EXPECT_EQ(f.table->visibleCells()->count(), 4u);
    EXPECT_EQ(f.source->made, 4);
    EXPECT_FALSE(f.table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0)));
    f.table->scrollToRowAtIndexPath_atScrollPosition_animated(NSIndexPath::indexPathForRow_inSection(99, 0),
                                                              UITableViewScrollPositionBottom, NO);
    EXPECT_EQ(f.table->contentOffset().y, 100 * 50 - 200);
    EXPECT_TRUE(f.table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(99, 0)));
}

// A delegate height wins over rowHeight; the rows below move down with it.
TEST(TableView, DelegateHeightsPlaceRows) {
    Fixture f;
    f.source->tallRowHeight = 80;
    f.table->reloadData();
    EXPECT_EQ(f.table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0)).size.height, 80);
    EXPECT_EQ(f.table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(2, 0)).origin.y, 124);
    EXPECT_EQ(pathText(f.table->indexPathForRowAtPoint({10, 130})), "0.2");
    EXPECT_EQ(
        f.table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0))->frame().size.height,
        80);
}

// A tap highlights while down, then willSelect, didDeselect of the old row and
// didSelect; willSelect may redirect. From code no delegate call is made.
TEST(TableView, SelectionByTouchAndFromCode) {
    Fixture f;
    f.table->reloadData();
    f.source->log.clear();
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::began, {100, 60});
    EXPECT_TRUE(
        f.table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0))->isHighlighted());
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::ended, {100, 60});
    UITableViewCell *second =
        f.table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 0)).get();
    EXPECT_FALSE(second->isHighlighted());
    EXPECT_TRUE(second->isSelected());
    f.source->redirect = NSIndexPath::indexPathForRow_inSection(2, 0);
    f.tap({100, 10});
    EXPECT_EQ(f.source->log, (std::vector<std::string>{"willSelect 0.1", "didSelect 0.1", "willSelect 0.0",
                                                       "didDeselect 0.1", "didSelect 0.2"}));
    EXPECT_EQ(pathText(f.table->indexPathForSelectedRow()), "0.2");
    EXPECT_FALSE(second->isSelected());

    f.source->log.clear();
    f.table->deselectRowAtIndexPath_animated(f.table->indexPathForSelectedRow(), YES);
    f.table->selectRowAtIndexPath_animated_scrollPosition(NSIndexPath::indexPathForRow_inSection(0, 0), NO,
                                                          UITableViewScrollPositionNone);
    EXPECT_TRUE(f.source->log.empty());
    EXPECT_EQ(pathText(f.table->indexPathForSelectedRow()), "0.0");
    // A finger that slides off its row selects nothing.
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::began, {100, 60});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::moved, {100, 110});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::ended, {100, 110});
    EXPECT_EQ(pathText(f.table->indexPathForSelectedRow()), "0.0");
}

// Inserting and deleting rows needs the data source's counts to agree.
TEST(TableView, RowUpdatesCheckTheCounts) {
    Fixture f;
    f.table->reloadData();
    f.source->rows = {4};
    f.table->insertRowsAtIndexPaths_withRowAnimation(
        NSArray::arrayWithObjects({NSIndexPath::indexPathForRow_inSection(3, 0)}),
        UITableViewRowAnimationLeft);
    EXPECT_EQ(f.table->numberOfRowsInSection(0), 4);
    EXPECT_TRUE(f.table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(3, 0)));
    f.source->rows = {2};
    f.table->selectRowAtIndexPath_animated_scrollPosition(NSIndexPath::indexPathForRow_inSection(3, 0), NO,
                                                          UITableViewScrollPositionNone);
    f.table->beginUpdates();
    f.table->deleteRowsAtIndexPaths_withRowAnimation(
        NSArray::arrayWithObjects(
            {NSIndexPath::indexPathForRow_inSection(3, 0), NSIndexPath::indexPathForRow_inSection(0, 0)}),
        UITableViewRowAnimationAutomatic);
    f.table->endUpdates();
    EXPECT_EQ(f.table->numberOfRowsInSection(0), 2);
    EXPECT_FALSE(f.table->indexPathForSelectedRow());
    f.source->rows = {5};
    EXPECT_THROW(f.table->deleteRowsAtIndexPaths_withRowAnimation(
                     NSArray::arrayWithObjects({NSIndexPath::indexPathForRow_inSection(0, 0)}),
                     UITableViewRowAnimationFade),
                 NSException);
}

// Swipe actions are the delegate's list; performing one runs its handler.
TEST(TableView, SwipeActionsAsData) {
    Fixture f;
    f.table->reloadData();
    Ref<NSIndexPath> row = NSIndexPath::indexPathForRow_inSection(1, 0);
    Ref<NSArray> actions = f.table->editActionsForRowAtIndexPath(row);
    ASSERT_EQ(actions->count(), 1u);
    EXPECT_EQ(pavo::objc::cast<UITableViewRowAction>(actions->objectAtIndex(0))->title()->utf8(), "Delete");
    EXPECT_TRUE(f.table->performEditActionAtIndex_forRowAtIndexPath(0, row));
    EXPECT_FALSE(f.table->performEditActionAtIndex_forRowAtIndexPath(1, row));
    EXPECT_EQ(f.source->log.back(), "delete 0.1");
    EXPECT_EQ(f.table->editActionsForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(9, 0))->count(),
              0u);
}

// Dequeuing by a registered class makes a cell when the pool is empty; an
// identifier without one raises.
TEST(TableView, RegisteredCellClasses) {
    Fixture f;
    f.table->registerClass_forCellReuseIdentifier(UITableViewCell::class_(), "Plain"_ns);
    Ref<UITableViewCell> cell = f.table->dequeueReusableCellWithIdentifier_forIndexPath(
        "Plain"_ns, NSIndexPath::indexPathForRow_inSection(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier()->utf8(), "Plain");
    EXPECT_FALSE(cell->detailTextLabel());
    EXPECT_THROW(f.table->dequeueReusableCellWithIdentifier_forIndexPath(
                     "Other"_ns, NSIndexPath::indexPathForRow_inSection(0, 0)),
                 NSException);
}

// The styles, an image, accessories, a selected row and the separators, as a
// plain table draws them.
class TTStyles : public NSObject, public UITableViewDataSource {
    PAVO_OBJC_CLASS(TTStyles, NSObject)
  public:
    TTStyles() = default;
    static void registerClass(pavo::objc::ClassBuilder<TTStyles> &b) { b.protocol<UITableViewDataSource>(); }
    NSInteger tableView_numberOfRowsInSection(UITableView *, NSInteger) override { return 4; }
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *, NSIndexPath *p) override {
        const UITableViewCellStyle styles[] = {UITableViewCellStyleDefault, UITableViewCellStyleSubtitle,
                                               UITableViewCellStyleValue1, UITableViewCellStyleValue2};
        Ref<UITableViewCell> cell =
            UITableViewCell::alloc()->initWithStyle_reuseIdentifier(styles[p->row()], "S"_ns);
        cell->textLabel()->setText("Title"_ns);
        if (cell->detailTextLabel()) cell->detailTextLabel()->setText("Detail"_ns);
        if (p->row() == 1) {
            UIGraphicsBeginImageContextWithOptions({30, 30}, NO, 2);
            UIColor::colorWithRed_green_blue_alpha(0.1, 0.6, 0.3, 1)->setFill();
            CGContextFillRect(UIGraphicsGetCurrentContext(), {{0, 0}, {30, 30}});
            cell->imageView()->setImage(UIGraphicsGetImageFromCurrentImageContext());
            UIGraphicsEndImageContext();
            cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        }
        if (p->row() == 2) cell->setAccessoryType(UITableViewCellAccessoryCheckmark);
        return cell;
    }
};
PAVO_OBJC_REGISTER(TTStyles)

TEST(TableView, PlainTableDraws) {
    Ref<UITableView> table =
        UITableView::alloc()->initWithFrame_style({{0, 0}, {320, 200}}, UITableViewStylePlain);
    Ref<TTStyles> source = TTStyles::alloc();
    table->setDataSource(source);
    table->setRowHeight(50);
    table->reloadData();
    table->selectRowAtIndexPath_animated_scrollPosition(NSIndexPath::indexPathForRow_inSection(3, 0), NO,
                                                        UITableViewScrollPositionNone);
    CGImageRef image = pavo::test::renderView(table.get(), 2);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "table_plain_styles"));
}

} // namespace table_test
