// Recording from the microphone into an AAC ".m4a" file in the app's
// temporary folder, for scripts: permission first (the device hub's
// "microphone" answer), then "DidFinishRecording", "OnError" and
// "DeniedAuthorization" on the main thread. The samples and the file are the
// media layer's AudioRecording (the sound server's source, or the hub's
// simulated microphone on the clock). The audio session's figures are those
// of the one device here: the recorder's own format while one exists,
// otherwise one input and two output channels at 44100 Hz.
//
// `copyToFile:` moves the recording only to a path inside the app's own
// folders (PAVOFileManager URLFromObject:), never over an existing file.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"

#include <functional>
#include <memory>
#include <mutex>

namespace pavo::media {
class AudioRecording;
}

class PAVOAudioRecorder : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOAudioRecorder, NSObject)
  public:
    PAVOAudioRecorder();
    ~PAVOAudioRecorder() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAudioRecorder> &b);
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();
    void setValue_forUndefinedKey(NSObject *, NSString *) override {}

    float sampleRate() const { return sampleRate_; }
    void setSampleRate(float rate) { sampleRate_ = rate; }
    int32_t channels() const { return channels_; }
    void setChannels(int32_t channels) { channels_ = channels; }
    int32_t quality() const { return quality_; }
    void setQuality(int32_t quality) { quality_ = quality; }

    void recordAtTime_forDuration(double time, double duration);
    BOOL beginRecordingAtTime_forDuration(double time, double duration);
    void pause();
    void stop();
    void deleteRecording();
    BOOL copyToFile(NSString *path);
    BOOL isRecording() const;
    double deviceCurrentTime() const;
    double currentTime() const;
    double seconds() const;
    Ref<NSString> filePath() const;
    Ref<NSData> data() const;
    void updateMeters();
    float peakPowerForChannel(NSUInteger channel) const;
    float averagePowerForChannel(NSUInteger channel) const;
    // The answer reaches the block on the main queue, later.
    static void requestMicrophonePermission(std::function<void(BOOL granted)> block);

    NSInteger inputChannels() const;
    NSInteger maximumInputChannels() const { return 2; }
    NSInteger preferredInputChannels() const { return inputChannels(); }
    NSInteger outputChannels() const { return 2; }
    NSInteger maximumOutputChannels() const { return 2; }
    NSInteger preferredOutputChannels() const { return 2; }
    float inputGain() const { return 1; }
    float outputVolume() const { return 1; }
    double inputLatency() const { return 0.05; }
    double outputLatency() const { return 0.05; }
    double currentSampleRate() const;
    double preferredSampleRate() const { return currentSampleRate(); }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

  private:
    bool internalSetup();
    void encodingError(const std::string &message);
    void finished(bool successfully);
    void fireWithString(const char *event, const std::string &text);

    std::shared_ptr<pavo::media::AudioRecording> audioRecorder_;
    Ref<NSURL> audioURL_;
    float sampleRate_ = 44100;
    int32_t channels_ = 2;
    int32_t quality_ = 0;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
