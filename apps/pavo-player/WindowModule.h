// What the window module (pavo-sdl.so, apps/pavo-player/sdl/, SDL's
// libraries, loaded the first time a run or serve looks for a display) and
// the player exchange: plain values only, so the module links none of our
// libraries and a headless run never maps SDL's. Everything is used from the
// main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo::player::window {

// Keys the player tells apart; the rest are `other`.
enum class Key { other, escape, returnKey, backspace, tab, pinch, shake };

// One input or window event, positions in the window's pixels.
struct Event {
    enum class Kind {
        quit,
        close,
        exposed,
        focusLost,
        focusGained,
        minimised,
        restored,
        buttonDown,
        buttonUp,
        motion,
        wheel,
        text,
        keyDown,
        other
    };
    Kind kind = Kind::other;
    std::uint32_t time = 0; // ms since the video started
    int x = 0, y = 0;
    int button = 0; // 1 left, 2 middle, 3 right
    int clicks = 0;
    int wheelY = 0;    // up is positive
    bool ctrl = false; // a control key was held when the event was read
    Key key = Key::other;
    std::string text; // UTF-8
};

class Window {
  public:
    virtual ~Window() = default;
    // A window of width × height pixels, shrunk to fit the display.
    virtual bool open(int width, int height, const std::string &title, std::string &error) = 0;
    virtual void size(int &width, int &height) const = 0;
    virtual void setSize(int width, int height) = 0;
    // Shows native-endian ARGB words (premultiplied), rows stride bytes apart.
    virtual bool present(const std::uint8_t *argb, int width, int height, std::size_t stride) = 0;
    // Whether something was presented yet.
    virtual bool showsPicture() const = 0;
    // The last picture as the screen shows it, drawn again and read back:
    // tightly packed ARGB words.
    virtual bool readBack(std::vector<std::uint8_t> &argb, int &width, int &height, std::string &error) = 0;
    virtual void raise() = 0;
    virtual void mouse(int &x, int &y) const = 0;
};

class Video {
  public:
    virtual ~Video() = default;
    // True when a display can be opened (SDL's video starts); else why not.
    virtual bool start(std::string &why) = 0;
    virtual std::unique_ptr<Window> makeWindow() = 0;
    // The events pending now, in order.
    virtual void poll(std::vector<Event> &out) = 0;
    virtual std::uint32_t ticks() const = 0;
};

// The module's entry point: its video for the process, made on the first call.
inline constexpr const char *kEntrySymbol = "pavo_window_video_v1";
using Entry = Video *(*)();
inline constexpr const char *kModuleName = "sdl"; // pavo-sdl.so

// The player's side: the module's video, loaded on the first call, or null
// with why it cannot be had.
Video *video(std::string &why);

} // namespace pavo::player::window
