// What draws and runs web pages behind WKWebView: an interface of our own, so
// the view and the rules scripts see do not depend on one engine, and tests of
// those rules run with an engine of their own.
//
// An engine calls its client only on the main queue, after the call that
// caused it has returned. The default factory makes the WebKitGTK engine, a
// module loaded with the first web view (WebEngineModule.h), which needs a
// display; without one every load fails with the error "No web engine: <reason>".
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/graphics/CGImage.h"
#include "platform/objc/NSObject.h"
#include "platform/webkit/WebEngineModule.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pavo::webkit {

class EngineClient {
  public:
    virtual ~EngineClient() = default;
    virtual void engineDidStartProvisionalNavigation() = 0;
    virtual void engineDidCommitNavigation() = 0;
    virtual void engineDidFinishNavigation() = 0;
    // A failure before or after the commit; the description may be absent.
    virtual void engineDidFailNavigation(bool provisional, std::optional<std::string> description) = 0;
    // A page posted to a registered handler; the body as a Foundation value.
    virtual void engineDidReceiveScriptMessage(const std::string &name, Ref<NSObject> body) = 0;
    // What the page shows now: pixels at `scale` per point, top row first.
    virtual void engineDidDrawPage(const CGImageRef &picture, double scale) {
        (void)picture;
        (void)scale;
    }
};

// A JavaScript result: a Foundation value (nil for undefined and null), or
// an error description.
using ScriptCompletion = std::function<void(Ref<NSObject> result, std::optional<std::string> error)>;
// A picture of the page taken on request (pixels at `scale` per point), or
// why there is none.
using SnapshotCompletion =
    std::function<void(CGImageRef picture, double scale, std::optional<std::string> error)>;

class WebEngine {
  public:
    virtual ~WebEngine() = default;
    virtual void loadURL(const std::string &url) = 0;
    // A file URL; the page may read files only under the folder (a path).
    virtual void loadFileURL(const std::string &url, const std::string &readAccessFolder) = 0;
    virtual void loadHTML(const std::string &html, const std::string &baseURL) = 0;
    virtual void reload() = 0;
    // The address shown ("" before the first load).
    virtual std::string currentURL() const = 0;
    virtual void evaluateJavaScript(const std::string &script, ScriptCompletion completion) = 0;
    virtual void addMessageHandler(const std::string &name) = 0;
    virtual void resize(double width, double height) = 0;
    // A fresh picture of what the page shows, later on the main queue. An
    // engine that draws nothing answers an error.
    virtual void takeSnapshot(SnapshotCompletion completion);
};

using EngineFactory =
    std::function<std::unique_ptr<WebEngine>(const EngineSettings &settings, EngineClient *client)>;
// The process's factory (a documented singleton: tests set their own).
// Passing an empty function puts the default back.
void setEngineFactory(EngineFactory factory);
std::unique_ptr<WebEngine> makeEngine(const EngineSettings &settings, EngineClient *client);
// The WebKitGTK engine, or one whose every load fails when it cannot start.
std::unique_ptr<WebEngine> makeWebKitGTKEngine(const EngineSettings &settings, EngineClient *client);

// The path of a file URL when it names a file or folder under `folder` (both
// made canonical, links resolved, percent escapes decoded first); empty when
// it is no file URL, or reaches outside.
std::string fileURLPathInside(const std::string &url, const std::string &folder);
// A path turned into a file URL, every byte but unreserved ones and '/' escaped.
std::string fileURLForPath(const std::string &path);
// Percent escapes decoded; empty when an escape is malformed or decodes to NUL.
std::optional<std::string> percentDecoded(const std::string &text);

} // namespace pavo::webkit
