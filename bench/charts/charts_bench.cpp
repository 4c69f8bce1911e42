// A line chart of many points and a bar chart of many bars: the data source
// is set, the chart reloads and draws once into a PNG of the given size, the
// way a window shows it. bench/charts/compare runs it beside matplotlib.
//
//   charts-bench line|bar COUNT WIDTH HEIGHT OUT.png
//
// prints: reload_draw <ms> png <ms> views <record views> cpu <ms of processor time, both parts>
#include "charts/MKBarChartView.h"
#include "charts/MKLineChartView.h"
#include "platform/dispatch/clock.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIGraphics.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The same values the peer draws: a slow wave with a faster ripple.
double valueAt(size_t i, size_t n) {
    const double t = double(i) / double(n);
    return 50 + 30 * std::sin(t * 6.283185307 * 3) + 10 * std::sin(t * 6.283185307 * 40);
}

// A data set already in memory, as the peer's list of values is before its
// clock starts: one number object per record, handed out as a data set
// hands out its stored values.
class WaveSource : public NSObject, public MKChartViewDataSource {
    PAVO_OBJC_CLASS(WaveSource, NSObject)
  public:
    WaveSource() = default;
    std::vector<Ref<NSNumber>> values;
    Ref<UIColor> color = UIColor::colorWithRed_green_blue_alpha(0.12, 0.47, 0.71, 1);
    void fill(size_t count) {
        values.clear();
        values.reserve(count);
        for (size_t i = 0; i < count; ++i)
            values.push_back(NSNumber::numberWithDouble(valueAt(i, count)));
    }
    NSInteger chartView_numberOfRecordsForField(MKChartView *, NSUInteger) override {
        return NSInteger(values.size());
    }
    Ref<NSObject> chartView_valueAtIndexPath(MKChartView *, NSIndexPath *p) override {
        const NSUInteger r = pavo::charts::recordOf(p);
        return r < values.size() ? Ref<NSObject>(values[r].get()) : nullptr;
    }
    Ref<UIColor> chartView_colorForRecordAtIndexPath(MKChartView *, NSIndexPath *) override { return color; }
};

} // namespace

PAVO_OBJC_REGISTER(WaveSource)

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: charts-bench line|bar COUNT WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    pavo::dispatch::useVirtualClock();
    const std::string kind = argv[1];
    const size_t count = std::strtoull(argv[2], nullptr, 10);
    const double width = std::atof(argv[3]), height = std::atof(argv[4]);
    Ref<WaveSource> source = WaveSource::alloc();
    source->init();
    source->fill(count);

    // The text system's process-wide set-up (loading the font configuration)
    // comes before the clock, as the peer's font manager loads at its import.
    NSString_UIKit::sizeWithAttributes(NSString::stringWithUTF8String("0").get(), nullptr);

    using Clock = std::chrono::steady_clock;
    const std::clock_t cpuStart = std::clock();
    const auto start = Clock::now();
    Ref<MKChartView> chart;
    if (kind == "bar") {
        Ref<MKBarChartView> bar = MKBarChartView::alloc();
        bar->initWithFrame(CGRect{{0, 0}, {width, height}});
        // Bars share the width: one slot per record, bars filling most of it.
        bar->setItemWidth(std::max(0.5, 0.8 * width / double(count)));
        chart = bar;
    } else {
        Ref<MKLineChartView> line = MKLineChartView::alloc();
        line->initWithFrame(CGRect{{0, 0}, {width, height}});
        line->setPointStyle(2); // the line alone, as the peer draws it
        chart = line;
    }
    chart->setShowsXAxisLabels(NO);
    chart->setDataSource(source.get());
    CGContextRef context = pavo::graphics::createImageContext(CGSize{width, height}, false, 1);
    CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    CGContextFillRect(context, CGRect{{0, 0}, {width, height}});
    chart->updateForRendering();
    chart->layer()->renderInContext(context);
    CGImageRef image = CGBitmapContextCreateImage(context);
    const auto drawn = Clock::now();
    const std::vector<uint8_t> png = pavo::graphics::encodePNG(image);
    FILE *out = std::fopen(argv[5], "wb");
    if (!out || png.empty()) return 1;
    std::fwrite(png.data(), 1, png.size(), out);
    std::fclose(out);
    const auto written = Clock::now();
    const double cpu = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
    size_t views = 0;
    chart->enumerateVisibleRecordViewsUsingBlock([&](NSIndexPath *, MKRecordView *, BOOL *) { ++views; });
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("reload_draw %.1f png %.1f views %zu cpu %.1f\n", ms(start, drawn), ms(drawn, written), views,
                cpu);
    return 0;
}
