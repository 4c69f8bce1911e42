// The project's stack control: a platform stack view whose arranged views
// are the controls stored under it. Learning its object ID builds those
// children (kept by ID, weakly, for `instanceForChildID:`); it pins itself
// with constraints of its own (left and top to its superview unless that is
// a stack view, its size across the axis, and along the axis unless
// `autoSize`), remade whenever the frame, the axis, `autoSize` or the
// superview changes. Arranged views without an intrinsic size keep their
// designed size through low-priority "PAVOStackView-W"/"-H" constraints.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIStackView.h"

#include <map>
#include <mutex>

class PAVOStackView : public UIStackView,
                      public PAVORuntimeInstanceProtocol,
                      public PAVOIntrospection,
                      public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOStackView, UIStackView)
  public:
    PAVOStackView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOStackView> &b);
    static Ref<NSMutableDictionary> defaultProperties();

    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;

    uint32_t objectID() const { return objectID_; }
    // A new ID rebuilds the children; the same ID again does nothing.
    void setObjectID(uint32_t objectID);
    Ref<NSObject> instanceForChildID(uint32_t objectID);
    BOOL autoSize() const { return autoSize_; }
    void setAutoSize(BOOL autoSize);
    // The constraints the stack view made for itself, in the order made.
    Ref<NSArray> ownConstraints() const { return NSArray::arrayWithArray(ownConstraints_); }

    void addArrangedSubview(UIView *view) override;
    void setAxis(NSInteger axis) override;
    void setFrame(CGRect frame) override;
    void didMoveToSuperview() override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void setupViewHierarchy();
    void addDefaultConstraintsToArrangedView(UIView *view);
    void updateSizeConstraints();
    void removeOwnConstraints();

    uint32_t objectID_ = 0xFFFFFFFF;
    Ref<NSMutableArray> ownConstraints_;
    std::map<uint32_t, Weak<UIView>> children_; // arranged children made from the project
    BOOL autoSize_ = YES;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
