// Main-queue hand-overs: the cost of queueing a block for the main loop and of
// a full trip from the main thread to a serial queue and back.
#include "platform/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

namespace {

using pavo::dispatch::RunLoop;

void BM_MainQueueAsyncAndRun(benchmark::State &state) {
    auto main = dispatch_get_main_queue();
    int ran = 0;
    for (auto _ : state) {
        dispatch_async(main, [&ran] { ++ran; });
        RunLoop::main().runOne();
    }
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_MainQueueAsyncAndRun);

void BM_MainQueueRoundTripThroughSerialQueue(benchmark::State &state) {
    auto main = dispatch_get_main_queue();
    auto worker = dispatch_queue_create("bench.worker", DISPATCH_QUEUE_SERIAL);
    for (auto _ : state) {
        bool back = false;
        dispatch_async(worker, [&] { dispatch_async(main, [&] { back = true; }); });
        RunLoop::main().runUntil([&] { return back; });
    }
}
BENCHMARK(BM_MainQueueRoundTripThroughSerialQueue);

void BM_SyncOnSerialQueue(benchmark::State &state) {
    auto worker = dispatch_queue_create("bench.sync", DISPATCH_QUEUE_SERIAL);
    int n = 0;
    for (auto _ : state)
        dispatch_sync(worker, [&] { ++n; });
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SyncOnSerialQueue);

} // namespace
