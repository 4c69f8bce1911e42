/*
 * Presents the windows in a navigation object as a table with a single column, "Name". Loading the
 * properties fixes whether the object is a split container; after that nothing is cached, and row
 * counts and cell reads ask the project layout again. A run therefore loads nothing and only
 * queues the finished event on the main queue.
 */
#include "data/PAVONavigationDataSet.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "project/MKProjectLayout.h"

PAVO_OBJC_REGISTER(PAVONavigationDataSet)

void PAVONavigationDataSet::registerClass(pavo::objc::ClassBuilder<PAVONavigationDataSet> &b) {
    b.readonlyProperty("split", &PAVONavigationDataSet::isSplit, "GisSplit")
        .method("windows", &PAVONavigationDataSet::windows)
        .exposed("", {"windows"});
}

namespace {
bool namesSplitContainer(NSString *className) {
    if (!className) return false;
    // The plain comparison comes first, so the exact name matches without a class lookup; other
    // names count only if they resolve to a subclass.
    if (className->utf8() == "UISplitViewController") return true;
    Class cls = pavo::objc::classNamed(className->utf8());
    Class split = pavo::objc::classNamed("UISplitViewController");
    return cls && split && !cls->isMetaClass() && cls->isSubclassOfClass(split);
}
} // namespace

void PAVONavigationDataSet::loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID) {
    PAVODataSet::loadPropertiesFromProject_objectID(project, objectID);
    Ref<MKProject> p = this->project();
    // Without a project the flag is false and no window is skipped.
    split_ = p && namesSplitContainer(p->propertyText("CLASS", objectID));
    columns_ = 1;
}

Ref<NSArray> PAVONavigationDataSet::windows() {
    Ref<MKProject> p = project();
    Ref<NSMutableArray> ids = p ? p->layout()->windowsInNavigation(projectObjectID()) : nullptr;
    if (!ids) return NSArray::array();
    // In a split container the first window is left out, so row 0 is the second one.
    if (split_ && ids->count()) ids->removeObjectAtIndex(0);
    return ids;
}

NSInteger PAVONavigationDataSet::rows() {
    return NSInteger(windows()->count());
}

Ref<NSObject> PAVONavigationDataSet::valueForRow_column(NSInteger row, NSInteger column) {
    if (column != 0) return nullptr;
    if (row == -1) return "Name"_ns;
    Ref<NSArray> ids = windows();
    // The bound is tested against the list fetched in this call, since an earlier `rows` answer
    // came from a separate fetch.
    if (row < 0 || NSUInteger(row) >= ids->count()) return nullptr;
    auto *id = dynamic_cast<NSNumber *>(ids->objectAtIndex(NSUInteger(row)));
    Ref<MKProject> p = project();
    return id && p ? Ref<NSObject>(p->nameForObjectID(id->unsignedIntValue())) : nullptr;
}

void PAVONavigationDataSet::run() {
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, this, YES);
}
