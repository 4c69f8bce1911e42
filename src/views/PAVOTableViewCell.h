// A row of the project's table: a platform cell that can host one live
// custom-view template instance over its content view, shows the platform's
// text, detail text and image otherwise (style -1 shows only the custom
// view), and carries what the table copies to each row from its template:
// background colours, the preferred editing style and the swipe actions.
//
// The table makes its cells as clones of a template cell: the clone is built
// from the project by the same object ID, gets a runtime instance over a
// copy of the template's script instance, and that connects its custom view.
// The custom view's exposed properties read and write as the cell's own keys.
//
// Ownership: the custom view and the ready-made subnode are strong; the
// script instance is the collector's (marked by the table while the cell
// lives). Main thread only, but the runtime instance is an atomic property.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UITableViewCell.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"

#include <mutex>

class PAVOTableViewCell : public UITableViewCell,
                          public PAVOCellProtocol,
                          public PAVOIntrospection,
                          public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOTableViewCell, UITableViewCell)
  public:
    PAVOTableViewCell() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTableViewCell> &b);

    // Style (negative: the platform's default style) and object ID, boxed;
    // the reuse identifier "#<ID>,<style>".
    Ref<PAVOTableViewCell> initWithStyle_objectID(NSObject *style, NSObject *objectID);
    static SEL classInitSelector() { return SEL("initWithStyle:objectID:"); }
    static Ref<NSArray> classInitArgsProperties();
    static Ref<NSMutableDictionary> defaultProperties();
    static Ref<NSString> reuseIdentifierFor(uint32_t objectID, NSInteger style);

    // ---- cell protocol ----
    Ref<PAVOCustomView> customView() const override { return customView_; }
    void setCustomView(PAVOCustomView *view);
    // With a custom view, the custom view's; the cell keeps a copy.
    Ref<NSString> identifier() const override;
    void setIdentifier(NSString *identifier);
    // The stored instance, else the runtime instance's.
    brindle_instance_t *brindleInstance() const override;
    void setBrindleInstance(brindle_instance_t *instance) override { brindleInstance_ = instance; }

    // ---- contents ----
    Ref<NSString> text() const;
    void setText(NSString *text);
    Ref<NSString> detailText() const;
    void setDetailText(NSString *text);
    Ref<UIImage> image() const;
    void setImage(UIImage *image);

    uint32_t customViewTemplateID() const { return customViewTemplateID_; }
    void setCustomViewTemplateID(uint32_t templateID);
    Ref<PAVOCustomView> customViewSubnode() const { return customViewSubnode_; }
    void setCustomViewSubnode(PAVOCustomView *view);

    NSInteger pavoStyle() const { return pavoStyle_; }
    void setPavoStyle(NSInteger style) { pavoStyle_ = style; }
    NSInteger preferredEditingStyle() const { return preferredEditingStyle_; }
    void setPreferredEditingStyle(NSInteger style) { preferredEditingStyle_ = style; }
    Ref<UIColor> mainBackgroundColor() const { return mainBackgroundColor_; }
    void setMainBackgroundColor(UIColor *color) { mainBackgroundColor_ = color; }
    Ref<UIColor> alternateBackgroundColor() const { return alternateBackgroundColor_; }
    void setAlternateBackgroundColor(UIColor *color) { alternateBackgroundColor_ = color; }
    Ref<NSArray> leftActions() const { return leftActions_; }
    void setLeftActions(NSArray *actions) { leftActions_ = actions; }
    Ref<NSArray> rightActions() const { return rightActions_; }
    void setRightActions(NSArray *actions) { rightActions_ = actions; }
    BOOL enqueued() const { return enqueued_; }
    void setEnqueued(BOOL enqueued) { enqueued_ = enqueued; }
    uint32_t objectID() const { return objectID_; }

    // ---- bridge ----
    Ref<NSArray> dynamicProperties() const;
    Ref<NSDictionary> dynamicPropertyForKey(NSString *key) const;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void brindleBlacken();

    // ---- platform ----
    CGSize sizeThatFits(CGSize size) override;
    void prepareForReuse() override;
    void willMoveToWindow(UIWindow *window) override;
    // A new cell of the same class, style and object ID with the template's
    // settings and a clone of its script instance; no custom view, actions,
    // identifier or texts.
    Ref<NSObject> copy() const override;

  private:
    void updatePresentedCustomView();
    bool exposes(NSString *name) const;
    Ref<NSObject> copyWithZone(void *) const { return copy(); }

    Ref<NSString> identifier_;
    Ref<PAVOCustomView> customView_;
    CGFloat installedHeight_ = 0;
    brindle_instance_t *brindleInstance_ = nullptr; // the collector's
    NSInteger pavoStyle_ = 0;
    BOOL enqueued_ = NO;
    uint32_t customViewTemplateID_ = pavo::views::kNoCellTemplate;
    uint32_t objectID_ = 0;
    NSInteger preferredEditingStyle_ = 0;
    Ref<UIColor> mainBackgroundColor_, alternateBackgroundColor_;
    Ref<NSArray> leftActions_, rightActions_;
    Ref<PAVOCustomView> customViewSubnode_;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
