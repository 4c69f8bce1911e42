// A row of a table view. The cell owns a content view (where its labels and
// image view live, and where subclasses put their own views), an optional
// accessory, and a background that turns grey while the row is highlighted
// or selected. Its style fixes which labels it has: the default style a
// title only, the others a title and a detail label, placed as the
// platform's own cells place them. The table view takes cells back for
// reuse by their reuse identifier and calls prepareForReuse before handing
// one out again.
#pragma once

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

enum UITableViewCellStyle : NSInteger {
    UITableViewCellStyleDefault = 0,
    UITableViewCellStyleValue1 = 1, // detail on the right
    UITableViewCellStyleValue2 = 2, // blue title on the left, detail beside it
    UITableViewCellStyleSubtitle = 3,
};

enum UITableViewCellAccessoryType : NSInteger {
    UITableViewCellAccessoryNone = 0,
    UITableViewCellAccessoryDisclosureIndicator = 1,
    UITableViewCellAccessoryDetailDisclosureButton = 2,
    UITableViewCellAccessoryCheckmark = 3,
    UITableViewCellAccessoryDetailButton = 4,
};

enum UITableViewCellSelectionStyle : NSInteger {
    UITableViewCellSelectionStyleNone = 0,
    UITableViewCellSelectionStyleBlue = 1,
    UITableViewCellSelectionStyleGray = 2,
    UITableViewCellSelectionStyleDefault = 3,
};

// The cell's image view: draws its image scaled into its bounds. A stand-in
// with only what a cell needs, so the cell does not depend on a full image
// view class.
class UITableViewCellImageView : public UIView {
    PAVO_OBJC_CLASS(UITableViewCellImageView, UIView)
  public:
    UITableViewCellImageView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITableViewCellImageView> &b);

    Ref<UIImage> image() const { return image_; }
    void setImage(UIImage *image);
    CGSize sizeThatFits(CGSize size) override;
    void drawRect(CGRect rect) override;

  private:
    Ref<UIImage> image_;
};

// Draws the accessory marks: the disclosure chevron and the checkmark.
class UITableViewCellAccessoryMark : public UIView {
    PAVO_OBJC_CLASS(UITableViewCellAccessoryMark, UIView)
  public:
    UITableViewCellAccessoryMark() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITableViewCellAccessoryMark> &b);

    UITableViewCellAccessoryType type = UITableViewCellAccessoryNone;
    void drawRect(CGRect rect) override;
};

class UITableViewCell : public UIView {
    PAVO_OBJC_CLASS(UITableViewCell, UIView)
  public:
    UITableViewCell() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITableViewCell> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    virtual Ref<UITableViewCell> initWithStyle_reuseIdentifier(UITableViewCellStyle style,
                                                               NSString *reuseIdentifier);

    UITableViewCellStyle style() const { return style_; }
    Ref<NSString> reuseIdentifier() const { return reuseIdentifier_; }
    UIView *contentView() const { return contentView_.get(); }
    UILabel *textLabel() const { return textLabel_.get(); }
    // nil in the default style.
    UILabel *detailTextLabel() const { return detailTextLabel_.get(); }
    UITableViewCellImageView *imageView() const { return imageView_.get(); }

    UIView *backgroundView() const { return backgroundView_.get(); }
    void setBackgroundView(UIView *view);
    UIView *selectedBackgroundView() const { return selectedBackgroundView_.get(); }
    void setSelectedBackgroundView(UIView *view);

    UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(UITableViewCellAccessoryType type);
    // Shown instead of the accessory type's mark when set.
    UIView *accessoryView() const { return accessoryView_.get(); }
    void setAccessoryView(UIView *view);

    // Kept for the table's editing mode, which draws no accessory of its own.
    UITableViewCellAccessoryType editingAccessoryType() const { return editingAccessoryType_; }
    void setEditingAccessoryType(UITableViewCellAccessoryType type) { editingAccessoryType_ = type; }
    BOOL showsReorderControl() const { return showsReorderControl_; }
    void setShowsReorderControl(BOOL shows) { showsReorderControl_ = shows; }
    BOOL shouldIndentWhileEditing() const { return indentWhileEditing_; }
    void setShouldIndentWhileEditing(BOOL indent) { indentWhileEditing_ = indent; }
    UIEdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(UIEdgeInsets inset) { separatorInset_ = inset; }

    UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(UITableViewCellSelectionStyle style) { selectionStyle_ = style; }
    BOOL isSelected() const { return selected_; }
    void setSelected(BOOL selected) { setSelected_animated(selected, NO); }
    virtual void setSelected_animated(BOOL selected, BOOL animated);
    BOOL isHighlighted() const { return highlighted_; }
    void setHighlighted(BOOL highlighted) { setHighlighted_animated(highlighted, NO); }
    virtual void setHighlighted_animated(BOOL highlighted, BOOL animated);

    NSInteger indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(NSInteger level);
    CGFloat indentationWidth() const { return indentationWidth_; }
    void setIndentationWidth(CGFloat width);

    // Called by the table before a reused cell is handed out again.
    virtual void prepareForReuse();
    void layoutSubviews() override;

  private:
    void updateSelectionLook();

    UITableViewCellStyle style_ = UITableViewCellStyleDefault;
    Ref<NSString> reuseIdentifier_;
    Ref<UIView> contentView_;
    Ref<UILabel> textLabel_;
    Ref<UILabel> detailTextLabel_; // nil in the default style
    Ref<UITableViewCellImageView> imageView_;
    Ref<UIView> backgroundView_;
    Ref<UIView> selectedBackgroundView_; // made on first highlight unless set
    Ref<UITableViewCellAccessoryMark> accessoryMark_;
    Ref<UIView> accessoryView_;
    UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryNone;
    UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyleDefault;
    BOOL selected_ = NO, highlighted_ = NO;
    NSInteger indentationLevel_ = 0;
    UITableViewCellAccessoryType editingAccessoryType_ = UITableViewCellAccessoryNone;
    BOOL showsReorderControl_ = NO, indentWhileEditing_ = YES;
    UIEdgeInsets separatorInset_{0, 15, 0, 0};
    CGFloat indentationWidth_ = 10;
};
