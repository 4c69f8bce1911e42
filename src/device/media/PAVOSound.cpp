/*
 * Turns a project asset, a file, raw data or a web URL into one playable sound, and reports its
 * end to scripts and then to a delegate. The initialisers narrow their input until it is either
 * decoded audio, which goes to adopt, or a web URL, which goes to startRemote. That call returns
 * before anything has loaded; remoteArrived later runs on the main queue and either adopts the
 * player or reports the failure. Wishes made in between wait in remoteWantsPlay_ and
 * remotePosition_. Once set, remote_ stays set, so the playback methods keep to their remote rules
 * after arrival too.
 */
#include "device/media/PAVOSound.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFileManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/media/AudioDecoding.h"
#include "platform/media/AudioPlayer.h"
#include "platform/objc/NSInvocation.h"
#include "project/MKProject.h"
#include "project/MKProjectAssets.h"
#include "project/MKProjectObjectType.h"
#include "project/NSURL_MKProject.h"
#include "project/SystemLog.h"

#include <cmath>
#include <cstdio>
#include <limits>

PAVO_OBJC_REGISTER(PAVOSound)
PAVO_OBJC_REGISTER_PROTOCOL(PAVOSoundDelegate)

namespace sound_ops {

// The selector is built on first use and then kept, so the returned reference stays valid for the
// life of the process.
const SEL &didFinishSelector() {
    static const SEL s("pavoSoundDidFinishPlaying:successfully:");
    return s;
}
const SEL &decodeErrorSelector() {
    static const SEL s("pavoSoundDecodeErrorDidOccur:error:");
    return s;
}

void logError(const std::string &message) {
    pavo::project::systemLog("PAVOSound Error: " + message);
}

// The caller's holder owns the project while the raw pointer is in use, so it must live at least
// as long as that pointer. The result is null when there is no current project or it is not an
// MKProject.
MKProject *runningProject(Ref<NSObject> &holder) {
    holder = pavo::bridge::currentProject();
    return dynamic_cast<MKProject *>(holder.get());
}

// The first audio asset whose name begins with the text, or none.
uint32_t firstAudioAsset(NSString *name) {
    Ref<NSObject> holder;
    MKProject *project = runningProject(holder);
    if (!project || !project->assets() || !name) return pavo::bridge::kNoObjectID;
    // Asks for bare IDs, which is why the first element is read as an NSNumber below.
    Ref<NSMutableArray> ids = project->assets()->assetsByType_name_IDOnly_addID(RSRC_AUDIO, name, YES, NO);
    if (!ids || ids->count() == 0) return pavo::bridge::kNoObjectID;
    auto *first = dynamic_cast<NSNumber *>(ids->objectAtIndex(0));
    return first ? uint32_t(first->unsignedIntValue()) : pavo::bridge::kNoObjectID;
}

// Compares exactly, so the scheme has to arrive in lower case.
bool isWebScheme(const std::string &scheme) {
    return scheme == "http" || scheme == "https";
}

} // namespace sound_ops

// Binds selectors to the C++ members. The exposed list at the end is narrower than the
// registrations: initWithData:, initWithString:, delegate and runtimeInstance, for example, are
// registered but not listed. In the attribute strings, G names a getter, W marks a weak reference
// and & a retained one.
void PAVOSound::registerClass(pavo::objc::ClassBuilder<PAVOSound> &b) {
    b.method("initWithContentsOfURL:", &PAVOSound::initWithContentsOfURL)
        .method("initWithData:", &PAVOSound::initWithData)
        .method("initWithWithObjectID:", &PAVOSound::initWithWithObjectID)
        .method("initWithResourceName:", &PAVOSound::initWithResourceName)
        .method("initWithString:", &PAVOSound::initWithString)
        .method("initWithObject:", &PAVOSound::initWithObject)
        .method("initWithString:globalInstance:", &PAVOSound::initWithString_globalInstance)
        .classMethod("open:", &PAVOSound::open)
        .method("play", &PAVOSound::play)
        .method("pause", &PAVOSound::pause)
        .method("stop", &PAVOSound::stop)
        .method("resume", &PAVOSound::resume)
        .readonlyProperty("playing", &PAVOSound::isPlaying, "GisPlaying")
        .readonlyProperty("numberOfChannels", &PAVOSound::numberOfChannels)
        .readonlyProperty("duration", &PAVOSound::duration)
        .property("pan", &PAVOSound::pan, &PAVOSound::setPan)
        .property("volume", &PAVOSound::volume, &PAVOSound::setVolume)
        .property("currentTime", &PAVOSound::currentTime, &PAVOSound::setCurrentTime)
        .property("delegate", &PAVOSound::delegate, &PAVOSound::setDelegate, "W")
        .property("runtimeInstance", &PAVOSound::runtimeInstance, &PAVOSound::setRuntimeInstance, "&")
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        // One initialiser per arity: initWithObject: takes data, text, a URL or an asset ID.
        .exposed("", {"initWithObject:", "initWithString:globalInstance:", "+open:", "play",
                      "pause", "stop", "resume", "playing", "numberOfChannels", "duration", "pan", "volume",
                      "currentTime"});
}

PAVOSound::PAVOSound() = default;

// The callback is cleared before the stop, so nothing that stopping sets off can call back into a
// sound being destroyed.
PAVOSound::~PAVOSound() {
    if (player_) {
        player_->setFinished(nullptr);
        player_->stop();
    }
}

Ref<PAVOSound> PAVOSound::adopt(std::shared_ptr<pavo::media::AudioPlayer> player) {
    player_ = std::move(player);
    // The sound owns the player and the player owns this callback. A strong reference here would
    // close a cycle, and the destructor would not run.
    Weak<PAVOSound> weak(this);
    player_->setFinished([weak](bool ok) {
        if (Ref<PAVOSound> self = weak.lock()) self->completed(ok);
    });
    return Ref<PAVOSound>(this);
}

Ref<PAVOSound> PAVOSound::initWithContentsOfURL(NSURL *url) {
    if (!NSObject::init()) return nullptr;
    if (!url) {
        sound_ops::logError("no URL");
        return nullptr;
    }
    if (!url->isFileURL()) {
        Ref<NSString> scheme = url->scheme();
        if (!scheme || !sound_ops::isWebScheme(scheme->utf8())) {
            sound_ops::logError("sounds play from files and http(s) URLs only: " + url->absoluteString()->utf8());
            return nullptr;
        }
        // A non-null result means only that loading has begun. A failed download shows up later
        // through decodeError.
        return startRemote(url->absoluteString()->utf8());
    }
    // The path to decode comes from this checked URL, not from the one passed in; a null result
    // means the file lies outside the permitted folders.
    Ref<NSURL> inside = PAVOFileManager::URLFromObject(url);
    Ref<NSString> path = inside ? inside->path() : nullptr;
    if (!path) {
        sound_ops::logError("the file " + (url->path() ? url->path()->utf8() : std::string()) +
                            " is not inside the app's folders");
        return nullptr;
    }
    // The decoder writes its message into error_, so it can be logged here and still be read
    // through lastError() by a caller that kept the object.
    pavo::media::PCMPtr pcm = pavo::media::decodeAudioFile(path->utf8(), error_);
    if (!pcm) {
        sound_ops::logError(error_);
        return nullptr;
    }
    return adopt(std::make_shared<pavo::media::AudioPlayer>(pcm));
}

Ref<PAVOSound> PAVOSound::initWithData(NSData *data) {
    if (!NSObject::init()) return nullptr;
    if (!data) {
        sound_ops::logError("no data");
        return nullptr;
    }
    pavo::media::PCMPtr pcm = pavo::media::decodeAudioData(data->storage(), error_);
    if (!pcm) {
        sound_ops::logError(error_);
        return nullptr;
    }
    return adopt(std::make_shared<pavo::media::AudioPlayer>(pcm));
}

Ref<PAVOSound> PAVOSound::initWithWithObjectID(uint32_t objectID) {
    Ref<NSObject> holder;
    MKProject *project = sound_ops::runningProject(holder);
    Ref<NSURL> url = project ? NSURL_MKProject::fileURLWithObjectID_project(objectID, project) : nullptr;
    if (!url) {
        sound_ops::logError("no file for the object " + std::to_string(objectID));
        return nullptr;
    }
    // The file goes through the same folder check as any other URL. The object ID is attached only
    // once a sound exists.
    Ref<PAVOSound> made = initWithContentsOfURL(url.get());
    if (made) pavo::bridge::setObjectIDOf(made.get(), objectID);
    return made;
}

// Looks among audio assets only; without a match it returns null and does not try the text as a
// URL or path.
Ref<PAVOSound> PAVOSound::initWithResourceName(NSString *name) {
    uint32_t id = sound_ops::firstAudioAsset(name);
    if (id == pavo::bridge::kNoObjectID) return nullptr;
    return initWithWithObjectID(id);
}

// Tries the text as an asset name, then as a URL with a scheme, then as a path. For "sounds/a.wav"
// with no asset name beginning that way, the parsed URL has no scheme, so the text is resolved as
// a file. An asset match wins even if the text would also be a valid path.
Ref<NSObject> PAVOSound::initWithString_globalInstance(NSString *text, BOOL globalInstance) {
    if (!text) return nullptr;
    uint32_t id = sound_ops::firstAudioAsset(text);
    if (id != pavo::bridge::kNoObjectID) {
        if (!globalInstance) return initWithWithObjectID(id);
        Ref<NSObject> holder;
        MKProject *project = sound_ops::runningProject(holder);
        // The shared object comes from the project's assets and takes the place of this one, so
        // the caller must use the returned reference and not the receiver. That is also why the
        // return type is NSObject.
        Ref<NSObject> shared = project && project->assets() ? project->assets()->objectWithID_runtime(id, nullptr)
                                                            : nullptr;
        return pavo::objc::cast<PAVOSound>(shared) ? shared : nullptr;
    }
    Ref<NSURL> url = NSURL::URLWithString(text);
    Ref<NSString> scheme = url ? url->scheme() : nullptr;
    // Any scheme is passed on, not just web ones; initWithContentsOfURL turns away those it does
    // not play.
    if (url && scheme && !scheme->utf8().empty()) return initWithContentsOfURL(url.get());
    // A path: inside the app's folders, a relative one from its documents.
    Ref<NSURL> file = PAVOFileManager::URLFromObject(text);
    if (!file) {
        NSObject::init();
        sound_ops::logError("the file " + text->utf8() + " is not inside the app's folders");
        return nullptr;
    }
    return initWithContentsOfURL(file.get());
}

Ref<NSObject> PAVOSound::initWithString(NSString *text) {
    return initWithString_globalInstance(text, NO);
}

// Picks the initialiser by the argument's class, a number being taken as an asset ID. Null fails
// each cast and so gives null, as does an object of another class.
Ref<NSObject> PAVOSound::initWithObject(NSObject *object) {
    if (auto *data = dynamic_cast<NSData *>(object)) return initWithData(data);
    if (auto *text = dynamic_cast<NSString *>(object)) return initWithString(text);
    if (auto *url = dynamic_cast<NSURL *>(object)) return initWithContentsOfURL(url);
    if (auto *number = dynamic_cast<NSNumber *>(object)) return initWithWithObjectID(uint32_t(number->unsignedIntValue()));
    return nullptr;
}

// Reads the file into memory and decodes it from there. A web URL gives null here instead of
// starting a download.
Ref<PAVOSound> PAVOSound::open(NSObject *object) {
    Ref<NSURL> url = PAVOFileManager::URLFromObject(object);
    Ref<NSString> path = url && url->isFileURL() ? url->path() : nullptr;
    if (!path) return nullptr;
    Ref<NSData> data = NSData::dataWithContentsOfFile(path.get());
    if (!data) return nullptr;
    Ref<PAVOSound> sound = PAVOSound::alloc();
    return sound->initWithData(data.get());
}

// ---- remote sounds ----

Ref<PAVOSound> PAVOSound::startRemote(const std::string &url) {
    // Set before the work is queued, so a play() made straight after the initialiser is already
    // recorded as a wish.
    remote_ = true;
    Weak<PAVOSound> weak(this);
    // The URL is captured by value because the caller's string may be gone when the block runs.
    // The weak reference lets the sound be released during the download.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, url] {
        std::string error;
        pavo::media::PCMPtr pcm = pavo::media::decodeAudioURL(url, error);
        std::shared_ptr<pavo::media::AudioPlayer> player;
        if (pcm) player = std::make_shared<pavo::media::AudioPlayer>(pcm);
        // Hops back to the main queue so that player_ and the events are not touched from the
        // global queue. If the sound is gone by then, the result is dropped.
        dispatch_async(dispatch_get_main_queue(), [weak, player, error] {
            if (Ref<PAVOSound> self = weak.lock()) self->remoteArrived(player, error);
        });
    });
    return Ref<PAVOSound>(this);
}

void PAVOSound::remoteArrived(std::shared_ptr<pavo::media::AudioPlayer> player, const std::string &error) {
    if (!player) {
        // With no player, isPlaying() rests on remoteWantsPlay_ alone, so it must be cleared or a
        // failed sound would seem to play. error_ is set before decodeError so that handlers can
        // already read it.
        remoteFailed_ = true;
        remoteWantsPlay_ = false;
        error_ = error;
        std::fprintf(stderr, "PAVOSound: %s\n", error.c_str());
        decodeError(error);
        return;
    }
    // The order matters: player_ must exist before the seek, and the seek comes before play so
    // that the sound starts at the requested place. After setCurrentTime(12.6) and play() during
    // loading, it starts at 13 seconds.
    adopt(std::move(player));
    player_->setCurrentTime(remotePosition_);
    if (remoteWantsPlay_) player_->play();
}

// ---- playback ----

BOOL PAVOSound::play() {
    if (remote_) {
        // While loading, this records the wish that remoteArrived carries out. After a failure it
        // stays false, as no player will come.
        remoteWantsPlay_ = !remoteFailed_;
        if (player_) player_->play();
        return YES;
    }
    return player_ && player_->play() ? YES : NO;
}

void PAVOSound::pause() {
    // Withdraws a pending play, so a sound paused while loading stays silent on arrival.
    if (remote_) remoteWantsPlay_ = false;
    if (player_) player_->pause();
}

void PAVOSound::stop() {
    if (remote_) remoteWantsPlay_ = false;
    if (player_) player_->stop();
}

BOOL PAVOSound::isPlaying() const {
    // While loading, the wish alone counts as playing. After arrival the player must agree, so a
    // sound that has run to its end gives NO although the wish is still set.
    if (remote_) return remoteWantsPlay_ && (!player_ || player_->isPlaying()) ? YES : NO;
    return player_ && player_->isPlaying() ? YES : NO;
}

// A remote sound reports 0 even after it has arrived.
NSUInteger PAVOSound::numberOfChannels() const {
    return remote_ || !player_ ? 0 : NSUInteger(player_->channels());
}

double PAVOSound::duration() const {
    if (!player_) return remote_ ? std::numeric_limits<double>::quiet_NaN() : 0;
    return player_->duration();
}

float PAVOSound::pan() const {
    return remote_ || !player_ ? 0 : player_->pan();
}

// Ignored for remote sounds, whose pan reads as 0.
void PAVOSound::setPan(float pan) {
    if (!remote_ && player_) player_->setPan(pan);
}

float PAVOSound::volume() const {
    return player_ ? player_->volume() : 1;
}

// Ignored for remote sounds and before a player exists. The getter does ask a remote sound's
// player once there is one, and gives 1 until then.
void PAVOSound::setVolume(float volume) {
    if (!remote_ && player_) player_->setVolume(volume);
}

double PAVOSound::currentTime() const {
    if (!player_) return remote_ ? remotePosition_ : 0;
    return player_->currentTime();
}

void PAVOSound::setCurrentTime(double seconds) {
    if (remote_) {
        // The remote player seeks on a time scale of 1: whole seconds.
        if (!std::isfinite(seconds)) return;
        // Negative times become 0 and halves round up: -3 gives 0 and 2.5 gives 3. The value is
        // stored even when a player exists, but currentTime() then asks the player.
        remotePosition_ = std::max(0.0, std::round(seconds));
        if (player_) player_->setCurrentTime(remotePosition_);
        return;
    }
    // Local sounds take the value as given, fractions included.
    if (player_) player_->setCurrentTime(seconds);
}

void PAVOSound::setDelegate(NSObject *delegate) {
    delegate_ = delegate;
    // The answers are worked out once here, so a delegate has to implement the selectors before it
    // is set. A null delegate clears both flags.
    delegateImplements_.didFinishPlaying = delegate && delegate->respondsToSelector(sound_ops::didFinishSelector());
    delegateImplements_.decodeErrorDidOccur =
        delegate && delegate->respondsToSelector(sound_ops::decodeErrorSelector());
}

// Scripts hear of the end before the delegate does. The delegate is held weakly, so its flag can
// still be true after it has gone; hence the lock() before sending.
void PAVOSound::completed(bool successfully) {
    // A remote sound's end reaches scripts too, as a local one's does.
    runtime_fire_event(runtimeInstance().get(), this, "Completed", nullptr, 0);
    if (delegateImplements_.didFinishPlaying)
        if (Ref<NSObject> d = delegate_.lock())
            pavo::objc::send(d.get(), sound_ops::didFinishSelector(), static_cast<NSObject *>(this),
                             BOOL(successfully ? YES : NO));
}

// Reached from remoteArrived. A local sound that fails to decode makes its initialiser return null
// instead and fires no event.
void PAVOSound::decodeError(const std::string &message) {
    runtime_fire_event(runtimeInstance().get(), this, "OnError", nullptr, 0);
    if (delegateImplements_.decodeErrorDidOccur)
        if (Ref<NSObject> d = delegate_.lock()) {
            Ref<NSError> error = NSError::make("PAVOSound"_ns.get(), 1, message);
            pavo::objc::send(d.get(), sound_ops::decodeErrorSelector(), static_cast<NSObject *>(this),
                             static_cast<NSObject *>(error.get()));
        }
}

Ref<PAVORuntimeInstance> PAVOSound::runtimeInstance() const {
    // The reference is copied under the lock, so a setRuntimeInstance on another thread cannot
    // release the object halfway through the copy.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOSound::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}

Ref<NSString> PAVOSound::description() const {
    char text[128];
    // snprintf cuts the text to the buffer, so a very large time shortens the description rather
    // than overrunning it.
    std::snprintf(text, sizeof text, "PAVOSound: %p, playing: %d, currentTime: %f", static_cast<const void *>(this),
                  isPlaying() ? 1 : 0, currentTime());
    return NSString::fromUTF8(text);
}
