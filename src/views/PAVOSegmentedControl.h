// The script-facing segmented control: its segments are the items of
// `items` (PAVOSegmentedControlItem), one to one by index. It observes each
// item it was given and updates the segment when the item changes; with
// "controlWidthByContent" (on in the defaults) it keeps its size at its
// fitting size, and a frame set from outside only moves it. A selection by
// the user announces "selectedSegmentIndex" and fires "Action" on the
// selected item.
//
// A project stores the items under "items" as a keyed-archived array of the
// object IDs of its item subnodes (type 47, class PAVOSegmentedControlItem);
// each ID is made once through the project's controls factory and kept,
// weakly, for `instanceForChildID:`, so a script that creates that ID gets
// the live item and hears its "Action".
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UISegmentedControl.h"
#include "views/PAVOSegmentedControlItem.h"

#include <cstdint>
#include <map>
#include <mutex>

class PAVOSegmentedControl : public UISegmentedControl,
                             public PAVORuntimeInstanceProtocol,
                             public PAVOIntrospection,
                             public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOSegmentedControl, UISegmentedControl)
  public:
    PAVOSegmentedControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSegmentedControl> &b);

    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    BOOL widthByContent() const { return widthByContent_; }
    void setWidthByContent(BOOL on) { widthByContent_ = on; }
    Ref<NSArray> items() const { return items_; }
    // Items, and object IDs of item subnodes; anything else is skipped.
    void setItems(NSArray *items);
    // The item made for a stored ID, while it lives.
    Ref<NSObject> instanceForChildID(uint32_t objectID);
    void addItem_animated(PAVOSegmentedControlItem *item, BOOL animated);
    void insertItem_atIndex_animated(PAVOSegmentedControlItem *item, NSUInteger index, BOOL animated);
    void removeItem_animated(PAVOSegmentedControlItem *item, BOOL animated);
    void removeAllItems();
    void setSelectedSegmentIndex(NSInteger index) override;
    void setFrame(CGRect frame) override;
    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);

    void eventValueChanged(NSObject *sender);
    void updateItem(PAVOSegmentedControlItem *item);
    void updateFrameIfNeeded();

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forKey(NSObject *value, NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                        NSDictionary *change, void *context) override;

  private:
    void applyBackgrounds(NSObject *table);
    // The item of a stored subnode ID: the one made before, else a new one
    // when the project stores an item there; nil otherwise.
    Ref<PAVOSegmentedControlItem> storedItem(NSNumber *objectID);

    BOOL widthByContent_ = NO;
    NSInteger selectedItemIndex_ = 0;
    Ref<NSObject> fakeTintColor_;
    Ref<NSMutableArray> items_ = NSMutableArray::array();
    std::map<uint32_t, Weak<PAVOSegmentedControlItem>> storedItems_; // subnode ID -> item made for it
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
