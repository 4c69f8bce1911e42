// The progress of one piece of work as counts of units: `fractionCompleted`
// is completed over total (0 while the total is unknown, -1, or 0), and is
// key-value observable, changing whenever either count does. The counts may
// be set from any thread; observers hear the change on the thread that set it.
#pragma once

#include "platform/objc/NSObject.h"

#include <cstdint>
#include <mutex>

class NSProgress : public NSObject {
    PAVO_OBJC_CLASS(NSProgress, NSObject)
  public:
    NSProgress() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSProgress> &b);

    static Ref<NSProgress> progressWithTotalUnitCount(int64_t total);

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t total);
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t completed);
    double fractionCompleted() const;
    // Unknown total: -1 or 0 units.
    BOOL isIndeterminate() const;

  private:
    void setCounts(int64_t total, int64_t completed);

    mutable std::mutex m_;
    int64_t total_ = -1, completed_ = 0;
};
