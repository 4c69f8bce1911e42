// The open protocol every window container and the window controller adopt:
// scripts open a window by itself, inside a given container, or open a given
// window inside a container, each with an optional script closure that runs
// when the opened controller is next about to appear.
//
// A stored open closure is retained in its machine (brindle_closure_retain)
// while stored and released when replaced, cleared or when its holder goes;
// a release after the machine's teardown only frees the unlinked closure.
#pragma once

#include "brindle/brindle_value.h"
#include "platform/objc/Protocol.h"

class NSArray;
class NSObject;
class UIViewController;

class PAVONavigationProtocol : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVONavigationProtocol)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);

    // openIn:closure: with no container.
    virtual void open(brindle_closure_t *closure) = 0;
    // Stores the closure, then opens this controller in the container when it
    // is a view controller, else where the application says
    // (defaultViewControllerToOpenViewController:).
    virtual void openIn_closure(NSObject *container, brindle_closure_t *closure) = 0;
    // Opens `controller` inside this one (deferred until this one's content is built).
    virtual void openController_closure(UIViewController *controller, brindle_closure_t *closure) = 0;
    virtual Ref<UIViewController> selectedViewController() = 0;
    virtual brindle_closure_t *openClosure() const = 0;
    virtual void setOpenClosure(brindle_closure_t *closure) = 0;
};
