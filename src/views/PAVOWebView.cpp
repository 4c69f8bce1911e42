/*
 * Shows web pages for a script project: remote addresses, files inside the project's assets
 * folder, or HTML and Markdown text held by the view. Addresses enter through setUrlString, which
 * picks the remote or the local route; the local route goes through insideAssets first. Held text
 * is not loaded at once: a change sets a flag and asks for a redraw, and drawRect does the
 * loading, so several text changes before one draw cost one load. Binding a runtime instance
 * registers the script's own methods as page message handlers, and messages, navigation steps and
 * JavaScript results return to the script through that instance.
 */
#include "views/PAVOWebView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_hash.h"
#include "brindle/brindle_vm.h"
#include "kit/PAVOHoedown.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSRegularExpression.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "project/MKProject.h"
#include "project/MKProjectAssets.h"
#include "project/NSURL_MKProject.h"
#include "project/SystemLog.h"
#include "views/PAVOControlSupport.h"

#include <cctype>
#include <filesystem>
#include <sstream>

PAVO_OBJC_REGISTER(PAVOWebView)

// What the content controller holds for the view: the controller retains its
// handlers and the view holds the controller, so the view is held weakly.
class PAVOWebViewMessages : public NSObject, public WKScriptMessageHandler {
    PAVO_OBJC_CLASS(PAVOWebViewMessages, NSObject)
  public:
    PAVOWebViewMessages() = default;
    Weak<PAVOWebView> view;
    void userContentController_didReceiveScriptMessage(WKUserContentController *c,
                                                       WKScriptMessage *m) override {
        // The lock yields a strong reference for the length of the call; a message that arrives
        // after the view is gone is dropped.
        if (Ref<PAVOWebView> v = view.lock()) v->userContentController_didReceiveScriptMessage(c, m);
    }
};
PAVO_OBJC_REGISTER(PAVOWebViewMessages)

namespace {
constexpr CGRect kFrame{{0, 0}, {240, 200}};

// Only a number can be true: nil, or a text such as "1", gives false.
bool boolOf(NSObject *value) {
    auto *n = dynamic_cast<NSNumber *>(value);
    return n && n->boolValue();
}

// Nil and empty text become the same value here, so callers need a single empty() test.
std::string text(NSString *s) {
    return s ? s->utf8() : "";
}

// For "  ab \n" the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters remain;
// text of nothing but white space gives "".
std::string trimmed(const std::string &s) {
    const char *space = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(space);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// Percent escapes for what a URL may not hold as it is (UTF-8 bytes, spaces).
std::string escaped(const std::string &s) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // The percent sign passes through, so an address that is already escaped is not escaped
        // twice. A space becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
        if (c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' &&
            c != '{' && c != '|' && c != '}') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A scheme is a letter followed by letters, digits, "+", "-" or "." up to the first colon.
// "about:blank" has one; ":x", "1a:b" and "a/b:c" do not.
bool hasScheme(const std::string &s) {
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '+' && s[i] != '-' && s[i] != '.')
            return false;
    return std::isalpha(static_cast<unsigned char>(s[0]));
}

bool isFileURL(const std::string &s) {
    // The size test comes first because the comparison reads five characters. Only the address is
    // lowered, so "FILE:" matches too.
    return s.size() >= 5 && std::equal(s.begin(), s.begin() + 5, "file:", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// The names a stored mark holds: a list of texts, or text split at commas and spaces.
std::set<std::string> markedNames(NSObject *value) {
    std::set<std::string> names;
    auto add = [&](const std::string &s) {
        std::string part;
        std::istringstream in(s);
        // get() does not skip white space, which the split depends on. In "a, b" the comma stores
        // "a", the space finds an empty part and stores nothing, and "b" is stored after the loop.
        for (char c; in.get(c);) {
            if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
                if (!part.empty()) names.insert(part);
                part.clear();
            } else {
                part += c;
            }
        }
        if (!part.empty()) names.insert(part);
    };
    // A value that is neither text nor a list leaves the set empty, and list items that are not
    // text are passed over.
    if (auto *s = dynamic_cast<NSString *>(value)) add(s->utf8());
    if (auto *list = dynamic_cast<NSArray *>(value))
        for (NSUInteger i = 0; i < list->count(); ++i)
            if (auto *s = dynamic_cast<NSString *>(list->objectAtIndex(i))) add(s->utf8());
    return names;
}

// Methods the instance's own class defines in bytecode (not its superclasses').
std::set<std::string> scriptMethods(brindle_instance_t *instance) {
    std::set<std::string> names;
    if (!instance || !instance->instance_class) return names;
    // The callback has no captures, so the set travels through the data pointer. Only the class's
    // own table is walked, which is what leaves inherited methods out.
    brindle_hash_iterate(
        instance->instance_class->htable,
        [](brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
            if (!brindle_value_isstring(key) || !brindle_value_isclosure(value)) return;
            brindle_closure_t *c = BRINDLE_AS_CLOSURE(value);
            if (!c->f || c->f->tag != EXEC_TYPE_NATIVE) return;
            // Built from pointer and length, so the name does not depend on where a terminating
            // zero stands.
            static_cast<std::set<std::string> *>(data)->insert(
                std::string(BRINDLE_AS_STRING(key)->s, BRINDLE_AS_STRING(key)->len));
        },
        &names);
    return names;
}

// A held script closure of one machine, released on every path.
struct WebViewHeldClosure {
    brindle_vm *vm = nullptr;
    brindle_closure_t *closure = nullptr;
    WebViewHeldClosure(brindle_vm *m, brindle_closure_t *c)
        : vm(m), closure(m ? bridge_closure_or_null(c) : nullptr) {
        if (closure) brindle_closure_retain(vm, closure);
    }
    // A copy would release the same closure a second time, so sharing goes through shared_ptr
    // instead.
    WebViewHeldClosure(const WebViewHeldClosure &) = delete;
    WebViewHeldClosure &operator=(const WebViewHeldClosure &) = delete;
    ~WebViewHeldClosure() {
        if (closure) brindle_closure_release(vm, closure);
    }
};
} // namespace

// The names given here are the ones scripts and the key system see.
// initWithConfigurationParameters: and initialSetup are registered as methods but kept out of the
// exposed list.
void PAVOWebView::registerClass(pavo::objc::ClassBuilder<PAVOWebView> &b) {
    using W = PAVOWebView;
    b.classMethod("classInitSelector", &W::classInitSelector)
        .classMethod("classInitArgsProperties", &W::classInitArgsProperties)
        .classMethod("defaultProperties", &W::defaultProperties)
        .method("initWithConfigurationParameters:", &W::initWithConfigurationParameters)
        .method("initialSetup", &W::initialSetup)
        .property("urlString", &W::urlString, &W::setUrlString, "&,N")
        .property("html", &W::html, &W::setHtml, "&,N")
        .method("loadHTMLString:baseURLString:", &W::loadHTMLString_baseURLString)
        .method("reset", &W::reset)
        .method("setNeedsToReload", &W::setNeedsToReload)
        .method("isShowingHtml", &W::isShowingHtml)
        .method("runJavaScript:onSuccessClosure:onFailureClosure:",
                &W::runJavaScript_onSuccessClosure_onFailureClosure)
        .method("takeSnapshot", &W::takeSnapshot)
        .method("loadRemoteURL:", &W::loadRemoteURL)
        .method("loadLocalURL:", &W::loadLocalURL)
        .property("runtimeInstance", &W::runtimeInstance, &W::setRuntimeInstance, "&")
        .protocol<WKNavigationDelegate>()
        .protocol<WKUIDelegate>()
        .protocol<WKScriptMessageHandler>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"urlString", "html", "loadHTMLString:baseURLString:", "reset", "setNeedsToReload",
                      "isShowingHtml", "runJavaScript:onSuccessClosure:onFailureClosure:", "takeSnapshot",
                      "loadRemoteURL:", "loadLocalURL:", "runtimeInstance"});
}

// Names the property that supplies the initialiser's argument: the configuration has to be known
// when the view is created and cannot be changed by key afterwards. The array is built once and
// shared by later calls.
Ref<NSArray> PAVOWebView::classInitArgsProperties() {
    static const Ref<NSArray> keys = NSArray::arrayWithObjects({"configurationDictionary"_ns});
    return keys;
}

Ref<NSMutableDictionary> PAVOWebView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(kFrame.size.width, kFrame.size.height),
                        pavo::views::frameKey());
    d->setObject_forKey(NSString::fromUTF8(kDefaultPage), "urlString"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "htmlFix"_ns);
    // A throwaway configuration supplies the platform's own values for the three preferences and
    // for incremental rendering; the remaining entries are fixed here.
    Ref<WKWebViewConfiguration> fresh =
        pavo::objc::cast<WKWebViewConfiguration>(WKWebViewConfiguration::alloc()->init());
    Ref<NSMutableDictionary> c = NSMutableDictionary::dictionary();
    c->setObject_forKey(NSNumber::numberWithBool(fresh->preferences()->javaScriptEnabled()),
                        "javaScriptEnabled"_ns);
    c->setObject_forKey(
        NSNumber::numberWithBool(fresh->preferences()->javaScriptCanOpenWindowsAutomatically()),
        "javaScriptCanOpenWindowsAutomatically"_ns);
    c->setObject_forKey(NSNumber::numberWithDouble(fresh->preferences()->minimumFontSize()),
                        "minimumFontSize"_ns);
    c->setObject_forKey(NSNumber::numberWithBool(YES), "persistentDataStore"_ns);
    // Stored as the opposite of the platform's "suppresses" flag; initWithConfigurationParameters
    // turns it round again.
    c->setObject_forKey(NSNumber::numberWithBool(!fresh->suppressesIncrementalRendering()),
                        "incrementalRendering"_ns);
    c->setObject_forKey(""_ns, "applicationNameForUserAgent"_ns);
    c->setObject_forKey(NSNumber::numberWithBool(YES), "allowsAirPlayForMediaPlayback"_ns);
    c->setObject_forKey(NSNumber::numberWithBool(NO), "allowsInlineMediaPlayback"_ns);
    c->setObject_forKey(NSNumber::numberWithBool(NO), "autorunMediaPlayback"_ns);
    c->setObject_forKey(NSNumber::numberWithBool(YES), "allowsPictureInPictureMediaPlayback"_ns);
    d->setObject_forKey(c.get(), "configurationDictionary"_ns);
    return d;
}

// The documented configuration, as the factory's initialiser takes it, so a
// web view a script makes has it too.
Ref<NSObject> PAVOWebView::init() {
    Ref<NSDictionary> configuration =
        pavo::objc::cast<NSDictionary>(defaultProperties()->objectForKey("configurationDictionary"_ns));
    return initWithConfigurationParameters(configuration.get());
}

Ref<WKWebView> PAVOWebView::initWithFrame_configuration(CGRect frame, WKWebViewConfiguration *configuration) {
    // The delegates are set only once the base initialiser has succeeded. Both init and the
    // configuration route pass through here, so initialSetup runs for each of them.
    if (!WKWebView::initWithFrame_configuration(frame, configuration)) return nullptr;
    initialSetup();
    return Ref<WKWebView>(this);
}

Ref<PAVOWebView> PAVOWebView::initWithConfigurationParameters(NSDictionary *parameters) {
    // Kept so that reading "configurationDictionary" later returns the dictionary given at
    // creation.
    conf_ = parameters;
    Ref<WKWebViewConfiguration> c =
        pavo::objc::cast<WKWebViewConfiguration>(WKWebViewConfiguration::alloc()->init());
    // registerHandlers later adds its message handlers to this controller.
    c->setUserContentController(WKUserContentController::alloc().get());
    if (parameters) {
        // A missing key leaves the platform's value untouched, which differs from a key that is
        // present but not a number: for the switches that counts as false.
        auto get = [&](const char *key) { return parameters->objectForKey(NSString::fromUTF8(key)); };
        if (NSObject *v = get("javaScriptEnabled")) c->preferences()->setJavaScriptEnabled(boolOf(v));
        if (NSObject *v = get("javaScriptCanOpenWindowsAutomatically"))
            c->preferences()->setJavaScriptCanOpenWindowsAutomatically(boolOf(v));
        // Narrowed to single precision on the way, so 0.1 arrives as about 0.10000000149. A value
        // that is not a number is ignored.
        if (auto *v = dynamic_cast<NSNumber *>(get("minimumFontSize")))
            c->preferences()->setMinimumFontSize(double(float(v->doubleValue())));
        if (NSObject *v = get("persistentDataStore"))
            c->setWebsiteDataStore((boolOf(v) ? WKWebsiteDataStore::defaultDataStore()
                                              : WKWebsiteDataStore::nonPersistentDataStore())
                                       .get());
        if (NSObject *v = get("incrementalRendering")) c->setSuppressesIncrementalRendering(!boolOf(v));
        if (auto *v = dynamic_cast<NSString *>(get("applicationNameForUserAgent")))
            c->setApplicationNameForUserAgent(v);
        if (NSObject *v = get("allowsAirPlayForMediaPlayback"))
            c->setAllowsAirPlayForMediaPlayback(boolOf(v));
        if (NSObject *v = get("allowsInlineMediaPlayback")) c->setAllowsInlineMediaPlayback(boolOf(v));
        // The key says what is allowed and the platform asks what is required, hence the negation:
        // autorun YES means no user action is needed.
        if (NSObject *v = get("autorunMediaPlayback")) c->setRequiresUserActionForMediaPlayback(!boolOf(v));
        if (NSObject *v = get("allowsPictureInPictureMediaPlayback"))
            c->setAllowsPictureInPictureMediaPlayback(boolOf(v));
    }
    // The configuration must be complete by now, because WKWebView copies it at creation and later
    // changes to this object would not reach the view.
    if (!initWithFrame_configuration(kFrame, c.get())) return nullptr;
    return Ref<PAVOWebView>(this);
}

void PAVOWebView::initialSetup() {
    setUIDelegate(this);
    setNavigationDelegate(this);
    // Nil selects the platform's standard user agent.
    setCustomUserAgent(nullptr);
    // Held text set by key is wrapped into a full page by default, until "htmlFix" or
    // loadHTMLString_baseURLString changes the flag.
    htmlFix_ = YES;
}

// ---- loading ----

Ref<NSString> PAVOWebView::urlString() const {
    // Answers with the address the web view is at, not the text last passed to setUrlString, so an
    // asset name reads back as a file address.
    Ref<NSURL> url = URL();
    return url ? url->absoluteString() : nullptr;
}

// Gives "" without a project or an assets path. insideAssets then also answers "", so local files
// are refused while no project is open.
std::string PAVOWebView::assetsFolder() const {
    auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
    Ref<NSString> path = project ? project->assetsPath() : nullptr;
    return path ? path->utf8() : "";
}

std::string PAVOWebView::insideAssets(const std::string &fileURL) const {
    const std::string root = assetsFolder();
    // An empty result is the refusal that callers test for; otherwise they use the returned path
    // in place of the one they were given.
    return root.empty() ? "" : pavo::webkit::fileURLPathInside(fileURL, root);
}

// Tries the routes in a fixed order: text starting with "http" is remote, then a path below the
// assets folder, then the name of a project asset, and last a remote address. Empty text changes
// nothing.
void PAVOWebView::setUrlString(NSString *address) {
    const std::string s = text(address);
    if (s.empty()) return;
    if (s.rfind("http", 0) == 0) return loadRemoteURL(address);
    namespace fs = std::filesystem;
    const std::string root = assetsFolder();
    if (!root.empty()) {
        const std::string path = root + "/" + s;
        // With an error code, exists() reports a failure as false instead of throwing, and the
        // search moves on to the next route.
        std::error_code ec;
        if (fs::exists(path, ec)) {
            // Plain joining lets "../x" name an existing file outside the folder, so existence
            // alone is not enough: the address is checked, and a refusal is reported to the script
            // as DidFail.
            const std::string url = pavo::webkit::fileURLForPath(path);
            if (insideAssets(url).empty())
                return fireDidFail(NSString::fromUTF8("Refused \"" + s +
                                                      "\": it leads outside the project's assets folder"));
            return loadLocalURL(NSURL::URLWithString(NSString::fromUTF8(url)).get());
        }
        auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
        // The text may be an asset's name rather than its path. The project is tested first
        // because both the asset list and the address lookup need it.
        const MKObjectID asset =
            project && project->assets() ? project->assets()->assetWithName(address) : kMKNoObject;
        if (asset != kMKNoObject)
            if (Ref<NSURL> url = NSURL_MKProject::fileURLWithObjectID_project(asset, project)) {
                Ref<NSURL> absolute = url->absoluteURL();
                Ref<NSString> p = absolute ? absolute->path() : nullptr;
                // An asset whose file is absent on disk falls through to the remote route.
                if (p && fs::exists(p->utf8(), ec)) return loadLocalURL(absolute.get());
            }
    }
    loadRemoteURL(NSString::fromUTF8(hasScheme(s) ? s : "https://" + s));
}

void PAVOWebView::loadRemoteURL(NSString *address) {
    const std::string s = text(address);
    // A file address goes the local way, which keeps it inside the assets.
    if (isFileURL(s)) {
        if (Ref<NSURL> url = NSURL::URLWithString(address)) return loadLocalURL(url.get());
        return;
    }
    // Escaping comes before parsing, since spaces or non-ASCII letters could make the parse fail;
    // an address that still does not parse loads nothing.
    if (Ref<NSURL> url = NSURL::URLWithString(NSString::fromUTF8(escaped(s)))) loadRequest(url.get());
}

// Both setUrlString and file addresses from loadRemoteURL end here, and scripts can call it
// directly, so the check against the assets folder is made here for all of them.
void PAVOWebView::loadLocalURL(NSURL *url) {
    if (!url) return;
    const std::string u = text(url->absoluteString());
    const std::string path = insideAssets(u);
    if (path.empty())
        return fireDidFail(
            NSString::fromUTF8("Refused \"" + u + "\": it leads outside the project's assets folder"));
    // WebKit may read only the folder passed along with the file. By default that is the page's
    // own: for site/pages/a.html it is site/pages, and a base of "site" widens it to site, so the
    // page can reach styles or images beside its folder.
    std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string base = text(htmlBaseUrl_);
    if (!base.empty()) {
        // The base folder counts only while it stays inside the assets.
        std::string inside = insideAssets(pavo::webkit::fileURLForPath(assetsFolder() + "/" + base));
        // A base that leads outside is ignored without an error, and the page's own folder remains
        // in force.
        if (!inside.empty()) folder = inside;
    }
    // The address is rebuilt from the checked path, so what is loaded is exactly what insideAssets
    // accepted.
    loadFileURL_allowingReadAccessToURL(
        NSURL::URLWithString(NSString::fromUTF8(pavo::webkit::fileURLForPath(path))).get(),
        NSURL::fileURLWithPath_isDirectory(NSString::fromUTF8(folder), YES).get());
}

void PAVOWebView::setHtml(NSString *html) {
    loadHTMLString_baseURLString(html, nullptr);
}

// Text handed over by a call is taken as finished HTML, so Markdown and wrapping are switched off;
// the "htmlString" key leaves both flags alone. Setting "htmlMarkdown" or "htmlFix" afterwards,
// before the next draw, still takes effect. The result is always nil.
Ref<NSObject> PAVOWebView::loadHTMLString_baseURLString(NSString *html, NSString *base) {
    htmlString_ = html;
    htmlBaseUrl_ = base;
    htmlMarkdown_ = NO;
    htmlFix_ = NO;
    markHtml();
    return nullptr;
}

void PAVOWebView::reset() {
    setUrlString("about:blank"_ns);
}

void PAVOWebView::setNeedsToReload() {
    // The choice between rendering the held text again and reloading the address waits until
    // drawRect, so it follows the state at that moment.
    needsToReload_ = YES;
    setNeedsDisplay();
}

BOOL PAVOWebView::isShowingHtml() const {
    // Judged by the held text, not by the page on screen.
    return htmlString_ && htmlString_->length() > 0;
}

void PAVOWebView::markHtml() {
    needsToUpdateHtml_ = YES;
    setNeedsDisplay();
}

void PAVOWebView::updateHtml() {
    // Blank text loads nothing, and the page already shown stays.
    if (!htmlString_ || trimmed(htmlString_->utf8()).empty()) return;
    Ref<NSURL> base;
    const std::string b = text(htmlBaseUrl_);
    if (!b.empty()) {
        // Without a base, relative links in the page have no address to resolve against; a base
        // that does not parse is treated the same way.
        base = NSURL::URLWithString(NSString::fromUTF8(escaped(b)));
        // A file base outside the assets would open the page onto other files.
        if (base && base->isFileURL() && insideAssets(text(base->absoluteString())).empty()) base = nullptr;
    }
    Ref<NSString> page = htmlString_;
    // Markdown is converted before the wrapping step, because its result is a fragment that still
    // needs the surrounding page.
    if (htmlMarkdown_) {
        page = PAVOHoedown::HTMLStringWithMarkdown(page.get());
        // An empty string stands in for a failed conversion, since the steps below use the page
        // without a nil test.
        if (!page) page = NSString::string();
    }
    if (htmlFix_) {
        // Looks for an html tag anywhere in the text, with or without attributes: <html lang="en">
        // counts, while <htmlx> does not because of the word boundary.
        Ref<NSRegularExpression> re = NSRegularExpression::regularExpressionWithPattern_options_error(
            "<(html|HTML)\\b[^>]*>"_ns, 0, nullptr);
        bool found = false;
        if (re) found = re->firstMatchInString_options_range(page.get(), 0, {0, page->length()}) != nullptr;
        // A fragment gets a page with a viewport of the device's width; without that tag mobile
        // WebKit lays it out on a wider virtual page and shrinks it.
        if (!found)
            page = NSString::fromUTF8("<html><head><meta name=\"viewport\" content=\"width=device-width, "
                                      "initial-scale=1\"></head><body>" +
                                      page->utf8() + "</body></html>");
    }
    loadHTMLString_baseURL(page.get(), base.get());
}

void PAVOWebView::drawRect(CGRect rect) {
    if (needsToUpdateHtml_) {
        // Cleared before the work, so a mark set while loading survives for the next draw. The
        // reload flag below follows the same rule.
        needsToUpdateHtml_ = NO;
        updateHtml();
    }
    if (needsToReload_) {
        needsToReload_ = NO;
        if (isShowingHtml())
            updateHtml();
        else
            reload();
    }
    WKWebView::drawRect(rect);
}

// ---- scripts ----

void PAVOWebView::runJavaScript_onSuccessClosure_onFailureClosure(NSString *script,
                                                                  brindle_closure_t *success,
                                                                  brindle_closure_t *failure) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // Shared because the completion handler can be copied; the closures are let go when its last
    // copy is destroyed. They stay alive for as long as the page takes to answer.
    auto onSuccess = std::make_shared<WebViewHeldClosure>(vm, success);
    auto onFailure = std::make_shared<WebViewHeldClosure>(vm, failure);
    // The pending handler does not keep the view alive.
    Weak<PAVOWebView> weak(this);
    evaluateJavaScript_completionHandler(
        script, [weak, vm, onSuccess, onFailure](Ref<NSObject> result, Ref<NSError> error) {
            Ref<PAVOWebView> view = weak.lock();
            Ref<PAVORuntimeInstance> ri = view ? view->runtimeInstance() : nullptr;
            // The answer comes later, when the view may be gone or bound to an instance on another
            // machine. The closures belong to the machine they were retained on, so in these cases
            // neither runs.
            if (!ri || !vm || ri->vm() != vm || !ri->instance() || brindle_vm_isaborted(vm)) return;
            // Collection is off from the conversion of the argument until the closure returns,
            // since until then the new value is held by a C++ local alone.
            brindle_gc_setenabled(vm, false);
            if (error && onFailure->closure) {
                brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, error->localizedDescription().get(), 23);
                runtime_run_closure(ri, view.get(), onFailure->closure, nullptr, &arg, 1);
            } else if (!error && result && onSuccess->closure) {
                brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, result.get(), 17);
                runtime_run_closure(ri, view.get(), onSuccess->closure, nullptr, &arg, 1);
            }
            brindle_gc_setenabled(vm, true);
        });
}

void PAVOWebView::takeSnapshot() {
    // A nil configuration captures the whole visible view. The image is not returned; its
    // description, or "(null)" and the error, goes to the system log.
    takeSnapshotWithConfiguration_completionHandler(nullptr, [](Ref<UIImage> image, Ref<NSError> error) {
        pavo::project::systemLog(image ? pavo::objc::describe(image.get())
                                       : "(null) " + pavo::objc::describe(error.get()));
    });
}

// ---- runtime instance and page messages ----

Ref<PAVORuntimeInstance> PAVOWebView::runtimeInstance() const {
    // Returns a counted reference taken under the lock, so the instance stays valid for the caller
    // even if another thread replaces it.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOWebView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Read before the lock below is taken: the getter locks the same mutex, which is not
    // recursive. The old instance is kept for bindRuntimeInstance.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        // Binding the same instance again does nothing, so no handlers or bindings are repeated.
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Has to follow the closed block above, because registerHandlers reads the new instance back
    // through the locking getter. With nil there is no script to register.
    if (runtimeInstance) registerHandlers();
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

// Called when an instance is bound and when "messageHandlers" is set, so the two may come in
// either order; without an instance it leaves the work to the later call.
void PAVOWebView::registerHandlers() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    Ref<WKUserContentController> content = configuration()->userContentController();
    if (!ri || !content) return;
    // One proxy serves all names and is kept across instances.
    if (!messageProxy_) {
        Ref<PAVOWebViewMessages> proxy = PAVOWebViewMessages::alloc();
        proxy->view = this;
        messageProxy_ = proxy;
    }
    // With script methods "a" and "b" and a mark of "a", only "a" is added. Skipping registered
    // names matters because WebKit raises an exception when a name is added twice.
    for (const std::string &name : scriptMethods(ri->instance())) {
        // Each name once; a project that lists its names narrows them to those.
        if ((marking_ && !marked_.count(name)) || registered_.count(name)) continue;
        content->addScriptMessageHandler_name(messageProxy_.get(), NSString::fromUTF8(name));
        registered_.insert(name);
    }
}

void PAVOWebView::userContentController_didReceiveScriptMessage(WKUserContentController *,
                                                                WKScriptMessage *message) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    const std::string name = message ? text(message->name()) : "";
    // Only names recorded by registerHandlers reach the script as events.
    if (!vm || !registered_.count(name)) return;
    // The event may run script code that drops the last other reference to the view; this one
    // holds it until the method is done. fireDidFail does the same.
    Ref<PAVOWebView> keep(this);
    brindle_gc_setenabled(vm, false);
    // A message without a body arrives in the script as null, so the handler still gets one
    // argument.
    brindle_value_t arg = message->body() ? bridge_objc2brindle_gcsafe(vm, message->body().get(), 17)
                                          : brindle_value_from_null();
    runtime_fire_event(ri, this, name.c_str(), &arg, 1);
    brindle_gc_setenabled(vm, true);
}

void PAVOWebView::willMoveToWindow(UIWindow *window) {
    // Runs before the base class, so the preparation is done before WebKit handles the move.
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    WKWebView::willMoveToWindow(window);
}

// ---- navigation events ----

void PAVOWebView::webView_didStartProvisionalNavigation(WKWebView *, NSObject *) {
    // A load that succeeds gives DidStart, then DidStartReceiving once content begins to arrive,
    // then DidFinish; these three carry no argument.
    runtime_fire_event(runtimeInstance(), this, "DidStart", nullptr, 0);
}

void PAVOWebView::webView_didCommitNavigation(WKWebView *, NSObject *) {
    runtime_fire_event(runtimeInstance(), this, "DidStartReceiving", nullptr, 0);
}

void PAVOWebView::webView_didFinishNavigation(WKWebView *, NSObject *) {
    runtime_fire_event(runtimeInstance(), this, "DidFinish", nullptr, 0);
}

// Covers failures before any content was accepted, such as an unknown host; didFailNavigation
// below covers those after the commit. Scripts hear both as DidFail.
void PAVOWebView::webView_didFailProvisionalNavigation_withError(WKWebView *, NSObject *, NSError *error) {
    fireDidFail(error ? error->localizedDescription().get() : nullptr);
}

void PAVOWebView::webView_didFailNavigation_withError(WKWebView *, NSObject *, NSError *error) {
    fireDidFail(error ? error->localizedDescription().get() : nullptr);
}

// Also called for refused local files, where no navigation began, so DidFail can come without a
// DidStart before it.
void PAVOWebView::fireDidFail(NSString *description) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance() || !ri->vm()) return;
    // The closure is looked up first, so a script without a DidFail method costs no conversion and
    // no collector change.
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "DidFail");
    if (!closure) return;
    Ref<PAVOWebView> keep(this);
    brindle_vm *vm = ri->vm();
    brindle_gc_setenabled(vm, false);
    brindle_value_t arg =
        description ? bridge_objc2brindle_gcsafe(vm, description, 23) : brindle_value_from_null();
    runtime_run_closure(ri, this, closure, nullptr, &arg, 1);
    brindle_gc_setenabled(vm, true);
}

// ---- keys ----

void PAVOWebView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // Handles the stored keys that are not registered properties. The text keys only mark the page
    // for the next draw, so the order in which they are set does not matter.
    const std::string k = text(key);
    if (k == "configurationDictionary") return; // fixed at creation
    if (k == "htmlString") {
        // A value that is not text clears the held HTML.
        htmlString_ = Ref<NSString>(dynamic_cast<NSString *>(value));
        return markHtml();
    }
    if (k == "htmlMarkdown") {
        htmlMarkdown_ = boolOf(value);
        return markHtml();
    }
    if (k == "htmlBaseUrl") {
        htmlBaseUrl_ = Ref<NSString>(dynamic_cast<NSString *>(value));
        return markHtml();
    }
    if (k == "htmlFix") {
        htmlFix_ = boolOf(value);
        return markHtml();
    }
    if (k == "messageHandlers") {
        marked_ = markedNames(value);
        // Narrowing starts with the first list and stays on, even for an empty one, which lets no
        // further names through. Until this key is set, all the script's own bytecode methods are
        // registered.
        marking_ = YES;
        return registerHandlers();
    }
    if (k == "contentInsetAdjustmentBehavior" || k == "contentInset" || k == "bounces" ||
        k == "alwaysBounceHorizontal" || k == "alwaysBounceVertical" || k == "keyboardDismissMode") {
        // Keys this scroll view model lacks are dropped, as the tool's extras are.
        try {
            scrollView()->setValue_forKey(value, key);
        } catch (const NSException &) {
        }
        return;
    }
    // Keys not known here go to the shared helper, as they do when read.
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOWebView::valueForUndefinedKey(NSString *key) {
    const std::string k = text(key);
    if (k == "configurationDictionary") return conf_;
    if (k == "htmlString") return htmlString_;
    if (k == "htmlMarkdown") return NSNumber::numberWithBool(htmlMarkdown_);
    if (k == "htmlBaseUrl") return htmlBaseUrl_;
    if (k == "htmlFix") return NSNumber::numberWithBool(htmlFix_);
    if (k == "contentInsetAdjustmentBehavior" || k == "contentInset" || k == "bounces" ||
        k == "alwaysBounceHorizontal" || k == "alwaysBounceVertical" || k == "keyboardDismissMode") {
        // An unknown key raises an exception in the scroll view; it is answered with nil, matching
        // the setter, which drops such keys.
        try {
            return scrollView()->valueForKey(key);
        } catch (const NSException &) {
            return nullptr;
        }
    }
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
