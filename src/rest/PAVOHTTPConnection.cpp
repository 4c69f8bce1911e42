/*
 * Runs one HTTP request for a PAVOHTTPClient, its parent, and presents it as a data set with
 * settable parameters, response properties and script events. run(), send() and the two handler
 * variants of send each take a session manager first and then go through
 * startWithCompletionHandler to connectWithCompletionHandler, which signs in if needed, builds the
 * request and starts a task. The answer is stored in response_, decoded, and passed to
 * completeValueHandler_value_error, which records value and error before calling the caller's
 * completion. That completion leads to runDidEndWithValue_error, which fires the closing events.
 * Callbacks hold the connection weakly, so a request by itself does not keep it alive.
 */
#include "rest/PAVOHTTPConnection.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "rest/PAVOHTTPRequestBuilder.h"
#include "rest/PAVOHTTPResponseDecoder.h"
#include "rest/PAVOOAuth.h"

#include <cinttypes>

PAVO_OBJC_REGISTER(PAVOHTTPConnection)

using namespace pavo::rest;

namespace {
// These names go to key-value observers, so each must match a property name registered below. The
// whole group is announced together, because one new response can change all of them at once.
const char *const kResponseKeys[] = {"URL",
                                     "MIMEType",
                                     "expectedContentLength",
                                     "textEncodingName",
                                     "suggestedFilename",
                                     "allHeaderFields",
                                     "statusCode",
                                     "localizedStatusCodeString"};
} // namespace

// Registration and exposure are two separate lists kept by hand, and a name meant for both has to
// be entered in both. sessionManager, oAuth1RequestIdentifier, stopObservingForRedirectURI and
// dynamicPropertyForKey: are registered but left out of the exposed list. Class methods carry a
// leading "+" in the exposed list only.
void PAVOHTTPConnection::registerClass(pavo::objc::ClassBuilder<PAVOHTTPConnection> &b) {
    b.method("initWithPath:", &PAVOHTTPConnection::initWithPath)
        .property("method", &PAVOHTTPConnection::method, &PAVOHTTPConnection::setMethod)
        .property("path", &PAVOHTTPConnection::path, &PAVOHTTPConnection::setPath)
        .property("orderedPathComponents", &PAVOHTTPConnection::orderedPathComponents,
                  &PAVOHTTPConnection::setOrderedPathComponents)
        .property("tokenizedPath", &PAVOHTTPConnection::tokenizedPath, &PAVOHTTPConnection::setTokenizedPath)
        .property("headerParameters", &PAVOHTTPConnection::headerParameters,
                  &PAVOHTTPConnection::setHeaderParameters)
        .property("pathParameters", &PAVOHTTPConnection::pathParameters,
                  &PAVOHTTPConnection::setPathParameters)
        .property("queryParameters", &PAVOHTTPConnection::queryParameters,
                  &PAVOHTTPConnection::setQueryParameters)
        .property("bodyParameters", &PAVOHTTPConnection::bodyParameters,
                  &PAVOHTTPConnection::setBodyParameters)
        .property("bodyMode", &PAVOHTTPConnection::bodyMode, &PAVOHTTPConnection::setBodyMode)
        .property("responseSerializerType", &PAVOHTTPConnection::responseSerializerType,
                  &PAVOHTTPConnection::setResponseSerializerType)
        .property("timeoutInterval", &PAVOHTTPConnection::timeoutInterval,
                  &PAVOHTTPConnection::setTimeoutInterval)
        .property("useAuthentication", &PAVOHTTPConnection::useAuthentication,
                  &PAVOHTTPConnection::setUseAuthentication)
        .property("redirectMode", &PAVOHTTPConnection::redirectMode, &PAVOHTTPConnection::setRedirectMode)
        .readonlyProperty("sessionManager", &PAVOHTTPConnection::sessionManager)
        .readonlyProperty("oAuth1RequestIdentifier", &PAVOHTTPConnection::oAuth1RequestIdentifier)
        .readonlyProperty("URL", &PAVOHTTPConnection::URL)
        .readonlyProperty("responseURL", &PAVOHTTPConnection::responseURL)
        .readonlyProperty("MIMEType", &PAVOHTTPConnection::MIMEType)
        .readonlyProperty("expectedContentLength", &PAVOHTTPConnection::expectedContentLength)
        .readonlyProperty("textEncodingName", &PAVOHTTPConnection::textEncodingName)
        .readonlyProperty("suggestedFilename", &PAVOHTTPConnection::suggestedFilename)
        .readonlyProperty("allHeaderFields", &PAVOHTTPConnection::allHeaderFields)
        .readonlyProperty("statusCode", &PAVOHTTPConnection::statusCode)
        .readonlyProperty("localizedStatusCodeString", &PAVOHTTPConnection::localizedStatusCodeString)
        .readonlyProperty("countOfBytesReceived", &PAVOHTTPConnection::countOfBytesReceived)
        .readonlyProperty("countOfBytesSent", &PAVOHTTPConnection::countOfBytesSent)
        .readonlyProperty("countOfBytesExpectedToSend", &PAVOHTTPConnection::countOfBytesExpectedToSend)
        .readonlyProperty("countOfBytesExpectedToReceive", &PAVOHTTPConnection::countOfBytesExpectedToReceive)
        .readonlyProperty("state", &PAVOHTTPConnection::state)
        .readonlyProperty("task", &PAVOHTTPConnection::task)
        .readonlyProperty("authRequestTask", &PAVOHTTPConnection::authRequestTask)
        .readonlyProperty("response", &PAVOHTTPConnection::response)
        .readonlyProperty("originalRequest", &PAVOHTTPConnection::originalRequest)
        .readonlyProperty("currentRequest", &PAVOHTTPConnection::currentRequest)
        .method("send", &PAVOHTTPConnection::send)
        .method("sendWithSuccessClosure:failureClosure:",
                &PAVOHTTPConnection::sendWithSuccessClosure_failureClosure)
        .method("cancel", &PAVOHTTPConnection::cancel)
        .method("suspend", &PAVOHTTPConnection::suspend)
        .method("resume", &PAVOHTTPConnection::resume)
        .readonlyProperty("requestStateString", &PAVOHTTPConnection::requestStateString)
        .method("stopObservingForRedirectURI", &PAVOHTTPConnection::stopObservingForRedirectURI)
        .method("dynamicPropertyForKey:", &PAVOHTTPConnection::dynamicPropertyForKey)
        .classMethod("percentEncodedPathComponent:", &PAVOHTTPConnection::percentEncodedPathComponent)
        .classMethod("percentEncodedQueryComponent:", &PAVOHTTPConnection::percentEncodedQueryComponent)
        .classMethod("percentEncodedQueryParameter:", &PAVOHTTPConnection::percentEncodedQueryParameter)
        .classMethod("percentEncodedFragmentComponent:", &PAVOHTTPConnection::percentEncodedFragmentComponent)
        .classMethod("percentEncodedHostComponent:", &PAVOHTTPConnection::percentEncodedHostComponent)
        .classMethod("percentEncodedUserComponent:", &PAVOHTTPConnection::percentEncodedUserComponent)
        .classMethod("percentEncodedPasswordComponent:", &PAVOHTTPConnection::percentEncodedPasswordComponent)
        .exposed("", {"init",
                      "initWithPath:",
                      "method",
                      "path",
                      "orderedPathComponents",
                      "headerParameters",
                      "pathParameters",
                      "queryParameters",
                      "bodyParameters",
                      "bodyMode",
                      "responseSerializerType",
                      "timeoutInterval",
                      "useAuthentication",
                      "redirectMode",
                      "URL",
                      "responseURL",
                      "MIMEType",
                      "expectedContentLength",
                      "textEncodingName",
                      "suggestedFilename",
                      "allHeaderFields",
                      "statusCode",
                      "localizedStatusCodeString",
                      "countOfBytesReceived",
                      "countOfBytesSent",
                      "countOfBytesExpectedToSend",
                      "countOfBytesExpectedToReceive",
                      "state",
                      "task",
                      "authRequestTask",
                      "response",
                      "originalRequest",
                      "currentRequest",
                      "send",
                      "sendWithSuccessClosure:failureClosure:",
                      "cancel",
                      "suspend",
                      "resume",
                      "+percentEncodedPathComponent:",
                      "+percentEncodedQueryComponent:",
                      "+percentEncodedQueryParameter:",
                      "+percentEncodedFragmentComponent:",
                      "tokenizedPath",
                      "requestStateString",
                      "+percentEncodedHostComponent:",
                      "+percentEncodedUserComponent:",
                      "+percentEncodedPasswordComponent:"});
}

// initWithPath() also comes through here, so set up anything that every connection needs in this
// method. A failed base init returns null before the queue is created.
Ref<NSObject> PAVOHTTPConnection::init() {
    if (!PAVODataSet::init()) return nullptr;
    setTreeData(YES);
    queue_ = dispatch_queue_create("PAVOHTTPConnection", DISPATCH_QUEUE_SERIAL);
    return Ref<NSObject>(this);
}

// The notification centre outlives the connection, so an observer still registered at this point
// has to be taken out by hand.
PAVOHTTPConnection::~PAVOHTTPConnection() {
    if (observer_) NSNotificationCenter::defaultCenter()->removeObserver(observer_.get());
}

// Splits an absolute URL between a new client, which gets scheme and host, and this connection,
// which keeps path, query and fragment. A null or unparsable text still yields a connection: its
// client has an empty host and path_ stays unset.
Ref<PAVOHTTPConnection> PAVOHTTPConnection::initWithPath(NSString *text) {
    if (!init()) return nullptr;
    Ref<PAVOHTTPClient> c = PAVOHTTPClient::alloc();
    c->init();
    Ref<NSURL> url = text ? NSURL::URLWithString(text) : nullptr;
    std::string host = url && url->host() ? url->host()->utf8() : std::string();
    if (url && url->port()) host += ":" + url->port()->stringValue()->utf8();
    c->setHost(NSString::fromUTF8(host));
    c->setProtocol(PAVOHTTPClient::protocolTypeFromString(url ? url->scheme().get() : nullptr));
    setParent(c.get());
    if (url) {
        const pavo::foundation::URLParts &parts = url->parts();
        std::string p;
        std::string decoded;
        std::string raw = url->path() ? url->path()->utf8() : std::string();
        // Each part is encoded with the rules for its own place, and the "?" and "#" separators
        // are added afterwards, so that they are not encoded themselves. Together they form one
        // path string; a missing query or fragment adds no separator.
        p = percentEncode(raw, URLPart::Path);
        if (Ref<NSString> q = url->query()) p += "?" + percentEncode(q->utf8(), URLPart::Query);
        if (Ref<NSString> f = url->fragment()) p += "#" + percentEncode(f->utf8(), URLPart::Fragment);
        (void)parts;
        path_ = NSString::fromUTF8(p);
    }
    return Ref<PAVOHTTPConnection>(this);
}

// Null when there is no parent or the parent is of another class. Callers have to test the result
// before use.
PAVOHTTPClient *PAVOHTTPConnection::client() const {
    return pavo::objc::cast<PAVOHTTPClient>(parent().get());
}

// ---- settable properties ----

void PAVOHTTPConnection::announceURLChange() {
    // The setters call this after storing the new value, so the pair serves to tell observers that
    // the URL should be read again. The path is announced along with it only while path_ is null;
    // a path that was set explicitly does not depend on the parameters.
    willChangeValueForKey("URL"_ns.get());
    didChangeValueForKey("URL"_ns.get());
    if (!path_) {
        willChangeValueForKey("path"_ns.get());
        didChangeValueForKey("path"_ns.get());
    }
}

void PAVOHTTPConnection::setPath(NSObject *v) {
    // A value that is not a string leaves path_ null, the same as clearing it.
    path_ = pavo::objc::cast<NSString>(v);
}
void PAVOHTTPConnection::setOrderedPathComponents(NSString *v) {
    ordered_ = v;
}
void PAVOHTTPConnection::setHeaderParameters(NSDictionary *v) {
    headers_ = v;
    announceURLChange();
}
void PAVOHTTPConnection::setPathParameters(NSDictionary *v) {
    pathParams_ = v;
    announceURLChange();
}
void PAVOHTTPConnection::setQueryParameters(NSDictionary *v) {
    query_ = v;
    announceURLChange();
}
void PAVOHTTPConnection::setBodyParameters(NSObject *v) {
    body_ = v;
    announceURLChange();
}

// ---- response properties ----

Ref<NSString> PAVOHTTPConnection::responseURL() const {
    // Null until a response with a non-zero status has arrived, and also when that response
    // carries no URL.
    return haveResponse_ && !response_.url.empty() ? NSString::fromUTF8(response_.url) : nullptr;
}
Ref<NSString> PAVOHTTPConnection::MIMEType() const {
    if (!haveResponse_) return nullptr;
    std::string type = response_.header("Content-Type");
    // Cuts the parameters off the content type: "text/html ; charset=utf-8" becomes "text/html "
    // and then, with the trailing space removed, "text/html". Without a semicolon find() gives
    // npos, and substr() keeps the whole text.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    return type.empty() ? nullptr : NSString::fromUTF8(type);
}
// Before a response the length is 0; with a response whose length is not known it is -1. A missing
// header gives -1, "348" gives 348, and "12abc" gives -1, because end then points at the "a"
// instead of at the terminator.
NSInteger PAVOHTTPConnection::expectedContentLength() const {
    if (!haveResponse_) return 0;
    std::string length = response_.header("Content-Length");
    char *end = nullptr;
    long long n = length.empty() ? -1 : std::strtoll(length.c_str(), &end, 10);
    return end && *end ? -1 : n;
}
Ref<NSString> PAVOHTTPConnection::textEncodingName() const {
    if (!haveResponse_) return nullptr;
    std::string charset = charsetOf(response_.header("Content-Type"));
    return charset.empty() ? nullptr : NSString::fromUTF8(charset);
}
// Prefers the name in Content-Disposition, then the last component of the response URL, then
// "Unknown". Null is returned only when there is no response at all.
Ref<NSString> PAVOHTTPConnection::suggestedFilename() const {
    if (!haveResponse_) return nullptr;
    std::string disposition = response_.header("Content-Disposition");
    size_t at = disposition.find("filename=");
    if (at != std::string::npos) {
        // 9 is the length of "filename=". With attachment; filename="a/b.txt"; size=3 the text is
        // cut at the semicolon, loses its quotes to become a/b.txt, and ends as b.txt after the
        // last separator.
        std::string name = disposition.substr(at + 9);
        name = name.substr(0, name.find(';'));
        if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
        // Only the last component: a server's name never leads elsewhere.
        name = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
        // An empty name, "." or ".." names no file, so these fall through to the URL instead of
        // being returned.
        if (!name.empty() && name != "." && name != "..") return NSString::fromUTF8(name);
    }
    Ref<NSURL> url = NSURL::URLWithString(NSString::fromUTF8(response_.url));
    Ref<NSString> last = url ? url->lastPathComponent() : nullptr;
    return last && last->length() && !last->isEqual("/"_ns.get()) ? last : "Unknown"_ns;
}
// The response to the request itself takes precedence; the sign-in response is used while there is
// no other, so a failed sign-in can still be examined. statusCode() follows the same order, which
// keeps headers and status from the same response.
Ref<NSDictionary> PAVOHTTPConnection::allHeaderFields() const {
    if (haveResponse_ && response_.status) return response_.headerDictionary();
    if (haveAuthResponse_ && authResponse_.status) return authResponse_.headerDictionary();
    return nullptr;
}
NSInteger PAVOHTTPConnection::statusCode() const {
    if (haveResponse_ && response_.status) return response_.status;
    if (haveAuthResponse_ && authResponse_.status) return authResponse_.status;
    // With no response of either kind the error's own code is returned, so the result is not
    // always an HTTP status: a request without a client gives -1. 0 means there is neither a
    // response nor an error.
    if (Ref<NSError> e = error()) return e->code();
    return 0;
}
Ref<NSString> PAVOHTTPConnection::localizedStatusCodeString() const {
    return localizedStringForStatusCode(statusCode());
}

// Has to be called in pairs around a change of response_ and haveResponse_, first with true and
// then with false. Key-value observing needs the "will" call while the old values are still in
// place.
void PAVOHTTPConnection::announceResponseChange(bool will) {
    for (const char *key : kResponseKeys) {
        if (will)
            willChangeValueForKey(NSString::fromUTF8(key).get());
        else
            didChangeValueForKey(NSString::fromUTF8(key).get());
    }
}

// ---- parameters as script properties ----

Ref<NSDictionary> PAVOHTTPConnection::dynamicPropertyForKey(NSString *key) const {
    // Describes a parameter as a property: a dictionary with the key under NAME and 17 under TYPE,
    // or null if none of the four parameter dictionaries holds the key. The type is the same for
    // every parameter, so the search order does not affect the result. A body that is not a
    // dictionary is passed over.
    if (!key) return nullptr;
    auto *body = pavo::objc::cast<NSDictionary>(body_.get());
    for (NSDictionary *d : {query_.get(), body, headers_.get(), pathParams_.get()})
        if (d && d->objectForKey(key))
            return NSDictionary::dictionaryWithObjects_forKeys(
                NSArray::arrayWithObjects({key, NSNumber::numberWithInt(17).get()}),
                NSArray::arrayWithObjects({"NAME"_ns.get(), "TYPE"_ns.get()}));
    return nullptr;
}

// Searches headers, body, query and path parameters, and the first dictionary holding the key
// wins. setValue_forUndefinedKey() uses the same order, so a value is read back from where it was
// written; change both together.
Ref<NSObject> PAVOHTTPConnection::valueForUndefinedKey(NSString *key) {
    auto *body = pavo::objc::cast<NSDictionary>(body_.get());
    for (NSDictionary *d : {headers_.get(), body, query_.get(), pathParams_.get()})
        if (NSObject *v = d ? d->objectForKey(key) : nullptr) return Ref<NSObject>(v);
    return nullptr;
}

// Changes a parameter that already exists and adds none: a key found in no dictionary is ignored.
// If "page" is in both the query and the path parameters, only the query is changed. A null value
// is stored as an empty string, since a dictionary cannot hold null.
void PAVOHTTPConnection::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    Ref<NSObject> v = value ? Ref<NSObject>(value) : Ref<NSObject>(""_ns);
    auto replaced = [&](NSDictionary *d) {
        // Works on a copy, so anyone else holding the old dictionary sees no change. The copy then
        // goes in through the regular setter, which announces the new URL.
        Ref<NSMutableDictionary> copy = NSMutableDictionary::dictionaryWithDictionary(d);
        copy->setObject_forKey(v.get(), key);
        return copy;
    };
    auto *body = pavo::objc::cast<NSDictionary>(body_.get());
    if (headers_ && headers_->objectForKey(key))
        setHeaderParameters(replaced(headers_.get()).get());
    else if (body && body->objectForKey(key))
        setBodyParameters(replaced(body).get());
    else if (query_ && query_->objectForKey(key))
        setQueryParameters(replaced(query_.get()).get());
    else if (pathParams_ && pathParams_->objectForKey(key))
        setPathParameters(replaced(pathParams_.get()).get());
}

// Shows the result first, then the error, and the address only when there is neither. Raw data is
// shown as text if it can be decoded with the response's charset; otherwise the description of the
// data object is used.
Ref<NSString> PAVOHTTPConnection::description() const {
    Ref<NSObject> v = value();
    if (v) {
        if (auto *data = pavo::objc::cast<NSData>(v.get()))
            if (Ref<NSString> text =
                    textFromData(data->view(),
                                 haveResponse_ ? charsetOf(response_.header("Content-Type")) : std::string()))
                return text;
        return v->description();
    }
    if (Ref<NSError> e = error()) return e->description();
    Ref<NSString> url = URL();
    return NSString::stringWithFormat("PAVOHTTPConnection: %p, url: %s", static_cast<const void *>(this),
                                      url ? url->utf8().c_str() : "(null)");
}

// ---- running ----

void PAVOHTTPConnection::takeSessionManager() {
    PAVOHTTPClient *c = client();
    if (!c) return;
    if (!manager_ || c->invalidateSessionManager()) manager_ = c->sessionManager();
}

// Does nothing while a run is in progress. The start event fires before the manager is taken, so a
// client setting changed by a handler during that call still counts for this run. If the
// connection is gone when the answer comes, no closing event follows.
void PAVOHTTPConnection::run() {
    if (isRunning()) return;
    PAVODataSet::run();
    fireScriptEvent(DATASET_EVENT_DID_START);
    takeSessionManager();
    Weak<PAVOHTTPConnection> weak(this);
    startWithCompletionHandler([weak](Ref<NSObject> value, Ref<NSError> error) {
        if (Ref<PAVOHTTPConnection> self = weak.lock())
            self->runDidEndWithValue_error(value.get(), error.get());
    });
}

// The redirect observer is removed as well as the task, because a run may still be waiting for a
// sign-in and have no task that cancel() could reach.
void PAVOHTTPConnection::stop() {
    if (!isRunning()) return;
    PAVODataSet::stop();
    stopObservingForRedirectURI();
    cancel();
}

// taskID_ is 0 until a task has been started, so during a sign-in this does nothing. The task
// object is marked before the manager is told, so its state already shows the cancelling when the
// manager acts.
void PAVOHTTPConnection::cancel() {
    if (!manager_ || !taskID_) return;
    if (task_) task_->markCanceling();
    manager_->cancel(taskID_);
}

void PAVOHTTPConnection::suspend() {
    // Only a running task can be suspended and only a suspended one resumed, so a call in any
    // other state leaves both the task object and the session untouched.
    if (!manager_ || !taskID_ || !task_ || task_->state() != NSURLSessionDataTask::Running) return;
    task_->markSuspended();
    manager_->suspend(taskID_);
}

void PAVOHTTPConnection::resume() {
    if (!manager_ || !taskID_ || !task_ || task_->state() != NSURLSessionDataTask::Suspended) return;
    task_->markResumed();
    manager_->resume(taskID_);
}

void PAVOHTTPConnection::startWithCompletionHandler(Completion done) {
    // Clears what belongs to the previous run, so that cancel() cannot reach an old task and an
    // error during sign-in is not taken for one of a started task. The previous response stays
    // readable until connectWithCompletionHandler() clears it just before the new task.
    taskID_ = 0;
    task_ = nullptr;
    authTask_ = nullptr;
    haveAuthResponse_ = false;
    connectWithCompletionHandler(std::move(done));
}

// The order of steps matters: sign-in, building, the Authorization header, header parameters, the
// OAuth 1 signature, and then the start. Failures before the start also end in
// completeValueHandler_value_error(), so the caller's completion is called for them too.
void PAVOHTTPConnection::connectWithCompletionHandler(Completion done) {
    PAVOHTTPClient *c = client();
    if (!c || !manager_) {
        completeValueHandler_value_error(
            done, nullptr, NSError::make("PAVOHTTPConnection"_ns.get(), -1, "The request has no client."));
        return;
    }
    bearer_.clear();
    // With useAuth_ off the type counts as 0, which skips every sign-in and signing step below,
    // whatever the client is set to.
    NSInteger auth = useAuth_ ? c->authType() : 0;
    // A false result ends this pass here without calling done, so the flow that returned it has
    // taken over the completion. bearer_ is emptied beforehand, so a token from an earlier run
    // cannot reach this request.
    if (auth == PAVOHTTPAuthOAuth1 && !oAuth1Flow(done)) return;
    if (auth == PAVOHTTPAuthOAuth2 && !oAuth2Flow(done)) return;
    Ref<NSError> buildError;
    HTTPRequest request = buildRequest(&buildError);
    if (buildError) {
        completeValueHandler_value_error(done, nullptr, buildError);
        return;
    }
    if (auth == PAVOHTTPAuthBasic) {
        // Without details both strings are empty, and the header still goes out as "Basic Og==",
        // the encoding of a lone ":".
        Ref<NSDictionary> details = c->authDetails();
        std::string user = details ? textOf(details->objectForKey("username"_ns.get())) : std::string();
        std::string password = details ? textOf(details->objectForKey("password"_ns.get())) : std::string();
        request.headers.push_back(
            {"Authorization", "Basic " + pavo::foundation::base64Encode(user + ":" + password)});
    } else if (auth == PAVOHTTPAuthOAuth2 && !bearer_.empty()) {
        request.headers.push_back({"Authorization", bearer_});
    }
    // A header parameter replaces a header of the same name set before it.
    if (headers_)
        headers_->enumerateKeysAndObjectsUsingBlock([&](NSObject *key, NSObject *value, BOOL *) {
            std::string name = textOf(key);
            // Header names and values may not carry line breaks into the request.
            if (name.empty() || name.find_first_of("\r\n:") != std::string::npos) return;
            std::string text = textOf(value);
            if (text.find_first_of("\r\n") != std::string::npos) return;
            // Names are compared without regard to case, as HTTP requires: a parameter
            // "content-type" removes an existing "Content-Type", and "authorization" replaces the
            // header set by the sign-in above. All matches are erased before the one new entry is
            // added. A rejected name or value drops only that entry, and the request still goes
            // out.
            auto same = [&](const std::pair<std::string, std::string> &h) {
                return strcasecmp(h.first.c_str(), name.c_str()) == 0;
            };
            request.headers.erase(std::remove_if(request.headers.begin(), request.headers.end(), same),
                                  request.headers.end());
            request.headers.push_back({name, text});
        });
    if (auth == PAVOHTTPAuthOAuth1)
        if (auto *o1 = pavo::objc::cast<PAVOOAuth1SessionManager>(manager_.get())) {
            // A form body of any method is signed: what counts is the content type
            // the request goes out with, not the body mode asked for.
            o1->sign(request, signedBodyPairs(request));
        }
    // The old response is dropped between the two announcements, so observers see the response
    // properties go empty as the new request starts.
    announceResponseChange(true);
    haveResponse_ = false;
    response_ = HTTPResponse();
    announceResponseChange(false);
    Weak<PAVOHTTPConnection> weak(this);
    // Mode 3 hands each redirect to the connectionWillPerformHTTPRedirection handler. With no
    // handler set there is nobody to ask, so mode 0 is used instead.
    if (request.redirectMode == 3 && !connectionWillPerformHTTPRedirection) request.redirectMode = 0;
    Ref<NSURLSessionDataTask> task = NSURLSessionDataTask::taskWithRequest(0, request);
    if (request.redirectMode == 3) {
        // The request's callback refers to the task weakly so that it does not keep the task
        // alive.
        Weak<NSURLSessionDataTask> weakTask(task.get());
        request.willRedirect = [weak, weakTask](const HTTPResponse &redirect,
                                                const HTTPRequest &proposed) -> std::shared_ptr<HTTPRequest> {
            Ref<PAVOHTTPConnection> self = weak.lock();
            if (!self || !self->connectionWillPerformHTTPRedirection) return nullptr;
            std::shared_ptr<HTTPRequest> next =
                self->connectionWillPerformHTTPRedirection(self.get(), redirect, proposed);
            // The handler may return a request other than the proposed one. The task object is
            // told of the one chosen, and a null answer leaves it unchanged.
            if (next)
                if (Ref<NSURLSessionDataTask> t = weakTask.lock()) t->redirectedTo(*next);
            return next;
        };
    }
    // Installed only when a handler is set at the start, so one assigned later has no effect on
    // this request. The handler is tested again on each call because it may have been removed
    // meanwhile; default handling then applies.
    if (connectionDidReceiveAuthenticationChallenge)
        request.onChallenge = [weak](const AuthenticationChallenge &challenge,
                                     Credential &credential) -> int {
            Ref<PAVOHTTPConnection> self = weak.lock();
            if (!self || !self->connectionDidReceiveAuthenticationChallenge)
                return kChallengePerformDefaultHandling;
            return int(self->connectionDidReceiveAuthenticationChallenge(self.get(), challenge, credential));
        };
    if (connectionDidReceiveData)
        request.onData = [weak](std::string piece) {
            Ref<PAVOHTTPConnection> self = weak.lock();
            if (self && self->connectionDidReceiveData)
                self->connectionDidReceiveData(self.get(), NSData::fromBytes(piece).get());
        };
    // Read now because the method may be changed for another run before this answer arrives.
    bool head = method_ == PAVOHTTPHead;
    task_ = task;
    taskID_ = manager_->start(std::move(request),
                              [weak, done, head, task](const HTTPResponse &response, Ref<NSError> error) {
                                  // The task object is completed even if the connection is gone,
                                  // since a script may still hold it and read its state.
                                  task->complete(response);
                                  Ref<PAVOHTTPConnection> self = weak.lock();
                                  if (!self) return;
                                  self->announceResponseChange(true);
                                  self->response_ = response;
                                  // A status of 0 means that no HTTP answer came, so such a result
                                  // does not count as a response.
                                  self->haveResponse_ = response.status != 0;
                                  self->announceResponseChange(false);
                                  Ref<NSObject> value;
                                  // Decoding is skipped after an error, so the first error is the
                                  // one reported. A HEAD answer is decoded as well, since decoding
                                  // can still find an error, but its value is then dropped.
                                  if (!error) value = self->decode(response, &error);
                                  if (head && !error) value = nullptr;
                                  self->completeValueHandler_value_error(done, value, error);
                              });
    task->setIdentifier(taskID_);
}

Ref<NSObject> PAVOHTTPConnection::decode(const HTTPResponse &response, Ref<NSError> *error) {
    return decodeResponse(response, responseType_, error);
}

// Every run that reaches an end passes through here, whether it failed before the start or was
// answered by the server. Value and error are stored before the listeners and done are called, so
// both can already read them from the connection.
void PAVOHTTPConnection::completeValueHandler_value_error(const Completion &done, Ref<NSObject> value,
                                                          Ref<NSError> error) {
    PAVOHTTPClient *c = client();
    if (error) {
        NSInteger code = error->code();
        // Picks the HTTP status that belongs to the error. A started task counts with its response
        // status, or 0 if none came; a failed sign-in counts with the status of its own response;
        // otherwise the error's code stands. With an OAuth 2 client, a 401 from the request or
        // from the sign-in therefore removes the credential, while a lost connection leaves it in
        // place.
        if (taskID_ || haveResponse_)
            code = haveResponse_ ? response_.status : 0;
        else if (haveAuthResponse_)
            code = authResponse_.status;
        // A refused token is forgotten, so the next run signs in again.
        if (code == 401 && c && c->authType() == PAVOHTTPAuthOAuth2)
            OAuth2Credential::remove(c->host() ? c->host().get() : ""_ns.get(),
                                     c->oauthCredentialService().get());
    }
    if (error && error->userInfo()) {
        NSDictionary *info = error->userInfo();
        if (auto *data = pavo::objc::cast<NSData>(
                info->objectForKey(NSString::fromUTF8(kResponseDataErrorKey).get()))) {
            // An error's userInfo cannot be changed in place, so a new error with the same domain
            // and code takes over. It carries the response body as text under "decodedErrorData",
            // or no such entry if the body cannot be decoded. This has to happen before setError()
            // below, so that the stored error is the extended one.
            Ref<NSMutableDictionary> more = NSMutableDictionary::dictionaryWithDictionary(info);
            Ref<NSString> text = textFromData(data->view(), charsetOf(response_.header("Content-Type")));
            if (text) more->setObject_forKey(text, "decodedErrorData"_ns);
            error = NSError::errorWithDomain_code_userInfo(error->domain(), error->code(), more.get());
        }
    }
    Ref<NSObject> server = error && error->userInfo()
                               ? Ref<NSObject>(error->userInfo()->objectForKey("responseObject"_ns.get()))
                               : nullptr;
    // All three are set on every run, null included, so a success clears the error of the run
    // before it and a failure clears the old value. New-value listeners are called only for a
    // value that is not null.
    setValue(value.get());
    setError(error.get());
    setServerError(server.get());
    if (value) fireNewValue(value.get());
    if (done) done(value, error);
}

// Running is cleared first, because run() returns at once while it is set and a handler may want
// to start the next run. Keys are saved only after a success.
void PAVOHTTPConnection::runDidEndWithValue_error(NSObject *value, NSError *error) {
    setRunning(NO);
    if (error) {
        queueScriptEvent(DATASET_EVENT_DID_FAIL);
        callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error, YES);
    } else {
        queueScriptEvent(DATASET_EVENT_DID_FINISH);
        saveKeys();
        callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, value, YES);
    }
}

// Blocks the caller until the request has ended, then fires the closing events itself. The result
// tells of failure: YES if there was an error, NO if there was none.
BOOL PAVOHTTPConnection::send() {
    takeSessionManager();
    struct Outcome {
        bool done = false;
        Ref<NSObject> value;
        Ref<NSError> error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The request's callback holds the connection weakly and returns early if it is gone. Without
    // this reference outcome->done might then never be set, and the wait below would not end.
    Ref<PAVOHTTPConnection> keep(this);
    startWithCompletionHandler([outcome](Ref<NSObject> value, Ref<NSError> error) {
        outcome->value = value;
        outcome->error = error;
        outcome->done = true;
    });
    // Main-queue work, the session's answers among it, goes on while the script waits.
    pavo::dispatch::RunLoop::main().runUntil([&] { return outcome->done; });
    runDidEndWithValue_error(outcome->value.get(), outcome->error.get());
    return outcome->error ? YES : NO;
}

// Returns at once with NO; the outcome arrives through the handlers. Exactly one side is chosen,
// failure receiving the error's localized description and success the decoded value. The closing
// events follow after the handler. If the connection is released before the answer, neither
// handler runs.
BOOL PAVOHTTPConnection::sendWithSuccessHandler_failureHandler(ValueHandler success, ValueHandler failure) {
    takeSessionManager();
    Weak<PAVOHTTPConnection> weak(this);
    startWithCompletionHandler([weak, success, failure](Ref<NSObject> value, Ref<NSError> error) {
        Ref<PAVOHTTPConnection> self = weak.lock();
        if (!self) return;
        if (error) {
            if (failure) failure(error->localizedDescription());
        } else if (success) {
            success(value);
        }
        self->runDidEndWithValue_error(value.get(), error.get());
    });
    return NO;
}

BOOL PAVOHTTPConnection::sendWithSuccessClosure_failureClosure(brindle_closure_s *success,
                                                               brindle_closure_s *failure) {
    // With no closure to call, or no machine to run one on, the request is sent by the blocking
    // send() instead, and the result then has that method's meaning.
    success = bridge_closure_or_null(success);
    failure = bridge_closure_or_null(failure);
    if (!success && !failure) return send();
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm) return send();
    // Both closures stay roots of the machine until one of them has run.
    struct Pending {
        brindle_vm *vm;
        Ref<PAVORuntimeInstance> ri;
        brindle_closure_s *success, *failure;
        void finish(bool succeeded, Ref<NSObject> value) {
            brindle_closure_s *c = succeeded ? success : failure;
            // The closure belongs to the machine it was retained on, so it runs only if the
            // runtime still uses that machine, has not been aborted and still has its instance,
            // which is the first argument. Otherwise the call is skipped and the closures are only
            // released.
            if (c && ri->vm() == vm && !brindle_vm_isaborted(vm) && ri->instance()) {
                // The arguments live in a plain local array until the call, so the collector is
                // switched off while they are built and passed, and switched on again afterwards.
                brindle_gc_setenabled(vm, false);
                brindle_value_t args[2] = {brindle_value_from_object(ri->instance()),
                                           value ? bridge_objc2brindle_gcsafe(vm, value.get(), 17)
                                                 : brindle_value_from_null()};
                runtime_run_closure(ri.get(), nullptr, c, succeeded ? "Success" : "Failure", args, 2);
                brindle_gc_setenabled(vm, true);
            }
            release();
        }
        // Both closures are let go whichever one ran, since the other can no longer be called.
        // Clearing the pointers makes a second call harmless.
        void release() {
            if (success) brindle_closure_release(vm, success);
            if (failure) brindle_closure_release(vm, failure);
            success = failure = nullptr;
        }
    };
    // Retained before the request starts, because the script may drop its own references as soon
    // as this method returns. Both handlers share one Pending, so finish() on either side releases
    // the pair.
    if (success) brindle_closure_retain(vm, success);
    if (failure) brindle_closure_retain(vm, failure);
    auto pending = std::make_shared<Pending>(Pending{vm, ri, success, failure});
    sendWithSuccessHandler_failureHandler([pending](Ref<NSObject> v) { pending->finish(true, v); },
                                          [pending](Ref<NSObject> v) { pending->finish(false, v); });
    return NO;
}
