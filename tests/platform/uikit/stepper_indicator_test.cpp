// The stepper's steps at and past its ends, and how the stepper and the
// activity indicator look.
#include "platform/dispatch/clock.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIStepper.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace stepper_indicator_test {

class ChangeCounter : public NSObject {
    PAVO_OBJC_CLASS(ChangeCounter, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<ChangeCounter> &b) {
        b.method("changed:", &ChangeCounter::changed);
    }
    int count = 0;
    void changed(NSObject *) { ++count; }
};
PAVO_OBJC_REGISTER(ChangeCounter)

uint32_t rgb(const CGImageRef &image, double x, double y) {
    return pavo::graphics::pixelAt(image, size_t(x), size_t(y)) & 0xFFFFFF;
}

int darkness(uint32_t p) {
    return 255 - int(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
}

class StepperIndicator : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {120, 60}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
    }
    void TearDown() override { pavo::uikit::resetInputState(); }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
    }
    // Set PAVO_WRITE_CONTROL_PNGS to a folder to look at what the tests see.
    void keep(const CGImageRef &shot, const char *name) {
        const char *dir = std::getenv("PAVO_WRITE_CONTROL_PNGS");
        if (!dir) return;
        std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
        std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    Ref<UIWindow> window;
};

// A tap on a half steps once; at an end the value stays (no event) unless
// the stepper wraps round to the other end.
TEST_F(StepperIndicator, AStepperStepsStopsAndWraps) {
    Ref<UIStepper> stepper = UIStepper::alloc();
    stepper->initWithFrame({{10, 10}, UIStepper::kSize});
    window->addSubview(stepper);
    Ref<ChangeCounter> counter = ChangeCounter::alloc();
    stepper->addTarget_action_forControlEvents(counter.get(), SEL("changed:"), UIControlEventValueChanged);
    stepper->setMaximumValue(2);
    stepper->setStepValue(1.5);
    const CGPoint minus{30, 26}, plus{90, 26};
    struct Step {
        CGPoint at;
        BOOL wraps;
        double value;
        int events;
    } steps[] = {
        {plus, NO, 1.5, 1}, {plus, NO, 2, 2},   {plus, NO, 2, 2}, // clamped at the maximum, then no change
        {plus, YES, 0, 3},  {minus, YES, 2, 4}, {minus, NO, 0.5, 5}, {minus, NO, 0, 6}, {minus, NO, 0, 6},
    };
    for (const Step &s : steps) {
        stepper->setWraps(s.wraps);
        tap(s.at);
        EXPECT_DOUBLE_EQ(stepper->value(), s.value);
        EXPECT_EQ(counter->count, s.events);
    }
    EXPECT_THROW(stepper->setStepValue(0), NSException);
    EXPECT_THROW(stepper->setMinimumValue(2), NSException);
    stepper->setValue(7);
    EXPECT_DOUBLE_EQ(stepper->value(), 2) << "clamped, and no event from code";
    EXPECT_EQ(counter->count, 6);
}

// Minus and plus glyphs on the light background, a divider between them; the
// indicator's top spoke is the darkest and the centre stays clear.
TEST_F(StepperIndicator, TheStepperAndTheIndicatorLookTheirPart) {
    Ref<UIStepper> stepper = UIStepper::alloc();
    stepper->initWithFrame({{10, 10}, UIStepper::kSize});
    stepper->setValue(1);
    window->addSubview(stepper);
    Ref<UIActivityIndicatorView> spinner = UIActivityIndicatorView::alloc();
    spinner->initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleGray);
    spinner->setFrame({{90, 40}, {20, 20}});
    window->addSubview(spinner);
    EXPECT_TRUE(spinner->isHidden()) << "stopped, so hidden";
    spinner->startAnimating();
    CGImageRef shot = window->snapshotImage(2);
    keep(shot, "stepper-indicator");
    // Halves centred at x 33.5 and 80.5, y 26 (window points, scale 2).
    EXPECT_GT(darkness(rgb(shot, 2 * 33.5, 2 * 26)), 200) << "the minus bar";
    EXPECT_GT(darkness(rgb(shot, 2 * 80.5, 2 * 20.5)), 200) << "the plus bar's upright";
    EXPECT_LT(darkness(rgb(shot, 2 * 33.5, 2 * 20.5)), 30) << "no upright on minus";
    EXPECT_GT(darkness(rgb(shot, 2 * 57, 2 * 26)), 40) << "the divider";
    EXPECT_LT(darkness(rgb(shot, 2 * 57, 2 * 12)), 30) << "the divider stops short of the edge";
    EXPECT_GT(darkness(rgb(shot, 2 * 100, 2 * 42.5)), 80) << "the top spoke";
    EXPECT_LT(darkness(rgb(shot, 2 * 100, 2 * 50)), 10) << "the centre";
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
}

} // namespace stepper_indicator_test
