// One segment of a script-facing segmented control, as a script object: its
// title, image (used without a title), enabled state and width (0: sized by
// the control). The control observes these and updates the segment; the
// item hears "Action" when the user selects its segment.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/uikit/UIImage.h"

#include <mutex>

class PAVOSegmentedControl;

class PAVOSegmentedControlItem : public NSObject,
                                 public PAVORuntimeInstanceProtocol,
                                 public PAVOIntrospection,
                                 public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOSegmentedControlItem, NSObject)
  public:
    PAVOSegmentedControlItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSegmentedControlItem> &b);

    BOOL isEnabled() const { return enabled_; }
    void setEnabled(BOOL enabled) { changeValue("enabled", enabled_, enabled); }
    // Stored for scripts; the control sets neither.
    Ref<NSObject> segmentedControl() const { return segmentedControl_.lock(); }
    void setSegmentedControl(NSObject *control) { segmentedControl_ = control; }
    uint64_t index() const { return index_; }
    void setIndex(uint64_t index) { changeValue("index", index_, index); }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { changeValue("title", title_, Ref<NSString>(title)); }
    Ref<UIImage> image() const { return image_; }
    void setImage(UIImage *image) { changeValue("image", image_, Ref<UIImage>(image)); }
    double width() const { return width_; }
    void setWidth(double width) { changeValue("width", width_, width); }
    // The title, else the image, else "".
    Ref<NSObject> content() const;

    void callActionEvent();

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    // "imageObjectID" names the project image; every other unknown key is ignored.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *) override { return nullptr; }

  private:
    BOOL enabled_ = YES;
    Weak<NSObject> segmentedControl_;
    uint64_t index_ = 0;
    Ref<NSString> title_;
    Ref<UIImage> image_;
    double width_ = 0;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
