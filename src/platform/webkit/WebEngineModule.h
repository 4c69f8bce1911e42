// What the web engine module (src/platform/webkitgtk, loaded the first time a
// web view is made) and the process exchange: plain values only, so the
// module links none of our libraries and the process none of the engine's.
//
// A page calls its client only on the main queue (through the host's
// toMain), after the call that caused it has returned, and never after the
// page has been destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pavo::webkit {

// The settings fixed when a web view is made.
struct EngineSettings {
    bool javaScriptEnabled = true;
    bool javaScriptCanOpenWindowsAutomatically = false;
    double minimumFontSize = 0;
    bool persistentDataStore = true;
    bool suppressesIncrementalRendering = false;
    std::string applicationNameForUserAgent;
    bool allowsInlineMediaPlayback = false;
    bool requiresUserActionForMediaPlayback = true;
    std::vector<std::string> messageHandlers; // names pages may post to
    double width = 240, height = 200;         // points
    double scale = 1;                         // pixels per point of the pictures
};

namespace module {

// A picture of a page: premultiplied ARGB32 in native byte order, rows top first.
struct Pixels {
    std::vector<uint8_t> bytes;
    size_t width = 0, height = 0, stride = 0;
};
using PixelsRef = std::shared_ptr<const Pixels>;

struct Host {
    // Runs a function on the process's main queue, later.
    std::function<void(std::function<void()>)> toMain;
    // The path a file URL names under the folder (a path); empty when it is
    // no file URL or reaches outside.
    std::function<std::string(const std::string &url, const std::string &folder)> fileURLPathInside;
};

class PageClient {
  public:
    virtual ~PageClient() = default;
    virtual void pageDidStartProvisionalNavigation() = 0;
    virtual void pageDidCommitNavigation() = 0;
    virtual void pageDidFinishNavigation() = 0;
    virtual void pageDidFailNavigation(bool provisional, std::optional<std::string> description) = 0;
    // A post to a registered handler; the body as JSON ("" for undefined and null).
    virtual void pageDidReceiveScriptMessage(const std::string &name, const std::string &json) = 0;
    virtual void pageDidDraw(PixelsRef picture, double scale) = 0;
};

// A result as JSON ("" for undefined and null), or an error description.
using ScriptAnswer = std::function<void(std::string json, std::optional<std::string> error)>;
using PixelsAnswer = std::function<void(PixelsRef picture, double scale, std::optional<std::string> error)>;

class Page {
  public:
    virtual ~Page() = default;
    virtual void loadURL(const std::string &url) = 0;
    virtual void loadFileURL(const std::string &url, const std::string &readAccessFolder) = 0;
    virtual void loadHTML(const std::string &html, const std::string &baseURL) = 0;
    virtual void reload() = 0;
    virtual std::string currentURL() const = 0;
    virtual void evaluateJavaScript(const std::string &script, ScriptAnswer answer) = 0;
    virtual void addMessageHandler(const std::string &name) = 0;
    virtual void resize(double width, double height) = 0;
    virtual void takeSnapshot(PixelsAnswer answer) = 0;
};

class Engine {
  public:
    virtual ~Engine() = default;
    // Why the engine cannot run (no display), or empty when it can.
    virtual std::string failure() const = 0;
    virtual std::unique_ptr<Page> makePage(const EngineSettings &settings, PageClient *client) = 0;
};

// The module's entry point: its engine for the process, made on the first call.
inline constexpr const char *kEntrySymbol = "pavo_web_engine_v1";
using Entry = Engine *(*)(const Host *host);

} // namespace module
} // namespace pavo::webkit
