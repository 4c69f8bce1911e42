// The live instance of a custom-view template: a view that builds the
// template's controls as its own subviews and offers the template's exposed
// properties as keys of its own.
//
// An exposed property is a row of the template's exposed properties. A row
// bound to a child ("INTERNAL_ID" names a control of the template) reads and
// writes, by its "KEYPATH": the child itself (empty), a key path of the child,
// or ("@" first) a variable of the child's script instance; a row of the
// template itself keeps its value on the instance. The bridge reaches every
// exposed property through `dynamicPropertyForKey:`, so scripts see them as
// properties of the instance.
//
// Ownership: the view hierarchy owns the controls; the internal object map
// holds them (and the non-visual children made on request) weakly by object
// ID. The container and the cell that host the view are not owned either.
// The script instance is the collector's; `brindleInstance` only borrows a
// copy's clone until its runtime instance pairs them. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge_closure_value.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIView.h"

#include <cstdint>
#include <map>
#include <mutex>

class MKProject;

class PAVOCustomView : public UIView,
                       public PAVOIDEProtocol,
                       public PAVOIntrospection,
                       public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOCustomView, UIView)
  public:
    // The template ID of no template.
    static constexpr uint32_t kNoTemplate = 0xFFFFFFFF;

    PAVOCustomView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCustomView> &b);

    // No template, not opaque, no background colour, flexible width and height.
    Ref<UIView> initWithFrame(CGRect frame) override;
    // The frame key with the rectangle 0, 0, 100, 100.
    static Ref<NSMutableDictionary> defaultProperties();

    // ---- the template ----

    uint32_t customViewTemplateID() const { return templateID_; }
    // Stores the ID and builds the view from the template.
    void setCustomViewTemplateID(uint32_t templateID);
    // Replaces the subviews by new instances of the template's controls,
    // applies the initial values of the bound properties and resets the own
    // values; nothing for no template.
    void setUpViewHierarchy();
    // Set by the controls factory; the running project when none was set.
    Ref<MKProject> project() const;
    void setProject(NSObject *project);
    void objectDidInitialized() {}

    // ---- exposed properties ----

    // All rows of the template (bound and own), in row order; nil for no template.
    Ref<NSMutableArray> exposedProperties() const;
    Ref<NSMutableArray> dynamicProperties() const { return exposedProperties(); }
    // {"NAME": key, "TYPE": the row's tag} for the first row of that name; nil for none.
    Ref<NSDictionary> dynamicPropertyForKey(NSString *key) const;
    // YES for an exposed property, with its tag in *type (0 for an own one).
    BOOL containsPropertyWithName_objCType(NSString *name, uint32_t *type) const;
    // The exposed-property read and write, without key-value coding's fallbacks.
    Ref<NSObject> valueForExposedProperty(NSString *name);
    void setValue_forExposedProperty(NSObject *value, NSString *name);

    // An exposed property first, then the platform's search (unknown keys
    // through the property helper).
    Ref<NSObject> valueForKey(NSString *key) override;
    // Guarded: a failure is a project-log entry "Unable to set value in
    // CustomView" and leaves the value unset.
    void setValue_forKey(NSObject *value, NSString *key) override;
    // "fakeTintColorValue", "IVAR_MAPPING", an exposed property, else the property helper.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    // What scripts get for a child of the template: a built control, or a
    // non-visual child made once through the object factory; nil otherwise.
    Ref<NSObject> instanceForChildID(uint32_t objectID);

    // ---- script side ----

    // Gives the view a script instance of its own template class ("_" and the
    // template's name) in the machine of the given runtime instance and
    // initialises it once; nil detaches. NO when the machine has no such class.
    BOOL connectRuntimeInstance(PAVORuntimeInstance *runtimeInstance);
    // Calls the container's executeEvent:arg:view: with the name, the
    // argument (a script List of the event's arguments, passed untouched; any
    // other script object is wrapped as the one argument) and the view,
    // collector paused.
    void propagateEvent_arg(NSString *name, brindle_object_t *arg);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void setRuntime(NSObject *) {}

    // ---- host settings ----

    Ref<NSString> identifier() const { return identifier_; }
    void setIdentifier(NSString *identifier) { identifier_ = identifier; }
    Ref<UIView> container() const { return container_.lock(); }
    void setContainer(UIView *container) { container_ = container; }
    Ref<NSObject> cell() const { return cell_.lock(); }
    void setCell(NSObject *cell) { cell_ = cell; }
    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);
    BOOL customViewConfigurator() const { return configurator_; }
    void setCustomViewConfigurator(BOOL flag) { configurator_ = flag; }
    Ref<NSDictionary> ivarMapping() const { return ivarMapping_; }
    void setIvarMapping(NSDictionary *mapping) { ivarMapping_ = mapping; }
    Ref<NSMutableDictionary> customViewExposedProperties() const { return ownValues_; }
    brindle_instance_t *brindleInstance() const { return brindleInstance_; }
    Ref<UIView> view() const { return Ref<UIView>(const_cast<PAVOCustomView *>(this)); }

    // A new instance of the same template with the same settings and a clone
    // of the script instance; exposed values start again from the template.
    Ref<NSObject> copy() const override;

    // ---- layout and touches ----

    void layoutSubviews() override;
    // An instance about to enter a window inside another instance of its own
    // template (a list of the template's cells inside it, at any depth) would
    // show itself without end: it is emptied instead, with a project-log
    // entry, before anything of it is laid out.
    void willMoveToWindow(UIWindow *window) override;
    CGSize sizeThatFits(CGSize) override { return {0, 0}; }
    CGSize systemLayoutSizeFittingSize(CGSize) const { return frame().size; }
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  private:
    // The bound row of a name: the template's last mapped row of that name.
    Ref<NSDictionary> boundRow(NSString *name) const;
    NSObject *resolveChild(uint32_t childID) const;
    // YES when name is an exposed property; the value in *value.
    BOOL readExposed(NSString *name, Ref<NSObject> *value);
    BOOL writeExposed(NSObject *value, NSString *name);
    Ref<NSObject> readScriptVariable(NSObject *child, NSString *keyPath, NSString *name);
    void writeScriptVariable(NSObject *child, NSString *keyPath, NSString *name, NSObject *value);
    void writeKeyPath(NSObject *child, NSString *keyPath, NSString *name, NSObject *value, NSNumber *tag);
    void logSetFailure(const std::string &reason) const;
    Ref<NSObject> copyWithZone(void *) const { return copy(); }
    Ref<NSObject> objectForChild(uint32_t childID) const;
    bool askTouchHandler(const char *selector, NSSet *touches, UIEvent *event);

    uint32_t templateID_ = kNoTemplate;
    std::map<uint32_t, Weak<NSObject>> internalObjects_; // child ID -> control or non-visual child
    Ref<NSMutableDictionary> ownValues_;                 // own property -> value (NSNull when none stored)
    Ref<NSDictionary> ivarMapping_;                      // "@" key path -> script variable name
    Ref<NSObject> fakeTintColor_;                        // raw colour value as the editor gave it
    BOOL configurator_ = NO;
    Ref<NSString> identifier_;
    Weak<UIView> container_;
    Weak<NSObject> cell_;
    Weak<NSObject> project_;
    brindle_instance_t *brindleInstance_ = nullptr; // a copy's clone; the collector owns it
    mutable std::mutex runtimeMutex_;               // guards runtimeInstance_
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
