#include "data/PAVODataSet.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSMethodSignature.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectDataSet.h"

PAVO_OBJC_REGISTER_PROTOCOL(PAVODataSetProtocol)
PAVO_OBJC_REGISTER_PROTOCOL(PAVODataSetParentProtocol)
PAVO_OBJC_REGISTER(PAVODataSet)
PAVO_OBJC_REGISTER(PAVOInMemoryDataSet)
PAVO_OBJC_REGISTER(PAVOAssetsDataSet)

void PAVODataSetProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("dataSet"), "@@:").method(SEL("setDataSet:"), "v@:@");
}

void PAVODataSetParentProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("project"), "@@:").method(SEL("setProject:"), "v@:@");
}

void PAVODataSet::registerClass(pavo::objc::ClassBuilder<PAVODataSet> &b) {
    b.method("initWithProject:objectID:", &PAVODataSet::initWithProject_objectID)
        .method("loadPropertiesFromProject:objectID:", &PAVODataSet::loadPropertiesFromProject_objectID)
        .method("addTarget:action:forEvent:", &PAVODataSet::addTarget_action_forEvent)
        .method("removeTarget:action:forEvent:", &PAVODataSet::removeTarget_action_forEvent)
        .method("run", &PAVODataSet::run)
        .method("stop", &PAVODataSet::stop)
        .method("resetRunOnceFlag", &PAVODataSet::resetRunOnceFlag)
        .readonlyProperty("running", &PAVODataSet::isRunning, "GisRunning")
        .classMethod("keysFromKeyPath:", &PAVODataSet::keysFromKeyPath);
}

Ref<PAVODataSet> PAVODataSet::initWithProject_objectID(NSObject *project, uint32_t objectID) {
    if (!init()) return nullptr;
    loadPropertiesFromProject_objectID(project, objectID);
    return Ref<PAVODataSet>(this);
}

void PAVODataSet::loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID) {
    pavo::bridge::setObjectIDOf(this, objectID);
    auto *p = dynamic_cast<MKProject *>(project);
    if (!p) return;
    pavo::project::setProjectValues(this, p->propertiesOf_addID(objectID, NO), p);
    // A generic child's parent is made (and cached) with it.
    if (p->objectTypeOf(objectID) == GENERIC_CHILD) p->dataSet()->objectWithID(p->IDParentOf(objectID));
}

void PAVODataSet::addTarget_action_forEvent(NSObject *target, SEL action, NSInteger event) {
    if (!target || !action) return;
    listeners_.push_back({Weak<NSObject>(target), action, event});
}

void PAVODataSet::removeTarget_action_forEvent(NSObject *target, SEL action, NSInteger event) {
    std::erase_if(listeners_, [&](const Listener &l) {
        Ref<NSObject> t = l.target.lock();
        return (!t || t.get() == target) && l.action == action && l.event == event;
    });
    if (listeners_.empty() && running_) stop();
}

void PAVODataSet::notifyEvent(NSInteger event) {
    std::vector<Listener> copy = listeners_;
    for (const Listener &l : copy) {
        Ref<NSObject> target = l.target.lock();
        if (!target || l.event != event) continue;
        try {
            if (l.action.name().find(':') != std::string::npos)
                pavo::objc::send(target.get(), l.action, static_cast<NSObject *>(this));
            else
                pavo::objc::send(target.get(), l.action);
        } catch (const NSException &) {
        }
    }
}

void PAVODataSet::run() {
    running_ = YES;
    cancelled_ = NO;
    runOnce_ = YES;
}

void PAVODataSet::stop() {
    if (!running_) return;
    cancelled_ = YES;
    running_ = NO;
    runOnce_ = NO;
}

Ref<NSArray> PAVODataSet::keysFromKeyPath(NSObject *keyPath) {
    auto *text = dynamic_cast<NSString *>(keyPath);
    if (!text || text->utf8().empty()) return nullptr;
    Ref<NSMutableArray> keys = NSMutableArray::array();
    std::string path = text->utf8();
    size_t from = 0;
    for (size_t dot; (dot = path.find('.', from)) != std::string::npos; from = dot + 1)
        keys->addObject(NSString::fromUTF8(path.substr(from, dot - from)));
    keys->addObject(NSString::fromUTF8(path.substr(from)));
    return keys;
}

// ---- in-memory grid ----

void PAVOInMemoryDataSet::registerClass(pavo::objc::ClassBuilder<PAVOInMemoryDataSet> &b) {
    b.method("initWithNRows:columns:", &PAVOInMemoryDataSet::initWithNRows_columns)
        .method("setValue:forRow:column:", &PAVOInMemoryDataSet::setValue_forRow_column)
        .method("valueForRow:column:", &PAVOInMemoryDataSet::valueForRow_column)
        .method("setColumnName:forColumn:", &PAVOInMemoryDataSet::setColumnName_forColumn)
        .method("columnNameForColumn:", &PAVOInMemoryDataSet::columnNameForColumn)
        .readonlyProperty("numberOfRows", &PAVOInMemoryDataSet::numberOfRows)
        .readonlyProperty("numberOfColumns", &PAVOInMemoryDataSet::numberOfColumns);
}

Ref<PAVOInMemoryDataSet> PAVOInMemoryDataSet::initWithNRows_columns(NSUInteger rows, NSUInteger columns) {
    if (!init()) return nullptr;
    // A grid past this many cells is refused rather than allocated.
    constexpr NSUInteger kMaxCells = NSUInteger(1) << 26;
    if (columns && rows > kMaxCells / columns) return nullptr;
    rows_ = rows;
    columns_ = columns;
    cells_.assign(rows * columns, Ref<NSObject>(NSNull::null()));
    names_.resize(columns);
    for (NSUInteger c = 0; c < columns; c++)
        names_[c] = NSString::fromUTF8(column_letter_name(uint32_t(c)));
    return Ref<PAVOInMemoryDataSet>(this);
}

void PAVOInMemoryDataSet::setValue_forRow_column(NSObject *value, NSUInteger row, NSUInteger column) {
    if (row >= rows_ || column >= columns_)
        throw NSException(NSRangeException, "setValue:forRow:column: cell " + std::to_string(row) + ", " +
                                                std::to_string(column) + " lies outside the grid");
    cells_[row * columns_ + column] = value ? Ref<NSObject>(value) : Ref<NSObject>(NSNull::null());
}

Ref<NSObject> PAVOInMemoryDataSet::valueForRow_column(NSUInteger row, NSUInteger column) const {
    if (row >= rows_ || column >= columns_) return nullptr;
    return cells_[row * columns_ + column];
}

void PAVOInMemoryDataSet::setColumnName_forColumn(NSObject *name, NSUInteger column) {
    if (column >= columns_) return;
    names_[column] = name ? Ref<NSObject>(name) : Ref<NSObject>(NSNull::null());
}

Ref<NSObject> PAVOInMemoryDataSet::columnNameForColumn(NSUInteger column) const {
    return column < columns_ ? names_[column] : nullptr;
}

// ---- assets ----

void PAVOAssetsDataSet::registerClass(pavo::objc::ClassBuilder<PAVOAssetsDataSet> &b) {
    b.method("initWithProject:", &PAVOAssetsDataSet::initWithProject)
        .readonlyProperty("rootID", &PAVOAssetsDataSet::rootID);
}

Ref<PAVOAssetsDataSet> PAVOAssetsDataSet::initWithProject(NSObject *project) {
    if (!init()) return nullptr;
    project_ = project;
    if (auto *p = dynamic_cast<MKProject *>(project)) rootID_ = p->nodeAssetsID();
    return Ref<PAVOAssetsDataSet>(this);
}
