/*
 * Holds the values that bars show for a controller and exposes them to Objective-C by property
 * name. Simple accessors sit in the header; the methods here convert, check or look something up.
 * Some setters go through changeValue with the property's name, while others, like the init
 * methods, assign the field directly. The single right button has no field of its own: it is read
 * from and written to the right_ array.
 */
#include "platform/uikit/UINavigationItem.h"

#include "platform/foundation/NSBundle.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIImage.h"

PAVO_OBJC_REGISTER(UINavigationItem)
PAVO_OBJC_REGISTER(UITabBarItem)

void UINavigationItem::registerClass(pavo::objc::ClassBuilder<UINavigationItem> &b) {
    b.method("initWithTitle:", &UINavigationItem::initWithTitle)
        .property("title", &UINavigationItem::title, &UINavigationItem::setTitle, "C")
        .property("titleView", &UINavigationItem::titleView, &UINavigationItem::setTitleView)
        .property("prompt", &UINavigationItem::prompt, &UINavigationItem::setPrompt, "C")
        .property("hidesBackButton", &UINavigationItem::hidesBackButton,
                  &UINavigationItem::setHidesBackButton)
        .property("largeTitleDisplayMode", &UINavigationItem::largeTitleDisplayMode,
                  &UINavigationItem::setLargeTitleDisplayMode)
        .property("leftBarButtonItems", &UINavigationItem::leftBarButtonItems,
                  &UINavigationItem::setLeftBarButtonItems)
        .property("rightBarButtonItems", &UINavigationItem::rightBarButtonItems,
                  &UINavigationItem::setRightBarButtonItems)
        .method("setRightBarButtonItems:animated:", &UINavigationItem::setRightBarButtonItems_animated)
        .property("rightBarButtonItem", &UINavigationItem::rightBarButtonItem,
                  &UINavigationItem::setRightBarButtonItem)
        .property("backBarButtonItem", &UINavigationItem::backBarButtonItem,
                  &UINavigationItem::setBackBarButtonItem)
        .property("backButtonTitle", &UINavigationItem::backButtonTitle,
                  &UINavigationItem::setBackButtonTitle, "C");
}

// Writes the field directly, so a subclass's override of the virtual setTitle() does not run
// during initialisation.
Ref<UINavigationItem> UINavigationItem::initWithTitle(NSString *title) {
    title_ = title;
    return Ref<UINavigationItem>(this);
}

// The first of the right items, or null when the array is unset or empty.
Ref<NSObject> UINavigationItem::rightBarButtonItem() const {
    return right_ && right_->count() ? Ref<NSObject>(right_->objectAtIndex(0)) : nullptr;
}

// Replaces the whole list: with [a, b] set, passing c leaves [c]. Null clears right_ itself and
// does not store an empty array. Going through the virtual setter lets an override see single-item
// changes too. The temporary array lives until that call returns, by which time right_ holds its
// own reference.
void UINavigationItem::setRightBarButtonItem(NSObject *item) {
    setRightBarButtonItems(item ? NSArray::arrayWithObjects({item}).get() : nullptr);
}

void UITabBarItem::registerClass(pavo::objc::ClassBuilder<UITabBarItem> &b) {
    b.method("initWithTitle:image:tag:", &UITabBarItem::initWithTitle_image_tag)
        .property("title", &UITabBarItem::title, &UITabBarItem::setTitle, "C")
        .property("image", &UITabBarItem::image, &UITabBarItem::setImage)
        .property("tag", &UITabBarItem::tag, &UITabBarItem::setTag)
        .method("initWithTabBarSystemItem:tag:", &UITabBarItem::initWithTabBarSystemItem_tag)
        .property("selectedImage", &UITabBarItem::selectedImage, &UITabBarItem::setSelectedImage)
        .property("badgeValue", &UITabBarItem::badgeValue, &UITabBarItem::setBadgeValue, "C")
        .property("badgeColor", &UITabBarItem::badgeColor, &UITabBarItem::setBadgeColor)
        .property("enabled", &UITabBarItem::isEnabled, &UITabBarItem::setEnabled, "GisEnabled")
        .readonlyProperty("systemItem", &UITabBarItem::systemItem);
}

Ref<UITabBarItem> UITabBarItem::initWithTabBarSystemItem_tag(NSInteger systemItem, NSInteger tag) {
    static const char *const kTitles[] = {"More",    "Favorites", "Featured",    "Top Rated",
                                          "Recents", "Contacts",  "History",     "Bookmarks",
                                          "Search",  "Downloads", "Most Recent", "Most Viewed"};
    // The table has 12 titles, so 0 to 11 pass: 3 gives "Top Rated", while -1 and 12 throw. The
    // test precedes every assignment, so a refused number leaves the item unchanged and never
    // indexes the table.
    if (systemItem < 0 || systemItem >= NSInteger(std::size(kTitles)))
        throw NSException(NSInvalidArgumentException,
                          "-[UITabBarItem initWithTabBarSystemItem:tag:]: unknown system item " +
                              std::to_string(systemItem));
    systemItem_ = systemItem;
    title_ = NSString::fromUTF8(kTitles[systemItem]);
    tag_ = tag;
    return Ref<UITabBarItem>(this);
}

void UITabBarItem::setSelectedImage(UIImage *image) {
    changeValue("selectedImage", selectedImage_, Ref<NSObject>(image));
}

// The field is a plain NSObject reference because the header only forward-declares UIImage; the
// cast back happens here, where the full type is known. Null stays null.
Ref<UIImage> UITabBarItem::selectedImage() const {
    return Ref<UIImage>(dynamic_cast<UIImage *>(selectedImage_.get()));
}

// Leaves systemItem_ alone, so a fresh item keeps -1 and does not count as a system item.
Ref<UITabBarItem> UITabBarItem::initWithTitle_image_tag(NSString *title, UIImage *image, NSInteger tag) {
    title_ = title;
    image_ = image;
    tag_ = tag;
    return Ref<UITabBarItem>(this);
}

Ref<UIImage> UITabBarItem::image() const {
    return Ref<UIImage>(dynamic_cast<UIImage *>(image_.get()));
}

void UITabBarItem::setImage(UIImage *image) {
    image_ = image;
}

// Looks for a png of that name in the main bundle. When none is found the image becomes null, but
// the name stays readable through imageName(). A null name clears both without a lookup.
void UITabBarItem::setImageName(NSString *name) {
    imageName_ = name;
    Ref<NSString> path = name ? NSBundle::mainBundle()->pathForResource_ofType(name, "png"_ns) : nullptr;
    image_ = path ? UIImage::imageWithContentsOfFile(path) : nullptr;
}
