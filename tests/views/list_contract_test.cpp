// The list contract on a bare host: one registration per listener code
// however often a data set is bound, the 0.1 s throttle of reloads, and row
// counts that a data set cannot give.
#include "data/PAVOInMemoryDataSet.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIView.h"
#include "views/PAVOListSupport.h"

#include <gtest/gtest.h>

namespace list_contract_test {

using pavo::views::ListContract;
using pavo::views::ListKind;

// A list that reloads when the data set reports a new value, as the table does.
class LCHost : public UIView {
    PAVO_OBJC_CLASS(LCHost, UIView)
  public:
    LCHost() = default;
    static void registerClass(pavo::objc::ClassBuilder<LCHost> &b) {
        b.method("dataSetNewDataAction:value:", &LCHost::newValue)
            .method("dataSetCompletedAction:", &LCHost::finished)
            .method("dataSetErrorAction:", &LCHost::finished)
            .method("dataSetUpdatedAction:indexPath:", &LCHost::updated)
            .method("reloadTableIfNeeded:", &LCHost::reloadIfNeeded);
    }
    ListContract list{this, ListKind::table};
    std::vector<double> reloads; // clock times of the reloads
    int finishes = 0;
    void newValue(NSObject *, NSObject *) { list.setNeedsReload(); }
    void finished(NSObject *) { ++finishes; }
    void updated(NSObject *, NSObject *) {}
    void reloadIfNeeded(NSObject *) {
        if (!list.reloadPending()) return;
        list.clearReloadPending();
        reloads.push_back(std::chrono::duration<double>(pavo::dispatch::now()).count());
    }
};
PAVO_OBJC_REGISTER(LCHost)

class ListContractTest : public ::testing::Test {
  protected:
    void SetUp() override { pavo::dispatch::useVirtualClock(); }
    void TearDown() override { idle(); }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    static double now() { return std::chrono::duration<double>(pavo::dispatch::now()).count(); }
};

// Binding the same data set again, or several in a row, leaves exactly one
// registration per listener code on the bound one and none on the others.
TEST_F(ListContractTest, ADataSetIsAttachedOnce) {
    Ref<LCHost> host = LCHost::alloc();
    host->initWithFrame(CGRectZero);
    Ref<PAVOInMemoryDataSet> first = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(2, 1);
    Ref<PAVOInMemoryDataSet> second = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(2, 1);
    EXPECT_TRUE(host->list.setDataSet(first));
    host->list.setDataSet(first);
    host->list.addDataSetTargetAction();
    EXPECT_EQ(first->listenerCount(), 4u);
    host->list.setDataSet(second);
    EXPECT_EQ(first->listenerCount(), 0u);
    EXPECT_EQ(second->listenerCount(), 4u);
    // Anything but a data set leaves the list unbound.
    EXPECT_FALSE(host->list.setDataSet(host));
    EXPECT_EQ(second->listenerCount(), 0u);
    EXPECT_FALSE(host->list.dataSet());
    EXPECT_EQ(host->list.rowCount(), 0);
    // A run once at binding: the in-memory set reports its end on the main queue.
    host->list.setDataSet(first);
    idle();
    EXPECT_GE(host->finishes, 1);
}

// Ten new values within 50 ms cost one reload at once and one 0.1 s after the last.
TEST_F(ListContractTest, ABurstOfNewValuesCostsTwoReloads) {
    Ref<LCHost> host = LCHost::alloc();
    host->initWithFrame(CGRectZero);
    Ref<PAVOInMemoryDataSet> ds = PAVOInMemoryDataSet::alloc()->initWithNRows_columns(1, 1);
    host->list.setDataSet(ds);
    idle();
    host->reloads.clear();
    const double start = now();
    for (int i = 0; i < 10; ++i) {
        ds->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, ds, NO);
        advance(0.005);
    }
    const double last = now() - 0.005;
    advance(0.5);
    ASSERT_EQ(host->reloads.size(), 2u);
    EXPECT_NEAR(host->reloads[0], start, 1e-6);
    EXPECT_NEAR(host->reloads[1], last + 0.1, 0.002);
    // Cancelled while pending, the delayed reload never comes; the flag stays for the next showing.
    host->reloads.clear();
    host->list.setNeedsReload();
    host->list.setNeedsReload();
    host->list.cancelPendingReload();
    advance(0.5);
    EXPECT_EQ(host->reloads.size(), 1u);
}

// Views the list made are held weakly: a freed one leaves the list.
TEST_F(ListContractTest, AllocatedViewsAreWeak) {
    Ref<LCHost> host = LCHost::alloc();
    host->initWithFrame(CGRectZero);
    Ref<UIView> kept = UIView::alloc()->initWithFrame(CGRectZero);
    for (int i = 0; i < 40; ++i)
        host->list.noteAllocated(UIView::alloc()->initWithFrame(CGRectZero));
    host->list.noteAllocated(kept);
    ASSERT_EQ(host->list.allocatedViews().size(), 1u);
    EXPECT_EQ(host->list.allocatedViews()[0].get(), kept.get());
}

} // namespace list_contract_test
