// The platform's web view over an engine of ours (WebEngine.h): it keeps the
// configuration it was made with, forwards loads and scripts to the engine,
// and tells its navigation delegate (held weakly) and the user content
// controller's handlers what the engine reports, on the main thread.
// The view draws the latest picture of the page its engine reported, at the
// top left of its bounds in points; before the first one it draws nothing.
#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIView.h"
#include "platform/webkit/WKWebViewConfiguration.h"
#include "platform/webkit/WebEngine.h"

#include <functional>
#include <memory>

class WKNavigationDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(WKNavigationDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual void webView_didStartProvisionalNavigation(WKWebView *, NSObject *) {}
    virtual void webView_didCommitNavigation(WKWebView *, NSObject *) {}
    virtual void webView_didFinishNavigation(WKWebView *, NSObject *) {}
    virtual void webView_didFailProvisionalNavigation_withError(WKWebView *, NSObject *, NSError *) {}
    virtual void webView_didFailNavigation_withError(WKWebView *, NSObject *, NSError *) {}
};

class WKUIDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(WKUIDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
};

// The error domain of engine failures.
inline constexpr const char *WKErrorDomain = "WKErrorDomain";

class WKWebView : public UIView, private pavo::webkit::EngineClient {
    PAVO_OBJC_CLASS(WKWebView, UIView)
  public:
    WKWebView() = default;
    ~WKWebView() override;
    static void registerClass(pavo::objc::ClassBuilder<WKWebView> &b);

    // A new default configuration.
    Ref<UIView> initWithFrame(CGRect frame) override;
    virtual Ref<WKWebView> initWithFrame_configuration(CGRect frame, WKWebViewConfiguration *configuration);

    Ref<WKWebViewConfiguration> configuration() const { return configuration_; }
    Ref<NSObject> navigationDelegate() const { return navigationDelegate_.lock(); }
    void setNavigationDelegate(NSObject *d) { navigationDelegate_ = d; }
    Ref<NSObject> UIDelegate() const { return uiDelegate_.lock(); }
    void setUIDelegate(NSObject *d) { uiDelegate_ = d; }
    Ref<NSString> customUserAgent() const { return customUserAgent_; }
    void setCustomUserAgent(NSString *agent) { customUserAgent_ = agent; }
    Ref<UIScrollView> scrollView() const { return scrollView_; }

    // The address the engine shows; nil before the first navigation.
    Ref<NSURL> URL() const;
    void loadRequest(NSURL *url);
    void loadFileURL_allowingReadAccessToURL(NSURL *url, NSURL *readAccessURL);
    void loadHTMLString_baseURL(NSString *html, NSURL *baseURL);
    void reload();
    // The result as a Foundation value (nil for none) or an error, later on the main queue.
    void evaluateJavaScript_completionHandler(NSString *script,
                                              std::function<void(Ref<NSObject>, Ref<NSError>)> completion);
    // A fresh picture of the page (at the engine's scale), or the engine's error.
    void takeSnapshotWithConfiguration_completionHandler(
        NSObject *configuration, std::function<void(Ref<UIImage>, Ref<NSError>)> completion);

    void setFrame(CGRect frame) override;
    void drawRect(CGRect rect) override;
    // The picture drawn now, and its pixels per point; null before the first.
    const CGImageRef &pagePicture() const { return picture_; }
    double pagePictureScale() const { return pictureScale_; }

    // A handler the content controller gained after the view was made.
    void contentControllerAddedHandler(const std::string &name);

  private:
    void engineDidStartProvisionalNavigation() override;
    void engineDidCommitNavigation() override;
    void engineDidFinishNavigation() override;
    void engineDidFailNavigation(bool provisional, std::optional<std::string> description) override;
    void engineDidReceiveScriptMessage(const std::string &name, Ref<NSObject> body) override;
    void engineDidDrawPage(const CGImageRef &picture, double scale) override;
    WKNavigationDelegate *delegate(Ref<NSObject> &holder) const;

    Ref<WKWebViewConfiguration> configuration_;
    std::unique_ptr<pavo::webkit::WebEngine> engine_; // made at initialisation
    Weak<NSObject> navigationDelegate_, uiDelegate_;
    Ref<NSString> customUserAgent_;
    Ref<UIScrollView> scrollView_;
    CGImageRef picture_;
    double pictureScale_ = 1;
};
