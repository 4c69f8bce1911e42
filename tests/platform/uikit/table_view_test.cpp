// The table view: the data source and delegate calls in the platform's
// order, visible rows only with cells reused by identifier, heights and
// sections, selection by touch and from code, row insertions and deletions
// checked against the data source's counts and shown by row animations on
// the clock, swipe actions (a full swipe included), and how a plain table
// with the cell styles draws.
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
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
    BOOL fullSwipe = YES; // the trailing configuration's full swipe
    Ref<UISwipeActionsConfiguration>
    tableView_trailingSwipeActionsConfigurationForRowAtIndexPath(UITableView *, NSIndexPath *p) override {
        if (fullSwipe) return nullptr; // the edit actions stand in, with the default full swipe
        Ref<UIContextualAction> a = UIContextualAction::contextualActionWithStyle_title_handler(
            UIContextualActionStyleDestructive, "Delete"_ns,
            [this, row = pathText(p)](UIContextualAction *, UIView *, UIContextualAction::Completion done) {
                log.push_back("delete " + row);
                done(YES);
            });
        Ref<UISwipeActionsConfiguration> c =
            UISwipeActionsConfiguration::configurationWithActions(NSArray::arrayWithObjects({a.get()}));
        c->setPerformsFirstActionWithFullSwipe(NO);
        return c;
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

void advance(double s) {
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s));
}

Ref<NSArray> rowsAt(std::initializer_list<NSInteger> rows) {
    std::vector<Ref<NSObject>> paths;
    for (NSInteger r : rows)
        paths.emplace_back(NSIndexPath::indexPathForRow_inSection(r, 0));
    return NSArray::arrayWithVector(std::move(paths));
}

UITableViewCell *cellAt(UITableView *t, NSInteger row) {
    return t->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0)).get();
}

// Each kind of row animation, halfway through an insertion and a deletion
// of row 1 of three: the row is between off screen and in place in the
// presentation while its model is already where it ends; the row below
// glides between its old and new places; at the end everything presents
// its model, and the deleted row's cell has left the screen for the pool.
TEST(TableView, RowAnimationsRunOnTheClock) {
    pavo::dispatch::useVirtualClock();
    struct Kind {
        UITableViewRowAnimation animation;
        const char *what; // "x", "y", "opacity", "scale" or "" for none
        double away;      // the presented value at the start (slides: from the model's)
    };
    const Kind kinds[] = {
        {UITableViewRowAnimationFade, "opacity", 0},    {UITableViewRowAnimationAutomatic, "opacity", 0},
        {UITableViewRowAnimationRight, "x", 320},       {UITableViewRowAnimationLeft, "x", -320},
        {UITableViewRowAnimationTop, "y", -44},         {UITableViewRowAnimationBottom, "y", 44},
        {UITableViewRowAnimationMiddle, "scale", 0.01}, {UITableViewRowAnimationNone, "", 0},
    };
    auto presented = [](UIView *v, const std::string &what) -> double {
        Ref<CALayer> p = v->layer()->presentationLayer();
        if (what == "x") return p->position().x - v->layer()->position().x;
        if (what == "y") return p->position().y - v->layer()->position().y;
        if (what == "scale") return p->transform().m22;
        return p->opacity();
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what[0] ? k.what : "none");
        const double here = std::string(k.what) == "opacity" || std::string(k.what) == "scale" ? 1 : 0;
        Fixture f;
        f.table->reloadData();
        f.source->rows = {4};
        f.table->insertRowsAtIndexPaths_withRowAnimation(rowsAt({1}), k.animation);
        UITableViewCell *inserted = cellAt(f.table, 1), *below = cellAt(f.table, 2);
        EXPECT_EQ(inserted->frame().origin.y, 44);
        EXPECT_EQ(below->frame().origin.y, 88);
        advance(UITableView::kRowAnimationDuration / 2);
        if (k.what[0]) {
            const double v = presented(inserted, k.what);
            EXPECT_GT(std::abs(v - here), 0.05 * std::abs(k.away - here));
            EXPECT_LT(std::abs(v - here), 0.95 * std::abs(k.away - here));
        }
        const double y = below->layer()->presentationLayer()->position().y;
        EXPECT_GT(y, 44 + 22);
        EXPECT_LT(y, 88 + 22);
        advance(UITableView::kRowAnimationDuration);
        if (k.what[0]) EXPECT_NEAR(presented(inserted, k.what), here, 1e-9);
        EXPECT_EQ(below->layer()->presentationLayer()->position().y, 88 + 22);

        const NSInteger made = f.source->made;
        f.source->rows = {3};
        Ref<UITableViewCell> leaving(cellAt(f.table, 1));
        f.table->deleteRowsAtIndexPaths_withRowAnimation(rowsAt({1}), k.animation);
        EXPECT_NE(cellAt(f.table, 1), leaving.get());
        if (k.what[0]) {
            ASSERT_EQ(f.table->departingCells().size(), 1u);
            EXPECT_EQ(leaving->superview(), f.table.get());
            advance(UITableView::kRowAnimationDuration / 2);
            const double v = presented(leaving, k.what);
            EXPECT_GT(std::abs(v - here), 0.05 * std::abs(k.away - here));
            EXPECT_LT(std::abs(v - here), 0.95 * std::abs(k.away - here));
            advance(UITableView::kRowAnimationDuration);
        }
        EXPECT_TRUE(f.table->departingCells().empty());
        EXPECT_FALSE(leaving->superview());
        // The pooled cell serves the next row that comes in.
        f.source->rows = {4};
        f.table->insertRowsAtIndexPaths_withRowAnimation(rowsAt({3}), k.animation);
        EXPECT_EQ(f.source->made, made);
        advance(1);
    }
}

// A reload while the rows glide after a deletion (a data source that answers
// its new rows at once and reloads) shows every row in place: the reused
// cells keep no glide of the rows they showed before; the deleted row's cell
// still leaves.
TEST(TableView, AReloadDuringRowAnimationsShowsTheRowsInPlace) {
    pavo::dispatch::useVirtualClock();
    Fixture f;
    f.source->rows = {4};
    f.table->reloadData();
    f.source->rows = {3};
    f.table->deleteRowsAtIndexPaths_withRowAnimation(rowsAt({0}), UITableViewRowAnimationLeft);
    advance(UITableView::kRowAnimationDuration / 3);
    f.table->reloadData();
    for (NSInteger r = 0; r < 3; ++r) {
        UITableViewCell *c = cellAt(f.table, r);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->layer()->presentationLayer()->position().y, c->layer()->position().y) << "row " << r;
        EXPECT_EQ(c->layer()->position().y, 44 * r + 22);
    }
    EXPECT_EQ(f.table->departingCells().size(), 1u);
    advance(1);
    EXPECT_TRUE(f.table->departingCells().empty());
}

// A reload lets the old cell of the row fade out while the new one fades in.
TEST(TableView, ReloadedRowCrossFades) {
    pavo::dispatch::useVirtualClock();
    Fixture f;
    f.table->reloadData();
    Ref<UITableViewCell> old(cellAt(f.table, 0));
    f.table->reloadRowsAtIndexPaths_withRowAnimation(rowsAt({0}), UITableViewRowAnimationFade);
    UITableViewCell *now = cellAt(f.table, 0);
    ASSERT_NE(now, old.get());
    advance(UITableView::kRowAnimationDuration / 2);
    const float in = now->layer()->presentationLayer()->opacity();
    const float out = old->layer()->presentationLayer()->opacity();
    EXPECT_GT(in, 0.05);
    EXPECT_LT(in, 0.95);
    EXPECT_NEAR(in + out, 1, 0.01);
    advance(UITableView::kRowAnimationDuration);
    EXPECT_FALSE(old->superview());
    EXPECT_EQ(now->layer()->presentationLayer()->opacity(), 1);
}

// A finger sliding a row most of the way across: the first action's button
// covers the slide, and lifting the finger runs that action, which closes
// the row. Without the full swipe the row stops at its buttons.
TEST(TableView, FullSwipeRunsTheFirstAction) {
    pavo::dispatch::useVirtualClock();
    for (const BOOL full : {YES, NO}) {
        SCOPED_TRACE(full ? "full swipe" : "no full swipe");
        Fixture f;
        f.table->reloadData();
        f.source->log.clear();
        f.source->fullSwipe = full;
        const CGFloat y = 44 + 20;
        pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::began, {310, y});
        for (int i = 1; i <= 14; ++i) {
            advance(1.0 / 60);
            pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::moved, {310 - 20.0 * i, y});
        }
        ASSERT_TRUE(f.table->swipedRow());
        EXPECT_EQ(f.table->isFullSwipe(), full);
        UITableViewCell *row = cellAt(f.table, 1);
        EXPECT_EQ(row->frame().origin.x, full ? -280 : -74);
        if (full) {
            const CGRect first = f.table->swipeButtons()[0]->frame();
            EXPECT_EQ(first.origin.x, 40);
            EXPECT_EQ(first.size.width, 280);
        }
        pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::ended, {30, y});
        EXPECT_EQ(f.source->log, full ? std::vector<std::string>{"delete 0.1"} : std::vector<std::string>{});
        EXPECT_EQ(bool(f.table->swipedRow()), !full);
        EXPECT_EQ(row->frame().origin.x, full ? 0 : -74);
    }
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
