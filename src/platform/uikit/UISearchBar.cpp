/*
 * Builds a search bar as a view that paints its own backdrop, prompt, field background and search
 * icon, and lays a borderless text field, a cancel button and a scope control over that painting.
 * Setters store a value, then ask for layout, a redraw or a new right-hand button, depending on
 * which of these the value affects. `searchFieldFrame` is shared by layout and drawing, so the
 * text field and the background painted behind it stay aligned. The bar is the text field's
 * delegate and the target of its controls, and passes their events on to a weakly held search
 * delegate. `initWithFrame` has to run first, because the setters use the subviews it creates.
 */
#include "platform/uikit/UISearchBar.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>

// The search field: its text moved by the bar's search text adjustment.
class UISearchBarTextField : public UITextField {
    PAVO_OBJC_CLASS(UISearchBarTextField, UITextField)
  public:
    UISearchBarTextField() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISearchBarTextField> &) {}
    // Written by `setSearchTextPositionAdjustment`, which also asks for the redraw; assigning it
    // here does not refresh anything by itself.
    UIOffset adjustment{};
    // Only the origin moves and the size stays. With an adjustment of 4 across, a 100-point-wide
    // rectangle starts and ends 4 points further right.
    CGRect textRectForBounds(CGRect bounds) override {
        CGRect r = UITextField::textRectForBounds(bounds);
        r.origin.x += adjustment.horizontal;
        r.origin.y += adjustment.vertical;
        return r;
    }
};

PAVO_OBJC_REGISTER_PROTOCOL(UISearchBarDelegate)
PAVO_OBJC_REGISTER(UISearchBarTextField)
PAVO_OBJC_REGISTER(UISearchBar)

void UISearchBarDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // Each string is an Objective-C type encoding: return type, self (`@`), selector (`:`), then
    // the arguments. `B@:@` returns a BOOL and takes one object, and `q` is the signed 64-bit
    // scope index. They have to agree with the C++ signatures.
    b.method("searchBarShouldBeginEditing:", "B@:@", false)
        .method("searchBarTextDidBeginEditing:", "v@:@", false)
        .method("searchBarShouldEndEditing:", "B@:@", false)
        .method("searchBarTextDidEndEditing:", "v@:@", false)
        .method("searchBar:textDidChange:", "v@:@@", false)
        .method("searchBar:shouldChangeTextInRange:replacementText:", "B@:@{_NSRange=QQ}@", false)
        .method("searchBarSearchButtonClicked:", "v@:@", false)
        .method("searchBarBookmarkButtonClicked:", "v@:@", false)
        .method("searchBarCancelButtonClicked:", "v@:@", false)
        .method("searchBarResultsListButtonClicked:", "v@:@", false)
        .method("searchBar:selectedScopeButtonIndexDidChange:", "v@:@q", false);
}

// The selectors starting with an underscore are the targets that `initWithFrame` wires to the
// controls by string. Renaming one here means renaming it there too, or the control would send a
// selector this class does not register.
void UISearchBar::registerClass(pavo::objc::ClassBuilder<UISearchBar> &b) {
    // The attribute strings use the Objective-C runtime's letters: `C` copy, `&` retain, `W` weak,
    // `N` nonatomic, and `G` followed by a custom getter name.
    b.property("text", &UISearchBar::text, &UISearchBar::setText, "C,N")
        .property("placeholder", &UISearchBar::placeholder, &UISearchBar::setPlaceholder, "C,N")
        .property("prompt", &UISearchBar::prompt, &UISearchBar::setPrompt, "C,N")
        .property("showsCancelButton", &UISearchBar::showsCancelButton, &UISearchBar::setShowsCancelButton,
                  "N")
        .property("showsBookmarkButton", &UISearchBar::showsBookmarkButton,
                  &UISearchBar::setShowsBookmarkButton, "N")
        .property("showsSearchResultsButton", &UISearchBar::showsSearchResultsButton,
                  &UISearchBar::setShowsSearchResultsButton, "N")
        .property("searchResultsButtonSelected", &UISearchBar::isSearchResultsButtonSelected,
                  &UISearchBar::setSearchResultsButtonSelected, "N,GisSearchResultsButtonSelected")
        .property("scopeButtonTitles", &UISearchBar::scopeButtonTitles, &UISearchBar::setScopeButtonTitles,
                  "C,N")
        .property("selectedScopeButtonIndex", &UISearchBar::selectedScopeButtonIndex,
                  &UISearchBar::setSelectedScopeButtonIndex, "N")
        .property("showsScopeBar", &UISearchBar::showsScopeBar, &UISearchBar::setShowsScopeBar, "N")
        .property("barTintColor", &UISearchBar::barTintColor, &UISearchBar::setBarTintColor, "&,N")
        .property("backgroundImage", &UISearchBar::backgroundImage, &UISearchBar::setBackgroundImage, "&,N")
        .property("scopeBarBackgroundImage", &UISearchBar::scopeBarBackgroundImage,
                  &UISearchBar::setScopeBarBackgroundImage, "&,N")
        .property("searchFieldBackgroundPositionAdjustment",
                  &UISearchBar::searchFieldBackgroundPositionAdjustment,
                  &UISearchBar::setSearchFieldBackgroundPositionAdjustment, "N")
        .property("searchTextPositionAdjustment", &UISearchBar::searchTextPositionAdjustment,
                  &UISearchBar::setSearchTextPositionAdjustment, "N")
        .readonlyProperty("textInputTraits", &UISearchBar::textInputTraits, "N")
        .property("keyboardType", &UISearchBar::keyboardType, &UISearchBar::setKeyboardType, "N")
        .property("autocorrectionType", &UISearchBar::autocorrectionType, &UISearchBar::setAutocorrectionType,
                  "N")
        .property("autocapitalizationType", &UISearchBar::autocapitalizationType,
                  &UISearchBar::setAutocapitalizationType, "N")
        .property("spellCheckingType", &UISearchBar::spellCheckingType, &UISearchBar::setSpellCheckingType,
                  "N")
        .property("inputAccessoryView", &UISearchBar::inputAccessoryView, &UISearchBar::setInputAccessoryView,
                  "&,N")
        .property("delegate", &UISearchBar::delegate, &UISearchBar::setDelegate, "W,N")
        .method("setShowsCancelButton:animated:", &UISearchBar::setShowsCancelButton_animated)
        .method("setSearchFieldBackgroundImage:forState:",
                &UISearchBar::setSearchFieldBackgroundImage_forState)
        .method("searchFieldBackgroundImageForState:", &UISearchBar::searchFieldBackgroundImageForState)
        .method("setImage:forSearchBarIcon:state:", &UISearchBar::setImage_forSearchBarIcon_state)
        .method("imageForSearchBarIcon:state:", &UISearchBar::imageForSearchBarIcon_state)
        .method("setPositionAdjustment:forSearchBarIcon:",
                &UISearchBar::setPositionAdjustment_forSearchBarIcon)
        .method("positionAdjustmentForSearchBarIcon:", &UISearchBar::positionAdjustmentForSearchBarIcon)
        .method("setScopeBarButtonBackgroundImage:forState:",
                &UISearchBar::setScopeBarButtonBackgroundImage_forState)
        .method("scopeBarButtonBackgroundImageForState:", &UISearchBar::scopeBarButtonBackgroundImageForState)
        .method("setScopeBarButtonDividerImage:forLeftSegmentState:rightSegmentState:",
                &UISearchBar::setScopeBarButtonDividerImage_forLeftSegmentState_rightSegmentState)
        .method("scopeBarButtonDividerImageForLeftSegmentState:rightSegmentState:",
                &UISearchBar::scopeBarButtonDividerImageForLeftSegmentState_rightSegmentState)
        .method("reloadInputViews", &UISearchBar::reloadInputViews)
        .method("_fieldChanged:", &UISearchBar::fieldChanged)
        .method("_cancelPressed:", &UISearchBar::cancelPressed)
        .method("_bookmarkPressed:", &UISearchBar::bookmarkPressed)
        .method("_resultsPressed:", &UISearchBar::resultsPressed)
        .method("_scopeChanged:", &UISearchBar::scopeChanged)
        .protocol<UITextFieldDelegate>();
}

namespace {
Ref<UIColor> iconGrey() {
    return UIColor::colorWithRed_green_blue_alpha(142 / 255.0, 142 / 255.0, 147 / 255.0, 1);
}

// The built-in icons, drawn once at the screen's scale in the icon grey.
Ref<UIImage> drawnIcon(NSInteger icon) {
    // NO keeps the background transparent, so only the strokes and dots cover what lies under the
    // icon.
    UIGraphicsBeginImageContextWithOptions(CGSize{14, 14}, NO, 0);
    iconGrey()->setStroke();
    // The fill colour serves the dots of the results list; the other two icons are only stroked.
    iconGrey()->setFill();
    Ref<UIBezierPath> path = UIBezierPath::bezierPath();
    // This width serves the bookmark and results list icons. The search icon replaces the path
    // object, so it has to set the width again.
    path->setLineWidth(1.6);
    switch (icon) {
    case UISearchBarIconSearch:
        path = UIBezierPath::bezierPathWithOvalInRect(CGRect{{1, 1}, {8.5, 8.5}});
        path->setLineWidth(1.6);
        // Moving first starts a new subpath, so the handle is not joined to the oval's last point.
        // The circle has centre 5.25 and radius 4.25, and (8.6, 8.6) is about 4.74 from the
        // centre, inside the 1.6-wide stroke, so handle and ring touch.
        path->moveToPoint({8.6, 8.6});
        path->addLineToPoint({13, 13});
        path->stroke();
        break;
    case UISearchBarIconBookmark:
        path->moveToPoint({3, 1});
        path->addLineToPoint({11, 1});
        path->addLineToPoint({11, 13});
        // The point in the middle, higher than the two bottom corners, cuts the notch of the
        // ribbon.
        path->addLineToPoint({7, 9.5});
        path->addLineToPoint({3, 13});
        path->closePath();
        path->stroke();
        break;
    case UISearchBarIconResultsList:
        // Each row centres a 2-point dot and a line on the same y: for 7.0 the dot spans 6 to 8
        // and the line runs at 7 from x 4.5 to 13.5. Dots are filled at once, while the lines
        // gather in one path stroked after the loop.
        for (double y : {2.5, 7.0, 11.5}) {
            UIBezierPath::bezierPathWithOvalInRect(CGRect{{0.5, y - 1}, {2, 2}})->fill();
            path->moveToPoint({4.5, y});
            path->addLineToPoint({13.5, y});
        }
        path->stroke();
        break;
    // An unknown icon draws nothing, so the result is a blank 14 by 14 image.
    default: break;
    }
    // The image has to be taken while the context is still current; ending it afterwards balances
    // the begin above and restores the previous context.
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// `action` has to be one of the selectors registered in `registerClass`. The button is not added
// to the bar here; `updateRightView` hands it to the text field when it is due.
Ref<UIButton> iconButton(UISearchBar *bar, const char *action) {
    Ref<UIButton> b = UIButton::buttonWithType(UIButton::class_(), UIButtonTypeCustom);
    b->setFrame(CGRect{{0, 0}, {28, UISearchBar::kFieldHeight}});
    b->addTarget_action_forControlEvents(bar, SEL(action), UIControlEventTouchUpInside);
    return b;
}
} // namespace

Ref<UIView> UISearchBar::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    // `drawRect` paints everything from the current bounds, so a resize has to redraw instead of
    // stretching the old picture.
    setContentMode(UIViewContentModeRedraw);
    Ref<UISearchBarTextField> field = UISearchBarTextField::alloc();
    field->initWithFrame(CGRect{{0, 0}, {frame.size.width, kFieldHeight}});
    // `field_` holds this subclass from here on, and `setSearchTextPositionAdjustment` relies on
    // that when it casts without a check.
    field_ = field;
    field_->setDelegate(this);
    // The bar paints the field's background itself in `drawRect`, so the text field brings no
    // border of its own.
    field_->setBorderStyle(UITextBorderStyleNone);
    field_->setClearButtonMode(UITextFieldViewModeWhileEditing);
    field_->setFont(UIFont::systemFontOfSize(17));
    field_->setReturnKeyType(6); // the keyboard's search key
    field_->addTarget_action_forControlEvents(this, SEL("_fieldChanged:"), UIControlEventEditingChanged);
    // An empty view that keeps the text clear of the search icon painted underneath. The built-in
    // icon starts 8 points in and is 14 wide, ending at 22, within the 28 reserved. With
    // interaction off it takes no touches itself.
    iconSpace_ = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {28, kFieldHeight}});
    iconSpace_->setUserInteractionEnabled(NO);
    field_->setLeftView(iconSpace_);
    field_->setLeftViewMode(UITextFieldViewModeAlways);
    addSubview(field_);

    cancel_ = UIButton::buttonWithType(UIButton::class_(), UIButtonTypeSystem);
    cancel_->setTitle_forState("Cancel"_ns, UIControlStateNormal);
    cancel_->addTarget_action_forControlEvents(this, SEL("_cancelPressed:"), UIControlEventTouchUpInside);
    cancel_->setHidden(YES);
    addSubview(cancel_);
    // These two are not subviews of the bar: at most one of them at a time becomes the text
    // field's right view.
    bookmark_ = iconButton(this, "_bookmarkPressed:");
    results_ = iconButton(this, "_resultsPressed:");

    scope_ = UISegmentedControl::alloc();
    scope_->initWithFrame(CGRect{{0, 0}, {frame.size.width, UISegmentedControl::kHeight}});
    scope_->addTarget_action_forControlEvents(this, SEL("_scopeChanged:"), UIControlEventValueChanged);
    // Hidden until there are both titles and a request to show the scope bar; see `scopeBarShown`.
    scope_->setHidden(YES);
    addSubview(scope_);
    // Has to come after the field and both icon buttons exist, as it reads the one and may install
    // one of the others.
    updateRightView();
    return Ref<UIView>(this);
}

UISearchBarDelegate *UISearchBar::searchDelegate() const {
    // The strong reference ends with this function, so the raw pointer returned does not keep the
    // delegate alive. Callers therefore lock `delegate_` themselves and hold that for the whole
    // call. The result is null when there is no delegate, or when it is not a
    // `UISearchBarDelegate`.
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<UISearchBarDelegate *>(d.get()) : nullptr;
}

// --- Content and buttons

void UISearchBar::setText(NSString *text) {
    // The text lives in the field and not in a member, so `changeValue` cannot be used and the
    // change is announced by hand around the assignment.
    willChange("text");
    field_->setText(text);
    didChange("text");
    // Whether the text is empty decides if the bookmark button may show, so setting text from code
    // has to refresh it, just as typing does in `fieldChanged`.
    updateRightView();
}

void UISearchBar::setPrompt(NSString *prompt) {
    // Whether a prompt is set at all changes the height and moves the rows below. An empty string
    // still reserves the prompt row, though no text is drawn in it; null removes the row.
    changeValue("prompt", prompt_, Ref<NSString>(prompt));
    setNeedsLayout();
    setNeedsDisplay();
}

// The animated flag is ignored: the button appears or disappears at once. Layout follows because
// the search field gives up width to the button.
void UISearchBar::setShowsCancelButton_animated(BOOL shows, BOOL) {
    changeValue("showsCancelButton", showsCancel_, shows);
    cancel_->setHidden(!shows);
    setNeedsLayout();
}

void UISearchBar::setShowsBookmarkButton(BOOL shows) {
    changeValue("showsBookmarkButton", showsBookmark_, shows);
    updateRightView();
}

void UISearchBar::setShowsSearchResultsButton(BOOL shows) {
    changeValue("showsSearchResultsButton", showsResults_, shows);
    updateRightView();
}

void UISearchBar::setSearchResultsButtonSelected(BOOL selected) {
    changeValue("searchResultsButtonSelected", resultsSelected_, selected);
    results_->setSelected(selected);
}

// The results button shows whenever asked; the bookmark button only while
// the field is empty, as the clear button takes its place.
void UISearchBar::updateRightView() {
    // The results button wins when both are asked for. With only the bookmark button on, typing
    // the first character leaves `shown` null and deleting the last one brings the button back.
    Ref<UIButton> shown;
    if (showsResults_)
        shown = results_;
    else if (showsBookmark_ && !field_->hasText())
        shown = bookmark_;
    if (shown) {
        // The image is set again on every pass, so an icon changed through
        // `setImage_forSearchBarIcon_state` reaches a button that is already showing.
        shown->setImage_forState(
            iconImage(shown == results_ ? UISearchBarIconResultsList : UISearchBarIconBookmark,
                      UIControlStateNormal),
            UIControlStateNormal);
        NSInteger icon = shown == results_ ? UISearchBarIconResultsList : UISearchBarIconBookmark;
        UIOffset a = positionAdjustmentForSearchBarIcon(icon);
        // Opposite insets cancel out, so the image moves without changing size. An adjustment of 3
        // across and 2 down gives top 2, left 3, bottom -2, right -3.
        shown->setImageEdgeInsets(UIEdgeInsets{a.vertical, a.horizontal, -a.vertical, -a.horizontal});
    }
    // This runs after each edit, so the right view is replaced only when a different button, or
    // none, is due.
    if (field_->rightView() != shown.get()) field_->setRightView(shown);
    field_->setRightViewMode(shown ? UITextFieldViewModeAlways : UITextFieldViewModeNever);
}

// --- Scope bar

void UISearchBar::setScopeButtonTitles(NSArray *titles) {
    changeValue("scopeButtonTitles", scopeTitles_, Ref<NSArray>(titles));
    // Read before the segments are removed, so the selection can be carried over to the new
    // titles.
    const NSInteger selected = scope_->selectedSegmentIndex();
    scope_->removeAllSegments();
    // Counts only the titles inserted: entries that are not strings are skipped without leaving a
    // gap in the segment indexes.
    NSUInteger i = 0;
    if (titles)
        for (NSObject *t : *titles)
            if (auto *s = dynamic_cast<NSString *>(t))
                scope_->insertSegmentWithTitle_atIndex_animated(s, i++, NO);
    // Keeps the old selection where it still fits. With three titles, 4 becomes 2 and -1 becomes
    // 0; with none, the index is -1, meaning no selection. The empty case is split off because the
    // clamp would otherwise have an upper bound below its lower one.
    scope_->setSelectedSegmentIndex(i ? std::clamp<NSInteger>(selected, 0, NSInteger(i) - 1) : -1);
    // Has to follow the insertions, since `scopeBarShown` counts the segments.
    scope_->setHidden(!scopeBarShown());
    setNeedsLayout();
}

void UISearchBar::setShowsScopeBar(BOOL shows) {
    changeValue("showsScopeBar", showsScope_, shows);
    scope_->setHidden(!scopeBarShown());
    setNeedsLayout();
    setNeedsDisplay();
}

bool UISearchBar::scopeBarShown() const {
    // Asking for the scope bar is not enough: without titles it takes no height in `sizeThatFits`
    // and paints no background.
    return showsScope_ && scope_->numberOfSegments() > 0;
}

// --- Appearance

void UISearchBar::setBarTintColor(UIColor *color) {
    changeValue("barTintColor", barTint_, Ref<UIColor>(color));
    setNeedsDisplay();
}

void UISearchBar::setBackgroundImage(UIImage *image) {
    changeValue("backgroundImage", background_, Ref<UIImage>(image));
    setNeedsDisplay();
}

void UISearchBar::setScopeBarBackgroundImage(UIImage *image) {
    changeValue("scopeBarBackgroundImage", scopeBackground_, Ref<UIImage>(image));
    setNeedsDisplay();
}

void UISearchBar::setSearchFieldBackgroundImage_forState(UIImage *image, NSUInteger state) {
    // Null removes the entry instead of storing it, so `drawRect` can fall back to the normal
    // image or the plain white field.
    if (image)
        fieldBackgrounds_[state] = image;
    else
        fieldBackgrounds_.erase(state);
    setNeedsDisplay();
}

Ref<UIImage> UISearchBar::searchFieldBackgroundImageForState(NSUInteger state) const {
    // Answers just what was set for this exact state; the fallback to the normal state belongs to
    // `drawRect`.
    auto it = fieldBackgrounds_.find(state);
    return it == fieldBackgrounds_.end() ? nullptr : it->second;
}

void UISearchBar::setImage_forSearchBarIcon_state(UIImage *image, NSInteger icon, NSUInteger state) {
    if (image)
        icons_[{icon, state}] = image;
    else
        icons_.erase({icon, state});
    // Both refreshes are needed: the bookmark and results icons sit in a button that
    // `updateRightView` fills, while the search icon is painted by `drawRect`.
    updateRightView();
    setNeedsDisplay();
}

Ref<UIImage> UISearchBar::imageForSearchBarIcon_state(NSInteger icon, NSUInteger state) const {
    auto it = icons_.find({icon, state});
    return it == icons_.end() ? nullptr : it->second;
}

// The icon set for the state, else the normal one set, else the built-in one.
Ref<UIImage> UISearchBar::iconImage(NSInteger icon, NSUInteger state) const {
    // For the disabled state, a custom image set only for the normal state is preferred to the
    // built-in drawing. The built-in icon is drawn anew on each call that gets that far.
    if (Ref<UIImage> own = imageForSearchBarIcon_state(icon, state)) return own;
    if (Ref<UIImage> normal = imageForSearchBarIcon_state(icon, UIControlStateNormal)) return normal;
    return drawnIcon(icon);
}

void UISearchBar::setPositionAdjustment_forSearchBarIcon(UIOffset adjustment, NSInteger icon) {
    iconAdjustments_[icon] = adjustment;
    updateRightView();
    setNeedsDisplay();
}

UIOffset UISearchBar::positionAdjustmentForSearchBarIcon(NSInteger icon) const {
    auto it = iconAdjustments_.find(icon);
    // An icon without an adjustment gets a zero offset, so callers can add it without a check.
    return it == iconAdjustments_.end() ? UIOffset{} : it->second;
}

void UISearchBar::setSearchFieldBackgroundPositionAdjustment(UIOffset adjustment) {
    fieldAdjustment_ = adjustment;
    // Layout moves the text field and the redraw moves the background painted behind it; doing
    // only one would pull them apart.
    setNeedsLayout();
    setNeedsDisplay();
}

void UISearchBar::setSearchTextPositionAdjustment(UIOffset adjustment) {
    textAdjustment_ = adjustment;
    // The copy in the bar serves the getter, and the one in the field shifts the text. Only the
    // field needs redrawing, as the bar paints nothing that depends on it.
    static_cast<UISearchBarTextField *>(field_.get())->adjustment = adjustment;
    field_->setNeedsDisplay();
}

void UISearchBar::setScopeBarButtonBackgroundImage_forState(UIImage *image, NSUInteger state) {
    if (image)
        scopeButtonBackgrounds_[state] = image;
    else
        scopeButtonBackgrounds_.erase(state);
    // The control is told about null too, so that clearing an image here is passed on. The last
    // argument, 0, is the default bar metrics.
    scope_->setBackgroundImage_forState_barMetrics(image, state, 0);
}

Ref<UIImage> UISearchBar::scopeBarButtonBackgroundImageForState(NSUInteger state) const {
    auto it = scopeButtonBackgrounds_.find(state);
    return it == scopeButtonBackgrounds_.end() ? nullptr : it->second;
}

void UISearchBar::setScopeBarButtonDividerImage_forLeftSegmentState_rightSegmentState(UIImage *image,
                                                                                      NSUInteger left,
                                                                                      NSUInteger right) {
    // The key is an ordered pair: the divider for a normal left and a selected right segment is
    // separate from the one for the reverse.
    if (image)
        dividers_[{left, right}] = image;
    else
        dividers_.erase({left, right});
}

Ref<UIImage>
UISearchBar::scopeBarButtonDividerImageForLeftSegmentState_rightSegmentState(NSUInteger left,
                                                                             NSUInteger right) const {
    auto it = dividers_.find({left, right});
    return it == dividers_.end() ? nullptr : it->second;
}

// --- Geometry and drawing

CGSize UISearchBar::sizeThatFits(CGSize size) {
    // The width is taken as offered; the height adds up the rows in use, from a prompt row, the
    // field's row and a scope row. `layoutSubviews` and `drawRect` stack them in the same order,
    // so a change to one has to reach the others.
    return CGSize{size.width,
                  (prompt_ ? kPromptHeight : 0) + kRowHeight + (scopeBarShown() ? kScopeHeight : 0)};
}

CGRect UISearchBar::searchFieldFrame() const {
    const CGRect b = bounds();
    const double top = prompt_ ? kPromptHeight : 0;
    double width = b.size.width - 2 * kMargin;
    // Takes off the button's natural width, measured against a size too large to limit it, and one
    // more margin for the gap. The cast is there because `sizeThatFits` is not const.
    if (showsCancel_)
        width -= const_cast<UIButton *>(cancel_.get())->sizeThatFits(CGSize{1e4, 1e4}).width + kMargin;
    // Centres the field in its row. The adjustment moves the field without resizing it, and a bar
    // too narrow for its margins and button gives width 0, not a negative one.
    return CGRect{{kMargin + fieldAdjustment_.horizontal,
                   top + (kRowHeight - kFieldHeight) / 2 + fieldAdjustment_.vertical},
                  {std::max(0.0, width), kFieldHeight}};
}

void UISearchBar::layoutSubviews() {
    const CGRect b = bounds();
    const double top = prompt_ ? kPromptHeight : 0;
    field_->setFrame(searchFieldFrame());
    if (showsCancel_) {
        // Measured just as in `searchFieldFrame`, so the two meet with one margin between them. If
        // the margin were 8, the bar 320 wide and the button 50, the field would end at 8 + 246 =
        // 254 and the button start at 262. A hidden button keeps its old frame.
        CGSize s = cancel_->sizeThatFits(CGSize{1e4, 1e4});
        cancel_->setFrame(CGRect{{b.size.width - kMargin - s.width, top + (kRowHeight - kFieldHeight) / 2},
                                 {s.width, kFieldHeight}});
    }
    // Centred in the scope row, then raised by 4 points. The frame is set even while the control
    // is hidden, so it is in place when shown.
    scope_->setFrame(
        CGRect{{kMargin, top + kRowHeight + (kScopeHeight - UISegmentedControl::kHeight) / 2 - 4},
               {std::max(0.0, double(b.size.width) - 2 * kMargin), UISegmentedControl::kHeight}});
}

void UISearchBar::tintColorDidChange() {
    cancel_->setTitleColor_forState(tintColor(), UIControlStateNormal);
}

void UISearchBar::drawRect(CGRect) {
    const CGRect b = bounds();
    // The backdrop goes first because all the later steps paint over it. An image replaces the
    // colour altogether, so the bar tint shows only without one.
    if (background_) {
        background_->drawInRect(b);
    } else {
        (barTint_ ? barTint_
                  : UIColor::colorWithRed_green_blue_alpha(201 / 255.0, 201 / 255.0, 206 / 255.0, 1))
            ->setFill();
        UIBezierPath::bezierPathWithRect(b)->fill();
    }
    const double top = prompt_ ? kPromptHeight : 0;
    // An empty prompt still moves the rows down through `top`, but there is nothing to measure or
    // draw.
    if (prompt_ && prompt_->length()) {
        Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
        a->setObject_forKey(UIFont::systemFontOfSize(13), NSFontAttributeName);
        a->setObject_forKey(UIColor::darkGrayColor(), NSForegroundColorAttributeName);
        CGSize s = NSString_UIKit::sizeWithAttributes(prompt_, a);
        NSString_UIKit::drawAtPoint_withAttributes(
            prompt_, CGPoint{(b.size.width - s.width) / 2, (kPromptHeight - s.height) / 2}, a);
    }
    if (scopeBarShown() && scopeBackground_)
        scopeBackground_->drawInRect(CGRect{{0, top + kRowHeight}, {b.size.width, kScopeHeight}});

    const CGRect field = searchFieldFrame();
    // A disabled field uses its own image if there is one, then the normal image, and last the
    // white rounded rectangle.
    Ref<UIImage> fieldImage = searchFieldBackgroundImageForState(
        field_->isEnabled() ? UIControlStateNormal : UIControlStateDisabled);
    if (!fieldImage) fieldImage = searchFieldBackgroundImageForState(UIControlStateNormal);
    if (fieldImage) {
        fieldImage->drawInRect(field);
    } else {
        UIColor::whiteColor()->setFill();
        UIBezierPath::bezierPathWithRoundedRect_cornerRadius(field, 10)->fill();
    }
    Ref<UIImage> icon =
        iconImage(UISearchBarIconSearch, field_->isEnabled() ? UIControlStateNormal : UIControlStateDisabled);
    if (icon) {
        const CGSize s = icon->size();
        const UIOffset a = positionAdjustmentForSearchBarIcon(UISearchBarIconSearch);
        // The icon keeps its own size, 8 points from the field's left edge and centred in its
        // height before the adjustment. A larger custom icon is not scaled, and one wider than 20
        // points passes the 28 reserved by `iconSpace_`.
        icon->drawInRect(CGRect{{field.origin.x + 8 + a.horizontal,
                                 field.origin.y + (field.size.height - s.height) / 2 + a.vertical},
                                s});
    }
}

// --- The field's steps

BOOL UISearchBar::textFieldShouldBeginEditing(UITextField *) {
    // Holds the delegate for the length of the call, as `searchDelegate` returns a bare pointer.
    // The other forwarding methods below do the same.
    Ref<NSObject> holder = delegate_.lock();
    UISearchBarDelegate *d = searchDelegate();
    // Without a usable delegate, editing is allowed.
    return d ? d->searchBarShouldBeginEditing(this) : YES;
}

void UISearchBar::textFieldDidBeginEditing(UITextField *) {
    Ref<NSObject> holder = delegate_.lock();
    if (UISearchBarDelegate *d = searchDelegate()) d->searchBarTextDidBeginEditing(this);
}

BOOL UISearchBar::textFieldShouldEndEditing(UITextField *) {
    Ref<NSObject> holder = delegate_.lock();
    UISearchBarDelegate *d = searchDelegate();
    return d ? d->searchBarShouldEndEditing(this) : YES;
}

void UISearchBar::textFieldDidEndEditing(UITextField *) {
    Ref<NSObject> holder = delegate_.lock();
    if (UISearchBarDelegate *d = searchDelegate()) d->searchBarTextDidEndEditing(this);
}

BOOL UISearchBar::textField_shouldChangeCharactersInRange_replacementString(UITextField *, NSRange range,
                                                                            NSString *replacement) {
    Ref<NSObject> holder = delegate_.lock();
    UISearchBarDelegate *d = searchDelegate();
    // The range and replacement go through unchanged, with the bar in place of the text field as
    // the sender. Without a delegate, every edit is accepted.
    return d ? d->searchBar_shouldChangeTextInRange_replacementText(this, range, replacement) : YES;
}

BOOL UISearchBar::textFieldShouldReturn(UITextField *) {
    // The delegate may drop the last reference to the bar while handling the click, so the bar
    // holds itself until the method returns.
    Ref<UISearchBar> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    if (UISearchBarDelegate *d = searchDelegate()) d->searchBarSearchButtonClicked(this);
    // Declines the text field's default handling of Return: a search is reported, and whether to
    // end editing is left to the delegate.
    return NO;
}

void UISearchBar::fieldChanged(NSObject *) {
    Ref<UISearchBar> keep(this);
    // Comes before the delegate call, so the delegate finds the right-hand button already matching
    // the new text.
    updateRightView();
    Ref<NSObject> holder = delegate_.lock();
    if (UISearchBarDelegate *d = searchDelegate()) d->searchBar_textDidChange(this, field_->text());
}

void UISearchBar::cancelPressed(NSObject *) {
    Ref<UISearchBar> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    // Only reports the press: the text stays and editing goes on unless the delegate changes that.
    if (UISearchBarDelegate *d = searchDelegate()) d->searchBarCancelButtonClicked(this);
}

void UISearchBar::bookmarkPressed(NSObject *) {
    Ref<UISearchBar> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    if (UISearchBarDelegate *d = searchDelegate()) d->searchBarBookmarkButtonClicked(this);
}

void UISearchBar::resultsPressed(NSObject *) {
    Ref<UISearchBar> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    if (UISearchBarDelegate *d = searchDelegate()) d->searchBarResultsListButtonClicked(this);
}

void UISearchBar::scopeChanged(NSObject *) {
    Ref<UISearchBar> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    if (UISearchBarDelegate *d = searchDelegate())
        d->searchBar_selectedScopeButtonIndexDidChange(this, scope_->selectedSegmentIndex());
}
