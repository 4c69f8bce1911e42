/*
 * Holds the state of one segment and fires its script event; the setters announce changes, which
 * is how an observing control learns of them. The control calls callActionEvent after a user's
 * selection.
 */
#include "views/PAVOSegmentedControlItem.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOSegmentedControlItem)

void PAVOSegmentedControlItem::registerClass(pavo::objc::ClassBuilder<PAVOSegmentedControlItem> &b) {
    using I = PAVOSegmentedControlItem;
    b.property("enabled", &I::isEnabled, &I::setEnabled, "GisEnabled")
        .property("runtimeInstance", &I::runtimeInstance, &I::setRuntimeInstance, "&")
        .property("segmentedControl", &I::segmentedControl, &I::setSegmentedControl, "W,N")
        .property("index", &I::index, &I::setIndex)
        .property("title", &I::title, &I::setTitle, "C,N")
        .property("image", &I::image, &I::setImage, "&,N")
        .property("width", &I::width, &I::setWidth)
        .readonlyProperty("content", &I::content)
        .method("_callActionEvent", &I::callActionEvent)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"enabled", "runtimeInstance", "segmentedControl", "index", "title", "image", "width",
                      "content"});
}

// An empty title still counts as a title and hides the image; only a null one lets the image
// through.
Ref<NSObject> PAVOSegmentedControlItem::content() const {
    if (title_) return title_;
    if (image_) return image_;
    return NSString::stringWithUTF8String("");
}

void PAVOSegmentedControlItem::callActionEvent() {
    // A script handler may drop the last outside reference to the item, so it holds itself until
    // the event has been delivered.
    Ref<PAVOSegmentedControlItem> keep(this);
    runtime_fire_event(runtimeInstance().get(), this, "Action", nullptr, 0);
}

Ref<PAVORuntimeInstance> PAVOSegmentedControlItem::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOSegmentedControlItem::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}

// Goes through setImage so that observers of "image" are told. A null value clears the image
// without a lookup.
void PAVOSegmentedControlItem::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    if (key && key->utf8() == "imageObjectID")
        setImage(value ? pavo::views::imageForID(value).get() : nullptr);
}
