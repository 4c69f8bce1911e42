// The text view: typing through the keyboard while it is first responder,
// what its delegate may refuse, the selection, the content size that lets it
// scroll, and how it looks.
#include "platform/dispatch/clock.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace text_view_test {

// Records the delegate calls by name; refuses what it is told to.
class TextViewListener : public NSObject, public UITextViewDelegate {
    PAVO_OBJC_CLASS(TextViewListener, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<TextViewListener> &b) {
        b.protocol<UITextViewDelegate>();
    }
    std::vector<std::string> seen;
    bool refuseBegin = false, refuseChange = false;
    BOOL textViewShouldBeginEditing(UITextView *) override { return !refuseBegin; }
    void textViewDidBeginEditing(UITextView *) override { seen.push_back("begin"); }
    void textViewDidEndEditing(UITextView *) override { seen.push_back("end"); }
    BOOL textView_shouldChangeTextInRange_replacementText(UITextView *, NSRange, NSString *) override {
        return !refuseChange;
    }
    void textViewDidChange(UITextView *v) override { seen.push_back("change:" + v->text()->utf8()); }
    void textViewDidChangeSelection(UITextView *v) override {
        seen.push_back("sel:" + std::to_string(v->selectedRange().location));
    }
};
PAVO_OBJC_REGISTER(TextViewListener)

class TextView : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {240, 200}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
        view = UITextView::alloc();
        view->initWithFrame({{10, 10}, {200, 120}});
        window->addSubview(view);
        listener = TextViewListener::alloc();
        view->setDelegate(listener);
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
    Ref<UITextView> view;
    Ref<TextViewListener> listener;
};

// A tap begins editing with the caret at the end; typed text lands at the
// selection, return is a line feed, backspace removes one character, and the
// delegate hears each change and the selection after it.
TEST_F(TextView, ATapBeginsEditingAndTypingReplacesTheSelection) {
    view->setText("ab"_ns);
    tap({50, 50});
    ASSERT_TRUE(view->isEditing());
    EXPECT_EQ(pavo::uikit::currentFirstResponder(), view.get());
    EXPECT_TRUE(pavo::uikit::sendText("c"));
    EXPECT_TRUE(pavo::uikit::sendKey(pavo::uikit::Key::returnKey));
    view->setSelectedRange(NSRange{1, 1});
    EXPECT_TRUE(pavo::uikit::sendText("XY"));
    EXPECT_TRUE(pavo::uikit::sendKey(pavo::uikit::Key::backspace));
    EXPECT_EQ(view->text()->utf8(), "aXc\n");
    EXPECT_EQ(view->selectedRange().location, 2u);
    EXPECT_EQ(listener->seen,
              (std::vector<std::string>{"begin", "sel:2", "change:abc", "sel:3", "change:abc\n", "sel:4",
                                        "sel:1", "change:aXYc\n", "sel:3", "change:aXc\n", "sel:2"}));
    EXPECT_TRUE(view->resignFirstResponder());
    EXPECT_EQ(listener->seen.back(), "end");
}

// The delegate may refuse to begin and refuse a change; a view that is not
// editable never begins and ignores keys sent to it.
TEST_F(TextView, RefusalsLeaveTheTextAsItWas) {
    listener->refuseBegin = true;
    tap({50, 50});
    EXPECT_FALSE(view->isEditing());
    listener->refuseBegin = false;
    tap({50, 50});
    ASSERT_TRUE(view->isEditing());
    listener->refuseChange = true;
    EXPECT_TRUE(pavo::uikit::sendText("no"));
    EXPECT_EQ(view->text()->utf8(), "");
    view->resignFirstResponder();
    view->setEditable(NO);
    tap({50, 50});
    EXPECT_FALSE(view->isEditing());
    view->insertText("x"_ns);
    EXPECT_EQ(view->text()->utf8(), "");
}

// A text taller than the view makes the content taller, so it scrolls; a
// drag moves it and is no tap; leaving the window ends editing unasked.
TEST_F(TextView, ALongTextScrollsAndADragIsNoTap) {
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "line " + std::to_string(i) + "\n";
    view->setText(NSString::fromUTF8(lines));
    window->layoutIfNeeded();
    EXPECT_GT(view->contentSize().height, 300);
    EXPECT_EQ(view->contentSize().width, 200);
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {100, 110});
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, {100, 80});
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, {100, 40});
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {100, 40});
    EXPECT_GT(view->contentOffset().y, 0);
    EXPECT_FALSE(view->isEditing());
    tap({50, 50});
    ASSERT_TRUE(view->isEditing());
    view->removeFromSuperview();
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(listener->seen.back(), "end");
}

// The selection is kept inside the text when the text shrinks or a range
// past its end is asked for.
TEST_F(TextView, TheSelectionStaysInsideTheText) {
    view->setText("hello"_ns);
    view->setSelectedRange(NSRange{3, 10});
    EXPECT_EQ(view->selectedRange().location, 3u);
    EXPECT_EQ(view->selectedRange().length, 2u);
    view->setText("hi"_ns);
    EXPECT_EQ(view->selectedRange().location, 2u);
    EXPECT_EQ(view->selectedRange().length, 0u);
}

// Dark text on the white view, inset from its top left corner; an empty view
// is plain white.
TEST_F(TextView, ItDrawsItsTextInsideTheInsets) {
    view->setFont(UIFont::boldSystemFontOfSize(30));
    view->setTextColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
    CGImageRef empty = window->snapshotImage(1);
    view->setText("MMMM"_ns);
    CGImageRef shot = window->snapshotImage(1);
    keep(shot, "text-view");
    auto blueCount = [](const CGImageRef &image, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint32_t p = pavo::graphics::pixelAt(image, size_t(x), size_t(y));
                if ((p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 60) ++n;
            }
        return n;
    };
    EXPECT_EQ(blueCount(empty, 10, 10, 210, 130), 0);
    EXPECT_GT(blueCount(shot, 15, 18, 120, 55), 200) << "the text sits 5 points in and 8 down";
    EXPECT_EQ(blueCount(shot, 10, 10, 210, 17), 0) << "nothing above the top inset";
    EXPECT_EQ(blueCount(shot, 10, 10, 14, 130), 0) << "nothing left of the padding";
}

} // namespace text_view_test
