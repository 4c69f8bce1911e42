// The picker and the date picker: the wheels' rows from the data source,
// selection by drag and by tap and what the delegate hears of it, the date
// picker's wheels read in its time zone, days kept within their month, the
// range, and how a picker looks.
#include "platform/dispatch/clock.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace picker_test {

// Three columns of ten rows titled "<column>-<row>"; column 2 is 60 wide.
class Wheels : public NSObject, public UIPickerViewDataSource, public UIPickerViewDelegate {
    PAVO_OBJC_CLASS(Wheels, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<Wheels> &b) {
        b.protocol<UIPickerViewDataSource>().protocol<UIPickerViewDelegate>();
    }
    NSInteger rows = 10;
    std::vector<std::string> seen;
    NSInteger numberOfComponentsInPickerView(UIPickerView *) override { return 3; }
    NSInteger pickerView_numberOfRowsInComponent(UIPickerView *, NSInteger) override { return rows; }
    CGFloat pickerView_widthForComponent(UIPickerView *, NSInteger c) override { return c == 2 ? 60 : 0; }
    Ref<NSString> pickerView_titleForRow_forComponent(UIPickerView *, NSInteger r, NSInteger c) override {
        return NSString::fromUTF8(std::to_string(c) + "-" + std::to_string(r));
    }
    void pickerView_didSelectRow_inComponent(UIPickerView *, NSInteger r, NSInteger c) override {
        seen.push_back(std::to_string(c) + ":" + std::to_string(r));
    }
};
PAVO_OBJC_REGISTER(Wheels)

// Writes down value-changed events.
class ChangeLog : public NSObject {
    PAVO_OBJC_CLASS(ChangeLog, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<ChangeLog> &b) {
        b.method("changed:", &ChangeLog::changed);
    }
    int changes = 0;
    void changed(NSObject *) { ++changes; }
};
PAVO_OBJC_REGISTER(ChangeLog)

class Picker : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {320, 300}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
    }
    void TearDown() override { pavo::uikit::resetInputState(); }
    void drag(CGPoint from, CGPoint to) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, from);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved,
                               {(from.x + to.x) / 2, (from.y + to.y) / 2});
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, to);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, to);
    }
    void tap(CGPoint p) { drag(p, p); }
    void keep(const CGImageRef &shot, const char *name) {
        const char *dir = std::getenv("PAVO_WRITE_CONTROL_PNGS");
        if (!dir) return;
        std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
        std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    Ref<UIWindow> window;
};

// Columns share what fixed widths leave; a drag up by two rows selects two
// further on, a tap one row below the band the next, and the delegate hears
// both; selecting from code tells nothing; a reload keeps selections inside
// the rows there are.
TEST_F(Picker, DragsAndTapsTurnTheWheels) {
    Ref<Wheels> wheels = Wheels::alloc();
    Ref<UIPickerView> picker = UIPickerView::alloc();
    picker->initWithFrame({{0, 0}, {320, 216}});
    picker->setDataSource(wheels);
    picker->setDelegate(wheels);
    window->addSubview(picker);
    EXPECT_EQ(picker->numberOfComponents(), 3);
    EXPECT_EQ(picker->numberOfRowsInComponent(1), 10);
    std::vector<CGRect> rects = picker->componentRects();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[2].size.width, 60);
    EXPECT_EQ(rects[0].size.width, rects[1].size.width);
    const double mid1 = rects[1].origin.x + rects[1].size.width / 2;

    picker->selectRow_inComponent_animated(3, 1, NO);
    drag({mid1, 150}, {mid1, 150 - 64});
    EXPECT_EQ(picker->selectedRowInComponent(1), 5);
    tap({mid1, 108 + 32});
    EXPECT_EQ(picker->selectedRowInComponent(1), 6);
    drag({mid1, 100}, {mid1, 100 + 32 * 20});
    EXPECT_EQ(picker->selectedRowInComponent(1), 0) << "held at the first row";
    EXPECT_EQ(wheels->seen, (std::vector<std::string>{"1:5", "1:6", "1:0"}));

    picker->selectRow_inComponent_animated(9, 0, NO);
    wheels->rows = 4;
    picker->reloadAllComponents();
    EXPECT_EQ(picker->selectedRowInComponent(0), 3);
    EXPECT_EQ(picker->selectedRowInComponent(7), -1);
}

// The band's row in dark text across the middle, rows above and below paler,
// and two grey hairlines around the band.
TEST_F(Picker, ThePickerShowsItsBandAndFadingRows) {
    Ref<Wheels> wheels = Wheels::alloc();
    Ref<UIPickerView> picker = UIPickerView::alloc();
    picker->initWithFrame({{0, 0}, {320, 216}});
    picker->setDataSource(wheels);
    picker->setDelegate(wheels);
    picker->selectRow_inComponent_animated(4, 0, NO);
    window->addSubview(picker);
    CGImageRef shot = window->snapshotImage(1);
    keep(shot, "picker");
    auto darkest = [&](int x0, int y0, int x1, int y1) {
        int best = 255;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                best = std::min(best, int(pavo::graphics::pixelAt(shot, x, y) & 0xFF));
        return best;
    };
    const CGRect r0 = picker->componentRects()[0];
    const int x0 = int(r0.origin.x), x1 = int(r0.origin.x + r0.size.width);
    EXPECT_LT(darkest(x0, 96, x1, 120), 60) << "the band's row";
    const int above = darkest(x0, 5, x1, 30);
    EXPECT_GT(above, 100) << "far rows fade";
    EXPECT_LT(above, 250) << "but still show";
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2, 92) & 0xFFFFFF, 0xCCCCCCu) << "the band's top hairline";
}

// The date mode's wheels read month, day and year in the picker's zone; a
// turn of the year from 29 February lands on the 28th and sends value
// changed; dates past the range are held at its end.
TEST_F(Picker, TheDatePickerKeepsDaysInTheirMonthAndDatesInRange) {
    Ref<UIDatePicker> dp = UIDatePicker::alloc();
    dp->initWithFrame(CGRectZero);
    EXPECT_EQ(dp->frame().size.width, 320);
    dp->setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(0));
    dp->setDatePickerMode(UIDatePickerModeDate);
    dp->setMinimumDate(NSDate::dateWithTimeIntervalSince1970(0));   // 1970
    dp->setDate(NSDate::dateWithTimeIntervalSince1970(1582977600)); // 2020-02-29 12:00 UTC
    Ref<ChangeLog> log = ChangeLog::alloc();
    dp->addTarget_action_forControlEvents(log, SEL("changed:"), UIControlEventValueChanged);
    window->addSubview(dp);
    UIPickerView *w = dp->wheels();
    EXPECT_EQ(w->numberOfComponents(), 3);
    EXPECT_EQ(w->selectedRowInComponent(0), 1);
    EXPECT_EQ(w->selectedRowInComponent(1), 28);
    EXPECT_EQ(w->selectedRowInComponent(2), 2020 - 1970);
    window->layoutIfNeeded();
    const CGRect years = w->componentRects()[2];
    const double x = years.origin.x + years.size.width / 2;
    drag({x, 140}, {x, 140 - 32});
    EXPECT_EQ(log->changes, 1);
    EXPECT_DOUBLE_EQ(dp->date()->timeIntervalSince1970(), 1614513600); // 2021-02-28 12:00 UTC
    dp->setMaximumDate(NSDate::dateWithTimeIntervalSince1970(1600000000));
    EXPECT_DOUBLE_EQ(dp->date()->timeIntervalSince1970(), 1600000000);
    EXPECT_EQ(log->changes, 1) << "code changes send nothing";
    dp->setDatePickerMode(UIDatePickerModeCountDownTimer);
    dp->setCountDownDuration(3 * 3600 + 25 * 60 + 13);
    EXPECT_EQ(dp->countDownDuration(), 3 * 3600 + 25 * 60);
    EXPECT_EQ(w->selectedRowInComponent(0), 3);
    EXPECT_EQ(w->selectedRowInComponent(1), 25);
}

} // namespace picker_test
