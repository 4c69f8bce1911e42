// Images a control keeps per control state (the slider's track and thumb
// images, the stepper's background and step images): a state without an
// image of its own shows the normal state's.
#pragma once

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImage.h"

#include <map>

class UIControlStateImages {
  public:
    // The state's image, else the normal state's; nil when neither is set.
    Ref<UIImage> forState(NSUInteger state) const {
        auto it = images_.find(state);
        if (it != images_.end()) return it->second;
        it = images_.find(UIControlStateNormal);
        return it != images_.end() ? it->second : nullptr;
    }
    // Stores the state's image; nil removes it.
    void set(UIImage *image, NSUInteger state) {
        if (image)
            images_[state] = Ref<UIImage>(image);
        else
            images_.erase(state);
    }

  private:
    std::map<NSUInteger, Ref<UIImage>> images_;
};
