/*
 * Holds the address, authentication and session options of an HTTP client and turns them into a
 * session manager on demand. Setters for the address, the authentication and the single session
 * options store their value and call markStale; sessionManager then drops the old manager and
 * builds one from baseUrl and configuration_ the next time it is asked. A burst of changes
 * therefore costs one rebuild. The client also works out the name under which an OAuth 2 token is
 * kept, so that deleteAccessToken can remove it. The class is described to the Objective-C runtime
 * and to scripts in registerClass.
 */
#include "rest/PAVOHTTPClient.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSUUID.h"
#include "platform/objc/ClassBuilder.h"
#include "rest/PAVOOAuth.h"

#include <algorithm>
#include <climits>
#include <regex>

PAVO_OBJC_REGISTER(PAVOHTTPClient)

namespace {
// Takes each byte as unsigned char because tolower is undefined for negative values, which bytes
// of non-ASCII UTF-8 text would be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
} // namespace

// Two separate lists: the property and method calls bind selectors to C++ members, while exposed
// names what scripts may reach, with a leading "+" for class methods. A new member needs an entry
// in both to be scriptable; sessionManager, configuration and project are bound but not in the
// exposed list. The "W" on project declares it weak, the "&" on runtimeInstance retained.
void PAVOHTTPClient::registerClass(pavo::objc::ClassBuilder<PAVOHTTPClient> &b) {
    b.classMethod("protocolTypeFromString:", &PAVOHTTPClient::protocolTypeFromString)
        .classMethod("protocolTypeFromUrlString:", &PAVOHTTPClient::protocolTypeFromUrlString)
        .classMethod("protocolStringFromProtocolType:", &PAVOHTTPClient::protocolStringFromProtocolType)
        .property("protocol", &PAVOHTTPClient::protocol, &PAVOHTTPClient::setProtocol)
        .property("host", &PAVOHTTPClient::host, &PAVOHTTPClient::setHost)
        .property("authType", &PAVOHTTPClient::authType, &PAVOHTTPClient::setAuthType)
        .property("basicAuth", &PAVOHTTPClient::basicAuth, &PAVOHTTPClient::setBasicAuth)
        .property("OAuth1Auth", &PAVOHTTPClient::OAuth1Auth, &PAVOHTTPClient::setOAuth1Auth)
        .property("OAuth2Auth", &PAVOHTTPClient::OAuth2Auth, &PAVOHTTPClient::setOAuth2Auth)
        .property("authDetails", &PAVOHTTPClient::authDetails, &PAVOHTTPClient::setAuthDetails)
        .property("configuration", &PAVOHTTPClient::configuration, &PAVOHTTPClient::setConfiguration)
        .property("allowsCellularAccess", &PAVOHTTPClient::allowsCellularAccess,
                  &PAVOHTTPClient::setAllowsCellularAccess)
        .property("requestCachePolicy", &PAVOHTTPClient::requestCachePolicy,
                  &PAVOHTTPClient::setRequestCachePolicy)
        .property("timeoutIntervalForRequest", &PAVOHTTPClient::timeoutIntervalForRequest,
                  &PAVOHTTPClient::setTimeoutIntervalForRequest)
        .property("timeoutIntervalForResource", &PAVOHTTPClient::timeoutIntervalForResource,
                  &PAVOHTTPClient::setTimeoutIntervalForResource)
        .property("HTTPShouldSetCookies", &PAVOHTTPClient::HTTPShouldSetCookies,
                  &PAVOHTTPClient::setHTTPShouldSetCookies)
        .property("HTTPCookieAcceptPolicy", &PAVOHTTPClient::HTTPCookieAcceptPolicy,
                  &PAVOHTTPClient::setHTTPCookieAcceptPolicy)
        .property("networkServiceType", &PAVOHTTPClient::networkServiceType,
                  &PAVOHTTPClient::setNetworkServiceType)
        .readonlyProperty("baseUrl", &PAVOHTTPClient::baseUrl)
        .property("sessionManager", &PAVOHTTPClient::sessionManager, &PAVOHTTPClient::setSessionManager)
        .readonlyProperty("invalidateSessionManager", &PAVOHTTPClient::invalidateSessionManager)
        .method("deleteAccessToken", &PAVOHTTPClient::deleteAccessToken)
        .method("oauth_credential_service", &PAVOHTTPClient::oauthCredentialService)
        .property("project", &PAVOHTTPClient::project, &PAVOHTTPClient::setProject, "W,N")
        .property("runtimeInstance", &PAVOHTTPClient::runtimeInstance, &PAVOHTTPClient::setRuntimeInstance,
                  "&,N")
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVODataSetParentProtocol>()
        .exposed("", {"init",
                      "protocol",
                      "host",
                      "authType",
                      "basicAuth",
                      "OAuth1Auth",
                      "OAuth2Auth",
                      "authDetails",
                      "allowsCellularAccess",
                      "requestCachePolicy",
                      "timeoutIntervalForRequest",
                      "timeoutIntervalForResource",
                      "HTTPShouldSetCookies",
                      "HTTPCookieAcceptPolicy",
                      "networkServiceType",
                      "baseUrl",
                      "deleteAccessToken",
                      "runtimeInstance",
                      "invalidateSessionManager",
                      "+protocolStringFromProtocolType:",
                      "+protocolTypeFromString:",
                      "+protocolTypeFromUrlString:"});
}

// configuration_ has to exist from here on, since the option setters write through it without a
// null check.
Ref<NSObject> PAVOHTTPClient::init() {
    if (!NSObject::init()) return nullptr;
    configuration_ = NSURLSessionConfiguration::defaultSessionConfiguration();
    return Ref<NSObject>(this);
}

PAVOHTTPClient::~PAVOHTTPClient() {
    // Cancels outstanding work, unlike the replacement of a manager in sessionManager and
    // setSessionManager, which lets started tasks finish.
    if (manager_) manager_->invalidateAndCancel();
}

// Ignores case. Null, empty and unknown text give LLONG_MAX, the "not found" value setHost and
// baseUrl treat as no usable scheme.
NSInteger PAVOHTTPClient::protocolTypeFromString(NSString *text) {
    std::string t = text ? lower(text->utf8()) : std::string();
    if (t == "http") return 0;
    if (t == "https") return 1;
    return LLONG_MAX;
}

NSInteger PAVOHTTPClient::protocolTypeFromUrlString(NSString *text) {
    if (!text) return LLONG_MAX;
    std::string t = text->utf8();
    size_t at = t.find("://");
    if (at == std::string::npos) return LLONG_MAX;
    return protocolTypeFromString(NSString::fromUTF8(t.substr(0, at)));
}

Ref<NSString> PAVOHTTPClient::protocolStringFromProtocolType(NSInteger type) {
    if (type == 0) return "http"_ns;
    if (type == 1) return "https"_ns;
    return nullptr;
}

void PAVOHTTPClient::setProtocol(NSInteger protocol) {
    protocol_ = protocol;
    markStale();
}

void PAVOHTTPClient::setHost(NSString *host) {
    host_ = host;
    markStale();
    NSInteger found = protocolTypeFromUrlString(host);
    if ((found == 0 || found == 1) && found != protocol_) setProtocol(found);
}

void PAVOHTTPClient::setAuthType(NSInteger type) {
    authType_ = type;
    markStale();
}
void PAVOHTTPClient::setBasicAuth(NSDictionary *v) {
    basicAuth_ = v;
    markStale();
}
void PAVOHTTPClient::setOAuth1Auth(NSDictionary *v) {
    oauth1_ = v;
    markStale();
}
void PAVOHTTPClient::setOAuth2Auth(NSDictionary *v) {
    oauth2_ = v;
    markStale();
}
void PAVOHTTPClient::setAuthDetails(NSDictionary *v) {
    localAuth_ = v;
    markStale();
}

// Details set through setAuthDetails override the dictionary of the current authType until they
// are set to null; after that the type chooses again, and a type outside the three gives null.
Ref<NSDictionary> PAVOHTTPClient::authDetails() const {
    if (localAuth_) return localAuth_;
    switch (authType_) {
    case PAVOHTTPAuthOAuth2: return oauth2_;
    case PAVOHTTPAuthOAuth1: return oauth1_;
    case PAVOHTTPAuthBasic: return basicAuth_;
    default: return nullptr;
    }
}

void PAVOHTTPClient::setConfiguration(NSURLSessionConfiguration *c) {
    // Null falls back to the default configuration, keeping configuration_ non-null for the option
    // setters.
    configuration_ =
        c ? Ref<NSURLSessionConfiguration>(c) : NSURLSessionConfiguration::defaultSessionConfiguration();
}
void PAVOHTTPClient::setAllowsCellularAccess(BOOL v) {
    configuration_->allowsCellularAccess = v;
    markStale();
}
void PAVOHTTPClient::setRequestCachePolicy(NSUInteger v) {
    configuration_->requestCachePolicy = v;
    markStale();
}
void PAVOHTTPClient::setTimeoutIntervalForRequest(double v) {
    configuration_->timeoutIntervalForRequest = v;
    markStale();
}
void PAVOHTTPClient::setTimeoutIntervalForResource(double v) {
    configuration_->timeoutIntervalForResource = v;
    markStale();
}
void PAVOHTTPClient::setHTTPShouldSetCookies(BOOL v) {
    configuration_->HTTPShouldSetCookies = v;
    markStale();
}
void PAVOHTTPClient::setHTTPCookieAcceptPolicy(NSUInteger v) {
    configuration_->HTTPCookieAcceptPolicy = v;
    markStale();
}

// Null when protocol_ is neither 0 nor 1.
Ref<NSURL> PAVOHTTPClient::baseUrl() const {
    Ref<NSString> scheme = protocolStringFromProtocolType(protocol_);
    if (!scheme) return nullptr;
    std::string host = host_ ? host_->utf8() : std::string();
    host = std::regex_replace(host, std::regex(".*://"), "");
    host = std::regex_replace(host, std::regex("/*$"), "");
    return NSURL::URLWithString(NSString::fromUTF8(scheme->utf8() + "://" + host));
}

Ref<PAVOHTTPSessionManager> PAVOHTTPClient::sessionManager() {
    if (manager_ && !stale_) return manager_;
    stale_ = NO;
    // Tasks already started on the old manager may finish; only new requests go to the
    // replacement.
    if (manager_) manager_->invalidateAndFinishTasks();
    manager_ =
        PAVOHTTPSessionManager::managerWithBaseURL_configuration(baseUrl().get(), configuration_.get());
    return manager_;
}

void PAVOHTTPClient::setSessionManager(PAVOHTTPSessionManager *manager) {
    // The given manager counts as current, so sessionManager returns it until the next change
    // marks it stale. Null makes the next call build one.
    stale_ = NO;
    // Setting the same manager again must not invalidate it, as it stays in use.
    if (manager_ && manager_.get() != manager) manager_->invalidateAndFinishTasks();
    manager_ = manager;
}

// Builds "<app>.<name>.token", for example "shop.Login.token". The app part is the project's
// appIdentifier, or its UUID when that is empty or no text. Changing any of these parts changes
// the name, and a token stored under the old one is no longer found.
Ref<NSString> PAVOHTTPClient::oauthCredentialService() {
    Ref<MKProject> p = project();
    std::string app, name;
    if (p) {
        Ref<NSObject> id = p->property_of("appIdentifier"_ns.get(), 1);
        auto *text = pavo::objc::cast<NSString>(id.get());
        app = text ? text->utf8() : std::string();
        if (app.empty() && p->UUID()) app = p->UUID()->utf8();
        uint32_t objectID = pavo::bridge::objectIDOf(this);
        // 0xFFFFFFFF means the client has no object ID, so no name is looked up.
        if (objectID != 0xFFFFFFFF)
            if (Ref<NSString> n = p->nameForObjectID(objectID)) name = n->utf8();
    }
    if (!p || name.empty()) {
        // A client made from a URL has no design object: its host names it.
        std::string h = baseUrl() && baseUrl()->host() ? baseUrl()->host()->utf8() : std::string();
        // Without a project the app part is empty and the result starts with a dot, as in
        // ".box.token".
        return NSString::fromUTF8(app + "." + (name.empty() ? h : name) + ".token");
    }
    return NSString::fromUTF8(app + "." + name + ".token");
}

BOOL PAVOHTTPClient::deleteAccessToken() {
    // The OAuth 2 entry is addressed by service name and host_ as it was set, scheme and slashes
    // included, not by the cleaned host of baseUrl.
    if (authType_ == PAVOHTTPAuthOAuth2)
        return pavo::rest::Keychain::shared().remove(oauthCredentialService().get(),
                                                     host_ ? host_.get() : ""_ns.get());
    if (authType_ == PAVOHTTPAuthOAuth1) {
        // May build a manager just for this, since the OAuth 1 token is removed through it. A
        // manager of another class falls through to NO, as do the other auth types.
        Ref<PAVOHTTPSessionManager> m = sessionManager();
        if (auto *o1 = pavo::objc::cast<PAVOOAuth1SessionManager>(m.get())) return o1->removeAccessToken();
    }
    return NO;
}

void PAVOHTTPClient::setProject(NSObject *project) {
    project_ = pavo::objc::cast<MKProject>(project);
}

// Ignores writes to unknown keys, where Foundation's default raises an exception.
void PAVOHTTPClient::setValue_forUndefinedKey(NSObject *, NSString *) {}
