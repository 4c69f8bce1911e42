/*
 * Holds a movie's location in one object and plays it in a view built around an
 * MPMoviePlayerController. Text paths, movie objects and the two content keys all end in
 * setContentURL, which filters the URL through playable before the controller gets it. The
 * controller keeps the content URL itself, so contentURL and contentPath read back from there, and
 * initWithFrame must have created it before other members are used. The controller's notifications
 * travel the other way, through observe, and become script events on the view's runtime instance.
 * Each class guards its runtime instance with a lock, and PAVOMovie keeps its URL under the same
 * one.
 */
#include "device/media/PAVOMovie.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "data/PAVOFileManager.h"
#include "kit/DMObserver.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"
#include "project/MKProject.h"
#include "project/MKProjectAssets.h"
#include "project/SystemLog.h"
#include "views/PAVOControlSupport.h"

#include <cstdlib>
#include <filesystem>

PAVO_OBJC_REGISTER(PAVOMovie)
PAVO_OBJC_REGISTER(PAVOMoviePlayer)

namespace movie_ops {

// Treats NSNull like nil, so a key written with either counts as having no value.
bool isReal(NSObject *value) {
    return value && !dynamic_cast<NSNull *>(value);
}

// Nil turns into empty text, so a caller that must tell nil from an empty string has to test the
// reference itself, as setContentURL does.
std::string text(NSString *s) {
    return s ? s->utf8() : std::string();
}

// A design flag stored as a number or as text.
BOOL boolOf(NSObject *value) {
    // Numbers are tested first and follow boolValue. Text counts as YES for exactly four
    // spellings, so "true" gives YES while "True" or "2" gives NO. Nil fails both casts and ends
    // as NO.
    if (auto *number = dynamic_cast<NSNumber *>(value)) return number->boolValue() ? YES : NO;
    if (auto *t = dynamic_cast<NSString *>(value)) {
        const std::string &v = t->utf8();
        return v == "1" || v == "true" || v == "YES" || v == "yes" ? YES : NO;
    }
    return NO;
}

} // namespace movie_ops

// ---- PAVOMovie ----

void PAVOMovie::registerClass(pavo::objc::ClassBuilder<PAVOMovie> &b) {
    // The exposed list is shorter than the registered set: initWithContentsOfURL:, url and
    // runtimeInstance are registered here but not listed in it.
    b.method("initWithContentsOfURL:", &PAVOMovie::initWithContentsOfURL)
        .method("initWithPath:", &PAVOMovie::initWithPath)
        .property("url", &PAVOMovie::url, &PAVOMovie::setUrl)
        .property("path", &PAVOMovie::path, &PAVOMovie::setPath)
        .property("runtimeInstance", &PAVOMovie::runtimeInstance, &PAVOMovie::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"init", "initWithPath:", "path"});
}

// Returns null when the base init fails. A null URL is accepted and leaves a movie without a
// location, whose path is then null too.
Ref<PAVOMovie> PAVOMovie::initWithContentsOfURL(NSURL *url) {
    if (!NSObject::init()) return nullptr;
    setUrl(url);
    return Ref<PAVOMovie>(this);
}

Ref<PAVOMovie> PAVOMovie::initWithPath(NSString *path) {
    if (!NSObject::init()) return nullptr;
    setPath(path);
    return Ref<PAVOMovie>(this);
}

// Returns a counted reference taken under the lock, so the URL stays alive for the caller even if
// another thread replaces it straight afterwards.
Ref<NSURL> PAVOMovie::url() const {
    std::lock_guard guard(lock_);
    return url_;
}

void PAVOMovie::setUrl(NSURL *url) {
    std::lock_guard guard(lock_);
    url_ = url;
}

// Turns text into a URL, trying it as a URL first and as a file on disk second. Text with a scheme
// is returned as parsed and the disk is not consulted. "/tmp/a.mp4" has no scheme, so it becomes a
// file URL if that file exists; otherwise the scheme-less URL is returned, which playable later
// refuses.
Ref<NSURL> PAVOMovie::URLFromText(NSString *text) {
    if (!text) return nullptr;
    Ref<NSURL> url = NSURL::URLWithString(text);
    Ref<NSString> scheme = url ? url->scheme() : nullptr;
    if (!scheme || scheme->utf8().empty()) {
        // The error_code overload reports a failed lookup as false instead of throwing, so an
        // unreadable path simply counts as no file.
        std::error_code ec;
        if (!text->utf8().empty() && std::filesystem::exists(text->utf8(), ec)) return NSURL::fileURLWithPath(text);
    }
    return url;
}

Ref<NSString> PAVOMovie::path() const {
    Ref<NSURL> u = url();
    return u ? u->absoluteString() : nullptr;
}

void PAVOMovie::setPath(NSString *path) {
    setUrl(URLFromText(path).get());
}

// Reads through path(), which takes the lock, so this must not be called while lock_ is held.
Ref<NSString> PAVOMovie::description() const {
    Ref<NSString> p = path();
    Ref<NSString> name = NSStringFromClass(getClass());
    return NSString::fromUTF8("<" + (name ? name->utf8() : std::string("PAVOMovie")) + ": " +
                              (p ? p->utf8() : std::string("(null)")) + ">");
}

Ref<PAVORuntimeInstance> PAVOMovie::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVOMovie::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(lock_);
    runtimeInstance_ = runtimeInstance;
}

// ---- PAVOMoviePlayer ----

void PAVOMoviePlayer::registerClass(pavo::objc::ClassBuilder<PAVOMoviePlayer> &b) {
    using P = PAVOMoviePlayer;
    // The last three exposed entries have no property behind them. They are served by
    // setValue_forUndefinedKey and valueForUndefinedKey, so their spelling must match the
    // comparisons there.
    b.method("init", &P::init)
        .method("initWithFrame:", &P::initWithFrame)
        .classMethod("defaultProperties", &P::defaultProperties)
        .property("contentURL", &P::contentURL, &P::setContentURL, "C")
        .property("contentPath", &P::contentPath, &P::setContentPath, "C")
        .property("movie", &P::movie, &P::setMovie, "&")
        .property("movieSourceType", &P::movieSourceType, &P::setMovieSourceType)
        .readonlyProperty("movieMediaTypes", &P::movieMediaTypes)
        .property("allowsAirPlay", &P::allowsAirPlay, &P::setAllowsAirPlay)
        .readonlyProperty("airPlayVideoActive", &P::isAirPlayVideoActive, "GisAirPlayVideoActive")
        .readonlyProperty("naturalSize", &P::naturalSize)
        .property("fullscreen", &P::isFullscreen, &P::setFullscreen, "GisFullscreen")
        .property("scalingMode", &P::scalingMode, &P::setScalingMode)
        .property("controlStyle", &P::controlStyle, &P::setControlStyle)
        .readonlyProperty("duration", &P::duration)
        .readonlyProperty("playableDuration", &P::playableDuration)
        .readonlyProperty("backgroundView", &P::backgroundView)
        .readonlyProperty("loadState", &P::loadState)
        .readonlyProperty("playbackState", &P::playbackState)
        .property("initialPlaybackTime", &P::initialPlaybackTime, &P::setInitialPlaybackTime)
        .property("endPlaybackTime", &P::endPlaybackTime, &P::setEndPlaybackTime)
        .property("shouldAutoplay", &P::shouldAutoplay, &P::setShouldAutoplay)
        .readonlyProperty("readyForDisplay", &P::readyForDisplay)
        .property("repeatMode", &P::repeatMode, &P::setRepeatMode)
        .readonlyProperty("accessLog", &P::accessLog)
        .readonlyProperty("errorLog", &P::errorLog)
        .readonlyProperty("isPreparedToPlay", &P::isPreparedToPlay)
        .property("currentPlaybackTime", &P::currentPlaybackTime, &P::setCurrentPlaybackTime)
        .property("currentPlaybackRate", &P::currentPlaybackRate, &P::setCurrentPlaybackRate)
        .property("runtimeInstance", &P::runtimeInstance, &P::setRuntimeInstance, "&")
        .method("play", &P::play)
        .method("pause", &P::pause)
        .method("stop", &P::stop)
        .method("prepareToPlay", &P::prepareToPlay)
        .method("beginSeekingForward", &P::beginSeekingForward)
        .method("beginSeekingBackward", &P::beginSeekingBackward)
        .method("endSeeking", &P::endSeeking)
        .method("setFullscreen:animated:", &P::setFullscreen_animated)
        .method("timedMetadata", &P::timedMetadata)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"contentURL",
                      "contentPath",
                      "movie",
                      "movieSourceType",
                      "movieMediaTypes",
                      "allowsAirPlay",
                      "airPlayVideoActive",
                      "naturalSize",
                      "fullscreen",
                      "scalingMode",
                      "controlStyle",
                      "duration",
                      "playableDuration",
                      "backgroundView",
                      "loadState",
                      "playbackState",
                      "initialPlaybackTime",
                      "endPlaybackTime",
                      "shouldAutoplay",
                      "readyForDisplay",
                      "repeatMode",
                      "accessLog",
                      "errorLog",
                      "isPreparedToPlay",
                      "currentPlaybackTime",
                      "currentPlaybackRate",
                      "play",
                      "pause",
                      "stop",
                      "prepareToPlay",
                      "beginSeekingForward",
                      "beginSeekingBackward",
                      "endSeeking",
                      "setFullscreen:animated:",
                      "timedMetadata",
                      pavo::objc::ExposedMember::key("contentURLPathObject", "@"),
                      pavo::objc::ExposedMember::key("contentURLObjectID", "@\"NSNumber\""),
                      pavo::objc::ExposedMember::key("shouldAutoplayInitialValue", "c")});
}

PAVOMoviePlayer::~PAVOMoviePlayer() {
    // Observers go first, so clearing the content below does not send notifications to a view
    // being destroyed. The controller can be null here when the base initWithFrame failed before
    // it was created.
    DMObserver::stopReceivingAllBroadcastNotifications(this);
    if (controller_) {
        controller_->setContentURL(nullptr);
        if (Ref<UIView> v = controller_->view()) v->removeFromSuperview();
    }
}

Ref<NSObject> PAVOMoviePlayer::init() {
    return initWithFrame(CGRect{{0, 0}, {375, 200}});
}

Ref<UIView> PAVOMoviePlayer::initWithFrame(CGRect frame) {
    // The base view always starts at the 375 × 200 design frame, and the requested frame is
    // applied afterwards if it differs. init passes exactly the design frame and so skips
    // setFrame; {10, 20, 320, 180} goes through it.
    if (!UIView::initWithFrame(CGRect{{0, 0}, {375, 200}})) return nullptr;
    if (frame.size.width != 375 || frame.size.height != 200 || frame.origin.x != 0 || frame.origin.y != 0)
        setFrame(frame);
    controller_ = MPMoviePlayerController::alloc();
    controller_->init();
    // Needs controller_ to exist, because each observer is registered for notifications from that
    // one object.
    observe();
    Ref<UIView> view = controller_->view();
    view->setFrame(bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(view.get());
    // Sets the stored flag alone. The controller's own autoplay setting is first written by
    // setAutoplayInitialValue or setShouldAutoplay.
    shouldAutoplayInitialValue_ = YES;
    return Ref<UIView>(this);
}

Ref<NSMutableDictionary> PAVOMoviePlayer::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(375, 200), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithBool(YES), "shouldAutoplayInitialValue"_ns);
    return d;
}

// Maps controller notifications to script event names. A null name keeps the notification observed
// without firing anything, and a new event needs just another row in the table.
void PAVOMoviePlayer::observe() {
    struct Pair {
        NSString *name;
        const char *event; // none: observed and ignored
    };
    const Pair pairs[] = {
        {MPMoviePlayerWillEnterFullscreenNotification, nullptr},
        {MPMoviePlayerDidEnterFullscreenNotification, "DidEnterFullscreen"},
        {MPMoviePlayerDidExitFullscreenNotification, "DidExitFromFullscreen"},
        {MPMovieDurationAvailableNotification, "DurationAvailable"},
        {MPMovieMediaTypesAvailableNotification, "MediaTypesAvailable"},
        {MPMoviePlayerLoadStateDidChangeNotification, "LoadStateDidChange"},
        {MPMoviePlayerNowPlayingMovieDidChangeNotification, "NowPlayingMovieDidChange"},
        {MPMoviePlayerPlaybackDidFinishNotification, "PlaybackDidFinish"},
        {MPMoviePlayerPlaybackStateDidChangeNotification, "PlaybackStateDidChange"},
    };
    // The handlers hold a weak reference, so the registrations do not keep the player alive.
    // Locking it inside the handler keeps the player in existence until the event has fired.
    Weak<PAVOMoviePlayer> weak(this);
    for (const Pair &p : pairs) {
        // Copies the pointer out of the local table. It stays valid after the table is gone
        // because the names are string literals.
        const char *event = p.event;
        DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
            this, p.name, controller_.get(), NO, [weak, event](NSString *, NSNotification *) {
                Ref<PAVOMoviePlayer> self = weak.lock();
                if (!self || !event) return;
                runtime_fire_event(self->runtimeInstance().get(), self.get(), event, nullptr, 0);
            });
    }
}

// Returns the URL to hand to the controller, or null after logging the reason. File URLs are
// resolved by PAVOFileManager and its result replaces the one given; http and https pass
// unchanged; other schemes, and URLs without one, are refused. A null input returns null without a
// log line.
Ref<NSURL> PAVOMoviePlayer::playable(NSURL *url) {
    if (!url) return nullptr;
    if (url->isFileURL()) {
        Ref<NSURL> inside = PAVOFileManager::URLFromObject(url);
        if (!inside)
            pavo::project::systemLog("PAVOMoviePlayer: " + movie_ops::text(url->path().get()) +
                                     " is not inside the app's folders");
        return inside;
    }
    std::string scheme = movie_ops::text(url->scheme().get());
    if (scheme == "http" || scheme == "https") return Ref<NSURL>(url);
    pavo::project::systemLog("PAVOMoviePlayer: movies play from files and http(s) URLs only");
    return nullptr;
}

Ref<NSURL> PAVOMoviePlayer::contentURL() const {
    return controller_->contentURL();
}

// A refused URL arrives here as null, so it clears the current content instead of leaving the old
// movie in place.
void PAVOMoviePlayer::setContentURL(NSURL *url) {
    Ref<NSURL> content = playable(url);
    Ref<NSString> now = contentPath();
    std::string next = content ? movie_ops::text(content->absoluteString().get()) : std::string();
    // Text alone cannot separate no URL from a URL with empty text, since both read as "", so
    // presence is compared as well. Going from null to null is no change, and neither is setting
    // the same address twice.
    bool differs = (now ? now->utf8() : std::string()) != next || bool(now) != bool(content);
    if (differs) {
        // The scope must open before the assignment and close after it, so that it brackets the
        // change of contentPath. An unchanged URL is still assigned, but without a scope.
        pavo::objc::ChangeScope scope(this, "contentPath");
        controller_->setContentURL(content.get());
    } else {
        controller_->setContentURL(content.get());
    }
    controller_->prepareToPlay();
}

Ref<NSString> PAVOMoviePlayer::contentPath() const {
    Ref<NSURL> url = contentURL();
    return url ? url->absoluteString() : nullptr;
}

void PAVOMoviePlayer::setContentPath(NSString *path) {
    setContentURL(PAVOMovie::URLFromText(path).get());
}

// Takes the movie's URL once, at this moment. Changing the movie's URL later does not reach the
// controller until setMovie is called again.
void PAVOMoviePlayer::setMovie(PAVOMovie *movie) {
    movie_ = movie;
    setContentURL(movie ? movie->url().get() : nullptr);
}

// The path and the object ID are alternative sources, so a real path drops the stored ID. The
// value is kept as given, even if it is not text or playable later refuses it; anything but text
// clears the content.
void PAVOMoviePlayer::setContentPathObject(NSObject *value) {
    if (movie_ops::isReal(value) && objID_) {
        pavo::objc::ChangeScope scope(this, "contentURLObjectID");
        objID_ = nullptr;
    }
    urlPath_ = value;
    if (auto *text = dynamic_cast<NSString *>(value))
        setContentPath(text);
    else
        setContentPath(nullptr);
}

// The counterpart of setContentPathObject: a real ID drops the stored path, then the project's
// asset with that number supplies the movie. Nil or NSNull clears the ID and the movie and returns
// before the stored path is touched.
void PAVOMoviePlayer::setContentObjectID(NSObject *value) {
    if (!movie_ops::isReal(value)) {
        objID_ = nullptr;
        setMovie(nullptr);
        return;
    }
    if (urlPath_) {
        pavo::objc::ChangeScope scope(this, "contentURLPathObject");
        urlPath_ = nullptr;
    }
    // Text is read as decimal up to the first character that is not a digit, so "42" and "42a"
    // both give 42, and text without leading digits gives 0. The result is stored as a number,
    // which is what valueForUndefinedKey returns.
    if (auto *number = dynamic_cast<NSNumber *>(value))
        objID_ = Ref<NSNumber>(number);
    else if (auto *text = dynamic_cast<NSString *>(value))
        objID_ = NSNumber::numberWithUnsignedInt(unsigned(std::strtoul(text->utf8().c_str(), nullptr, 10)));
    else
        objID_ = nullptr;
    Ref<NSObject> holder = pavo::bridge::currentProject();
    auto *project = dynamic_cast<MKProject *>(holder.get());
    // Without a project, its assets or an ID the asset is null, and setMovie(nullptr) below then
    // clears the content.
    Ref<NSObject> asset = project && project->assets() && objID_
                              ? project->assets()->instanceOfAsset_runtime(uint32_t(objID_->unsignedIntValue()), nullptr)
                              : nullptr;
    setMovie(pavo::objc::cast<PAVOMovie>(asset).get());
}

// Acts at once as well as storing the flag. YES starts a movie that is not playing, including a
// paused one; NO rewinds and stops one that is playing. The other two combinations leave playback
// alone.
void PAVOMoviePlayer::setAutoplayInitialValue(BOOL value) {
    shouldAutoplayInitialValue_ = value;
    controller_->setShouldAutoplay(value);
    bool playing = controller_->playbackState() == MPMoviePlaybackStatePlaying;
    if (value && !playing) {
        controller_->prepareToPlay();
        controller_->play();
    } else if (!value && playing) {
        controller_->setCurrentPlaybackTime(0);
        controller_->stop();
    }
}

// Handles the three keys that have no property and passes other keys to the shared helper. The
// autoplay flag may come as a number or text, hence boolOf.
void PAVOMoviePlayer::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = movie_ops::text(key);
    if (k == "contentURLPathObject") return setContentPathObject(value);
    if (k == "contentURLObjectID") return setContentObjectID(value);
    if (k == "shouldAutoplayInitialValue") return setAutoplayInitialValue(movie_ops::boolOf(value));
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOMoviePlayer::valueForUndefinedKey(NSString *key) {
    const std::string k = movie_ops::text(key);
    if (k == "contentURLPathObject") return urlPath_;
    if (k == "contentURLObjectID") return objID_;
    if (k == "shouldAutoplayInitialValue") return NSNumber::numberWithBool(shouldAutoplayInitialValue_);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

Ref<PAVORuntimeInstance> PAVOMoviePlayer::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOMoviePlayer::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // The getter takes runtimeLock_ itself, so it has to run before the guard below. slot also
    // keeps the previous instance alive until bindRuntimeInstance has received it.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        // Setting the current instance again stops here, so the view is not bound a second time.
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Runs after the lock is released, so code reached from here can call runtimeInstance()
    // without locking twice on one thread.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

// Leaving a window also comes through here, with a null window. The view's preparation runs before
// UIView's own handling, and the runtime instance passed to it may be null.
void PAVOMoviePlayer::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance().get(), window);
    UIView::willMoveToWindow(window);
}

void PAVOMoviePlayer::layoutSubviews() {
    UIView::layoutSubviews();
    // Refits the controller's view on each layout pass, so it fills the bounds even where the
    // autoresizing mask alone did not adjust it.
    if (Ref<UIView> v = controller_->view()) v->setFrame(bounds());
}
