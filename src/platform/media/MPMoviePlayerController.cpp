/*
 * Plays a movie by moving a clock-based position and drawing the picture due at it.
 * prepareToPlay() opens the decoder and sound, opened() stores them and announces the content, and
 * play() starts a main-queue timer whose tick() draws and watches for the end. The position is
 * offset_ plus the time since startedAt_ scaled by the rate, so code that changes the rate must
 * first bank the elapsed part in offset_. State changes after opening go through
 * setPlaybackState(), which posts them. unload() raises generation_, so an open still running for
 * earlier content is dropped when it reports.
 */
#include "platform/media/MPMoviePlayerController.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImage.h"
#include "platform/media/AudioDecoding.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/MovieDecoder.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Each constant's text is its own name. leak() gives up the reference, so these raw pointers stay
// valid for the life of the process.
NSString *const MPMoviePlayerWillEnterFullscreenNotification = "MPMoviePlayerWillEnterFullscreenNotification"_ns.leak();
NSString *const MPMoviePlayerDidEnterFullscreenNotification = "MPMoviePlayerDidEnterFullscreenNotification"_ns.leak();
NSString *const MPMoviePlayerWillExitFullscreenNotification = "MPMoviePlayerWillExitFullscreenNotification"_ns.leak();
NSString *const MPMoviePlayerDidExitFullscreenNotification = "MPMoviePlayerDidExitFullscreenNotification"_ns.leak();
NSString *const MPMovieDurationAvailableNotification = "MPMovieDurationAvailableNotification"_ns.leak();
NSString *const MPMovieMediaTypesAvailableNotification = "MPMovieMediaTypesAvailableNotification"_ns.leak();
NSString *const MPMoviePlayerLoadStateDidChangeNotification = "MPMoviePlayerLoadStateDidChangeNotification"_ns.leak();
NSString *const MPMoviePlayerNowPlayingMovieDidChangeNotification =
    "MPMoviePlayerNowPlayingMovieDidChangeNotification"_ns.leak();
NSString *const MPMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification"_ns.leak();
NSString *const MPMoviePlayerPlaybackStateDidChangeNotification =
    "MPMoviePlayerPlaybackStateDidChangeNotification"_ns.leak();
NSString *const MPMoviePlayerReadyForDisplayDidChangeNotification =
    "MPMoviePlayerReadyForDisplayDidChangeNotification"_ns.leak();
NSString *const MPMoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey"_ns.leak();

PAVO_OBJC_REGISTER(MPMovieView)
PAVO_OBJC_REGISTER(MPMoviePictureView)
PAVO_OBJC_REGISTER(MPMoviePlayerController)

namespace {

// Where the picture goes in the view's bounds, by scaling mode.
CGRect pictureRect(NSInteger mode, CGRect bounds, CGSize natural) {
    // An empty rectangle stands for nothing to show: naturalSize_ is 0 by 0 until a movie opens,
    // and the view starts with no size. It also keeps the divisions below away from zero.
    if (natural.width <= 0 || natural.height <= 0 || bounds.size.width <= 0 || bounds.size.height <= 0)
        return CGRect{{0, 0}, {0, 0}};
    // Kept by MPMovieScalingModeNone and by any unlisted mode: the natural size, centred.
    CGSize size = natural;
    if (mode == MPMovieScalingModeFill) return bounds;
    if (mode == MPMovieScalingModeAspectFit || mode == MPMovieScalingModeAspectFill) {
        double sx = bounds.size.width / natural.width, sy = bounds.size.height / natural.height;
        // The smaller ratio fits the whole picture in, the larger covers the bounds. A 640x480
        // movie in 320x480 gives sx 0.5 and sy 1: fit makes 320x240 at y 120, fill makes 640x480
        // at x -160, its sides cut off by the view's clipping.
        double s = mode == MPMovieScalingModeAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        size = CGSize{natural.width * s, natural.height * s};
    }
    return CGRect{{bounds.origin.x + (bounds.size.width - size.width) / 2,
                   bounds.origin.y + (bounds.size.height - size.height) / 2},
                  size};
}

bool isRemote(NSURL *url) {
    Ref<NSString> scheme = url ? url->scheme() : nullptr;
    return scheme && (scheme->utf8() == "http" || scheme->utf8() == "https");
}

} // namespace

// ---- the view ----

void MPMoviePictureView::registerClass(pavo::objc::ClassBuilder<MPMoviePictureView> &) {}

// YES claims the display of this view's own layer, so UIView's handling never runs for it and the
// contents set by showFrame() stay. Other layers take the usual route.
BOOL MPMoviePictureView::displayLayer(CALayer *layer) {
    return layer == this->layer() ? YES : UIView::displayLayer(layer);
}

void MPMovieView::registerClass(pavo::objc::ClassBuilder<MPMovieView> &) {}

Ref<UIView> MPMovieView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    setBackgroundColor(UIColor::blackColor().get());
    // An aspect-fill picture is larger than the view and would otherwise draw outside it.
    setClipsToBounds(YES);
    // The size is left empty here because showFrame() places the picture once the movie's size and
    // the view's bounds are known.
    picture_ = MPMoviePictureView::alloc()->initWithFrame(CGRect{{0, 0}, {0, 0}});
    addSubview(picture_.get());
    return Ref<UIView>(this);
}

// A new size needs a new frame rectangle and pixels decoded for it, so layout redraws through the
// controller. The reference is weak: the view may outlive its controller and then lays out without
// drawing.
void MPMovieView::layoutSubviews() {
    UIView::layoutSubviews();
    if (Ref<MPMoviePlayerController> c = controller_.lock()) c->showFrame();
}

// ---- the controller ----

void MPMoviePlayerController::registerClass(pavo::objc::ClassBuilder<MPMoviePlayerController> &b) {
    b.method("initWithContentURL:", &MPMoviePlayerController::initWithContentURL)
        .property("contentURL", &MPMoviePlayerController::contentURL, &MPMoviePlayerController::setContentURL, "C")
        .readonlyProperty("view", &MPMoviePlayerController::view)
        .readonlyProperty("playbackState", &MPMoviePlayerController::playbackState)
        .readonlyProperty("loadState", &MPMoviePlayerController::loadState)
        .readonlyProperty("duration", &MPMoviePlayerController::duration)
        .property("currentPlaybackTime", &MPMoviePlayerController::currentPlaybackTime,
                  &MPMoviePlayerController::setCurrentPlaybackTime)
        .method("play", &MPMoviePlayerController::play)
        .method("pause", &MPMoviePlayerController::pause)
        .method("stop", &MPMoviePlayerController::stop)
        .method("prepareToPlay", &MPMoviePlayerController::prepareToPlay);
}

MPMoviePlayerController::MPMoviePlayerController() = default;

MPMoviePlayerController::~MPMoviePlayerController() {
    stopTimer();
}

Ref<NSObject> MPMoviePlayerController::init() {
    if (!NSObject::init()) return nullptr;
    view_ = MPMovieView::alloc();
    // view_ keeps the typed reference from alloc(), as initWithFrame() returns a plain UIView.
    view_->initWithFrame({{0, 0}, {0, 0}});
    // Held weakly by the view; a strong reference would form a cycle with view_, and neither would
    // be freed.
    view_->setController(this);
    background_ = UIView::alloc()->initWithFrame({{0, 0}, {0, 0}});
    return Ref<NSObject>(this);
}

Ref<MPMoviePlayerController> MPMoviePlayerController::initWithContentURL(NSURL *url) {
    if (!init()) return nullptr;
    setContentURL(url);
    return Ref<MPMoviePlayerController>(this);
}

Ref<UIView> MPMoviePlayerController::view() const {
    return view_;
}

// Null, not an empty array, before the first start of playback; errorLog() does the same before
// the first failure.
Ref<NSArray> MPMoviePlayerController::accessLog() const {
    return accessed_.empty() ? nullptr : NSArray::arrayWithVector(accessed_);
}

Ref<NSArray> MPMoviePlayerController::errorLog() const {
    if (errors_.empty()) return nullptr;
    std::vector<Ref<NSObject>> items;
    for (const std::string &e : errors_)
        items.push_back(NSString::fromUTF8(e));
    return NSArray::arrayWithVector(std::move(items));
}

void MPMoviePlayerController::post(NSString *name, NSDictionary *userInfo) {
    NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(name, this, userInfo);
}

// Returns the controller to having no movie. The timer goes first because stopTimer() works out a
// position from duration_ and writes offset_, both reset further down. Raising generation_ makes
// opened() ignore a result still on its way, and clearing opening_ lets the next content open
// without waiting for it.
void MPMoviePlayerController::unload() {
    stopTimer();
    ++generation_;
    decoder_.reset();
    sound_.reset();
    prepared_ = opening_ = playWhenOpen_ = false;
    loadState_ = MPMovieLoadStateUnknown;
    mediaTypes_ = 0;
    duration_ = 0;
    naturalSize_ = CGSize{0, 0};
    offset_ = 0;
    readyForDisplay_ = NO;
    if (view_) view_->picture()->layer()->setContents(nullptr);
    if (playbackState_ != MPMoviePlaybackStateStopped) {
        playbackState_ = MPMoviePlaybackStateStopped;
        post(MPMoviePlayerPlaybackStateDidChangeNotification);
    }
}

// Unloading comes before url_ changes, so a playback state notification posted from unload() still
// finds the old URL, while the now-playing one finds the new. Nothing is opened until
// prepareToPlay() or play().
void MPMoviePlayerController::setContentURL(NSURL *url) {
    unload();
    url_ = url;
    post(MPMoviePlayerNowPlayingMovieDidChangeNotification);
}

void MPMoviePlayerController::prepareToPlay() {
    // Repeated calls do nothing while an open is running or once it has succeeded.
    if (prepared_ || opening_ || !url_) return;
    // The content this open belongs to; opened() compares it with generation_ at the time of the
    // answer.
    uint64_t mine = generation_;
    std::string address;
    if (url_->isFileURL()) {
        Ref<NSString> path = url_->path();
        address = path ? path->utf8() : std::string();
    } else if (isRemote(url_.get())) {
        Ref<NSString> text = url_->absoluteString();
        address = text ? text->utf8() : std::string();
    } else {
        finish(MPMovieFinishReasonPlaybackError, "movies play from files and http(s) URLs only");
        return;
    }
    opening_ = true;
    // Captures only the address, not the controller, so it can run on a global queue without
    // touching state that belongs to the main thread.
    auto open = [address](std::string &error, std::shared_ptr<pavo::media::AudioPlayer> &sound) {
        auto decoder = std::make_shared<pavo::media::MovieDecoder>();
        if (!decoder->open(address, error)) return std::shared_ptr<pavo::media::MovieDecoder>();
        if (decoder->hasAudio()) {
            // A sound track that cannot be decoded does not fail the movie: sound stays null and
            // the pictures play silently.
            std::string ignored;
            if (pavo::media::PCMPtr pcm = pavo::media::decodeAudioURL(address, ignored))
                sound = std::make_shared<pavo::media::AudioPlayer>(pcm);
        }
        return decoder;
    };
    // A file opens within this call, so by its return opened() has run and may already have
    // started playback or reported a failure.
    if (!isRemote(url_.get())) {
        std::string error;
        std::shared_ptr<pavo::media::AudioPlayer> sound;
        auto decoder = open(error, sound);
        opened(decoder, sound, error, mine);
        return;
    }
    // The weak reference lets the controller go away during a slow open; the result is then
    // discarded. The second dispatch brings the answer back to the main queue, where the state is
    // used.
    Weak<MPMoviePlayerController> weak(this);
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, open, mine] {
        std::string error;
        std::shared_ptr<pavo::media::AudioPlayer> sound;
        auto decoder = open(error, sound);
        dispatch_async(dispatch_get_main_queue(), [weak, decoder, sound, error, mine] {
            if (Ref<MPMoviePlayerController> self = weak.lock()) self->opened(decoder, sound, error, mine);
        });
    });
}

void MPMoviePlayerController::opened(std::shared_ptr<pavo::media::MovieDecoder> decoder,
                                     std::shared_ptr<pavo::media::AudioPlayer> sound, const std::string &error,
                                     uint64_t generation) {
    // Must come before any state is touched: if content 4 is opening when the answer for content 3
    // arrives, clearing opening_ here would let content 4 be opened twice.
    if (generation != generation_) return;
    opening_ = false;
    if (!decoder) {
        std::fprintf(stderr, "Movie: %s: %s\n", url_ ? url_->absoluteString()->utf8().c_str() : "", error.c_str());
        finish(MPMovieFinishReasonPlaybackError, error);
        return;
    }
    decoder_ = std::move(decoder);
    sound_ = std::move(sound);
    prepared_ = true;
    duration_ = decoder_->duration();
    naturalSize_ = CGSize{double(decoder_->width()), double(decoder_->height())};
    // Audio is reported only when a player was made, not merely because the file has a sound
    // track.
    mediaTypes_ = MPMovieMediaTypeMaskVideo | (sound_ ? MPMovieMediaTypeMaskAudio : MPMovieMediaTypeMaskNone);
    // An initial time past the end is cut to the duration: 12 in a 10 second movie gives 10. Zero
    // or less, as in the default -1, starts at 0.
    offset_ = initialTime_ > 0 ? std::min(initialTime_, duration_) : 0;
    loadState_ = MPMovieLoadStatePlayable | MPMovieLoadStatePlaythroughOK;
    // Posted after the fields above are filled, so observers can read the duration, size and media
    // types at once.
    post(MPMovieMediaTypesAvailableNotification);
    post(MPMovieDurationAvailableNotification);
    post(MPMoviePlayerLoadStateDidChangeNotification);
    showFrame();
    // Either the autoplay setting or an earlier play() that had to wait for the open starts
    // playback; prepared_ is already set, so play() does not open again.
    if (shouldAutoplay_ || playWhenOpen_) play();
}

// The clock counts only while a timer exists; paused or stopped, the answer is offset_ alone. With
// offset_ 5 and 2 seconds elapsed at rate 1.5 it is 8; seeking back at -2 from 10 for 3 seconds
// gives 4. The result stays between 0 and the end, which is endTime_ when positive and earlier
// than the duration.
double MPMoviePlayerController::currentPlaybackTime() const {
    double t = offset_;
    if (timer_) {
        double rate = seekRate_ != 0 ? seekRate_ : rate_;
        t += double(pavo::dispatch::now().count() - startedAt_) / 1e9 * rate;
    }
    double end = endTime_ > 0 ? std::min(endTime_, duration_) : duration_;
    return std::clamp(t, 0.0, std::max(end, 0.0));
}

void MPMoviePlayerController::setCurrentPlaybackTime(double seconds) {
    // NaN would pass through std::clamp unchanged and spoil every later position.
    if (!std::isfinite(seconds)) return;
    offset_ = std::clamp(seconds, 0.0, std::max(duration_, 0.0));
    // Restarts the elapsed count, or a running timer would add the time already played to the new
    // position.
    startedAt_ = pavo::dispatch::now().count();
    if (sound_) sound_->setCurrentTime(offset_);
    showFrame();
}

void MPMoviePlayerController::setCurrentPlaybackRate(float rate) {
    // Zero, negative and non-finite rates mean pause. rate_ keeps its old value, so a later play()
    // resumes at it.
    if (!std::isfinite(rate) || rate <= 0) {
        pause();
        return;
    }
    // Banks the time played at the old rate before rate_ changes. After 4 seconds at rate 1,
    // switching to 2 continues from 4; without this the position would jump to 8.
    offset_ = currentPlaybackTime();
    startedAt_ = pavo::dispatch::now().count();
    rate_ = rate;
}

void MPMoviePlayerController::setScalingMode(NSInteger mode) {
    scalingMode_ = mode;
    showFrame();
}

void MPMoviePlayerController::setPlaybackState(NSInteger state) {
    // Setting the same state again posts nothing, so observers hear real changes only.
    if (state == playbackState_) return;
    playbackState_ = state;
    post(MPMoviePlayerPlaybackStateDidChangeNotification);
}

void MPMoviePlayerController::startTimer() {
    stopTimer();
    startedAt_ = pavo::dispatch::now().count();
    timer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    // Seconds to nanoseconds: an interval of 0.04 becomes 40,000,000. The interval sets only how
    // often pictures are drawn; the position comes from the clock, so a late tick skips pictures
    // rather than slowing the movie.
    auto interval = uint64_t(std::llround((decoder_ ? decoder_->frameInterval() : 1.0 / 30) * 1e9));
    dispatch_source_set_timer(timer_, dispatch_time(DISPATCH_TIME_NOW, int64_t(interval)), interval, 0);
    // A strong reference would tie controller, timer and handler in a cycle. The locked one keeps
    // the controller alive through tick(), even if an observer lets go of it meanwhile.
    Weak<MPMoviePlayerController> weak(this);
    dispatch_source_set_event_handler(timer_, [weak] {
        if (Ref<MPMoviePlayerController> self = weak.lock()) self->tick();
    });
    // Dispatch sources are created suspended and fire only after this.
    dispatch_resume(timer_);
}

void MPMoviePlayerController::stopTimer() {
    if (timer_) {
        // Must precede clearing timer_, since currentPlaybackTime() adds the elapsed time only
        // while there is a timer.
        offset_ = currentPlaybackTime();
        dispatch_source_cancel(timer_);
    }
    timer_ = nullptr;
}

void MPMoviePlayerController::tick() {
    double end = endTime_ > 0 ? std::min(endTime_, duration_) : duration_;
    double t = currentPlaybackTime();
    showFrame();
    // Seeking backward ends at 0, everything else at the end. The small margin absorbs rounding in
    // the floating-point position.
    bool atEnd = seekRate_ >= 0 ? t >= end - 1e-9 : t <= 0;
    if (!atEnd) return;
    if (seekRate_ != 0) {
        endSeeking();
        return;
    }
    if (repeatMode_ == 1) {
        // Moves the position back and leaves the timer running, so a repeat posts no finish and no
        // state change.
        setCurrentPlaybackTime(initialTime_ > 0 ? initialTime_ : 0);
        return;
    }
    stopTimer();
    if (sound_) sound_->pause();
    offset_ = end;
    finish(MPMovieFinishReasonPlaybackEnded);
}

// Ends playback for either reason. Reaching the end leaves the state paused, an error leaves it
// stopped. The state notification goes out before the finish one, whose dictionary holds the
// reason and, for a failure, an NSError under "error".
void MPMoviePlayerController::finish(NSInteger reason, const std::string &error) {
    stopTimer();
    if (!error.empty() && errors_.size() < kMaxLogEntries) errors_.push_back(error);
    setPlaybackState(reason == MPMovieFinishReasonPlaybackEnded ? MPMoviePlaybackStatePaused
                                                                 : MPMoviePlaybackStateStopped);
    Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
    info->setObject_forKey(NSNumber::numberWithInteger(reason), MPMoviePlayerPlaybackDidFinishReasonUserInfoKey);
    if (!error.empty()) info->setObject_forKey(NSError::make("MPMoviePlayerErrorDomain"_ns.get(), 1, error).get(), "error"_ns);
    post(MPMoviePlayerPlaybackDidFinishNotification, static_cast<NSDictionary *>(info.get()));
}

void MPMoviePlayerController::play() {
    if (!url_) return;
    if (!prepared_) {
        // Remembered for opened(), which calls play() again once the movie is ready.
        playWhenOpen_ = true;
        prepareToPlay();
        return;
    }
    // Already playing: a second start would restart the timer and sound for nothing.
    if (playbackState_ == MPMoviePlaybackStatePlaying && seekRate_ == 0) return;
    seekRate_ = 0;
    double end = endTime_ > 0 ? std::min(endTime_, duration_) : duration_;
    // Playing again from the end starts over: a 10 second movie that finished has offset_ 10 and
    // goes back to the initial time, or 0.
    if (offset_ >= end - 1e-9) offset_ = initialTime_ > 0 ? initialTime_ : 0;
    if (sound_) {
        sound_->setCurrentTime(offset_);
        sound_->play();
    }
    startTimer();
    // Checked before the state changes below, while playbackState_ still tells a new start from
    // one already logged.
    if (playbackState_ != MPMoviePlaybackStatePlaying && accessed_.size() < kMaxLogEntries) {
        Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionary();
        if (Ref<NSString> uri = url_->absoluteString()) entry->setObject_forKey(uri.get(), "URI"_ns.get());
        entry->setObject_forKey(NSNumber::numberWithDouble(offset_).get(), "playbackStartOffset"_ns.get());
        accessed_.emplace_back(entry);
    }
    setPlaybackState(MPMoviePlaybackStatePlaying);
}

void MPMoviePlayerController::pause() {
    // Withdraws a play() still waiting for the open; with shouldAutoplay_ set, opened() starts the
    // movie all the same.
    playWhenOpen_ = false;
    if (!prepared_) return;
    seekRate_ = 0;
    stopTimer();
    if (sound_) sound_->pause();
    setPlaybackState(MPMoviePlaybackStatePaused);
}

void MPMoviePlayerController::stop() {
    playWhenOpen_ = false;
    stopTimer();
    seekRate_ = 0;
    if (sound_) sound_->stop();
    // Replaces the position stopTimer() has just banked, so the picture drawn next is the starting
    // one. The movie stays open, and play() can start it without opening again.
    offset_ = initialTime_ > 0 ? initialTime_ : 0;
    showFrame();
    setPlaybackState(MPMoviePlaybackStateStopped);
}

void MPMoviePlayerController::beginSeekingForward() {
    if (!prepared_) return;
    // Banks the position at the normal rate before seekRate_ takes over: from 10, 3 seconds of
    // play give 13, not 16. The sound stays paused during the seek, and tick() draws as usual.
    stopTimer();
    if (sound_) sound_->pause();
    seekRate_ = 2;
    startTimer();
    setPlaybackState(MPMoviePlaybackStateSeekingForward);
}

void MPMoviePlayerController::beginSeekingBackward() {
    if (!prepared_) return;
    stopTimer();
    if (sound_) sound_->pause();
    // The negative rate makes the position fall until it reaches 0, where tick() ends the seek.
    seekRate_ = -2;
    startTimer();
    setPlaybackState(MPMoviePlaybackStateSeekingBackward);
}

void MPMoviePlayerController::endSeeking() {
    if (seekRate_ == 0) return;
    // Must come before seekRate_ is cleared, so the banked position uses the seek rate. Seeking
    // forward for 3 seconds from 10 gives 16; at the normal rate it would be 13.
    stopTimer();
    seekRate_ = 0;
    setPlaybackState(MPMoviePlaybackStatePaused);
    // Playback follows a seek even if the movie was paused when the seek began.
    play();
}

void MPMoviePlayerController::setFullscreen_animated(BOOL fullscreen, BOOL) {
    if (bool(fullscreen) == bool(fullscreen_)) return;
    // Posted while isFullscreen() still gives the old value; the second notification follows the
    // change.
    post(fullscreen ? MPMoviePlayerWillEnterFullscreenNotification : MPMoviePlayerWillExitFullscreenNotification);
    fullscreen_ = fullscreen;
    post(fullscreen ? MPMoviePlayerDidEnterFullscreenNotification : MPMoviePlayerDidExitFullscreenNotification);
}

void MPMoviePlayerController::showFrame() {
    if (!view_) return;
    UIView *picture = view_->picture();
    CGRect rect = pictureRect(scalingMode_, view_->bounds(), naturalSize_);
    // The frame is set even without a decoder, which collapses the picture when no movie is open.
    picture->setFrame(rect);
    if (!decoder_ || rect.size.width < 1 || rect.size.height < 1) return;
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1;
    // Points to pixels: 320 points at scale 2 decode to 640 pixels. The limits keep the buffer
    // between one pixel and 4096 a side.
    int w = std::clamp(int(std::lround(rect.size.width * scale)), 1, 4096);
    int h = std::clamp(int(std::lround(rect.size.height * scale)), 1, 4096);
    std::vector<uint8_t> pixels;
    // On failure the previous picture stays on screen.
    if (!decoder_->frameAt(currentPlaybackTime(), w, h, pixels)) return;
    // The rows are tightly packed BGRA, 4 bytes a pixel; little-endian 32-bit order with the first
    // component skipped reads them as opaque colour.
    CGImageRef image = CGImageCreate(std::size_t(w), std::size_t(h), 8, 32, std::size_t(w) * 4,
                                     CGColorSpaceCreateDeviceRGB(),
                                     kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little,
                                     CGDataProviderCreateWithBytes(std::move(pixels)), nullptr, true,
                                     kCGRenderingIntentDefault);
    if (!image) return;
    picture->layer()->setContents(image);
    // Announced once per content, at its first picture; unload() clears the flag.
    if (!readyForDisplay_) {
        readyForDisplay_ = YES;
        post(MPMoviePlayerReadyForDisplayDidChangeNotification);
    }
}
