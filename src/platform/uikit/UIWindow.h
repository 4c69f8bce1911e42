// Windows: the top of a view tree, shown on the screen. A window holds a
// root view controller whose view fills it. Every window of the process is
// listed (weakly) for UIApplication's `windows`; one of them is the key window.
#pragma once

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

using UIWindowLevel = CGFloat;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

class UIWindow : public UIView {
    PAVO_OBJC_CLASS(UIWindow, UIView)
  public:
    UIWindow() = default;
    ~UIWindow() override;
    static void registerClass(pavo::objc::ClassBuilder<UIWindow> &b);

    // Windows start hidden, as on the platform.
    Ref<UIView> initWithFrame(CGRect frame) override;

    // Replacing the root takes the old root's view out of the window and puts
    // the new one's in, filling the window; while the window is visible the
    // controllers get their appearance calls.
    Ref<UIViewController> rootViewController() const;
    void setRootViewController(UIViewController *controller);

    UIWindowLevel windowLevel() const { return windowLevel_; }
    void setWindowLevel(UIWindowLevel level) { changeValue("windowLevel", windowLevel_, level); }

    // Shows the window and makes it the key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    BOOL isKeyWindow() const;
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    // The application object.
    Ref<UIResponder> nextResponder() const override;

    // A motion that reaches the window (no first responder took it) goes to
    // the controller shown on top: the root's top-most presented controller.
    void motionBegan_withEvent(UIEventSubtype motion, UIEvent *event) override;
    void motionEnded_withEvent(UIEventSubtype motion, UIEvent *event) override;
    void motionCancelled_withEvent(UIEventSubtype motion, UIEvent *event) override;
    // The root's top-most presented controller, or the root; nil without one.
    Ref<UIViewController> topViewController() const;

    // Lays out and displays what is pending, then renders the window at
    // scale (0: the screen's) into a new image; nil when it has no size.
    CGImageRef snapshotImage(CGFloat scale);

    // Every live window, by level and then in the order made; the key window.
    static std::vector<Ref<UIWindow>> allWindows();
    static Ref<UIWindow> keyWindow();

    void setHidden(BOOL hidden) override;

    // The device profile's safe area, where the window covers the screen.
    UIEdgeInsets safeAreaInsets() const override;

  private:
    void rootAppearance(bool appearing);

    Ref<UIViewController> rootViewController_;
    UIWindowLevel windowLevel_ = UIWindowLevelNormal;
    bool registered_ = false;
    // Set while a motion is handed to a controller, whose own default passes
    // it up the chain back to this window: then it goes on to the application.
    bool forwardingMotion_ = false;
    // Kept between snapshots, which come once a frame: a fresh context of the
    // window's size each time cost more than the drawing itself. Each
    // snapshot's image shares its pixels rather than copying them.
    CGContextRef snapshotContext_;
    CGSize snapshotSize_{};
    CGFloat snapshotScale_ = 0;
};
