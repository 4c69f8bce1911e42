// The capture metadata output: reads the codes in a session's frames and
// tells its delegate, on the delegate's queue, what each frame held.
//
// Frames come from a frame tap of the session on the output's own serial
// queue ("metadata output queue"), so reading never runs on the main thread
// or on the camera's queues, except on the virtual clock, where that queue
// drains on the main thread like the camera's own, so each frame is read at
// its time. A tap still reading its last frame skips the next (the
// session's rule), so a slow read never grows a queue: the output reads the
// latest frame it can. Reports follow the platform: one per frame
// that holds codes of the chosen types, then one empty report when they have
// all left the picture, then nothing until a code comes back. Objects carry
// their bounds in the frame's buffer normalised to (0, 0) .. (1, 1), the
// space of the capture device's points of interest.
//
// The delegate is held weakly; a report for a delegate that is gone is
// dropped. Types and delegate may be changed on any thread.
#pragma once

#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSArray.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/vision/AVMetadataObject.h"
#include "platform/vision/CodeReader.h"

#include <atomic>
#include <memory>
#include <mutex>

class AVCaptureMetadataOutput;

// The delegate's side, as the platform's protocol.
class AVCaptureMetadataOutputObjectsDelegate {
  public:
    virtual ~AVCaptureMetadataOutputObjectsDelegate() = default;
    // `connection` is always nil here: the session has one connection per output.
    virtual void captureOutput_didOutputMetadataObjects_fromConnection(AVCaptureMetadataOutput *output,
                                                                       NSArray *metadataObjects,
                                                                       NSObject *connection) = 0;
};

class AVCaptureMetadataOutput : public NSObject {
    PAVO_OBJC_CLASS(AVCaptureMetadataOutput, NSObject)
  public:
    AVCaptureMetadataOutput() = default;
    ~AVCaptureMetadataOutput() override;
    static void registerClass(pavo::objc::ClassBuilder<AVCaptureMetadataOutput> &b);

    // The types the output can read: every code type once it is in a
    // session, none before.
    Ref<NSArray> availableMetadataObjectTypes() const;
    Ref<NSArray> metadataObjectTypes() const;
    // Types it cannot read are left out.
    void setMetadataObjectTypes(NSArray *types);

    // `delegate` must be an NSObject that adopts the delegate protocol;
    // `queue` null means the main queue.
    void setMetadataObjectsDelegate_queue(NSObject *delegate, pavo::dispatch::QueuePtr queue);

    // Joins a session (which must have accepted a metadata output) and starts
    // reading its frames; leaving stops it. One session at a time.
    void attachToSession(const std::shared_ptr<pavo::capture::CaptureSession> &session);
    void detachFromSession();
    // Where frames are read; tests wait on it.
    const pavo::dispatch::QueuePtr &readingQueue() const { return readingQueue_; }

    // One frame's codes as metadata objects, in the reader's order.
    static Ref<NSArray> objectsInFrame(const pavo::capture::Frame &frame, pavo::vision::CodeKinds kinds);

  private:
    void readFrame(const pavo::capture::Frame &frame);

    mutable std::mutex m_; // guards what follows up to readingQueue_
    pavo::vision::CodeKinds kinds_ = 0;
    Weak<NSObject> delegate_;
    pavo::dispatch::QueuePtr delegateQueue_;
    std::weak_ptr<pavo::capture::CaptureSession> session_;
    int tap_ = 0;
    pavo::dispatch::QueuePtr readingQueue_ = pavo::capture::makeCaptureQueue("metadata output queue");
    bool lastReportHadObjects_ = false; // on the reading queue only
};
