// The script-facing sound: one playable sound from a project audio asset, a
// file, data or a URL, with "Completed" and "OnError" for scripts and an
// optional native delegate.
//
// A local sound (file or data) is decoded whole and played by the media
// layer's AudioPlayer on the run loop's clock (heard through the sound
// server when one answers). A remote sound (http or https only) is fetched
// and decoded on a global queue; until it has arrived its duration is not a
// number, and `play` starts it on arrival. Files are read only from inside
// the running app's folders (its package, documents, caches, temporary
// folder), so a script cannot play another app's or the machine's files.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/Protocol.h"

#include <memory>
#include <mutex>

namespace pavo::media {
class AudioPlayer;
}

// Native observers answer either of the selectors
// pavoSoundDidFinishPlaying:successfully: (PAVOSound, BOOL) and
// pavoSoundDecodeErrorDidOccur:error: (PAVOSound, NSError or nil), both optional.
class PAVOSoundDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVOSoundDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &) {}
};

class PAVOSound : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOSound, NSObject)
  public:
    PAVOSound();
    ~PAVOSound() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSound> &b);

    Ref<PAVOSound> initWithContentsOfURL(NSURL *url);
    Ref<PAVOSound> initWithData(NSData *data);
    Ref<PAVOSound> initWithWithObjectID(uint32_t objectID);
    Ref<PAVOSound> initWithResourceName(NSString *name);
    Ref<NSObject> initWithString_globalInstance(NSString *text, BOOL globalInstance);
    Ref<NSObject> initWithString(NSString *text);
    Ref<NSObject> initWithObject(NSObject *object);
    static Ref<PAVOSound> open(NSObject *object);

    BOOL play();
    void pause();
    void stop();
    void resume() { (void)play(); }

    BOOL isPlaying() const;
    NSUInteger numberOfChannels() const;
    double duration() const;
    float pan() const;
    void setPan(float pan);
    float volume() const;
    void setVolume(float volume);
    double currentTime() const;
    void setCurrentTime(double seconds);
    bool isRemote() const { return remote_; }

    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSString> description() const override;

    // The last decoding or loading failure, for native callers.
    const std::string &lastError() const { return error_; }

  private:
    Ref<PAVOSound> adopt(std::shared_ptr<pavo::media::AudioPlayer> player);
    Ref<PAVOSound> startRemote(const std::string &url);
    void remoteArrived(std::shared_ptr<pavo::media::AudioPlayer> player, const std::string &error);
    void completed(bool successfully);
    void decodeError(const std::string &message);

    std::shared_ptr<pavo::media::AudioPlayer> player_;
    bool remote_ = false;
    bool remoteWantsPlay_ = false;
    bool remoteFailed_ = false;
    double remotePosition_ = 0; // seconds asked before the sound arrived
    std::string error_;
    struct {
        bool didFinishPlaying = false;
        bool decodeErrorDidOccur = false;
    } delegateImplements_;
    Weak<NSObject> delegate_;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
