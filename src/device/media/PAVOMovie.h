// Movies for scripts: the movie value (a URL) and the movie player control,
// a view hosting the media layer's MPMoviePlayerController whose
// notifications become script events.
//
// The control plays files only from inside the running app's folders (its
// package with the assets, documents, caches, temporary folder) and movies
// by http(s) URL; any other content is no content.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIView.h"

#include <mutex>

// A value that pairs one URL with the runtime instance it belongs to. The getters hand out counted
// references rather than raw pointers, so a caller can go on using a URL after setUrl has replaced
// it here.
class PAVOMovie : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOMovie, NSObject)
  public:
    PAVOMovie() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOMovie> &b);
    Ref<PAVOMovie> initWithContentsOfURL(NSURL *url);
    Ref<PAVOMovie> initWithPath(NSString *path);

    Ref<NSURL> url() const;
    void setUrl(NSURL *url);
    Ref<NSString> path() const;
    void setPath(NSString *path);
    Ref<NSString> description() const override;

    // A text as a URL: one without a scheme that names an existing file
    // becomes that file's URL; nil when it does not parse.
    static Ref<NSURL> URLFromText(NSString *text);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

  private:
    // One lock sits beside both fields below. It is mutable because url() and runtimeInstance()
    // are const, and a const getter could not lock it otherwise.
    mutable std::mutex lock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSURL> url_;
};

// A view that leaves playback to the controller it holds. The inline accessors keep no copy of the
// playback state, so what they return is the controller's present value. They use controller_
// without a null check, so it must be set before one of them is called.
class PAVOMoviePlayer : public UIView,
                        public PAVOIDEProtocol,
                        public PAVOIntrospection,
                        public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOMoviePlayer, UIView)
  public:
    // Leaves controller_ empty. A bare constructed player is not ready for the forwarding calls
    // below until an initialiser has run.
    PAVOMoviePlayer() = default;
    ~PAVOMoviePlayer() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOMoviePlayer> &b);
    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;
    static Ref<NSMutableDictionary> defaultProperties();

    // Lends the controller without passing on ownership; hold a Ref to it if it must outlive this
    // view. Unlike the forwarders below, this can be called while controller_ is empty and then
    // gives null.
    MPMoviePlayerController *moviePlayerController() const { return controller_.get(); }

    Ref<NSURL> contentURL() const;
    void setContentURL(NSURL *url);
    Ref<NSString> contentPath() const;
    void setContentPath(NSString *path);
    // Reads movie_ without taking a lock, so a call must not overlap a setMovie on another thread.
    Ref<PAVOMovie> movie() const { return movie_; }
    void setMovie(PAVOMovie *movie);

    // The forwarders from here on hand values over unchanged, with no range check or clamping.
    // Limits on modes, times and rates are therefore the controller's matter.
    NSInteger movieSourceType() const { return controller_->movieSourceType(); }
    void setMovieSourceType(NSInteger t) { controller_->setMovieSourceType(t); }
    NSUInteger movieMediaTypes() const { return controller_->movieMediaTypes(); }
    BOOL allowsAirPlay() const { return controller_->allowsAirPlay(); }
    void setAllowsAirPlay(BOOL b) { controller_->setAllowsAirPlay(b); }
    BOOL isAirPlayVideoActive() const { return controller_->isAirPlayVideoActive(); }
    CGSize naturalSize() const { return controller_->naturalSize(); }
    BOOL isFullscreen() const { return controller_->isFullscreen(); }
    void setFullscreen(BOOL f) { controller_->setFullscreen(f); }
    NSInteger scalingMode() const { return controller_->scalingMode(); }
    void setScalingMode(NSInteger m) { controller_->setScalingMode(m); }
    NSInteger controlStyle() const { return controller_->controlStyle(); }
    void setControlStyle(NSInteger s) { controller_->setControlStyle(s); }
    double duration() const { return controller_->duration(); }
    double playableDuration() const { return controller_->playableDuration(); }
    Ref<UIView> backgroundView() const { return controller_->backgroundView(); }
    NSUInteger loadState() const { return controller_->loadState(); }
    NSInteger playbackState() const { return controller_->playbackState(); }
    double initialPlaybackTime() const { return controller_->initialPlaybackTime(); }
    void setInitialPlaybackTime(double t) { controller_->setInitialPlaybackTime(t); }
    double endPlaybackTime() const { return controller_->endPlaybackTime(); }
    void setEndPlaybackTime(double t) { controller_->setEndPlaybackTime(t); }
    // Answers from the controller, not from shouldAutoplayInitialValue_, so the two can differ.
    BOOL shouldAutoplay() const { return controller_->shouldAutoplay(); }
    void setShouldAutoplay(BOOL b) { controller_->setShouldAutoplay(b); }
    BOOL readyForDisplay() const { return controller_->readyForDisplay(); }
    NSInteger repeatMode() const { return controller_->repeatMode(); }
    void setRepeatMode(NSInteger m) { controller_->setRepeatMode(m); }
    Ref<NSArray> accessLog() const { return controller_->accessLog(); }
    Ref<NSArray> errorLog() const { return controller_->errorLog(); }
    BOOL isPreparedToPlay() const { return controller_->isPreparedToPlay(); }
    double currentPlaybackTime() const { return controller_->currentPlaybackTime(); }
    void setCurrentPlaybackTime(double t) { controller_->setCurrentPlaybackTime(t); }
    float currentPlaybackRate() const { return controller_->currentPlaybackRate(); }
    void setCurrentPlaybackRate(float r) { controller_->setCurrentPlaybackRate(r); }

    // The transport calls do not look at the content. A URL that must not play has to be turned
    // away before it reaches the controller, since nothing here would stop it.
    void play() { controller_->play(); }
    void pause() { controller_->pause(); }
    void stop() { controller_->stop(); }
    void prepareToPlay() { controller_->prepareToPlay(); }
    void beginSeekingForward() { controller_->beginSeekingForward(); }
    void beginSeekingBackward() { controller_->beginSeekingBackward(); }
    void endSeeking() { controller_->endSeeking(); }
    // The underscore stands for the colon between selector parts, as in setFullscreen:animated:.
    void setFullscreen_animated(BOOL f, BOOL animated) { controller_->setFullscreen_animated(f, animated); }
    Ref<NSArray> timedMetadata() const { return controller_->timedMetadata(); }

    // Key-value coding comes here for a key that has no accessor of its own, so this pair is the
    // place for keys needing special handling.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    // UIKit calls this with a null window when the view leaves its window, so the argument must be
    // checked before use.
    void willMoveToWindow(UIWindow *window) override;
    void layoutSubviews() override;

  private:
    void observe();
    // The content the control may play: nil for files outside the app's
    // folders and for other schemes.
    static Ref<NSURL> playable(NSURL *url);
    void setContentObjectID(NSObject *value);
    void setContentPathObject(NSObject *value);
    void setAutoplayInitialValue(BOOL value);

    Ref<MPMoviePlayerController> controller_;
    // Starts as YES and is stored apart from the controller's own setting. Changing this field
    // alone does not change what shouldAutoplay() returns.
    BOOL shouldAutoplayInitialValue_ = YES;
    Ref<NSObject> urlPath_;
    Ref<NSNumber> objID_;
    // Mutable so that the const runtimeInstance() can lock it. The inline movie() does not take
    // it, so it gives movie_ no protection.
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<PAVOMovie> movie_;
};
