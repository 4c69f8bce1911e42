// The default engine: the WebKitGTK module (src/platform/webkitgtk), loaded
// with the first web view the process makes, so a project without one never
// maps GTK and WebKit. Its pages report plain values on the main queue; this
// side turns them into Foundation values and images for the client. Without
// a display the module is not loaded at all.
#include "platform/webkit/WebEngine.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/modules/EngineModule.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace pavo::webkit {
namespace {

// Turns a script's JSON result into a Foundation value. The module sends an empty string for
// JavaScript undefined and null, so both reach the client as a null object with no error.
Ref<NSObject> fromJSON(const std::string &json) {
    if (json.empty() || json == "undefined" || json == "null") return nullptr;
    // Scripts often yield bare values: a result of 42 arrives as the text "42", which is neither
    // an array nor an object and parses only with fragments allowed.
    return NSJSONSerialization::JSONObjectWithData_options(NSData::fromBytes(json).get(),
                                                           NSJSONReadingFragmentsAllowed);
}

CGImageRef imageOf(const module::PixelsRef &pixels) {
    if (!pixels || pixels->bytes.empty()) return nullptr;
    return pavo::graphics::imageFromARGB32(pixels->bytes.data(), pixels->width, pixels->height,
                                           pixels->stride);
}

// The module's engine, or why there is none; looked for once.
module::Engine *loadedEngine(std::string &why) {
    static std::once_flag once;
    static module::Engine *engine = nullptr;
    static std::string failure;
    // One attempt serves the whole process and its outcome is kept, so a display variable set
    // after a failed attempt changes nothing.
    std::call_once(once, [] {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            failure = "no display to run on";
            return;
        }
        auto entry = reinterpret_cast<module::Entry>(
            pavo::modules::moduleEntry("webkitgtk", module::kEntrySymbol, failure));
        if (!entry) return;
        // The module gets the main queue and the file URL check through these two callbacks.
        static const module::Host host{
            [](std::function<void()> fn) { dispatch_async(dispatch_get_main_queue(), std::move(fn)); },
            [](const std::string &url, const std::string &folder) { return fileURLPathInside(url, folder); }};
        engine = entry(&host);
        if (!engine) failure = "the web engine module did not start";
    });
    why = failure;
    return engine;
}

// Forwards each call to the module's page and passes the page's events on to the client. When no
// page could be made, the object still works as an engine: loads, scripts and snapshots answer
// with failure_, always from a later main queue turn and never inside the call itself.
class ModuleEngine final : public WebEngine, module::PageClient {
  public:
    ModuleEngine(const EngineSettings &settings, EngineClient *client)
        : client_(client), alive_(std::make_shared<bool>(true)) {
        std::string why;
        if (module::Engine *engine = loadedEngine(why)) {
            // The first call here starts the GTK thread and blocks until GTK has initialised or
            // failed. An empty text means it runs, and only then is a page made.
            why = engine->failure();
            if (why.empty()) page_ = engine->makePage(settings, this);
        }
        if (!page_) failure_ = "No web engine: " + why;
    }
    ~ModuleEngine() override {
        *alive_ = false;
        page_.reset();
    }

    void loadURL(const std::string &url) override {
        if (page_) return page_->loadURL(url);
        failNavigation();
    }
    void loadFileURL(const std::string &url, const std::string &readAccessFolder) override {
        if (page_) return page_->loadFileURL(url, readAccessFolder);
        failNavigation();
    }
    void loadHTML(const std::string &html, const std::string &baseURL) override {
        if (page_) return page_->loadHTML(html, baseURL);
        failNavigation();
    }
    void reload() override {
        if (page_) return page_->reload();
        failNavigation();
    }
    // The address comes with load events, so right after loadURL this still gives the previous
    // one, or an empty string before the first event.
    std::string currentURL() const override { return page_ ? page_->currentURL() : ""; }
    void evaluateJavaScript(const std::string &script, ScriptCompletion completion) override {
        if (!page_) {
            later([this, completion] { completion(nullptr, failure_); });
            return;
        }
        // Captures only the completion, not this. The module drops the answer if the page has gone
        // by then, so a completion may never run.
        page_->evaluateJavaScript(script, [completion](std::string json, std::optional<std::string> error) {
            if (error)
                completion(nullptr, error);
            else
                completion(fromJSON(json), std::nullopt);
        });
    }
    void addMessageHandler(const std::string &name) override {
        if (page_) page_->addMessageHandler(name);
    }
    // A size change is no navigation: without an engine there is nothing to tell.
    void resize(double width, double height) override {
        if (page_) page_->resize(width, height);
    }
    void takeSnapshot(SnapshotCompletion completion) override {
        if (!completion) return;
        if (!page_) {
            // Scale 1 is only a placeholder beside the null image.
            later([this, completion] { completion(nullptr, 1, failure_); });
            return;
        }
        page_->takeSnapshot(
            [completion](module::PixelsRef pixels, double scale, std::optional<std::string> error) {
                completion(imageOf(pixels), scale, error);
            });
    }

  private:
    void pageDidStartProvisionalNavigation() override { client_->engineDidStartProvisionalNavigation(); }
    void pageDidCommitNavigation() override { client_->engineDidCommitNavigation(); }
    void pageDidFinishNavigation() override { client_->engineDidFinishNavigation(); }
    void pageDidFailNavigation(bool provisional, std::optional<std::string> description) override {
        client_->engineDidFailNavigation(provisional, std::move(description));
    }
    void pageDidReceiveScriptMessage(const std::string &name, const std::string &json) override {
        client_->engineDidReceiveScriptMessage(name, fromJSON(json));
    }
    void pageDidDraw(module::PixelsRef picture, double scale) override {
        // A picture without pixels is dropped here, whereas takeSnapshot hands its null image on
        // together with the error.
        if (CGImageRef image = imageOf(picture)) client_->engineDidDrawPage(image, scale);
    }

    // Later on the main queue, unless this engine has gone by then.
    void later(std::function<void()> fn) {
        // The block shares ownership of the flag, so it can read it after the engine is gone. The
        // flag is a plain bool, which relies on the engine being destroyed on the main queue too.
        dispatch_async(dispatch_get_main_queue(), [alive = alive_, fn = std::move(fn)] {
            if (*alive) fn();
        });
    }
    void failNavigation() {
        // Reported as provisional because nothing was committed; no start event comes before it.
        later([this] { client_->engineDidFailNavigation(true, failure_); });
    }

    // Not owned, and used without a null check: it must outlive this engine.
    EngineClient *client_;
    std::shared_ptr<bool> alive_;
    std::unique_ptr<module::Page> page_;
    std::string failure_;
};

} // namespace

// Returns an engine even when the module could not load; the caller learns of that from the first
// load, script or snapshot.
std::unique_ptr<WebEngine> makeWebKitGTKEngine(const EngineSettings &settings, EngineClient *client) {
    return std::make_unique<ModuleEngine>(settings, client);
}

} // namespace pavo::webkit
