// A button that a table row reveals when it is swiped: a style (0 the
// destructive look, any other the normal one), a title, a colour (the
// platform's default for the style unless set) and an image. A tap runs the
// script closure "Action" with the cell, the section and the row.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "brindle/brindle_value.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

#include <functional>
#include <mutex>

class PAVOTableViewRowAction : public NSObject, public PAVOIntrospection, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOTableViewRowAction, NSObject)
  public:
    PAVOTableViewRowAction() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTableViewRowAction> &b);

    Ref<PAVOTableViewRowAction> initWithStyle_title(NSInteger style, NSString *title);
    // The style boxed (or nil: 0), the title a string (anything else: none).
    Ref<PAVOTableViewRowAction> initWithStyleObj_title(NSObject *style, NSObject *title);
    static SEL classInitSelector() { return SEL("initWithStyleObj:title:"); }
    static Ref<NSArray> classInitArgsProperties();
    // The platform's colours of its two row-action styles, read once.
    static Ref<UIColor> defaultColorForStyle(NSInteger style);

    NSInteger style() const { return style_; }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { title_ = title; }
    Ref<UIColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(UIColor *color) { backgroundColor_ = color; }
    Ref<UIImage> image() const { return image_; }
    void setImage(UIImage *image) { image_ = image; }

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *) override { return nullptr; }

    // Runs "Action" with (cell, section, row), collector paused, and then
    // the completion with NO; without runtime instance or closure nothing
    // runs and the completion is not called.
    void callActionEventForCellInstance_indexPath_completion(brindle_value_t cell, NSIndexPath *indexPath,
                                                             const std::function<void(BOOL)> &completion);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

  private:
    NSInteger style_ = 0;
    Ref<NSString> title_;
    Ref<UIColor> backgroundColor_;
    Ref<UIImage> image_;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
