/*
 * Shows one picture that fills the controller's view, and works out which orientations the player
 * allows. The picture is kept in an image view among the root view's subviews and in no field, so
 * setter and getter both search for it there.
 */
#include "player/PVLaunchImageViewController.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableViewCell.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PVLaunchImageViewController)

namespace {
constexpr NSUInteger kPortraitMask = 1u << 1; // portrait only
}

void PVLaunchImageViewController::registerClass(pavo::objc::ClassBuilder<PVLaunchImageViewController> &b) {
    pavo::objc::hideFromScripts(b.record());
}

void PVLaunchImageViewController::setImage(UIImage *image) {
    UIView *root = view();
    // A second call swaps the picture in the first image view found, so views do not pile up.
    for (const Ref<UIView> &v : root->subviewList())
        if (auto *imageView = dynamic_cast<UITableViewCellImageView *>(v.get())) {
            imageView->setImage(image);
            return;
        }
    Ref<UITableViewCellImageView> imageView = UITableViewCellImageView::alloc();
    imageView->initWithFrame(root->bounds());
    imageView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    imageView->setImage(image);
    root->addSubview(imageView);
}

Ref<UIImage> PVLaunchImageViewController::image() const {
    // Asking for the image must not load the view; until it is loaded the answer is null.
    UIView *root = viewIfLoaded();
    if (!root) return nullptr;
    for (const Ref<UIView> &v : root->subviewList())
        if (auto *imageView = dynamic_cast<UITableViewCellImageView *>(v.get())) return imageView->image();
    return nullptr;
}

NSUInteger PVLaunchImageViewController::playerOrientations() {
    const CGRect b = UIScreen::mainScreen()->bounds();
    const bool pad = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    // Taking the longer side gives the same answer in either rotation: 414 by 736 passes, 375 by
    // 667 gets portrait only.
    if (pad || std::max(b.size.width, b.size.height) == 736)
        return UIInterfaceOrientationMaskAllButUpsideDown;
    return kPortraitMask;
}

NSUInteger PVLaunchImageViewController::supportedInterfaceOrientations() {
    return playerOrientations();
}
