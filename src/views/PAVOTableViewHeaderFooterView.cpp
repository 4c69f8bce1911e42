/*
 * Builds a reusable section header or footer from an object ID and copies it together with its
 * script instance. A template is initialised with its ID, which also gives the reuse identifier,
 * and copy() makes a sibling with the same ID whose script instance is a clone bound to the new
 * view. The clone's container is set up later, when the view first moves to a window. The runtime
 * instance sits behind a mutex, while the other fields are read and written without one.
 */
#include "views/PAVOTableViewHeaderFooterView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOListSupport.h"

#include <string>

PAVO_OBJC_REGISTER(PAVOTableViewHeaderFooterView)

void PAVOTableViewHeaderFooterView::registerClass(
    pavo::objc::ClassBuilder<PAVOTableViewHeaderFooterView> &b) {
    b.classMethod("classInitSelector", &PAVOTableViewHeaderFooterView::classInitSelector)
        .classMethod("classInitArgsProperties", &PAVOTableViewHeaderFooterView::classInitArgsProperties)
        .classMethod("defaultProperties", &PAVOTableViewHeaderFooterView::defaultProperties)
        .method("initWithObjectID:", &PAVOTableViewHeaderFooterView::initWithObjectID)
        .property("customView", &PAVOTableViewHeaderFooterView::customView,
                  &PAVOTableViewHeaderFooterView::setCustomView, "&,N")
        .property("runtimeInstance", &PAVOTableViewHeaderFooterView::runtimeInstance,
                  &PAVOTableViewHeaderFooterView::setRuntimeInstance, "&")
        .method("copyWithZone:", &PAVOTableViewHeaderFooterView::copyWithZone)
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("TableViewHeaderFooterView", {"customView", "textLabel", "runtimeInstance"});
}

// One key for the one argument of initWithObjectID:, so the two must change together.
Ref<NSArray> PAVOTableViewHeaderFooterView::classInitArgsProperties() {
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"OBJECT_ID"_ns});
    return keys;
}

Ref<NSMutableDictionary> PAVOTableViewHeaderFooterView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInt(3), "style"_ns);
    return d;
}

Ref<PAVOTableViewHeaderFooterView> PAVOTableViewHeaderFooterView::initWithObjectID(NSObject *objectID) {
    auto *n = dynamic_cast<NSNumber *>(objectID);
    objectID_ = n ? n->unsignedIntValue() : 0;
    // The ID is printed as a signed number: 12 gives "#12", but 4294967295 gives "#-1". Code that
    // looks views up by identifier must format the ID the same way.
    if (!initWithReuseIdentifier(NSString::fromUTF8("#" + std::to_string(int32_t(objectID_)))))
        return nullptr;
    // An argument that is not a number leaves the ID at 0, which counts as no ID and is not
    // recorded with the bridge.
    if (objectID_) pavo::bridge::setObjectIDOf(this, objectID_);
    return Ref<PAVOTableViewHeaderFooterView>(this);
}

// Placed over the content view, sized with it.
void PAVOTableViewHeaderFooterView::setCustomView(PAVOCustomView *view) {
    // Setting the same view again must stop here, or it would be taken out of the content view and
    // added back. Null only removes the old view.
    if (customView_.get() == view) return;
    if (customView_) customView_->removeFromSuperview();
    customView_ = view;
    if (!view) return;
    view->setFrame(contentView()->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    contentView()->addSubview(view);
}

brindle_instance_t *PAVOTableViewHeaderFooterView::brindleInstance() const {
    if (brindleInstance_) return brindleInstance_;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    return ri ? ri->instance() : nullptr;
}

Ref<PAVORuntimeInstance> PAVOTableViewHeaderFooterView::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOTableViewHeaderFooterView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}

void PAVOTableViewHeaderFooterView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

void PAVOTableViewHeaderFooterView::willMoveToWindow(UIWindow *window) {
    // The container is set up before the superclass sees the move, and containerInited() keeps
    // later moves from repeating it. A null window means the view is leaving.
    if (window)
        if (Ref<PAVORuntimeInstance> ri = runtimeInstance())
            if (!ri->containerInited()) ri->initContainer(this);
    UITableViewHeaderFooterView::willMoveToWindow(window);
}

Ref<NSObject> PAVOTableViewHeaderFooterView::copy() const {
    Ref<PAVOTableViewHeaderFooterView> c =
        pavo::objc::cast<PAVOTableViewHeaderFooterView>(getClass()->alloc());
    if (!c) return nullptr;
    c->initWithObjectID(NSNumber::numberWithUnsignedInt(objectID_));
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    if (own && own->instance() && own->vm()) {
        brindle_vm *vm = own->vm();
        // Covers the span in which the clone exists but is not yet stored in the copy.
        pavo::views::ListCollectorPause pause(vm);
        brindle_instance_t *clone = brindle_instance_clone(vm, own->instance());
        if (clone) {
            // The cloned instance arrives with an object reference in xdata. That reference is
            // released and replaced by a retained one to the copy, so the script side holds its
            // own count on the new view.
            if (auto *standIn = static_cast<NSObject *>(clone->xdata)) standIn->release();
            c->retain();
            brindle_instance_setxdata(clone, c.get());
            c->brindleInstance_ = clone;
            c->setRuntimeInstance(PAVORuntimeInstance::alloc()->initWithInstance_vm(clone, vm));
        }
    }
    return c;
}
