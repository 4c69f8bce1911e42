// Photo capture and video recording of the camera control: the session's
// hooks, empty until those features are built.
#include "device/camera/PAVOCamera.h"

void PAVOCamera::registerPhotoMembers(pavo::objc::ClassBuilder<PAVOCamera> &) {}

void PAVOCamera::configurePhotoOutput() {}

void PAVOCamera::configureMovieOutput() {}

void PAVOCamera::stopCaptureWork() {}
