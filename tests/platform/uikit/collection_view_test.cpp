// The collection view: the flow and balanced flow layouts as functions over
// tables of sizes, the data source and delegate calls in the platform's
// order, visible items only with cells reused by identifier, headers and
// footers, selection by touch and from code, item insertions and deletions
// checked against the data source's counts, the edit menu, and how a flow
// of coloured cells draws.
#include "platform/foundation/NSSet.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace collection_test {

using pavo::uikit::FlowSection;

std::string pathText(NSIndexPath *p) {
    return p ? std::to_string(p->section()) + "." + std::to_string(p->item()) : "nil";
}

std::string rectText(CGRect r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%g,%g %gx%g", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

std::vector<std::string> itemRects(const pavo::uikit::FlowResult &r, size_t section = 0) {
    std::vector<std::string> out;
    for (CGRect f : r.sections.at(section).items)
        out.push_back(rectText(f));
    return out;
}

// ---- layout functions

// A line takes what fits; full lines are justified to the insets, a lone
// item is centred, and lines of unequal items centre them across the line.
TEST(FlowLayout, LinesFromATableOfSizes) {
    struct Case {
        const char *name;
        std::vector<CGSize> items;
        UIEdgeInsets inset;
        std::vector<std::string> want;
        CGFloat contentHeight;
    };
    const Case cases[] = {
        {"three fit, justified",
         {{50, 50}, {50, 50}, {50, 50}},
         {0, 0, 0, 0},
         {"0,0 50x50", "75,0 50x50", "150,0 50x50"},
         50},
        {"fourth wraps and sits alone in the middle",
         {{60, 40}, {60, 40}, {60, 40}, {60, 40}},
         {0, 0, 0, 0},
         {"0,0 60x40", "70,0 60x40", "140,0 60x40", "70,50 60x40"},
         90},
        {"insets narrow the line", {{85, 30}, {85, 30}}, {5, 10, 7, 10}, {"10,5 85x30", "105,5 85x30"}, 42},
        {"shorter item centred across its line",
         {{80, 60}, {80, 20}},
         {0, 0, 0, 0},
         {"0,0 80x60", "120,20 80x20"},
         60},
        {"item wider than the room keeps its size", {{300, 10}}, {0, 0, 0, 0}, {"0,0 300x10"}, 10},
    };
    for (const Case &c : cases) {
        FlowSection sec;
        sec.items = c.items;
        sec.inset = c.inset;
        const auto r = pavo::uikit::flowLayout({sec}, {200, 400}, UICollectionViewScrollDirectionVertical);
        EXPECT_EQ(itemRects(r), c.want) << c.name;
        EXPECT_EQ(r.contentSize.height, c.contentHeight) << c.name;
        EXPECT_EQ(r.contentSize.width, 200) << c.name;
    }
}

// Headers and footers span the width and stack with the sections; a
// horizontal flow is the same arithmetic transposed.
TEST(FlowLayout, SectionsHeadersAndHorizontal) {
    FlowSection a, b;
    a.items = {{40, 40}, {40, 40}};
    a.header = {0, 20};
    a.footer = {0, 10};
    b.items = {{40, 40}};
    b.inset = {5, 0, 5, 0};
    auto r = pavo::uikit::flowLayout({a, b}, {100, 300}, UICollectionViewScrollDirectionVertical);
    EXPECT_EQ(rectText(r.sections[0].header), "0,0 100x20");
    EXPECT_EQ(itemRects(r, 0), (std::vector<std::string>{"0,20 40x40", "60,20 40x40"}));
    EXPECT_EQ(rectText(r.sections[0].footer), "0,60 100x10");
    EXPECT_EQ(itemRects(r, 1), (std::vector<std::string>{"30,75 40x40"}));
    EXPECT_EQ(r.contentSize.height, 120);

    FlowSection h;
    h.items = {{30, 40}, {30, 40}, {30, 40}};
    h.header = {15, 0};
    r = pavo::uikit::flowLayout({h}, {300, 100}, UICollectionViewScrollDirectionHorizontal);
    EXPECT_EQ(rectText(r.sections[0].header), "0,0 15x100");
    EXPECT_EQ(itemRects(r), (std::vector<std::string>{"15,0 30x40", "15,60 30x40", "55,30 30x40"}));
    EXPECT_EQ(r.contentSize.width, 85);
    EXPECT_EQ(r.contentSize.height, 100);
}

// Rows follow the preferred row size: items keep their aspect, full rows
// fill the width exactly, a short last row keeps the preferred size.
TEST(BalancedFlowLayout, RowsFollowThePreferredSize) {
    struct Case {
        const char *name;
        std::vector<CGSize> items;
        CGFloat preferred;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // 300 wide, spacing 0: four squares at 100 overfill; three fit exactly.
        {"squares at 100",
         {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
         100,
         {"0,0 100x100", "100,0 100x100", "200,0 100x100", "0,100 100x100"}},
        // At 80 three squares take 240, a fourth overfills: 4 at 75 is nearer
        // 80 than 3 at 100, so the row takes it.
        {"takes one more when nearer",
         {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
         80,
         {"0,0 75x75", "75,0 75x75", "150,0 75x75", "225,0 75x75"}},
        // A 2:1 item and two squares fill 300 at 75, nearer 70 than with a
        // fourth square (60); that square alone keeps 70.
        {"aspects kept",
         {{200, 100}, {50, 50}, {50, 50}, {50, 50}},
         70,
         {"0,0 150x75", "150,0 75x75", "225,0 75x75", "0,75 70x70"}},
        // Without a preferred size the tallest item's height is the target.
        {"preferred from the items", {{60, 60}, {30, 30}}, 0, {"0,0 60x60", "60,0 60x60"}},
        {"empty and unusable sizes count as square", {{0, 0}, {-5, 10}}, 50, {"0,0 50x50", "50,0 50x50"}},
    };
    for (const Case &c : cases) {
        FlowSection sec;
        sec.items = c.items;
        sec.lineSpacing = sec.interitemSpacing = 0;
        const auto r = pavo::uikit::balancedFlowLayout({sec}, {300, 500},
                                                       UICollectionViewScrollDirectionVertical, c.preferred);
        EXPECT_EQ(itemRects(r), c.want) << c.name;
    }
}

// Spacings come out of the room, and horizontal rows become columns.
TEST(BalancedFlowLayout, SpacingAndHorizontal) {
    FlowSection sec;
    sec.items = {{1, 1}, {1, 1}, {1, 1}};
    sec.lineSpacing = 4;
    sec.interitemSpacing = 2;
    auto r = pavo::uikit::balancedFlowLayout({sec}, {104, 500}, UICollectionViewScrollDirectionVertical, 50);
    EXPECT_EQ(itemRects(r), (std::vector<std::string>{"0,0 51x51", "53,0 51x51", "0,55 50x50"}));
    EXPECT_EQ(r.contentSize.height, 105);
    r = pavo::uikit::balancedFlowLayout({sec}, {500, 104}, UICollectionViewScrollDirectionHorizontal, 50);
    EXPECT_EQ(itemRects(r), (std::vector<std::string>{"0,0 51x51", "0,53 51x51", "55,0 50x50"}));
    EXPECT_EQ(r.contentSize.width, 105);
}

// A flow layout holding frames it was given.
class FixedFlowLayout : public UICollectionViewFlowLayout {
    PAVO_OBJC_CLASS(FixedFlowLayout, UICollectionViewFlowLayout)
  public:
    FixedFlowLayout() = default;
    static void registerClass(pavo::objc::ClassBuilder<FixedFlowLayout> &) {}
    void load(const pavo::uikit::FlowResult &r) { result_ = r; }
};
PAVO_OBJC_REGISTER(FixedFlowLayout)

// The rectangle query searches the lines; it must find exactly the items
// a scan of every frame finds, for items of mixed sizes in both directions.
TEST(FlowLayout, RectQueryMatchesAFullScan) {
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<FlowSection> sections(3);
        for (size_t s = 0; s < sections.size(); ++s) {
            for (int i = 0; i < 60; ++i)
                sections[s].items.push_back(
                    {CGFloat(20 + (i * 37 + int(s) * 11) % 60), CGFloat(15 + (i * 53) % 45)});
            sections[s].header = {25, 25};
        }
        Ref<FixedFlowLayout> layout = FixedFlowLayout::alloc();
        layout->setScrollDirection(UICollectionViewScrollDirection(direction));
        // The frames come from the function; the layout answers queries over them.
        const auto result =
            pavo::uikit::flowLayout(sections, {200, 200}, UICollectionViewScrollDirection(direction));
        layout->load(result);
        for (CGFloat at = -50; at < 2000; at += 37) {
            const CGRect rect = direction ? CGRectMake(at, 0, 150, 200) : CGRectMake(0, at, 200, 150);
            std::set<std::string> want, got;
            for (size_t s = 0; s < result.sections.size(); ++s)
                for (size_t i = 0; i < result.sections[s].items.size(); ++i)
                    if (CGRectIntersectsRect(result.sections[s].items[i], rect))
                        want.insert(std::to_string(s) + "." + std::to_string(i));
            Ref<NSArray> found = layout->layoutAttributesForElementsInRect(rect);
            for (NSUInteger k = 0; k < found->count(); ++k) {
                auto *a = pavo::objc::cast<UICollectionViewLayoutAttributes>(found->objectAtIndex(k));
                if (a->representedElementCategory() == UICollectionElementCategoryCell)
                    got.insert(pathText(a->indexPath().get()));
            }
            EXPECT_EQ(got, want) << "direction " << direction << " at " << at;
        }
    }
}

// ---- the view

class CVSource : public NSObject,
                 public UICollectionViewDataSource,
                 public UICollectionViewDelegate,
                 public UICollectionViewDelegateFlowLayout {
    PAVO_OBJC_CLASS(CVSource, NSObject)
  public:
    CVSource() = default;
    static void registerClass(pavo::objc::ClassBuilder<CVSource> &b) {
        b.protocol<UICollectionViewDataSource>()
            .protocol<UICollectionViewDelegate>()
            .protocol<UICollectionViewDelegateFlowLayout>();
    }
    std::vector<NSInteger> items{3};
    std::vector<std::string> log;
    NSInteger made = 0;
    bool logSizes = true, headers = false, menu = false, refuseSelect = false;

    NSInteger numberOfSectionsInCollectionView(UICollectionView *) override {
        log.push_back("sections");
        return NSInteger(items.size());
    }
    NSInteger collectionView_numberOfItemsInSection(UICollectionView *, NSInteger s) override {
        log.push_back("items " + std::to_string(s));
        return items[size_t(s)];
    }
    CGSize collectionView_layout_sizeForItemAtIndexPath(UICollectionView *, UICollectionViewLayout *,
                                                        NSIndexPath *p) override {
        if (logSizes) log.push_back("size " + pathText(p));
        return {100, 50};
    }
    Ref<UICollectionViewCell> collectionView_cellForItemAtIndexPath(UICollectionView *v,
                                                                    NSIndexPath *p) override {
        log.push_back("cell " + pathText(p));
        Ref<UICollectionViewCell> cell = v->dequeueReusableCellWithReuseIdentifier_forIndexPath("Item"_ns, p);
        if (!cell->backgroundView()) {
            ++made;
            cell->setBackgroundView(UIView::alloc()->initWithFrame(CGRectZero).get());
        }
        const CGFloat hue = std::fmod(CGFloat(p->item()) * 0.13, 1.0);
        cell->backgroundView()->setBackgroundColor(
            UIColor::colorWithHue_saturation_brightness_alpha(hue, 0.7, 0.9, 1));
        return cell;
    }
    Ref<UICollectionReusableView>
    collectionView_viewForSupplementaryElementOfKind_atIndexPath(UICollectionView *v, NSString *kind,
                                                                 NSIndexPath *p) override {
        log.push_back(kind->utf8().substr(30) + " " + std::to_string(p->section()));
        Ref<UICollectionReusableView> view =
            v->dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(kind, "Head"_ns, p);
        view->setBackgroundColor(UIColor::darkGrayColor());
        return view;
    }
    CGSize collectionView_layout_referenceSizeForHeaderInSection(UICollectionView *, UICollectionViewLayout *,
                                                                 NSInteger) override {
        return headers ? CGSize{0, 20} : CGSize{0, 0};
    }
    void collectionView_willDisplayCell_forItemAtIndexPath(UICollectionView *, UICollectionViewCell *,
                                                           NSIndexPath *p) override {
        log.push_back("display " + pathText(p));
    }
    void collectionView_didEndDisplayingCell_forItemAtIndexPath(UICollectionView *, UICollectionViewCell *,
                                                                NSIndexPath *p) override {
        log.push_back("end " + pathText(p));
    }
    void collectionView_didHighlightItemAtIndexPath(UICollectionView *, NSIndexPath *p) override {
        log.push_back("highlight " + pathText(p));
    }
    void collectionView_didUnhighlightItemAtIndexPath(UICollectionView *, NSIndexPath *p) override {
        log.push_back("unhighlight " + pathText(p));
    }
    BOOL collectionView_shouldSelectItemAtIndexPath(UICollectionView *, NSIndexPath *p) override {
        log.push_back("shouldSelect " + pathText(p));
        return !refuseSelect;
    }
    void collectionView_didSelectItemAtIndexPath(UICollectionView *, NSIndexPath *p) override {
        log.push_back("didSelect " + pathText(p));
    }
    BOOL collectionView_shouldDeselectItemAtIndexPath(UICollectionView *, NSIndexPath *p) override {
        log.push_back("shouldDeselect " + pathText(p));
        return YES;
    }
    void collectionView_didDeselectItemAtIndexPath(UICollectionView *, NSIndexPath *p) override {
        log.push_back("didDeselect " + pathText(p));
    }
    BOOL collectionView_shouldShowMenuForItemAtIndexPath(UICollectionView *, NSIndexPath *) override {
        return menu;
    }
    BOOL collectionView_canPerformAction_forItemAtIndexPath_withSender(UICollectionView *, SEL action,
                                                                       NSIndexPath *, NSObject *) override {
        return action == SEL("copy:");
    }
    void collectionView_performAction_forItemAtIndexPath_withSender(UICollectionView *, SEL action,
                                                                    NSIndexPath *p, NSObject *) override {
        log.push_back(action.name() + " " + pathText(p));
    }
};
PAVO_OBJC_REGISTER(CVSource)

struct Fixture {
    Ref<UIWindow> window = UIWindow::alloc();
    Ref<UICollectionViewFlowLayout> layout = UICollectionViewFlowLayout::alloc();
    Ref<UICollectionView> view = UICollectionView::alloc();
    Ref<CVSource> source = CVSource::alloc();
    Fixture() {
        pavo::uikit::resetInputState();
        window->initWithFrame({{0, 0}, {320, 200}});
        layout->setMinimumLineSpacing(0);
        layout->setMinimumInteritemSpacing(0);
        view->initWithFrame_collectionViewLayout({{0, 0}, {200, 100}}, layout.get());
        view->registerClass_forCellWithReuseIdentifier(UICollectionViewCell::class_(), "Item"_ns);
        view->registerClass_forSupplementaryViewOfKind_withReuseIdentifier(
            UICollectionReusableView::class_(), NSString::fromUTF8(UICollectionElementKindSectionHeader),
            "Head"_ns);
        view->setDataSource(source);
        view->setDelegate(source);
        window->addSubview(view);
        window->makeKeyAndVisible();
    }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window, 0, pavo::uikit::TouchPhase::began, p);
        pavo::uikit::sendTouch(window, 0, pavo::uikit::TouchPhase::ended, p);
    }
    std::vector<std::string> visible() const {
        std::vector<std::string> out;
        Ref<NSArray> paths = view->indexPathsForVisibleItems();
        for (NSUInteger i = 0; i < paths->count(); ++i)
            out.push_back(pathText(pavo::objc::cast<NSIndexPath>(paths->objectAtIndex(i))));
        return out;
    }
};

// Counts first, then the layout's size questions, then a cell (and
// willDisplay) per visible item, headers in their place in the layout's order.
TEST(CollectionView, ReloadAsksInThePlatformsOrder) {
    Fixture f;
    f.source->items = {2, 1};
    f.source->headers = true;
    f.source->log.clear();
    f.view->reloadData();
    EXPECT_EQ(f.source->log,
              (std::vector<std::string>{"sections", "items 0", "items 1", "size 0.0", "size 0.1", "size 1.0",
                                        "Header 0", "cell 0.0", "display 0.0", "cell 0.1", "display 0.1",
                                        "Header 1", "cell 1.0", "display 1.0"}));
    EXPECT_EQ(f.view->contentSize().height, 20 + 50 + 20 + 50);
    ASSERT_TRUE(f.view->supplementaryViewForElementKind_atIndexPath(
        NSString::fromUTF8(UICollectionElementKindSectionHeader),
        NSIndexPath::indexPathForItem_inSection(0, 0)));
    EXPECT_EQ(
        rectText(f.view->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(0, 1))->frame()),
        "50,90 100x50");
}

// Only items in the bounds have cells; a scroll (however it comes) ends the
// display of those that left and hands their cells to those that came.
TEST(CollectionView, VisibleItemsOnlyAndCellsReused) {
    Fixture f;
    f.source->items = {100};
    f.source->logSizes = false;
    f.view->reloadData();
    EXPECT_EQ(f.visible(), (std::vector<std::string>{"0.0", "0.1", "0.2", "0.3"}));
    EXPECT_EQ(f.source->made, 4);
    f.source->log.clear();
    f.view->setContentOffset({0, 1000});
    EXPECT_EQ(f.visible(), (std::vector<std::string>{"0.40", "0.41", "0.42", "0.43"}));
    EXPECT_EQ(f.source->made, 4);
    EXPECT_EQ(f.source->log.front(), "end 0.0");
    // A drag of the finger scrolls too, and the items follow.
    f.view->setContentOffset({0, 0});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::began, {50, 90});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::moved, {50, 60});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::moved, {50, 10});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::cancelled, {50, 10});
    EXPECT_GT(f.view->contentOffset().y, 50);
    EXPECT_EQ(f.visible().back(), "0.7");
    // Three lines now show in part: no more cells than that were ever made.
    EXPECT_EQ(f.source->made, 6);
    EXPECT_TRUE(f.view->indexPathsForSelectedItems()->count() == 0);
}

// An identifier nothing was registered under raises, as the platform does.
TEST(CollectionView, UnregisteredIdentifierRaises) {
    Fixture f;
    EXPECT_THROW(f.view->dequeueReusableCellWithReuseIdentifier_forIndexPath(
                     "Other"_ns, NSIndexPath::indexPathForItem_inSection(0, 0)),
                 NSException);
}

// A tap highlights, then shouldSelect/didSelect; tapping another deselects
// the first; refused selections change nothing; multiple selection toggles.
TEST(CollectionView, SelectionByTouchAndFromCode) {
    Fixture f;
    f.source->logSizes = false;
    f.view->reloadData();
    f.source->log.clear();
    f.tap({50, 20});
    EXPECT_EQ(f.source->log, (std::vector<std::string>{"highlight 0.0", "unhighlight 0.0", "shouldSelect 0.0",
                                                       "didSelect 0.0"}));
    EXPECT_TRUE(f.view->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(0, 0))->isSelected());
    f.source->log.clear();
    f.tap({150, 20});
    EXPECT_EQ(f.source->log,
              (std::vector<std::string>{"highlight 0.1", "unhighlight 0.1", "shouldSelect 0.1",
                                        "shouldDeselect 0.0", "didDeselect 0.0", "didSelect 0.1"}));
    EXPECT_FALSE(f.view->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(0, 0))->isSelected());
    f.source->refuseSelect = true;
    f.tap({50, 70});
    EXPECT_EQ(pathText(pavo::objc::cast<NSIndexPath>(f.view->indexPathsForSelectedItems()->objectAtIndex(0))),
              "0.1");
    f.source->refuseSelect = false;
    f.view->setAllowsMultipleSelection(YES);
    f.tap({50, 70});
    f.source->log.clear();
    f.tap({150, 20});
    EXPECT_EQ(f.source->log.back(), "didDeselect 0.1");
    EXPECT_EQ(f.view->indexPathsForSelectedItems()->count(), 1u);
    // From code: no delegate call; the selection survives a scroll off and back.
    f.source->log.clear();
    f.view->setAllowsMultipleSelection(NO);
    f.view->selectItemAtIndexPath_animated_scrollPosition(NSIndexPath::indexPathForItem_inSection(1, 0), NO,
                                                          UICollectionViewScrollPositionNone);
    for (const std::string &line : f.source->log)
        EXPECT_EQ(line.find("elect"), std::string::npos) << line;
    EXPECT_TRUE(f.view->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(1, 0))->isSelected());
    // A tap on empty space selects nothing.
    f.source->log.clear();
    f.tap({190, 70});
    EXPECT_TRUE(f.source->log.empty());
}

// Insertions and deletions are checked against the new counts; selected
// items move with them, a deleted one is no longer selected.
TEST(CollectionView, ItemUpdatesCheckTheCounts) {
    Fixture f;
    f.source->items = {4};
    f.view->reloadData();
    f.view->selectItemAtIndexPath_animated_scrollPosition(NSIndexPath::indexPathForItem_inSection(2, 0), NO,
                                                          UICollectionViewScrollPositionNone);
    f.source->items = {5};
    f.view->insertItemsAtIndexPaths(
        NSArray::arrayWithObjects({NSIndexPath::indexPathForItem_inSection(0, 0)}));
    EXPECT_EQ(f.view->numberOfItemsInSection(0), 5);
    EXPECT_EQ(pathText(pavo::objc::cast<NSIndexPath>(f.view->indexPathsForSelectedItems()->objectAtIndex(0))),
              "0.3");
    f.source->items = {3};
    f.view->deleteItemsAtIndexPaths(NSArray::arrayWithObjects(
        {NSIndexPath::indexPathForItem_inSection(3, 0), NSIndexPath::indexPathForItem_inSection(4, 0)}));
    EXPECT_EQ(f.view->indexPathsForSelectedItems()->count(), 0u);
    // A count that does not match raises and keeps the old counts.
    f.source->items = {7};
    EXPECT_THROW(f.view->insertItemsAtIndexPaths(
                     NSArray::arrayWithObjects({NSIndexPath::indexPathForItem_inSection(0, 0)})),
                 NSException);
    EXPECT_EQ(f.view->numberOfItemsInSection(0), 3);
    // A batch checks its changes together.
    f.source->items = {4};
    bool done = false;
    f.view->performBatchUpdates_completion(
        [&] {
            f.view->insertItemsAtIndexPaths(
                NSArray::arrayWithObjects({NSIndexPath::indexPathForItem_inSection(0, 0),
                                           NSIndexPath::indexPathForItem_inSection(1, 0)}));
            f.view->deleteItemsAtIndexPaths(
                NSArray::arrayWithObjects({NSIndexPath::indexPathForItem_inSection(2, 0)}));
        },
        [&](BOOL finished) { done = finished; });
    EXPECT_TRUE(done);
    EXPECT_EQ(f.view->numberOfItemsInSection(0), 4);
    // Reloading an item asks for its cell again, and only for it.
    f.source->log.clear();
    f.view->reloadItemsAtIndexPaths(
        NSArray::arrayWithObjects({NSIndexPath::indexPathForItem_inSection(1, 0)}));
    EXPECT_EQ(f.source->log, (std::vector<std::string>{"end 0.1", "cell 0.1", "display 0.1"}));
}

// The menu is offered only where the delegate shows one, with the actions it allows.
TEST(CollectionView, EditMenu) {
    Fixture f;
    f.view->reloadData();
    const Ref<NSIndexPath> first = NSIndexPath::indexPathForItem_inSection(0, 0);
    EXPECT_TRUE(f.view->menuActionsForItemAtIndexPath(first).empty());
    EXPECT_FALSE(f.view->performMenuAction_forItemAtIndexPath(SEL("copy:"), first));
    f.source->menu = true;
    EXPECT_EQ(f.view->menuActionsForItemAtIndexPath(first), std::vector<SEL>{SEL("copy:")});
    EXPECT_FALSE(f.view->performMenuAction_forItemAtIndexPath(SEL("cut:"), first));
    f.source->log.clear();
    EXPECT_TRUE(f.view->performMenuAction_forItemAtIndexPath(SEL("copy:"), first));
    EXPECT_EQ(f.source->log, std::vector<std::string>{"copy: 0.0"});
    EXPECT_TRUE(f.view->menuActionsForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(9, 0)).empty());
}

// A new layout lays out at once; a data source that goes away leaves an
// empty collection rather than a dangling one.
TEST(CollectionView, LayoutSwitchAndGoneDataSource) {
    Fixture f;
    f.view->reloadData();
    Ref<UICollectionViewBalancedFlowLayout> balanced = UICollectionViewBalancedFlowLayout::alloc();
    balanced->setMinimumInteritemSpacing(0);
    balanced->setPreferredRowSize(100);
    f.view->setCollectionViewLayout(balanced.get());
    // The source answers no preferred size: squares, two to the 200-point row.
    EXPECT_EQ(
        rectText(f.view->cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(1, 0))->frame()),
        "100,0 100x100");
    EXPECT_EQ(f.view->contentSize().height, 210);
    EXPECT_THROW(f.view->setCollectionViewLayout(nullptr), NSException);
    f.source = nullptr;
    f.view->reloadData();
    EXPECT_EQ(f.view->numberOfSections(), 0);
    EXPECT_EQ(f.view->visibleCells()->count(), 0u);
}

// A flow of coloured cells under a header, inset and justified.
TEST(CollectionView, FlowDraws) {
    Ref<UICollectionViewFlowLayout> layout = UICollectionViewFlowLayout::alloc();
    layout->setItemSize({60, 60});
    layout->setMinimumInteritemSpacing(8);
    layout->setMinimumLineSpacing(8);
    layout->setSectionInset({8, 8, 8, 8});
    layout->setHeaderReferenceSize({0, 24});
    Ref<UICollectionView> view = UICollectionView::alloc();
    view->initWithFrame_collectionViewLayout({{0, 0}, {240, 180}}, layout.get());
    view->setBackgroundColor(UIColor::whiteColor());
    view->registerClass_forCellWithReuseIdentifier(UICollectionViewCell::class_(), "Item"_ns);
    view->registerClass_forSupplementaryViewOfKind_withReuseIdentifier(
        UICollectionReusableView::class_(), NSString::fromUTF8(UICollectionElementKindSectionHeader),
        "Head"_ns);
    Ref<CVSource> source = CVSource::alloc();
    source->items = {9};
    view->setDataSource(source);
    view->reloadData();
    CGImageRef image = pavo::test::renderView(view.get(), 2);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "collection_flow"));
}

} // namespace collection_test
