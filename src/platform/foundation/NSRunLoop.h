// The run-loop facade: the main run loop as an object, for code written
// against the platform's NSRunLoop. Modes are accepted and ignored; every
// timer runs in every mode. Only the main thread has a run loop.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimer.h"
#include "platform/objc/NSObject.h"

extern NSString *const NSDefaultRunLoopMode;
extern NSString *const NSRunLoopCommonModes;

class NSRunLoop : public NSObject {
    PAVO_OBJC_CLASS(NSRunLoop, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<NSRunLoop> &b);
    static NSRunLoop *mainRunLoop();
    // The main run loop on the main thread; nil elsewhere.
    static NSRunLoop *currentRunLoop();

    void addTimer_forMode(NSTimer *timer, NSString *mode);
    // Runs the main loop until stop (main thread only).
    void run();
    void stop();
    // Runs what is ready now and answers whether anything ran.
    BOOL runOnce();
};
