// Code recognition of the camera control: the session's hook, empty until
// that feature is built.
#include "device/camera/PAVOCamera.h"

std::vector<pavo::objc::ExposedMember>
PAVOCamera::registerCodeMembers(pavo::objc::ClassBuilder<PAVOCamera> &) {
    return {};
}

void PAVOCamera::configureMetadataOutput() {}
