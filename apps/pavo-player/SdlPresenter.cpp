#include "SdlPresenter.h"

#include "FrameWriter.h"

#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pavo::player {

using uikit::TouchPhase;

static_assert(SdlPresenter::kPinchKey == SDLK_F4 && SdlPresenter::kShakeKey == SDLK_F5);

bool SdlPresenter::displayAvailable() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

SdlPresenter::~SdlPresenter() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    // SDL's video stays up until the process ends: quitting it unloads the
    // display libraries it loaded, and the blocks they keep would then be
    // reported as leaks of no library the suppressions can name.
}

bool SdlPresenter::open(CGSize points, CGFloat scale, const std::string &title, std::string *error) {
    if (!displayAvailable()) {
        *error = std::string("cannot open the display: ") + SDL_GetError();
        return false;
    }
    points_ = points;
    scale_ = scale;
    int w = int(points.width * scale + 0.5), h = int(points.height * scale + 0.5);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        // Too tall or wide for the display: shown smaller, touched in points all the same.
        double fit = std::min({1.0, double(usable.w) / w, double(usable.h) / h});
        w = std::max(1, int(w * fit));
        h = std::max(1, int(h * fit));
    }
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!window_ || !renderer_) {
        *error = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    SDL_StartTextInput();
    return true;
}

void SdlPresenter::resize(CGSize points) {
    if (!window_) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    const double shown = points_.width > 0 ? w / points_.width : scale_;
    points_ = points;
    SDL_SetWindowSize(window_, std::max(1, int(points.width * shown + 0.5)),
                      std::max(1, int(points.height * shown + 0.5)));
    shown_.clear();
}

void SdlPresenter::present(const CGImageRef &image) {
    if (!renderer_ || !image || !image->surface()) return;
    std::vector<uint8_t> pixels = pixelsOf(image);
    if (pixels == shown_) return;
    const int w = int(image->width()), h = int(image->height());
    if (!texture_ || w != textureWidth_ || h != textureHeight_) {
        if (texture_) SDL_DestroyTexture(texture_);
        // Cairo's ARGB32 is a native-endian 32-bit word per pixel, as ARGB8888 is.
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        textureWidth_ = w;
        textureHeight_ = h;
        if (!texture_) return;
    }
    SDL_UpdateTexture(texture_, nullptr, pixels.data() + 8, w * 4);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    shown_ = std::move(pixels);
}

bool SdlPresenter::screenshot(const std::string &path, std::string *error) {
    if (!renderer_ || !texture_) {
        *error = "the window shows nothing yet";
        return false;
    }
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) {
        *error = std::string("cannot read the window: ") + SDL_GetError();
        return false;
    }
    // Drawn again and read before it is presented: after a present the back buffer holds nothing defined.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    const int read = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4);
    SDL_RenderPresent(renderer_);
    if (read != 0) {
        *error = std::string("cannot read the window: ") + SDL_GetError();
        return false;
    }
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

CGPoint SdlPresenter::toPoints(int x, int y) const {
    int w = 1, h = 1;
    SDL_GetWindowSize(window_, &w, &h);
    return {x * points_.width / std::max(1, w), y * points_.height / std::max(1, h)};
}

void SdlPresenter::raise() {
    if (window_) SDL_RaiseWindow(window_);
}

void SdlPresenter::pinch(UIWindow *window, bool in) {
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    const CGPoint c = toPoints(mx, my);
    // Two fingers on a level line about the pointer, 120 points apart, moved to 40 (in) or 200 (out).
    const double from = 60, to = in ? 20 : 100;
    uikit::sendTouch(window, kPinchFinger, TouchPhase::began, {c.x - from, c.y});
    uikit::sendTouch(window, kPinchFinger + 1, TouchPhase::began, {c.x + from, c.y});
    double half = from;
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
    // answered and the rest dropped; otherwise everything is put back, to
    // reach the app once its script is done, as a busy device delivers
    // touches late. Put-back events are read again at the next scan.
    SDL_Event e;
    std::vector<SDL_Event> kept;
    BusyInput seen = BusyInput::none;
    auto closes = [&] {
        if (seen == BusyInput::none) seen = BusyInput::close;
    };
    const uint32_t now = SDL_GetTicks();
    busyDown_ = false;
    while (SDL_PollEvent(&e)) {
        kept.push_back(e);
        switch (e.type) {
        case SDL_QUIT: seen = BusyInput::quit; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) seen = BusyInput::quit;
            break;
        case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_ESCAPE && closeKey_) closes();
            if (e.key.keysym.sym == kShakeKey && gesture == 5) closes();
            if (e.key.keysym.sym == kPinchKey && gesture == 1) closes();
            break;
        case SDL_MOUSEWHEEL:
            if ((SDL_GetModState() & KMOD_CTRL) && e.wheel.y < 0 && gesture == 1) closes();
            break;
        case SDL_MOUSEBUTTONDOWN:
            busyDown_ = true;
            busyDownAt_ = e.button.timestamp;
            busyDownX_ = e.button.x;
            busyDownY_ = e.button.y;
            if (e.button.clicks >= 2 && gesture == 2) closes();
            break;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONUP: {
            if (!busyDown_) break;
            const bool up = e.type == SDL_MOUSEBUTTONUP;
            const CGPoint a = toPoints(busyDownX_, busyDownY_);
            const CGPoint b = up ? toPoints(e.button.x, e.button.y) : toPoints(e.motion.x, e.motion.y);
            const uint32_t t = up ? e.button.timestamp : e.motion.timestamp;
            // As the swipe recognizer: 50 points right within half a second, mostly level.
            if (gesture == 3 && b.x - a.x >= 50 && std::abs(b.y - a.y) <= (b.x - a.x) / 2 &&
                t - busyDownAt_ <= 500)
                closes();
            if (up) busyDown_ = false;
            break;
        }
        default: break;
        }
    }
    if (gesture == 4 && busyDown_ && now - busyDownAt_ >= 500) closes();
    if (seen == BusyInput::none && !kept.empty())
        SDL_PeepEvents(kept.data(), int(kept.size()), SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    return seen;
}

bool SdlPresenter::pump(UIWindow *window) {
    SDL_Event e;
    bool open = true;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: open = false; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) shown_.clear();
            if (windowChange_) {
                switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_LOST: windowChange_(WindowChange::focusLost); break;
                case SDL_WINDOWEVENT_FOCUS_GAINED: windowChange_(WindowChange::focusGained); break;
                // Not hidden and shown: the window goes through both while it is first sized.
                case SDL_WINDOWEVENT_MINIMIZED: windowChange_(WindowChange::minimised); break;
                case SDL_WINDOWEVENT_RESTORED: windowChange_(WindowChange::restored); break;
                default: break;
                }
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Either button is a finger: a quick drag to the right with it is a swipe.
            if ((e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT) && window &&
                !mouseDown_) {
                mouseDown_ = true;
                mouseButton_ = e.button.button;
                uikit::sendTouch(window, 1, TouchPhase::began, toPoints(e.button.x, e.button.y));
            }
            break;
        case SDL_MOUSEMOTION:
            if (mouseDown_ && window)
                uikit::sendTouch(window, 1, TouchPhase::moved, toPoints(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == mouseButton_ && mouseDown_) {
                mouseDown_ = false;
                if (window) uikit::sendTouch(window, 1, TouchPhase::ended, toPoints(e.button.x, e.button.y));
            }
            break;
        case SDL_MOUSEWHEEL:
            if ((SDL_GetModState() & KMOD_CTRL) && e.wheel.y != 0 && window) pinch(window, e.wheel.y < 0);
            break;
        case SDL_TEXTINPUT: uikit::sendText(e.text.text); break;
        case SDL_KEYDOWN:
            switch (e.key.keysym.sym) {
            case kShakeKey: uikit::sendShake(); break;
            case kPinchKey:
                if (window) pinch(window, true);
                break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: uikit::sendKey(uikit::Key::returnKey); break;
            case SDLK_BACKSPACE: uikit::sendKey(uikit::Key::backspace); break;
            case SDLK_TAB: uikit::sendKey(uikit::Key::tab); break;
            case SDLK_ESCAPE:
                if (closeKey_)
                    closeKey_();
                else
                    uikit::sendKey(uikit::Key::escape);
                break;
            default: break;
            }
            break;
        default: break;
        }
    }
    return open;
}

} // namespace pavo::player
