// The search bar: what its delegate hears from typing, the return key and
// each of its buttons, how it sizes with a prompt and a scope bar, where the
// adjustments move things, and how it looks.
#include "platform/dispatch/clock.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UISearchBar.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace search_bar_test {

class SearchBarListener : public NSObject, public UISearchBarDelegate {
    PAVO_OBJC_CLASS(SearchBarListener, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<SearchBarListener> &b) {
        b.protocol<UISearchBarDelegate>();
    }
    std::vector<std::string> seen;
    bool refuseChange = false;
    void searchBarTextDidBeginEditing(UISearchBar *) override { seen.push_back("begin"); }
    void searchBarTextDidEndEditing(UISearchBar *) override { seen.push_back("end"); }
    void searchBar_textDidChange(UISearchBar *, NSString *text) override {
        seen.push_back("text:" + (text ? text->utf8() : std::string("nil")));
    }
    BOOL searchBar_shouldChangeTextInRange_replacementText(UISearchBar *, NSRange, NSString *) override {
        return !refuseChange;
    }
    void searchBarSearchButtonClicked(UISearchBar *) override { seen.push_back("search"); }
    void searchBarBookmarkButtonClicked(UISearchBar *) override { seen.push_back("bookmark"); }
    void searchBarCancelButtonClicked(UISearchBar *) override { seen.push_back("cancel"); }
    void searchBarResultsListButtonClicked(UISearchBar *) override { seen.push_back("results"); }
    void searchBar_selectedScopeButtonIndexDidChange(UISearchBar *, NSInteger i) override {
        seen.push_back("scope:" + std::to_string(i));
    }
};
PAVO_OBJC_REGISTER(SearchBarListener)

class SearchBar : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {320, 200}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
        bar = UISearchBar::alloc();
        bar->initWithFrame({{0, 0}, {320, 56}});
        window->addSubview(bar);
        listener = SearchBarListener::alloc();
        bar->setDelegate(listener);
    }
    void TearDown() override { pavo::uikit::resetInputState(); }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
    }
    void keep(const CGImageRef &shot, const char *name) {
        const char *dir = std::getenv("PAVO_WRITE_CONTROL_PNGS");
        if (!dir) return;
        std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
        std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    Ref<UIWindow> window;
    Ref<UISearchBar> bar;
    Ref<SearchBarListener> listener;
};

// Typing tells each new text, the clear button tells the empty text, return
// is the search button; setting the text from code tells nothing.
TEST_F(SearchBar, TheDelegateHearsTypingClearingAndSearch) {
    tap({100, 28});
    ASSERT_TRUE(bar->isFirstResponder());
    pavo::uikit::sendText("ab");
    pavo::uikit::sendKey(pavo::uikit::Key::backspace);
    listener->refuseChange = true;
    pavo::uikit::sendText("z");
    listener->refuseChange = false;
    pavo::uikit::sendKey(pavo::uikit::Key::returnKey);
    window->layoutIfNeeded();
    const CGRect clear = bar->searchTextField()->clearButtonRectForBounds(bar->searchTextField()->bounds());
    CGPoint c = bar->searchTextField()->convertPoint_toView(
        CGPoint{clear.origin.x + clear.size.width / 2, clear.origin.y + clear.size.height / 2}, window.get());
    tap(c);
    EXPECT_EQ(bar->text()->utf8(), "");
    bar->setText("quiet"_ns);
    bar->resignFirstResponder();
    EXPECT_EQ(listener->seen,
              (std::vector<std::string>{"begin", "text:ab", "text:a", "search", "text:", "end"}));
}

// The cancel button, the bookmark button (only while the field is empty),
// the results button and the scope bar each tell the delegate.
TEST_F(SearchBar, EachButtonTellsTheDelegate) {
    bar->setShowsCancelButton(YES);
    bar->setShowsBookmarkButton(YES);
    bar->setScopeButtonTitles(NSArray::arrayWithObjects({"All"_ns.get(), "Mine"_ns.get()}));
    bar->setShowsScopeBar(YES);
    bar->sizeToFit();
    EXPECT_EQ(bar->frame().size.height, 100);
    window->layoutIfNeeded();
    EXPECT_TRUE(bar->searchTextField()->rightView());
    const CGRect field = bar->searchFieldFrame();
    tap({field.origin.x + field.size.width + 20, 28}); // cancel
    tap({field.origin.x + field.size.width - 10, 28}); // bookmark inside the field's right end
    tap({240, 76});                                    // the second scope button
    EXPECT_EQ(bar->selectedScopeButtonIndex(), 1);
    bar->setText("x"_ns);
    EXPECT_FALSE(bar->searchTextField()->rightView()) << "the bookmark gives way to the clear button";
    bar->setShowsSearchResultsButton(YES);
    window->layoutIfNeeded();
    tap({field.origin.x + field.size.width - 10, 28});
    EXPECT_EQ(listener->seen, (std::vector<std::string>{"cancel", "bookmark", "scope:1", "results"}));
}

// A prompt adds its row above; the scope bar shows only with titles; the
// field background adjustment moves the field.
TEST_F(SearchBar, ItSizesToItsRowsAndAdjustments) {
    EXPECT_EQ(bar->sizeThatFits({320, 0}).height, 56);
    bar->setShowsScopeBar(YES);
    EXPECT_FALSE(bar->scopeBarShown());
    EXPECT_EQ(bar->sizeThatFits({320, 0}).height, 56);
    bar->setPrompt("Find"_ns);
    EXPECT_EQ(bar->sizeThatFits({320, 0}).height, 86);
    const CGRect before = bar->searchFieldFrame();
    bar->setSearchFieldBackgroundPositionAdjustment(UIOffset{5, -3});
    const CGRect after = bar->searchFieldFrame();
    EXPECT_EQ(after.origin.x, before.origin.x + 5);
    EXPECT_EQ(after.origin.y, before.origin.y - 3);
    bar->setSearchTextPositionAdjustment(UIOffset{7, 0});
    EXPECT_EQ(bar->searchTextField()->textRectForBounds({{0, 0}, {200, 36}}).origin.x, 28 + 7);
}

// A grey bar, the white rounded field with the grey search icon at its left;
// a bar tint and a set search icon replace them.
TEST_F(SearchBar, ItLooksLikeASearchBar) {
    CGImageRef shot = window->snapshotImage(1);
    keep(shot, "search-bar");
    auto rgb = [](const CGImageRef &image, int x, int y) {
        return pavo::graphics::pixelAt(image, x, y) & 0xFFFFFF;
    };
    EXPECT_EQ(rgb(shot, 4, 28), 0xC9C9CEu) << "the bar";
    EXPECT_EQ(rgb(shot, 160, 28), 0xFFFFFFu) << "the field";
    int grey = 0;
    for (int y = 20; y < 36; ++y)
        for (int x = 14; x < 32; ++x)
            if (uint32_t p = rgb(shot, x, y); p != 0xFFFFFFu && ((p >> 16) & 0xFF) < 200) ++grey;
    EXPECT_GT(grey, 12) << "the search icon";

    bar->setBarTintColor(UIColor::colorWithRed_green_blue_alpha(0, 0.5, 0, 1));
    UIGraphicsBeginImageContextWithOptions({14, 14}, YES, 1);
    UIColor::redColor()->setFill();
    UIBezierPath::bezierPathWithRect({{0, 0}, {14, 14}})->fill();
    Ref<UIImage> red = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    bar->setImage_forSearchBarIcon_state(red, UISearchBarIconSearch, UIControlStateNormal);
    CGImageRef tinted = window->snapshotImage(1);
    keep(tinted, "search-bar-tinted");
    EXPECT_EQ(rgb(tinted, 4, 28), 0x008000u);
    EXPECT_EQ(rgb(tinted, 22, 28), 0xFF0000u);
}

} // namespace search_bar_test
