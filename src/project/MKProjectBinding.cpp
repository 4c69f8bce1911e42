#include "project/MKProjectBinding.h"

#include "platform/objc/ClassBuilder.h"
#include "project/MKProjectLayout.h"

PAVO_OBJC_REGISTER(MKProjectBinding)

void MKProjectBinding::registerClass(pavo::objc::ClassBuilder<MKProjectBinding> &b) {
    b.method("removeAllBindingObjectsOf:", &MKProjectBinding::removeAllBindingObjectsOf)
        .method("bindingContainer:", &MKProjectBinding::bindingContainer);
}

void MKProjectBinding::removeAllBindingObjectsOf(MKObjectID binding) {
    if (Ref<MKProject> p = project())
        p->sqlExecute("DELETE FROM CoreBindingObjects WHERE binding_id = ?", {int64_t(binding)});
}

MKObjectID MKProjectBinding::bindingContainer(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p || p->objectTypeOf(objectID) != BINDING) return kMKNoObject;
    return p->layout()->IDContainerFromChild(objectID);
}
