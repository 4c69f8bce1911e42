// The object runtime's costs next to a plain virtual call: a send through
// NSInvocation, key-value coding of a registered property, and a set that
// observers are told about.
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"

#include <benchmark/benchmark.h>

// The receiver of the calls measured below. Its methods are virtual so the direct call pays for a
// vtable dispatch, the baseline for the dynamic routes.
class BenchCounter : public NSObject {
    PAVO_OBJC_CLASS(BenchCounter, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<BenchCounter> &b) {
        // Benchmarks find these members through the strings, so a name changed here must also
        // change in the SEL or key that looks it up.
        b.property("value", &BenchCounter::value, &BenchCounter::setValue, "N")
            .method("addTo:", &BenchCounter::addTo);
    }
    virtual NSInteger value() const { return value_; }
    virtual void setValue(NSInteger v) { value_ = v; }
    // Leaves value_ untouched: with value_ at 0, each addTo(1) gives 1 and the sum equals the
    // iterations.
    virtual NSInteger addTo(NSInteger v) { return value_ + v; }

  private:
    NSInteger value_ = 0;
};
PAVO_OBJC_REGISTER(BenchCounter)

class BenchObserver : public NSObject {
  public:
    void observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *, NSDictionary *,
                                                        void *) override {
        ++seen;
    }
    long seen = 0;
};

namespace {

void BM_DirectVirtualCall(benchmark::State &state) {
    Ref<BenchCounter> counter = BenchCounter::alloc();
    BenchCounter *c = counter.get();
    // Makes the compiler treat c as unknown; otherwise it could see the concrete class and inline
    // addTo, leaving no virtual call to time.
    benchmark::DoNotOptimize(c);
    NSInteger sum = 0;
    for (auto _ : state) {
        sum += c->addTo(1);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DirectVirtualCall);

void BM_SendThroughInvocation(benchmark::State &state) {
    Ref<BenchCounter> counter = BenchCounter::alloc();
    SEL addTo("addTo:");
    // Built and filled once, so the loop times the invocation and the fetch of its result, not the
    // signature lookup.
    Ref<NSInvocation> invocation =
        NSInvocation::invocationWithMethodSignature(counter->methodSignatureForSelector(addTo));
    invocation->setSelector(addTo);
    // Arguments 0 and 1 are the receiver and the selector, so the first explicit one is 2.
    invocation->setArgument(NSInteger(1), 2);
    NSInteger sum = 0;
    for (auto _ : state) {
        invocation->invokeWithTarget(counter);
        sum += invocation->getReturnValue<NSInteger>();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SendThroughInvocation);

void BM_SendBySelector(benchmark::State &state) {
    Ref<BenchCounter> counter = BenchCounter::alloc();
    SEL addTo("addTo:");
    NSInteger sum = 0;
    for (auto _ : state)
        sum += pavo::objc::send<NSInteger>(counter, addTo, NSInteger(1));
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SendBySelector);

void BM_KVCGet(benchmark::State &state) {
    Ref<BenchCounter> counter = BenchCounter::alloc();
    Ref<NSString> key = "value"_ns;
    for (auto _ : state)
        benchmark::DoNotOptimize(counter->valueForKey(key));
}
BENCHMARK(BM_KVCGet);

void BM_KVCSet(benchmark::State &state) {
    Ref<BenchCounter> counter = BenchCounter::alloc();
    Ref<NSString> key = "value"_ns;
    // Boxed ahead of the loop; setValue takes a plain NSInteger, so each set still includes the
    // unboxing.
    Ref<NSNumber> number = NSNumber::numberWithLong(7);
    for (auto _ : state)
        counter->setValue_forKey(number, key);
}
BENCHMARK(BM_KVCSet);

void BM_KVONotifiedSet(benchmark::State &state) {
    Ref<BenchCounter> counter = BenchCounter::alloc();
    Ref<BenchObserver> observer = pavo::objc::newObject<BenchObserver>();
    Ref<NSString> key = "value"_ns;
    // The loop matches BM_KVCSet's, so the difference in time is the cost of having an observer.
    counter->addObserver_forKeyPath_options_context(observer, key, NSKeyValueObservingOptionNew, nullptr);
    Ref<NSNumber> number = NSNumber::numberWithLong(7);
    for (auto _ : state)
        counter->setValue_forKey(number, key);
    // The observer is destroyed before the counter, being declared later, so it is unregistered
    // while both still exist.
    counter->removeObserver_forKeyPath(observer, key);
    // A total over the whole run, not a rate: one notification per set makes it equal the
    // iterations.
    state.counters["notified"] = static_cast<double>(observer->seen);
}
BENCHMARK(BM_KVONotifiedSet);

} // namespace
