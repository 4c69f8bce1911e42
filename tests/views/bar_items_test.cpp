// The script-facing bar items, toolbar and progress view: what the project's
// values make of them.
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGImage.h"
#include "platform/uikit/UIGraphics.h"
#include "views/PAVOBarItems.h"
#include "views/PAVOCustomView.h"

#include <gtest/gtest.h>

namespace bar_items_test {

// Builds bar button items, tab-bar items, a toolbar and a progress view from the loosely typed
// values a project supplies, and checks what each makes of them. NSNull stands for a value the
// project left out, and several settings go through setValue_forKey, the route by key name. The
// helper here paints a solid image of a given size for the tests that need a picture.
Ref<UIImage> picture(CGSize size) {
    // Scale 1 makes a point one pixel. The image has to be taken before the context ends, because
    // the context is current only until then.
    UIGraphicsBeginImageContextWithOptions(size, NO, 1);
    UIColor::redColor()->setFill();
    CGContextFillRect(UIGraphicsGetCurrentContext(), CGRect{{0, 0}, size});
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// The five project values choose the kind of item; the item is its own target.
TEST(BarItems, TheProjectsValuesChooseTheKindOfBarButtonItem) {
    NSObject *null = NSNull::null();
    Ref<PAVOBarButtonItem> title = PAVOBarButtonItem::alloc();
    // -1 says there is no system item, so the title is used; a null style becomes 0.
    title->initWithBarButtonSystemItem_title_imageObjectID_style_width(
        NSNumber::numberWithInt(-1), "Edit"_ns, null, null, NSNumber::numberWithDouble(60.5));
    EXPECT_EQ(title->systemItem(), -1);
    EXPECT_EQ(title->title()->utf8(), "Edit");
    EXPECT_EQ(title->style(), 0);
    EXPECT_EQ(title->width(), 60.5);
    EXPECT_EQ(title->target().get(), title.get());
    EXPECT_EQ(title->action(), SEL("_actionEvent:"));
    Ref<PAVOBarButtonItem> system = PAVOBarButtonItem::alloc();
    // 0 is a real system item, which is why "none" has to be -1 and not 0.
    system->initWithBarButtonSystemItem_title_imageObjectID_style_width(
        NSNumber::numberWithInt(0), null, NSNumber::numberWithInt(5), null, null);
    EXPECT_EQ(system->systemItem(), 0) << "the system item wins over an image";
    EXPECT_FALSE(system->image());
    system->setValue_forKey(NSNumber::numberWithInt(-1), "systemItem"_ns);
    EXPECT_EQ(system->systemItem(), 0) << "-1 is ignored";
    // An unknown key reads as null, and writing one below leaves the item as it is.
    EXPECT_FALSE(system->valueForKey("noSuchKey"_ns));
    system->setValue_forKey("x"_ns, "noSuchKey"_ns); // ignored, no exception
}

// Tab-bar items keep their images within 30 points; an empty badge is none.
TEST(BarItems, TabBarItemsKeepImagesSmallAndEmptyBadgesOff) {
    // The longer side sets the factor: 30 / 60 is 0.5, so 60 x 40 becomes 30 x 20 and keeps its
    // proportions.
    Ref<UIImage> big = PAVOTabBarItem::resizedImageIfNeeded(picture(CGSize{60, 40}));
    EXPECT_EQ(big->size().width, 30);
    EXPECT_EQ(big->size().height, 20);
    Ref<UIImage> small = picture(CGSize{20, 20});
    // An image already within the limit comes back as the same object, not as a redrawn copy.
    EXPECT_EQ(PAVOTabBarItem::resizedImageIfNeeded(small), small);
    Ref<PAVOTabBarItem> item = PAVOTabBarItem::alloc();
    item->initWithTabBarSystemItem_title_imageObjectID_tag(NSNumber::numberWithInt(1), "Ignored"_ns,
                                                           NSNull::null(), NSNull::null());
    EXPECT_EQ(item->title()->utf8(), "Favorites") << "a system item ignores its title";
    // A badge is set first so that the empty text has something to clear.
    item->setBadgeValue("4"_ns);
    EXPECT_EQ(item->badgeValue()->utf8(), "4");
    item->setBadgeValue(""_ns);
    EXPECT_FALSE(item->badgeValue());
}

// A toolbar takes bar button items, wraps custom views and skips anything else.
TEST(BarItems, AToolbarWrapsCustomViewsAndSkipsTheRest) {
    Ref<PAVOToolbar> bar = PAVOToolbar::alloc();
    bar->init();
    EXPECT_EQ(bar->frame().size.width, 320);
    Ref<UIBarButtonItem> item = UIBarButtonItem::alloc();
    item->initWithTitle_style_target_action("Go"_ns, 0, nullptr, nullptr);
    Ref<PAVOCustomView> custom = PAVOCustomView::alloc();
    custom->initWithFrame(CGRect{{0, 0}, {40, 30}});
    // Three entries go in and two come out, in their order: the item unchanged, the view inside a
    // new item, the string dropped.
    bar->setItems(NSArray::arrayWithObjects({item.get(), custom.get(), "text"_ns.get()}));
    ASSERT_EQ(bar->items()->count(), 2u);
    EXPECT_EQ(bar->items()->objectAtIndex(0), item.get());
    auto *wrapped = dynamic_cast<PAVOBarButtonItem *>(bar->items()->objectAtIndex(1));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->customView().get(), custom.get());
    bar->setValue_forKey(NSNumber::numberWithInt(2), "barStyleWithTintColorReset"_ns);
    EXPECT_EQ(bar->barStyle(), 0) << "2 leaves the style";
    // The count is taken after wrapping and skipping, so it is 2 and not 3.
    EXPECT_EQ(bar->valueForKey("numberOfItems"_ns)->description()->utf8(), "2");
}

// The progress colour follows the tint until one of its own is given, and again once it is null.
TEST(BarItems, TheProgressColourFollowsTheTintUnlessGivenItsOwn) {
    Ref<PAVOProgressView> bar = PAVOProgressView::alloc();
    bar->initWithFrame(CGRect{{0, 0}, {150, 10}});
    // A null colour reads as {0, 0, 0}, which no expectation below uses, so a missing colour fails
    // the test.
    auto rgb = [](UIColor *c) {
        CGFloat r = 0, g = 0, b = 0;
        if (c) c->getRed_green_blue_alpha(&r, &g, &b, nullptr);
        return std::vector<CGFloat>{r, g, b};
    };
    bar->setValue_forKey("0000FF"_ns, "fakeTintColorValue"_ns);
    EXPECT_EQ(rgb(bar->progressTintColor()), (std::vector<CGFloat>{0, 0, 1}));
    bar->setValue_forKey("FF0000"_ns, "fakeProgressTintColorValue"_ns);
    EXPECT_EQ(rgb(bar->progressTintColor()), (std::vector<CGFloat>{1, 0, 0}));
    // The tint was set only once, before the red, so blue coming back shows that the tint was kept
    // while the other colour covered it.
    bar->setValue_forKey(NSNull::null(), "fakeProgressTintColorValue"_ns);
    EXPECT_EQ(rgb(bar->progressTintColor()), (std::vector<CGFloat>{0, 0, 1}));
}

} // namespace bar_items_test
