// The platform image view: placement by content mode, the highlighted image,
// animation frames on the clock with their repeat count, template images in
// the tint, and what a window shows of it.
#include "image_pixels.h"

#include "platform/dispatch/run_loop.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIWindow.h"

#include "platform/graphics/ImageIO.h"

#include <filesystem>
#include <fstream>

namespace image_view_test {

using namespace pixels;

Ref<UIImage> solid(uint32_t argb, size_t w = 4, size_t h = 4) {
    return UIImage::imageWithCGImage(makeImage(w, h, [argb](size_t, size_t) { return argb; }));
}

// Each mode places a 40 x 20 picture in a 100 x 100 view as the platform does.
TEST(ImageView, ContentModesPlaceThePicture) {
    struct Case {
        UIViewContentMode mode;
        CGRect expected;
    };
    const CGRect b{{0, 0}, {100, 100}};
    for (Case c :
         {Case{UIViewContentModeScaleToFill, b}, Case{UIViewContentModeScaleAspectFit, {{0, 25}, {100, 50}}},
          Case{UIViewContentModeScaleAspectFill, {{-50, 0}, {200, 100}}},
          Case{UIViewContentModeCenter, {{30, 40}, {40, 20}}},
          Case{UIViewContentModeTop, {{30, 0}, {40, 20}}},
          Case{UIViewContentModeBottomRight, {{60, 80}, {40, 20}}},
          Case{UIViewContentModeLeft, {{0, 40}, {40, 20}}},
          Case{UIViewContentModeTopRight, {{60, 0}, {40, 20}}}}) {
        CGRect r = UIImageView::rectForContentMode(c.mode, CGSize{40, 20}, b);
        EXPECT_TRUE(CGRectEqualToRect(r, c.expected)) << int(c.mode);
    }
    // No picture, nothing placed.
    EXPECT_EQ(UIImageView::rectForContentMode(UIViewContentModeScaleAspectFit, CGSizeZero, b).size.width, 0);
}

class ImageViewClock : public ::testing::Test {
  protected:
    void SetUp() override { pavo::dispatch::useVirtualClock(); }
    void advance(double seconds) {
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds));
    }
};

// Three frames over 0.3 s: each shows for its tenth of a second, the cycle
// runs twice for a repeat count of 2 and the view then shows its image again.
TEST_F(ImageViewClock, AnimationFramesFollowTheClockAndStopAfterTheirCycles) {
    Ref<UIImageView> view = UIImageView::alloc()->initWithImage(solid(kWhite));
    Ref<UIImage> frames[3] = {solid(kRed), solid(kGreen), solid(kBlue)};
    view->setAnimationImages(NSArray::arrayWithObjects({frames[0], frames[1], frames[2]}));
    view->setAnimationDuration(0.3);
    view->setAnimationRepeatCount(2);
    view->startAnimating();
    ASSERT_TRUE(view->isAnimating());
    std::vector<UIImage *> seen;
    for (int step = 0; step < 6; ++step) {
        seen.push_back(view->displayedImage().get());
        advance(0.1);
    }
    EXPECT_EQ(seen,
              (std::vector<UIImage *>{frames[0], frames[1], frames[2], frames[0], frames[1], frames[2]}));
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->displayedImage(), view->image());
    // Without a duration the platform's 30 frames a second hold; no images, no animation.
    view->setAnimationRepeatCount(0);
    view->setAnimationDuration(-4);
    view->startAnimating();
    advance(1.0 / 30);
    EXPECT_EQ(view->displayedImage().get(), frames[1].get());
    view->setAnimationImages(nullptr);
    EXPECT_FALSE(view->isAnimating());
    view->startAnimating();
    EXPECT_FALSE(view->isAnimating());
}

// Highlighted, the view shows its highlighted image and animates its highlighted frames only.
TEST_F(ImageViewClock, HighlightedStateHasItsOwnImages) {
    Ref<UIImageView> view =
        UIImageView::alloc()->initWithImage_highlightedImage(solid(kRed, 8, 6), solid(kGreen));
    EXPECT_EQ(view->frame().size.width, 8);
    EXPECT_EQ(view->frame().size.height, 6);
    EXPECT_FALSE(view->isUserInteractionEnabled());
    EXPECT_EQ(view->displayedImage(), view->image());
    view->setHighlighted(YES);
    EXPECT_EQ(view->displayedImage(), view->highlightedImage());
    view->setAnimationImages(NSArray::arrayWithObjects({solid(kBlue).get(), solid(kBlue).get()}));
    view->startAnimating();
    EXPECT_FALSE(view->isAnimating()); // no highlighted frames
    EXPECT_EQ(view->intrinsicContentSize().width, 4);
}

// In a window: an aspect-fit picture with bands of the background beside it,
// and a template image drawn in the tint.
TEST(ImageView, AWindowShowsThePictureWhereItsModePutsIt) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {120, 60}});
    window->setBackgroundColor(UIColor::whiteColor());
    window->setHidden(NO);
    Ref<UIImageView> fit = UIImageView::alloc()->initWithImage(UIImage::imageWithCGImage(quadrants(20, 20)));
    fit->setFrame(CGRect{{0, 0}, {60, 40}});
    fit->setContentMode(UIViewContentModeScaleAspectFit);
    Ref<UIImageView> tinted = UIImageView::alloc()->initWithImage(
        solid(0xFF000000, 10, 10)->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate));
    tinted->setFrame(CGRect{{70, 10}, {40, 40}});
    tinted->setTintColor(UIColor::redColor());
    window->addSubview(fit);
    window->addSubview(tinted);
    CGImageRef shot = window->snapshotImage(2);
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(PAVO_BINARY_DIR "/render-results");
    std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
    std::ofstream(PAVO_BINARY_DIR "/render-results/image_view.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    // The 40 x 40 picture sits in the middle of the 60 x 40 view: white bands of 10 points each side.
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 5, 2 * 20), kWhite);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 15, 2 * 10), kRed);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 45, 2 * 10), kGreen);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 15, 2 * 30), kBlue);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 55, 2 * 20), kWhite);
    EXPECT_EQ(pavo::graphics::pixelAt(shot, 2 * 90, 2 * 30), kRed);
}

} // namespace image_view_test
