// Chart views over a table data source: what each chart type computes and
// places, checked against worked examples, and how each one looks.
#include "../support/render_compare.h"
#include "charts/MKBarChartView.h"
#include "charts/MKLineChartView.h"
#include "charts/MKPieChartView.h"
#include "charts/MKScatterChartView.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/graphics/CGContext.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSShadow.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>

using pavo::test::pixel;
using pavo::test::pixelNear;
using pavo::test::RGBA8;

namespace chart_views_test {

// A value that is no number but answers floatValue, as a decimal would.
class Measure : public NSObject {
    PAVO_OBJC_CLASS(Measure, NSObject)
  public:
    Measure() = default;
    static void registerClass(pavo::objc::ClassBuilder<Measure> &b) {
        b.method("floatValue", &Measure::floatValue);
    }
    float floatValue() const { return amount; }
    float amount = 0;
};
PAVO_OBJC_REGISTER(Measure)

// Fields of numbers (nil where a field is short); colours by field, or by
// record for pies.
class TableSource : public NSObject, public MKChartViewDataSource {
    PAVO_OBJC_CLASS(TableSource, NSObject)
  public:
    TableSource() = default;
    static void registerClass(pavo::objc::ClassBuilder<TableSource> &b) {
        b.method("numberOfFieldsInChartView:", &TableSource::numberOfFieldsInChartView);
    }
    std::vector<std::vector<double>> fields;
    std::vector<Ref<UIColor>> colors{UIColor::redColor(), UIColor::blueColor(), UIColor::greenColor()};
    bool colorByRecord = false;
    bool asMeasures = false; // values as Measure objects instead of numbers
    int valueReads = 0;

    NSUInteger numberOfFieldsInChartView(MKChartView *) override { return fields.size(); }
    NSInteger chartView_numberOfRecordsForField(MKChartView *, NSUInteger f) override {
        return f < fields.size() ? NSInteger(fields[f].size()) : 0;
    }
    Ref<NSObject> chartView_valueAtIndexPath(MKChartView *, NSIndexPath *p) override {
        ++valueReads;
        const NSUInteger f = pavo::charts::fieldOf(p), r = pavo::charts::recordOf(p);
        if (f >= fields.size() || r >= fields[f].size()) return nullptr;
        if (asMeasures) {
            Ref<Measure> m = Measure::alloc();
            m->init();
            m->amount = float(fields[f][r]);
            return m;
        }
        return NSNumber::numberWithDouble(fields[f][r]);
    }
    Ref<UIColor> chartView_colorForRecordAtIndexPath(MKChartView *, NSIndexPath *p) override {
        const NSUInteger i = colorByRecord ? pavo::charts::recordOf(p) : pavo::charts::fieldOf(p);
        return colors[i % colors.size()];
    }
};
PAVO_OBJC_REGISTER(TableSource)

class ChartViews : public ::testing::Test {
  protected:
    Ref<UIWindow> window;
    Ref<TableSource> source;

    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 240}});
        window->setBackgroundColor(UIColor::whiteColor().get());
        window->makeKeyAndVisible();
        source = TableSource::alloc();
        source->init();
    }
    void TearDown() override {
        pavo::dispatch::RunLoop::main().runUntilIdle();
        window->setHidden(YES);
        window = nullptr;
        pavo::uikit::resetInputState();
    }

    template <class Chart>
    Ref<Chart> make(std::vector<std::vector<double>> fields, CGRect frame = {{0, 0}, {320, 200}},
                    bool labels = false) {
        source->fields = std::move(fields);
        Ref<Chart> chart = Chart::alloc();
        chart->initWithFrame(frame);
        chart->setShowsXAxisLabels(labels);
        chart->setShowsYAxisLabels(labels);
        chart->setDataSource(source.get());
        window->addSubview(chart.get());
        chart->updateForRendering();
        return chart;
    }

    static CGRect frameOf(MKChartView *chart, NSUInteger field, NSUInteger record) {
        MKRecordView *v = chart->recordViewAt(field, record);
        return v ? v->frame() : CGRect{{-1, -1}, {-1, -1}};
    }
    static CGPoint centreOf(MKChartView *chart, NSUInteger field, NSUInteger record) {
        const CGRect f = frameOf(chart, field, record);
        return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    }
    // Renders the window and keeps the picture under the build folder for a look.
    CGImageRef shot(const std::string &name) {
        CGImageRef image = pavo::test::renderView(window.get(), 1);
        std::filesystem::create_directories(pavo::test::renderOutputDir());
        pavo::test::writePNG(image, pavo::test::renderOutputDir() / (name + ".png"));
        return image;
    }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, pavo::uikit::TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, pavo::uikit::TouchPhase::ended, p);
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
};

TEST_F(ChartViews, WithoutADataSourceTheGridAndAxisStillDraw) {
    Ref<MKBarChartView> chart = MKBarChartView::alloc();
    chart->initWithFrame(CGRect{{0, 0}, {320, 200}});
    window->addSubview(chart.get());
    chart->updateForRendering();
    EXPECT_EQ(chart->numberOfFields(), 0u);
    EXPECT_EQ(chart->maxNumberOfRecords(), 0u);
    EXPECT_EQ(chart->visibleRecordRange().length, 0u);
    EXPECT_EQ(chart->yAxisRange(), (_NSSignedRange{0, 100}));
    CGImageRef image = shot("chart_empty");
    // The X axis lies on the bottom edge (2 points of grey 0.3); grid lines every 40 points.
    EXPECT_TRUE(pixelNear(image, 160, 199, {77, 77, 77, 255}, 6));
    EXPECT_LT(pixel(image, 160, 159).r, 250); // the grid line at 40 units
    EXPECT_EQ(pixel(image, 160, 150).r, 255);
}

TEST_F(ChartViews, SettersNormaliseTheirValues) {
    Ref<MKLineChartView> chart = make<MKLineChartView>({{1, 2, 3}});
    chart->setItemWidth(-12);
    EXPECT_EQ(chart->itemWidth(), 12);
    chart->setItemDistance(-12);
    EXPECT_EQ(chart->itemDistance(), 12);
    chart->setAutoAxisRanges(NO);
    chart->setXAxisRange({5, 0});
    EXPECT_EQ(chart->xAxisRange(), (_NSSignedRange{5, 1}));
    chart->setXAxisVisibleRange({0, 100});
    chart->setXAxisRange({0, 40});
    EXPECT_EQ(chart->xAxisVisibleRange().length, 40u);
}

TEST_F(ChartViews, AutomaticYRangeWithoutLabels) {
    std::vector<double> ramp;
    for (int i = 0; i <= 100; ++i)
        ramp.push_back(i);
    Ref<MKLineChartView> chart = make<MKLineChartView>({ramp});
    EXPECT_EQ(chart->yAxisRange(), (_NSSignedRange{0, 110}));
    EXPECT_EQ(chart->yAxisGridInterval(), 30); // 27 rounded
}

// The prefetch and every reading take any object that answers floatValue as that number.
TEST_F(ChartViews, ObjectsThatAnswerFloatValueCountAsTheirNumbers) {
    Ref<MKBarChartView> numbers = make<MKBarChartView>({{10, 130, 40}});
    const _NSSignedRange range = numbers->yAxisRange();
    const CGRect tallest = frameOf(numbers.get(), 0, 1);
    numbers->removeFromSuperview();
    source->asMeasures = true;
    Ref<MKBarChartView> measures = make<MKBarChartView>({{10, 130, 40}});
    EXPECT_EQ(measures->yAxisRange(), range);
    EXPECT_GT(range.length, 100u);
    EXPECT_EQ(frameOf(measures.get(), 0, 1), tallest);
}

// A shadow falls from the graph view, which stops clipping; none takes it away.
TEST_F(ChartViews, AShadowFallsFromTheRecordViews) {
    Ref<MKBarChartView> chart = make<MKBarChartView>({{10, 30}});
    Ref<NSShadow> shadow = NSShadow::alloc();
    shadow->init();
    shadow->setShadowOffset({4, -6});
    shadow->setShadowBlurRadius(3);
    shadow->setShadowColor(UIColor::blueColor());
    chart->setShadow(shadow);
    CALayer *layer = chart->graphSubview()->layer();
    EXPECT_FALSE(chart->graphSubview()->clipsToBounds());
    EXPECT_EQ(layer->shadowOffset(), (CGSize{4, -6}));
    EXPECT_EQ(layer->shadowRadius(), 3);
    EXPECT_FLOAT_EQ(layer->shadowOpacity(), 0.8f);
    ASSERT_TRUE(layer->shadowColor());
    EXPECT_EQ(UIColor::colorWithCGColor(*layer->shadowColor())->isEqual(UIColor::blueColor().get()), YES);
    EXPECT_EQ(chart->shadow().get(), shadow.get());
    // A colour that is not a platform colour leaves the layer's own.
    shadow->setShadowColor("blue"_ns);
    chart->setShadow(shadow);
    EXPECT_EQ(UIColor::colorWithCGColor(*layer->shadowColor())->isEqual(UIColor::blueColor().get()), YES);
    chart->setShadow(nullptr);
    EXPECT_EQ(layer->shadowOpacity(), 0);
}

TEST_F(ChartViews, StackedBarsKeepTheSignsTheyWereReadWith) {
    // Automatic ranges: the prefetch keeps -5, the stack's sum is 25.
    Ref<MKBarChartView> chart = make<MKBarChartView>({{10}, {-5}, {20}});
    EXPECT_EQ(chart->yAxisRange(), (_NSSignedRange{0, 27}));
    // Manual ranges: values pass the stacked style's validation and stack as 10, 5 and 20.
    chart->setAutoAxisRanges(NO);
    chart->setYAxisRange({0, 100});
    chart->setYAxisVisibleRange({0, 100});
    chart->setDataSource(source.get());
    chart->updateForRendering();
    EXPECT_EQ(frameOf(chart.get(), 0, 0), (CGRect{{145, 0}, {30, 20}}));
    EXPECT_EQ(frameOf(chart.get(), 1, 0), (CGRect{{145, 20}, {30, 10}}));
    EXPECT_EQ(frameOf(chart.get(), 2, 0), (CGRect{{145, 30}, {30, 40}}));
    EXPECT_EQ(static_cast<MKBarView *>(chart->recordViewAt(0, 0))->barPosition(), 2);
    EXPECT_EQ(static_cast<MKBarView *>(chart->recordViewAt(2, 0))->barPosition(), 0);
}

TEST_F(ChartViews, BarsStackedAndSideBySide) {
    Ref<MKBarChartView> chart = make<MKBarChartView>({{1, 2, 3, 4}, {2, 2, 2, 2}, {3, 1, 0.5, 2}});
    for (NSUInteger r = 0; r < 4; ++r)
        EXPECT_EQ(frameOf(chart.get(), 0, r).origin.x, 25 + 80 * double(r));
    chart->setBarStyle(1);
    chart->updateForRendering();
    EXPECT_EQ(chart->itemRealDistance(), 15);
    EXPECT_EQ(frameOf(chart.get(), 0, 0).origin.x, 10);
    EXPECT_EQ(frameOf(chart.get(), 1, 0).origin.x, 25);
    EXPECT_EQ(frameOf(chart.get(), 2, 0).origin.x, 40);
    // Groups padding reads 0 while the bars stack, and its stored value comes back.
    chart->setGroupsPadding(30);
    chart->setBarStyle(0);
    EXPECT_EQ(chart->groupsPadding(), 0);
    chart->setBarStyle(1);
    EXPECT_EQ(chart->groupsPadding(), 30);
    chart->setItemWidth(0);
    chart->updateForRendering();
    EXPECT_EQ(chart->visibleRecordRange().length, 0u);
}

TEST_F(ChartViews, VisibleRangesAddAndRemoveViewsIncrementally) {
    std::vector<double> many(40, 5.0);
    Ref<MKBarChartView> chart = make<MKBarChartView>({many});
    chart->setVisibleRecordRange({10, 10});
    EXPECT_EQ(chart->visibleRecordRange(), (pavo::charts::RecordRange{10, 10}));
    chart->setVisibleRecordRange({0, 0});
    int views = 0;
    chart->enumerateVisibleRecordViewsUsingBlock([&](NSIndexPath *, MKRecordView *, BOOL *) { ++views; });
    EXPECT_EQ(views, 0);
    chart->setAnimated(YES);
    chart->setVisibleRecordRange({10, 10});
    chart->enumerateVisibleRecordViewsUsingBlock([&](NSIndexPath *, MKRecordView *, BOOL *) { ++views; });
    EXPECT_EQ(views, 10);
    EXPECT_NE(chart->recordViewAt(0, 10), nullptr);
    EXPECT_NE(chart->recordViewAt(0, 19), nullptr);
    EXPECT_EQ(chart->recordViewAt(0, 9), nullptr);
    // Values are read once between reloads.
    const int reads = source->valueReads;
    chart->setVisibleRecordRange({12, 10});
    EXPECT_EQ(source->valueReads, reads);
}

TEST_F(ChartViews, ScrollingMovesTheVisibleRecords) {
    std::vector<double> many(100, 5.0);
    Ref<MKBarChartView> chart = make<MKBarChartView>({many});
    chart->setItemDistance(40);
    chart->updateForRendering();
    EXPECT_EQ(chart->contentSize().width, 100 * 40 + 10);
    EXPECT_EQ(chart->visibleRecordRange(), (pavo::charts::RecordRange{0, 8}));
    chart->setContentOffset(CGPoint{320, 0});
    EXPECT_EQ(chart->visibleRecordRange(), (pavo::charts::RecordRange{8, 8}));
    EXPECT_EQ(chart->recordViewAt(0, 7), nullptr);
    EXPECT_NE(chart->recordViewAt(0, 15), nullptr);
    // The drawing layers follow the strip on screen.
    EXPECT_EQ(chart->gridSubview()->frame().origin.x, 320);
}

TEST_F(ChartViews, ItemSettingsReachTheViewsOnScreen) {
    Ref<MKBarChartView> chart = make<MKBarChartView>({{1, 2, 3}});
    MKRecordView *bar = chart->recordViewAt(0, 1);
    ASSERT_NE(bar, nullptr);
    chart->setItemBorderColor(UIColor::greenColor().get());
    chart->setItemBorderWidth(3);
    EXPECT_EQ(chart->recordViewAt(0, 1), bar); // recoloured, not rebuilt
    EXPECT_TRUE(bar->borderColor()->isEqual(UIColor::greenColor().get()));
    EXPECT_EQ(bar->borderWidth(), 3);
}

TEST_F(ChartViews, PieSlicesShareTheCircle) {
    source->colorByRecord = true;
    Ref<MKPieChartView> chart = make<MKPieChartView>({{1, 1, 2, 0}});
    auto *s0 = dynamic_cast<MKPieSliceView *>(chart->recordViewAt(0, 0));
    auto *s2 = dynamic_cast<MKPieSliceView *>(chart->recordViewAt(0, 2));
    auto *s3 = dynamic_cast<MKPieSliceView *>(chart->recordViewAt(0, 3));
    ASSERT_TRUE(s0 && s2 && s3);
    EXPECT_DOUBLE_EQ(s0->startAngle(), 3 * M_PI / 2);
    EXPECT_DOUBLE_EQ(s0->endAngle(), 2 * M_PI);
    EXPECT_DOUBLE_EQ(s2->startAngle(), 5 * M_PI / 2);
    EXPECT_DOUBLE_EQ(s2->endAngle(), 7 * M_PI / 2);
    EXPECT_TRUE(s3->isHidden()); // a record of value 0 has a view but is hidden
    EXPECT_EQ(s0->totalValue(), 4);
    EXPECT_EQ(chart->xAxisGridInterval(), 0);
    EXPECT_FALSE(chart->showsXAxis());
    // A pie larger than the view scrolls to its centre.
    chart->setFrame(CGRect{{0, 0}, {320, 480}});
    chart->setRadius(300);
    chart->updateForRendering();
    EXPECT_EQ(chart->contentSize(), (CGSize{600, 600}));
    EXPECT_EQ(chart->contentOffset(), (CGPoint{140, 60}));
}

TEST_F(ChartViews, AnimatedPieSweepsOpenAndEndsWhenRemoved) {
    source->colorByRecord = true;
    source->fields = {{1, 1, 2}};
    Ref<MKPieChartView> chart = MKPieChartView::alloc();
    chart->initWithFrame(CGRect{{0, 0}, {320, 200}});
    chart->setAnimated(YES);
    chart->setDataSource(source.get());
    window->addSubview(chart.get());
    chart->updateForRendering();
    auto *last = dynamic_cast<MKPieSliceView *>(chart->recordViewAt(0, 2));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->endAngle(), last->startAngle()); // closed until the sweep reaches it
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(chart->isSweeping());
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::Nanos(200'000'000));
    EXPECT_GT(chart->animationProgress(), 0.3);
    EXPECT_LT(chart->animationProgress(), 0.7);
    chart->removeFromSuperview();
    EXPECT_FALSE(chart->isSweeping());
    EXPECT_DOUBLE_EQ(last->endAngle(), 7 * M_PI / 2);
}

// Animated bars grow from the X axis after their delays: part-way a bar
// shows part of its height standing on the axis, while its model frame is
// already the whole bar; at the end the picture is the whole bar.
TEST_F(ChartViews, AnimatedBarsGrowFromTheAxis) {
    source->fields = {{50, 100}};
    Ref<MKBarChartView> chart = MKBarChartView::alloc();
    chart->initWithFrame(CGRect{{0, 0}, {320, 200}});
    chart->setShowsXAxisLabels(NO);
    chart->setShowsYAxisLabels(NO);
    chart->setAnimated(YES);
    chart->setDataSource(source.get());
    window->addSubview(chart.get());
    chart->updateForRendering();
    MKRecordView *tall = chart->recordViewAt(0, 1);
    ASSERT_NE(tall, nullptr);
    const CGRect whole = tall->frame();
    ASSERT_GT(whole.size.height, 150);
    Ref<NSNumber> value = NSNumber::numberWithDouble(100);
    const double delay = chart->animationDelayForRecordView(0, 1, value.get(), 1);
    const double duration = chart->animationDurationForRecordView(0, 1, value.get());
    ASSERT_GT(delay, 0);
    EXPECT_NEAR(duration, 0.5 * 100 / 110, 0.01);
    auto shown = [&] { return tall->layer()->presentationLayer()->frame(); };
    EXPECT_EQ(shown().size.height, 0) << "waiting for its delay";
    // Content y is up: x and the bottom (the axis) stay, the height grows.
    const double x = whole.origin.x + whole.size.width / 2;
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(delay + duration / 2));
    const CGRect half = shown();
    EXPECT_NEAR(half.size.height, whole.size.height / 2, 2);
    EXPECT_NEAR(half.origin.y, whole.origin.y, 0.01);
    CGImageRef growing = shot("bars-growing");
    // The window's y runs down from the chart's top (200 high).
    EXPECT_TRUE(pixelNear(growing, size_t(x), size_t(int(200 - whole.origin.y - half.size.height / 2)),
                          {255, 0, 0, 255}, 8));
    EXPECT_TRUE(pixelNear(growing, size_t(x), size_t(int(200 - whole.origin.y - whole.size.height + 4)),
                          {255, 255, 255, 255}, 8));
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(duration));
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(tall->layer()->hasAnimations());
    CGImageRef grown = shot("bars-grown");
    EXPECT_TRUE(pixelNear(grown, size_t(x), size_t(int(200 - whole.origin.y - whole.size.height + 4)),
                          {255, 0, 0, 255}, 8));
}

// Animated markers fade in after their delays, and the line reaches only
// the markers that show fully.
TEST_F(ChartViews, AnimatedMarkersFadeInAndTheLineFollows) {
    source->fields = {{10, 50, 30, 20}};
    Ref<MKLineChartView> chart = MKLineChartView::alloc();
    chart->initWithFrame(CGRect{{0, 0}, {320, 200}});
    chart->setShowsXAxisLabels(NO);
    chart->setShowsYAxisLabels(NO);
    chart->setAnimated(YES);
    chart->setDataSource(source.get());
    window->addSubview(chart.get());
    chart->updateForRendering();
    auto opacity = [&](NSUInteger r) {
        return chart->recordViewAt(0, r)->layer()->presentationLayer()->opacity();
    };
    EXPECT_EQ(chart->recordViewAt(0, 3)->alpha(), 1) << "the model is at its end";
    // Delays n / 4 x 0.4 s, 0.4 s each: a moment in, the first fades in
    // and the last waits; at 0.45 s the first has appeared, the second is
    // still fading.
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(0.05));
    EXPECT_GT(opacity(0), 0);
    EXPECT_LT(opacity(0), 0.5);
    EXPECT_EQ(opacity(3), 0);
    EXPECT_TRUE(chart->fieldPoints()[0].empty());
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(0.4));
    EXPECT_EQ(opacity(0), 1);
    EXPECT_GT(opacity(1), 0.2);
    EXPECT_LT(opacity(1), 1);
    EXPECT_EQ(chart->fieldPoints()[0].size(), 1u);
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(0.5));
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(opacity(3), 1);
    EXPECT_EQ(chart->fieldPoints()[0].size(), 4u);
}

TEST_F(ChartViews, LinePointsSpreadAcrossTheView) {
    Ref<MKLineChartView> chart = make<MKLineChartView>({{10, 50, 30}});
    EXPECT_EQ(chart->itemRealDistance(), 157);
    EXPECT_EQ(centreOf(chart.get(), 0, 0).x, 3);
    EXPECT_EQ(centreOf(chart.get(), 0, 1).x, 160);
    EXPECT_EQ(centreOf(chart.get(), 0, 2).x, 317);
    // Y range {0, 55}: a value of 50 lies round(200 * 50 / 55) up.
    EXPECT_EQ(centreOf(chart.get(), 0, 1).y, std::round(200.0 * 50 / 55));
    auto points = chart->fieldPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].size(), 3u); // three points stay straight even smoothed
    chart->setSmooth(YES);
    EXPECT_EQ(chart->fieldPoints()[0].size(), 3u);
}

TEST_F(ChartViews, LabelRoomFitsTheLabelsShown) {
    // Values up to 90: the range is {0, 99} before the label room and tops
    // 100 after it, so the Y labels need the width of "100", not of "99".
    Ref<MKLineChartView> chart = make<MKLineChartView>({{12, 90, 40, 57}}, {{0, 0}, {320, 200}}, true);
    ASSERT_GE(chart->yAxisRange().location + int64_t(chart->yAxisRange().length), 100);
    Ref<NSString> top = NSString::stringWithUTF8String("100");
    const double width =
        NSString_UIKit::sizeWithAttributes(top.get(), chart->yAxisLabelTextAttributes().get()).width;
    EXPECT_GE(chart->labelOffsetX() - chart->labelPadding(), width);
    // With X labels the first and last points keep half the wider of a
    // marker and record 0's label inside the frame: nothing to scroll to.
    const double P = chart->scaledGridPaddingForAxisX();
    EXPECT_GT(P, chart->itemWidth() / 2);
    EXPECT_DOUBLE_EQ(centreOf(chart.get(), 0, 0).x, chart->labelOffsetX() + P);
    EXPECT_DOUBLE_EQ(centreOf(chart.get(), 0, 3).x, 320 - P);
    EXPECT_DOUBLE_EQ(chart->contentSize().width, 320);
}

// Hidden markers (style 2) draw nothing and take no taps: without animation
// they get no view, and the line runs through the same points; shown again,
// or fading in, they have their views.
TEST_F(ChartViews, HiddenLineMarkersHaveNoViewsButTheSameLine) {
    Ref<MKLineChartView> chart = make<MKLineChartView>({{10, 50, 30, 20}, {5, 15, 45, 25}});
    ASSERT_NE(chart->recordViewAt(1, 3), nullptr);
    const auto shown = chart->fieldPoints();
    chart->setPointStyle(2);
    chart->setNeedsToRedrawItems();
    chart->updateForRendering();
    size_t views = 0;
    chart->enumerateVisibleRecordViewsUsingBlock([&](NSIndexPath *, MKRecordView *, BOOL *) { ++views; });
    EXPECT_EQ(views, 0u);
    const auto plain = chart->fieldPoints();
    ASSERT_EQ(plain.size(), shown.size());
    for (size_t f = 0; f < shown.size(); ++f) {
        ASSERT_EQ(plain[f].size(), shown[f].size()) << f;
        for (size_t i = 0; i < shown[f].size(); ++i) {
            EXPECT_DOUBLE_EQ(plain[f][i].x, shown[f][i].x) << f << "/" << i;
            EXPECT_DOUBLE_EQ(plain[f][i].y, shown[f][i].y) << f << "/" << i;
        }
    }
    chart->setPointStyle(1);
    chart->updateForRendering();
    EXPECT_NE(chart->recordViewAt(1, 3), nullptr);
    chart->setPointStyle(2);
    chart->setAnimated(YES);
    chart->setNeedsToRedrawItems();
    chart->updateForRendering();
    EXPECT_NE(chart->recordViewAt(0, 2), nullptr);
}

// A line of more records than pixel columns is cut while its points are
// made: the same polylines the stroke would cut from every point, at 1x and
// 2x and for every field; with markers shown or smoothing, every point.
TEST_F(ChartViews, DenseLinesAreCutToTheirColumnsAsTheyAreMade) {
    std::vector<std::vector<double>> fields(2);
    for (int i = 0; i < 1200; ++i) {
        fields[0].push_back(50 + 40 * std::sin(i * 0.37));
        fields[1].push_back(i % 7 == 0 ? 90 : 10 + (i % 13));
    }
    Ref<MKLineChartView> chart = make<MKLineChartView>(fields, {{0, 0}, {100, 200}});
    chart->setPointStyle(2);
    chart->setNeedsToRedrawItems();
    chart->updateForRendering();
    for (double scale : {1.0, 2.0}) {
        CGContextRef ctx = pavo::graphics::createImageContext(CGSize{100, 200}, false, scale);
        std::vector<std::vector<CGPoint>> cut;
        ASSERT_TRUE(chart->columnReducedFieldPoints(ctx, cut)) << scale;
        const auto all = chart->fieldPoints();
        ASSERT_EQ(cut.size(), all.size());
        for (size_t f = 0; f < all.size(); ++f) {
            EXPECT_EQ(cut[f], pavo::charts::columnReducedPoints(all[f], scale)) << scale << "/" << f;
            EXPECT_LT(cut[f].size(), all[f].size() / 2) << scale << "/" << f;
        }
    }
    CGContextRef ctx = pavo::graphics::createImageContext(CGSize{100, 200}, false, 1);
    std::vector<std::vector<CGPoint>> cut;
    chart->setSmooth(YES);
    EXPECT_FALSE(chart->columnReducedFieldPoints(ctx, cut));
    chart->setSmooth(NO);
    chart->setPointStyle(1);
    chart->updateForRendering();
    EXPECT_FALSE(chart->columnReducedFieldPoints(ctx, cut));
    EXPECT_TRUE(cut.empty());
}

// The cache keeps what it is given wherever the path lies (slot arrays for
// the usual records, a map past them) and enumerates in path order.
TEST(ChartCache, KeepsObjectsByPathInPathOrder) {
    Ref<MKCacheForIndexPath> cache = MKCacheForIndexPath::alloc();
    cache->init();
    const std::vector<std::pair<NSUInteger, NSUInteger>> paths = {
        {0, 3}, {0, 0}, {2, 1}, {0, NSUInteger(1) << 24}, {5000, 7}, {1, 0}};
    for (size_t i = 0; i < paths.size(); ++i)
        cache->setObjectAt(NSNumber::numberWithInt(int(i)), paths[i].first, paths[i].second);
    EXPECT_EQ(cache->count(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        auto *n = dynamic_cast<NSNumber *>(cache->objectAt(paths[i].first, paths[i].second));
        ASSERT_NE(n, nullptr) << i;
        EXPECT_EQ(n->intValue(), int(i));
    }
    EXPECT_EQ(cache->objectAt(0, 1), nullptr);
    EXPECT_EQ(cache->objectAt(5000, 8), nullptr);
    cache->setObjectAt(NSNumber::numberWithInt(9), 0, 3); // replacing keeps the count
    cache->removeObjectAt(2, 1);
    cache->removeObjectAt(2, 1);
    cache->removeObjectAt(7, 7); // absent: nothing
    EXPECT_EQ(cache->count(), paths.size() - 1);
    std::vector<std::string> order;
    cache->enumerateIndexPathsAndObjectsUsingBlock(
        [&](NSIndexPath *p, NSObject *, BOOL *) { order.push_back(pavo::charts::stringValueOf(p)); });
    EXPECT_EQ(order, (std::vector<std::string>{"0-0", "0-3", "0-16777216", "1-0", "5000-7"}));
    cache->removeAllObjects();
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_EQ(cache->objectAt(0, 0), nullptr);
}

TEST_F(ChartViews, StackedAreasSitOnTheFieldBelow) {
    Ref<MKAreaChartView> chart = make<MKAreaChartView>({{2, 2}, {3, 3}});
    chart->setAreaStyle(0);
    chart->setAutoAxisRanges(NO);
    chart->setYAxisRange({0, 10});
    chart->setYAxisVisibleRange({0, 10});
    chart->updateForRendering();
    EXPECT_EQ(centreOf(chart.get(), 0, 0).y, 40);  // 2 of 10 units in 200 points
    EXPECT_EQ(centreOf(chart.get(), 1, 0).y, 100); // 2 + 3 units
    chart->setAreaStyle(1);
    chart->updateForRendering();
    EXPECT_EQ(centreOf(chart.get(), 1, 0).y, 60);
}

TEST_F(ChartViews, ScatterRangesAndMarkers) {
    Ref<MKScatterChartView> chart = make<MKScatterChartView>({{0, 50, 100}, {0, 20, 40}});
    EXPECT_EQ(chart->xAxisRange(), (_NSSignedRange{0, 110}));
    EXPECT_EQ(chart->xAxisGridInterval(), 30);
    EXPECT_EQ(chart->yAxisRange(), (_NSSignedRange{0, 44}));
    EXPECT_EQ(chart->yAxisGridInterval(), 10);
    EXPECT_EQ(chart->contentSize(), (CGSize{320, 200})); // visible ranges equal the ranges
    auto *marker = dynamic_cast<MKPointView *>(chart->recordViewAt(0, 1));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(chart->recordViewAt(1, 1), nullptr); // no view for the Y path
    EXPECT_EQ(marker->popoverString(), "X: 50\nY: 20");
    EXPECT_EQ(centreOf(chart.get(), 0, 1).x, std::round(320.0 * 50 / 110));
    // Negative X values put the Y axis inside the plot.
    Ref<MKScatterChartView> wide = make<MKScatterChartView>({{-25, 50}, {5, 10}});
    EXPECT_EQ(wide->xAxisRange().location, -27);
    EXPECT_GT(wide->zeroPointOffset().x, 0);
}

} // namespace chart_views_test

namespace chart_views_test {

// How each chart kind looks: a picture per kind under the build folder, and
// pixels where the drawing must put its colours.
class ChartPictures : public ChartViews {
  protected:
    template <class Chart> Ref<Chart> drawn(std::vector<std::vector<double>> fields) {
        return make<Chart>(std::move(fields), CGRect{{0, 0}, {320, 240}}, true);
    }
    // A record view's centre in the window (record views sit in flipped content).
    CGPoint onScreen(MKChartView *chart, NSUInteger field, NSUInteger record) {
        MKRecordView *v = chart->recordViewAt(field, record);
        if (!v) return {-1, -1};
        const CGRect b = v->bounds();
        return v->convertPoint_toView(CGPoint{b.size.width / 2, b.size.height / 2}, window.get());
    }
    static ::testing::AssertionResult at(const CGImageRef &image, CGPoint p, RGBA8 want, int tolerance = 4) {
        return pixelNear(image, size_t(std::lround(p.x)), size_t(std::lround(p.y)), want, tolerance);
    }
};

const RGBA8 kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255};

TEST_F(ChartPictures, StackedAndGroupedBars) {
    Ref<MKBarChartView> chart = drawn<MKBarChartView>({{10, 20, 15, 5}, {5, 5, 10, 5}, {3, 8, 2, 12}});
    CGImageRef stacked = shot("chart_bar_stacked");
    EXPECT_TRUE(at(stacked, onScreen(chart.get(), 0, 1), kRed));
    EXPECT_TRUE(at(stacked, onScreen(chart.get(), 1, 1), kBlue));
    EXPECT_TRUE(at(stacked, onScreen(chart.get(), 2, 3), kGreen));
    // The stack grows upwards: field 2 lies above field 0 on screen.
    EXPECT_LT(onScreen(chart.get(), 2, 1).y, onScreen(chart.get(), 0, 1).y);
    chart->setBarStyle(1);
    chart->setItemWidth(12);
    CGImageRef grouped = shot("chart_bar_grouped");
    EXPECT_TRUE(at(grouped, onScreen(chart.get(), 2, 3), kGreen));
    // Side by side: every field stands on the zero line.
    EXPECT_GT(onScreen(chart.get(), 2, 1).y, onScreen(chart.get(), 0, 1).y);
}

TEST_F(ChartPictures, PieAndRing) {
    source->colorByRecord = true;
    Ref<MKPieChartView> chart = drawn<MKPieChartView>({{1, 1, 2}});
    CGImageRef pie = shot("chart_pie");
    // From the top, clockwise: a quarter red, a quarter blue, half green.
    EXPECT_TRUE(at(pie, {200, 80}, kRed));
    EXPECT_TRUE(at(pie, {200, 160}, kBlue));
    EXPECT_TRUE(at(pie, {100, 120}, kGreen));
    EXPECT_TRUE(at(pie, {300, 20}, kWhite)); // outside the radius of 100
    chart->setInnerRadius(50);
    chart->setSlicePadding(4);
    CGImageRef ring = shot("chart_ring");
    EXPECT_TRUE(at(ring, {160, 120}, kWhite));
    EXPECT_TRUE(at(ring, {100, 120}, kGreen));
}

TEST_F(ChartPictures, LinesAndAreas) {
    const std::vector<std::vector<double>> data = {{10, 40, 25, 60, 30, 45}, {5, 15, 35, 20, 50, 10}};
    Ref<MKLineChartView> line = drawn<MKLineChartView>(data);
    line->setSmooth(YES);
    CGImageRef smooth = shot("chart_line");
    EXPECT_TRUE(at(smooth, onScreen(line.get(), 0, 3), kRed, 8));
    EXPECT_TRUE(at(smooth, onScreen(line.get(), 1, 4), kBlue, 8));
    line->removeFromSuperview();

    Ref<MKAreaChartView> area = drawn<MKAreaChartView>(data);
    CGImageRef layered = shot("chart_area_layered");
    // Between the two fields' points of record 3 only field 0's fill lies: red at 0.6.
    CGPoint top = onScreen(area.get(), 0, 3), low = onScreen(area.get(), 1, 3);
    EXPECT_TRUE(at(layered, {top.x, (top.y + low.y) / 2}, {255, 102, 102, 255}, 6));
    area->setAreaStyle(0);
    CGImageRef stacked = shot("chart_area_stacked");
    // Stacked, field 1 lies on field 0 and is filled opaque.
    top = onScreen(area.get(), 1, 3), low = onScreen(area.get(), 0, 3);
    EXPECT_TRUE(at(stacked, {top.x, (top.y + low.y) / 2}, kBlue));
    EXPECT_TRUE(at(stacked, {low.x, low.y + 10}, kRed));
}

TEST_F(ChartPictures, Scatter) {
    Ref<MKScatterChartView> chart =
        drawn<MKScatterChartView>({{-20, 0, 15, 40, 70, 90}, {10, 30, -10, 50, 20, 60}});
    CGImageRef image = shot("chart_scatter");
    // Record 1 lies at X 0, under the Y axis, which is drawn above the points.
    for (NSUInteger r : {0, 2, 3, 4, 5})
        EXPECT_TRUE(at(image, onScreen(chart.get(), 0, r), kRed, 8)) << r;
    // The Y axis stands at X 0, inside the plot.
    EXPECT_GT(chart->zeroPointOffset().x, 40);
    EXPECT_TRUE(at(image, {std::round(chart->zeroPointOffset().x), 60}, {77, 77, 77, 255}, 8));
}

} // namespace chart_views_test
