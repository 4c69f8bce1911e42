// The search bar: a rounded search field with the search icon, an optional
// prompt above it, a "Cancel" button beside it, bookmark and results-list
// buttons inside it, and a scope bar of buttons below it.
//
// The bar is its field's editing delegate and turns the field's steps into
// the search bar delegate's (weak): begin and end asked and told, typed
// changes asked (searchBar:shouldChangeTextInRange:replacementText:) and told
// (searchBar:textDidChange:, a cleared field too), the return key as the
// search button, and a press of each button and a change of the scope.
// Setting `text` from code tells nothing.
//
// Appearance as data the drawing reads: the background image (else the bar
// tint, else a light grey), the search field's background per state, the
// icons per type and state, their position adjustments, the scope bar's
// background and button backgrounds; divider images are kept and answered,
// not drawn.
#pragma once

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UITextField.h"

#include <map>

class UISearchBar;

enum UISearchBarIcon : NSInteger {
    UISearchBarIconSearch = 0,
    UISearchBarIconClear = 1,
    UISearchBarIconBookmark = 2,
    UISearchBarIconResultsList = 3,
};

// Every answer defaults to YES. An object adopts it by deriving from it and
// registering `.protocol<UISearchBarDelegate>()`.
class UISearchBarDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UISearchBarDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual BOOL searchBarShouldBeginEditing(UISearchBar *) { return YES; }
    virtual void searchBarTextDidBeginEditing(UISearchBar *) {}
    virtual BOOL searchBarShouldEndEditing(UISearchBar *) { return YES; }
    virtual void searchBarTextDidEndEditing(UISearchBar *) {}
    virtual void searchBar_textDidChange(UISearchBar *, NSString *) {}
    virtual BOOL searchBar_shouldChangeTextInRange_replacementText(UISearchBar *, NSRange, NSString *) {
        return YES;
    }
    virtual void searchBarSearchButtonClicked(UISearchBar *) {}
    virtual void searchBarBookmarkButtonClicked(UISearchBar *) {}
    virtual void searchBarCancelButtonClicked(UISearchBar *) {}
    virtual void searchBarResultsListButtonClicked(UISearchBar *) {}
    virtual void searchBar_selectedScopeButtonIndexDidChange(UISearchBar *, NSInteger) {}
};

class UISearchBar : public UIView, public UITextFieldDelegate {
    PAVO_OBJC_CLASS(UISearchBar, UIView)
  public:
    UISearchBar() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISearchBar> &b);

    static constexpr CGFloat kRowHeight = 56;
    static constexpr CGFloat kScopeHeight = 44;
    static constexpr CGFloat kPromptHeight = 30;
    static constexpr CGFloat kFieldHeight = 36;
    static constexpr CGFloat kMargin = 8;

    Ref<UIView> initWithFrame(CGRect frame) override;

    // --- Content
    Ref<NSString> text() const { return field_->text(); }
    void setText(NSString *text);
    Ref<NSString> placeholder() const { return field_->placeholder(); }
    void setPlaceholder(NSString *placeholder) { field_->setPlaceholder(placeholder); }
    Ref<NSString> prompt() const { return prompt_; }
    virtual void setPrompt(NSString *prompt);
    UITextField *searchTextField() const { return field_.get(); }

    // --- Buttons
    BOOL showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(BOOL shows) { setShowsCancelButton_animated(shows, NO); }
    void setShowsCancelButton_animated(BOOL shows, BOOL animated);
    BOOL showsBookmarkButton() const { return showsBookmark_; }
    void setShowsBookmarkButton(BOOL shows);
    BOOL showsSearchResultsButton() const { return showsResults_; }
    void setShowsSearchResultsButton(BOOL shows);
    BOOL isSearchResultsButtonSelected() const { return resultsSelected_; }
    void setSearchResultsButtonSelected(BOOL selected);

    // --- Scope bar
    Ref<NSArray> scopeButtonTitles() const { return scopeTitles_; }
    void setScopeButtonTitles(NSArray *titles);
    NSInteger selectedScopeButtonIndex() const { return scope_->selectedSegmentIndex(); }
    void setSelectedScopeButtonIndex(NSInteger index) { scope_->setSelectedSegmentIndex(index); }
    BOOL showsScopeBar() const { return showsScope_; }
    virtual void setShowsScopeBar(BOOL shows);
    // Whether the scope bar shows now: asked for and given titles.
    bool scopeBarShown() const;

    // --- Appearance
    Ref<UIColor> barTintColor() const { return barTint_; }
    void setBarTintColor(UIColor *color);
    Ref<UIImage> backgroundImage() const { return background_; }
    void setBackgroundImage(UIImage *image);
    Ref<UIImage> scopeBarBackgroundImage() const { return scopeBackground_; }
    void setScopeBarBackgroundImage(UIImage *image);
    void setSearchFieldBackgroundImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> searchFieldBackgroundImageForState(NSUInteger state) const;
    // Icons by type (UISearchBarIcon) and state; nil goes back to the built-in one.
    void setImage_forSearchBarIcon_state(UIImage *image, NSInteger icon, NSUInteger state);
    Ref<UIImage> imageForSearchBarIcon_state(NSInteger icon, NSUInteger state) const;
    void setPositionAdjustment_forSearchBarIcon(UIOffset adjustment, NSInteger icon);
    UIOffset positionAdjustmentForSearchBarIcon(NSInteger icon) const;
    UIOffset searchFieldBackgroundPositionAdjustment() const { return fieldAdjustment_; }
    void setSearchFieldBackgroundPositionAdjustment(UIOffset adjustment);
    UIOffset searchTextPositionAdjustment() const { return textAdjustment_; }
    void setSearchTextPositionAdjustment(UIOffset adjustment);
    void setScopeBarButtonBackgroundImage_forState(UIImage *image, NSUInteger state);
    Ref<UIImage> scopeBarButtonBackgroundImageForState(NSUInteger state) const;
    void setScopeBarButtonDividerImage_forLeftSegmentState_rightSegmentState(UIImage *image, NSUInteger left,
                                                                             NSUInteger right);
    Ref<UIImage> scopeBarButtonDividerImageForLeftSegmentState_rightSegmentState(NSUInteger left,
                                                                                 NSUInteger right) const;

    // --- Text input traits: the field's
    Ref<UITextInputTraits> textInputTraits() const { return field_->textInputTraits(); }
    virtual NSInteger keyboardType() const { return field_->keyboardType(); }
    virtual void setKeyboardType(NSInteger type) { field_->setKeyboardType(type); }
    virtual NSInteger autocorrectionType() const { return field_->autocorrectionType(); }
    void setAutocorrectionType(NSInteger type) { field_->setAutocorrectionType(type); }
    virtual NSInteger autocapitalizationType() const { return field_->autocapitalizationType(); }
    void setAutocapitalizationType(NSInteger type) { field_->setAutocapitalizationType(type); }
    virtual NSInteger spellCheckingType() const { return field_->spellCheckingType(); }
    void setSpellCheckingType(NSInteger type) { field_->setSpellCheckingType(type); }
    Ref<UIView> inputAccessoryView() const { return field_->inputAccessoryView(); }
    virtual void setInputAccessoryView(UIView *view) { field_->setInputAccessoryView(view); }
    void reloadInputViews() {}

    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = Weak<NSObject>(delegate); }
    BOOL becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    BOOL resignFirstResponder() override { return field_->resignFirstResponder(); }
    BOOL isFirstResponder() const override { return field_->isEditing(); }

    // --- Geometry and drawing
    CGSize sizeThatFits(CGSize size) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    void tintColorDidChange() override;
    // Where the search field's background sits, its adjustment included.
    CGRect searchFieldFrame() const;

    // The field's editing delegate (the bar).
    BOOL textFieldShouldBeginEditing(UITextField *) override;
    void textFieldDidBeginEditing(UITextField *) override;
    BOOL textFieldShouldEndEditing(UITextField *) override;
    void textFieldDidEndEditing(UITextField *) override;
    BOOL textField_shouldChangeCharactersInRange_replacementString(UITextField *, NSRange range,
                                                                   NSString *replacement) override;
    BOOL textFieldShouldReturn(UITextField *) override;

    // Button and field targets.
    void fieldChanged(NSObject *sender);
    void cancelPressed(NSObject *sender);
    void bookmarkPressed(NSObject *sender);
    void resultsPressed(NSObject *sender);
    void scopeChanged(NSObject *sender);

  protected:
    UISearchBarDelegate *searchDelegate() const;

  private:
    void updateRightView();
    Ref<UIImage> iconImage(NSInteger icon, NSUInteger state) const;

    Ref<UITextField> field_;
    Ref<UIButton> cancel_, bookmark_, results_;
    Ref<UISegmentedControl> scope_;
    Ref<UIView> iconSpace_; // keeps the field's text clear of the search icon
    Ref<NSString> prompt_;
    Ref<NSArray> scopeTitles_;
    BOOL showsCancel_ = NO, showsBookmark_ = NO, showsResults_ = NO, resultsSelected_ = NO, showsScope_ = NO;
    Ref<UIColor> barTint_;
    Ref<UIImage> background_, scopeBackground_;
    std::map<NSUInteger, Ref<UIImage>> fieldBackgrounds_, scopeButtonBackgrounds_;
    std::map<std::pair<NSInteger, NSUInteger>, Ref<UIImage>> icons_;
    std::map<std::pair<NSUInteger, NSUInteger>, Ref<UIImage>> dividers_;
    std::map<NSInteger, UIOffset> iconAdjustments_;
    UIOffset fieldAdjustment_{}, textAdjustment_{};
    Weak<NSObject> delegate_;
};
