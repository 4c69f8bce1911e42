// What a web view is made with: preferences, the data store, the media
// settings and the user content controller whose named handlers hear what
// pages post. Read once by the web view at creation, as on the platform
// (except handlers, which a controller also hands to views already made).
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"
#include "platform/objc/Protocol.h"

#include <string>
#include <vector>

// Declared only, since WKWebView.h includes this header and including it back would make a cycle.
// The .cpp includes it in full for its calls on views.
class WKUserContentController;
class WKWebView;

// The setters store what they are given: they check no range and notify no view.
class WKPreferences : public NSObject {
    PAVO_OBJC_CLASS(WKPreferences, NSObject)
  public:
    WKPreferences() = default;
    static void registerClass(pavo::objc::ClassBuilder<WKPreferences> &b);
    BOOL javaScriptEnabled() const { return javaScriptEnabled_; }
    void setJavaScriptEnabled(BOOL v) { javaScriptEnabled_ = v; }
    BOOL javaScriptCanOpenWindowsAutomatically() const { return canOpenWindows_; }
    void setJavaScriptCanOpenWindowsAutomatically(BOOL v) { canOpenWindows_ = v; }
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double v) { minimumFontSize_ = v; }

  private:
    BOOL javaScriptEnabled_ = YES;
    BOOL canOpenWindows_ = NO;
    double minimumFontSize_ = 0;
};

// The persistence flag has no setter: it is YES unless nonPersistentDataStore made the object, so
// a store keeps its kind once handed out.
class WKWebsiteDataStore : public NSObject {
    PAVO_OBJC_CLASS(WKWebsiteDataStore, NSObject)
  public:
    WKWebsiteDataStore() = default;
    static void registerClass(pavo::objc::ClassBuilder<WKWebsiteDataStore> &b);
    static Ref<WKWebsiteDataStore> defaultDataStore();
    static Ref<WKWebsiteDataStore> nonPersistentDataStore();
    BOOL isPersistent() const { return persistent_; }

  private:
    BOOL persistent_ = YES;
};

// Filled in by messageWithName_body and without setters, so a handler receives a message it cannot
// alter through this interface.
class WKScriptMessage : public NSObject {
    PAVO_OBJC_CLASS(WKScriptMessage, NSObject)
  public:
    WKScriptMessage() = default;
    static void registerClass(pavo::objc::ClassBuilder<WKScriptMessage> &b);
    static Ref<WKScriptMessage> messageWithName_body(NSString *name, NSObject *body);
    Ref<NSString> name() const { return name_; }
    Ref<NSObject> body() const { return body_; }

  private:
    Ref<NSString> name_;
    Ref<NSObject> body_; // a Foundation value, or nil
};

// Unlike WKNavigationDelegate, whose methods have empty bodies, the method here is pure virtual,
// so a C++ class adopting the protocol must implement it.
class WKScriptMessageHandler : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(WKScriptMessageHandler)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual void userContentController_didReceiveScriptMessage(WKUserContentController *controller,
                                                               WKScriptMessage *message) = 0;
};

// Holds handlers strongly and views weakly. A handler that itself keeps the controller alive
// therefore forms a reference cycle, which lasts until the handler is removed by name.
class WKUserContentController : public NSObject {
    PAVO_OBJC_CLASS(WKUserContentController, NSObject)
  public:
    WKUserContentController() = default;
    static void registerClass(pavo::objc::ClassBuilder<WKUserContentController> &b);

    // Pages may post to `name`; the handler is retained (as on the
    // platform). A name already taken raises NSInvalidArgumentException.
    void addScriptMessageHandler_name(NSObject *handler, NSString *name);
    void removeScriptMessageHandlerForName(NSString *name);
    // The registered names, in the order they were added.
    std::vector<std::string> handlerNames() const;
    // Null when the name is not registered, which is also how the add method tests for a free
    // name. The comparison is exact, including case.
    Ref<NSObject> handlerForName(const std::string &name) const;

    // Views made with this controller, told of handlers added later.
    void attachView(WKWebView *view);

  private:
    // A vector keeps the order of adding, which handlerNames reports. Names are unique because the
    // add method refuses duplicates, so a lookup may stop at the first match.
    std::vector<std::pair<std::string, Ref<NSObject>>> handlers_;
    // Weak, so the controller does not keep its views alive. Entries may have expired and must be
    // locked before use; attachView clears them out.
    std::vector<Weak<WKWebView>> views_;
};

class WKWebViewConfiguration : public NSObject {
    PAVO_OBJC_CLASS(WKWebViewConfiguration, NSObject)
  public:
    WKWebViewConfiguration() = default;
    static void registerClass(pavo::objc::ClassBuilder<WKWebViewConfiguration> &b);
    // Fills in the preferences, controller and data store, which are null until it has run.
    Ref<NSObject> init() override;

    Ref<WKPreferences> preferences() const { return preferences_; }
    void setPreferences(WKPreferences *p) { preferences_ = p; }
    Ref<WKUserContentController> userContentController() const { return content_; }
    // Only swaps the reference: handlers and attached views stay with the previous controller and
    // are not carried over.
    void setUserContentController(WKUserContentController *c) { content_ = c; }
    Ref<WKWebsiteDataStore> websiteDataStore() const { return dataStore_; }
    void setWebsiteDataStore(WKWebsiteDataStore *s) { dataStore_ = s; }
    BOOL suppressesIncrementalRendering() const { return suppressesIncrementalRendering_; }
    void setSuppressesIncrementalRendering(BOOL v) { suppressesIncrementalRendering_ = v; }
    Ref<NSString> applicationNameForUserAgent() const { return applicationName_; }
    void setApplicationNameForUserAgent(NSString *name) { applicationName_ = name; }
    BOOL allowsAirPlayForMediaPlayback() const { return airPlay_; }
    void setAllowsAirPlayForMediaPlayback(BOOL v) { airPlay_ = v; }
    BOOL allowsInlineMediaPlayback() const { return inline_; }
    void setAllowsInlineMediaPlayback(BOOL v) { inline_ = v; }
    BOOL requiresUserActionForMediaPlayback() const { return userAction_; }
    void setRequiresUserActionForMediaPlayback(BOOL v) { userAction_ = v; }
    BOOL allowsPictureInPictureMediaPlayback() const { return pictureInPicture_; }
    void setAllowsPictureInPictureMediaPlayback(BOOL v) { pictureInPicture_ = v; }

  private:
    Ref<WKPreferences> preferences_;
    Ref<WKUserContentController> content_;
    Ref<WKWebsiteDataStore> dataStore_;
    BOOL suppressesIncrementalRendering_ = NO;
    // Not filled in by init, so it stays null until set and readers must allow for that.
    Ref<NSString> applicationName_;
    // Inline playback and the user action start with the same values as their fields in
    // EngineSettings; changing a default in one place only would make the two disagree.
    BOOL airPlay_ = YES, inline_ = NO, userAction_ = YES, pictureInPicture_ = YES;
};
