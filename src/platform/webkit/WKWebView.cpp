/*
 * Puts a web engine behind the view's interface. The initializer copies the configuration into
 * engine settings and makes the engine with this view as its listener; loads, scripts, snapshots
 * and size changes are then passed on to it. In the other direction the engine calls the engineDid
 * methods, which inform the navigation delegate or a script message handler, or store the latest
 * page picture for drawRect. The engine is made last in the initializer, so methods that use it
 * test for null first.
 */
#include "platform/webkit/WKWebView.h"

#include "platform/dispatch/dispatch.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIScreen.h"

PAVO_OBJC_REGISTER(WKWebView)
PAVO_OBJC_REGISTER_PROTOCOL(WKNavigationDelegate)
PAVO_OBJC_REGISTER_PROTOCOL(WKUIDelegate)

void WKNavigationDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The encoding "v@:@@" means a void method with self and the selector, then two objects: the
    // web view and the navigation. The failure methods below carry a third object, the error.
    for (const char *s : {"webView:didStartProvisionalNavigation:", "webView:didCommitNavigation:",
                          "webView:didFinishNavigation:"})
        b.method(SEL(s), "v@:@@", false);
    for (const char *s :
         {"webView:didFailProvisionalNavigation:withError:", "webView:didFailNavigation:withError:"})
        b.method(SEL(s), "v@:@@@", false);
}

void WKUIDelegate::registerProtocol(pavo::objc::ProtocolBuilder &) {}

void WKWebView::registerClass(pavo::objc::ClassBuilder<WKWebView> &b) {
    b.method("initWithFrame:configuration:", &WKWebView::initWithFrame_configuration)
        .readonlyProperty("configuration", &WKWebView::configuration)
        .readonlyProperty("URL", &WKWebView::URL)
        .readonlyProperty("scrollView", &WKWebView::scrollView)
        .property("customUserAgent", &WKWebView::customUserAgent, &WKWebView::setCustomUserAgent)
        .method("loadRequest:", &WKWebView::loadRequest)
        .method("loadFileURL:allowingReadAccessToURL:", &WKWebView::loadFileURL_allowingReadAccessToURL)
        .method("loadHTMLString:baseURL:", &WKWebView::loadHTMLString_baseURL)
        .method("reload", &WKWebView::reload);
}

WKWebView::~WKWebView() = default;

// Supplies a default configuration and goes through the full initializer, so a view made either
// way gets an engine. The local reference keeps the configuration alive during the call.
Ref<UIView> WKWebView::initWithFrame(CGRect frame) {
    Ref<WKWebViewConfiguration> configuration =
        pavo::objc::cast<WKWebViewConfiguration>(WKWebViewConfiguration::alloc()->init());
    return initWithFrame_configuration(frame, configuration.get());
}

Ref<WKWebView> WKWebView::initWithFrame_configuration(CGRect frame, WKWebViewConfiguration *configuration) {
    UIView::initWithFrame(frame);
    configuration_ = configuration;
    // From here on configuration_ is set, and both the code below and
    // engineDidReceiveScriptMessage use it without a null test.
    if (!configuration_)
        configuration_ = pavo::objc::cast<WKWebViewConfiguration>(WKWebViewConfiguration::alloc()->init());
    // Needs the base initializer above to have run, since bounds() supplies the size. The cast is
    // there because initWithFrame returns a plain UIView reference.
    Ref<UIView> scroll = UIScrollView::alloc()->initWithFrame(bounds());
    scrollView_ = Ref<UIScrollView>(dynamic_cast<UIScrollView *>(scroll.get()));
    pavo::webkit::EngineSettings s;
    // Without preferences the engine's own default settings stay in place.
    if (Ref<WKPreferences> p = configuration_->preferences()) {
        s.javaScriptEnabled = p->javaScriptEnabled();
        s.javaScriptCanOpenWindowsAutomatically = p->javaScriptCanOpenWindowsAutomatically();
        s.minimumFontSize = p->minimumFontSize();
    }
    Ref<WKWebsiteDataStore> store = configuration_->websiteDataStore();
    // A missing store counts as persistent; only a store that says otherwise turns this off.
    s.persistentDataStore = !store || store->isPersistent();
    s.suppressesIncrementalRendering = configuration_->suppressesIncrementalRendering();
    if (Ref<NSString> name = configuration_->applicationNameForUserAgent())
        s.applicationNameForUserAgent = name->utf8();
    s.allowsInlineMediaPlayback = configuration_->allowsInlineMediaPlayback();
    s.requiresUserActionForMediaPlayback = configuration_->requiresUserActionForMediaPlayback();
    if (Ref<WKUserContentController> content = configuration_->userContentController()) {
        // Handlers known now travel with the settings. Names reported later arrive through
        // contentControllerAddedHandler, which does nothing until engine_ is set, so this list
        // must be taken before the engine is made.
        s.messageHandlers = content->handlerNames();
        content->attachView(this);
    }
    s.width = frame.size.width;
    s.height = frame.size.height;
    s.scale = UIScreen::mainScreen()->scale();
    engine_ = pavo::webkit::makeEngine(s, this);
    return Ref<WKWebView>(this);
}

Ref<NSURL> WKWebView::URL() const {
    if (!engine_) return nullptr;
    std::string url = engine_->currentURL();
    // An empty address from the engine becomes a null URL, so callers have one case to test for
    // when there is no page.
    return url.empty() ? nullptr : NSURL::URLWithString(NSString::fromUTF8(url));
}

void WKWebView::loadRequest(NSURL *url) {
    if (engine_ && url) engine_->loadURL(url->absoluteString()->utf8());
}

void WKWebView::loadFileURL_allowingReadAccessToURL(NSURL *url, NSURL *readAccessURL) {
    if (!engine_ || !url) return;
    // The page goes to the engine as URL text but the folder as a plain path. Without a folder, or
    // when it has no path, an empty text is passed.
    Ref<NSString> folder = readAccessURL ? readAccessURL->path() : nullptr;
    engine_->loadFileURL(url->absoluteString()->utf8(), folder ? folder->utf8() : "");
}

void WKWebView::loadHTMLString_baseURL(NSString *html, NSURL *baseURL) {
    if (!engine_) return;
    // Null HTML is loaded as an empty text and not ignored, unlike a null URL in loadRequest.
    engine_->loadHTML(html ? html->utf8() : "", baseURL ? baseURL->absoluteString()->utf8() : "");
}

void WKWebView::reload() {
    if (engine_) engine_->reload();
}

void WKWebView::evaluateJavaScript_completionHandler(
    NSString *script, std::function<void(Ref<NSObject>, Ref<NSError>)> completion) {
    if (!engine_) return;
    Weak<WKWebView> weak(this);
    engine_->evaluateJavaScript(
        script ? script->utf8() : "", [completion](Ref<NSObject> result, std::optional<std::string> error) {
            // The script runs even when nobody waits for its result. With a completion, an error
            // is reported with a null result, and a success with a null error.
            if (!completion) return;
            if (error)
                completion(nullptr, NSError::make(NSString::fromUTF8(WKErrorDomain), 4, *error));
            else
                completion(result, nullptr);
        });
}

void WKWebView::takeSnapshotWithConfiguration_completionHandler(
    NSObject *, std::function<void(Ref<UIImage>, Ref<NSError>)> completion) {
    // Without a completion there is nobody to give the picture to, so the engine is not asked.
    if (!completion) return;
    if (!engine_) {
        // The failure is posted to the main queue and not reported directly, so a caller on the
        // main thread gets control back before its completion runs.
        dispatch_async(dispatch_get_main_queue(), [completion] {
            completion(nullptr, NSError::make(NSString::fromUTF8(WKErrorDomain), 1, "No web engine"));
        });
        return;
    }
    engine_->takeSnapshot([completion](CGImageRef picture, double scale, std::optional<std::string> error) {
        // The picture decides the outcome: without one the call has failed, even if the engine
        // gave no error text.
        if (!picture)
            return completion(nullptr, NSError::make(NSString::fromUTF8(WKErrorDomain), 1,
                                                     error.value_or("The snapshot failed")));
        completion(UIImage::imageWithCGImage_scale_orientation(picture, scale, UIImageOrientationUp),
                   nullptr);
    });
}

void WKWebView::drawRect(CGRect) {
    if (!picture_) return;
    // The picture's size is in pixels and the drawing is in points: 750 x 1334 pixels at scale 2
    // fill 375 x 667 points. A scale of zero or less counts as 1, which keeps the divisions valid.
    // The picture is not stretched to the view, so after a resize the old one keeps its size until
    // the engine delivers another.
    const double scale = pictureScale_ > 0 ? pictureScale_ : 1;
    UIImage::imageWithCGImage_scale_orientation(picture_, scale, UIImageOrientationUp)
        ->drawInRect(
            {{0, 0},
             {double(CGImageGetWidth(picture_)) / scale, double(CGImageGetHeight(picture_)) / scale}});
}

// Only the latest picture is kept; drawing waits for the next display pass, so several pictures
// before it cost one draw.
void WKWebView::engineDidDrawPage(const CGImageRef &picture, double scale) {
    picture_ = picture;
    pictureScale_ = scale;
    setNeedsDisplay();
}

void WKWebView::setFrame(CGRect frame) {
    // Must come first, because the scroll view below takes its size from the updated bounds().
    UIView::setFrame(frame);
    if (engine_) engine_->resize(frame.size.width, frame.size.height);
    if (scrollView_) scrollView_->setFrame(bounds());
}

void WKWebView::contentControllerAddedHandler(const std::string &name) {
    if (engine_) engine_->addMessageHandler(name);
}

// The returned pointer is valid only while holder lives, since the view itself holds the delegate
// weakly. Callers therefore declare holder first and keep it through the call. The result is null
// when the delegate is gone or does not implement WKNavigationDelegate.
WKNavigationDelegate *WKWebView::delegate(Ref<NSObject> &holder) const {
    holder = navigationDelegate_.lock();
    return dynamic_cast<WKNavigationDelegate *>(holder.get());
}

void WKWebView::engineDidStartProvisionalNavigation() {
    Ref<NSObject> holder;
    // The delegate may drop the last outside reference to this view during the call; this one
    // keeps the view alive until the method returns. The other engine callbacks that call out do
    // the same.
    Ref<WKWebView> keep(this);
    if (WKNavigationDelegate *d = delegate(holder)) d->webView_didStartProvisionalNavigation(this, nullptr);
}

void WKWebView::engineDidCommitNavigation() {
    Ref<NSObject> holder;
    Ref<WKWebView> keep(this);
    if (WKNavigationDelegate *d = delegate(holder)) d->webView_didCommitNavigation(this, nullptr);
}

void WKWebView::engineDidFinishNavigation() {
    Ref<NSObject> holder;
    Ref<WKWebView> keep(this);
    if (WKNavigationDelegate *d = delegate(holder)) d->webView_didFinishNavigation(this, nullptr);
}

void WKWebView::engineDidFailNavigation(bool provisional, std::optional<std::string> description) {
    Ref<NSObject> holder;
    Ref<WKWebView> keep(this);
    WKNavigationDelegate *d = delegate(holder);
    if (!d) return;
    Ref<NSError> error;
    // Both branches use code 2; without a description the error carries no user info. The
    // provisional flag then only chooses which delegate method receives it.
    if (description)
        error = NSError::make(NSString::fromUTF8(WKErrorDomain), 2, *description);
    else
        error = NSError::errorWithDomain_code_userInfo(NSString::fromUTF8(WKErrorDomain), 2, nullptr);
    if (provisional)
        d->webView_didFailProvisionalNavigation_withError(this, nullptr, error.get());
    else
        d->webView_didFailNavigation_withError(this, nullptr, error.get());
}

void WKWebView::engineDidReceiveScriptMessage(const std::string &name, Ref<NSObject> body) {
    Ref<WKWebView> keep(this);
    Ref<WKUserContentController> content = configuration_->userContentController();
    // The local references keep the controller and the handler alive during the call, even if the
    // handler removes itself while it handles the message.
    Ref<NSObject> handler = content ? content->handlerForName(name) : nullptr;
    // A name no handler holds (removed meanwhile) reaches nobody.
    if (auto *h = dynamic_cast<WKScriptMessageHandler *>(handler.get()))
        h->userContentController_didReceiveScriptMessage(
            content.get(), WKScriptMessage::messageWithName_body(NSString::fromUTF8(name), body.get()).get());
}
