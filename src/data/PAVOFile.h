// One file that a script reads and writes sequentially. Failures never
// raise: they answer nil, NO or 0.
//
// The file is resolved through the file manager, so it lies inside the
// running app's folders. Opening for writing (modes 1 and 2) works on a copy
// in a temporary file beside the target, renamed over it when the object is
// closed, so the target holds either its old bytes or all of the writes,
// never a part. Reads and writes see the copy meanwhile.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"

#include <mutex>
#include <string>

class NSData;

enum PAVOFileMode : NSInteger {
    PAVOFileModeRead = 0,
    PAVOFileModeWrite = 1,
    PAVOFileModeUpdate = 2,
};

class PAVOFile : public NSObject, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOFile, NSObject)
  public:
    PAVOFile() = default;
    ~PAVOFile() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOFile> &b);

    static Ref<PAVOFile> open_mode(NSObject *reference, NSInteger mode);
    // nil unless the file is open afterwards.
    Ref<PAVOFile> initWithURLObject_mode(NSObject *reference, NSInteger mode);
    // The same, confined to a given project's folders.
    Ref<PAVOFile> initWithURLObject_mode(NSObject *reference, NSInteger mode, NSObject *project);

    Ref<NSURL> url() const { return url_; }
    Ref<NSString> path() const;
    Ref<NSString> name() const;
    Ref<NSString> extension() const;
    Ref<NSString> error() const;
    uint64_t offset() const;

    void close();
    uint64_t seekToEnd();
    void seekTo(uint64_t offset);
    Ref<NSData> readData();
    Ref<NSData> readDataOfLength(uint64_t length);
    Ref<NSString> readString();
    Ref<NSString> readStringOfLength(uint64_t length);
    BOOL writeData(NSData *data);
    BOOL writeString(NSString *text);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

    // One read answers at most this many bytes.
    static constexpr uint64_t kMaxReadBytes = uint64_t(256) << 20;

  private:
    bool openAt(const std::string &path, NSInteger mode);

    int fd_ = -1; // the open file (the temporary copy when writing), -1 once closed
    bool readable_ = false;
    bool writable_ = false;
    bool dirty_ = false; // a write reached the copy
    std::string target_; // the file the copy replaces on close
    std::string copy_;   // the temporary copy, "" when reading
    Ref<NSURL> url_;
    Ref<NSError> error_;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
