// The script timer on the virtual clock, and bindings that copy a source's
// value to destinations, directly or through the script converter.
#include "runtime_test_support.h"

#include "bridge/PAVOBinding.h"
#include "bridge/PAVOTimer.h"
#include "kit/main_queue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSNumber.h"

#include <thread>

using namespace pavo::dispatch;

namespace timer_binding_test {

// A plain source and destination with a text and a number.
class TBModel : public NSObject {
    PAVO_OBJC_CLASS(TBModel, NSObject)
  public:
    TBModel() = default;
    static void registerClass(pavo::objc::ClassBuilder<TBModel> &b) {
        // These names are the keys the tests use: setValue_forKey with "text" ends in setText, and
        // bindings reach both ends through the same names.
        b.property("text", &TBModel::text, &TBModel::setText)
            .property("count", &TBModel::count, &TBModel::setCount);
    }
    Ref<NSString> text() const { return text_; }
    void setText(NSString *t) {
        // Counted before the refusal, so a call that throws is counted too; the last test expects
        // 1 from it.
        ++textSets;
        // Thrown before the assignment, so a refused text leaves the old one in place.
        if (refuses) throw NSException(NSInvalidArgumentException, "text refused");
        text_ = t;
    }
    long long count() const { return count_; }
    void setCount(long long c) { count_ = c; }
    int textSets = 0;
    bool refuses = false;

  private:
    Ref<NSString> text_;
    long long count_ = 0;
};
PAVO_OBJC_REGISTER(TBModel)

// Script classes: Ticker fires "Tick" on Action; Join's converter answers a
// fixed List of two texts; Upper's answers its argument unchanged.
std::string world() {
    // For each class, main puts the class in r1 and again in r2 as the only argument, calls it,
    // and stores the instance under the lower-case name that scriptSide looks up. Pair's converter
    // needs its two texts in r3 and r4, right after the list in r2, for SETLIST. Echo's converter
    // writes "converted" and its argument, read back as "converted|x". Silent has neither Action
    // nor ConvertValue.
    return ".class Ticker\n" + rt_writer("Action", "Tick") + ".end\n" +
           ".class Silent\n.end\n"
           ".class Pair\n"
           ".function ConvertValue nparam=2 ntemp=3\n"
           "  LISTNEW r2, 2\n  LOADK r3, \"a\"\n  LOADK r4, \"b\"\n  SETLIST r2, 2\n  RET r2\n.end\n"
           ".end\n"
           ".class Echo\n" +
           rt_writer("ConvertValue", "converted", 1) +
           ".end\n"
           ".function main nparam=1 ntemp=2\n"
           "  LOADG r1, \"Ticker\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"ticker\"\n"
           "  LOADG r1, \"Silent\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"silent\"\n"
           "  LOADG r1, \"Pair\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"pair\"\n"
           "  LOADG r1, \"Echo\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"echo\"\n"
           "  RET r1\n.end\n";
}

// Null becomes a visible word, so a text that was never set fails a comparison instead of crashing
// the test.
std::string text(NSString *s) {
    return s ? s->utf8() : "<nil>";
}

std::vector<std::string> bridgeLines;
// The sink is a plain function without a context argument, which is why the lines are collected in
// a namespace variable.
void captureLine(const char *line) {
    bridgeLines.emplace_back(line);
}

class TimerBindingTest : public RuntimeTest {
  protected:
    // The base class comes first because exec needs its machine. The virtual clock is in place
    // before a timer or binding is made, so nothing here waits for real time.
    void SetUp() override {
        RuntimeTest::SetUp();
        useVirtualClock();
        main_queue_mark();
        // The instances have to exist before scriptSide asks for them, hence a fatal check.
        ASSERT_EQ(exec(world()), "ok");
        // Emptied after the script world has loaded and just before the sink is set, so tests see
        // only the lines they cause themselves.
        bridgeLines.clear();
        bridge_set_log_sink(captureLine);
    }
    void TearDown() override {
        // Taken away first, so that lines logged while the machine is torn down are not collected.
        bridge_set_log_sink(nullptr);
        RuntimeTest::TearDown();
    }
    Ref<PAVORuntimeInstance> scriptSide(const char *global) {
        return PAVORuntimeInstance::runtimeInstanceWith(instanceGlobal(global), vm);
    }
    // Moves the virtual time forward by s seconds and runs what falls due on the way.
    static void advance(double s) { RunLoop::main().advance(fromSeconds(s)); }
    // One end of a binding, told apart by position alone: object, key, group number, tag. The
    // tests give sources group 1 and destinations group 2, and use the same tag at both ends.
    static Ref<NSArray> endpoint(NSObject *object, const char *key, uint32_t group, const char *tag) {
        return NSArray::arrayWithObjects({object, NSString::fromUTF8(key).get(),
                                          NSNumber::numberWithUnsignedInt(group).get(),
                                          NSString::fromUTF8(tag).get()});
    }
};

TEST_F(TimerBindingTest, TimerFromItsDefaultsFiresActionOnceAfterOneSecond) {
    Ref<PAVOTimer> timer = PAVOTimer::alloc();
    ASSERT_TRUE(timer->init());
    // The interval comes from the class's own defaults and not from a number here, so the test
    // also fixes the default at one second.
    timer->setValue_forKey(PAVOTimer::defaultProperties()->objectForKey("interval"_ns), "interval"_ns);
    timer->setRuntimeInstance(scriptSide("ticker"));
    timer->start();
    // Checks at 0.99 and 1.01 seconds enclose the expected firing at 1.0.
    advance(0.99);
    EXPECT_EQ(lines(), "");
    advance(0.02);
    EXPECT_EQ(lines(), "Tick");
    EXPECT_FALSE(timer->isRunning());
    // Five more seconds without a second "Tick" show that the default does not repeat.
    advance(5);
    EXPECT_EQ(lines(), "Tick");
}

TEST_F(TimerBindingTest, RepeatingTimerFiresEveryIntervalUntilStoppedAndStartDoesNotReschedule) {
    Ref<PAVOTimer> timer = PAVOTimer::alloc()->initWithInterval_repeat(0.5, YES);
    timer->setRuntimeInstance(scriptSide("ticker"));
    timer->start();
    advance(0.3);
    timer->start(); // keeps the first firing at 0.5
    // The time is now 0.55. Had the second start begun a new interval at 0.3, the first firing
    // would come at 0.8 and there would be no "Tick" yet.
    advance(0.25);
    EXPECT_EQ(lines(), "Tick");
    // Up to 1.55 the firings at 1.0 and 1.5 are added, which makes three.
    advance(1.0);
    EXPECT_EQ(lines(), "Tick|Tick|Tick");
    timer->stop();
    advance(2);
    EXPECT_EQ(lines(), "Tick|Tick|Tick");
    EXPECT_FALSE(timer->isRunning());
}

TEST_F(TimerBindingTest, TimerWithoutActionFiresHarmlesslyAndDetachingStopsIt) {
    Ref<PAVOTimer> timer = PAVOTimer::alloc()->initWithInterval_repeat(0.1, YES);
    timer->setValue_forKey(NSNumber::numberWithInt(1), "noSuchKey"_ns); // accepted and ignored
    // The silent instance has no Action, so the firings at 0.1, 0.2 and 0.3 find nothing to call
    // and must neither stop the timer nor report an error.
    timer->setRuntimeInstance(scriptSide("silent"));
    timer->start();
    advance(0.35);
    EXPECT_TRUE(timer->isRunning());
    // Detaching alone must stop the timer, as stop() is not called here.
    timer->setRuntimeInstance(nullptr);
    EXPECT_FALSE(timer->isRunning());
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(TimerBindingTest, BindingFollowsItsSourceAndSkipsEqualValues) {
    Ref<TBModel> src = TBModel::alloc(), dest = TBModel::alloc();
    src->setValue_forKey("first"_ns, "text"_ns);
    Ref<PAVOBinding> binding = PAVOBinding::alloc()->initWithActivation_src_dest(
        0, NSArray::arrayWithObjects({endpoint(src, "text", 1, "23").get()}),
        NSArray::arrayWithObjects({endpoint(dest, "text", 2, "23").get()}));
    // Without a converter in the script class, the value reaches the destination unchanged.
    binding->setRuntimeInstance(scriptSide("silent"));
    binding->start();
    binding->start();                       // observes once
    EXPECT_EQ(text(dest->text()), "first"); // the initial value arrives at once
    src->setValue_forKey("second"_ns, "text"_ns);
    EXPECT_EQ(text(dest->text()), "second");
    // The count is taken after the change to "second", so that the equal value set next can be
    // shown to cause no further call.
    int sets = dest->textSets;
    src->setValue_forKey("second"_ns, "text"_ns);
    EXPECT_EQ(dest->textSets, sets); // equal value: no setter call
    binding->stop();
    // A second stop must do no harm, just as the second start above did not observe twice.
    binding->stop();
    src->setValue_forKey("third"_ns, "text"_ns);
    EXPECT_EQ(text(dest->text()), "second");
}

TEST_F(TimerBindingTest, ChangeOnAnotherThreadReachesTheDestinationOnTheMainQueue) {
    Ref<TBModel> src = TBModel::alloc(), dest = TBModel::alloc();
    Ref<PAVOBinding> binding = PAVOBinding::alloc()->initWithActivation_src_dest(
        0, NSArray::arrayWithObjects({endpoint(src, "count", 1, "3").get()}),
        NSArray::arrayWithObjects({endpoint(dest, "count", 2, "3").get()}));
    binding->setRuntimeInstance(scriptSide("silent"));
    binding->start();
    // Joined at once, so the change is complete before the next line. The destination still
    // holding 0 then proves that delivery was put off, not that the thread was slow.
    std::thread([&] { src->setValue_forKey(NSNumber::numberWithInt(7), "count"_ns); }).join();
    EXPECT_EQ(dest->count(), 0); // not yet: the machine is used on the main queue only
    // Only running the main loop lets the waiting delivery through.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(dest->count(), 7);
}

TEST_F(TimerBindingTest, ConverterClosureRunsAndAListFillsDestinationsInOrder) {
    Ref<TBModel> src = TBModel::alloc(), dest = TBModel::alloc();
    Ref<PAVOBinding> echo = PAVOBinding::alloc()->initWithActivation_src_dest(
        0, NSArray::arrayWithObjects({endpoint(src, "text", 1, "23").get()}),
        NSArray::arrayWithObjects({endpoint(dest, "text", 2, "23").get()}));
    echo->setRuntimeInstance(scriptSide("echo"));
    // Set before start, so the converter runs once, for the initial value.
    src->setValue_forKey("x"_ns, "text"_ns);
    echo->start();
    EXPECT_EQ(lines(), "converted|x");
    // Stopped before the next binding is made on the same two objects, so that only one of them
    // writes to dest.
    echo->stop();

    // Two values for one destination: the first is set, the rest dropped and logged.
    Ref<PAVOBinding> pair = PAVOBinding::alloc()->initWithActivation_src_dest(
        0, NSArray::arrayWithObjects({endpoint(src, "text", 1, "23").get()}),
        NSArray::arrayWithObjects({endpoint(dest, "text", 2, "23").get()}));
    pair->setRuntimeInstance(scriptSide("pair"));
    pair->start();
    EXPECT_EQ(text(dest->text()), "a");
    // Items are counted from 0, so Obj1 is the second text, "b".
    EXPECT_EQ(bridgeLines, std::vector<std::string>{"Obj1 not bound to any object"});
}

TEST_F(TimerBindingTest, DestinationThatRaisesLeavesTheAppRunningAndIsLogged) {
    Ref<TBModel> src = TBModel::alloc(), dest = TBModel::alloc();
    src->setValue_forKey("refuse"_ns, "text"_ns);
    dest->refuses = true;
    Ref<PAVOBinding> binding = PAVOBinding::alloc()->initWithActivation_src_dest(
        0, NSArray::arrayWithObjects({endpoint(src, "text", 1, "23").get()}),
        NSArray::arrayWithObjects({endpoint(dest, "text", 2, "23").get()}));
    binding->setRuntimeInstance(scriptSide("silent"));
    // start() delivers the initial value itself, so the setter throws inside this call and the
    // exception must be caught there.
    EXPECT_NO_THROW(binding->start());
    // One call means that the refused value is not tried again.
    EXPECT_EQ(dest->textSets, 1);
    EXPECT_EQ(bridgeLines, std::vector<std::string>{"Unable to complete binding: text refused"});
}

} // namespace timer_binding_test
