// The movie player controller: a view of ours showing the movie's current
// picture (decoded by MovieDecoder, scaled by libswscale to the view's
// pixels by the scaling mode) over a black background, the platform's
// properties and playback operations, and its notifications, posted on the
// main thread with the controller as their object.
//
// Playback keeps time on the run loop's clock, as sounds do: the position is
// clock time since the last start plus where it started, a main-queue timer
// at the movie's frame interval draws the picture due, and the end is heard
// when the clock reaches it. A movie's sound plays through the sound layer
// (AudioPlayer) alongside. File movies open at once; a movie by http(s) URL
// opens on a global queue and is handed to the main queue. There are no
// on-screen controls to tap: scripts drive playback, and fullscreen is a
// state with its notifications.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIView.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace pavo::dispatch {
class TimerSource;
}
namespace pavo::media {
class MovieDecoder;
class AudioPlayer;
} // namespace pavo::media

// The platform's names and numbers.
extern NSString *const MPMoviePlayerWillEnterFullscreenNotification;
extern NSString *const MPMoviePlayerDidEnterFullscreenNotification;
extern NSString *const MPMoviePlayerWillExitFullscreenNotification;
extern NSString *const MPMoviePlayerDidExitFullscreenNotification;
extern NSString *const MPMovieDurationAvailableNotification;
extern NSString *const MPMovieMediaTypesAvailableNotification;
extern NSString *const MPMoviePlayerLoadStateDidChangeNotification;
extern NSString *const MPMoviePlayerNowPlayingMovieDidChangeNotification;
extern NSString *const MPMoviePlayerPlaybackDidFinishNotification;
extern NSString *const MPMoviePlayerPlaybackStateDidChangeNotification;
extern NSString *const MPMoviePlayerReadyForDisplayDidChangeNotification;
extern NSString *const MPMoviePlayerPlaybackDidFinishReasonUserInfoKey;

enum MPMoviePlaybackState : NSInteger {
    MPMoviePlaybackStateStopped = 0,
    MPMoviePlaybackStatePlaying = 1,
    MPMoviePlaybackStatePaused = 2,
    MPMoviePlaybackStateInterrupted = 3,
    MPMoviePlaybackStateSeekingForward = 4,
    MPMoviePlaybackStateSeekingBackward = 5,
};
enum MPMovieLoadState : NSUInteger {
    MPMovieLoadStateUnknown = 0,
    MPMovieLoadStatePlayable = 1,
    MPMovieLoadStatePlaythroughOK = 2,
    MPMovieLoadStateStalled = 4,
};
enum MPMovieFinishReason : NSInteger {
    MPMovieFinishReasonPlaybackEnded = 0,
    MPMovieFinishReasonPlaybackError = 1,
    MPMovieFinishReasonUserExited = 2,
};
enum MPMovieScalingMode : NSInteger {
    MPMovieScalingModeNone = 0,
    MPMovieScalingModeAspectFit = 1,
    MPMovieScalingModeAspectFill = 2,
    MPMovieScalingModeFill = 3,
};
enum MPMovieMediaTypeMask : NSUInteger {
    MPMovieMediaTypeMaskNone = 0,
    MPMovieMediaTypeMaskVideo = 1,
    MPMovieMediaTypeMaskAudio = 2,
};

class MPMoviePlayerController;

// The picture: its layer shows the frame the controller gave it, which a
// display pass of the view must not replace.
class MPMoviePictureView : public UIView {
    PAVO_OBJC_CLASS(MPMoviePictureView, UIView)
  public:
    MPMoviePictureView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MPMoviePictureView> &b);
    BOOL displayLayer(CALayer *layer) override;
};

// The controller's view: black, with the picture in a subview placed by the
// scaling mode.
class MPMovieView : public UIView {
    PAVO_OBJC_CLASS(MPMovieView, UIView)
  public:
    MPMovieView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MPMovieView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;
    void layoutSubviews() override;
    UIView *picture() const { return picture_.get(); }
    void setController(MPMoviePlayerController *c) { controller_ = c; }

  private:
    Ref<UIView> picture_;
    Weak<MPMoviePlayerController> controller_;
};

class MPMoviePlayerController : public NSObject {
    PAVO_OBJC_CLASS(MPMoviePlayerController, NSObject)
  public:
    MPMoviePlayerController();
    ~MPMoviePlayerController() override;
    static void registerClass(pavo::objc::ClassBuilder<MPMoviePlayerController> &b);
    Ref<NSObject> init() override;
    Ref<MPMoviePlayerController> initWithContentURL(NSURL *url);

    Ref<UIView> view() const;
    Ref<UIView> backgroundView() const { return background_; }

    Ref<NSURL> contentURL() const { return url_; }
    void setContentURL(NSURL *url);
    NSInteger movieSourceType() const { return sourceType_; }
    void setMovieSourceType(NSInteger t) { sourceType_ = t; }
    NSUInteger movieMediaTypes() const { return mediaTypes_; }
    BOOL allowsAirPlay() const { return allowsAirPlay_; }
    void setAllowsAirPlay(BOOL b) { allowsAirPlay_ = b; }
    BOOL isAirPlayVideoActive() const { return NO; }
    CGSize naturalSize() const { return naturalSize_; }
    BOOL isFullscreen() const { return fullscreen_; }
    void setFullscreen(BOOL f) { setFullscreen_animated(f, NO); }
    void setFullscreen_animated(BOOL fullscreen, BOOL animated);
    NSInteger scalingMode() const { return scalingMode_; }
    void setScalingMode(NSInteger mode);
    NSInteger controlStyle() const { return controlStyle_; }
    void setControlStyle(NSInteger s) { controlStyle_ = s; }
    double duration() const { return duration_; }
    double playableDuration() const { return loadState_ ? duration_ : 0; }
    NSUInteger loadState() const { return loadState_; }
    NSInteger playbackState() const { return playbackState_; }
    double initialPlaybackTime() const { return initialTime_; }
    void setInitialPlaybackTime(double t) { initialTime_ = t; }
    double endPlaybackTime() const { return endTime_; }
    void setEndPlaybackTime(double t) { endTime_ = t; }
    BOOL shouldAutoplay() const { return shouldAutoplay_; }
    void setShouldAutoplay(BOOL b) { shouldAutoplay_ = b; }
    BOOL readyForDisplay() const { return readyForDisplay_; }
    NSInteger repeatMode() const { return repeatMode_; }
    void setRepeatMode(NSInteger m) { repeatMode_ = m; }
    // One dictionary per start of playback ("URI", "playbackStartOffset" in
    // seconds); the error log holds one text per failure. Both keep the
    // first kMaxLogEntries.
    Ref<NSArray> accessLog() const;
    Ref<NSArray> errorLog() const;
    BOOL isPreparedToPlay() const { return prepared_; }
    double currentPlaybackTime() const;
    void setCurrentPlaybackTime(double seconds);
    float currentPlaybackRate() const { return playbackState_ == MPMoviePlaybackStatePlaying ? rate_ : 0; }
    void setCurrentPlaybackRate(float rate);
    // The simulated streams carry no timed metadata: always none.
    Ref<NSArray> timedMetadata() const { return nullptr; }

    void prepareToPlay();
    void play();
    void pause();
    void stop();
    void beginSeekingForward();
    void beginSeekingBackward();
    void endSeeking();

    // Draws the picture due now (the view calls it when it lays out).
    void showFrame();

  private:
    void post(NSString *name, NSDictionary *userInfo = nullptr);
    void opened(std::shared_ptr<pavo::media::MovieDecoder> decoder, std::shared_ptr<pavo::media::AudioPlayer> sound,
                const std::string &error, uint64_t generation);
    void setPlaybackState(NSInteger state);
    void startTimer();
    void stopTimer();
    void tick();
    void finish(NSInteger reason, const std::string &error = {});
    void unload();

    Ref<MPMovieView> view_;
    Ref<UIView> background_;
    Ref<NSURL> url_;
    std::shared_ptr<pavo::media::MovieDecoder> decoder_;
    std::shared_ptr<pavo::media::AudioPlayer> sound_;
    std::shared_ptr<pavo::dispatch::TimerSource> timer_;
    std::vector<std::string> errors_;
    std::vector<Ref<NSObject>> accessed_;
    static constexpr size_t kMaxLogEntries = 1000;
    uint64_t generation_ = 0; // an open answers only for the content it was asked for
    bool prepared_ = false, opening_ = false, playWhenOpen_ = false;
    BOOL allowsAirPlay_ = NO, fullscreen_ = NO, shouldAutoplay_ = YES, readyForDisplay_ = NO;
    NSInteger sourceType_ = 0, scalingMode_ = MPMovieScalingModeAspectFit, controlStyle_ = 1, repeatMode_ = 0;
    NSInteger playbackState_ = MPMoviePlaybackStateStopped;
    NSUInteger loadState_ = MPMovieLoadStateUnknown, mediaTypes_ = 0;
    CGSize naturalSize_{0, 0};
    double duration_ = 0, initialTime_ = -1, endTime_ = -1;
    double offset_ = 0;           // position at the last start or pause
    int64_t startedAt_ = 0;       // clock nanoseconds at the last start
    float rate_ = 1;
    double seekRate_ = 0;         // while seeking: seconds of movie per second
};
