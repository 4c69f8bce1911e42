/*
 * Turns a platform search bar into one that scripts and the design tool can drive. The bar is its
 * own delegate: edits and button taps arrive in the delegate methods, which look up a named
 * closure on the runtime instance and run it. Design-tool keys with no plain property behind them
 * arrive in setValue_forUndefinedKey, which unpacks nested lists and image IDs into platform
 * setters and leaves the rest to the shared helper. The runtime instance is shared by these paths
 * and is read and replaced under a lock.
 */
#include "views/PAVOSearchBar.h"

#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGeometry.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOTextInputTraits.h"

PAVO_OBJC_REGISTER(PAVOSearchBar)

void PAVOSearchBar::registerClass(pavo::objc::ClassBuilder<PAVOSearchBar> &b) {
    b.classMethod("defaultProperties", &PAVOSearchBar::defaultProperties)
        .classMethod("initialLoadableProperties", &PAVOSearchBar::initialLoadableProperties)
        .property("fakeTintColor", &PAVOSearchBar::fakeTintColor, &PAVOSearchBar::setFakeTintColor, "&,N")
        .property("runtimeInstance", &PAVOSearchBar::runtimeInstance, &PAVOSearchBar::setRuntimeInstance, "&")
        .protocol<UISearchBarDelegate>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"text", "placeholder", "prompt", "showsCancelButton", "showsBookmarkButton",
                      "showsSearchResultsButton", "scopeButtonTitles", "selectedScopeButtonIndex",
                      "showsScopeBar", "barTintColor", "keyboardType", "fakeTintColor", "runtimeInstance",
                      "becomeFirstResponder", "resignFirstResponder", "setShowsCancelButton:animated:"});
}

namespace {
// Shared by init and defaultProperties, so a bar made in code and one made from the defaults start
// at the same size.
constexpr CGSize kSize{196, 56};

// An offset value, or offset text "{horizontal, vertical}"; anything else none.
bool offsetFrom(NSObject *value, UIOffset *out) {
    // NSNumber derives from NSValue, so plain numbers have to be ruled out before the value is
    // read as an offset.
    if (auto *v = dynamic_cast<NSValue *>(value); v && !dynamic_cast<NSNumber *>(value)) {
        // The stored type is compared first, because an NSValue may equally hold a point, a
        // rectangle or another structure. On failure the output is left as it was.
        if (std::string(v->objCType()) != pavo::objc::kUIOffsetEncoding) return false;
        *out = v->UIOffsetValue();
        return true;
    }
    if (auto *s = dynamic_cast<NSString *>(value)) {
        std::vector<double> n = pavo::uikit::numbersInText(s->utf8(), 2);
        *out = UIOffset{n[0], n[1]};
        return true;
    }
    return false;
}

NSArray *rows(NSObject *value) {
    return dynamic_cast<NSArray *>(value);
}

// Gives null for a missing row, an index past its end or an item that is not a dictionary, so
// callers can skip gaps with a single test.
NSDictionary *entry(NSArray *row, NSUInteger i) {
    return row && i < row->count() ? dynamic_cast<NSDictionary *>(row->objectAtIndex(i)) : nullptr;
}
} // namespace

Ref<NSObject> PAVOSearchBar::init() {
    if (!initWithFrame(CGRect{{0, 0}, kSize})) return nullptr;
    setDelegate(this);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOSearchBar::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(kSize.width, kSize.height), pavo::views::frameKey());
    return d;
}

Ref<NSArray> PAVOSearchBar::initialLoadableProperties() {
    return NSArray::arrayWithObjects({"showsScopeBar"_ns.get()});
}

// The list is built on the first call and owned by the static reference, so callers get a borrowed
// pointer that stays valid. Besides the image keys it holds showsCancelButtonAnimated, which
// setValue_forUndefinedKey reads as a number.
NSArray *PAVOSearchBar::imageKeys() {
    static Ref<NSArray> keys = NSArray::arrayWithObjects(
        {"searchBarBackgroundImageObjectId"_ns.get(), "showsCancelButtonAnimated"_ns.get(),
         "searchFieldBackgroundImageObjectIdNormal"_ns.get(),
         "searchFieldBackgroundImageObjectIdDisabled"_ns.get(), "scopeBarBackgroundImageObjectId"_ns.get(),
         "scopeBarButtonBGImageObjectIdNormal"_ns.get(), "scopeBarButtonBGImageObjectIdSelected"_ns.get()});
    return keys.get();
}

// Keeps the value exactly as it was given, while the platform tint receives the colour resolved
// from it.
void PAVOSearchBar::setFakeTintColor(NSObject *value) {
    changeValue("fakeTintColor", fakeTintColor_, Ref<NSObject>(value));
    setTintColor(pavo::views::colorForValue(value));
}

// Resizing waits a turn, so a bar being loaded takes all its keys first.
void PAVOSearchBar::setPrompt(NSString *prompt) {
    UISearchBar::setPrompt(prompt);
    // A weak reference, so a resize still waiting in the queue neither keeps a discarded bar alive
    // nor touches it after it is gone.
    Weak<PAVOSearchBar> weak(this);
    dispatch_main_async_safe([weak] {
        if (Ref<PAVOSearchBar> bar = weak.lock()) bar->sizeToFit();
    });
}

void PAVOSearchBar::setShowsScopeBar(BOOL shows) {
    UISearchBar::setShowsScopeBar(shows);
    // The scope bar changes the height the bar needs, so it is resized in the same deferred,
    // weakly held way as for the prompt.
    Weak<PAVOSearchBar> weak(this);
    dispatch_main_async_safe([weak] {
        if (Ref<PAVOSearchBar> bar = weak.lock()) bar->sizeToFit();
    });
}

void PAVOSearchBar::setKeyboardType(NSInteger type) {
    UISearchBar::setKeyboardType(type);
    // A keyboard already on screen keeps its old type until the input views are reloaded.
    reloadInputViews();
}

// Hands the view to the platform first and then, if it has a runtime instance whose container is
// not yet set up, initialises that container. The containerInited check keeps a view that is
// assigned again from being initialised twice. Null just removes the accessory.
void PAVOSearchBar::setInputAccessoryView(UIView *view) {
    // Clears only the flexible-height bit, so the accessory keeps its own height and its other
    // resizing flags stay.
    if (view)
        view->setAutoresizingMask(view->autoresizingMask() & ~NSUInteger(UIViewAutoresizingFlexibleHeight));
    UISearchBar::setInputAccessoryView(view);
    if (!view) return;
    Ref<PAVORuntimeInstance> ri = runtime_instance_of(view);
    if (ri && !ri->containerInited()) ri->initContainer(view);
}

NSInteger PAVOSearchBar::keyboardType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::keyboardType);
}
NSInteger PAVOSearchBar::autocorrectionType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::autocorrectionType);
}
NSInteger PAVOSearchBar::autocapitalizationType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::autocapitalizationType);
}
NSInteger PAVOSearchBar::spellCheckingType() const {
    return pavo::views::textInputTrait(this, pavo::views::TextTrait::spellCheckingType);
}

// --- Runtime instance

Ref<PAVORuntimeInstance> PAVOSearchBar::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

// Setting the instance already held does nothing, so it is not bound a second time.
void PAVOSearchBar::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Runs outside the lock because the getter takes the same non-recursive mutex, and calling it
    // from here with the lock held would deadlock. The local slot keeps the previous instance
    // alive until the binding has been switched.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOSearchBar::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UISearchBar::willMoveToWindow(window);
}

// Runs the named closure with one argument. The argument is built through a callback because it
// may need the VM, and only once a closure has been found, so text is not converted when no script
// listens.
void PAVOSearchBar::runWith(const char *name, const std::function<brindle_value_t(brindle_vm *)> &arg) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance()) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), name);
    brindle_vm *vm = ri->vm();
    if (!closure || !vm) return;
    // The closure may drop the last outside reference to the bar, which is also passed to the call
    // as its sender.
    Ref<PAVOSearchBar> keep(this);
    // Collection stops before the argument is made: until the closure receives it, a new script
    // value is held only by this C++ frame, where the collector could take it for garbage. The
    // order of the next lines must therefore stay as it is.
    brindle_gc_setenabled(vm, false);
    brindle_value_t value = arg(vm);
    runtime_run_closure(ri, this, closure, nullptr, &value, 1);
    brindle_gc_setenabled(vm, true);
}

// --- Its own delegate

void PAVOSearchBar::searchBarTextDidBeginEditing(UISearchBar *) {
    runtime_fire_event(runtimeInstance(), this, "DidBeginEditing", nullptr, 0);
}

void PAVOSearchBar::searchBarTextDidEndEditing(UISearchBar *) {
    runtime_fire_event(runtimeInstance(), this, "DidEndEditing", nullptr, 0);
}

void PAVOSearchBar::searchBar_textDidChange(UISearchBar *, NSString *text) {
    Ref<PAVOSearchBar> keep(this);
    // Typing does not go through the text setter, so observers are told here. The change has
    // already happened, so the pair announces it without surrounding it.
    willChangeValueForKey("text"_ns);
    didChangeValueForKey("text"_ns);
    // Observers and scripts may replace the bar's text, so the string is held until the closure
    // has run. Null text reaches the script as null.
    Ref<NSString> held(text);
    runWith("Changed", [&](brindle_vm *vm) {
        return held ? bridge_objc2brindle_gcsafe(vm, held.get(), 23) : brindle_value_from_null();
    });
}

// The four button handlers share the "Action" event and differ only in its number: 0 for search, 1
// for bookmark, 2 for cancel and 3 for the results list. Scripts depend on these values, so they
// must not be renumbered.
void PAVOSearchBar::searchBarSearchButtonClicked(UISearchBar *) {
    runWith("Action", [](brindle_vm *) { return brindle_value_from_int(0); });
}

void PAVOSearchBar::searchBarBookmarkButtonClicked(UISearchBar *) {
    runWith("Action", [](brindle_vm *) { return brindle_value_from_int(1); });
}

void PAVOSearchBar::searchBarCancelButtonClicked(UISearchBar *) {
    runWith("Action", [](brindle_vm *) { return brindle_value_from_int(2); });
}

void PAVOSearchBar::searchBarResultsListButtonClicked(UISearchBar *) {
    runWith("Action", [](brindle_vm *) { return brindle_value_from_int(3); });
}

// Scope buttons report through "DidSelectCell" with the index of the new button as the only
// argument.
void PAVOSearchBar::searchBar_selectedScopeButtonIndexDidChange(UISearchBar *, NSInteger index) {
    runWith("DidSelectCell", [index](brindle_vm *) { return brindle_value_from_int(index); });
}

// --- The design tool's keys

void PAVOSearchBar::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    using pavo::views::imageForID;
    const std::string k = key ? key->utf8() : std::string();
    UIOffset offset{};
    if (k == "positionAdjustments") {
        NSArray *list = rows(value);
        // The position in the list is the icon number, so a gap leaves that icon unchanged and
        // does not shift the later ones. Items after the fourth are ignored.
        for (NSUInteger i = 0; list && i < list->count() && i < 4; ++i)
            if (NSDictionary *d = entry(list, i))
                if (offsetFrom(d->objectForKey("positionAdjustmentString"_ns), &offset))
                    setPositionAdjustment_forSearchBarIcon(offset, NSInteger(i));
        return;
    }
    if (k == "searchFieldBackgroundPositionAdjustmentString") {
        if (offsetFrom(value, &offset)) setSearchFieldBackgroundPositionAdjustment(offset);
        return;
    }
    if (k == "searchTextPositionAdjustmentString") {
        if (offsetFrom(value, &offset)) setSearchTextPositionAdjustment(offset);
        return;
    }
    if (k == "barTintColorValue") return setBarTintColor(pavo::views::colorForValue(value).get());
    if (k == "searchBarIconForTypeAndStateDict") {
        // Entry 0 the normal state, entry 1 the disabled one; the platform has four icon types.
        NSArray *list = rows(value);
        // The outer index picks the icon and the inner one its state, so the second item of the
        // third row sets icon 2 for the disabled state. A row that is not an array is passed over.
        for (NSUInteger type = 0; list && type < list->count() && type < 4; ++type) {
            NSArray *row = rows(list->objectAtIndex(type));
            for (NSUInteger s = 0; s < 2; ++s)
                if (NSDictionary *d = entry(row, s))
                    setImage_forSearchBarIcon_state(
                        imageForID(d->objectForKey("searchBarIconForTypeAndState"_ns)), NSInteger(type),
                        s == 0 ? UIControlStateNormal : UIControlStateDisabled);
        }
        return;
    }
    if (k == "dividerImageObjectIdForStatesDict") {
        NSArray *list = rows(value);
        // The outer index is the state of the segment left of the divider and the inner one that
        // of the segment on its right, 0 for normal and 1 for selected. Row 1, item 0 is thus the
        // divider between a selected left and a normal right segment.
        for (NSUInteger left = 0; list && left < list->count() && left < 2; ++left) {
            NSArray *row = rows(list->objectAtIndex(left));
            for (NSUInteger right = 0; right < 2; ++right)
                if (NSDictionary *d = entry(row, right))
                    setScopeBarButtonDividerImage_forLeftSegmentState_rightSegmentState(
                        imageForID(d->objectForKey("dividerImageObjectIdForStates"_ns)),
                        left ? UIControlStateSelected : UIControlStateNormal,
                        right ? UIControlStateSelected : UIControlStateNormal);
        }
        return;
    }
    if (k == "searchBarBackgroundImageObjectId") return setBackgroundImage(imageForID(value).get());
    if (k == "showsCancelButtonAnimated") {
        auto *n = dynamic_cast<NSNumber *>(value);
        // Anything but a number hides the button, and the change is animated either way.
        return setShowsCancelButton_animated(n && n->boolValue(), YES);
    }
    if (k == "searchFieldBackgroundImageObjectIdNormal")
        return setSearchFieldBackgroundImage_forState(imageForID(value).get(), UIControlStateNormal);
    if (k == "searchFieldBackgroundImageObjectIdDisabled")
        return setSearchFieldBackgroundImage_forState(imageForID(value).get(), UIControlStateDisabled);
    if (k == "scopeBarBackgroundImageObjectId") return setScopeBarBackgroundImage(imageForID(value).get());
    if (k == "scopeBarButtonBGImageObjectIdNormal")
        return setScopeBarButtonBackgroundImage_forState(imageForID(value).get(), UIControlStateNormal);
    if (k == "scopeBarButtonBGImageObjectIdSelected")
        return setScopeBarButtonBackgroundImage_forState(imageForID(value).get(), UIControlStateSelected);
    // Keys not matched above go to the shared helper with the original value and key, and with the
    // bar as the object to act on.
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// Reads back just the three offset keys and leaves the others, images included, to the shared
// helper.
Ref<NSObject> PAVOSearchBar::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "positionAdjustments") {
        Ref<NSMutableArray> list = NSMutableArray::array();
        for (NSInteger icon = 0; icon < 4; ++icon) {
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            // Uses the same dictionary key and list order that setValue_forUndefinedKey expects,
            // with an offset value in place of text, so the result can be handed back to it.
            d->setObject_forKey(NSValue::valueWithUIOffset(positionAdjustmentForSearchBarIcon(icon)),
                                "positionAdjustmentString"_ns);
            list->addObject(d);
        }
        return list;
    }
    if (k == "searchFieldBackgroundPositionAdjustmentString")
        return NSValue::valueWithUIOffset(searchFieldBackgroundPositionAdjustment());
    if (k == "searchTextPositionAdjustmentString")
        return NSValue::valueWithUIOffset(searchTextPositionAdjustment());
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
