// The chart control over an in-memory data set: fields from columns, labels,
// colours, value texts, its keys, reloading on data-set events, and a tap on
// a record showing the value popover.
#include "../support/render_compare.h"
#include "charts/MKBarChartView.h"
#include "charts/MKLineChartView.h"
#include "charts/MKPieChartView.h"
#include "charts/PAVOChartView.h"
#include "data/PAVOInMemoryDataSet.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/NSShadow.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

namespace chart_control_test {

// Callers pass .get() of the returned reference straight into a call. The string lives until the
// end of that full expression, so do not store the raw pointer.
Ref<NSString> str(const char *s) {
    return NSString::stringWithUTF8String(s);
}

// Sets up a 320 by 240 window and a 300 by 200 control with two colours. The control is not put
// into the window here, because being on screen makes it listen to its data set; tests that want
// this add it themselves.
class ChartControl : public ::testing::Test {
  protected:
    Ref<UIWindow> window;
    Ref<PAVOChartView> control;

    void SetUp() override {
        // Switched on before any view exists, so that delays and animations run on virtual time
        // and the run loop can finish them without waiting.
        pavo::dispatch::useVirtualClock();
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 240}});
        window->setBackgroundColor(UIColor::whiteColor().get());
        window->makeKeyAndVisible();
        control = PAVOChartView::alloc();
        control->init();
        control->setFrame(CGRect{{0, 0}, {300, 200}});
        Ref<NSMutableArray> colors = NSMutableArray::array();
        colors->addObject(UIColor::redColor().get());
        colors->addObject(UIColor::blueColor().get());
        control->setColors(colors.get());
    }
    void TearDown() override {
        // Runs whatever is still queued while the window and control exist, so that it cannot fire
        // during the next test. The input state is shared between tests too and is reset last.
        pavo::dispatch::RunLoop::main().runUntilIdle();
        window->setHidden(YES);
        window = nullptr;
        pavo::uikit::resetInputState();
    }

    // A grid with named columns; texts stay texts, the rest become numbers.
    static Ref<PAVOInMemoryDataSet> grid(std::vector<std::string> names,
                                         std::vector<std::vector<std::string>> rows) {
        Ref<PAVOInMemoryDataSet> d = PAVOInMemoryDataSet::alloc();
        d->initWithNRows_columns(NSInteger(rows.size()), NSInteger(names.size()));
        for (size_t c = 0; c < names.size(); ++c)
            d->setColumnName_forColumn(str(names[c].c_str()).get(), NSInteger(c));
        // Follows the length of each row, so a row shorter than the list of names leaves its
        // remaining cells unset.
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                d->setValue_forRow_column(str(rows[r][c].c_str()).get(), NSInteger(r), NSInteger(c));
        return d;
    }
    void set(const char *key, NSObject *value) { control->setValue_forKey(value, str(key).get()); }
    Ref<NSObject> get(const char *key) { return control->valueForKey(str(key).get()); }
    // Compares values by their description, so numbers, ranges and strings can be checked alike;
    // "(none)" stands for a null value and keeps the helper from calling through it.
    std::string text(const char *key) {
        Ref<NSObject> v = get(key);
        return v ? v->description()->utf8() : "(none)";
    }
    // Takes the field first and the record second, the reverse of the function it calls. Swapping
    // them would go unnoticed in tests that use 0 for both.
    Ref<NSIndexPath> at(NSUInteger field, NSUInteger record) {
        return pavo::charts::indexPathForRecord_inField(record, field);
    }
};

TEST_F(ChartControl, ColumnsBecomeFieldsAndALabelsColumnGivesTheLabels) {
    control->setChartType(0);
    control->setDataSet(grid({"A", "B", "L"}, {{"1", "2", "one"}, {"3", "4", "two"}}).get());
    set("labelsColumns", str("L").get());
    MKChartView *chart = control->chartView();
    // Three columns minus the one holding labels leave two fields. Record 1 takes its label from
    // the second row, and field 1 takes its label from the column name.
    EXPECT_EQ(control->numberOfFieldsInChartView(chart), 2u);
    EXPECT_EQ(control->chartView_labelForRecordAtIndex(chart, 1)->utf8(), "two");
    EXPECT_EQ(control->chartView_labelForFieldAtIndex(chart, 1)->utf8(), "B");
    // The labels column in the middle: the fields read columns 0 and 2.
    control->setDataSet(grid({"A", "L", "B"}, {{"1", "x", "2"}}).get());
    EXPECT_EQ(control->dataSetIndexForField(0), 0);
    // Field numbers skip the labels column, so field 1 is column 2. Field 2 would need a fourth
    // column and gives NSNotFound, which callers must check before using it as an index.
    EXPECT_EQ(control->dataSetIndexForField(1), 2);
    EXPECT_EQ(control->dataSetIndexForField(2), NSNotFound);
    // Without a labels column, records count from 1.
    set("labelsColumns", str("").get());
    EXPECT_EQ(control->chartView_labelForRecordAtIndex(chart, 0)->utf8(), "1");
    // The former labels column counts as a field again, so the same three columns now give three
    // fields.
    EXPECT_EQ(control->numberOfFieldsInChartView(chart), 3u);
}

TEST_F(ChartControl, ValuesColoursAndPieSlices) {
    control->setChartType(0);
    control->setDataSet(grid({"A", "B", "C"}, {{"3.5", "3,5", "7"}}).get());
    MKChartView *chart = control->chartView();
    Ref<NSObject> v = control->chartView_valueAtIndexPath(chart, at(0, 0).get());
    // The cells were set as strings, so the cast checks that the control really hands the chart a
    // number.
    ASSERT_TRUE(dynamic_cast<NSNumber *>(v.get()));
    EXPECT_EQ(static_cast<NSNumber *>(v.get())->doubleValue(), 3.5);
    EXPECT_EQ(control->chartView_valueAtIndexPath(chart, at(1, 0).get()),
              nullptr); // "3,5" is no en_US number
    // Field 5 is beyond the three columns and gives the number 0, while text that cannot be read
    // as a number gives null. Callers see two different results for the two cases.
    EXPECT_EQ(
        static_cast<NSNumber *>(control->chartView_valueAtIndexPath(chart, at(5, 0).get()).get())->intValue(),
        0);
    // Two colours over three fields: 0, 1, 0.
    EXPECT_TRUE(control->chartView_colorForRecordAtIndexPath(chart, at(2, 0).get())
                    ->isEqual(UIColor::redColor().get()));
    EXPECT_TRUE(control->chartView_colorForRecordAtIndexPath(chart, at(1, 0).get())
                    ->isEqual(UIColor::blueColor().get()));
    // A pie over one row: one slice per column, coloured by record.
    control->setChartType(1);
    // Changing the type replaces the chart view, so the pointer fetched earlier must not be used
    // any more.
    chart = control->chartView();
    // With a single row the pie turns the table on its side: the record number selects the column,
    // and record 2 reads the 7. The colours follow the record as well, where the bars above
    // followed the field.
    EXPECT_EQ(control->chartView_numberOfRecordsForField(chart, 0), 3);
    EXPECT_EQ(
        static_cast<NSNumber *>(control->chartView_valueAtIndexPath(chart, at(0, 2).get()).get())->intValue(),
        7);
    EXPECT_TRUE(control->chartView_colorForRecordAtIndexPath(chart, at(0, 1).get())
                    ->isEqual(UIColor::blueColor().get()));
    // Three rows: three slices of the first column.
    control->setDataSet(grid({"A", "B"}, {{"1", "9"}, {"2", "9"}, {"3", "9"}}).get());
    // More than one row switches back to reading downwards. Record 2 is the third row of column A,
    // and the nines in column B are not used.
    EXPECT_EQ(control->chartView_numberOfRecordsForField(chart, 0), 3);
    EXPECT_EQ(
        static_cast<NSNumber *>(control->chartView_valueAtIndexPath(chart, at(0, 2).get()).get())->intValue(),
        3);
}

TEST_F(ChartControl, KeysFollowTheChartType) {
    // Before a type is set the control reports 2 to the power 32 minus 1. It cannot report 0,
    // because that is a real chart type.
    EXPECT_EQ(control->chartType(), 4294967295);
    control->setChartType(0);
    MKChartView *bar = control->chartView();
    // A key that the current chart type does not have reads as null and raises no error.
    EXPECT_EQ(get("itemPointStyle"), nullptr);
    set("axisRangeX", str("{10, 50}").get());
    EXPECT_EQ(text("axisRangeX"), "{10, 50}");
    set("axisRangeX", str("{10,50}").get());
    // The space after the comma matters. Without it the text is not understood and the range
    // becomes {0, 1}; it does not stay at the {10, 50} set before.
    EXPECT_EQ(text("axisRangeX"), "{0, 1}");
    set("axisRangeX", str("[5, 20]").get());
    // Square brackets are accepted too, and the value reads back in braces, so the text returned
    // may differ from the text given.
    EXPECT_EQ(text("axisRangeX"), "{5, 20}");
    set("pieRadius", NSNumber::numberWithDouble(0.5).get()); // not a pie: nothing
    EXPECT_EQ(get("pieRadius"), nullptr);
    set("axisLineColor", UIColor::greenColor().get());
    EXPECT_TRUE(bar->axisLineColor()->isEqual(UIColor::greenColor().get()));
    // Makes sure the colour went to the axis line alone and did not end up on the item borders.
    EXPECT_FALSE(bar->itemBorderColor()->isEqual(UIColor::greenColor().get()));
    // An unknown chart type keeps the chart view and reads back.
    control->setChartType(7);
    EXPECT_EQ(control->chartView(), bar);
    // After an unknown type, the reported number and the chart view on screen disagree. Do not
    // choose a cast for the view from this number without knowing that the type is supported.
    EXPECT_EQ(control->chartType(), 7);
    // A new chart view starts from its own defaults but keeps the control's flags.
    set("showsLabelX", NSNumber::numberWithBool(NO).get());
    set("showsLabelY", NSNumber::numberWithBool(YES).get());
    EXPECT_EQ(text("showsLabelX"), "0");
    set("itemWidth", NSNumber::numberWithDouble(12).get());
    control->setChartType(3);
    // The width of 12 lived in the old chart view and is gone, while the label flag is kept by the
    // control and applied to the new view.
    EXPECT_EQ(text("itemWidth"), "0");
    EXPECT_FALSE(control->chartView()->showsXAxisLabels());
    set("lineWidth", NSNumber::numberWithDouble(4).get());
    // An area chart ignores the "lineWidth" key and stays at 1; it has a key of its own, tried
    // next. The cast is valid because type 3 creates an area chart view.
    EXPECT_EQ(static_cast<MKAreaChartView *>(control->chartView())->lineWidth(), 1);
    set("areaLineWidth", NSNumber::numberWithDouble(4).get());
    EXPECT_EQ(static_cast<MKAreaChartView *>(control->chartView())->lineWidth(), 4);
    // Pie radii are fractions of half the smaller side.
    control->setChartType(1);
    set("pieRadius", NSNumber::numberWithDouble(0.5).get());
    // The control is 300 by 200, so half the smaller side is 100 and a fraction of 0.5 gives a
    // radius of 50.
    EXPECT_EQ(static_cast<MKPieChartView *>(control->chartView())->radius(), 50);
    set("pieRadius", NSNumber::numberWithDouble(1.5).get());
    // A fraction above 1 is refused and the earlier 0.5 stays.
    EXPECT_EQ(text("pieRadius"), "0.5");
}

// Label attributes reach the chart view and survive a type change; none
// clears them there too. A shadow goes straight to the chart view.
TEST_F(ChartControl, LabelAttributesAndShadowReachTheChartView) {
    control->setChartType(0);
    Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionary();
    entry->setObject_forKey(UIColor::redColor(), pavo::kit::PAVOAttributedStringForegroundColor);
    // The value has the form of a stored rich text: a string plus an array of attribute entries.
    // The axis needs just the attributes, so the "x" is only there to complete the form.
    Ref<NSMutableDictionary> rich = NSMutableDictionary::dictionary();
    rich->setObject_forKey(str("x"), pavo::kit::PAVOAttributedStringString);
    rich->setObject_forKey(NSArray::arrayWithObjects({entry.get()}),
                           pavo::kit::PAVOAttributedStringAttributes);
    // Remembers the view's own attributes before anything is set. They are needed to show that the
    // new ones differ, and at the end to recognise a view that was given none.
    Ref<NSDictionary> defaults = control->chartView()->yAxisLabelTextAttributes();
    set("axisLabelTextAttributesY", rich.get());
    Ref<NSDictionary> given = control->chartView()->yAxisLabelTextAttributes();
    ASSERT_TRUE(given);
    EXPECT_FALSE(given->isEqual(defaults.get()));
    control->setChartType(2);
    ASSERT_TRUE(control->chartView()->yAxisLabelTextAttributes());
    EXPECT_TRUE(control->chartView()->yAxisLabelTextAttributes()->isEqual(given.get()));
    set("axisLabelTextAttributesY", nullptr);
    // Clearing leaves the current view with no attributes at all and does not bring its defaults
    // back. The defaults return with the next new view, as the type change below shows.
    EXPECT_FALSE(control->chartView()->yAxisLabelTextAttributes());
    EXPECT_EQ(get("axisLabelTextAttributesY"), nullptr);
    control->setChartType(0); // nothing stored any more: the new view keeps its defaults
    EXPECT_TRUE(control->chartView()->yAxisLabelTextAttributes()->isEqual(defaults.get()));

    Ref<NSShadow> shadow = NSShadow::alloc();
    shadow->init();
    set("shadow", shadow.get());
    // Compares addresses: the view holds the very object that was set, so a later change to that
    // shadow would reach the view as well.
    EXPECT_EQ(control->chartView()->shadow().get(), shadow.get());
    EXPECT_EQ(get("shadow").get(), shadow.get());
}

TEST_F(ChartControl, ReloadsWhenItsDataSetChanges) {
    control->setChartType(0);
    set("animated", NSNumber::numberWithBool(NO).get());
    Ref<PAVOInMemoryDataSet> data = grid({"A"}, {{"10"}, {"20"}});
    control->setDataSet(data.get());
    // Entering the window is what registers the control with its data set, so this has to come
    // before the change that the test wants noticed.
    window->addSubview(control.get());
    EXPECT_TRUE(control->isRegisteredWithDataSet());
    // Does the loading that drawing would trigger, so that record views exist and can be measured
    // without rendering an image.
    control->updateForRendering();
    MKChartView *chart = control->chartView();
    EXPECT_EQ(chart->maxNumberOfRecords(), 2u);
    const double before = chart->recordViewAt(0, 1)->frame().size.height;
    // The data set changes and says so: one reload at the next drawing.
    data->setValue_forRow_column(str("5").get(), 1, 0);
    data->run();
    pavo::dispatch::RunLoop::main().runUntilIdle();
    // The event only marks the chart as out of date. Several events before the next drawing
    // therefore cost one reload, and the record views still show the old values until then.
    EXPECT_TRUE(chart->needsToReloadData());
    control->updateForRendering();
    EXPECT_FALSE(chart->needsToReloadData());
    // The second value drops from 20, the largest, to 5, half of the other one, so its bar must
    // get shorter.
    EXPECT_LT(chart->recordViewAt(0, 1)->frame().size.height, before);
    EXPECT_EQ(static_cast<NSNumber *>(chart->valueAt(0, 1))->intValue(), 5);
    // Off screen it no longer listens.
    control->removeFromSuperview();
    EXPECT_FALSE(control->isRegisteredWithDataSet());
}

TEST_F(ChartControl, ATapOnARecordShowsItsValue) {
    control->setChartType(0);
    set("animated", NSNumber::numberWithBool(NO).get());
    control->setDataSet(grid({"A"}, {{"12"}, {"12.5"}}).get());
    window->addSubview(control.get());
    // Letting this report arrive first means the reload it asks for is done by the update below
    // and does not fall between the touches.
    pavo::dispatch::RunLoop::main().runUntilIdle(); // the data set's first run reports
    control->updateForRendering();
    // Holds its own reference, so the view can still be compared after the tap even if the chart
    // were to replace it.
    Ref<MKRecordView> bar(control->chartView()->recordViewAt(0, 1));
    ASSERT_NE(bar, nullptr);
    // Touches are sent in window coordinates, while the bar's bounds are in its own, so the middle
    // is worked out after converting.
    const CGRect f = bar->convertRect_toView(bar->bounds(), window.get());
    const CGPoint middle{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    // Began and ended with the same touch number at the same point make a tap. The run loop then
    // has to run before the popover can be checked.
    pavo::uikit::sendTouch(window.get(), 1, pavo::uikit::TouchPhase::began, middle);
    pavo::uikit::sendTouch(window.get(), 1, pavo::uikit::TouchPhase::ended, middle);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    // The popover belongs to the record view class and not to one bar, so it is fetched through a
    // static call.
    Ref<MKPopoverController> popover = MKRecordView::popoverControllerForRuntime(nullptr);
    auto *content = dynamic_cast<MKPopoverDetailViewController *>(popover->contentViewController().get());
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(control->chartView()->recordViewAt(0, 1), bar.get()); // the same view, now selected
    // The text comes from the number and not from the cell: 12.5 is written with six decimals.
    EXPECT_EQ(content->text()->utf8(), "Value: 12.500000");
    EXPECT_TRUE(bar->isSelected());
    // At a scale of 1 a point is a pixel, so the converted position can be used directly as a
    // pixel index.
    CGImageRef image = pavo::test::renderView(window.get(), 1);
    // Selected: darker red (0.3 less) with a border of 2 points.
    const CGPoint inside = bar->convertPoint_toView(CGPoint{15, 20}, window.get());
    // Full red less 0.3 is 0.7 * 255 = 178.5, rounded to 179. The spot 15 points in and 20 down is
    // clear of the border, and the tolerance of 4 allows for rounding.
    EXPECT_TRUE(pavo::test::pixelNear(image, size_t(inside.x), size_t(inside.y), {179, 0, 0, 255}, 4));
    std::filesystem::create_directories(pavo::test::renderOutputDir());
    pavo::test::writePNG(image, pavo::test::renderOutputDir() / "chart_popover.png");
    // A tap outside deselects the bar and closes the popover.
    pavo::uikit::sendTouch(window.get(), 1, pavo::uikit::TouchPhase::began, CGPoint{5, 230});
    pavo::uikit::sendTouch(window.get(), 1, pavo::uikit::TouchPhase::ended, CGPoint{5, 230});
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(bar->isSelected());
    EXPECT_FALSE(popover->isPopoverVisible());
}

} // namespace chart_control_test
