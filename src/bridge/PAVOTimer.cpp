/*
 * Runs a run-loop timer on behalf of a script and turns each tick into an "Action" event. Starting
 * schedules a fresh NSTimer with this object as target; its tick comes back through fire:, which
 * hands the event to the current runtime instance. Detaching that instance stops the schedule. The
 * lock covers only the runtime instance, not the timer or its settings.
 */
#include "bridge/PAVOTimer.h"

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PAVOTimer)

void PAVOTimer::registerClass(pavo::objc::ClassBuilder<PAVOTimer> &b) {
    b.property("repeat", &PAVOTimer::repeat, &PAVOTimer::setRepeat)
        .property("runtimeInstance", &PAVOTimer::runtimeInstance, &PAVOTimer::setRuntimeInstance, "&")
        .property("interval", &PAVOTimer::interval, &PAVOTimer::setInterval)
        .readonlyProperty("running", &PAVOTimer::isRunning, "GisRunning")
        .method("initWithInterval:", &PAVOTimer::initWithInterval)
        .method("initWithInterval:repeat:", &PAVOTimer::initWithInterval_repeat)
        .classMethod("defaultProperties", &PAVOTimer::defaultProperties)
        .method("start", &PAVOTimer::start)
        .method("stop", &PAVOTimer::stop)
        .method("fire:", &PAVOTimer::fire)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"init", "initWithInterval:", "initWithInterval:repeat:", "interval", "repeat",
                      "running", "start", "stop"});
}

PAVOTimer::~PAVOTimer() {
    if (timer_) timer_->invalidate();
}

Ref<NSObject> PAVOTimer::init() {
    if (!NSObject::init()) return nullptr;
    interval_ = 1.0;
    repeat_ = NO;
    return Ref<NSObject>(this);
}

Ref<PAVOTimer> PAVOTimer::initWithInterval(double interval) {
    return initWithInterval_repeat(interval, NO);
}

Ref<PAVOTimer> PAVOTimer::initWithInterval_repeat(double interval, BOOL repeat) {
    if (!init()) return nullptr;
    interval_ = interval;
    repeat_ = repeat;
    return Ref<PAVOTimer>(this);
}

Ref<NSMutableDictionary> PAVOTimer::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithDouble(1.0), NSString::fromUTF8("interval"));
    return d;
}

BOOL PAVOTimer::isRunning() const {
    // A one-shot timer stays in timer_ after it has fired but is no longer valid, so running turns
    // NO and start can schedule again.
    return timer_ && timer_->isValid();
}

void PAVOTimer::start() {
    if (isRunning()) return;
    // Interval and repeat are copied into the NSTimer here, which is why later changes wait for
    // the next start.
    timer_ = NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(interval_, this, SEL("fire:"),
                                                                             nullptr, repeat_);
    NSRunLoop::mainRunLoop()->addTimer_forMode(timer_, NSDefaultRunLoopMode);
}

void PAVOTimer::stop() {
    if (!isRunning()) return;
    // Emptied before invalidate, which drops the timer's hold on this object and may free it; no
    // member is touched afterwards.
    Ref<NSTimer> timer = std::move(timer_);
    timer->invalidate();
}

void PAVOTimer::fire(NSTimer *) {
    // The script may stop the timer and drop other holds while handling the event, so this
    // reference keeps the object alive until the call returns.
    Ref<PAVOTimer> keep(this);
    runtime_fire_event(runtimeInstance(), this, "Action", nullptr, 0);
}

Ref<PAVORuntimeInstance> PAVOTimer::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOTimer::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    {
        std::lock_guard guard(runtimeLock_);
        // Setting the same value again does nothing, so nil on an already detached timer leaves a
        // running schedule alone.
        if (runtimeInstance == runtimeInstance_.get()) return;
    }
    if (!runtimeInstance) stop();
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}

void PAVOTimer::setValue_forUndefinedKey(NSObject *, NSString *) {}
