// What the container tests share: a window on the virtual clock, screens
// that log their appearance calls and fill themselves with one colour,
// taps through the input layer, and snapshots read by pixel (written as PNG
// under the build folder, to be looked at).
#pragma once

#include "image_pixels.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSData.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace containers_support {

using Log = std::vector<std::string>;

class Page : public UIViewController {
    PAVO_OBJC_CLASS(Page, UIViewController)
  public:
    Log *log = nullptr;
    std::string name;
    Ref<UIColor> colour;
    static void registerClass(pavo::objc::ClassBuilder<Page> &) {}
    void note(const char *what) {
        if (log) log->push_back(name + ":" + what);
    }
    void viewDidLoad() override {
        if (colour) view()->setBackgroundColor(colour);
    }
    void viewWillAppear(BOOL) override { note("willAppear"); }
    void viewDidAppear(BOOL) override { note("didAppear"); }
    void viewWillDisappear(BOOL) override { note("willDisappear"); }
    void viewDidDisappear(BOOL) override { note("didDisappear"); }
};

class ContainerTest : public ::testing::Test {
  protected:
    Log log;
    Ref<UIWindow> window;
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame(UIScreen::mainScreen()->bounds());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        window->setHidden(YES);
        idle();
        pavo::uikit::resetInputState();
    }
    Ref<Page> page(const char *name, Ref<UIColor> colour) {
        Ref<Page> p = Page::alloc();
        p->log = &log;
        p->name = name;
        p->colour = colour;
        p->setTitle(NSString::fromUTF8(name));
        return p;
    }
    void show(UIViewController *root) {
        window->setRootViewController(root);
        idle();
        log.clear();
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window, 1, pavo::uikit::TouchPhase::began, p);
        pavo::uikit::sendTouch(window, 1, pavo::uikit::TouchPhase::ended, p);
        idle();
    }
    // The window at the screen's scale; also written as PNG into render-results/containers.
    CGImageRef snapshot(const std::string &name) {
        CGImageRef image = window->snapshotImage(0);
        std::filesystem::path dir = std::filesystem::path(PAVO_BINARY_DIR) / "render-results" / "containers";
        std::filesystem::create_directories(dir);
        Ref<UIImage> ui = UIImage::imageWithCGImage(image);
        if (Ref<NSData> png = UIImagePNGRepresentation(ui))
            png->writeToFile_atomically(NSString::fromUTF8((dir / (name + ".png")).string()), YES);
        return image;
    }
    // The pixel at a point (in points) of a snapshot taken at the screen's scale.
    static uint32_t pixel(const CGImageRef &image, CGFloat x, CGFloat y) {
        const CGFloat s = UIScreen::mainScreen()->scale();
        return pixels::at(image, size_t(x * s), size_t(y * s));
    }
    static int red(uint32_t p) { return int((p >> 16) & 0xFF); }
    static int green(uint32_t p) { return int((p >> 8) & 0xFF); }
    static int blue(uint32_t p) { return int(p & 0xFF); }
};

} // namespace containers_support
