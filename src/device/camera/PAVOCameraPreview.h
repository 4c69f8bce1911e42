// The camera's two pictures. The preview layer shows the session's latest
// frame as the platform's preview layer does: filling its bounds with the
// aspect ratio kept, turned by its connection's orientation. The filtered
// view shows the latest filtered frame with the geometry of a textured quad:
// half extents (sx, sy) in clip space and texture corners chosen by the
// rotation code, flipped left to right when mirrored; it draws what a GPU
// quad would, with the drawing layer instead.
#pragma once

#include "platform/capture/CaptureDevice.h"
#include "platform/graphics/CGImage.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIView.h"

#include <array>
#include <functional>
#include <mutex>

namespace pavo::capture {
class CaptureSession;
}

// A frame as an image the drawing layer can show, turned by a rotation code
// (0 none, 1 a quarter turn clockwise, 2 a half turn, 3 a quarter turn
// anticlockwise) and then flipped left to right when asked.
CGImageRef cameraFrameImage(const pavo::capture::Frame &frame, int rotation, bool mirrored);
CGImageRef cameraTurnedImage(const CGImageRef &image, int rotation, bool mirrored);

class PAVOCameraPreviewLayer;

// The preview layer's connection to the session, as scripts reach it: its
// video orientation and whether it is enabled are the layer's own; it is
// active while the session runs. It holds its layer weakly, so one kept by a
// script after the camera has gone answers nothing and changes nothing.
class AVCaptureConnection : public NSObject {
    PAVO_OBJC_CLASS(AVCaptureConnection, NSObject)
  public:
    AVCaptureConnection() = default;
    static void registerClass(pavo::objc::ClassBuilder<AVCaptureConnection> &b);
    static Ref<AVCaptureConnection> connectionWithLayer(PAVOCameraPreviewLayer *layer);

    NSInteger videoOrientation() const;
    void setVideoOrientation(NSInteger orientation);
    BOOL isEnabled() const;
    void setEnabled(BOOL enabled);
    BOOL isActive() const;
    BOOL isVideoOrientationSupported() const { return YES; }
    // Whether the picture is shown mirrored: the front camera's is.
    BOOL isVideoMirrored() const;

  private:
    Weak<PAVOCameraPreviewLayer> layer_;
};

class PAVOCameraPreviewLayer : public CALayer {
    PAVO_OBJC_CLASS(PAVOCameraPreviewLayer, CALayer)
  public:
    PAVOCameraPreviewLayer() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCameraPreviewLayer> &b);

    void setSession(std::shared_ptr<pavo::capture::CaptureSession> session);
    pavo::capture::CaptureSession *session() const { return session_.get(); }
    // The connection's video orientation (1 portrait, 2 upside down, 3
    // landscape right, 4 landscape left) and whether it is enabled.
    NSInteger videoOrientation() const { return videoOrientation_; }
    void setVideoOrientation(NSInteger orientation) { videoOrientation_ = orientation; }
    BOOL connectionEnabled() const { return connectionEnabled_; }
    void setConnectionEnabled(BOOL enabled) { connectionEnabled_ = enabled; }
    // The one connection object of this layer, made when first asked for.
    Ref<AVCaptureConnection> connection();

    // The normalised part of the sensor's picture that `rect` (in this
    // layer's coordinates) shows, given the clean aperture of the frames.
    CGRect metadataOutputRectOfInterestForRect(CGRect rect, CGSize aperture) const;
    // Takes the session's latest frame as contents; main thread.
    void refresh();

  private:
    std::shared_ptr<pavo::capture::CaptureSession> session_;
    NSInteger videoOrientation_ = 1;
    BOOL connectionEnabled_ = YES;
    Ref<AVCaptureConnection> connection_;
    const void *shownPixels_ = nullptr; // the frame now in contents
};

// The latest filtered frame with the rotation code and mirroring to show it with.
struct PAVOCameraFilteredFrame {
    CGImageRef image;
    int rotation = 0;
    bool mirroring = false;
};

class PAVOCameraFilteredView : public UIView {
    PAVO_OBJC_CLASS(PAVOCameraFilteredView, UIView)
  public:
    PAVOCameraFilteredView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCameraFilteredView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    struct Geometry {
        std::array<float, 16> vertices{}; // four (x, y, z, w) in triangle strip order
        std::array<float, 8> texCoords{}; // four (u, v)
        double sx = 1, sy = 1;
    };
    // The quad for a frame of w by h pixels shown in `bounds`.
    static Geometry geometry(CGRect bounds, long w, long h, bool mirroring, int rotation);

    // Where each draw takes its frame from (the camera's sync queue).
    void setSnapshotSource(std::function<PAVOCameraFilteredFrame()> source) { source_ = std::move(source); }
    // One draw: the latest frame, through the geometry made for its size,
    // the bounds, the rotation and the mirroring (made anew when one of them
    // changed). Without a frame nothing changes. Main thread.
    void refresh();
    const Geometry &currentGeometry() const { return geometry_; }
    // The layer the quad is drawn as: its frame spans the quad's extent.
    CALayer *quadLayer() const { return quad_.get(); }
    std::uint64_t geometryBuilds() const { return geometryBuilds_; }

  private:
    std::function<PAVOCameraFilteredFrame()> source_;
    Ref<CALayer> quad_;
    // What the current geometry was made for.
    CGRect internalBounds_{};
    long textureWidth_ = 0, textureHeight_ = 0;
    bool textureMirroring_ = false;
    int textureRotation_ = -1;
    Geometry geometry_;
    std::uint64_t geometryBuilds_ = 0;
    const void *shownImage_ = nullptr; // the frame now in the quad's contents
};
