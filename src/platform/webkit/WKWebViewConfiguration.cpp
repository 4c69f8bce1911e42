/*
 * Exposes the configuration classes to Objective-C under their selector names and implements the
 * methods that do more than store a value. The content controller keeps a list of named handlers
 * and a list of weakly held views: adding a handler stores it, then passes its name to each view
 * still alive. Views enter that list through attachView, so one that was not attached hears
 * nothing of later handlers.
 */
#include "platform/webkit/WKWebViewConfiguration.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/webkit/WKWebView.h"

#include <algorithm>

PAVO_OBJC_REGISTER(WKPreferences)
PAVO_OBJC_REGISTER(WKWebsiteDataStore)
PAVO_OBJC_REGISTER(WKScriptMessage)
PAVO_OBJC_REGISTER(WKUserContentController)
PAVO_OBJC_REGISTER(WKWebViewConfiguration)
PAVO_OBJC_REGISTER_PROTOCOL(WKScriptMessageHandler)

void WKPreferences::registerClass(pavo::objc::ClassBuilder<WKPreferences> &b) {
    b.property("javaScriptEnabled", &WKPreferences::javaScriptEnabled, &WKPreferences::setJavaScriptEnabled)
        .property("javaScriptCanOpenWindowsAutomatically",
                  &WKPreferences::javaScriptCanOpenWindowsAutomatically,
                  &WKPreferences::setJavaScriptCanOpenWindowsAutomatically)
        .property("minimumFontSize", &WKPreferences::minimumFontSize, &WKPreferences::setMinimumFontSize);
}

void WKWebsiteDataStore::registerClass(pavo::objc::ClassBuilder<WKWebsiteDataStore> &b) {
    // The attribute GisPersistent follows the Objective-C property encoding: G names a custom
    // getter, so the property is persistent while its getter is isPersistent.
    b.classMethod("defaultDataStore", &WKWebsiteDataStore::defaultDataStore)
        .classMethod("nonPersistentDataStore", &WKWebsiteDataStore::nonPersistentDataStore)
        .readonlyProperty("persistent", &WKWebsiteDataStore::isPersistent, "GisPersistent");
}

Ref<WKWebsiteDataStore> WKWebsiteDataStore::defaultDataStore() {
    // The function-local static is built once, even with several threads calling, and its Ref
    // keeps the store alive, so callers share one object.
    static const Ref<WKWebsiteDataStore> store = alloc();
    return store;
}

Ref<WKWebsiteDataStore> WKWebsiteDataStore::nonPersistentDataStore() {
    Ref<WKWebsiteDataStore> store = alloc();
    // The flag is set before the store is handed out; each call makes a new store, so this never
    // touches the shared default one.
    store->persistent_ = NO;
    return store;
}

void WKScriptMessage::registerClass(pavo::objc::ClassBuilder<WKScriptMessage> &b) {
    b.readonlyProperty("name", &WKScriptMessage::name).readonlyProperty("body", &WKScriptMessage::body);
}

Ref<WKScriptMessage> WKScriptMessage::messageWithName_body(NSString *name, NSObject *body) {
    Ref<WKScriptMessage> m = alloc();
    m->name_ = name;
    m->body_ = body;
    return m;
}

void WKScriptMessageHandler::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // In the type encoding, v is the void return, the first @ and the colon are the receiver and
    // selector, and the last two @ are the controller and the message.
    b.method(SEL("userContentController:didReceiveScriptMessage:"), "v@:@@");
}

void WKUserContentController::registerClass(pavo::objc::ClassBuilder<WKUserContentController> &b) {
    b.method("addScriptMessageHandler:name:", &WKUserContentController::addScriptMessageHandler_name)
        .method("removeScriptMessageHandlerForName:",
                &WKUserContentController::removeScriptMessageHandlerForName);
}

void WKUserContentController::addScriptMessageHandler_name(NSObject *handler, NSString *name) {
    // This check comes before name is read, and both checks come before anything is stored, so a
    // refused call leaves the handlers and views as they were.
    if (!handler || !name)
        NSException::raise(NSInvalidArgumentException, "A script message handler needs a handler and a name");
    const std::string key = name->utf8();
    if (handlerForName(key))
        NSException::raise(NSInvalidArgumentException, "Attempt to add script message handler with name '" +
                                                           key + "' when one already exists.");
    handlers_.emplace_back(key, Ref<NSObject>(handler));
    // The handler is already in the list here, so a view that looks the name up during the call
    // finds it. lock() gives a strong reference for the length of the call, and null for a view
    // that is gone.
    for (const Weak<WKWebView> &w : views_)
        if (Ref<WKWebView> view = w.lock()) view->contentControllerAddedHandler(key);
}

void WKUserContentController::removeScriptMessageHandlerForName(NSString *name) {
    // A nil name is treated as the empty string; a name with no handler removes nothing.
    const std::string key = name ? name->utf8() : "";
    std::erase_if(handlers_, [&](const auto &h) { return h.first == key; });
}

std::vector<std::string> WKUserContentController::handlerNames() const {
    std::vector<std::string> names;
    for (const auto &h : handlers_)
        names.push_back(h.first);
    return names;
}

Ref<NSObject> WKUserContentController::handlerForName(const std::string &name) const {
    for (const auto &h : handlers_)
        if (h.first == name) return h.second;
    return nullptr;
}

void WKUserContentController::attachView(WKWebView *view) {
    // Dropping expired entries here keeps the list from growing as views come and go. A view
    // attached twice would be told twice of each new handler.
    std::erase_if(views_, [](const Weak<WKWebView> &w) { return w.expired(); });
    views_.emplace_back(view);
}

void WKWebViewConfiguration::registerClass(pavo::objc::ClassBuilder<WKWebViewConfiguration> &b) {
    using C = WKWebViewConfiguration;
    b.property("preferences", &C::preferences, &C::setPreferences)
        .property("userContentController", &C::userContentController, &C::setUserContentController)
        .property("websiteDataStore", &C::websiteDataStore, &C::setWebsiteDataStore)
        .property("suppressesIncrementalRendering", &C::suppressesIncrementalRendering,
                  &C::setSuppressesIncrementalRendering)
        .property("applicationNameForUserAgent", &C::applicationNameForUserAgent,
                  &C::setApplicationNameForUserAgent)
        .property("allowsAirPlayForMediaPlayback", &C::allowsAirPlayForMediaPlayback,
                  &C::setAllowsAirPlayForMediaPlayback)
        .property("allowsInlineMediaPlayback", &C::allowsInlineMediaPlayback,
                  &C::setAllowsInlineMediaPlayback)
        .property("requiresUserActionForMediaPlayback", &C::requiresUserActionForMediaPlayback,
                  &C::setRequiresUserActionForMediaPlayback)
        .property("allowsPictureInPictureMediaPlayback", &C::allowsPictureInPictureMediaPlayback,
                  &C::setAllowsPictureInPictureMediaPlayback);
}

Ref<NSObject> WKWebViewConfiguration::init() {
    // The preferences and controller are new for each configuration, while the data store is the
    // one shared through defaultDataStore.
    preferences_ = WKPreferences::alloc();
    content_ = WKUserContentController::alloc();
    dataStore_ = WKWebsiteDataStore::defaultDataStore();
    return Ref<NSObject>(this);
}
