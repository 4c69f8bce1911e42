// The script-facing push button. A design object makes it with its button
// type ("buttonType", through initWithTypeNumber:); the tool's per-state
// content ("contentForState": rich title, image and background image per
// state, indexed normal, highlighted, disabled, selected), edge insets and
// font arrive as undefined keys. A tap (touch up inside) fires "Action".
//
// Plain titles set for a state take the attributes of the state's rich
// title (else the normal one's), so a title set from a script keeps the
// tool's styling; title colours recolour the rich title too.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSSet.h"
#include "platform/uikit/UIButton.h"

#include <mutex>

class PAVOButton : public UIButton,
                   public PAVORuntimeInstanceProtocol,
                   public PAVOIntrospection,
                   public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOButton, UIButton)
  public:
    PAVOButton() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOButton> &b);

    // A system button; no frame (the default size comes with defaultProperties).
    Ref<NSObject> init() override;
    Ref<PAVOButton> initWithType(NSInteger type);
    // A null or non-number value makes a system button.
    Ref<PAVOButton> initWithTypeNumber(NSObject *type);
    static Ref<PAVOButton> buttonWithStyle_runtime(Class cls, NSInteger type, NSObject *runtime);
    static SEL classInitSelector();
    static Ref<NSArray> classInitArgsProperties();
    // One dictionary for the whole process.
    static Ref<NSMutableDictionary> defaultProperties();
    static Ref<NSSet> autoRespawnProperties();

    Ref<NSString> title() const { return titleForState(UIControlStateNormal); }
    // Leaves only a plain normal title.
    void setTitle(NSString *title);
    void setTitle_forState(NSString *title, NSUInteger state) override;
    void setTitleColor_forState(UIColor *color, NSUInteger state) override;
    Ref<UIFont> font() const { return titleLabel()->font(); }
    void setFont(UIFont *font);
    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);
    // Disclosure, info and add buttons keep their size and take only the origin.
    void setFrame(CGRect frame) override;

    void actionEvent(NSObject *sender);
    static UIEdgeInsets edgeInsetsFrom_withValue_atPosition(UIEdgeInsets insets, double value, int position);
    void setEdgeInsetsValue_type_position_key(double value, int kind, int position, NSString *key);
    static Ref<UIFont> fontFromCodedString(NSString *text);
    static Ref<NSString> codedStringFromFont(UIFont *font);

    Ref<NSArray> statesArray() const { return statesArray_; }
    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void applyContentForState(NSArray *states);
    void applyEdgeInsets(NSArray *entries);

    Ref<NSArray> statesArray_;
    Ref<NSObject> fakeTintColor_;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
