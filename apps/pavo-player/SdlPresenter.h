// The window on screen: shows the app's window rendering in an SDL window at
// the device profile's size and scale, and turns mouse and keyboard into
// touches, text and keys for the app. SDL itself lives in the window module
// (WindowModule.h), loaded the first time a display is looked for.
#pragma once

#include "WindowModule.h"

#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGImage.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIWindow;

namespace pavo::player {

class SdlPresenter {
  public:
    SdlPresenter() = default;
    ~SdlPresenter();
    SdlPresenter(const SdlPresenter &) = delete;
    SdlPresenter &operator=(const SdlPresenter &) = delete;

    // True when a display can be opened (the window module loads and SDL's
    // video starts); else `why` says why not.
    static bool displayAvailable(std::string *why = nullptr);

    // A window of points × scale pixels, shrunk to fit the display.
    bool open(CGSize points, CGFloat scale, const std::string &title, std::string *error);
    // The device turned: the window takes the new size in points.
    void resize(CGSize points);
    // Shows the picture when it differs from the one shown.
    void present(const CGImageRef &image);
    // What the window shows now, read back from the screen, as a PNG.
    bool screenshot(const std::string &path, std::string *error);
    // Handles the window's pending events, sending input to `window`; false
    // once the window was closed.
    bool pump(UIWindow *window);
    // Called when the close key (Escape) is pressed: the running app closes
    // through the close gesture's path. Unset, Escape is an ordinary key.
    void setCloseKeyHandler(std::function<void()> handler) { closeKey_ = std::move(handler); }
    // What a person does to the window as a whole, for the app's life cycle.
    enum class WindowChange { focusLost, focusGained, minimised, restored };
    void setWindowChangeHandler(std::function<void(WindowChange)> handler) {
        windowChange_ = std::move(handler);
    }
    // Brings the window to the front (an open-URL request came back to it).
    void raise();

    // The close gestures in a window: ctrl+wheel (down: in) or F4 (in) pinch
    // about the pointer, a double click, a quick drag to the right with
    // either button, a held button, F5 shakes.

    // While a script holds the main thread: reads the window's events
    // without handing any to the app, and tells whether one of them closes
    // the app (Escape, or the input of close gesture `gesture`) or the window.
    enum class BusyInput { none, close, quit };
    BusyInput scanWhileBusy(uint64_t gesture);

  private:
    CGPoint toPoints(int x, int y) const;
    // Reads what the window module has into pending_.
    void poll();

    window::Video *video_ = nullptr;
    std::unique_ptr<window::Window> window_;
    // Events read and not yet handled (a busy scan puts them back here).
    std::deque<window::Event> pending_;
    CGSize points_{};
    CGFloat scale_ = 1;
    bool mouseDown_ = false;
    uint8_t mouseButton_ = 0;
    static constexpr int kPinchFinger = 11; // touch ids of a wheel pinch
    void pinch(UIWindow *window, bool in);
    // A button held while the app is busy, for the swipe and the long press.
    bool busyDown_ = false;
    uint32_t busyDownAt_ = 0;
    int busyDownX_ = 0, busyDownY_ = 0;
    std::vector<uint8_t> shown_; // pixels on screen, to skip unchanged frames
    std::function<void()> closeKey_;
    std::function<void(WindowChange)> windowChange_;
};

} // namespace pavo::player
