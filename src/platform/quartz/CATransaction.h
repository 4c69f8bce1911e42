// Transactions group layer changes. Each thread has its own stack of
// explicit transactions; changes made outside any belong to an implicit one
// that `flush` commits. An explicit transaction's completion runs once it
// has been committed and every animation added while it was open has
// finished or been removed: at the commit itself when none is left by then, else when
// the last one ends (on the main thread, from the animation clock or from
// the removal).
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

#include <functional>
#include <memory>
#include <vector>

class CATransaction : public NSObject {
    PAVO_OBJC_CLASS(CATransaction, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<CATransaction> &b);

    static void begin();
    // An unbalanced commit is ignored.
    static void commit();
    // Commits the implicit transaction.
    static void flush();

    // The values of the innermost transaction; a nested one starts from its
    // parent's values.
    static BOOL disableActions();
    static void setDisableActions(BOOL disable);
    static double animationDuration(); // 0.25 by default
    static void setAnimationDuration(double duration);
    static std::function<void()> completionBlock();
    static void setCompletionBlock(std::function<void()> block);

    // Explicit transactions open on this thread.
    static size_t depth();
};

namespace pavo::quartz {
// What one transaction waits for: the animations added while it was open.
struct TransactionGroup {
    int pending = 0;
    bool committed = false;
    std::function<void()> completion;
    // One animation ended; runs the completion when it was the last.
    void release();
    void runIfDone();
};
// The groups of every explicit transaction open on this thread, innermost last.
std::vector<std::shared_ptr<TransactionGroup>> openTransactionGroups();
} // namespace pavo::quartz
