/*
 * Drives one microphone recording per object for scripts: it asks for permission, builds an
 * AudioRecording over a temporary file when first needed, and turns that recorder's callbacks into
 * script events. Control enters at recordAtTime_forDuration, waits for the permission answer and
 * goes on to beginRecordingAtTime_forDuration, where internalSetup creates the file URL and the
 * recorder together. The two stay a pair until deleteRecording drops both, so changed sampling
 * properties take effect when the next recorder is built. The runtime instance has its own lock;
 * the other fields have none.
 */
#include "device/media/PAVOAudioRecorder.h"

#include "brindle/brindle_gc.h"
#include "brindle/brindle_value.h"
#include "data/PAVOFileManager.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSNumber.h"
#include "platform/media/AudioDecoding.h"
#include "platform/media/AudioRecording.h"
#include "project/SystemLog.h"

#include <cmath>
#include <filesystem>

PAVO_OBJC_REGISTER(PAVOAudioRecorder)

namespace recorder_ops {
namespace fs = std::filesystem;

// Gives empty text when the URL is null, is not a file URL or has no path. seconds, filePath,
// copyToFile and deleteRecording test for that before they touch the file system.
std::string pathOf(NSURL *url) {
    Ref<NSString> path = url && url->isFileURL() ? url->path() : nullptr;
    return path ? path->utf8() : std::string();
}
} // namespace recorder_ops

// Selectors are bound first and then named again as plain text in the exposed list. The compiler
// does not compare the two, so a renamed or added member must be changed in both. runtimeInstance
// and defaultProperties are bound but left out of the exposed list.
void PAVOAudioRecorder::registerClass(pavo::objc::ClassBuilder<PAVOAudioRecorder> &b) {
    b.method("init", &PAVOAudioRecorder::init)
        .classMethod("defaultProperties", &PAVOAudioRecorder::defaultProperties)
        .property("sampleRate", &PAVOAudioRecorder::sampleRate, &PAVOAudioRecorder::setSampleRate)
        .property("channels", &PAVOAudioRecorder::channels, &PAVOAudioRecorder::setChannels)
        .property("quality", &PAVOAudioRecorder::quality, &PAVOAudioRecorder::setQuality)
        .property("runtimeInstance", &PAVOAudioRecorder::runtimeInstance, &PAVOAudioRecorder::setRuntimeInstance, "&")
        .method("recordAtTime:forDuration:", &PAVOAudioRecorder::recordAtTime_forDuration)
        .method("beginRecordingAtTime:forDuration:", &PAVOAudioRecorder::beginRecordingAtTime_forDuration)
        .method("pause", &PAVOAudioRecorder::pause)
        .method("stop", &PAVOAudioRecorder::stop)
        .method("deleteRecording", &PAVOAudioRecorder::deleteRecording)
        .method("copyToFile:", &PAVOAudioRecorder::copyToFile)
        .readonlyProperty("isRecording", &PAVOAudioRecorder::isRecording)
        .readonlyProperty("deviceCurrentTime", &PAVOAudioRecorder::deviceCurrentTime)
        .readonlyProperty("currentTime", &PAVOAudioRecorder::currentTime)
        .readonlyProperty("seconds", &PAVOAudioRecorder::seconds)
        .readonlyProperty("filePath", &PAVOAudioRecorder::filePath)
        .readonlyProperty("data", &PAVOAudioRecorder::data)
        .method("updateMeters", &PAVOAudioRecorder::updateMeters)
        .method("peakPowerForChannel:", &PAVOAudioRecorder::peakPowerForChannel)
        .method("averagePowerForChannel:", &PAVOAudioRecorder::averagePowerForChannel)
        .readonlyProperty("inputChannels", &PAVOAudioRecorder::inputChannels)
        .readonlyProperty("maximumInputChannels", &PAVOAudioRecorder::maximumInputChannels)
        .readonlyProperty("preferredInputChannels", &PAVOAudioRecorder::preferredInputChannels)
        .readonlyProperty("outputChannels", &PAVOAudioRecorder::outputChannels)
        .readonlyProperty("maximumOutputChannels", &PAVOAudioRecorder::maximumOutputChannels)
        .readonlyProperty("preferredOutputChannels", &PAVOAudioRecorder::preferredOutputChannels)
        .readonlyProperty("inputGain", &PAVOAudioRecorder::inputGain)
        .readonlyProperty("outputVolume", &PAVOAudioRecorder::outputVolume)
        .readonlyProperty("inputLatency", &PAVOAudioRecorder::inputLatency)
        .readonlyProperty("outputLatency", &PAVOAudioRecorder::outputLatency)
        .readonlyProperty("currentSampleRate", &PAVOAudioRecorder::currentSampleRate)
        .readonlyProperty("preferredSampleRate", &PAVOAudioRecorder::preferredSampleRate)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"init",
                      "sampleRate",
                      "channels",
                      "quality",
                      "recordAtTime:forDuration:",
                      "beginRecordingAtTime:forDuration:",
                      "pause",
                      "stop",
                      "deleteRecording",
                      "copyToFile:",
                      "isRecording",
                      "deviceCurrentTime",
                      "currentTime",
                      "seconds",
                      "filePath",
                      "data",
                      "updateMeters",
                      "peakPowerForChannel:",
                      "averagePowerForChannel:",
                      "inputChannels",
                      "maximumInputChannels",
                      "preferredInputChannels",
                      "outputChannels",
                      "maximumOutputChannels",
                      "preferredOutputChannels",
                      "inputGain",
                      "outputVolume",
                      "inputLatency",
                      "outputLatency",
                      "currentSampleRate",
                      "preferredSampleRate"});
}

PAVOAudioRecorder::PAVOAudioRecorder() = default;

// Detaches both callbacks before the reference to the recorder goes, so that a recorder still held
// elsewhere does not call back for an object that is being destroyed.
PAVOAudioRecorder::~PAVOAudioRecorder() {
    if (audioRecorder_) {
        audioRecorder_->setFinished(nullptr);
        audioRecorder_->setEncodeError(nullptr);
    }
}

// The same three defaults stand in the field initialisers and in defaultProperties; a change to
// one belongs in all three.
Ref<NSObject> PAVOAudioRecorder::init() {
    if (!NSObject::init()) return nullptr;
    sampleRate_ = 44100;
    channels_ = 2;
    quality_ = 0;
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVOAudioRecorder::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithDouble(44100), "sampleRate"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(2), "channels"_ns);
    d->setObject_forKey(NSNumber::numberWithInteger(0), "quality"_ns);
    return d;
}

// Creates the recorder from the current properties, or returns false at once when one exists. An
// existing recorder therefore keeps the settings it was built with: setting channels to 1 after
// the first recording has begun changes nothing until deleteRecording has dropped that recorder.
bool PAVOAudioRecorder::internalSetup() {
    if (audioRecorder_) return false;
    if (!audioURL_) audioURL_ = PAVOFileManager::URLToTempFileWithExtension("m4a"_ns.get());
    // Zero counts as not set. The default is written back to the field, so the property getters
    // report the value really used.
    if (sampleRate_ == 0) sampleRate_ = 44100;
    if (channels_ == 0) channels_ = 2;
    pavo::media::AudioRecording::Settings settings;
    settings.path = recorder_ops::pathOf(audioURL_.get());
    // The property is a float and the setting an int, so the rate goes to the nearest whole
    // number: 22050.6 becomes 22051, where a plain cast would give 22050.
    settings.sampleRate = int(std::lround(sampleRate_));
    settings.channels = channels_;
    settings.quality = quality_;
    audioRecorder_ = std::make_shared<pavo::media::AudioRecording>(settings);
    // The recorder is owned by this object and holds these callbacks, so a strong reference in
    // them would form a cycle and neither would be freed.
    Weak<PAVOAudioRecorder> weak(this);
    audioRecorder_->setFinished([weak](bool ok) {
        if (Ref<PAVOAudioRecorder> self = weak.lock()) self->finished(ok);
    });
    audioRecorder_->setEncodeError([weak](const std::string &message) {
        if (Ref<PAVOAudioRecorder> self = weak.lock()) self->encodingError(message);
    });
    std::string error;
    // A failed prepare is logged and the recorder is kept; true means that a recorder was created,
    // not that it is ready.
    if (!audioRecorder_->prepare(error)) pavo::project::systemLog(error);
    return true;
}

// Settles the permission from the hub's stored status, and asks when there is none. An answer
// other than "deny" grants and is stored, so the next call finds a status and does not ask again.
void PAVOAudioRecorder::requestMicrophonePermission(std::function<void(BOOL)> block) {
    auto &hub = pavo::hub::deviceHub();
    std::optional<std::string> status = hub.permissionStatus("microphone");
    bool granted;
    if (!status) {
        // The prompt appears once; its answer becomes the status.
        granted = hub.permissionAnswer("microphone") != "deny";
        hub.setPermissionStatus("microphone", granted ? "authorized" : "denied");
    } else {
        // With a stored status, just "denied" and "restricted" refuse; other texts grant.
        granted = *status != "denied" && *status != "restricted";
    }
    // The block is queued even when the status is already known, so callers see the same order in
    // both cases: their own code finishes first.
    dispatch_async(dispatch_get_main_queue(), [block, granted] {
        if (block) block(granted ? YES : NO);
    });
}

// The object may be released while the answer is pending; then neither a recording nor an event
// follows. The BOOL result of the start is dropped here, since a failed start already reports
// itself through "OnError".
void PAVOAudioRecorder::recordAtTime_forDuration(double time, double duration) {
    Weak<PAVOAudioRecorder> weak(this);
    requestMicrophonePermission([weak, time, duration](BOOL granted) {
        Ref<PAVOAudioRecorder> self = weak.lock();
        if (!self) return;
        if (granted)
            self->beginRecordingAtTime_forDuration(time, duration);
        else
            runtime_fire_event(self->runtimeInstance().get(), self.get(), "DeniedAuthorization", nullptr, 0);
    });
}

// Starts without asking for permission, which is the part of recordAtTime_forDuration. The
// recorder from an earlier call is used again if there is one.
BOOL PAVOAudioRecorder::beginRecordingAtTime_forDuration(double time, double duration) {
    internalSetup();
    std::string error;
    // NaN, infinite times and negative durations stop here before they reach the recorder. A
    // duration of 0 passes. For rejected numbers the error text stays empty, so nothing is logged
    // and scripts get just the general message.
    if (!std::isfinite(time) || !std::isfinite(duration) || duration < 0 ||
        !audioRecorder_->record(time, duration, error)) {
        if (!error.empty()) pavo::project::systemLog(error);
        encodingError("Unable to start recording session.");
        return NO;
    }
    return YES;
}

void PAVOAudioRecorder::pause() {
    if (audioRecorder_) audioRecorder_->pause();
}

void PAVOAudioRecorder::stop() {
    if (audioRecorder_) audioRecorder_->stop();
}

// Returns the object to its state before the first recording. The order matters: stop while the
// recorder is still there, detach it, then remove the file it was writing.
void PAVOAudioRecorder::deleteRecording() {
    stop();
    if (audioRecorder_) {
        audioRecorder_->setFinished(nullptr);
        audioRecorder_->setEncodeError(nullptr);
    }
    std::string path = recorder_ops::pathOf(audioURL_.get());
    std::error_code ec;
    // The error_code form does not throw, and a file that is already gone, as after a rename in
    // copyToFile, is no error.
    if (!path.empty()) std::filesystem::remove(path, ec);
    // Clearing both makes the next internalSetup choose a new temporary file and read the
    // properties afresh.
    audioRecorder_ = nullptr;
    audioURL_ = nullptr;
}

// Moves the recording rather than copying it, and returns YES when the file is at its new place.
// The recorder is stopped first so that the file is not moved while it is being written, and the
// source path is read before deleteRecording clears the URL.
BOOL PAVOAudioRecorder::copyToFile(NSString *path) {
    stop();
    std::string from = recorder_ops::pathOf(audioURL_.get());
    Ref<NSURL> target = path ? PAVOFileManager::URLFromObject(path) : nullptr;
    std::string to = recorder_ops::pathOf(target.get());
    std::error_code ec;
    bool moved = false;
    if (from.empty() || !std::filesystem::exists(from, ec)) {
        pavo::project::systemLog("There is no recording to move.");
    } else if (to.empty()) {
        pavo::project::systemLog("The recording may move only inside the app's folders.");
    } else if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) {
        // symlink_status does not follow links, so a link to a missing file also counts as taken.
        // The test has to precede rename, which on POSIX systems silently replaces an existing
        // file.
        pavo::project::systemLog("The file " + to + " exists already.");
    } else {
        std::filesystem::rename(from, to, ec);
        if (ec) {
            // Another file system: copy, then remove the original.
            std::error_code copyError;
            // Without an overwrite option copy_file fails on an existing target, which keeps the
            // rule against overwriting on this route too.
            std::filesystem::copy_file(from, to, copyError);
            if (copyError)
                pavo::project::systemLog("Cannot move the recording to " + to + ": " + copyError.message());
            else
                moved = true;
        } else {
            moved = true;
        }
    }
    // After the copy route this call removes the original; after a rename it finds no file and
    // just resets the object.
    deleteRecording();
    return moved ? YES : NO;
}

BOOL PAVOAudioRecorder::isRecording() const {
    return audioRecorder_ && audioRecorder_->isRecording() ? YES : NO;
}

double PAVOAudioRecorder::deviceCurrentTime() const {
    return pavo::media::AudioRecording::deviceCurrentTime();
}

double PAVOAudioRecorder::currentTime() const {
    return audioRecorder_ && audioRecorder_->isRecording() ? audioRecorder_->currentTime() : 0;
}

// While recording the length comes from the recorder; otherwise it is read from the file. No file
// URL gives 0, and so does a negative duration, the answer for a file that yields none.
double PAVOAudioRecorder::seconds() const {
    if (isRecording()) return audioRecorder_->currentTime();
    std::string path = recorder_ops::pathOf(audioURL_.get());
    if (path.empty()) return 0;
    double d = pavo::media::mediaFileDuration(path);
    return d < 0 ? 0 : d;
}

// Null until the file really exists on disk, even if its URL has been chosen; data relies on this
// and returns null in the same cases.
Ref<NSString> PAVOAudioRecorder::filePath() const {
    std::string path = recorder_ops::pathOf(audioURL_.get());
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return nullptr;
    return NSString::fromUTF8(path);
}

Ref<NSData> PAVOAudioRecorder::data() const {
    Ref<NSString> path = filePath();
    return path ? NSData::dataWithContentsOfFile(path.get()) : nullptr;
}

// Metering is switched on at the first call, so this has to run before the power readings can mean
// anything. Without a recorder it does nothing and both readings are 0.
void PAVOAudioRecorder::updateMeters() {
    if (!audioRecorder_) return;
    if (!audioRecorder_->metering()) audioRecorder_->setMetering(true);
    audioRecorder_->updateMeters();
}

float PAVOAudioRecorder::peakPowerForChannel(NSUInteger channel) const {
    return audioRecorder_ ? audioRecorder_->peakPower(channel) : 0;
}

float PAVOAudioRecorder::averagePowerForChannel(NSUInteger channel) const {
    return audioRecorder_ ? audioRecorder_->averagePower(channel) : 0;
}

// Reads the existing recorder's settings and not the channels property, which may have been
// changed since.
NSInteger PAVOAudioRecorder::inputChannels() const {
    return audioRecorder_ ? audioRecorder_->settings().channels : 1;
}

double PAVOAudioRecorder::currentSampleRate() const {
    return audioRecorder_ ? audioRecorder_->settings().sampleRate : 44100;
}

// A boolean value is made without the script machine, so the collector need not be held back here
// as it is in fireWithString.
void PAVOAudioRecorder::finished(bool successfully) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_value_t arg = brindle_value_from_bool(successfully);
    runtime_fire_event(ri.get(), this, "DidFinishRecording", &arg, 1);
}

void PAVOAudioRecorder::encodingError(const std::string &message) {
    fireWithString("OnError", message);
}

// Without a runtime instance or its machine there is nobody to tell, and the event is dropped.
void PAVOAudioRecorder::fireWithString(const char *event, const std::string &text) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->vm()) return;
    // The new string is referred to by a local C++ variable alone, where the collector cannot see
    // it. Collection stays off from before its creation until the handler has run.
    brindle_gc_setenabled(ri->vm(), false);
    brindle_value_t arg = brindle_string_to_value(ri->vm(), text.c_str(), uint32_t(text.size()));
    runtime_fire_event(ri.get(), this, event, &arg, 1);
    brindle_gc_setenabled(ri->vm(), true);
}

// Returns a counted reference taken under the lock, so the caller can go on using the instance
// after another thread has replaced it.
Ref<PAVORuntimeInstance> PAVOAudioRecorder::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOAudioRecorder::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}
