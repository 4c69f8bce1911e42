// The window module's entry: SDL's video behind the plain interface of
// WindowModule.h.
#include "WindowModule.h"

#include <SDL.h>

#include <algorithm>

namespace pavo::player::window {
namespace {

// Nothing is put between the two parts, so a caller's prefix brings its own colon and space.
std::string sdlError(const char *what) {
    return std::string(what) + SDL_GetError();
}

// Owns its window, renderer and texture. All three stay null until open and present make them, and
// most methods check for that, so a window not yet opened can be asked its size or destroyed.
class SdlWindow final : public Window {
  public:
    ~SdlWindow() override {
        // The reverse of the order of creation: a texture belongs to its renderer and the renderer
        // to its window. The checks cover an open that failed halfway.
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    bool open(int w, int h, const std::string &title, std::string &error) override {
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
            // Too tall or wide for the display: shown smaller.
            const double fit = std::min({1.0, double(usable.w) / w, double(usable.h) / h});
            // One factor for both sides keeps the proportions: 1000 × 2000 on a usable 1920 × 1040
            // gives min(1, 1.92, 0.52) = 0.52, so 520 × 1040. The 1.0 prevents enlarging, and max
            // keeps a very thin side at one pixel.
            w = std::max(1, int(w * fit));
            h = std::max(1, int(h * fit));
        }
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!window_ || !renderer_) {
            error = sdlError("cannot open a window: ");
            return false;
        }
        // SDL delivers SDL_TEXTINPUT only while text input is on; poll makes its text events from
        // those.
        SDL_StartTextInput();
        return true;
    }

    void size(int &w, int &h) const override {
        w = h = 0;
        if (window_) SDL_GetWindowSize(window_, &w, &h);
    }

    void setSize(int w, int h) override {
        if (window_) SDL_SetWindowSize(window_, w, h);
    }

    bool present(const std::uint8_t *argb, int w, int h, std::size_t stride) override {
        if (!renderer_) return false;
        // The texture is kept between frames and made anew only when the picture's size changes.
        // That size is independent of the window's, since draw stretches the texture to fit.
        if (!texture_ || w != textureWidth_ || h != textureHeight_) {
            if (texture_) SDL_DestroyTexture(texture_);
            // Cairo's ARGB32 is a native-endian 32-bit word per pixel, as ARGB8888 is.
            texture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
            // Recorded even when creation failed: the null texture alone makes the next call try
            // again.
            textureWidth_ = w;
            textureHeight_ = h;
            if (!texture_) return false;
        }
        SDL_UpdateTexture(texture_, nullptr, argb, int(stride));
        draw();
        SDL_RenderPresent(renderer_);
        return true;
    }

    bool showsPicture() const override { return renderer_ && texture_; }

    bool readBack(std::vector<std::uint8_t> &argb, int &w, int &h, std::string &error) override {
        // The size comes from the renderer's output, not from the picture last given to present,
        // so the two can differ.
        if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) {
            error = sdlError("cannot read the window: ");
            return false;
        }
        // Drawn again and read before it is presented: after a present the back buffer holds nothing defined.
        draw();
        // Widened before multiplying so the byte count is not computed in int; four bytes a pixel
        // and a row pitch of w * 4 leave no padding.
        argb.assign(std::size_t(w) * std::size_t(h) * 4, 0);
        const int read =
            SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, argb.data(), w * 4);
        SDL_RenderPresent(renderer_);
        if (read != 0) {
            error = sdlError("cannot read the window: ");
            return false;
        }
        return true;
    }

    void raise() override {
        if (window_) SDL_RaiseWindow(window_);
    }

    void mouse(int &x, int &y) const override { SDL_GetMouseState(&x, &y); }

  private:
    // Fills the back buffer only; the caller presents it. The null rectangles stretch the whole
    // texture over the whole output, on opaque black.
    void draw() {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    }

    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    int textureWidth_ = 0, textureHeight_ = 0;
};

// F4 and F5 stand in for the pinch and shake gestures, and the keypad's Enter counts as Return.
Key keyOf(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_ESCAPE: return Key::escape;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return Key::returnKey;
    case SDLK_BACKSPACE: return Key::backspace;
    case SDLK_TAB: return Key::tab;
    case SDLK_F4: return Key::pinch;
    case SDLK_F5: return Key::shake;
    default: return Key::other;
    }
}

// Window events that end up as other are dropped by poll.
Event::Kind windowKind(Uint8 event) {
    switch (event) {
    case SDL_WINDOWEVENT_CLOSE: return Event::Kind::close;
    case SDL_WINDOWEVENT_EXPOSED: return Event::Kind::exposed;
    case SDL_WINDOWEVENT_FOCUS_LOST: return Event::Kind::focusLost;
    case SDL_WINDOWEVENT_FOCUS_GAINED: return Event::Kind::focusGained;
    case SDL_WINDOWEVENT_MINIMIZED: return Event::Kind::minimised;
    case SDL_WINDOWEVENT_RESTORED: return Event::Kind::restored;
    default: return Event::Kind::other;
    }
}

class SdlVideo final : public Video {
  public:
    bool start(std::string &why) override {
        // SDL counts the starts of a subsystem; asking first keeps repeated calls from adding to
        // that count.
        if (SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
        why = SDL_GetError();
        return false;
    }

    std::unique_ptr<Window> makeWindow() override { return std::make_unique<SdlWindow>(); }

    // Empties SDL's queue, appending to out without clearing what it already holds.
    void poll(std::vector<Event> &out) override {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            Event ev;
            ev.time = e.common.timestamp;
            // SDL's modifier state at this moment, taken for mouse and wheel events too, which
            // carry no modifiers of their own.
            ev.ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
            switch (e.type) {
            case SDL_QUIT: ev.kind = Event::Kind::quit; break;
            case SDL_WINDOWEVENT: ev.kind = windowKind(e.window.event); break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // Press and release share one layout in SDL's event union, so only the kind
                // differs.
                ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? Event::Kind::buttonDown : Event::Kind::buttonUp;
                ev.x = e.button.x;
                ev.y = e.button.y;
                ev.button = e.button.button;
                ev.clicks = e.button.clicks;
                break;
            case SDL_MOUSEMOTION:
                ev.kind = Event::Kind::motion;
                ev.x = e.motion.x;
                ev.y = e.motion.y;
                break;
            case SDL_MOUSEWHEEL:
                ev.kind = Event::Kind::wheel;
                ev.wheelY = e.wheel.y;
                break;
            case SDL_TEXTINPUT:
                ev.kind = Event::Kind::text;
                // Copied into the string, because the next SDL_PollEvent overwrites e.
                ev.text = e.text.text;
                break;
            case SDL_KEYDOWN:
                ev.kind = Event::Kind::keyDown;
                ev.key = keyOf(e.key.keysym.sym);
                break;
            default: break;
            }
            // Tests the kind, not the key: a press of a key the player doesn't tell apart still
            // goes out as keyDown with Key::other.
            if (ev.kind != Event::Kind::other) out.push_back(std::move(ev));
        }
    }

    std::uint32_t ticks() const override { return SDL_GetTicks(); }
};

} // namespace
} // namespace pavo::player::window

// C linkage keeps the name unmangled, so it must match kEntrySymbol letter for letter, and default
// visibility lets the loader find it. The static object stays the module's own; callers must not
// delete it.
extern "C" __attribute__((visibility("default"))) pavo::player::window::Video *pavo_window_video_v1() {
    static pavo::player::window::SdlVideo video;
    return &video;
}
