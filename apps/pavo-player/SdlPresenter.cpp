/*
 * Draws the app's picture in a desktop window and turns the window's events into touches, text and
 * keys. open() has to succeed first; until then drawing, resizing and raising do nothing. Events
 * pass through one queue, pending_: poll() fills it, pump() empties it into the app in order, and
 * scanWhileBusy() looks through it while a script runs. In the other direction present() skips a
 * picture equal to shown_, which resize() and an exposed event clear to force a redraw.
 */
#include "SdlPresenter.h"

#include "FrameWriter.h"

#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace pavo::player {

using uikit::TouchPhase;
using window::Event;
using window::Key;

bool SdlPresenter::displayAvailable(std::string *why) {
    std::string error;
    window::Video *video = window::video(error);
    if (video && video->start(error)) return true;
    if (why) *why = error;
    return false;
}

SdlPresenter::~SdlPresenter() {
    // SDL's video stays up until the process ends: quitting it unloads the
    // display libraries it loaded, and the blocks they keep would then be
    // reported as leaks of no library the suppressions can name.
}

bool SdlPresenter::open(CGSize points, CGFloat scale, const std::string &title, std::string *error) {
    std::string why;
    if (!displayAvailable(&why)) {
        *error = "cannot open the display: " + why;
        return false;
    }
    video_ = window::video(why);
    points_ = points;
    scale_ = scale;
    window_ = video_->makeWindow();
    const int w = int(points.width * scale + 0.5), h = int(points.height * scale + 0.5);
    if (!window_->open(w, h, title, why)) {
        // video_ stays set after this failure, so a null window_ is what tells the other methods
        // that nothing is open.
        window_.reset();
        *error = why;
        return false;
    }
    return true;
}

void SdlPresenter::resize(CGSize points) {
    if (!window_) return;
    int w = 0, h = 0;
    window_->size(w, h);
    // The window may be smaller than was asked for, so the pixels per point come from its present
    // width, not from scale_. If 320 points show in 480 pixels, the ratio is 1.5, and a turn to
    // 480 by 320 points asks for 720 by 480 pixels.
    const double shown = points_.width > 0 ? w / points_.width : scale_;
    points_ = points;
    window_->setSize(std::max(1, int(points.width * shown + 0.5)),
                     std::max(1, int(points.height * shown + 0.5)));
    // With no pixels remembered, the next present() draws even if the picture is the same.
    shown_.clear();
}

void SdlPresenter::present(const CGImageRef &image) {
    if (!window_ || !image || !image->surface()) return;
    std::vector<uint8_t> pixels = pixelsOf(image);
    if (pixels == shown_) return;
    const int w = int(image->width()), h = int(image->height());
    // The picture's rows start 8 bytes into the buffer, while the comparison above covers the
    // whole of it. A failed present leaves shown_ as it was, so the same picture is tried again at
    // the next call.
    if (!window_->present(pixels.data() + 8, w, h, size_t(w) * 4)) return;
    shown_ = std::move(pixels);
}

// error is written through without a test and must not be null, unlike why in displayAvailable().
bool SdlPresenter::screenshot(const std::string &path, std::string *error) {
    if (!window_ || !window_->showsPicture()) {
        *error = "the window shows nothing yet";
        return false;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    if (!window_->readBack(pixels, w, h, *error)) return false;
    // Native-endian ARGB words are the bitmap layout of premultiplied-first, 32-bit little.
    CGContextRef context = CGBitmapContextCreate(
        pixels.data(), size_t(w), size_t(h), 8, size_t(w) * 4, CGColorSpaceCreateDeviceRGB(),
        kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGImageRef image = context ? CGBitmapContextCreateImage(context) : nullptr;
    if (!image) {
        *error = "cannot make a picture of the window";
        return false;
    }
    return writePNG(image, path, error);
}

void SdlPresenter::poll() {
    if (!video_) return;
    std::vector<Event> read;
    video_->poll(read);
    for (Event &e : read)
        pending_.push_back(std::move(e));
}

CGPoint SdlPresenter::toPoints(int x, int y) const {
    int w = 1, h = 1;
    if (window_) window_->size(w, h);
    // Scales by the window's current size, so a place stays right in a shrunk window: x = 240 in a
    // window 480 pixels wide that shows 320 points is 160. The lower bound of 1 keeps a window of
    // no size from dividing by zero.
    return {x * points_.width / std::max(1, w), y * points_.height / std::max(1, h)};
}

void SdlPresenter::raise() {
    if (window_) window_->raise();
}

void SdlPresenter::pinch(UIWindow *window, bool in) {
    int mx = 0, my = 0;
    if (window_) window_->mouse(mx, my);
    const CGPoint c = toPoints(mx, my);
    // Two fingers on a level line about the pointer, 120 points apart, moved to 40 (in) or 200 (out).
    const double from = 60, to = in ? 20 : 100;
    // The ids 11 and 12 keep these fingers apart from the mouse's touch, id 1, which may be down
    // at the same time.
    uikit::sendTouch(window, kPinchFinger, TouchPhase::began, {c.x - from, c.y});
    uikit::sendTouch(window, kPinchFinger + 1, TouchPhase::began, {c.x + from, c.y});
    double half = from;
    // Half the distance goes 50, 40, 30, 20 for a pinch in and 70, 80, 90, 100 for one out, and
    // the fingers lift at the last of these.
    for (int i = 1; i <= 4; i++) {
        half = from + (to - from) * i / 4;
        uikit::sendTouch(window, kPinchFinger, TouchPhase::moved, {c.x - half, c.y});
        uikit::sendTouch(window, kPinchFinger + 1, TouchPhase::moved, {c.x + half, c.y});
    }
    uikit::sendTouch(window, kPinchFinger, TouchPhase::ended, {c.x - half, c.y});
    uikit::sendTouch(window, kPinchFinger + 1, TouchPhase::ended, {c.x + half, c.y});
}

SdlPresenter::BusyInput SdlPresenter::scanWhileBusy(uint64_t gesture) {
    // Nothing goes to the app now. What closes it (or the window) is
    // answered and the rest dropped; otherwise everything is kept, to
    // reach the app once its script is done, as a busy device delivers
    // touches late. Kept events are read again at the next scan.
    poll();
    BusyInput seen = BusyInput::none;
    auto closes = [&] {
        // A close never replaces a quit already seen, while a quit below overrides a close, so
        // closing the window wins in either order.
        if (seen == BusyInput::none) seen = BusyInput::close;
    };
    // Read after poll(): the hold test below subtracts unsigned times, and a clock value older
    // than the press would wrap to a huge duration.
    const uint32_t now = video_ ? video_->ticks() : 0;
    // Kept events are gone through from the start at each scan, so the press state must be built
    // anew as well.
    busyDown_ = false;
    for (const Event &e : pending_) {
        // The tests below give the gesture numbers their meaning: 1 pinch in, 2 double click, 3
        // swipe right, 4 hold, 5 shake.
        switch (e.kind) {
        case Event::Kind::quit:
        case Event::Kind::close: seen = BusyInput::quit; break;
        case Event::Kind::keyDown:
            if (e.key == Key::escape && closeKey_) closes();
            if (e.key == Key::shake && gesture == 5) closes();
            if (e.key == Key::pinch && gesture == 1) closes();
            break;
        case Event::Kind::wheel:
            if (e.ctrl && e.wheelY < 0 && gesture == 1) closes();
            break;
        case Event::Kind::buttonDown:
            busyDown_ = true;
            busyDownAt_ = e.time;
            busyDownX_ = e.x;
            busyDownY_ = e.y;
            if (e.clicks >= 2 && gesture == 2) closes();
            break;
        case Event::Kind::motion:
        case Event::Kind::buttonUp: {
            if (!busyDown_) break;
            const bool up = e.kind == Event::Kind::buttonUp;
            // Both ends are turned into points so that the limits do not depend on the window's
            // size. From (10, 100) to (70, 120) is 60 across and 20 down, within the 30 allowed,
            // so it closes. Motion counts too, without waiting for the release.
            const CGPoint a = toPoints(busyDownX_, busyDownY_);
            const CGPoint b = toPoints(e.x, e.y);
            // As the swipe recognizer: 50 points right within half a second, mostly level.
            if (gesture == 3 && b.x - a.x >= 50 && std::abs(b.y - a.y) <= (b.x - a.x) / 2 &&
                e.time - busyDownAt_ <= 500)
                closes();
            if (up) busyDown_ = false;
            break;
        }
        default: break;
        }
    }
    // Tested after the loop, because a button held still sends no event: what counts is that the
    // last press has no release in the queue.
    if (gesture == 4 && busyDown_ && now - busyDownAt_ >= 500) closes();
    // This drops the quit or close event too, so pump() will not report it later and the caller
    // must act on the answer.
    if (seen != BusyInput::none) pending_.clear();
    return seen;
}

bool SdlPresenter::pump(UIWindow *window) {
    poll();
    bool open = true;
    while (!pending_.empty()) {
        // Taken off the queue before it is handled: if the input sent below leads to
        // scanWhileBusy(), pending_ can grow or be cleared meanwhile.
        const Event e = std::move(pending_.front());
        pending_.pop_front();
        switch (e.kind) {
        case Event::Kind::quit:
        // The loop goes on, so events queued behind the close are still handled before false is
        // returned.
        case Event::Kind::close: open = false; break;
        case Event::Kind::exposed: shown_.clear(); break;
        // Not hidden and shown: the window goes through both while it is first sized.
        case Event::Kind::focusLost:
            if (windowChange_) windowChange_(WindowChange::focusLost);
            break;
        case Event::Kind::focusGained:
            if (windowChange_) windowChange_(WindowChange::focusGained);
            break;
        case Event::Kind::minimised:
            if (windowChange_) windowChange_(WindowChange::minimised);
            break;
        case Event::Kind::restored:
            if (windowChange_) windowChange_(WindowChange::restored);
            break;
        case Event::Kind::buttonDown:
            // Either button is a finger: a quick drag to the right with it is a swipe.
            if ((e.button == 1 || e.button == 3) && window && !mouseDown_) {
                mouseDown_ = true;
                // The button is remembered because one finger serves both: with the left held, a
                // right press is ignored above and its release does not match below.
                mouseButton_ = uint8_t(e.button);
                uikit::sendTouch(window, 1, TouchPhase::began, toPoints(e.x, e.y));
            }
            break;
        case Event::Kind::motion:
            if (mouseDown_ && window) uikit::sendTouch(window, 1, TouchPhase::moved, toPoints(e.x, e.y));
            break;
        case Event::Kind::buttonUp:
            if (e.button == mouseButton_ && mouseDown_) {
                // Cleared even when there is no window to tell, or later presses would be ignored.
                mouseDown_ = false;
                if (window) uikit::sendTouch(window, 1, TouchPhase::ended, toPoints(e.x, e.y));
            }
            break;
        case Event::Kind::wheel:
            if (e.ctrl && e.wheelY != 0 && window) pinch(window, e.wheelY < 0);
            break;
        case Event::Kind::text: uikit::sendText(e.text); break;
        case Event::Kind::keyDown:
            switch (e.key) {
            case Key::shake: uikit::sendShake(); break;
            case Key::pinch:
                if (window) pinch(window, true);
                break;
            case Key::returnKey: uikit::sendKey(uikit::Key::returnKey); break;
            case Key::backspace: uikit::sendKey(uikit::Key::backspace); break;
            case Key::tab: uikit::sendKey(uikit::Key::tab); break;
            case Key::escape:
                // With a handler set the app never sees Escape; scanWhileBusy() makes the same
                // test, so the key means the same during a script.
                if (closeKey_)
                    closeKey_();
                else
                    uikit::sendKey(uikit::Key::escape);
                break;
            case Key::other: break;
            }
            break;
        case Event::Kind::other: break;
        }
    }
    return open;
}

} // namespace pavo::player
