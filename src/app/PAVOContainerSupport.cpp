/*
 * Builds a container's content before it first appears, holds opens back until then, and keeps the
 * closure to run once it shows. openIn stores that closure and finds a target to show the
 * controller; willAppear builds the content, then afterAppear runs the waiting opens and last the
 * stored closure. These steps share one runtime instance, whose machine retains and releases the
 * closures. The rest settles status bar values, mirrors a window's title and prompt, and picks the
 * first page.
 */
#include "app/PAVOContainerSupport.h"

#include "app/PAVOApplication.h"
#include "brindle/brindle_gc.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

namespace pavo::app {

ContainerState::~ContainerState() {
    // The machine may be gone: a release then only frees the unlinked closure.
    if (openClosure_) brindle_closure_release(machine(), openClosure_);
}

void ContainerState::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    if (runtimeInstance == runtimeInstance_.get()) return;
    // machine() reads runtimeInstance_, so the release must come before the field is overwritten;
    // afterwards the machine could no longer be reached from here.
    if (!runtimeInstance && openClosure_) {
        brindle_closure_release(machine(), openClosure_);
        openClosure_ = nullptr;
    }
    runtimeInstance_ = runtimeInstance;
}

void ContainerState::setOpenClosure(brindle_closure_t *closure) {
    closure = bridge_closure_or_null(closure);
    if (closure == openClosure_) return;
    brindle_vm *vm = machine();
    if (closure) brindle_closure_retain(vm, closure);
    if (openClosure_) brindle_closure_release(vm, openClosure_);
    openClosure_ = closure;
}

void ContainerState::defer(brindle_closure_t *closure, std::function<void(brindle_closure_t *)> again) {
    closure = bridge_closure_or_null(closure);
    brindle_vm *vm = machine();
    if (closure) brindle_closure_retain(vm, closure);
    // The block holds its own reference to the instance, so the release after `again` goes to the
    // machine that did the retain, even if the container has another instance by then.
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    deferred_.push_back([again = std::move(again), closure, ri] {
        again(closure);
        if (closure) brindle_closure_release(ri ? ri->vm() : nullptr, closure);
    });
}

void ContainerState::willAppear(UIViewController *self) {
    // fire checks containerInited again, so "WillShow" goes out only once the content counts as
    // built.
    if (runtimeInstance_ && !runtimeInstance_->containerInited()) runtimeInstance_->initContainer(self);
    fire(self, "WillShow");
}

void ContainerState::afterAppear(UIViewController *self) {
    // Opens may queue more opens while they run: those run too.
    while (!deferred_.empty()) {
        // The list is moved out before its blocks run: a block that defers again grows deferred_,
        // which would invalidate this loop's iterators.
        std::vector<std::function<void()>> blocks = std::move(deferred_);
        deferred_.clear();
        for (auto &block : blocks)
            block();
    }
    // The field's reference passes to this local and is released at the end even if the closure
    // does not run, as happens without a machine or instance or after an abort.
    brindle_closure_t *closure = openClosure_;
    if (!closure) return;
    brindle_vm *vm = machine();
    brindle_instance_t *instance = runtimeInstance_ ? runtimeInstance_->instance() : nullptr;
    // Cleared before it runs, so an open from inside it stores its own closure.
    openClosure_ = nullptr;
    Ref<UIViewController> keep(self);
    if (vm && instance && !brindle_vm_isaborted(vm)) {
        brindle_value_t arg = brindle_value_from_object(instance);
        brindle_vm_runclosure(vm, closure, arg, &arg, 1);
    }
    brindle_closure_release(vm, closure);
}

void ContainerState::fire(NSObject *self, const char *event) {
    if (runtimeInstance_ && runtimeInstance_->containerInited())
        runtime_fire_event(runtimeInstance_, self, event, nullptr, 0);
}

void ContainerState::openIn(UIViewController *self, NSObject *container, brindle_closure_t *closure) {
    Ref<UIViewController> keep(self);
    closure = bridge_closure_or_null(closure);
    // Stored before the target is sought, so the closure is in place when the target shows self
    // and afterAppear looks for it.
    setOpenClosure(closure);
    Ref<UIViewController> target(dynamic_cast<UIViewController *>(container));
    if (!target)
        if (PAVOApplication *app = PAVOApplication::shared())
            target = app->defaultViewControllerToOpenViewController(self);
    if (!target) return;
    if (target->respondsToSelector(SEL("openController:closure:"))) {
        pavo::objc::send(target.get(), SEL("openController:closure:"), static_cast<NSObject *>(self),
                         closure);
        return;
    }
    target->presentViewController_animated_completion(self, YES, nullptr);
}

BOOL ContainerState::prefersStatusBarHidden(BOOL inherited) const {
    if (statusBarVisibility == 1) return NO;
    if (statusBarVisibility == 2) return YES;
    return inherited;
}

NSInteger ContainerState::preferredStatusBarStyle(NSInteger inherited) const {
    // As 0 already means inherit, 10 is the way to ask for style 0: a stored 10 gives 0, 3 gives
    // 3, and 0 gives the inherited style.
    if (statusBarStyle == 10) return 0;
    if (statusBarStyle != 0) return statusBarStyle;
    return inherited;
}

void ContainerState::setStatusBarVisibility(UIViewController *self, NSInteger value) {
    if (value == statusBarVisibility) return;
    statusBarVisibility = value;
    self->setNeedsStatusBarAppearanceUpdate();
}

void ContainerState::setStatusBarStyle(UIViewController *self, NSInteger value) {
    if (value == statusBarStyle) return;
    statusBarStyle = value;
    self->setNeedsStatusBarAppearanceUpdate();
}

namespace {
// Copies a watched navigation item's title or prompt to the container's item.
class NavItemFollower : public NSObject {
    PAVO_OBJC_CLASS(NavItemFollower, NSObject)
  public:
    NavItemFollower() = default;
    static void registerClass(pavo::objc::ClassBuilder<NavItemFollower> &) {}
    Weak<UINavigationItem> watched, own;
    // Fixed when watching starts, so stop removes exactly the observers that were added, even if
    // the inherits flags have changed since; removing one that was not added raises an exception.
    bool title = false, prompt = false;
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *, NSDictionary *,
                                                        void *) override {
        Ref<UINavigationItem> from = watched.lock(), to = own.lock();
        if (!from || !to || !keyPath) return;
        if (title && keyPath->utf8() == "title") to->setTitle(from->title());
        if (prompt && keyPath->utf8() == "prompt") to->setPrompt(from->prompt());
    }
    void stop() {
        if (Ref<UINavigationItem> from = watched.lock()) {
            if (title) from->removeObserver_forKeyPath(this, "title"_ns);
            if (prompt) from->removeObserver_forKeyPath(this, "prompt"_ns);
        }
        watched = nullptr;
    }
};
PAVO_OBJC_REGISTER(NavItemFollower)
} // namespace

void TitleInheritance::follow(UIViewController *window, UINavigationItem *own) {
    // Key-value observing does not retain its observers, so the old follower must unregister
    // before observer_ lets go of it.
    if (auto *old = dynamic_cast<NavItemFollower *>(observer_.get())) old->stop();
    observer_ = nullptr;
    watched_ = window;
    if (!window || !own) return;
    Ref<UINavigationItem> item = window->navigationItem();
    Ref<NavItemFollower> follower = NavItemFollower::alloc();
    follower->watched = item.get();
    follower->own = own;
    follower->title = inheritsTitle;
    follower->prompt = inheritsPrompt;
    if (inheritsTitle) {
        // Options of 0 bring no initial notification, so the present title is copied by hand.
        own->setTitle(item->title());
        item->addObserver_forKeyPath_options_context(follower, "title"_ns, NSKeyValueObservingOptions(0),
                                                     nullptr);
    }
    if (inheritsPrompt) {
        own->setPrompt(item->prompt());
        item->addObserver_forKeyPath_options_context(follower, "prompt"_ns, NSKeyValueObservingOptions(0),
                                                     nullptr);
    }
    observer_ = follower;
    applyCustom(own);
}

void TitleInheritance::applyCustom(UINavigationItem *own) const {
    if (!own) return;
    if (!inheritsTitle) own->setTitle(customTitle);
    if (!inheritsPrompt) own->setPrompt(customPrompt);
}

size_t PageChoice::pick(const std::vector<Ref<UIViewController>> &pages) const {
    // The object ID wins outright: when no page has it the result is 0 and the index is not
    // consulted. An index of 5 among three pages also gives 0, and so does an empty list, so
    // callers must check for pages before using the result.
    if (objectID) {
        for (size_t i = 0; i < pages.size(); ++i)
            if (objectIDOf(pages[i]) == objectID->unsignedIntValue()) return i;
        return 0;
    }
    if (index && index->integerValue() >= 0 && size_t(index->integerValue()) < pages.size())
        return size_t(index->integerValue());
    return 0;
}

uint32_t objectIDOf(NSObject *object) {
    if (!object || !object->respondsToSelector(SEL("objectID"))) return 0xFFFFFFFF;
    return pavo::objc::send<unsigned int>(object, SEL("objectID"));
}

} // namespace pavo::app
