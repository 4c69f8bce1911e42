// The script-facing picker fed by a data set and the date picker: columns
// and cells from the data set, remembered selections across reloads, the
// throttle on updates, the script's sizes and selection events, and the date
// picker's keys by name.
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "data/PAVOInMemoryDataSet.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVODatePicker.h"
#include "views/PAVOPickerView.h"

#include <string>

using pavo::uikit::TouchPhase;

namespace picker_script_test {

// DidSelectCell and Changed log their arguments; ColumnWidth answers the
// global "width"; RowHeight answers 40.
const char *kProgram =
    ".class Watcher\n"
    ".function DidSelectCell nparam=3 ntemp=3\n"
    "  LOADG r3, \"log\"\n  LOADK r4, \"\"\n  ADD r4, r4, r1\n  ADD r3, r3, r4\n  LOADK r4, \",\"\n"
    "  ADD r3, r3, r4\n  LOADK r4, \"\"\n  ADD r4, r4, r2\n  ADD r3, r3, r4\n  LOADK r4, \"|\"\n"
    "  ADD r3, r3, r4\n  STOREG r3, \"log\"\n  RET0\n.end\n"
    ".function Changed nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"Changed|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".function ColumnWidth nparam=2 ntemp=1\n  LOADG r2, \"width\"\n  RET r2\n.end\n"
    ".function RowHeight nparam=2 ntemp=1\n  LOADK r2, 40\n  RET r2\n.end\n"
    ".end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n  LOADK r1, 80\n  STOREG r1, \"width\"\n"
    "  LOADG r1, \"Watcher\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";

// Three named columns of ten rows; the middle column holds dates (no text).
Ref<PAVOInMemoryDataSet> grid() {
    Ref<PAVOInMemoryDataSet> g = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(10, 3);
    g->setColumnName_forColumn("name"_ns, 0);
    g->setColumnName_forColumn("count"_ns, 1);
    g->setColumnName_forColumn("city"_ns, 2);
    for (NSInteger r = 0; r < 10; ++r) {
        g->setValue_forRow_column(NSString::fromUTF8("n" + std::to_string(r)), r, 0);
        g->setValue_forRow_column(NSDate::dateWithTimeIntervalSince1970(double(r)), r, 1);
        g->setValue_forRow_column(NSString::fromUTF8("c" + std::to_string(r)), r, 2);
    }
    return g;
}

class PickerScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {375, 480}});
        window->makeKeyAndVisible();
        ASSERT_TRUE(run(kProgram)) << last_error();
    }
    void TearDown() override {
        pavo::uikit::resetInputState();
        window = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    Ref<PAVORuntimeInstance> instance() {
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm);
    }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    Ref<PAVOPickerView> picker() {
        Ref<PAVOPickerView> p = pavo::objc::cast<PAVOPickerView>(PAVOPickerView::alloc()->init());
        p->setValuesForKeysWithDictionary(PAVOPickerView::defaultProperties().get());
        return p;
    }
    std::string cell(PAVOPickerView *p, NSInteger row, NSInteger column) {
        Ref<NSAttributedString> a = p->pickerView_attributedTitleForRow_forComponent(p, row, column);
        return a ? a->string()->utf8() : "?";
    }
};

// One column per key, one row per row; a value that is no text shows as an empty cell;
// "selectedRow" selects that row in every column and remembers it.
TEST_F(PickerScript, ColumnsAndCellsComeFromTheDataSet) {
    Ref<PAVOPickerView> p = picker();
    EXPECT_EQ(p->frame().size.width, 375);
    p->setDataSet(grid());
    window->addSubview(p);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(p->numberOfComponents(), 3);
    EXPECT_EQ(p->numberOfRowsInComponent(2), 10);
    EXPECT_EQ(cell(p, 3, 0), "n3");
    EXPECT_EQ(cell(p, 3, 1), "");
    EXPECT_EQ(cell(p, 3, 2), "c3");
    p->setValue_forKey(NSNumber::numberWithInteger(1), "selectedRow"_ns);
    for (NSInteger c = 0; c < 3; ++c) {
        EXPECT_EQ(p->selectedRowInComponent(c), 1);
        EXPECT_EQ(p->rememberedRowForComponent(c), 1);
    }
    p->setDataSet("not a data set"_ns);
    EXPECT_FALSE(p->dataSet());
    EXPECT_EQ(p->rememberedRowForComponent(0), 1) << "forgotten: the default row again";
}

// The user's row reaches "DidSelectCell" (column, row) and is remembered,
// so an update of the data set selects it again; the script's closures
// size the columns and rows, and an answer that is no number gives 0.
TEST_F(PickerScript, TheUsersRowIsToldAndKeptAcrossUpdates) {
    Ref<PAVOPickerView> p = picker();
    Ref<PAVOInMemoryDataSet> g = grid();
    p->setDataSet(g);
    window->addSubview(p);
    p->setRuntimeInstance(instance());
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(p->rowSizeForComponent(1).width, 80);
    EXPECT_EQ(p->rowSizeForComponent(1).height, 40);
    const CGRect col1 = p->componentRects()[1];
    const double x = col1.origin.x + col1.size.width / 2;
    p->UIPickerView::selectRow_inComponent_animated(2, 1, NO);
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {x, 150});
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, {x, 110});
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {x, 70});
    EXPECT_EQ(log(), "1,4|");
    p->UIPickerView::selectRow_inComponent_animated(0, 1, NO);
    advance(1);
    g->callActionsForEvent_value_dispatchInMainQueue(0, nullptr, NO);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(p->selectedRowInComponent(1), 4);

    brindle_vm_setvalue(vm, "width", brindle_value_from_null());
    EXPECT_EQ(p->pickerView_widthForComponent(p, 0), 0);
}

// Ten updates within 0.1 s reload once at the first and once 0.1 s later;
// a picker out of its window hears nothing.
TEST_F(PickerScript, UpdatesAreThrottled) {
    Ref<PAVOPickerView> p = picker();
    Ref<PAVOInMemoryDataSet> g = grid();
    p->setDataSet(g);
    window->addSubview(p);
    advance(1);
    const uint64_t before = p->reloadCount();
    for (int i = 0; i < 10; ++i) {
        g->callActionsForEvent_value_dispatchInMainQueue(3, nullptr, NO);
        advance(0.005);
    }
    EXPECT_EQ(p->reloadCount(), before + 1);
    advance(0.2);
    EXPECT_EQ(p->reloadCount(), before + 2);
    p->removeFromSuperview();
    g->callActionsForEvent_value_dispatchInMainQueue(3, nullptr, NO);
    advance(1);
    EXPECT_EQ(p->reloadCount(), before + 2);
}

// "pickerSize" sets the height 216, 180 or 162 and ignores other values;
// reading it gives the size the height falls in.
TEST_F(PickerScript, PickerSizeSetsTheHeight) {
    Ref<PAVOPickerView> p = picker();
    p->setValue_forKey(NSNumber::numberWithInteger(2), "pickerSize"_ns);
    EXPECT_EQ(p->frame().size.height, 162);
    p->setValue_forKey(NSNumber::numberWithInteger(3), "pickerSize"_ns);
    EXPECT_EQ(p->frame().size.height, 162);
    p->setFrame(CGRect{{0, 0}, {375, 200}});
    EXPECT_EQ(pavo::objc::cast<NSNumber>(p->valueForKey("pickerSize"_ns))->integerValue(), 1);
}

// The date picker's range by default, the names of zone and calendar, a
// locale given as a number, the local date text, a countdown that ignores
// "dateAnimated", and "Changed" when the user turns a wheel.
TEST_F(PickerScript, TheDatePickersKeys) {
    Ref<PAVODatePicker> d = pavo::objc::cast<PAVODatePicker>(PAVODatePicker::alloc()->init());
    d->setValuesForKeysWithDictionary(PAVODatePicker::defaultProperties().get());
    EXPECT_DOUBLE_EQ(d->minimumDate()->timeIntervalSince1970(), 43200);
    EXPECT_DOUBLE_EQ(d->maximumDate()->timeIntervalSince1970(), 2145873600);
    d->setValue_forKey("Default"_ns, "timeZoneName"_ns);
    EXPECT_EQ(pavo::objc::cast<NSString>(d->valueForKey("timeZoneName"_ns))->utf8(), "Default");
    d->setValue_forKey("Europe/Paris"_ns, "timeZoneName"_ns);
    EXPECT_EQ(pavo::objc::cast<NSString>(d->valueForKey("timeZoneName"_ns))->utf8(), "Europe/Paris");
    d->setValue_forKey(NSNumber::numberWithInteger(7), "localeIdentifier"_ns);
    EXPECT_TRUE(d->valueForKey("localeIdentifier"_ns)->isEqual(NSNumber::numberWithInteger(7)));
    EXPECT_FALSE(d->locale());

    d->setValue_forKey("UTC"_ns, "timeZoneName"_ns);
    d->setValue_forKey("2020-05-06T07:08:09Z"_ns, "localDate"_ns);
    EXPECT_DOUBLE_EQ(d->date()->timeIntervalSince1970(), 1588748889);
    EXPECT_EQ(pavo::objc::cast<NSString>(d->valueForKey("localDate"_ns))->utf8(), "2020-05-06T07:08:09Z");
    d->setValue_forKey("not a date"_ns, "localDate"_ns);
    EXPECT_DOUBLE_EQ(d->date()->timeIntervalSince1970(), 1588748889);

    d->setValue_forKey(NSNumber::numberWithInteger(UIDatePickerModeCountDownTimer), "datePickerMode"_ns);
    d->setValue_forKey(NSDate::dateWithTimeIntervalSince1970(1000000), "dateAnimated"_ns);
    EXPECT_DOUBLE_EQ(d->date()->timeIntervalSince1970(), 1588748889);
    EXPECT_NO_THROW(d->setValue_forKey("#FF0000FF"_ns, "textColorValue"_ns));

    d->setValue_forKey(NSNumber::numberWithInteger(UIDatePickerModeTime), "datePickerMode"_ns);
    d->setFrame(CGRect{{0, 0}, {375, 216}});
    window->addSubview(d);
    d->setRuntimeInstance(instance());
    window->layoutIfNeeded();
    const CGRect hours = d->wheels()->componentRects()[0];
    const double x = hours.origin.x + hours.size.width / 2;
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {x, 108 + 32});
    pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {x, 108 + 32});
    EXPECT_EQ(log(), "Changed|");
    EXPECT_DOUBLE_EQ(d->date()->timeIntervalSince1970(), 1588752480) << "an hour on, at the whole minute";
}

} // namespace picker_script_test
