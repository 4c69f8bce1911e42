// The script-facing web view: a WKWebView a project places like any control.
// It loads an address, a file of the project's assets or an asset by name,
// or HTML text (Markdown too, wrapped in a minimal page), runs JavaScript for
// scripts with a success and a failure closure, hands page messages to
// script methods and reports navigation as "DidStart", "DidStartReceiving",
// "DidFinish" and "DidFail".
//
// Page messages: each method the script class itself defines in bytecode
// (not its superclasses') is a message handler of that name, registered when
// the runtime instance is set. A project may narrow them with the stored key
// "messageHandlers" (names as a list or as text separated by commas or
// spaces): then only those names are registered.
//
// Files stay in their place:
// - Files come only from the project's assets folder: an address, an asset
//   or a file URL that resolves outside it (links, "..", percent-encoded
//   forms included) is refused with "DidFail", and the engine refuses file
//   navigations outside the folder a load allowed.
// HTML text and reloads load at the next drawing pass, so changes made
// together load once.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge_closure_value.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/webkit/WKWebView.h"

#include <mutex>
#include <set>
#include <string>

class PAVOWebView : public WKWebView,
                    public WKNavigationDelegate,
                    public WKUIDelegate,
                    public WKScriptMessageHandler,
                    public PAVORuntimeInstanceProtocol,
                    public PAVOIntrospection,
                    public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOWebView, WKWebView)
  public:
    PAVOWebView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOWebView> &b);

    static SEL classInitSelector() { return SEL("initWithConfigurationParameters:"); }
    static Ref<NSArray> classInitArgsProperties();
    // A new dictionary each time: the frame, "urlString", "htmlFix" and
    // "configurationDictionary" with the ten configuration keys.
    static Ref<NSMutableDictionary> defaultProperties();
    // The page shown when a project stores none.
    static constexpr const char *kDefaultPage = "about:blank";

    Ref<NSObject> init() override;
    Ref<WKWebView> initWithFrame_configuration(CGRect frame, WKWebViewConfiguration *configuration) override;
    // The configuration keys present are applied; the view is 240 × 200.
    Ref<PAVOWebView> initWithConfigurationParameters(NSDictionary *parameters);
    void initialSetup();

    Ref<NSString> urlString() const;
    void setUrlString(NSString *address);
    Ref<NSString> html() const { return htmlString_; }
    void setHtml(NSString *html);
    Ref<NSObject> loadHTMLString_baseURLString(NSString *html, NSString *base);
    void reset();
    void setNeedsToReload();
    BOOL isShowingHtml() const;
    void runJavaScript_onSuccessClosure_onFailureClosure(NSString *script, brindle_closure_t *success,
                                                         brindle_closure_t *failure);
    void takeSnapshot();
    void loadRemoteURL(NSString *address);
    void loadLocalURL(NSURL *url);

    // The names pages may post to now.
    std::set<std::string> registeredHandlers() const { return registered_; }
    BOOL needsToUpdateHtml() const { return needsToUpdateHtml_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void drawRect(CGRect rect) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    // WKNavigationDelegate
    void webView_didStartProvisionalNavigation(WKWebView *, NSObject *) override;
    void webView_didCommitNavigation(WKWebView *, NSObject *) override;
    void webView_didFinishNavigation(WKWebView *, NSObject *) override;
    void webView_didFailProvisionalNavigation_withError(WKWebView *, NSObject *, NSError *error) override;
    void webView_didFailNavigation_withError(WKWebView *, NSObject *, NSError *error) override;
    // WKScriptMessageHandler
    void userContentController_didReceiveScriptMessage(WKUserContentController *,
                                                       WKScriptMessage *message) override;

  private:
    void updateHtml();
    void markHtml();
    void registerHandlers();
    void fireDidFail(NSString *description);
    // The assets folder of the running project, or "".
    std::string assetsFolder() const;
    // The file path of a URL or path inside the assets folder, or "".
    std::string insideAssets(const std::string &fileURL) const;

    Ref<NSDictionary> conf_;
    Ref<NSString> htmlString_;
    BOOL htmlMarkdown_ = NO;
    Ref<NSString> htmlBaseUrl_;
    BOOL htmlFix_ = NO;
    BOOL needsToUpdateHtml_ = NO;
    BOOL needsToReload_ = NO;
    std::set<std::string> marked_;     // what the project lets pages post to
    BOOL marking_ = NO;                // the project stored "messageHandlers"
    std::set<std::string> registered_; // names given to the content controller
    Ref<NSObject> messageProxy_;       // the controller's handler; holds this view weakly
    mutable std::mutex runtimeLock_;   // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
