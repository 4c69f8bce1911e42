// The spinning-wheel picker: columns (components) of rows side by side, each
// showing its selected row in the band across the middle with its
// neighbours above and below, fading away from it.
//
// The data source (weak) answers how many columns and rows; the delegate
// (weak) the columns' widths (0: the columns share the width), the rows'
// height (0: 32 points), each row's title or attributed title, and hears a
// row the user selected. A drag turns a column's wheel and the lift-off
// settles it on the nearest row; a tap above or below the band turns it to
// the row tapped. The wheel settles at once (turning is not modelled), so a
// selection made by touch is told on lift-off. Selecting from code tells
// nothing.
#pragma once

#include "platform/foundation/NSAttributedString.h"
#include "platform/uikit/UIView.h"

#include <vector>

class UIPickerView;

class UIPickerViewDataSource : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UIPickerViewDataSource)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual NSInteger numberOfComponentsInPickerView(UIPickerView *) = 0;
    virtual NSInteger pickerView_numberOfRowsInComponent(UIPickerView *, NSInteger) = 0;
};

class UIPickerViewDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UIPickerViewDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual CGFloat pickerView_widthForComponent(UIPickerView *, NSInteger) { return 0; }
    virtual CGFloat pickerView_rowHeightForComponent(UIPickerView *, NSInteger) { return 0; }
    virtual Ref<NSString> pickerView_titleForRow_forComponent(UIPickerView *, NSInteger, NSInteger) {
        return nullptr;
    }
    // Wins over the title when it answers one.
    virtual Ref<NSAttributedString> pickerView_attributedTitleForRow_forComponent(UIPickerView *, NSInteger,
                                                                                  NSInteger) {
        return nullptr;
    }
    virtual void pickerView_didSelectRow_inComponent(UIPickerView *, NSInteger, NSInteger) {}
};

class UIPickerView : public UIView {
    PAVO_OBJC_CLASS(UIPickerView, UIView)
  public:
    UIPickerView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPickerView> &b);

    static constexpr CGFloat kDefaultRowHeight = 32;
    static constexpr CGFloat kComponentSpacing = 5;

    Ref<UIView> initWithFrame(CGRect frame) override;

    Ref<NSObject> dataSource() const { return dataSource_.lock(); }
    void setDataSource(NSObject *dataSource);
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate);

    // As last loaded; the data source is asked on first use and by reloads.
    NSInteger numberOfComponents();
    NSInteger numberOfRowsInComponent(NSInteger component);
    // -1 for a column out of range or without rows.
    NSInteger selectedRowInComponent(NSInteger component);
    // A row is taken as given (the wheel shows what there is); a column out of range is ignored.
    virtual void selectRow_inComponent_animated(NSInteger row, NSInteger component, BOOL animated);
    // Asks again for the columns and all their rows.
    virtual void reloadAllComponents();
    // Asks again for one column's rows.
    virtual void reloadComponent(NSInteger component);
    CGSize rowSizeForComponent(NSInteger component);
    // The title the delegate gives a row (attributed, or plain made attributed), or nil.
    Ref<NSAttributedString> titleForRow_forComponent(NSInteger row, NSInteger component);
    // Where each column sits in the bounds.
    std::vector<CGRect> componentRects();

    CGSize sizeThatFits(CGSize size) override;
    void drawRect(CGRect rect) override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  protected:
    UIPickerViewDataSource *source() const;
    UIPickerViewDelegate *pickerDelegate() const;

  private:
    struct Column {
        NSInteger rows = 0;
        NSInteger selected = 0;
    };
    void loadIfNeeded();
    void loadRows(size_t component);
    CGFloat rowHeight(NSInteger component);

    Weak<NSObject> dataSource_, delegate_;
    std::vector<Column> columns_;
    bool loaded_ = false;
    // The drag in progress: its column (-1 for none), where it went down, how far it went.
    NSInteger dragColumn_ = -1;
    CGFloat dragStartY_ = 0, dragOffset_ = 0;
    bool dragMoved_ = false;
};
