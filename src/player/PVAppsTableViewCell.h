// A row of the apps list: the subtitle cell (icon, name, size on disk) with
// the version on the right and the arrival date below.
#pragma once

#include "platform/uikit/UITableViewCell.h"

class PVAppsTableViewCell : public UITableViewCell {
    PAVO_OBJC_CLASS(PVAppsTableViewCell, UITableViewCell)
  public:
    PVAppsTableViewCell() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVAppsTableViewCell> &b);

    Ref<UITableViewCell> initWithStyle_reuseIdentifier(UITableViewCellStyle style,
                                                       NSString *identifier) override;
    UILabel *rightDetailTextLabel() const { return right_.get(); }
    UILabel *bottomDetailTextLabel() const { return bottom_.get(); }
    void layoutSubviews() override;

  private:
    Ref<UILabel> right_, bottom_;
};
