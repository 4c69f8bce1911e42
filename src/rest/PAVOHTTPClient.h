// The REST client: what every request to one server shares (protocol and
// host, hence the base URL; the authentication type and its settings; the
// session configuration) and the session manager its requests run on.
//
// A setting that shapes the session marks the manager stale; the next
// request to start takes a fresh one, while running requests finish on the
// old. In a project the client is a design object whose children are its
// requests (PAVOHTTPConnection).
//
// Ownership: the project is held weakly; the session manager and the
// configuration are owned. Main thread, except that a request resuming
// after a sign-in reads the settings and the manager from its own queue.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "project/MKProject.h"
#include "rest/PAVOHTTPSessionManager.h"

#include <atomic>
#include <cstdint>

enum PAVOHTTPAuthType : NSInteger {
    PAVOHTTPAuthBasic = 1,
    PAVOHTTPAuthOAuth1 = 3,
    PAVOHTTPAuthOAuth2 = 4,
};

class PAVOHTTPClient : public NSObject,
                       public PAVORuntimeInstanceProtocol,
                       public PAVOIntrospection,
                       public PAVODataSetParentProtocol {
    PAVO_OBJC_CLASS(PAVOHTTPClient, NSObject)
  public:
    PAVOHTTPClient() = default;
    ~PAVOHTTPClient() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOHTTPClient> &b);
    Ref<NSObject> init() override;

    static NSInteger protocolTypeFromString(NSString *text);
    static NSInteger protocolTypeFromUrlString(NSString *text);
    static Ref<NSString> protocolStringFromProtocolType(NSInteger type);

    NSInteger protocol() const { return protocol_; }
    void setProtocol(NSInteger protocol);
    Ref<NSString> host() const { return host_; }
    void setHost(NSString *host);
    NSInteger authType() const { return authType_; }
    void setAuthType(NSInteger type);
    Ref<NSDictionary> basicAuth() const { return basicAuth_; }
    void setBasicAuth(NSDictionary *v);
    Ref<NSDictionary> OAuth1Auth() const { return oauth1_; }
    void setOAuth1Auth(NSDictionary *v);
    Ref<NSDictionary> OAuth2Auth() const { return oauth2_; }
    void setOAuth2Auth(NSDictionary *v);
    // The locally set settings, else those of the authentication type.
    Ref<NSDictionary> authDetails() const;
    void setAuthDetails(NSDictionary *v);

    Ref<NSURLSessionConfiguration> configuration() const { return configuration_; }
    void setConfiguration(NSURLSessionConfiguration *c);
    BOOL allowsCellularAccess() const { return configuration_->allowsCellularAccess; }
    void setAllowsCellularAccess(BOOL v);
    NSUInteger requestCachePolicy() const { return configuration_->requestCachePolicy; }
    void setRequestCachePolicy(NSUInteger v);
    double timeoutIntervalForRequest() const { return configuration_->timeoutIntervalForRequest; }
    void setTimeoutIntervalForRequest(double v);
    double timeoutIntervalForResource() const { return configuration_->timeoutIntervalForResource; }
    void setTimeoutIntervalForResource(double v);
    BOOL HTTPShouldSetCookies() const { return configuration_->HTTPShouldSetCookies; }
    void setHTTPShouldSetCookies(BOOL v);
    NSUInteger HTTPCookieAcceptPolicy() const { return configuration_->HTTPCookieAcceptPolicy; }
    void setHTTPCookieAcceptPolicy(NSUInteger v);
    NSUInteger networkServiceType() const { return networkServiceType_; }
    void setNetworkServiceType(NSUInteger v) { networkServiceType_ = v; }

    // "http(s)://" and the host without any scheme prefix or trailing slashes; nil for another protocol.
    Ref<NSURL> baseUrl() const;
    // The current manager, made anew when there is none or it is stale.
    Ref<PAVOHTTPSessionManager> sessionManager();
    void setSessionManager(PAVOHTTPSessionManager *manager);
    BOOL invalidateSessionManager() const { return stale_; }
    // Forgets the stored OAuth access token (OAuth 2 credential, or OAuth 1 token).
    BOOL deleteAccessToken();
    // "<app identifier>.<object name>.token": the keychain service of this client's tokens.
    Ref<NSString> oauthCredentialService();

    Ref<MKProject> project() const { return project_.lock(); }
    void setProject(NSObject *project);
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *ri) override { runtimeInstance_ = ri; }
    // Keys that are not properties are ignored.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    void markStale() { stale_ = YES; }

    NSInteger protocol_ = 0;
    Ref<NSString> host_;
    NSInteger authType_ = 0;
    Ref<NSDictionary> basicAuth_, oauth1_, oauth2_, localAuth_;
    Ref<NSURLSessionConfiguration> configuration_;
    NSUInteger networkServiceType_ = 0;
    Ref<PAVOHTTPSessionManager> manager_;
    std::atomic<BOOL> stale_{NO};
    Weak<MKProject> project_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSString> fallbackService_; // for a client without a design object: fixed at first ask
};
