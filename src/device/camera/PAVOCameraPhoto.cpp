// Photo capture and video recording of the camera control: the session's
// hooks, empty until those features are built.
#include "device/camera/PAVOCamera.h"

std::vector<pavo::objc::ExposedMember>
PAVOCamera::registerPhotoMembers(pavo::objc::ClassBuilder<PAVOCamera> &) {
    return {};
}

void PAVOCamera::configurePhotoOutput() {}

void PAVOCamera::configureMovieOutput() {}

void PAVOCamera::sessionDidBecomeReady() {}

void PAVOCamera::appendFilteredFrame(const CGImageRef &) {}

void PAVOCamera::stopCaptureWork() {}
