// One REST request as a data set: a method, a path (given or built from
// named path parameters), header, query, path and body parameters, a body
// mode, a response type, a time-out and a redirect mode. Running it sends
// the request on its client's session (PAVOHTTPClient, its `parent`),
// decodes the response into the tree-shaped value, fires "DidStart",
// "NewValue", "DidFinish" and "DidFail", and tells native listeners.
//
// With an OAuth client the request first signs in (PAVOHTTPConnectionOAuth):
// a stored credential when there is one, else the browser hand-off and the
// redirect that comes back as an open-URL broadcast.
//
// Ownership: the client is the data set's (strong) parent; blocks that the
// session keeps hold the request weakly, so a request released meanwhile
// fires nothing. Everything runs on the main thread except the reconnect
// after a sign-in, which starts on the request's own serial queue.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "rest/PAVOHTTPClient.h"
#include "rest/PAVOHTTPSessionManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct brindle_closure_s;

enum PAVOHTTPMethod : NSInteger {
    PAVOHTTPGet,
    PAVOHTTPHead,
    PAVOHTTPPost,
    PAVOHTTPPut,
    PAVOHTTPPatch,
    PAVOHTTPDelete
};
enum PAVOHTTPBodyMode : NSInteger {
    PAVOHTTPBodyText,
    PAVOHTTPBodyMultipart,
    PAVOHTTPBodyForm,
    PAVOHTTPBodyJSON
};
enum PAVOHTTPResponseType : NSInteger {
    PAVOHTTPResponseData = 0,
    PAVOHTTPResponseImage = 1,
    PAVOHTTPResponseJSON = 2,
    PAVOHTTPResponseXML = 3,
    PAVOHTTPResponsePropertyList = 5,
    PAVOHTTPResponseText = 6,
};

namespace pavo::rest {
// The shell's broadcast of every URL the app is asked to open, and its user-information key.
inline constexpr char kAppLaunchedWithURLNotification[] = "PAVONotificationAppLaunchedWithURL";
inline constexpr char kAppLaunchedWithURLKey[] = "PAVONotificationAppLaunchedWithURLKey";
} // namespace pavo::rest

class PAVOHTTPConnection : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOHTTPConnection, PAVODataSet)
  public:
    PAVOHTTPConnection() = default;
    ~PAVOHTTPConnection() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOHTTPConnection> &b);
    Ref<NSObject> init() override;
    // A request for a whole URL, with a client of its own.
    Ref<PAVOHTTPConnection> initWithPath(NSString *url);

    // ---- settable ----
    NSInteger method() const { return method_; }
    void setMethod(NSInteger v) { method_ = v; }
    // The explicit path when one is set, else the built one.
    Ref<NSString> path() const;
    void setPath(NSObject *v);
    Ref<NSString> orderedPathComponents() const { return ordered_; }
    void setOrderedPathComponents(NSString *v);
    Ref<NSObject> tokenizedPath() const { return tokenized_; }
    void setTokenizedPath(NSObject *v) { tokenized_ = v; }
    Ref<NSDictionary> headerParameters() const { return headers_; }
    void setHeaderParameters(NSDictionary *v);
    Ref<NSDictionary> pathParameters() const { return pathParams_; }
    void setPathParameters(NSDictionary *v);
    Ref<NSDictionary> queryParameters() const { return query_; }
    void setQueryParameters(NSDictionary *v);
    Ref<NSObject> bodyParameters() const { return body_; }
    void setBodyParameters(NSObject *v);
    NSInteger bodyMode() const { return bodyMode_; }
    void setBodyMode(NSInteger v) { bodyMode_ = v; }
    NSInteger responseSerializerType() const { return responseType_; }
    void setResponseSerializerType(NSInteger v) { responseType_ = v; }
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double v) { timeout_ = v; }
    BOOL useAuthentication() const { return useAuth_; }
    void setUseAuthentication(BOOL v) { useAuth_ = v; }
    NSInteger redirectMode() const { return redirectMode_; }
    void setRedirectMode(NSInteger v) { redirectMode_ = v; }
    Ref<PAVOHTTPSessionManager> sessionManager() const { return manager_; }
    Ref<NSString> oAuth1RequestIdentifier() const { return oauth1Pending_; }

    // ---- read from the last response ----
    Ref<NSString> URL() const;
    Ref<NSString> responseURL() const;
    Ref<NSString> MIMEType() const;
    NSInteger expectedContentLength() const;
    Ref<NSString> textEncodingName() const;
    Ref<NSString> suggestedFilename() const;
    Ref<NSDictionary> allHeaderFields() const;
    NSInteger statusCode() const;
    Ref<NSString> localizedStatusCodeString() const;

    // ---- answered from the task (nil or 0 without one) ----
    Ref<NSURLSessionDataTask> task() const { return task_; }
    // The OAuth 2 token request's task, when this run made one.
    Ref<NSURLSessionDataTask> authRequestTask() const { return authTask_; }
    Ref<NSDictionary> response() const { return task_ ? task_->response() : nullptr; }
    Ref<NSDictionary> originalRequest() const { return task_ ? task_->originalRequest() : nullptr; }
    Ref<NSDictionary> currentRequest() const { return task_ ? task_->currentRequest() : nullptr; }
    NSInteger countOfBytesReceived() const { return task_ ? task_->countOfBytesReceived() : 0; }
    NSInteger countOfBytesSent() const { return task_ ? task_->countOfBytesSent() : 0; }
    NSInteger countOfBytesExpectedToSend() const { return task_ ? task_->countOfBytesExpectedToSend() : 0; }
    NSInteger countOfBytesExpectedToReceive() const {
        return task_ ? task_->countOfBytesExpectedToReceive() : 0;
    }
    NSInteger state() const { return task_ ? task_->state() : 0; }

    // ---- native hooks (main queue; none is set by the system itself) ----
    // Each piece of the body as it arrives.
    std::function<void(PAVOHTTPConnection *, NSData *)> connectionDidReceiveData;
    // A 401 that demands credentials: answers a disposition (pavo::rest::ChallengeDisposition) and,
    // for kChallengeUseCredential, fills the credential to try. Without the hook the 401 is the
    // result, as the platform's default handling gives it.
    std::function<NSInteger(PAVOHTTPConnection *, const pavo::rest::AuthenticationChallenge &,
                            pavo::rest::Credential &)>
        connectionDidReceiveAuthenticationChallenge;
    // With `redirectMode` 3: the request to send after a redirect response, or null to take that
    // response as the result. Without the hook, redirects are followed.
    std::function<std::shared_ptr<pavo::rest::HTTPRequest>(
        PAVOHTTPConnection *, const pavo::rest::HTTPResponse &, const pavo::rest::HTTPRequest &)>
        connectionWillPerformHTTPRedirection;

    // ---- operations ----
    void run() override;
    void stop() override;
    // Synchronous: YES when the request failed.
    BOOL send();
    // Asynchronous with script closures (NO); with neither, `send`.
    BOOL sendWithSuccessClosure_failureClosure(brindle_closure_s *success, brindle_closure_s *failure);
    using ValueHandler = std::function<void(Ref<NSObject>)>;
    BOOL sendWithSuccessHandler_failureHandler(ValueHandler success, ValueHandler failure);
    void cancel();
    // The running task stops moving bytes (and its time-out stops) until
    // `resume`; nothing without a running, respectively suspended, task.
    void suspend();
    void resume();

    Ref<NSString> description() const override;
    BOOL treeData() const override { return YES; }
    Ref<NSObject> nameForColumn(NSInteger) override { return nullptr; }
    Ref<NSDictionary> dynamicPropertyForKey(NSString *key) const;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

    static Ref<NSString> percentEncodedPathComponent(NSString *text);
    static Ref<NSString> percentEncodedQueryComponent(NSString *text);
    static Ref<NSString> percentEncodedQueryParameter(NSString *text);
    static Ref<NSString> percentEncodedFragmentComponent(NSString *text);
    static Ref<NSString> percentEncodedHostComponent(NSString *text);
    static Ref<NSString> percentEncodedUserComponent(NSString *text);
    static Ref<NSString> percentEncodedPasswordComponent(NSString *text);

    // ---- OAuth (PAVOHTTPConnectionOAuth.cpp) ----
    Ref<NSString> requestStateString();
    // The redirect's query items, a later item of a name winning.
    static Ref<NSDictionary> responseParamsFromNotification(NSNotification *note);
    void stopObservingForRedirectURI();
    BOOL isWaitingForRedirect() const { return waiting_; }

    // The request as it would be sent now (for checks and the OAuth signature).
    pavo::rest::HTTPRequest buildRequest(Ref<NSError> *error);

    using Completion = std::function<void(Ref<NSObject> value, Ref<NSError> error)>;

  private:
    PAVOHTTPClient *client() const;
    void takeSessionManager();
    void startWithCompletionHandler(Completion done);
    void connectWithCompletionHandler(Completion done);
    void completeValueHandler_value_error(const Completion &done, Ref<NSObject> value, Ref<NSError> error);
    void runDidEndWithValue_error(NSObject *value, NSError *error);
    Ref<NSObject> decode(const pavo::rest::HTTPResponse &response, Ref<NSError> *error);
    void announceURLChange();
    void announceResponseChange(bool will);

    BOOL oAuth1Flow(const Completion &done);
    BOOL oAuth2Flow(const Completion &done);
    void waitForRedirect(const Completion &done, double interval,
                         std::function<void(NSDictionary *)> onRedirect);
    void reconnect(const Completion &done);

    NSInteger method_ = PAVOHTTPGet;
    Ref<NSString> path_, ordered_;
    Ref<NSObject> tokenized_;
    Ref<NSDictionary> headers_, pathParams_, query_;
    Ref<NSObject> body_;
    NSInteger bodyMode_ = PAVOHTTPBodyForm;
    NSInteger responseType_ = PAVOHTTPResponseData;
    double timeout_ = 60.0;
    BOOL useAuth_ = YES;
    NSInteger redirectMode_ = 0;

    Ref<PAVOHTTPSessionManager> manager_;
    uint64_t taskID_ = 0;
    Ref<NSURLSessionDataTask> task_, authTask_;
    bool haveResponse_ = false;
    pavo::rest::HTTPResponse response_;     // of the task
    pavo::rest::HTTPResponse authResponse_; // of the OAuth 2 token request
    bool haveAuthResponse_ = false;
    dispatch_queue_t queue_;
    std::vector<std::string> extraHeaders_; // authorization set at connect

    // OAuth
    bool waiting_ = false;
    Ref<NSString> state_;
    Ref<NSString> oauth1Pending_;     // this sign-in's request token
    std::string oauth1PendingSecret_; // and its secret, never logged
    Ref<NSObject> observer_;
    uint64_t timerGeneration_ = 0; // a wait's time-out fires only for its own wait
    std::string bearer_;           // the Authorization value of this connect, never logged
};
