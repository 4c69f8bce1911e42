// Base of the project's components: each holds its project weakly and reaches
// the database through it, so component writes count in the project's counters.
#pragma once

#include "project/MKProject.h"

class MKProjectComponent : public NSObject {
    PAVO_OBJC_CLASS(MKProjectComponent, NSObject)
  public:
    MKProjectComponent() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectComponent> &b);

    virtual Ref<MKProjectComponent> initWithProject(MKProject *project);
    Ref<MKProject> project() const { return project_.lock(); }
    void setProject(MKProject *project) { project_ = project; }
    sqlite3 *db() const;
    int sqlExecute(NSString *statement);

  private:
    Weak<MKProject> project_;
};

// Declares a component class with nothing of its own yet.
#define MK_PROJECT_COMPONENT(Name)                                                                           \
    PAVO_OBJC_CLASS(Name, MKProjectComponent)                                                                \
  public:                                                                                                    \
    Name() = default;                                                                                        \
    static void registerClass(pavo::objc::ClassBuilder<Name> &b);                                            \
                                                                                                             \
  private:
