// The WebKitGTK engine, a module of its own (WebEngineModule.h) that the
// process loads with its first web view: it links GTK and WebKit, and none of
// our libraries. GTK runs on a thread of its own, started with the
// first engine and kept for the process: every call into GTK or WebKit is
// handed to that thread, and every event comes back to the main queue, where
// the client hears it unless its page has gone. The view lives in an
// offscreen window, so nothing shows on the display GTK needs (Xvfb in tests).
//
// Pictures: the window is the view's size in pixels and the page is zoomed
// by the screen's scale, so the page lays out in points and is drawn sharp.
// Each change the window is told of (its damage), and each load's commit
// and end, asks the engine for a snapshot of the visible page; one is taken
// at a time, and changes during it ask for one more, so a busy page costs
// one snapshot after another rather than one per change.
//
// File URLs: a page may load or navigate to files only under the folder its
// load named; any other file navigation is refused here, whatever asked.
#include "platform/webkit/WebEngineModule.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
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

namespace pavo::webkit::module {
namespace {

Host host;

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
    PageClient *client = nullptr; // main thread only
    std::string url;              // the address last reported, main thread only
};

// GTK-thread objects of one engine.
struct GtkSide {
    std::weak_ptr<GtkSide> self;
    double scale = 1;
    bool picturing = false;    // a snapshot for the client is being taken
    bool pictureAgain = false; // and the page changed meanwhile
    // Page events wait while a finished load's picture is taken, so the
    // client has the picture when it hears the load finish.
    bool holding = false;
    std::vector<std::function<void(ClientBox &)>> held;
    GtkWidget *window = nullptr;
    WebKitWebView *view = nullptr;
    WebKitUserContentManager *content = nullptr;
    std::string readAccess; // the folder files may come from; "" for none
    std::shared_ptr<ClientBox> box;
    // What each message handler's signal is told: this side and the name.
    std::vector<std::unique_ptr<std::pair<GtkSide *, std::string>>> handlers;
};

void toMain(const std::shared_ptr<ClientBox> &box, std::function<void(ClientBox &)> fn) {
    host.toMain([box, fn = std::move(fn)] {
        if (box->client) fn(*box);
    });
}

std::string jsonOf(JSCValue *value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return "";
    char *text = jsc_value_to_json(value, 0);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// A page event for the client, in the order the page gave them.
void tellClient(GtkSide *side, std::function<void(ClientBox &)> fn) {
    if (side->holding)
        side->held.push_back(std::move(fn));
    else
        toMain(side->box, std::move(fn));
}

// A snapshot's surface as pixels; null when it holds none.
PixelsRef imageOfSurface(cairo_surface_t *surface) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    cairo_surface_flush(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    const int width = cairo_image_surface_get_width(surface),
              height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    if (!data || width <= 0 || height <= 0) return nullptr;
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return nullptr;
    auto out = std::make_shared<Pixels>();
    out->width = size_t(width);
    out->height = size_t(height);
    out->stride = size_t(width) * 4;
    out->bytes.resize(out->stride * out->height);
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + size_t(y) * size_t(stride));
        auto *to = reinterpret_cast<uint32_t *>(out->bytes.data() + size_t(y) * out->stride);
        if (format == CAIRO_FORMAT_ARGB32) {
            std::memcpy(to, row, out->stride);
            continue;
        }
        // No alpha in the surface: its fourth byte is undefined, the page opaque.
        for (int x = 0; x < width; ++x)
            to[x] = row[x] | 0xFF000000u;
    }
    return out;
}

// Takes a snapshot of the visible page; done hears it (or the error) on the GTK thread.
void snapshotPage(GtkSide &side, std::function<void(PixelsRef, std::optional<std::string>)> done) {
    auto *box = new std::function<void(PixelsRef, std::optional<std::string>)>(std::move(done));
    webkit_web_view_get_snapshot(
        side.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject *object, GAsyncResult *result, gpointer data) {
            std::unique_ptr<std::function<void(PixelsRef, std::optional<std::string>)>> done(
                static_cast<std::function<void(PixelsRef, std::optional<std::string>)> *>(data));
            GError *error = nullptr;
            cairo_surface_t *surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
            std::optional<std::string> failure;
            PixelsRef image;
            if (error) {
                failure = error->message && *error->message ? error->message : "The snapshot failed";
                g_error_free(error);
            } else {
                image = imageOfSurface(surface);
                if (!image) failure = "The snapshot holds no pixels";
            }
            if (surface) cairo_surface_destroy(surface);
            (*done)(image, failure);
        },
        box);
}

// A new picture for the client, or one more after the one being taken.
void requestPicture(GtkSide *side) {
    if (!side->view) return;
    if (side->picturing) {
        side->pictureAgain = true;
        return;
    }
    std::shared_ptr<GtkSide> keep = side->self.lock();
    if (!keep) return;
    side->picturing = true;
    snapshotPage(*side, [keep](PixelsRef image, std::optional<std::string>) {
        keep->picturing = false;
        if (!keep->view) return;
        if (image) {
            const double scale = keep->scale;
            toMain(keep->box, [image, scale](ClientBox &box) { box.client->pageDidDraw(image, scale); });
        }
        if (keep->pictureAgain) {
            keep->pictureAgain = false;
            requestPicture(keep.get());
        }
    });
}

gboolean onDamage(GtkWidget *, GdkEvent *, gpointer data) {
    requestPicture(static_cast<GtkSide *>(data));
    return FALSE;
}

void onLoadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    auto *side = static_cast<GtkSide *>(data);
    if (event == WEBKIT_LOAD_COMMITTED) requestPicture(side);
    const char *uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    if (event == WEBKIT_LOAD_FINISHED && !side->holding) {
        if (std::shared_ptr<GtkSide> keep = side->self.lock()) {
            // The picture of the finished page first, then the finish and what came meanwhile.
            keep->holding = true;
            snapshotPage(*keep, [keep](PixelsRef image, std::optional<std::string>) {
                if (image && keep->view) {
                    const double scale = keep->scale;
                    toMain(keep->box,
                           [image, scale](ClientBox &box) { box.client->pageDidDraw(image, scale); });
                }
                keep->holding = false;
                for (auto &fn : keep->held)
                    toMain(keep->box, std::move(fn));
                keep->held.clear();
            });
        }
    }
    tellClient(side, [event, url](ClientBox &box) {
        box.url = url;
        switch (event) {
        case WEBKIT_LOAD_STARTED: box.client->pageDidStartProvisionalNavigation(); break;
        case WEBKIT_LOAD_COMMITTED: box.client->pageDidCommitNavigation(); break;
        case WEBKIT_LOAD_FINISHED: box.client->pageDidFinishNavigation(); break;
        default: break;
        }
    });
}

gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent event, gchar *, GError *error, gpointer data) {
    auto *side = static_cast<GtkSide *>(data);
    std::optional<std::string> text;
    if (error && error->message && *error->message) text = error->message;
    const bool provisional = event == WEBKIT_LOAD_STARTED;
    tellClient(side,
               [provisional, text](ClientBox &box) { box.client->pageDidFailNavigation(provisional, text); });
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
        host.fileURLPathInside(url, side->readAccess).empty()) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data) {
    auto *pair = static_cast<std::pair<GtkSide *, std::string> *>(data);
    std::string json = jsonOf(webkit_javascript_result_get_js_value(result));
    std::string name = pair->second;
    tellClient(pair->first,
               [name, json](ClientBox &box) { box.client->pageDidReceiveScriptMessage(name, json); });
}

// A length in points as whole pixels of the window, at least one.
int pixels(double points, double scale) {
    const double p = std::round(points * scale);
    return std::isfinite(p) ? int(std::clamp(p, 1.0, 16384.0)) : 1;
}

class WebKitGTKPage final : public Page {
  public:
    WebKitGTKPage(const EngineSettings &settings, PageClient *client)
        : box_(std::make_shared<ClientBox>()), side_(std::make_shared<GtkSide>()) {
        box_->client = client;
        side_->box = box_;
        side_->self = side_;
        side_->scale = settings.scale > 0 && std::isfinite(settings.scale) ? settings.scale : 1;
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
            webkit_web_view_set_zoom_level(side->view, side->scale);
            side->window = gtk_offscreen_window_new();
            gtk_widget_set_size_request(GTK_WIDGET(side->view), pixels(settings.width, side->scale),
                                        pixels(settings.height, side->scale));
            gtk_container_add(GTK_CONTAINER(side->window), GTK_WIDGET(side->view));
            g_signal_connect(side->window, "damage-event", G_CALLBACK(onDamage), side.get());
            gtk_widget_show_all(side->window);
        });
        for (const std::string &name : settings.messageHandlers)
            addMessageHandler(name);
    }

    ~WebKitGTKPage() override {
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
            std::string path = host.fileURLPathInside(baseURL, "/");
            side.readAccess = path.empty() ? "" : std::filesystem::path(path).parent_path().string();
            webkit_web_view_load_html(side.view, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
        });
    }

    void reload() override {
        run([](GtkSide &side) { webkit_web_view_reload(side.view); });
    }

    std::string currentURL() const override { return box_->url; }

    void evaluateJavaScript(const std::string &script, ScriptAnswer completion) override {
        if (!GtkThread::shared().started()) {
            failLater([completion](ClientBox &) { completion("", noEngine()); });
            return;
        }
        auto side = side_;
        auto *done = new ScriptAnswer(std::move(completion));
        GtkThread::shared().post([side, script, done] {
            struct Call {
                std::shared_ptr<GtkSide> side;
                ScriptAnswer *done;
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
                    std::shared_ptr<ScriptAnswer> finish(call->done);
                    host.toMain([box = call->side->box, finish, json, failure] {
                        if (box->client) (*finish)(json, failure);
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
            // An offscreen window takes the size its child asks for.
            gtk_widget_set_size_request(GTK_WIDGET(side.view), pixels(width, side.scale),
                                        pixels(height, side.scale));
            gtk_window_resize(GTK_WINDOW(side.window), pixels(width, side.scale), pixels(height, side.scale));
            requestPicture(&side);
        });
    }

    void takeSnapshot(PixelsAnswer completion) override {
        if (!completion) return;
        if (!GtkThread::shared().started()) {
            failLater([completion](ClientBox &) { completion(nullptr, 1, noEngine()); });
            return;
        }
        auto side = side_;
        GtkThread::shared().post([side, completion] {
            auto answer = [box = side->box, completion,
                           scale = side->scale](PixelsRef image, std::optional<std::string> error) {
                host.toMain([box, completion, scale, image, error] {
                    if (box->client) completion(image, scale, error);
                });
            };
            if (!side->view) return answer(nullptr, "The web view has gone");
            snapshotPage(*side, answer);
        });
    }

  private:
    static std::optional<std::string> noEngine() { return "No web engine: " + GtkThread::shared().error(); }

    void failLater(std::function<void(ClientBox &)> fn) { toMain(box_, std::move(fn)); }

    // A load on the GTK thread, or, without an engine, a failure the client hears.
    void run(std::function<void(GtkSide &)> fn) {
        if (!GtkThread::shared().started()) {
            failLater([](ClientBox &box) { box.client->pageDidFailNavigation(true, noEngine()); });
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

class WebKitGTKEngine final : public Engine {
  public:
    std::string failure() const override { return GtkThread::shared().error(); }
    std::unique_ptr<Page> makePage(const EngineSettings &settings, PageClient *client) override {
        return std::make_unique<WebKitGTKPage>(settings, client);
    }
};

} // namespace
} // namespace pavo::webkit::module

extern "C" __attribute__((visibility("default"))) pavo::webkit::module::Engine *
pavo_web_engine_v1(const pavo::webkit::module::Host *host) {
    static pavo::webkit::module::WebKitGTKEngine *engine = [host] {
        pavo::webkit::module::host = *host;
        return new pavo::webkit::module::WebKitGTKEngine; // for the process, as GTK's thread
    }();
    return engine;
}
