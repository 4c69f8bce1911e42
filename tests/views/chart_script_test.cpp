// The chart control as a running app meets it: made by the project's object
// factory for a script, bound to a grid data set by its stored ID, switched
// to another data set by a script button, and a tap on a bar showing its
// value in the popover. The data sets' "DidFinish" reaches the script when
// the chart binds them (their first run), and the picture follows the data.
#include "list_script_fixture.h"

#include "../support/render_compare.h"

#include "charts/MKRecordView.h"
#include "charts/PAVOChartView.h"
#include "platform/foundation/NSBundle.h"
#include "views/PAVOButton.h"

#include <string>

using pavo::uikit::TouchPhase;

namespace chart_script_test {

// Two grids of the same columns, so the labels column holds across the switch.
const char *const kProject = R"({"objects": [
  {"ref": "palette", "name": "Chart colours", "type": "COLOR_SET", "parent": "colors",
   "properties": {"COLORS": ["FF0000FF", "0000FFFF"]}},
  {"ref": "sales", "name": "Sales", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOGridDataSet"},
   "table": {"columns": ["month", "sold"], "rows": [["Jan", "10"], ["Feb", "40"], ["Mar", "25"]]}},
  {"ref": "returns", "name": "Returns", "type": "DATA_SOURCE", "parent": "globals",
   "properties": {"CLASS": "PAVOGridDataSet"},
   "table": {"columns": ["month", "sold"], "rows": [["Jan", "35"], ["Feb", "5"], ["Mar", "20"]]}},
  {"ref": "chart", "name": "Chart", "type": "UI_CONTROL", "parent": "containers",
   "properties": {"CLASS": "PAVOChartView", "GMT_RECT": "{{10, 40}, {300, 200}}", "chartType": 0,
                  "animated": false, "labelsColumns": "month", "dataSetID": {"$ref": "sales"}}},
  {"ref": "swap", "name": "Swap", "type": "UI_CONTROL", "parent": "containers",
   "properties": {"CLASS": "PAVOButton", "GMT_RECT": "{{10, 300}, {100, 40}}", "title": "Returns"}}
]})";

// Each data set logs its "DidFinish"; the button binds the chart to the returns.
std::string program(const project_test::Package &pkg) {
    auto watch = [](const char *cls, const char *tag) {
        return std::string(".class ") + cls +
               "\n.function DidFinish nparam=1 ntemp=3\n  LOADG r1, \"log\"\n  LOADK r2, \"" + tag +
               ":DidFinish|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n.end\n";
    };
    auto create = [](MKObjectID id, const char *cls, const char *global) {
        return "  LOADG r1, \"Runtime\"\n  LOADK r2, \"create\"\n  LOAD r1, r1, r2\n  LOADG r2, \"Runtime\"\n"
               "  LOADK r3, " +
               std::to_string(id) + "\n  LOADG r4, \"" + cls +
               "\"\n  MOVE r5, r4\n  CALL r4, r4, 1\n  LOADK r5, null\n  CALL r1, r1, 4\n  STOREG r1, \"" +
               global + "\"\n";
    };
    return watch("SalesWatch", "sales") + watch("ReturnsWatch", "returns") +
           ".class ChartWatch\n.end\n"
           ".class SwapButton\n.function Action nparam=1 ntemp=4\n  LOADK r1, " +
           std::to_string(pkg.id("returns")) +
           "\n  LOADG r2, \"chart\"\n  LOADK r3, \"dataSetID\"\n  STORE r1, r2, r3\n"
           "  LOADG r1, \"log\"\n  LOADK r2, \"swap|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  "
           "RET0\n.end\n.end\n"
           ".function main nparam=1 ntemp=6\n  LOADK r1, \"\"\n  STOREG r1, \"log\"\n" +
           create(pkg.id("sales"), "SalesWatch", "sales") +
           create(pkg.id("returns"), "ReturnsWatch", "returns") +
           create(pkg.id("chart"), "ChartWatch", "chart") + create(pkg.id("swap"), "SwapButton", "swap") +
           "  RET0\n.end\n";
}

class ChartScript : public list_script_fixture::ListScriptTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openApp(kProject, "chartscript"));
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        app->bridgeLoadUIKitClasses();
        openWindow(UIColor::whiteColor());
        ASSERT_TRUE(run(program(package))) << last_error();
    }
    template <class T> Ref<T> native(const char *name) {
        brindle_value_t g = global(name);
        if (!brindle_value_isinstance(g)) return nullptr;
        return Ref<T>(dynamic_cast<T *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(g)->xdata)));
    }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
    // A bar's frame in the window.
    CGRect barFrame(PAVOChartView *chart, NSUInteger record) {
        MKRecordView *bar = chart->chartView()->recordViewAt(0, record);
        return bar ? bar->convertRect_toView(bar->bounds(), window.get()) : CGRect{};
    }
    static CGPoint middle(CGRect f) {
        return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    }
    static ::testing::AssertionResult at(const CGImageRef &image, CGPoint p, pavo::test::RGBA8 want) {
        return pavo::test::pixelNear(image, size_t(p.x), size_t(p.y), want, 6);
    }
};

const pavo::test::RGBA8 kRed{255, 0, 0, 255}, kWhite{255, 255, 255, 255};

// The stored data set is bound (and run once) as the chart is made; the
// script's button binds the other one, which runs once too, and the chart
// redraws its bars from it; a tap on a bar shows that record's value.
TEST_F(ChartScript, AScriptSwitchesTheDataAndATapShowsTheValue) {
    Ref<PAVOChartView> chart = native<PAVOChartView>("chart");
    Ref<PAVOButton> swap = native<PAVOButton>("swap");
    ASSERT_TRUE(chart && swap);
    EXPECT_EQ(log(), "sales:DidFinish|");
    window->addSubview(chart);
    window->addSubview(swap);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    chart->updateForRendering();
    ASSERT_EQ(chart->chartView()->maxNumberOfRecords(), 3u);
    EXPECT_EQ(chart->chartView()->labelForRecordAtIndex(1)->utf8(), "Feb");
    const CGRect tall = barFrame(chart, 1);
    CGImageRef before = pavo::test::renderView(window.get(), 1);
    EXPECT_TRUE(at(before, middle(tall), kRed)); // the palette's first colour
    std::filesystem::create_directories(pavo::test::renderOutputDir());
    pavo::test::writePNG(before, pavo::test::renderOutputDir() / "chart_script_sales.png");

    tap(middle(swap->convertRect_toView(swap->bounds(), window.get())));
    EXPECT_EQ(log(), "sales:DidFinish|returns:DidFinish|swap|");
    EXPECT_TRUE(chart->chartView()->needsToReloadData());
    chart->updateForRendering();
    const CGRect low = barFrame(chart, 1);
    EXPECT_LT(low.size.height, tall.size.height / 4); // 5 against 40
    CGImageRef after = pavo::test::renderView(window.get(), 1);
    EXPECT_TRUE(at(after, middle(low), kRed));
    EXPECT_TRUE(at(after, middle(tall), kWhite)); // where the tall bar stood
    EXPECT_TRUE(at(after, middle(barFrame(chart, 0)), kRed));

    tap(middle(low));
    Ref<MKPopoverController> popover = MKRecordView::popoverControllerForRuntime(nullptr);
    auto *content = dynamic_cast<MKPopoverDetailViewController *>(popover->contentViewController().get());
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(content->text()->utf8(), "Value: 5");
    EXPECT_TRUE(chart->chartView()->recordViewAt(0, 1)->isSelected());
    CGImageRef selected = pavo::test::renderView(window.get(), 1);
    pavo::test::writePNG(selected, pavo::test::renderOutputDir() / "chart_script_returns.png");
    EXPECT_TRUE(errors.messages.empty()) << last_error();
}

} // namespace chart_script_test
