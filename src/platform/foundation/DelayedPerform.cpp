/*
 * Delayed messages wait in one mutex-guarded table until their timer fires or they are cancelled.
 * Scheduling stores a record under a fresh id and gives the scheduler a callback holding only that
 * id; when it fires, it posts a block to the main queue, which takes the record out and sends the
 * message. Removing a record is therefore enough to cancel it, even after the timer has fired.
 * Messages and isEqual: calls run without the mutex, since they may come back into the table. The
 * same functions are also installed as NSObject methods during static initialisation.
 */
#include "platform/foundation/DelayedPerform.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/objc/ClassBuilder.h"

#include <map>
#include <mutex>
#include <vector>

using pavo::dispatch::Scheduler;

namespace {

// The Refs keep target and argument alive while the record exists; entry is what cancel() needs to
// withdraw the timer.
struct Perform {
    Ref<NSObject> target;
    SEL selector;
    Ref<NSObject> argument;
    uint64_t entry = 0; // scheduler entry
};

// The table of pending performs (a documented singleton), by perform id.
class PerformTable {
  public:
    static PerformTable &shared() {
        static PerformTable table;
        return table;
    }

    void add(NSObject *target, SEL selector, NSObject *argument, double delay) {
        // The lock is held from choosing the id until the record is stored. With a very short
        // delay, run() may already be on the main thread; it then waits here rather than finding
        // no record and dropping the message.
        std::lock_guard lk(m_);
        uint64_t id = nextId_++;
        auto deadline = pavo::dispatch::now() + pavo::dispatch::fromSeconds(delay);
        // The callback captures the id rather than the objects, so the scheduler holds no
        // references that would outlast a cancellation.
        uint64_t entry = Scheduler::shared().add(
            deadline, pavo::dispatch::Nanos(0), pavo::dispatch::Nanos(0), [id](uint64_t) {
                dispatch_async(dispatch_get_main_queue(), [id] { PerformTable::shared().run(id); });
            });
        pending_.emplace(id, Perform{target, selector, argument, entry});
    }

    void run(uint64_t id) {
        Perform p;
        {
            std::lock_guard lk(m_);
            auto it = pending_.find(id);
            if (it == pending_.end()) return; // cancelled after it fired
            // The record leaves the table before the message is sent, so it runs at most once and
            // no longer counts as pending. The local p keeps both objects alive during the call.
            p = std::move(it->second);
            pending_.erase(it);
        }
        // The lock is already released, so the called method can schedule or cancel performs
        // itself without deadlock.
        p.target->performSelector_withObject(p.selector, p.argument.get());
    }

    // `selector` null: every perform of the target.
    void cancel(NSObject *target, SEL selector, bool anySelector, NSObject *argument) {
        // Cancelling takes three steps: copy the possible matches under the lock, compare
        // arguments without it, then lock again and remove the chosen ids. The copies hold
        // references, so the arguments survive the comparisons.
        std::vector<std::pair<uint64_t, Perform>> candidates;
        {
            std::lock_guard lk(m_);
            for (auto &[id, p] : pending_)
                if (p.target.get() == target && (anySelector || p.selector == selector))
                    candidates.push_back({id, p});
        }
        // isEqual: is the argument's own code: it runs without our lock.
        std::vector<uint64_t> chosen;
        for (auto &[id, p] : candidates) {
            // With anySelector set the argument is ignored. Otherwise two nil arguments match, and
            // nil never matches an object.
            bool equal = anySelector || (!p.argument && !argument) ||
                         (p.argument && argument && p.argument->isEqual(argument));
            if (equal) chosen.push_back(id);
        }
        std::vector<Perform> dropped; // released outside the lock
        {
            std::lock_guard lk(m_);
            for (uint64_t id : chosen) {
                auto it = pending_.find(id);
                // The perform may have run or been cancelled while the lock was free, so a missing
                // id is skipped.
                if (it == pending_.end()) continue;
                Scheduler::shared().cancel(it->second.entry);
                dropped.push_back(std::move(it->second));
                pending_.erase(it);
            }
        }
    }

    // A perform whose timer has fired still counts until its main-queue block takes it out.
    size_t count() const {
        std::lock_guard lk(m_);
        return pending_.size();
    }

  private:
    mutable std::mutex m_;
    std::map<uint64_t, Perform> pending_; // ordered by id, which is scheduling order
    uint64_t nextId_ = 1;
};

// NSObject's methods for these selectors, added to its class record as a category would.
const bool g_registered = [] {
    using pavo::objc::MethodRecord;
    Class object = NSObject::class_();
    // Arguments 0 and 1 are the receiver and the selector being called, so the method's own start
    // at 2. The encoding "v@::@d" lists them in order: void result, self, _cmd, then a selector,
    // an object and a double.
    pavo::objc::addMethodRecord(object, MethodRecord{SEL("performSelector:withObject:afterDelay:"), "v@::@d",
                                                     [](NSObject *self, NSInvocation &inv) {
                                                         performSelector_withObject_afterDelay(
                                                             self, inv.getArgument<SEL>(2),
                                                             inv.getArgument<NSObject *>(3),
                                                             inv.getArgument<double>(4));
                                                     }});
    // Class methods are looked up on the metaclass, so both cancel methods are added there and not
    // to NSObject itself.
    pavo::objc::addMethodRecord(object->metaclass(),
                                MethodRecord{SEL("cancelPreviousPerformRequestsWithTarget:selector:object:"),
                                             "v@:@:@", [](NSObject *, NSInvocation &inv) {
                                                 cancelPreviousPerformRequestsWithTarget_selector_object(
                                                     inv.getArgument<NSObject *>(2), inv.getArgument<SEL>(3),
                                                     inv.getArgument<NSObject *>(4));
                                             }});
    pavo::objc::addMethodRecord(object->metaclass(),
                                MethodRecord{SEL("cancelPreviousPerformRequestsWithTarget:"), "v@:@",
                                             [](NSObject *, NSInvocation &inv) {
                                                 cancelPreviousPerformRequestsWithTarget(
                                                     inv.getArgument<NSObject *>(2));
                                             }});
    return true;
}();

} // namespace

void performSelector_withObject_afterDelay(NSObject *target, SEL selector, NSObject *argument, double delay) {
    if (!target || !selector) return;
    PerformTable::shared().add(target, selector, argument, delay);
}

void cancelPreviousPerformRequestsWithTarget_selector_object(NSObject *target, SEL selector,
                                                             NSObject *argument) {
    if (!target || !selector) return;
    PerformTable::shared().cancel(target, selector, false, argument);
}

void cancelPreviousPerformRequestsWithTarget(NSObject *target) {
    if (!target) return;
    // The empty selector and null argument are placeholders, not read when anySelector is true.
    PerformTable::shared().cancel(target, SEL(), true, nullptr);
}

size_t pavo::foundation::pendingPerformCount() {
    return PerformTable::shared().count();
}
