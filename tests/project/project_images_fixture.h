// Shared set-up of the project image and colour tests: a small application
// object whose `project` is the package under test (the running project),
// PNG files written by our encoder for image variants, and pixel reading.
#pragma once

#include "project_fixture.h"

#include "platform/uikit/image_pixels.h"

#include "platform/foundation/NSData.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOGradient.h"
#include "views/PAVOImageBuffer.h"

#include <cstdio>
#include <functional>

// The application object of these tests: answers `project` by selector.
class ProjectImagesApplication : public UIApplication {
    PAVO_OBJC_CLASS(ProjectImagesApplication, UIApplication)
  public:
    static void registerClass(pavo::objc::ClassBuilder<ProjectImagesApplication> &b) {
        b.method("project", &ProjectImagesApplication::project);
    }
    Ref<MKProject> project() const { return project_; }
    Ref<MKProject> project_;
};

namespace project_test {

// Makes the project the running one for the scope, and installs the image
// and colour operations (and links the view classes they reach by name).
class RunningProject {
  public:
    explicit RunningProject(MKProject *project) {
        pavo::project::installImageAndColorExtensions();
        (void)PAVOGradient::class_();
        (void)PAVOImageBuffer::class_();
        app_->project_ = project;
        UIApplication::setSharedApplication(app_.get());
    }
    ~RunningProject() { UIApplication::setSharedApplication(nullptr); }
    RunningProject(const RunningProject &) = delete;
    RunningProject &operator=(const RunningProject &) = delete;

  private:
    Ref<ProjectImagesApplication> app_ = ProjectImagesApplication::alloc();
};

// Premultiplied 0xAARRGGBB of a pixel, y down from the top row.
using pixels::at;
using pixels::near;

inline size_t pixelWidth(const UIImage *image) {
    return image ? CGImageGetWidth(image->CGImage()) : 0;
}
inline size_t pixelHeight(const UIImage *image) {
    return image ? CGImageGetHeight(image->CGImage()) : 0;
}

// A solid PNG of w × h pixels, base64 for a package's "assets" entry.
inline std::string solidPNGBase64(size_t w, size_t h, uint32_t argb) {
    std::vector<uint32_t> pixels(w * h, argb);
    CGImageRef image =
        pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(pixels.data()), w, h, w * 4);
    std::vector<uint8_t> png = pavo::graphics::encodePNG(image);
    return pavo::foundation::base64Encode(
        std::string_view(reinterpret_cast<const char *>(png.data()), png.size()));
}

// A phone of the given scale for the scope.
inline pavo::uikit::DeviceProfile phoneAtScale(CGFloat scale) {
    pavo::uikit::DeviceProfile p;
    p.idiom = UIUserInterfaceIdiomPhone;
    p.scale = scale;
    return p;
}

} // namespace project_test
