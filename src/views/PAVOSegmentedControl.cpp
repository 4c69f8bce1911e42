/*
 * Keeps a native segmented control in step with a list of script items, the segment at an index
 * showing the item at that index. Items enter through setItems or insertItem_atIndex_animated,
 * which copies an item's state into a new segment and then watches the item; later changes come
 * back through the observer into updateItem. An item's place in the list is the only link to its
 * segment, so both lists must change together. Object IDs become items in storedItem. The index
 * last set is remembered apart from the native selection, so that setItems can apply it once
 * segments exist.
 */
#include "views/PAVOSegmentedControl.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "views/PAVOControlSupport.h"

PAVO_OBJC_REGISTER(PAVOSegmentedControl)

namespace {
// The context of the control's observations of its items.
char kItemContext;
// These must match the names the item's setters announce, such as "enabled" for setEnabled; a
// setter announcing a name that is not listed would leave the segment unchanged.
const char *const kItemKeys[] = {"title", "image", "enabled", "width"};
} // namespace

// The event target set in init is found by the name "eventValueChanged:", so that entry is needed
// for selections to arrive. "controlWidthByContent" is no property here and is handled by the
// undefined-key methods.
void PAVOSegmentedControl::registerClass(pavo::objc::ClassBuilder<PAVOSegmentedControl> &b) {
    using C = PAVOSegmentedControl;
    b.classMethod("defaultProperties", &C::defaultProperties)
        .property("items", &C::items, &C::setItems, "&,N")
        .method("addItem:animated:", &C::addItem_animated)
        .method("insertItem:atIndex:animated:", &C::insertItem_atIndex_animated)
        .method("removeItem:animated:", &C::removeItem_animated)
        .method("removeAllItems", &C::removeAllItems)
        .property("selectedSegmentIndex", &C::selectedSegmentIndex, &C::setSelectedSegmentIndex)
        .property("frame", &C::frame, &C::setFrame)
        .property("fakeTintColor", &C::fakeTintColor, &C::setFakeTintColor, "&,N")
        .property("runtimeInstance", &C::runtimeInstance, &C::setRuntimeInstance, "&")
        .method("eventValueChanged:", &C::eventValueChanged)
        .method("_updateItem:", &C::updateItem)
        .method("_updateFrameIfNeeded", &C::updateFrameIfNeeded)
        .method("instanceForChildID:", &C::instanceForChildID)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"items", "addItem:animated:", "insertItem:atIndex:animated:", "removeItem:animated:",
                      "removeAllItems", "fakeTintColor", "runtimeInstance"});
}

Ref<NSObject> PAVOSegmentedControl::init() {
    if (!UISegmentedControl::initWithFrame(CGRectZero)) return nullptr;
    widthByContent_ = NO;
    addTarget_action_forControlEvents(this, SEL("eventValueChanged:"), UIControlEventValueChanged);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOSegmentedControl::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(0, 29), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithBool(YES), "controlWidthByContent"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(0), "selectedSegmentIndex"_ns);
    return d;
}

// A live item made earlier wins, so asking twice for one ID gives the same object and its script
// handlers stay attached. Only when none is alive is the project consulted.
Ref<PAVOSegmentedControlItem> PAVOSegmentedControl::storedItem(NSNumber *number) {
    const uint32_t objectID = number->unsignedIntValue();
    if (auto it = storedItems_.find(objectID); it != storedItems_.end())
        if (Ref<PAVOSegmentedControlItem> live = it->second.lock()) return live;
    auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
    // The tests run left to right, so the project is asked for a type only when there is one and
    // the ID is not 0xFFFFFFFF.
    if (!project || objectID == 0xFFFFFFFF || project->objectTypeOf(objectID) != 47) return nullptr;
    // Only an item is made: a stored ID of anything else (this control
    // itself among them) would build controls, or loop.
    Ref<NSObject> stored = project->property_of("CLASS"_ns, objectID);
    auto *className = dynamic_cast<NSString *>(stored.get());
    Class cls = className ? pavo::objc::classNamed(className->utf8()) : nullptr;
    if (!cls || !cls->isSubclassOfClass(PAVOSegmentedControlItem::class_())) return nullptr;
    Ref<NSObject> made = project->controls()->newInstanceOf_runtime(objectID, nullptr);
    Ref<PAVOSegmentedControlItem> item(dynamic_cast<PAVOSegmentedControlItem *>(made.get()));
    // The weak entry does not keep the item alive; the items list does. Assigning by key also
    // replaces an entry whose item has died.
    if (item) storedItems_[objectID] = Weak<PAVOSegmentedControlItem>(item.get());
    return item;
}

// Only looks up and never makes an item: an ID not yet met by storedItem, or one whose item has
// died, gives null.
Ref<NSObject> PAVOSegmentedControl::instanceForChildID(uint32_t objectID) {
    auto it = storedItems_.find(objectID);
    if (it == storedItems_.end()) return nullptr;
    Ref<PAVOSegmentedControlItem> item = it->second.lock();
    return item ? Ref<NSObject>(item) : nullptr;
}

void PAVOSegmentedControl::setItems(NSArray *items) {
    // Made first: the given array may be our own.
    std::vector<Ref<PAVOSegmentedControlItem>> given;
    // A null array counts as empty and so clears the control. Skipped entries leave no gap: item,
    // unusable ID, item gives segments 0 and 1.
    for (NSUInteger i = 0; items && i < items->count(); ++i) {
        NSObject *entry = items->objectAtIndex(i);
        if (auto *item = dynamic_cast<PAVOSegmentedControlItem *>(entry))
            given.emplace_back(item);
        else if (auto *number = dynamic_cast<NSNumber *>(entry))
            if (Ref<PAVOSegmentedControlItem> stored = storedItem(number)) given.push_back(stored);
    }
    // A new array rather than an emptied one, so whoever holds the list returned by items() keeps
    // its contents.
    items_ = NSMutableArray::array();
    removeAllSegments();
    for (const Ref<PAVOSegmentedControlItem> &item : given)
        addItem_animated(item.get(), NO);
    // Removing the segments lost the native selection, so the remembered index is applied again if
    // it fits. With index 2 and two items nothing is selected, but the 2 stays remembered for a
    // longer list.
    if (selectedItemIndex_ >= 0 && NSUInteger(selectedItemIndex_) < items_->count())
        setSelectedSegmentIndex(selectedItemIndex_);
}

void PAVOSegmentedControl::addItem_animated(PAVOSegmentedControlItem *item, BOOL animated) {
    insertItem_atIndex_animated(item, items_->count(), animated);
}

void PAVOSegmentedControl::insertItem_atIndex_animated(PAVOSegmentedControlItem *item, NSUInteger index,
                                                       BOOL animated) {
    if (!item) return;
    // An index past the end means append: 10 with three items becomes 3, for the list and the
    // segment alike.
    index = std::min(index, items_->count());
    items_->insertObject_atIndex(item, index);
    // A title wins over an image, even an empty title. With neither, an empty title holds the
    // place so that the indexes still agree.
    if (Ref<NSString> title = item->title())
        insertSegmentWithTitle_atIndex_animated(title.get(), index, animated);
    else if (Ref<UIImage> image = item->image())
        insertSegmentWithImage_atIndex_animated(image.get(), index, animated);
    else
        insertSegmentWithTitle_atIndex_animated(""_ns, index, animated);
    setWidth_forSegmentAtIndex(item->width(), index);
    setEnabled_forSegmentAtIndex(item->isEnabled(), index);
    // No options are asked for, so observing sends no first notice; the item's present state has
    // to be copied by the lines above.
    for (const char *key : kItemKeys)
        item->addObserver_forKeyPath_options_context(this, NSString::stringWithUTF8String(key),
                                                     NSKeyValueObservingOptions(0), &kItemContext);
    updateFrameIfNeeded();
}

// The search is by identity, so an equal but different item is not taken for this one. An item
// that is not in the list changes nothing.
void PAVOSegmentedControl::removeItem_animated(PAVOSegmentedControlItem *item, BOOL animated) {
    const NSUInteger index = items_->indexOfObjectIdenticalTo(item);
    if (index == NSUInteger(NSNotFound)) return;
    items_->removeObjectAtIndex(index);
    removeSegmentAtIndex_animated(index, animated);
    updateFrameIfNeeded();
}

void PAVOSegmentedControl::removeAllItems() {
    items_->removeAllObjects();
    removeAllSegments();
}

// The index is remembered even before there are items, so a selection loaded ahead of "items"
// takes effect when setItems runs.
void PAVOSegmentedControl::setSelectedSegmentIndex(NSInteger index) {
    selectedItemIndex_ = index;
    UISegmentedControl::setSelectedSegmentIndex(index);
}

void PAVOSegmentedControl::setFrame(CGRect frame) {
    // With a current size of 120 x 29, a frame of 300 x 40 at (10, 20) becomes 120 x 29 at (10,
    // 20).
    if (widthByContent_) frame.size = this->frame().size;
    UIView::setFrame(frame);
}

void PAVOSegmentedControl::setFakeTintColor(NSObject *value) {
    // The value is kept as given, so a script reads back what it set; only the tint gets the
    // converted colour.
    changeValue("fakeTintColor", fakeTintColor_, Ref<NSObject>(value));
    setTintColor(pavo::views::colorForValue(value));
}

void PAVOSegmentedControl::updateItem(PAVOSegmentedControlItem *item) {
    const NSUInteger index = items_->indexOfObjectIdenticalTo(item);
    if (index == NSUInteger(NSNotFound)) return;
    // A segment shows an image or a title, not both. Setting the title last lets it win, as it
    // does on insertion.
    if (Ref<UIImage> image = item->image()) setImage_forSegmentAtIndex(image.get(), index);
    if (Ref<NSString> title = item->title()) setTitle_forSegmentAtIndex(title.get(), index);
    setWidth_forSegmentAtIndex(item->width(), index);
    setEnabled_forSegmentAtIndex(item->isEnabled(), index);
}

void PAVOSegmentedControl::updateFrameIfNeeded() {
    if (!widthByContent_) return;
    const CGRect f = frame();
    // Calls UIView's setter directly, because this class's own setFrame would put the old size
    // back.
    UIView::setFrame(CGRect{f.origin, sizeThatFits(CGSizeZero)});
}

void PAVOSegmentedControl::observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                                          NSDictionary *change,
                                                                          void *context) {
    // The address of kItemContext marks the observations made here; those of a superclass must be
    // passed on to it.
    if (context != &kItemContext) {
        UISegmentedControl::observeValueForKeyPath_ofObject_change_context(keyPath, object, change, context);
        return;
    }
    Ref<PAVOSegmentedControl> keep(this);
    if (auto *item = dynamic_cast<PAVOSegmentedControlItem *>(object)) updateItem(item);
    updateFrameIfNeeded();
}

void PAVOSegmentedControl::eventValueChanged(NSObject *) {
    Ref<PAVOSegmentedControl> keep(this);
    // The native selection has already changed, so the pair encloses no change and only tells
    // observers, who hear of it before the item's "Action".
    willChangeValueForKey("selectedSegmentIndex"_ns);
    didChangeValueForKey("selectedSegmentIndex"_ns);
    // Read after the observers have run, so a selection changed by one of them decides which item
    // fires. No selection is -1 and stops at the next test.
    const NSInteger index = selectedSegmentIndex();
    if (index < 0 || NSUInteger(index) >= items_->count()) return;
    // Held by its own reference, since a script answering the event may remove the item from the
    // list.
    Ref<NSObject> item(items_->objectAtIndex(NSUInteger(index)));
    if (auto *it = dynamic_cast<PAVOSegmentedControlItem *>(item.get())) it->callActionEvent();
}

Ref<PAVORuntimeInstance> PAVOSegmentedControl::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOSegmentedControl::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Read before the lock below is taken, as the getter locks the same non-recursive mutex. The
    // reference also keeps the old instance alive until the binding is done.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOSegmentedControl::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UISegmentedControl::willMoveToWindow(window);
}

void PAVOSegmentedControl::setValue_forKey(NSObject *value, NSString *key) {
    if (key && key->utf8() == "momentary") {
        auto *n = dynamic_cast<NSNumber *>(value);
        setMomentary(n && n->boolValue());
        // Going through the setter also makes the remembered index -1, so a later setItems does
        // not select a segment in a momentary control.
        if (isMomentary()) setSelectedSegmentIndex(UISegmentedControlNoSegment);
        return;
    }
    UISegmentedControl::setValue_forKey(value, key);
}

// Rows follow the order of kStates and columns are the bar metrics 0 and 1, so row 3, column 1 is
// the selected state with metrics 1. A row or entry of the wrong kind is skipped and further ones
// are ignored.
void PAVOSegmentedControl::applyBackgrounds(NSObject *table) {
    auto *rows = dynamic_cast<NSArray *>(table);
    if (!rows) return;
    static const NSUInteger kStates[] = {UIControlStateNormal, UIControlStateHighlighted,
                                         UIControlStateDisabled, UIControlStateSelected};
    for (NSUInteger s = 0; s < rows->count() && s < 4; ++s) {
        auto *row = dynamic_cast<NSArray *>(rows->objectAtIndex(s));
        for (NSUInteger m = 0; row && m < row->count() && m < 2; ++m) {
            auto *entry = dynamic_cast<NSDictionary *>(row->objectAtIndex(m));
            if (!entry) continue;
            Ref<UIImage> image =
                pavo::views::imageForID(entry->objectForKey("backgroundImageForStateBarMetrics"_ns));
            setBackgroundImage_forState_barMetrics(image.get(), kStates[s], NSInteger(m));
        }
    }
}

void PAVOSegmentedControl::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "controlWidthByContent") {
        auto *n = dynamic_cast<NSNumber *>(value);
        widthByContent_ = n && n->boolValue();
        // Outside a window only the flag is stored; the next item added or changed brings the size
        // up to date.
        if (window()) updateFrameIfNeeded();
        return;
    }
    if (k == "backgroundImageForStateBarMetricsDict") return applyBackgrounds(value);
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOSegmentedControl::valueForUndefinedKey(NSString *key) {
    if (key && key->utf8() == "controlWidthByContent") return NSNumber::numberWithBool(widthByContent_);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
