// Transactions group layer changes. Each thread has its own stack of
// explicit transactions; changes made outside any belong to an implicit one
// that `flush` commits. Commit runs the transaction's completion block; once
// layers carry animations it will wait for those added inside it.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

#include <functional>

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
