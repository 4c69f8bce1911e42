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
#include <mutex>

namespace pavo::capture {
class CaptureSession;
}

// A frame as an image the drawing layer can show, turned upright by a
// rotation code (0 none, 1 a quarter turn clockwise, 2 a half turn, 3 a
// quarter turn anticlockwise) and flipped left to right when asked.
CGImageRef cameraFrameImage(const pavo::capture::Frame &frame, int rotation, bool mirrored);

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

    // The normalised part of the sensor's picture that `rect` (in this
    // layer's coordinates) shows, given the clean aperture of the frames.
    CGRect metadataOutputRectOfInterestForRect(CGRect rect, CGSize aperture) const;
    // Takes the session's latest frame as contents; main thread.
    void refresh();

  private:
    std::shared_ptr<pavo::capture::CaptureSession> session_;
    NSInteger videoOrientation_ = 1;
    BOOL connectionEnabled_ = YES;
    const void *shownPixels_ = nullptr; // the frame now in contents
};

class PAVOCameraFilteredView : public UIView {
    PAVO_OBJC_CLASS(PAVOCameraFilteredView, UIView)
  public:
    PAVOCameraFilteredView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCameraFilteredView> &b);

    struct Geometry {
        std::array<float, 16> vertices{}; // four (x, y, z, w), triangle strip order
        std::array<float, 8> texCoords{}; // four (u, v)
        double sx = 1, sy = 1;
    };
    // The quad for a frame of w by h pixels in `bounds`.
    static Geometry geometry(CGRect bounds, long w, long h, bool mirroring, int rotation);

    // The frame to draw with its rotation and mirroring; any thread.
    void setFrameToDraw(const pavo::capture::Frame &frame, int rotation, bool mirroring);
    pavo::capture::Frame frameToDraw() const;
    const Geometry &currentGeometry() const { return geometry_; }
    void drawRect(CGRect rect) override;

  private:
    mutable std::mutex m_;
    pavo::capture::Frame frame_;
    int rotation_ = 0;
    bool mirroring_ = false;
    // What the current geometry was made for.
    CGRect internalBounds_{};
    long textureWidth_ = 0, textureHeight_ = 0;
    bool textureMirroring_ = false;
    int textureRotation_ = -1;
    Geometry geometry_;
    CGImageRef image_;
    const void *imagePixels_ = nullptr;
};
