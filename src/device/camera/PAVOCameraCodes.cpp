// Code recognition of the camera control: the session's hook, empty until
// that feature is built.
#include "device/camera/PAVOCamera.h"

void PAVOCamera::registerCodeMembers(pavo::objc::ClassBuilder<PAVOCamera> &) {}

void PAVOCamera::configureMetadataOutput() {}
