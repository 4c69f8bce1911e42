// The WebKitGTK engine. GTK runs on a thread of its own, started with the
// first engine and kept for the process: every call into GTK or WebKit is
// handed to that thread, and every event comes back to the main queue, where
// the client hears it unless its engine has gone. The view lives in an
// offscreen window, so nothing shows on the display GTK needs (Xvfb in tests).
//
// File URLs: a page may load or navigate to files only under the folder its
// load named; any other file navigation is refused here, whatever asked.
#include "platform/webkit/WebEngine.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace pavo::webkit {
namespace {

// The thread GTK runs on, and whether it started.
class GtkThread {
  public:
    static GtkThread &shared() {
        static GtkThread *thread = new GtkThread; // lives as long as the process: GTK cannot stop
        return *thread;
    }
    bool started() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    // Runs fn on the GTK thread, later. Always queued: GLib's invoke would run
    // it on the calling thread whenever that could take the context, and
    // WebKit keeps to the thread it first ran on.
    void post(std::function<void()> fn) {
        auto *box = new std::function<void()>(std::move(fn));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()> *>(data))();
                return G_SOURCE_REMOVE;
            },
            box, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
    }

  private:
    GtkThread() {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            error_ = "no display to run on";
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool ready = false;
        std::string error;
        std::thread([&] {
#if defined(__SANITIZE_ADDRESS__)
            // GTK, D-Bus and JavaScriptCore keep blocks for the life of the
            // process that the leak checker cannot see are still held: what
            // this thread allocates is not theirs to report.
            __lsan_disable();
#endif
            const bool ok = gtk_init_check(nullptr, nullptr);
            // Owned from the start, so no other thread dispatches its sources.
            if (ok) g_main_context_acquire(g_main_context_default());
            // WebKit drops its default context from a static destructor, on
            // the thread that exits, which is not this one: a reference held
            // for the process keeps that from finalising it there.
            if (ok) g_object_ref(webkit_web_context_get_default());
            {
                std::lock_guard lock(m);
                if (!ok) error = "the display cannot be opened";
                ready = true;
            }
            cv.notify_one();
            if (ok) gtk_main();
        }).detach();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ready; });
        error_ = error;
    }
    std::string error_;
};

// The main-queue side a GTK callback reports to; cleared when the engine goes.
struct ClientBox {
    EngineClient *client = nullptr; // main thread only
    std::string url;                // the address last reported, main thread only
};

// GTK-thread objects of one engine.
struct GtkSide {
    GtkWidget *window = nullptr;
    WebKitWebView *view = nullptr;
    WebKitUserContentManager *content = nullptr;
    std::string readAccess; // the folder files may come from; "" for none
    std::shared_ptr<ClientBox> box;
    // What each message handler's signal is told: this side and the name.
    std::vector<std::unique_ptr<std::pair<GtkSide *, std::string>>> handlers;
};

void toMain(const std::shared_ptr<ClientBox> &box, std::function<void(ClientBox &)> fn) {
    dispatch_async(dispatch_get_main_queue(), [box, fn = std::move(fn)] {
        if (box->client) fn(*box);
    });
}

Ref<NSObject> fromJSON(const std::string &json) {
    if (json.empty() || json == "undefined" || json == "null") return nullptr;
    return NSJSONSerialization::JSONObjectWithData_options(NSData::fromBytes(json).get(),
                                                           NSJSONReadingFragmentsAllowed);
}

std::string jsonOf(JSCValue *value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return "";
    char *text = jsc_value_to_json(value, 0);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void onLoadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    auto *side = static_cast<GtkSide *>(data);
    const char *uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    toMain(side->box, [event, url](ClientBox &box) {
        box.url = url;
        switch (event) {
        case WEBKIT_LOAD_STARTED: box.client->engineDidStartProvisionalNavigation(); break;
        case WEBKIT_LOAD_COMMITTED: box.client->engineDidCommitNavigation(); break;
        case WEBKIT_LOAD_FINISHED: box.client->engineDidFinishNavigation(); break;
        default: break;
        }
    });
}

gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent event, gchar *, GError *error, gpointer data) {
    auto *side = static_cast<GtkSide *>(data);
    std::optional<std::string> text;
    if (error && error->message && *error->message) text = error->message;
    const bool provisional = event == WEBKIT_LOAD_STARTED;
    toMain(side->box,
           [provisional, text](ClientBox &box) { box.client->engineDidFailNavigation(provisional, text); });
    return TRUE;
}

gboolean onDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    auto *side = static_cast<GtkSide *>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string url = uri ? uri : "";
    if (g_ascii_strncasecmp(url.c_str(), "file:", 5) == 0 &&
        fileURLPathInside(url, side->readAccess).empty()) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data) {
    auto *pair = static_cast<std::pair<GtkSide *, std::string> *>(data);
    std::string json = jsonOf(webkit_javascript_result_get_js_value(result));
    std::string name = pair->second;
    toMain(pair->first->box,
           [name, json](ClientBox &box) { box.client->engineDidReceiveScriptMessage(name, fromJSON(json)); });
}

class WebKitGTKEngine final : public WebEngine {
  public:
    WebKitGTKEngine(const EngineSettings &settings, EngineClient *client)
        : box_(std::make_shared<ClientBox>()), side_(std::make_shared<GtkSide>()) {
        box_->client = client;
        side_->box = box_;
        if (!GtkThread::shared().started()) return;
        auto side = side_;
        GtkThread::shared().post([side, settings] {
            side->content = webkit_user_content_manager_new();
            side->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                      side->content, "is-ephemeral",
                                                      settings.persistentDataStore ? FALSE : TRUE, nullptr));
            WebKitSettings *s = webkit_web_view_get_settings(side->view);
            webkit_settings_set_enable_javascript(s, settings.javaScriptEnabled);
            webkit_settings_set_javascript_can_open_windows_automatically(
                s, settings.javaScriptCanOpenWindowsAutomatically);
            webkit_settings_set_minimum_font_size(s, guint32(std::max(0.0, settings.minimumFontSize)));
            webkit_settings_set_media_playback_requires_user_gesture(
                s, settings.requiresUserActionForMediaPlayback);
            webkit_settings_set_media_playback_allows_inline(s, settings.allowsInlineMediaPlayback);
            webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
            webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
            if (!settings.applicationNameForUserAgent.empty())
                webkit_settings_set_user_agent_with_application_details(
                    s, settings.applicationNameForUserAgent.c_str(), nullptr);
            g_signal_connect(side->view, "load-changed", G_CALLBACK(onLoadChanged), side.get());
            g_signal_connect(side->view, "load-failed", G_CALLBACK(onLoadFailed), side.get());
            g_signal_connect(side->view, "decide-policy", G_CALLBACK(onDecidePolicy), side.get());
            side->window = gtk_offscreen_window_new();
            gtk_window_set_default_size(GTK_WINDOW(side->window), int(settings.width), int(settings.height));
            gtk_container_add(GTK_CONTAINER(side->window), GTK_WIDGET(side->view));
            gtk_widget_show_all(side->window);
        });
        for (const std::string &name : settings.messageHandlers)
            addMessageHandler(name);
    }

    ~WebKitGTKEngine() override {
        box_->client = nullptr;
        if (!GtkThread::shared().started()) return;
        auto side = side_;
        GtkThread::shared().post([side] {
            if (side->window) gtk_widget_destroy(side->window);
            if (side->content) g_object_unref(side->content);
            side->window = nullptr;
            side->view = nullptr;
            side->content = nullptr;
        });
    }

    void loadURL(const std::string &url) override {
        run([url](GtkSide &side) {
            side.readAccess.clear();
            webkit_web_view_load_uri(side.view, url.c_str());
        });
    }

    void loadFileURL(const std::string &url, const std::string &readAccessFolder) override {
        run([url, readAccessFolder](GtkSide &side) {
            side.readAccess = readAccessFolder;
            webkit_web_view_load_uri(side.view, url.c_str());
        });
    }

    void loadHTML(const std::string &html, const std::string &baseURL) override {
        run([html, baseURL](GtkSide &side) {
            // A file base gives the page its folder, and no more.
            std::string path = fileURLPathInside(baseURL, "/");
            side.readAccess = path.empty() ? "" : std::filesystem::path(path).parent_path().string();
            webkit_web_view_load_html(side.view, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
        });
    }

    void reload() override {
        run([](GtkSide &side) { webkit_web_view_reload(side.view); });
    }

    std::string currentURL() const override { return box_->url; }

    void evaluateJavaScript(const std::string &script, ScriptCompletion completion) override {
        if (!GtkThread::shared().started()) {
            failLater([completion](ClientBox &) { completion(nullptr, noEngine()); });
            return;
        }
        auto side = side_;
        auto *done = new ScriptCompletion(std::move(completion));
        GtkThread::shared().post([side, script, done] {
            struct Call {
                std::shared_ptr<GtkSide> side;
                ScriptCompletion *done;
            };
            webkit_web_view_evaluate_javascript(
                side->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                [](GObject *object, GAsyncResult *result, gpointer data) {
                    std::unique_ptr<Call> call(static_cast<Call *>(data));
                    GError *error = nullptr;
                    JSCValue *value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
                    std::optional<std::string> failure;
                    std::string json;
                    if (error) {
                        failure = error->message ? error->message : "";
                        g_error_free(error);
                    } else {
                        json = jsonOf(value);
                    }
                    if (value) g_object_unref(value);
                    std::shared_ptr<ScriptCompletion> finish(call->done);
                    dispatch_async(dispatch_get_main_queue(), [box = call->side->box, finish, json, failure] {
                        if (!box->client) return;
                        if (failure)
                            (*finish)(nullptr, failure);
                        else
                            (*finish)(fromJSON(json), std::nullopt);
                    });
                },
                new Call{side, done});
        });
    }

    void addMessageHandler(const std::string &name) override {
        if (!GtkThread::shared().started()) return;
        auto side = side_;
        GtkThread::shared().post([side, name] {
            if (!side->content ||
                !webkit_user_content_manager_register_script_message_handler(side->content, name.c_str()))
                return;
            auto *data =
                side->handlers
                    .emplace_back(std::make_unique<std::pair<GtkSide *, std::string>>(side.get(), name))
                    .get();
            g_signal_connect(side->content, ("script-message-received::" + name).c_str(),
                             G_CALLBACK(onScriptMessage), data);
        });
    }

    // A size change is no navigation: without an engine there is nothing to tell.
    void resize(double width, double height) override {
        if (!GtkThread::shared().started()) return;
        run([width, height](GtkSide &side) {
            gtk_window_resize(GTK_WINDOW(side.window), std::max(1, int(width)), std::max(1, int(height)));
        });
    }

  private:
    static std::optional<std::string> noEngine() { return "No web engine: " + GtkThread::shared().error(); }

    void failLater(std::function<void(ClientBox &)> fn) { toMain(box_, std::move(fn)); }

    // A load on the GTK thread, or, without an engine, a failure the client hears.
    void run(std::function<void(GtkSide &)> fn) {
        if (!GtkThread::shared().started()) {
            failLater([](ClientBox &box) { box.client->engineDidFailNavigation(true, noEngine()); });
            return;
        }
        auto side = side_;
        GtkThread::shared().post([side, fn = std::move(fn)] {
            if (side->view) fn(*side);
        });
    }

    std::shared_ptr<ClientBox> box_;
    std::shared_ptr<GtkSide> side_;
};

} // namespace

std::unique_ptr<WebEngine> makeWebKitGTKEngine(const EngineSettings &settings, EngineClient *client) {
    return std::make_unique<WebKitGTKEngine>(settings, client);
}

} // namespace pavo::webkit
