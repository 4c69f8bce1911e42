/*
 * Turns camera frames into images and shows them in two ways, plain in a layer and filtered in a
 * view. Both ways use one pixel loop that rotates, mirrors and makes opaque, and both swap the
 * result into layer contents with implicit animation off. The plain path pulls the latest frame
 * from the session when refreshed; the filtered path asks a source function for image, rotation
 * and mirroring, and rebuilds its quad's geometry only when an input of that geometry changed. The
 * connection object keeps no settings of its own: it passes script reads and writes to the layer,
 * which it holds weakly.
 */
#include "device/camera/PAVOCameraPreview.h"

#include "device/camera/PAVOCamera.h"
#include "platform/capture/CaptureSession.h"
#include "platform/quartz/CATransaction.h"

#include <cairo.h>

#include <algorithm>
#include <vector>

PAVO_OBJC_REGISTER(AVCaptureConnection)
PAVO_OBJC_REGISTER(PAVOCameraPreviewLayer)
PAVO_OBJC_REGISTER(PAVOCameraFilteredView)

void AVCaptureConnection::registerClass(pavo::objc::ClassBuilder<AVCaptureConnection> &b) {
    using C = AVCaptureConnection;
    b.property("videoOrientation", &C::videoOrientation, &C::setVideoOrientation)
        .property("enabled", &C::isEnabled, &C::setEnabled, "GisEnabled")
        .readonlyProperty("active", &C::isActive, "GisActive")
        .readonlyProperty("supportsVideoOrientation", &C::isVideoOrientationSupported,
                          "GisVideoOrientationSupported")
        .readonlyProperty("videoMirrored", &C::isVideoMirrored, "GisVideoMirrored")
        .exposed("", {"videoOrientation", "enabled", "active", "supportsVideoOrientation", "videoMirrored"});
}

Ref<AVCaptureConnection> AVCaptureConnection::connectionWithLayer(PAVOCameraPreviewLayer *layer) {
    Ref<AVCaptureConnection> connection = alloc();
    connection->NSObject::init();
    // Weak, because the layer itself owns this object through connection_; a strong reference back
    // would keep both alive for ever.
    connection->layer_ = Weak<PAVOCameraPreviewLayer>(layer);
    return connection;
}

NSInteger AVCaptureConnection::videoOrientation() const {
    Ref<PAVOCameraPreviewLayer> layer = layer_.lock();
    return layer ? layer->videoOrientation() : 1;
}

void AVCaptureConnection::setVideoOrientation(NSInteger orientation) {
    // The platform's orientations run from 1 to 4; others are refused.
    if (orientation < 1 || orientation > 4) return;
    if (Ref<PAVOCameraPreviewLayer> layer = layer_.lock()) layer->setVideoOrientation(orientation);
}

BOOL AVCaptureConnection::isEnabled() const {
    Ref<PAVOCameraPreviewLayer> layer = layer_.lock();
    return layer ? layer->connectionEnabled() : NO;
}

void AVCaptureConnection::setEnabled(BOOL enabled) {
    if (Ref<PAVOCameraPreviewLayer> layer = layer_.lock()) layer->setConnectionEnabled(enabled);
}

BOOL AVCaptureConnection::isActive() const {
    Ref<PAVOCameraPreviewLayer> layer = layer_.lock();
    return layer && layer->session() && layer->session()->isRunning() ? YES : NO;
}

BOOL AVCaptureConnection::isVideoMirrored() const {
    Ref<PAVOCameraPreviewLayer> layer = layer_.lock();
    if (!layer || !layer->session()) return NO;
    // Worked out from the session's current input at each call, so switching between cameras
    // changes the answer with no state to update here.
    pavo::capture::CaptureDevicePtr device = layer->session()->videoInput();
    return device && device->position() == pavo::capture::Position::Front ? YES : NO;
}

Ref<AVCaptureConnection> PAVOCameraPreviewLayer::connection() {
    if (!connection_) connection_ = AVCaptureConnection::connectionWithLayer(this);
    return connection_;
}

namespace {

// Pixels (ARGB32 words) turned by a rotation code, then flipped left to right.
CGImageRef turned(const std::uint8_t *data, int w, int h, std::size_t stride, int rotation, bool mirrored) {
    if (!data || w <= 0 || h <= 0) return nullptr;
    // A code outside 0 to 3 is drawn unturned instead of refused; geometry() likewise falls back
    // to its first texture row.
    if (rotation < 0 || rotation > 3) rotation = 0;
    bool swap = rotation == 1 || rotation == 3;
    int ow = swap ? h : w, oh = swap ? w : h;
    std::vector<std::uint32_t> out(std::size_t(ow) * oh);
    auto in = [&](int x, int y) {
        return *reinterpret_cast<const std::uint32_t *>(data + std::size_t(y) * stride + std::size_t(x) * 4);
    };
    // Walks the output and looks up the source pixel for each place, so no output pixel is left
    // unset. With rotation 1 and a 640 by 480 frame the output is 480 by 640, and output (0, 0)
    // reads input (0, 479): the bottom left corner moves to the top left.
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            int sx, sy;
            switch (rotation) {
            case 1: // a quarter turn clockwise
                sx = y;
                sy = h - 1 - x;
                break;
            case 2:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 3: // a quarter turn anticlockwise
                sx = w - 1 - y;
                sy = x;
                break;
            default: sx = x; sy = y;
            }
            // Mirroring acts on the output column, after the turn, so it flips left to right as
            // seen whatever the rotation. The OR sets alpha to 255, whatever the source's alpha
            // byte held.
            out[std::size_t(y) * ow + (mirrored ? ow - 1 - x : x)] = in(sx, sy) | 0xFF000000u;
        }
    return pavo::graphics::imageFromARGB32(reinterpret_cast<const std::uint8_t *>(out.data()), size_t(ow),
                                           size_t(oh), size_t(ow) * 4);
}

} // namespace

CGImageRef cameraFrameImage(const pavo::capture::Frame &frame, int rotation, bool mirrored) {
    if (frame.empty()) return nullptr;
    if (frame.format == pavo::capture::PixelFormat::BGRA)
        return turned(frame.pixels->data(), frame.width, frame.height, frame.stride, rotation, mirrored);
    // R, G, B, A bytes: into the drawing layer's order first.
    std::vector<std::uint8_t> bgra(*frame.pixels);
    // Works on the copy, so the frame's shared pixels stay as they are. Bytes 10, 20, 30, 255
    // become 30, 20, 10, 255, which a little-endian machine reads as the word 0xFF0A141E.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    return turned(bgra.data(), frame.width, frame.height, frame.stride, rotation, mirrored);
}

CGImageRef cameraTurnedImage(const CGImageRef &image, int rotation, bool mirrored) {
    if (!image || !image->surface()) return nullptr;
    cairo_surface_t *s = image->surface();
    // cairo asks for a flush before the pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(s);
    return turned(cairo_image_surface_get_data(s), cairo_image_surface_get_width(s),
                  cairo_image_surface_get_height(s), std::size_t(cairo_image_surface_get_stride(s)), rotation,
                  mirrored);
}

// ---- preview layer ----

void PAVOCameraPreviewLayer::registerClass(pavo::objc::ClassBuilder<PAVOCameraPreviewLayer> &) {}

void PAVOCameraPreviewLayer::setSession(std::shared_ptr<pavo::capture::CaptureSession> session) {
    session_ = std::move(session);
    // Has to match the fill-and-centre arithmetic of metadataOutputRectOfInterestForRect; another
    // gravity would make that mapping disagree with the picture on screen.
    setContentsGravity(kCAGravityResizeAspectFill);
}

CGRect PAVOCameraPreviewLayer::metadataOutputRectOfInterestForRect(CGRect rect, CGSize aperture) const {
    // The picture as shown: the sensor's buffer turned a quarter turn for a
    // portrait connection, scaled to fill the layer and centred.
    CGRect b = bounds();
    bool turnedUp = videoOrientation_ == 1 || videoOrientation_ == 2;
    double pw = turnedUp ? aperture.height : aperture.width;
    double ph = turnedUp ? aperture.width : aperture.height;
    // Without usable sizes the whole picture is the answer, which also keeps the divisions below
    // from dividing by zero.
    if (pw <= 0 || ph <= 0 || b.size.width <= 0 || b.size.height <= 0) return CGRect{{0, 0}, {1, 1}};
    // The larger ratio fills the layer and lets the other axis overhang equally on both sides. A
    // 240 by 400 layer with a 640 by 480 aperture in portrait gives pw 480, ph 640, scale max(0.5,
    // 0.625) = 0.625, a shown picture of 300 by 400 and ox = -30.
    double scale = std::max(b.size.width / pw, b.size.height / ph);
    double shownW = pw * scale, shownH = ph * scale;
    double ox = b.origin.x + (b.size.width - shownW) / 2, oy = b.origin.y + (b.size.height - shownH) / 2;
    // In the shown picture's unit space...
    double ux = (rect.origin.x - ox) / shownW, uy = (rect.origin.y - oy) / shownH;
    double uw = rect.size.width / shownW, uh = rect.size.height / shownH;
    // In that portrait example a rect of (0, 0, 60, 100) has ux 0.1, uy 0, uw 0.2 and uh 0.25,
    // which becomes (0, 0.7, 0.25, 0.2) in the buffer.
    if (!turnedUp) return CGRect{{ux, uy}, {uw, uh}};
    // ...then into the buffer's, whose axes the quarter turn exchanged.
    return CGRect{{uy, 1 - ux - uw}, {uh, uw}};
}

void PAVOCameraPreviewLayer::refresh() {
    // Returning here leaves the contents alone, so a disabled connection freezes the last picture
    // instead of blanking it.
    if (!session_ || !connectionEnabled_) return;
    pavo::capture::Frame frame = session_->latestFrame();
    if (frame.empty() || frame.pixels.get() == shownPixels_) return;
    int rotation = PAVOCamera::rotationWithInterfaceOrientation_videoOrientation_cameraPosition(
        videoOrientation_, frame.videoOrientation, NSInteger(frame.position));
    bool mirrored = frame.position == pavo::capture::Position::Front;
    CATransaction::begin();
    // Otherwise a change of contents could start an implicit fade between frames.
    CATransaction::setDisableActions(YES);
    setContents(cameraFrameImage(frame, rotation, mirrored));
    CATransaction::commit();
    shownPixels_ = frame.pixels.get();
}

// ---- filtered view ----

void PAVOCameraFilteredView::registerClass(pavo::objc::ClassBuilder<PAVOCameraFilteredView> &) {}

Ref<UIView> PAVOCameraFilteredView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    // The quad is larger than the view on one axis when the aspect ratios differ, so the overhang
    // has to be clipped.
    layer()->setMasksToBounds(YES);
    quad_ = CALayer::layer();
    quad_->setContentsGravity(kCAGravityResize);
    layer()->addSublayer(quad_.get());
    return Ref<UIView>(this);
}

PAVOCameraFilteredView::Geometry PAVOCameraFilteredView::geometry(CGRect bounds, long w, long h,
                                                                  bool mirroring, int rotation) {
    Geometry g;
    if (w >= 1 && h >= 1 && rotation >= 0 && rotation <= 3) {
        bool swap = rotation == 1 || rotation == 3;
        double tw = double(swap ? h : w), th = double(swap ? w : h);
        double kx = bounds.size.width / tw, ky = bounds.size.height / th;
        // The axis with the smaller ratio is stretched past the bounds to keep the aspect ratio.
        // Bounds of 100 by 200 and a 640 by 480 frame with rotation 1 give tw 480, th 640, kx
        // 0.208, ky 0.3125 and sx 1.5: a quad of 150 by 200.
        if (kx <= ky) {
            g.sx = ky / kx;
            g.sy = 1;
        } else {
            g.sx = 1;
            g.sy = kx / ky;
        }
        // Bounds with a zero side make the quotient infinite or not a number; the quad then just
        // spans the bounds.
        if (!std::isfinite(g.sx) || !std::isfinite(g.sy)) g.sx = g.sy = 1;
    }
    // A negative sx exchanges the left and right vertices while the texture corners stay put,
    // which flips the picture. refresh() takes the absolute value for the width.
    if (mirroring) g.sx = -g.sx;
    float sx = float(g.sx), sy = float(g.sy);
    g.vertices = {-sx, -sy, 0, 1, sx, -sy, 0, 1, -sx, sy, 0, 1, sx, sy, 0, 1};
    // One row for each rotation code, corners in the order bottom left, bottom right, top left,
    // top right, with v running downwards. In row 1 the top left corner samples (0, 1), the
    // image's bottom left, the same turn as in turned().
    static const float tex[4][8] = {
        {0, 1, 1, 1, 0, 0, 1, 0},
        {1, 1, 1, 0, 0, 1, 0, 0},
        {1, 0, 0, 0, 1, 1, 0, 1},
        {0, 0, 0, 1, 1, 0, 1, 1},
    };
    const float *t = tex[rotation >= 0 && rotation <= 3 ? rotation : 0];
    std::copy(t, t + 8, g.texCoords.begin());
    return g;
}

void PAVOCameraFilteredView::refresh() {
    if (!source_) return;
    PAVOCameraFilteredFrame frame = source_();
    if (!frame.image) return;
    long w = long(CGImageGetWidth(frame.image)), h = long(CGImageGetHeight(frame.image));
    CGRect b = bounds();
    bool remade = false;
    if (w != textureWidth_ || h != textureHeight_ || !CGRectEqualToRect(b, internalBounds_) ||
        frame.mirroring != textureMirroring_ || frame.rotation != textureRotation_) {
        internalBounds_ = b;
        textureWidth_ = w;
        textureHeight_ = h;
        textureMirroring_ = frame.mirroring;
        textureRotation_ = frame.rotation;
        geometry_ = geometry(b, w, h, frame.mirroring, frame.rotation);
        ++geometryBuilds_;
        remade = true;
    }
    // An image already shown is drawn again when the geometry was remade, as its turn, flip or
    // place may have changed.
    if (!remade && frame.image.get() == shownImage_) return;
    // The quad spans (-sx..sx, -sy..sy) of clip space, which maps onto the bounds.
    double qw = b.size.width * std::abs(geometry_.sx), qh = b.size.height * geometry_.sy;
    CATransaction::begin();
    CATransaction::setDisableActions(YES);
    quad_->setFrame(
        CGRect{{b.origin.x + (b.size.width - qw) / 2, b.origin.y + (b.size.height - qh) / 2}, {qw, qh}});
    // The layer takes no texture coordinates, so the turn and the flip are made in the pixels; the
    // quad's frame carries only the extent.
    quad_->setContents(cameraTurnedImage(frame.image, frame.rotation, frame.mirroring));
    CATransaction::commit();
    shownImage_ = frame.image.get();
}
