// The segmented control: selection by touch and by code, segments moving
// under the selection, and how it looks.
#include "platform/dispatch/clock.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace segmented_control_test {

class SelectionLog : public NSObject {
    PAVO_OBJC_CLASS(SelectionLog, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<SelectionLog> &b) {
        b.method("changed:", &SelectionLog::changed);
    }
    std::vector<NSInteger> seen;
    void changed(NSObject *sender) {
        seen.push_back(static_cast<UISegmentedControl *>(sender)->selectedSegmentIndex());
    }
};
PAVO_OBJC_REGISTER(SelectionLog)

class Segmented : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {200, 50}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
        control = UISegmentedControl::alloc();
        control->initWithFrame({{10, 10}, {180, 29}});
        for (const char *t : {"One", "Two", "Three"})
            control->insertSegmentWithTitle_atIndex_animated(NSString::stringWithUTF8String(t), 99, NO);
        window->addSubview(control);
        log = SelectionLog::alloc();
        control->addTarget_action_forControlEvents(log.get(), SEL("changed:"), UIControlEventValueChanged);
    }
    void TearDown() override { pavo::uikit::resetInputState(); }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
    }
    Ref<UIWindow> window;
    Ref<UISegmentedControl> control;
    Ref<SelectionLog> log;
};

// A tap selects its segment once (again on the same one sends nothing); a
// disabled segment takes no selection; momentary sends and selects nothing.
TEST_F(Segmented, TapsSelectSegments) {
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);
    tap({100, 20}); // the middle third
    tap({100, 20});
    control->setEnabled_forSegmentAtIndex(NO, 2);
    tap({170, 20});
    control->setMomentary(YES);
    tap({20, 20});
    EXPECT_EQ(log->seen, (std::vector<NSInteger>{1, 0}));
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);
    control->setSelectedSegmentIndex(5);
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment) << "out of range selects none";
    EXPECT_EQ(log->seen.size(), 2u) << "code sends nothing";
}

// The selection follows its segment as others are inserted or removed, and
// goes when its own segment does.
TEST_F(Segmented, TheSelectionMovesWithItsSegment) {
    control->setSelectedSegmentIndex(1);
    control->insertSegmentWithTitle_atIndex_animated("Zero"_ns, 0, NO);
    EXPECT_EQ(control->selectedSegmentIndex(), 2);
    control->removeSegmentAtIndex_animated(0, NO);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    control->removeSegmentAtIndex_animated(7, NO);
    EXPECT_EQ(control->numberOfSegments(), 3u);
    control->removeSegmentAtIndex_animated(1, NO);
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);
    // Content sizing: every automatic segment takes the widest content's width.
    const CGSize fit = control->sizeThatFits(CGSizeZero);
    control->setWidth_forSegmentAtIndex(50, 0);
    EXPECT_GT(control->sizeThatFits(CGSizeZero).width, 50);
    EXPECT_EQ(fit.height, UISegmentedControl::kHeight);
}

// The frame in the tint colour, the selected segment filled with it and its
// title in white, the others with tinted titles on white.
TEST_F(Segmented, ItLooksLikeASegmentedControl) {
    control->setTintColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
    control->setSelectedSegmentIndex(0);
    CGImageRef shot = window->snapshotImage(2);
    if (const char *dir = std::getenv("PAVO_WRITE_CONTROL_PNGS")) {
        std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
        std::ofstream(std::string(dir) + "/segmented.png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    auto px = [&](double x, double y) {
        return pavo::graphics::pixelAt(shot, size_t(2 * x), size_t(2 * y)) & 0xFFFFFF;
    };
    EXPECT_EQ(px(14, 14), 0x0000FFu) << "inside the selected segment";
    EXPECT_EQ(px(120, 14), 0xFFFFFFu) << "inside an unselected one";
    EXPECT_EQ(px(70, 24.5), 0x0000FFu) << "the divider after the first segment";
    EXPECT_EQ(px(100, 10.25), 0x0000FFu) << "the frame's top edge";
    // Some white title ink in the selected segment, some blue in the second.
    int white = 0, blue = 0;
    for (double x = 12; x < 68; x += 0.5)
        for (double y = 14; y < 35; y += 0.5)
            white += px(x, y) == 0xFFFFFFu;
    for (double x = 72; x < 128; x += 0.5)
        for (double y = 14; y < 35; y += 0.5)
            blue += (px(x, y) & 0xFF) > 200 && ((px(x, y) >> 16) & 0xFF) < 120;
    EXPECT_GT(white, 20);
    EXPECT_GT(blue, 20);
}

} // namespace segmented_control_test
