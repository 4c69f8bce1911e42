// A script timer: fires "Action" on its script instance after `interval`
// seconds, once or (with `repeat`) every interval until stopped, from the
// main run loop. Interval and repeat changes take effect at the next start.
// The run loop's timer holds the PAVOTimer while scheduled.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSTimer.h"

#include <mutex>

class PAVOTimer : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOTimer, NSObject)
  public:
    PAVOTimer() = default;
    ~PAVOTimer() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTimer> &b);

    // Interval 1 second, repeat NO: the class's defaults.
    Ref<NSObject> init() override;
    Ref<PAVOTimer> initWithInterval(double interval);
    Ref<PAVOTimer> initWithInterval_repeat(double interval, BOOL repeat);
    // {"interval": 1.0}.
    static Ref<NSMutableDictionary> defaultProperties();

    void start();
    void stop();
    BOOL isRunning() const;
    void fire(NSTimer *timer);

    double interval() const { return interval_; }
    void setInterval(double interval) { interval_ = interval; }
    BOOL repeat() const { return repeat_; }
    void setRepeat(BOOL repeat) { repeat_ = repeat; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    // A change to nil stops the timer first.
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    // Keys a timer has no use for are accepted and ignored.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    Ref<NSTimer> timer_;
    BOOL repeat_ = NO;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
    double interval_ = 1.0;
};
