#include "project/MKProjectComponent.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectComponent)

void MKProjectComponent::registerClass(pavo::objc::ClassBuilder<MKProjectComponent> &b) {
    b.method("initWithProject:", &MKProjectComponent::initWithProject)
        .method("project", &MKProjectComponent::project)
        .method("setProject:", &MKProjectComponent::setProject)
        .method("sqlExecute:",
                static_cast<int (MKProjectComponent::*)(NSString *)>(&MKProjectComponent::sqlExecute));
}

Ref<MKProjectComponent> MKProjectComponent::initWithProject(MKProject *project) {
    if (!init()) return nullptr;
    project_ = project;
    return Ref<MKProjectComponent>(this);
}

sqlite3 *MKProjectComponent::db() const {
    Ref<MKProject> p = project();
    return p ? p->db() : nullptr;
}

int MKProjectComponent::sqlExecute(NSString *statement) {
    Ref<MKProject> p = project();
    return p ? p->sqlExecute(statement) : SQLITE_MISUSE;
}
