// The switch and the slider: touches that flip and drag them, the value
// rules, and how they look.
#include "platform/dispatch/clock.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace switch_slider_test {

// Writes down the control events it is sent, by name.
class EventLog : public NSObject {
    PAVO_OBJC_CLASS(EventLog, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<EventLog> &b) {
        b.method("changed:", &EventLog::changed).method("upInside:", &EventLog::upInside);
    }
    std::vector<std::string> seen;
    void changed(NSObject *) { seen.push_back("changed"); }
    void upInside(NSObject *) { seen.push_back("up"); }
};
PAVO_OBJC_REGISTER(EventLog)

struct RGB {
    int r, g, b;
};

RGB rgbAt(const CGImageRef &image, double x, double y) {
    uint32_t p = pavo::graphics::pixelAt(image, size_t(x), size_t(y));
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

bool near(RGB a, RGB b, int tolerance = 12) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

class SwitchSlider : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {200, 100}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
        log = EventLog::alloc();
    }
    void TearDown() override { pavo::uikit::resetInputState(); }
    void touch(TouchPhase phase, CGPoint p) { pavo::uikit::sendTouch(window.get(), 1, phase, p); }
    // Set PAVO_WRITE_CONTROL_PNGS to a folder to look at what the tests see.
    void keep(const CGImageRef &shot, const char *name) {
        const char *dir = std::getenv("PAVO_WRITE_CONTROL_PNGS");
        if (!dir) return;
        std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
        std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    Ref<UIWindow> window;
    Ref<EventLog> log;
};

// A touch lifted inside flips the switch and sends value changed before
// touch up inside; one lifted outside or cancelled changes nothing, nor does
// setting `on` from code.
TEST_F(SwitchSlider, ASwitchFlipsOnATouchLiftedInside) {
    Ref<UISwitch> s = UISwitch::alloc();
    s->initWithFrame({{10, 10}, UISwitch::kSize});
    window->addSubview(s);
    s->addTarget_action_forControlEvents(log.get(), SEL("changed:"), UIControlEventValueChanged);
    s->addTarget_action_forControlEvents(log.get(), SEL("upInside:"), UIControlEventTouchUpInside);
    touch(TouchPhase::began, {30, 25});
    touch(TouchPhase::ended, {32, 25});
    EXPECT_TRUE(s->isOn());
    EXPECT_EQ(log->seen, (std::vector<std::string>{"changed", "up"}));
    touch(TouchPhase::began, {30, 25});
    touch(TouchPhase::moved, {150, 80});
    touch(TouchPhase::ended, {150, 80});
    touch(TouchPhase::began, {30, 25});
    touch(TouchPhase::cancelled, {30, 25});
    s->setOn(NO);
    EXPECT_FALSE(s->isOn());
    EXPECT_EQ(log->seen.size(), 2u);
    EXPECT_EQ(s->sizeThatFits({500, 500}).width, 51);
}

// Off: a light grey track with the white thumb on the left; on: the on tint
// fills the track and the thumb sits on the right.
TEST_F(SwitchSlider, ASwitchLooksOffAndOn) {
    Ref<UISwitch> s = UISwitch::alloc();
    s->initWithFrame({{10, 10}, UISwitch::kSize});
    window->addSubview(s);
    CGImageRef off = window->snapshotImage(2);
    keep(off, "switch-off");
    // Thumb centre (10 + 2 + 13.5, 25) and track right end near x 55.
    EXPECT_TRUE(near(rgbAt(off, 2 * 25.5, 2 * 25), {255, 255, 255}));
    EXPECT_TRUE(near(rgbAt(off, 2 * 54, 2 * 25), {233, 233, 234}));
    EXPECT_TRUE(near(rgbAt(off, 2 * 70, 2 * 25), {255, 255, 255})) << "nothing beyond the track";
    s->setOn(YES);
    s->setOnTintColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    CGImageRef on = window->snapshotImage(2);
    keep(on, "switch-on");
    EXPECT_TRUE(near(rgbAt(on, 2 * 14, 2 * 25), {255, 0, 0}));
    EXPECT_TRUE(near(rgbAt(on, 2 * 45.5, 2 * 25), {255, 255, 255}));
}

// The value stays within the range, whichever end moves; a NaN is ignored.
TEST_F(SwitchSlider, ASliderKeepsItsValueInRange) {
    Ref<UISlider> slider = UISlider::alloc();
    slider->initWithFrame({{0, 0}, {118, 31}});
    // Each step sets one of value ('v'), minimum ('n') or maximum ('x').
    struct Step {
        const char *what;
        char which;
        float set;
        float expectMin, expectMax, expectValue;
    } steps[] = {
        {"above the maximum", 'v', 3, 0, 1, 1},
        {"below the minimum", 'v', -2, 0, 1, 0},
        {"a minimum past the maximum raises it", 'n', 5, 5, 5, 5},
        {"a maximum below the minimum lowers it", 'x', -1, -1, -1, -1},
        {"a wider range keeps the value", 'x', 10, -1, 10, -1},
        {"NaN is ignored", 'v', std::numeric_limits<float>::quiet_NaN(), -1, 10, -1},
        {"NaN is ignored as a bound", 'n', std::numeric_limits<float>::quiet_NaN(), -1, 10, -1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.which == 'v') slider->setValue(s.set);
        if (s.which == 'n') slider->setMinimumValue(s.set);
        if (s.which == 'x') slider->setMaximumValue(s.set);
        EXPECT_EQ(slider->minimumValue(), s.expectMin);
        EXPECT_EQ(slider->maximumValue(), s.expectMax);
        EXPECT_EQ(slider->value(), s.expectValue);
    }
}

// Dragging the thumb moves the value with the finger and sends value changed
// per change (or once at lift-off when not continuous); a touch away from
// the thumb does not move it.
TEST_F(SwitchSlider, DraggingTheThumbChangesTheValue) {
    Ref<UISlider> slider = UISlider::alloc();
    slider->initWithFrame({{10, 10}, {128, 31}}); // 100 points of travel
    window->addSubview(slider);
    slider->addTarget_action_forControlEvents(log.get(), SEL("changed:"), UIControlEventValueChanged);
    // The thumb's centre is at 10 + 14 for value 0.
    touch(TouchPhase::began, {24, 25});
    touch(TouchPhase::moved, {49, 25});
    EXPECT_FLOAT_EQ(slider->value(), 0.25f);
    touch(TouchPhase::moved, {400, 25});
    EXPECT_FLOAT_EQ(slider->value(), 1) << "clamped at the end";
    touch(TouchPhase::ended, {400, 25});
    EXPECT_EQ(log->seen.size(), 2u);

    slider->setValue(0);
    touch(TouchPhase::began, {120, 25});
    touch(TouchPhase::moved, {130, 25});
    touch(TouchPhase::ended, {130, 25});
    EXPECT_EQ(slider->value(), 0) << "the touch missed the thumb";

    log->seen.clear();
    slider->setContinuous(NO);
    touch(TouchPhase::began, {24, 25});
    touch(TouchPhase::moved, {34, 25});
    touch(TouchPhase::moved, {74, 25});
    EXPECT_TRUE(log->seen.empty());
    touch(TouchPhase::ended, {74, 25});
    EXPECT_EQ(log->seen, (std::vector<std::string>{"changed"}));
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
}

// The minimum track in the tint left of the thumb, the grey maximum track
// right of it, the white thumb at the value.
TEST_F(SwitchSlider, ASliderShowsItsTracksAndThumb) {
    Ref<UISlider> slider = UISlider::alloc();
    slider->initWithFrame({{10, 10}, {128, 31}});
    slider->setTintColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
    slider->setValue(0.5);
    window->addSubview(slider);
    CGImageRef shot = window->snapshotImage(2);
    keep(shot, "slider");
    EXPECT_TRUE(near(rgbAt(shot, 2 * 30, 2 * 25.5), {0, 0, 255}));
    EXPECT_TRUE(near(rgbAt(shot, 2 * 120, 2 * 25.5), {230, 230, 235}));
    EXPECT_TRUE(near(rgbAt(shot, 2 * 74, 2 * 25.5), {255, 255, 255})) << "the thumb at 10 + 14 + 50";
    EXPECT_TRUE(near(rgbAt(shot, 2 * 30, 2 * 15), {255, 255, 255})) << "the track is thin";
    slider->setMinimumTrackTintColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    CGImageRef red = window->snapshotImage(2);
    EXPECT_TRUE(near(rgbAt(red, 2 * 30, 2 * 25.5), {255, 0, 0}));
}

} // namespace switch_slider_test
