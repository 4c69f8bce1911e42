/*
 * Reads machine-readable codes out of a capture session's frames and reports them to a delegate on
 * the queue it chose. Attaching adds a frame tap that calls readFrame on readingQueue_; readFrame
 * copies the settings under m_, decodes with the lock released and posts the result. Settings may
 * therefore change while frames arrive, and a change counts from the next frame that copies them.
 * The tap and the posted block hold the output weakly, so neither keeps it alive.
 */
#include "platform/vision/AVCaptureMetadataOutput.h"

#include <chrono>
#include <utility>
#include <vector>

PAVO_OBJC_REGISTER(AVCaptureMetadataOutput)

void AVCaptureMetadataOutput::registerClass(pavo::objc::ClassBuilder<AVCaptureMetadataOutput> &b) {
    b.readonlyProperty("availableMetadataObjectTypes", &AVCaptureMetadataOutput::availableMetadataObjectTypes, "N")
        .property("metadataObjectTypes", &AVCaptureMetadataOutput::metadataObjectTypes,
                  &AVCaptureMetadataOutput::setMetadataObjectTypes, "C,N");
}

AVCaptureMetadataOutput::~AVCaptureMetadataOutput() {
    // The tap's weak reference would find nothing once the output is gone, but the tap would stay
    // registered with the session.
    detachFromSession();
}

Ref<NSArray> AVCaptureMetadataOutput::availableMetadataObjectTypes() const {
    std::lock_guard guard(m_);
    // The session is held weakly, so the list is empty both before attaching and after the session
    // has been destroyed.
    return session_.expired() ? NSArray::array() : pavo::vision::codeMetadataObjectTypes();
}

Ref<NSArray> AVCaptureMetadataOutput::metadataObjectTypes() const {
    pavo::vision::CodeKinds kinds;
    {
        std::lock_guard guard(m_);
        kinds = kinds_;
    }
    std::vector<Ref<NSObject>> types;
    // Types come back in CodeKind order, whatever order they were set in.
    for (int i = 0; i < pavo::vision::kCodeKindCount; ++i)
        if (kinds & pavo::vision::codeKindBit(pavo::vision::CodeKind(i)))
            types.push_back(NSString::fromUTF8(pavo::vision::metadataObjectType(pavo::vision::CodeKind(i))));
    return NSArray::arrayWithVector(std::move(types));
}

void AVCaptureMetadataOutput::setMetadataObjectTypes(NSArray *types) {
    // Built in full before the lock is taken, so readFrame sees the old mask or the new one.
    // Unknown types and elements that are not strings add no bit, duplicates set the same bit
    // again, and a null array leaves 0, which turns reading off.
    pavo::vision::CodeKinds kinds = 0;
    for (NSUInteger i = 0; types && i < types->count(); ++i)
        if (auto *text = dynamic_cast<NSString *>(types->objectAtIndex(i)))
            if (auto kind = pavo::vision::codeKindOfMetadataObjectType(text->utf8()))
                kinds |= pavo::vision::codeKindBit(*kind);
    std::lock_guard guard(m_);
    kinds_ = kinds;
}

void AVCaptureMetadataOutput::setMetadataObjectsDelegate_queue(NSObject *delegate, pavo::dispatch::QueuePtr queue) {
    std::lock_guard guard(m_);
    delegate_ = delegate;
    delegateQueue_ = queue ? std::move(queue) : pavo::dispatch::DispatchQueue::main();
}

void AVCaptureMetadataOutput::attachToSession(const std::shared_ptr<pavo::capture::CaptureSession> &session) {
    // Detaching first leaves the output with at most one tap; a null session therefore just
    // detaches.
    detachFromSession();
    if (!session) return;
    Weak<AVCaptureMetadataOutput> weak(this);
    int tap = session->addFrameTap(readingQueue_, [weak](const pavo::capture::Frame &frame) {
        if (Ref<AVCaptureMetadataOutput> self = weak.lock()) self->readFrame(frame);
    });
    std::lock_guard guard(m_);
    session_ = session;
    tap_ = tap;
}

void AVCaptureMetadataOutput::detachFromSession() {
    std::shared_ptr<pavo::capture::CaptureSession> session;
    int tap = 0;
    {
        std::lock_guard guard(m_);
        session = session_.lock();
        session_.reset();
        // Takes the tap number and leaves 0, meaning no tap, so a second detach does nothing.
        std::swap(tap, tap_);
    }
    // Called with m_ released, because readFrame takes the same lock and may be running on its own
    // queue.
    if (session && tap) session->removeFrameTap(tap);
}

Ref<NSArray> AVCaptureMetadataOutput::objectsInFrame(const pavo::capture::Frame &frame,
                                                     pavo::vision::CodeKinds kinds) {
    std::vector<Ref<NSObject>> objects;
    if (frame.empty() || !kinds) return NSArray::array();
    pavo::vision::PixelView view{frame.pixels->data(), frame.width, frame.height, int(frame.stride),
                                 frame.format == pavo::capture::PixelFormat::RGBA ? pavo::vision::PixelLayout::rgba
                                                                                  : pavo::vision::PixelLayout::bgra};
    // The rows need height times stride bytes: 480 rows of 2560 need 1,228,800. A shorter buffer
    // gives no objects, as the reader would run past its end.
    if (frame.pixels->size() < size_t(frame.height) * frame.stride) return NSArray::array();
    // The timestamp becomes fractional seconds, so 1500 ms gives 1.5.
    const double seconds = std::chrono::duration<double>(frame.timestamp).count();
    for (const pavo::vision::ReadCode &code : pavo::vision::CodeReader(kinds).read(view))
        objects.push_back(
            AVMetadataMachineReadableCodeObject::objectWithCode(code, frame.width, frame.height, seconds));
    return NSArray::arrayWithVector(std::move(objects));
}

void AVCaptureMetadataOutput::readFrame(const pavo::capture::Frame &frame) {
    pavo::vision::CodeKinds kinds;
    Weak<NSObject> delegate;
    pavo::dispatch::QueuePtr queue;
    {
        std::lock_guard guard(m_);
        kinds = kinds_;
        delegate = delegate_;
        queue = delegateQueue_;
    }
    if (!queue) return;
    Ref<NSArray> objects = objectsInFrame(frame, kinds);
    // One empty report follows the last one with codes, telling the delegate they have gone. For
    // frames with 0, 1, 1, 0, 0 codes, the second, third and fourth are reported.
    const bool hasObjects = objects->count() > 0;
    // Nothing new to say: no codes now, and none in the last report.
    if (!hasObjects && !lastReportHadObjects_) return;
    lastReportHadObjects_ = hasObjects;
    Weak<AVCaptureMetadataOutput> weakSelf(this);
    // The delegate is the one set when the frame was read, and it is locked only on its own queue;
    // if it or the output has gone by then, the report is dropped.
    queue->async([weakSelf, delegate, objects] {
        Ref<AVCaptureMetadataOutput> self = weakSelf.lock();
        Ref<NSObject> target = delegate.lock();
        auto *receiver = dynamic_cast<AVCaptureMetadataOutputObjectsDelegate *>(target.get());
        if (self && receiver)
            receiver->captureOutput_didOutputMetadataObjects_fromConnection(self.get(), objects.get(), nullptr);
    });
}
