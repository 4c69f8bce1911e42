/*
 * Builds bar items and bars from loosely typed project values and ties them to script runtime
 * instances. Creation arguments arrive as plain objects; the file-local helpers turn the null
 * object into null and image IDs into images, and each initializer then picks a system item, an
 * image or a title. Later changes to keys that are not ordinary properties come in through
 * setValue_forUndefinedKey, which the two bars pass on to PAVOPropertyHelper when they do not know
 * the key. Every class guards its runtime instance with its own mutex; the two items merely store
 * it, while the toolbar and the progress view also bind it and prepare it when their window
 * changes.
 */
#include "views/PAVOBarItems.h"

#include "bridge/PAVOPropertyHelper.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/UIImage_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOCustomView.h"

PAVO_OBJC_REGISTER(PAVOBarButtonItem)
PAVO_OBJC_REGISTER(PAVOTabBarItem)
PAVO_OBJC_REGISTER(PAVOToolbar)
PAVO_OBJC_REGISTER(PAVOProgressView)

namespace {
// The null object stands for a value the editor left empty.
NSObject *given(NSObject *value) {
    // Compares by identity with the shared null object. A plain null passes through as null, so
    // one truth test on the result covers both ways of saying "no value".
    return value == NSNull::null() ? nullptr : value;
}

// Neither null nor the null object reaches the image lookup; both give no image, which the callers
// use to clear an image or to fall back to a title.
Ref<UIImage> project_image(NSObject *value) {
    return given(value) ? UIImage_MKProject::imageWithNumberID_runtime(value, nullptr) : nullptr;
}
} // namespace

// ---- bar button item ----

void PAVOBarButtonItem::registerClass(pavo::objc::ClassBuilder<PAVOBarButtonItem> &b) {
    // Methods are found by these strings, so "_actionEvent:" must stay spelled as in the
    // target-action calls of the initializer, and the long init name as in classInitSelector().
    b.classMethod("classInitSelector", &PAVOBarButtonItem::classInitSelector)
        .classMethod("classInitArgsProperties", &PAVOBarButtonItem::classInitArgsProperties)
        .classMethod("defaultProperties", &PAVOBarButtonItem::defaultProperties)
        .method("initWithBarButtonSystemItem:title:imageObjectID:style:width:",
                &PAVOBarButtonItem::initWithBarButtonSystemItem_title_imageObjectID_style_width)
        .method("_actionEvent:", &PAVOBarButtonItem::actionEvent)
        .property("runtimeInstance", &PAVOBarButtonItem::runtimeInstance,
                  &PAVOBarButtonItem::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"title", "style", "width", "enabled", "tag", "runtimeInstance",
                      "initWithBarButtonSystemItem:title:imageObjectID:style:width:"});
}

// The keys stand in the order of the five arguments of the init selector; reordering one without
// the other would hand a value to the wrong parameter.
Ref<NSArray> PAVOBarButtonItem::classInitArgsProperties() {
    static Ref<NSArray> keys =
        NSArray::arrayWithObjects({"systemItem"_ns, "title"_ns, "imageObjectID"_ns, "style"_ns, "width"_ns});
    return keys;
}

// Builds a fresh dictionary per call, so a caller may change its copy. Only "style" has a default
// here; the initializer copes with the other arguments being absent.
Ref<NSMutableDictionary> PAVOBarButtonItem::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInt(0), "style"_ns);
    return d;
}

// Arguments are tested by type: anything that is not a number, the null object included, counts as
// no system item, style 0 or no width. The choice runs system item, then image, then title, and
// the first that applies wins.
Ref<PAVOBarButtonItem> PAVOBarButtonItem::initWithBarButtonSystemItem_title_imageObjectID_style_width(
    NSObject *systemItem, NSObject *title, NSObject *imageObjectID, NSObject *style, NSObject *width) {
    auto *system = dynamic_cast<NSNumber *>(given(systemItem));
    auto *styleNumber = dynamic_cast<NSNumber *>(given(style));
    const NSInteger s = styleNumber ? styleNumber->integerValue() : 0;
    // A negative number means no system item. With systemItem -1 and an image ID that resolves,
    // the image branch runs and the title goes unused; with systemItem 0 the system item is made
    // and title, image and style are all ignored.
    if (system && system->integerValue() >= 0) {
        initWithBarButtonSystemItem_target_action(system->integerValue(), this, SEL("_actionEvent:"));
    } else if (Ref<UIImage> image = project_image(imageObjectID)) {
        // The image is fitted to 22 by 22 points, the same limit setValue_forUndefinedKey applies
        // when the image is changed later.
        initWithImage_style_target_action(UIImage_PAVOKit::scaleImageToFitSize(image, CGSize{22, 22}), s,
                                          this, SEL("_actionEvent:"));
    } else {
        // Last resort, also reached when an image ID was given but produced no image. A title that
        // is not a string is passed on as null.
        initWithTitle_style_target_action(dynamic_cast<NSString *>(given(title)), s, this,
                                          SEL("_actionEvent:"));
    }
    // Applied after the branches because it holds for all three kinds of item; without a number
    // the width is left as the superclass initializer set it.
    if (auto *w = dynamic_cast<NSNumber *>(given(width))) setWidth(CGFloat(w->floatValue()));
    return Ref<PAVOBarButtonItem>(this);
}

// Reached by target-action from the item itself, since the initializer names this object as the
// target. The instance is read through the locking getter at the moment of the tap.
void PAVOBarButtonItem::actionEvent(NSObject *) {
    runtime_fire_event(runtimeInstance(), this, "Action", nullptr, 0);
}

// Returns a counted reference taken under the lock, so the instance stays alive for the caller
// even if another thread replaces it straight afterwards.
Ref<PAVORuntimeInstance> PAVOBarButtonItem::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

// Stores and nothing more: unlike the toolbar and the progress view, an item does not call
// bindRuntimeInstance.
void PAVOBarButtonItem::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(lock_);
    runtimeInstance_ = runtimeInstance;
}

// Changes the image after creation. A null, the null object or an ID without an image removes the
// current image; a null key matches nothing and is ignored.
void PAVOBarButtonItem::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    if (k == "imageObjectID") {
        Ref<UIImage> image = project_image(value);
        setImage(image ? UIImage_PAVOKit::scaleImageToFitSize(image, CGSize{22, 22}).get() : nullptr);
    }
    // Keys a bar button item lacks are ignored.
}

// ---- tab-bar item ----

void PAVOTabBarItem::registerClass(pavo::objc::ClassBuilder<PAVOTabBarItem> &b) {
    b.classMethod("classInitSelector", &PAVOTabBarItem::classInitSelector)
        .classMethod("classInitArgsProperties", &PAVOTabBarItem::classInitArgsProperties)
        .method("initWithTabBarSystemItem:title:imageObjectID:tag:",
                &PAVOTabBarItem::initWithTabBarSystemItem_title_imageObjectID_tag)
        .classMethod("resizedImageIfNeeded:", &PAVOTabBarItem::resizedImageIfNeeded)
        .property("runtimeInstance", &PAVOTabBarItem::runtimeInstance, &PAVOTabBarItem::setRuntimeInstance,
                  "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"title", "badgeValue", "tag", "enabled", "runtimeInstance",
                      "initWithTabBarSystemItem:title:imageObjectID:tag:"});
}

// Same order as the arguments of initWithTabBarSystemItem:title:imageObjectID:tag:, and built once
// on first use.
Ref<NSArray> PAVOTabBarItem::classInitArgsProperties() {
    static Ref<NSArray> keys =
        NSArray::arrayWithObjects({"systemItem"_ns, "title"_ns, "imageObjectID"_ns, "tag"_ns});
    return keys;
}

// The tag is worked out first because both ways of creating the item need it; a missing or
// non-numeric tag becomes 0.
Ref<PAVOTabBarItem> PAVOTabBarItem::initWithTabBarSystemItem_title_imageObjectID_tag(NSObject *systemItem,
                                                                                     NSObject *title,
                                                                                     NSObject *imageObjectID,
                                                                                     NSObject *tag) {
    auto *system = dynamic_cast<NSNumber *>(given(systemItem));
    auto *tagNumber = dynamic_cast<NSNumber *>(given(tag));
    const NSInteger t = tagNumber ? tagNumber->integerValue() : 0;
    // Only 0 to 11 select a system item. Values such as -1 or 12 fall through to the title and
    // image, and a valid one makes title and image irrelevant.
    if (system && system->integerValue() >= 0 && system->integerValue() <= 11) {
        initWithTabBarSystemItem_tag(system->integerValue(), t);
        return Ref<PAVOTabBarItem>(this);
    }
    initWithTitle_image_tag(dynamic_cast<NSString *>(given(title)),
                            resizedImageIfNeeded(project_image(imageObjectID)), t);
    return Ref<PAVOTabBarItem>(this);
}

// Exactly 30 by 30 is still returned as the same object, unscaled. One side over the limit is
// enough to scale: 60 by 20 is scaled, 30 by 20 is not. No image gives null, so callers can pass a
// failed lookup straight in.
Ref<UIImage> PAVOTabBarItem::resizedImageIfNeeded(UIImage *image) {
    if (!image) return nullptr;
    const CGSize s = image->size();
    if (s.width <= 30 && s.height <= 30) return Ref<UIImage>(image);
    return UIImage_PAVOKit::scaleImageToFitSize(image, CGSize{30, 30});
}

// Null and zero-length text both reach the superclass as null; any other text, "0" included, is
// shown as given.
void PAVOTabBarItem::setBadgeValue(NSString *value) {
    UITabBarItem::setBadgeValue(value && value->length() ? value : nullptr);
}

// The mutex is not recursive, so code that already holds lock_ must not call this getter.
Ref<PAVORuntimeInstance> PAVOTabBarItem::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVOTabBarItem::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(lock_);
    runtimeInstance_ = runtimeInstance;
}

// Both images go through the same lookup and 30-point limit as at creation, and a value that
// yields no image clears the one in place. Note that the two keys end differently, "ObjectID" and
// "ID".
void PAVOTabBarItem::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    if (k == "imageObjectID")
        setImage(resizedImageIfNeeded(project_image(value)));
    else if (k == "selectedImageID")
        setSelectedImage(resizedImageIfNeeded(project_image(value)));
    // "systemItem" and keys the item lacks are ignored: the system item is taken only at creation.
}

// ---- toolbar ----

void PAVOToolbar::registerClass(pavo::objc::ClassBuilder<PAVOToolbar> &b) {
    b.method("init", &PAVOToolbar::init)
        .classMethod("defaultProperties", &PAVOToolbar::defaultProperties)
        .property("fakeTintColor", &PAVOToolbar::fakeTintColor, &PAVOToolbar::setFakeTintColor)
        .property("runtimeInstance", &PAVOToolbar::runtimeInstance, &PAVOToolbar::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"items", "fakeTintColor", "runtimeInstance"});
}

// Starts with the same 320 by 44 size that defaultProperties gives, so a toolbar made without
// project properties has a usable frame.
Ref<NSObject> PAVOToolbar::init() {
    initWithFrame(CGRect{{0, 0}, {320, 44}});
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOToolbar::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(320, 44), pavo::views::frameKey());
    return d;
}

// Builds a new list instead of altering the given one, keeping the order of the accepted items. A
// null array ends up as an empty list, which removes the items.
void PAVOToolbar::setItems(NSArray *items) {
    Ref<NSMutableArray> list = NSMutableArray::array();
    for (NSUInteger i = 0; items && i < items->count(); ++i) {
        NSObject *item = items->objectAtIndex(i);
        if (dynamic_cast<UIBarButtonItem *>(item)) {
            list->addObject(item);
        } else if (auto *custom = dynamic_cast<PAVOCustomView *>(item)) {
            // Not every custom view takes a container, so the selector is checked before it is
            // sent.
            if (custom->respondsToSelector(SEL("setContainer:")))
                pavo::objc::send(custom, SEL("setContainer:"), static_cast<NSObject *>(this));
            // The toolbar's instance is read at this moment; when it is still null, the custom
            // view is added without being connected by this loop.
            if (Ref<PAVORuntimeInstance> ri = runtimeInstance())
                pavo::objc::send(custom, SEL("connectRuntimeInstance:"), static_cast<NSObject *>(ri.get()));
            // A UIToolbar holds bar button items only, so the view travels inside one. This
            // wrapper is created through initWithCustomView, not the project initializer, and so
            // has no "_actionEvent:" target.
            Ref<PAVOBarButtonItem> wrap = PAVOBarButtonItem::alloc();
            wrap->initWithCustomView(custom);
            list->addObject(wrap);
        }
    }
    UIToolbar::setItems(list);
}

// The value is kept as given so that the getter returns what was set, while the tint receives the
// colour made from it.
void PAVOToolbar::setFakeTintColor(NSObject *value) {
    fakeTintColor_ = value;
    setTintColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
}

Ref<PAVORuntimeInstance> PAVOToolbar::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

// The old instance is fetched first because bindRuntimeInstance needs both the old and the new
// one.
void PAVOToolbar::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(lock_);
        // Setting the instance already held must not bind it a second time.
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Called after the lock is released: anything it reaches that asks for runtimeInstance() would
    // otherwise deadlock on the mutex.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOToolbar::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIToolbar::willMoveToWindow(window);
}

// "numberOfItems" reports 0 when there is no items array. Keys other than these two are answered
// by the shared helper.
Ref<NSObject> PAVOToolbar::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : "";
    if (k == "barStyleWithTintColorReset") return NSNumber::numberWithInteger(barStyle());
    if (k == "numberOfItems") return NSNumber::numberWithUnsignedLongLong(items() ? items()->count() : 0);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOToolbar::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    if (k == "barStyleWithTintColorReset") {
        auto *n = dynamic_cast<NSNumber *>(value);
        // Only 0 and 1 are accepted as a bar style; another number or a non-number leaves the
        // style alone and is not passed to the helper.
        if (n && (n->integerValue() == 0 || n->integerValue() == 1)) setBarStyle(n->integerValue());
    } else if (k == "fakeTintColorValue") {
        setFakeTintColor(value);
    } else if (k == "barTintColorValue") {
        setBarTintColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
    } else if (k == "backgroundImageForPositionBarMetricsDict") {
        auto *rows = dynamic_cast<NSArray *>(value);
        // Rows by position (bottom, top), each by bar metrics (default, compact); at most two of each.
        for (NSUInteger r = 0; rows && r < rows->count() && r < 2; ++r) {
            // A row or entry of the wrong type is skipped without disturbing the others. Positions
            // count from 1 and metrics from 0, so the entry at row 1, column 0 sets position 2
            // with metrics 0. An entry without an image clears the background for its pair.
            auto *row = dynamic_cast<NSArray *>(rows->objectAtIndex(r));
            for (NSUInteger m = 0; row && m < row->count() && m < 2; ++m)
                if (auto *entry = dynamic_cast<NSDictionary *>(row->objectAtIndex(m)))
                    setBackgroundImage_forToolbarPosition_barMetrics(
                        project_image(entry->objectForKey("backgroundImageForPositionBarMetrics"_ns)),
                        NSInteger(r + 1), NSInteger(m));
        }
    } else {
        PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
    }
}

// ---- progress view ----

void PAVOProgressView::registerClass(pavo::objc::ClassBuilder<PAVOProgressView> &b) {
    b.classMethod("defaultProperties", &PAVOProgressView::defaultProperties)
        .property("fakeTintColor", &PAVOProgressView::fakeTintColor, &PAVOProgressView::setFakeTintColor)
        .property("fakeProgressTintColor", &PAVOProgressView::fakeProgressTintColor,
                  &PAVOProgressView::setFakeProgressTintColor)
        .property("runtimeInstance", &PAVOProgressView::runtimeInstance,
                  &PAVOProgressView::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"progress", "setProgress:animated:", "fakeTintColor", "runtimeInstance",
                      "fakeProgressTintColor"});
}

// Default is a bar of 150 by 10 points, half full.
Ref<NSMutableDictionary> PAVOProgressView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(150, 10), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithDouble(0.5), "progress"_ns);
    return d;
}

// Works together with setFakeProgressTintColor so that the result does not depend on which is set
// first. Tint red, then progress blue, then tint green leaves the progress blue; clearing the
// progress colour afterwards turns it green.
void PAVOProgressView::setFakeTintColor(NSObject *value) {
    fakeTintColor_ = value;
    Ref<UIColor> c = UIColor_PAVOKit::colorWithValue_runtime(given(value), nullptr);
    setTintColor(c);
    // Without this test a later tint change would overwrite a progress colour of its own.
    if (!given(fakeProgressTintColor_.get())) setProgressTintColor(c);
}

// The raw value is stored even when it is null or the null object, since setFakeTintColor looks at
// it to decide whether the progress colour follows the tint.
void PAVOProgressView::setFakeProgressTintColor(NSObject *value) {
    fakeProgressTintColor_ = value;
    if (given(value))
        setProgressTintColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
    else
        setProgressTintColor(UIColor_PAVOKit::colorWithValue_runtime(given(fakeTintColor_.get()), nullptr));
}

Ref<PAVORuntimeInstance> PAVOProgressView::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

// Same order as in PAVOToolbar: fetch the old instance, swap under the lock, and bind only once
// the lock is free.
void PAVOProgressView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(lock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOProgressView::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIProgressView::willMoveToWindow(window);
}

Ref<NSObject> PAVOProgressView::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// An image value that resolves to nothing clears that image. The progress colour goes through its
// setter, not straight to the superclass, to keep the fallback to the tint intact.
void PAVOProgressView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : "";
    if (k == "progressImageObjectID")
        setProgressImage(project_image(value));
    else if (k == "trackImageObjectID")
        setTrackImage(project_image(value));
    else if (k == "fakeProgressTintColorValue")
        setFakeProgressTintColor(value);
    else if (k == "trackTintColorValue")
        setTrackTintColor(UIColor_PAVOKit::colorWithValue_runtime(value, nullptr));
    else
        PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}
