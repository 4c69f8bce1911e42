/*
 * Builds and lays out a table row: a content view holding an image view and one or two labels,
 * with an accessory and the backgrounds beside it as direct subviews of the cell. The initializer
 * creates the subviews and sets fonts and colours by style. Setters that affect geometry mostly
 * just store the value and ask for layout, and layoutSubviews then works out the frames from the
 * accessory inwards. Selection and highlight share one background view, which is put in or taken
 * out at once without waiting for layout.
 */
#include "platform/uikit/UITableViewCell.h"

#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UITableViewCellImageView)
PAVO_OBJC_REGISTER(UITableViewCellAccessoryMark)
PAVO_OBJC_REGISTER(UITableViewCell)

namespace {

// The plain cell's measures, in points.
constexpr CGFloat kMargin = 15;       // leading and trailing margin of the content
constexpr CGFloat kAccessoryW = 40;   // room the accessory marks take on the right
constexpr CGFloat kImageGap = 15;     // between the image and the labels
// Measured from the content view's left edge, not from the margin: a title starting at x 15 gets
// 91 - 15 = 76 points.
constexpr CGFloat kValue2TitleW = 91; // the value-2 style's title column

Ref<UIColor> detailGrey() {
    return UIColor::colorWithWhite_alpha(0.5, 1);
}

Ref<UIColor> selectionGrey() {
    return UIColor::colorWithWhite_alpha(0.85, 1);
}

// The box is so large that it sets no practical limit, so the label answers its natural height,
// rounded up to whole points so that the text is not cut.
CGFloat lineHeight(UILabel *label) {
    return std::ceil(label->sizeThatFits(CGSizeMake(1e6, 1e6)).height);
}

} // namespace

// ---- image view

void UITableViewCellImageView::registerClass(pavo::objc::ClassBuilder<UITableViewCellImageView> &b) {
    b.property("image", &UITableViewCellImageView::image, &UITableViewCellImageView::setImage, "&,N");
}

// The image's size decides where the labels start, so a redraw alone is not enough. The cell is
// two levels up (image view, content view, cell); before the view is in that tree there is nothing
// to lay out.
void UITableViewCellImageView::setImage(UIImage *image) {
    image_ = image;
    setNeedsDisplay();
    if (UIView *cell = superview() ? superview()->superview() : nullptr) cell->setNeedsLayout();
}

CGSize UITableViewCellImageView::sizeThatFits(CGSize) {
    return image_ ? image_->size() : CGSizeMake(0, 0);
}

void UITableViewCellImageView::drawRect(CGRect) {
    if (image_) image_->drawInRect(bounds());
}

// ---- accessory marks

void UITableViewCellAccessoryMark::registerClass(pavo::objc::ClassBuilder<UITableViewCellAccessoryMark> &) {}

// Strokes a mark around the centre of the bounds: a tick for the checkmark type, a chevron for any
// other. In the 20 by 20 frame that layout gives it, the chevron runs (7, 3.5), (13, 10), (7,
// 16.5), so the 2 point line stays inside the bounds.
void UITableViewCellAccessoryMark::drawRect(CGRect) {
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) return;
    const CGRect r = bounds();
    const CGFloat mx = CGRectGetMidX(r), my = CGRectGetMidY(r);
    CGContextSetLineWidth(c, 2);
    if (type == UITableViewCellAccessoryCheckmark) {
        CGContextSetRGBStrokeColor(c, 0, 0.478, 1, 1);
        CGContextMoveToPoint(c, mx - 6, my);
        CGContextAddLineToPoint(c, mx - 2, my + 4);
        CGContextAddLineToPoint(c, mx + 6, my - 5);
    } else {
        CGContextSetGrayStrokeColor(c, 0.78, 1);
        CGContextMoveToPoint(c, mx - 3, my - 6.5);
        CGContextAddLineToPoint(c, mx + 3, my);
        CGContextAddLineToPoint(c, mx - 3, my + 6.5);
    }
    CGContextStrokePath(c);
}

// ---- cell

void UITableViewCell::registerClass(pavo::objc::ClassBuilder<UITableViewCell> &b) {
    // The attribute strings follow the Objective-C runtime's encoding: & for a retained value, N
    // for nonatomic, G followed by the getter's name, as with isSelected.
    b.readonlyProperty("reuseIdentifier", &UITableViewCell::reuseIdentifier)
        .readonlyProperty("style", &UITableViewCell::style)
        .readonlyProperty("contentView", &UITableViewCell::contentView)
        .readonlyProperty("textLabel", &UITableViewCell::textLabel)
        .readonlyProperty("detailTextLabel", &UITableViewCell::detailTextLabel)
        .readonlyProperty("imageView", &UITableViewCell::imageView)
        .property("accessoryType", &UITableViewCell::accessoryType, &UITableViewCell::setAccessoryType, "N")
        .property("accessoryView", &UITableViewCell::accessoryView, &UITableViewCell::setAccessoryView, "&,N")
        .property("backgroundView", &UITableViewCell::backgroundView, &UITableViewCell::setBackgroundView,
                  "&,N")
        .property("selectedBackgroundView", &UITableViewCell::selectedBackgroundView,
                  &UITableViewCell::setSelectedBackgroundView, "&,N")
        .property("selectionStyle", &UITableViewCell::selectionStyle, &UITableViewCell::setSelectionStyle,
                  "N")
        .property("selected", &UITableViewCell::isSelected, &UITableViewCell::setSelected, "N,GisSelected")
        .property("highlighted", &UITableViewCell::isHighlighted, &UITableViewCell::setHighlighted,
                  "N,GisHighlighted")
        .property("indentationLevel", &UITableViewCell::indentationLevel,
                  &UITableViewCell::setIndentationLevel, "N")
        .property("indentationWidth", &UITableViewCell::indentationWidth,
                  &UITableViewCell::setIndentationWidth, "N")
        .method("initWithStyle:reuseIdentifier:", &UITableViewCell::initWithStyle_reuseIdentifier)
        .method("setSelected:animated:", &UITableViewCell::setSelected_animated)
        .method("setHighlighted:animated:", &UITableViewCell::setHighlighted_animated)
        .method("prepareForReuse", &UITableViewCell::prepareForReuse);
}

// Goes through the style initializer so that the subviews exist however the cell is made; the
// frame comes after, since that initializer sets a frame of its own.
Ref<UIView> UITableViewCell::initWithFrame(CGRect frame) {
    if (!initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, nullptr)) return nullptr;
    setFrame(frame);
    return Ref<UIView>(this);
}

Ref<UITableViewCell> UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle style,
                                                                    NSString *reuseIdentifier) {
    // The call names UIView on purpose: an unqualified initWithFrame would reach this class's
    // override, which calls back here without end. The 320 by 44 frame only holds until the cell
    // is given another.
    if (!UIView::initWithFrame(CGRectMake(0, 0, 320, 44))) return nullptr;
    style_ = style;
    // A copy, so that a mutable string changed later by the caller cannot alter the identifier of
    // this cell.
    reuseIdentifier_ =
        reuseIdentifier ? Ref<NSString>(pavo::objc::cast<NSString>(reuseIdentifier->copy())) : nullptr;
    setBackgroundColor(UIColor::whiteColor());
    contentView_ = UIView::alloc()->initWithFrame(bounds());
    contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(contentView_);
    // Stored under its own type before initWithFrame is called, because that method answers a
    // plain UIView reference.
    imageView_ = UITableViewCellImageView::alloc();
    imageView_->initWithFrame(CGRectZero);
    contentView_->addSubview(imageView_);
    textLabel_ = UILabel::alloc();
    textLabel_->initWithFrame(CGRectZero);
    contentView_->addSubview(textLabel_);
    // The default style has no detail label: the field stays null, and code that uses it must
    // first know that the style is another one.
    if (style != UITableViewCellStyleDefault) {
        detailTextLabel_ = UILabel::alloc();
        detailTextLabel_->initWithFrame(CGRectZero);
        contentView_->addSubview(detailTextLabel_);
    }
    switch (style) {
    case UITableViewCellStyleSubtitle: detailTextLabel_->setFont(UIFont::systemFontOfSize(12)); break;
    case UITableViewCellStyleValue1:
        detailTextLabel_->setTextColor(detailGrey());
        detailTextLabel_->setTextAlignment(NSTextAlignmentRight);
        break;
    case UITableViewCellStyleValue2:
        textLabel_->setFont(UIFont::boldSystemFontOfSize(12));
        textLabel_->setTextColor(UIColor::colorWithRed_green_blue_alpha(0, 0.478, 1, 1));
        textLabel_->setTextAlignment(NSTextAlignmentRight);
        detailTextLabel_->setFont(UIFont::systemFontOfSize(15));
        break;
    default: break;
    }
    return Ref<UITableViewCell>(this);
}

// The view goes in at index 0, behind the content and also behind a selected background already
// showing. Passing nil just removes the old one.
void UITableViewCell::setBackgroundView(UIView *view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = view;
    if (view) {
        view->setFrame(bounds());
        insertSubview_atIndex(view, 0);
    }
}

// Takes effect at once on a row that is selected or highlighted. With nil on such a row, the grey
// default is built in its place.
void UITableViewCell::setSelectedBackgroundView(UIView *view) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = view;
    updateSelectionLook();
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsLayout();
}

// Added to the cell and not to the content view, because layout narrows the content view to make
// room for it.
void UITableViewCell::setAccessoryView(UIView *view) {
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = view;
    if (view) addSubview(view);
    setNeedsLayout();
}

// The animated flag is ignored and the look changes at once. An unchanged value returns early.
void UITableViewCell::setSelected_animated(BOOL selected, BOOL) {
    if (selected_ == selected) return;
    selected_ = selected;
    updateSelectionLook();
}

void UITableViewCell::setHighlighted_animated(BOOL highlighted, BOOL) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    updateSelectionLook();
}

// A highlighted or selected row shows its selected background under the
// content, unless its selection style is none.
void UITableViewCell::updateSelectionLook() {
    // Either flag is enough, so a row that loses its highlight while selected keeps its
    // background.
    const bool show = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyleNone;
    if (!show) {
        if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
        return;
    }
    if (!selectedBackgroundView_) {
        selectedBackgroundView_ = UIView::alloc()->initWithFrame(bounds());
        selectedBackgroundView_->setBackgroundColor(selectionGrey());
    }
    selectedBackgroundView_->setFrame(bounds());
    selectedBackgroundView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                                 UIViewAutoresizingFlexibleHeight);
    // Inserted only when not already there, so going from highlighted to selected leaves the view
    // order alone. Just below the content view means above the background view.
    if (selectedBackgroundView_->superview() != this)
        insertSubview_belowSubview(selectedBackgroundView_, contentView_);
}

void UITableViewCell::setIndentationLevel(NSInteger level) {
    indentationLevel_ = level;
    setNeedsLayout();
}

void UITableViewCell::setIndentationWidth(CGFloat width) {
    indentationWidth_ = width;
    setNeedsLayout();
}

// Resets only selection and highlight. Text, image and accessory stay from the previous row, so
// whoever fills the cell must set or clear them each time.
void UITableViewCell::prepareForReuse() {
    setSelected_animated(NO, NO);
    setHighlighted_animated(NO, NO);
}

// The content view leaves room for the accessory; in it the image sits at
// the leading margin and the labels after it, as the style places them.
void UITableViewCell::layoutSubviews() {
    const CGRect b = bounds();
    CGFloat right = b.size.width;
    UIView *accessory = accessoryView_.get();
    // A custom accessory view takes precedence over the accessory type. The mark is created at
    // first need and kept for later passes.
    if (!accessory && accessoryType_ != UITableViewCellAccessoryNone) {
        if (!accessoryMark_) {
            accessoryMark_ = UITableViewCellAccessoryMark::alloc();
            accessoryMark_->initWithFrame(CGRectZero);
            accessoryMark_->setBackgroundColor(UIColor::clearColor());
        }
        accessoryMark_->type = accessoryType_;
        accessoryMark_->setFrame(CGRectMake(0, 0, 20, 20));
        accessoryMark_->setNeedsDisplay();
        accessory = accessoryMark_.get();
    }
    // Takes away a mark left from an earlier pass once the type is none or a custom view has
    // replaced it.
    if (accessoryMark_ && accessory != accessoryMark_.get()) accessoryMark_->removeFromSuperview();
    if (accessory) {
        if (accessory->superview() != this) addSubview(accessory);
        const CGSize s = accessory->frame().size;
        accessory->setFrame(CGRectMake(b.size.width - kMargin - s.width,
                                       std::round((b.size.height - s.height) / 2), s.width, s.height));
        // For a mark, a 320 wide cell ends its content at 280, while the mark itself covers 285 to
        // 305. A custom view 50 wide sits at 255, and the content ends right there.
        right = accessory == accessoryMark_.get() ? b.size.width - kAccessoryW : accessory->frame().origin.x;
    }
    if (backgroundView_) backgroundView_->setFrame(b);
    contentView_->setFrame(CGRectMake(0, 0, right, b.size.height));

    const CGFloat h = b.size.height;
    CGFloat x = kMargin + indentationLevel_ * indentationWidth_;
    UIImage *image = imageView_->image().get();
    if (image) {
        CGSize s = image->size();
        // Only the height is limited to the row. A 30 by 30 image in a 44 high row sits at y 7,
        // and without indentation the labels then start at 15 + 30 + 15 = 60.
        s.height = std::min(s.height, h);
        imageView_->setFrame(CGRectMake(x, std::round((h - s.height) / 2), s.width, s.height));
        x += s.width + kImageGap;
    } else {
        imageView_->setFrame(CGRectZero);
    }
    // With an accessory the content view is already narrowed, so the trailing margin is taken off
    // only without one: a 320 wide cell gives 305, or 280 with a mark.
    const CGFloat end = right - (accessory ? 0 : kMargin);
    const CGFloat w = std::max<CGFloat>(0, end - x);
    UILabel *title = textLabel_.get(), *detail = detailTextLabel_.get();
    switch (style_) {
    case UITableViewCellStyleDefault: title->setFrame(CGRectMake(x, 0, w, h)); break;
    case UITableViewCellStyleSubtitle: {
        // A detail without text counts as no height, so the title is centred alone. With heights
        // 21 and 15 in a 44 high row, top is 4 and the detail starts at 25.
        const CGFloat th = lineHeight(title), dh = detail->text() ? lineHeight(detail) : 0;
        const CGFloat top = std::round((h - th - dh) / 2);
        // Each label as wide as its text, as the platform sizes them.
        const CGFloat tw = std::min(w, std::ceil(title->sizeThatFits(CGSizeMake(w, h)).width));
        const CGFloat dw = std::min(w, std::ceil(detail->sizeThatFits(CGSizeMake(w, h)).width));
        title->setFrame(CGRectMake(x, top, tw, th));
        detail->setFrame(CGRectMake(x, top + th, dw, dh));
        break;
    }
    case UITableViewCellStyleValue1: {
        // The detail takes its width first and the title gets the rest less a gap of 6: from 290
        // points, a detail 50 wide leaves the title 234. A very long detail can leave it none.
        const CGFloat dw = std::min(w, std::ceil(detail->sizeThatFits(CGSizeMake(w, h)).width));
        detail->setFrame(CGRectMake(x + w - dw, 0, dw, h));
        title->setFrame(CGRectMake(x, 0, std::max<CGFloat>(0, w - dw - 6), h));
        break;
    }
    case UITableViewCellStyleValue2: {
        title->setFrame(CGRectMake(x, 0, kValue2TitleW - x, h));
        // The detail column starts at 97 whatever the indentation or image, so details line up
        // from row to row; in a 320 wide cell without accessory it is 305 - 97 = 208 wide.
        const CGFloat dx = kValue2TitleW + 6;
        detail->setFrame(CGRectMake(dx, 0, std::max<CGFloat>(0, end - dx), h));
        break;
    }
    }
}
