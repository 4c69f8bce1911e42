// What the first window of a running app shows, read back by pixels: a
// gradient background under a button, a label and a rounded text field.
#include "platform/graphics/CGImage.h"
#include "platform/uikit/UIWindow.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOButton.h"
#include "views/PAVOGradient.h"
#include "views/PAVOLabel.h"
#include "views/PAVOTextField.h"
#include "views/UIView_PAVOViews.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace controls_render_test {

struct RGB {
    int r, g, b;
};

RGB rgbAt(const CGImageRef &image, double x, double y) {
    uint32_t p = pavo::graphics::pixelAt(image, size_t(x), size_t(y));
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

// Pixels of the rect within `tolerance` of the colour on every channel.
int countNear(const CGImageRef &image, CGRect r, RGB c, int tolerance = 50) {
    int n = 0;
    for (double y = r.origin.y; y < r.origin.y + r.size.height; ++y)
        for (double x = r.origin.x; x < r.origin.x + r.size.width; ++x) {
            RGB p = rgbAt(image, x, y);
            if (std::abs(p.r - c.r) < tolerance && std::abs(p.g - c.g) < tolerance &&
                std::abs(p.b - c.b) < tolerance)
                ++n;
        }
    return n;
}

TEST(ControlsRender, FirstWindowShowsItsGradientAndControls) {
    pavo::project::installImageAndColorExtensions();
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame(CGRect{{0, 0}, {200, 200}});
    window->setHidden(NO);
    Ref<UIView> root = UIView::alloc()->initWithFrame(window->bounds());
    window->addSubview(root);

    Ref<PAVOGradient> fade = pavo::objc::cast<PAVOGradient>(PAVOGradient::alloc()->init());
    fade->addColorStopWithColor_atLocation(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1), 0);
    fade->addColorStopWithColor_atLocation(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1), 1);
    fade->setMinPosition({0, 0.5});
    fade->setMaxPosition({1, 0.5});
    UIView_PAVOViews::setBackgroundObject(root, fade);

    Ref<PAVOButton> button = pavo::objc::cast<PAVOButton>(PAVOButton::alloc()->init());
    button->setFrame(CGRect{{50, 20}, {100, 40}});
    button->setTitle("WWW"_ns);
    button->setTintColor(UIColor::whiteColor());
    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    label->setFrame(CGRect{{50, 80}, {100, 40}});
    label->setText("WWW"_ns);
    label->setTextColor(UIColor::colorWithRed_green_blue_alpha(1, 1, 0, 1));
    Ref<PAVOTextField> field = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    field->setFrame(CGRect{{50, 140}, {100, 30}});
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    field->setText("WWW"_ns);
    for (UIView *v : std::initializer_list<UIView *>{button, label, field})
        root->addSubview(v);

    CGImageRef shot = window->snapshotImage(1);
    ASSERT_TRUE(shot);
    // The background runs from red on the left to blue on the right.
    RGB left = rgbAt(shot, 2, 100), right = rgbAt(shot, 197, 100);
    EXPECT_GT(left.r, 200);
    EXPECT_LT(left.b, 60);
    EXPECT_GT(right.b, 200);
    EXPECT_LT(right.r, 60);
    // White title ink on the button, yellow text on the label, black text in the field's white box.
    EXPECT_GT(countNear(shot, CGRect{{50, 20}, {100, 40}}, {255, 255, 255}), 30);
    EXPECT_GT(countNear(shot, CGRect{{50, 80}, {100, 40}}, {255, 255, 0}), 30);
    EXPECT_GT(countNear(shot, CGRect{{52, 142}, {96, 26}}, {255, 255, 255}), 1500);
    EXPECT_GT(countNear(shot, CGRect{{52, 142}, {96, 26}}, {0, 0, 0}), 30);
    // Nothing of the controls outside their frames.
    EXPECT_EQ(countNear(shot, CGRect{{0, 0}, {45, 200}}, {255, 255, 0}), 0);
}

} // namespace controls_render_test
