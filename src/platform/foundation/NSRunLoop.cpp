/*
 * Passes run-loop calls on to the dispatch layer's main loop, so the object itself holds no state
 * and running or stopping always concerns that one loop.
 */
#include "platform/foundation/NSRunLoop.h"

#include "platform/dispatch/run_loop.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSRunLoop)

NSString *const NSDefaultRunLoopMode = NSString::fromUTF8("kCFRunLoopDefaultMode").leak();
// Leaking gives up the owning reference without releasing it, so the constant stays valid until
// the process ends.
NSString *const NSRunLoopCommonModes = NSString::fromUTF8("kCFRunLoopCommonModes").leak();

void NSRunLoop::registerClass(pavo::objc::ClassBuilder<NSRunLoop> &b) {
    b.classMethod("mainRunLoop", &NSRunLoop::mainRunLoop)
        .classMethod("currentRunLoop", &NSRunLoop::currentRunLoop)
        .method("addTimer:forMode:", &NSRunLoop::addTimer_forMode)
        .method("run", &NSRunLoop::run);
}

NSRunLoop *NSRunLoop::mainRunLoop() {
    // Created on first use, exactly once even when threads race, and kept from then on; callers
    // get a borrowed pointer.
    static const Ref<NSRunLoop> loop = alloc();
    return loop.get();
}

NSRunLoop *NSRunLoop::currentRunLoop() {
    return pavo::dispatch::isMainThread() ? mainRunLoop() : nullptr;
}

void NSRunLoop::addTimer_forMode(NSTimer *timer, NSString *) {
    if (timer) timer->schedule();
}

void NSRunLoop::run() {
    pavo::dispatch::RunLoop::main().run();
}

void NSRunLoop::stop() {
    pavo::dispatch::RunLoop::main().stop();
}

BOOL NSRunLoop::runOnce() {
    return pavo::dispatch::RunLoop::main().runUntilIdle() > 0;
}
