// A display link: calls its target once per screen refresh (60 a second,
// every `frameInterval`-th one) on the main queue, from when it is added to
// the run loop until it is invalidated. It runs on the process clock, so on
// the virtual clock of tests and scripted runs it fires as time is advanced.
// Main thread only.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSObject.h"

#include <functional>

class CADisplayLink : public NSObject {
    PAVO_OBJC_CLASS(CADisplayLink, NSObject)
  public:
    static constexpr double kRefreshInterval = 1.0 / 60;
    using Target = std::function<void(CADisplayLink *)>;

    CADisplayLink() = default;
    ~CADisplayLink() override;
    static void registerClass(pavo::objc::ClassBuilder<CADisplayLink> &b);
    static Ref<CADisplayLink> displayLinkWithTarget(Target target);

    // Starts the refreshes; the run loop and mode are the main one's.
    void addToRunLoop();
    void invalidate();
    bool isRunning() const { return timer_ != nullptr; }
    long frameInterval() const { return frameInterval_; }
    void setFrameInterval(long interval);
    // The clock time of the last refresh that fired, in seconds.
    double timestamp() const { return timestamp_; }
    double duration() const { return kRefreshInterval * double(frameInterval_); }

  private:
    void arm();
    Target target_;
    dispatch_source_t timer_;
    long frameInterval_ = 1;
    double timestamp_ = 0;
};
