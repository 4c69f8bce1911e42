// The read side of the object tree: parents and children in order, ancestors
// of given types, type tests, root objects, names and classes, searches by
// property value.
//
// Every walk keeps the IDs it has passed: a hierarchy with a cycle (which the
// desktop tool never writes, but a damaged file may hold) ends the walk at the
// repeat instead of looping.
#include "project/MKProject.h"

#include "platform/foundation/NSNull.h"
#include "platform/objc/format.h"
#include "project/MKProjectAssets.h"
#include "project/MKProjectBinding.h"
#include "project/MKProjectLayout.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <string>
#include <unordered_set>

using pavo::project::Param;
using pavo::project::Statement;

namespace {
// Boxes an ID for the arrays and dictionaries handed to callers; idValue is the way back.
Ref<NSNumber> boxID(MKObjectID id) {
    return NSNumber::numberWithUnsignedInt(id);
}

// A number (or a number text) of a type list; NSNull and other values are skipped.
bool typeCode(NSObject *value, uint32_t &code) {
    // `code` is written only when the answer is true, so callers test the result before they read
    // it.
    if (auto *n = dynamic_cast<NSNumber *>(value)) {
        code = n->unsignedIntValue();
        return true;
    }
    if (auto *s = dynamic_cast<NSString *>(value)) {
        code = s->unsignedIntValue();
        return true;
    }
    return false;
}

// Keeps list order and duplicates and drops entries without a code, so [13, null, "14"] becomes
// {13, 14}. A nil list gives an empty vector, which `contains` answers with false for every type.
std::vector<uint32_t> typeCodes(NSArray *types) {
    std::vector<uint32_t> out;
    if (!types) return out;
    out.reserve(types->count());
    for (const Ref<NSObject> &t : *types) {
        uint32_t c;
        if (typeCode(t, c)) out.push_back(c);
    }
    return out;
}

bool contains(const std::vector<uint32_t> &types, uint32_t t) {
    return std::find(types.begin(), types.end(), t) != types.end();
}

// "?, ?, ?" for a list bound one parameter per element.
std::string placeholders(size_t n) {
    // The size must equal the number of values bound later: 3 gives "?, ?, ?". Zero gives an empty
    // text, and SQLite reads the resulting "IN ()" as a list that matches nothing.
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += i ? ", ?" : "?";
    return s;
}

// Here 0, not kMKNoObject, means that no ID could be read, which includes a nil value.
// rootForProject tests for that 0.
uint32_t idValue(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->unsignedIntValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->unsignedIntValue();
    return 0;
}

// An empty vector gives an empty array, never nil, so callers can keep nil for a query that could
// not be run.
Ref<NSMutableArray> boxAll(const std::vector<MKObjectID> &ids) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (MKObjectID id : ids)
        out->addObject(boxID(id));
    return out;
}

// A walk guard: answers false for an ID seen before.
struct Visited {
    std::unordered_set<MKObjectID> seen;
    // Asking also records the ID, so a walk must ask exactly once per step; a second question
    // about the same step would look like a cycle.
    bool first(MKObjectID id) { return seen.insert(id).second; }
};

// A row loop ends either with SQLITE_DONE or with an error code. Only the error is logged, and the
// callers still return the rows gathered before it.
void logWalkError(int rc, const Statement &st) {
    if (rc != SQLITE_DONE) pavo::project::systemLog(st.errorMessage());
}
} // namespace

// ---- Parents, types and tests ----

MKObjectID MKProject::IDParentOf(MKObjectID objectID) const {
    // A missing row and a NULL parent both come back as kMKNoObject, the value on which the
    // ancestor walks below stop.
    if (objectID == kMKNoObject) return kMKNoObject;
    Statement st(connection_.get(), "SELECT parent_id FROM CoreHierarchies WHERE obj_id = ? LIMIT 1",
                 {int64_t(objectID)});
    if (st.step() != SQLITE_ROW || st.isNull(0)) return kMKNoObject;
    return MKObjectID(st.int64(0));
}

// Reads parent and position from the same row, so the two belong together. On false neither output
// has been touched.
bool MKProject::hierarchyRow(MKObjectID objectID, MKObjectID &parent, uint32_t &order) const {
    Statement st(connection_.get(),
                 "SELECT parent_id, order_id FROM CoreHierarchies WHERE obj_id = ? LIMIT 1",
                 {int64_t(objectID)});
    if (st.step() != SQLITE_ROW) return false;
    parent = MKObjectID(st.int64(0));
    order = uint32_t(st.int64(1));
    return true;
}

// Climbs `levels` steps, so 0 answers the object itself and 1 its parent. With 9 under 7 under 5,
// two levels from 9 give 5. Climbing past the top gives kMKNoObject.
MKObjectID MKProject::IDParentOf_iterate_getTypeInt(MKObjectID objectID, uint32_t levels,
                                                    uint32_t *type) const {
    MKObjectID current = objectID;
    Visited visited;
    for (uint32_t i = 0; i < levels && current != kMKNoObject; ++i) {
        // The check comes before the step up. If 5 and 7 are each other's parent, three levels
        // from 5 pass 5 and 7, meet 5 again and end with no object.
        if (!visited.first(current)) {
            current = kMKNoObject;
            break;
        }
        current = IDParentOf(current);
    }
    // `type` may be null when the caller does not need it; a walk that found nothing reports type
    // 0.
    if (type) *type = current == kMKNoObject ? 0 : objectTypeOf(current);
    return current;
}

MKObjectID MKProject::IDParentOf_getTypeInt(MKObjectID objectID, uint32_t *type) const {
    return IDParentOf_iterate_getTypeInt(objectID, 1, type);
}

// 0 stands for "no type": it is the answer for kMKNoObject, for an unknown ID and for a failed
// query. logicalNode has a case of its own for it.
uint32_t MKProject::objectTypeOf(MKObjectID objectID) const {
    if (objectID == kMKNoObject) return 0;
    Statement st(connection_.get(), "SELECT type FROM CoreObjects WHERE id = ?", {int64_t(objectID)});
    if (st.step() != SQLITE_ROW) return 0;
    return uint32_t(st.int64(0));
}

// The subtype is kept as a text property, not as a column of CoreObjects. An object without one
// reads as 0, the same as a stored "0".
uint32_t MKProject::objectSubTypeOf(MKObjectID objectID) const {
    Ref<NSString> text = propertyText("SUBTYPE", objectID);
    return text ? uint32_t(text->intValue()) : 0;
}

BOOL MKProject::exists(MKObjectID objectID) const {
    Statement st(connection_.get(), "SELECT 1 FROM CoreObjects WHERE id = ?", {int64_t(objectID)});
    return st.step() == SQLITE_ROW;
}

// Null entries are skipped by typeCodes and match nothing here, whereas isObjectType_in gives them
// a meaning. An unknown object has type 0 and matches only a list that holds 0.
BOOL MKProject::objectID_isInTypesList(MKObjectID objectID, NSArray *types) const {
    return contains(typeCodes(types), objectTypeOf(objectID));
}

BOOL MKProject::isObjectType_in(uint32_t type, NSArray *types) {
    if (!types) return NO;
    for (const Ref<NSObject> &t : *types) {
        // In this test a null entry stands for the type value kMKNoObject. NSNull is one shared
        // instance, so comparing pointers is enough.
        if (t == NSNull::null()) {
            if (type == kMKNoObject) return YES;
            continue;
        }
        uint32_t c;
        if (typeCode(t, c) && c == type) return YES;
    }
    return NO;
}

BOOL MKProject::isObjectTypeOf_in(MKObjectID objectID, NSArray *types) const {
    return isObjectType_in(objectTypeOf(objectID), types);
}

// Climbs from the object towards the top until it meets the container. The object itself is
// compared first, so is_in(7, 7) is YES. With kMKNoObject as container the answer is NO, because
// the loop ends before it could compare that value.
BOOL MKProject::is_in(MKObjectID objectID, MKObjectID container) const {
    if (objectID == 0 || objectID == kMKNoObject) return NO;
    Visited visited;
    for (MKObjectID current = objectID; current != kMKNoObject; current = IDParentOf(current)) {
        if (current == container) return YES;
        if (!visited.first(current)) return NO;
    }
    return NO;
}

// The assets root counts as a group here, but objectsOfTypesGrouped tests for GROUP alone and does
// not dissolve that root.
BOOL MKProject::isGroup(MKObjectID objectID) const {
    uint32_t t = objectTypeOf(objectID);
    return t == GROUP || t == ROOT_ASSETS;
}

// The globals root itself also counts as global, since is_in includes the container. While the
// project has no such root the answer is NO.
BOOL MKProject::isGlobal(MKObjectID objectID) const {
    return is_in(objectID, nodeGlobalsID());
}

// The assets component is asked for its node when there is one; otherwise the root is looked up by
// type.
BOOL MKProject::isInAssets(MKObjectID objectID) const {
    return is_in(objectID, assets_ ? assets_->nodeID() : nodeAssetsID());
}

BOOL MKProject::isInTemplates(MKObjectID objectID) const {
    return is_in(objectID, nodeTemplatesID());
}

BOOL MKProject::isInCustomViews(MKObjectID objectID) const {
    return is_in(objectID, nodeTemplatesViewsID());
}

// ---- Roots ----

MKObjectID MKProject::cachedRoot(MKObjectID &field, uint32_t type) const {
    // A stored ID is returned without another query, so later calls cost no database access.
    if (field != kMKNoObject) return field;
    MKObjectID id = objectOfType(type);
    // Only a hit is stored. While the root does not exist each call searches again, and so finds
    // one that is added later.
    if (id != kMKNoObject) field = id;
    return id;
}

// Each root accessor must pair its own cache field with its own type: a field shared by two types
// would give the second caller the first one's root.
MKObjectID MKProject::nodeApplicationID() const {
    return cachedRoot(nodeApplicationID_, ROOT_APPLICATION);
}
MKObjectID MKProject::nodeAssetsID() const {
    return cachedRoot(nodeAssetsID_, ROOT_ASSETS);
}
MKObjectID MKProject::nodeGlobalsID() const {
    return cachedRoot(nodeGlobalsID_, ROOT_GLOBALS);
}
MKObjectID MKProject::nodeTemplatesID() const {
    return cachedRoot(nodeTemplatesID_, ROOT_TEMPLATES);
}
MKObjectID MKProject::nodeTemplatesViewsID() const {
    return cachedRoot(nodeTemplatesViewsID_, ROOT_TEMPLATES_CUSTOMVIEW);
}
MKObjectID MKProject::nodeTemplatesAnimationsID() const {
    return cachedRoot(nodeTemplatesAnimationsID_, ROOT_TEMPLATES_ANIMATIONS);
}

// ---- Children and lists ----

std::vector<MKObjectID> MKProject::childIDs(MKObjectID parent, uint32_t limit) const {
    std::vector<MKObjectID> out;
    // The join leaves out hierarchy rows that have no object. A limit of 0 or kMKNoObject is bound
    // as -1, which SQLite takes as no limit, so both mean all children. Rows come in sibling
    // order.
    Statement st(connection_.get(),
                 "SELECT h.obj_id FROM CoreHierarchies h JOIN CoreObjects o ON o.id = h.obj_id "
                 "WHERE h.parent_id = ? ORDER BY h.order_id LIMIT ?",
                 {int64_t(parent), int64_t(limit == 0 || limit == kMKNoObject ? -1 : int64_t(limit))});
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.push_back(MKObjectID(st.int64(0)));
    // Only an error met while stepping is logged here; a statement that could not be prepared just
    // leaves the list empty.
    if (st.ok()) logWalkError(rc, st);
    return out;
}

Ref<NSMutableArray> MKProject::objectsIn_IDOnly_addID(MKObjectID parent, BOOL idOnly, BOOL addID) const {
    return objectsForParentID_IDOnly_addObjectID_limit(parent, idOnly, addID, 0);
}

Ref<NSMutableArray> MKProject::objectsForParentID_IDOnly_addObjectID_limit(MKObjectID parent, BOOL idOnly,
                                                                           BOOL addID, uint32_t limit) const {
    if (!connection_) return nullptr;
    {
        // The probe is prepared but never stepped. childIDs gives an empty list for a failed query
        // as well as for a parent without children; the probe tells them apart, so nil means the
        // tables can't be queried and an empty array means no children.
        Statement probe(connection_.get(),
                        "SELECT 1 FROM CoreHierarchies h JOIN CoreObjects o ON o.id = h.obj_id");
        if (!probe.ok()) return nullptr;
    }
    std::vector<MKObjectID> ids = childIDs(parent, limit);
    if (idOnly) return boxAll(ids);
    Ref<NSMutableArray> out = NSMutableArray::array();
    // An ID for which propertiesOf_addID gives nil is left out, so this array can be shorter than
    // the one with IDs only.
    for (MKObjectID id : ids)
        if (Ref<NSMutableDictionary> d = propertiesOf_addID(id, addID)) out->addObject(d);
    return out;
}

Ref<NSMutableArray> MKProject::objectsOfType_withParentID_IDOnly(uint32_t type, MKObjectID parent,
                                                                 BOOL idOnly) const {
    std::vector<MKObjectID> ids;
    {
        // The block finishes the statement before the loop further down runs a property query for
        // each ID.
        std::unique_ptr<Statement> st;
        // The type is tested first: kMKNoObject as type lists every object and ignores the parent.
        // With a real type, kMKNoObject as parent searches the whole project in ID order, and any
        // other parent only its direct children in sibling order.
        if (type == kMKNoObject)
            st = std::make_unique<Statement>(connection_.get(), "SELECT id FROM CoreObjects ORDER BY id");
        else if (parent == kMKNoObject)
            st = std::make_unique<Statement>(connection_.get(),
                                             "SELECT id FROM CoreObjects WHERE type = ? ORDER BY id",
                                             std::initializer_list<Param>{int64_t(type)});
        else
            st = std::make_unique<Statement>(
                connection_.get(),
                "SELECT h.obj_id FROM CoreHierarchies h JOIN CoreObjects o ON o.id = "
                "h.obj_id WHERE h.parent_id = ? AND o.type = ? ORDER BY h.order_id",
                std::initializer_list<Param>{int64_t(parent), int64_t(type)});
        if (!st->ok()) return nullptr;
        int rc;
        while ((rc = st->step()) == SQLITE_ROW)
            ids.push_back(MKObjectID(st->int64(0)));
        logWalkError(rc, *st);
    }
    if (idOnly) return boxAll(ids);
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (MKObjectID id : ids) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(boxID(id), "ID"_ns);
        // "ID" is present in each entry, "NAME" only when the object has one, so readers must cope
        // with its absence.
        if (Ref<NSString> name = propertyText("NAME", id)) d->setObject_forKey(name, "NAME"_ns);
        out->addObject(d);
    }
    return out;
}

// With a parent, finds its direct children of the given types in sibling order; with kMKNoObject,
// searches the whole project in ID order.
std::vector<MKObjectID> MKProject::typedIDs(const std::vector<uint32_t> &types, MKObjectID parent) const {
    std::vector<MKObjectID> out;
    std::string in = placeholders(types.size());
    std::string sql = parent == kMKNoObject
                          ? "SELECT id FROM CoreObjects WHERE type IN (" + in + ") ORDER BY id"
                          : "SELECT h.obj_id FROM CoreHierarchies h JOIN CoreObjects o ON o.id = h.obj_id "
                            "WHERE h.parent_id = ? AND o.type IN (" +
                                in + ") ORDER BY h.order_id";
    Statement st(connection_.get(), sql);
    // SQLite numbers parameters from 1 in the order of the text, where the parent comes before the
    // types. For parent 5 and types 13 and 14 the slots are 1=5, 2=13, 3=14; without a parent the
    // types start at 1.
    int index = 1;
    if (parent != kMKNoObject) st.bind(index++, int64_t(parent));
    for (uint32_t t : types)
        st.bind(index++, int64_t(t));
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.push_back(MKObjectID(st.int64(0)));
    if (st.ok()) logWalkError(rc, st);
    return out;
}

void MKProject::objectsOfTypesGrouped(const std::vector<uint32_t> &types, MKObjectID parent,
                                      std::vector<MKObjectID> &out, std::vector<MKObjectID> &visiting) const {
    // `visiting` holds the path from the start down to this parent, not everything seen so far.
    // Only a group that lies inside itself is stopped.
    if (std::find(visiting.begin(), visiting.end(), parent) != visiting.end()) return;
    visiting.push_back(parent);
    std::vector<uint32_t> withGroups = types;
    // Groups are added to the query so that they turn up at their place among the siblings. The
    // recursion gets the caller's list unchanged.
    if (!contains(withGroups, GROUP)) withGroups.push_back(GROUP);
    for (MKObjectID child : typedIDs(withGroups, parent)) {
        // GROUP is tested before anything is added, so a group is never part of the result, even
        // if the caller asked for that type. Children 4, group 6 holding 8 and 9, then 5 give 4,
        // 8, 9, 5.
        if (objectTypeOf(child) == GROUP) {
            // A group vanishes: its members take its place, at any depth.
            objectsOfTypesGrouped(types, child, out, visiting);
        } else {
            out.push_back(child);
        }
    }
    // Takes this parent off the path again; otherwise a later branch that reaches it would be
    // mistaken for a cycle.
    visiting.pop_back();
}

Ref<NSMutableArray> MKProject::objectsOfTypes_withParentID_recursiveType(NSArray *types, MKObjectID parent,
                                                                         uint32_t mode) const {
    std::vector<uint32_t> codes = typeCodes(types);
    if (codes.empty() || !connection_) return nullptr;
    // Without a parent the mode has no effect and the whole project is searched. Mode 0 takes
    // direct children only.
    if (parent == kMKNoObject || mode == 0) return boxAll(typedIDs(codes, parent));
    // Mode 1 looks through groups but not into other containers, and keeps tree order.
    if (mode == 1) {
        std::vector<MKObjectID> out, visiting;
        objectsOfTypesGrouped(codes, parent, out, visiting);
        return boxAll(out);
    }
    // Mode 2 takes any depth: it tests every object of the types in the project for having
    // `parent` above it. The result is therefore in ID order, not tree order, and holds the parent
    // itself if its type matches.
    if (mode == 2) {
        std::vector<MKObjectID> out;
        for (MKObjectID id : typedIDs(codes, kMKNoObject))
            if (is_in(id, parent)) out.push_back(id);
        return boxAll(out);
    }
    // An unknown mode gives nil, as an empty type list does, while a search without hits gives an
    // empty array.
    return nullptr;
}

// If several objects have the type, the lowest ID wins. The cached roots rely on this to get the
// same answer for the same data.
MKObjectID MKProject::objectOfType(uint32_t type) const {
    Statement st(connection_.get(), "SELECT id FROM CoreObjects WHERE type = ? ORDER BY id LIMIT 1",
                 {int64_t(type)});
    if (st.step() != SQLITE_ROW) return kMKNoObject;
    return MKObjectID(st.int64(0));
}

// Answers the first direct child of the type in sibling order. Here kMKNoObject as parent means no
// result, not the whole project.
MKObjectID MKProject::objectIDOfType_withParentID(uint32_t type, MKObjectID parent) const {
    if (parent == kMKNoObject) return kMKNoObject;
    Statement st(connection_.get(),
                 "SELECT h.obj_id FROM CoreHierarchies h JOIN CoreObjects o ON o.id = h.obj_id "
                 "WHERE h.parent_id = ? AND o.type = ? ORDER BY h.order_id LIMIT 1",
                 {int64_t(parent), int64_t(type)});
    if (st.step() != SQLITE_ROW) return kMKNoObject;
    return MKObjectID(st.int64(0));
}

// Counts hierarchy rows without the join that childIDs uses, so a row without an object is counted
// too.
uint32_t MKProject::countObjectsIn(MKObjectID parent) const {
    Statement st(connection_.get(), "SELECT COUNT(*) FROM CoreHierarchies WHERE parent_id = ?",
                 {int64_t(parent)});
    return st.step() == SQLITE_ROW ? uint32_t(st.int64(0)) : 0;
}

uint32_t MKProject::countObjectsOfType_in(uint32_t type, MKObjectID parent) const {
    // Without a parent the count covers the whole project, but the join admits only objects that
    // have a place in the hierarchy.
    if (parent == kMKNoObject) {
        Statement st(
            connection_.get(),
            "SELECT COUNT(*) FROM CoreObjects o JOIN CoreHierarchies h ON h.obj_id = o.id WHERE o.type = ?",
            {int64_t(type)});
        return st.step() == SQLITE_ROW ? uint32_t(st.int64(0)) : 0;
    }
    Statement st(connection_.get(),
                 "SELECT COUNT(*) FROM CoreHierarchies h JOIN CoreObjects o ON o.id = h.obj_id "
                 "WHERE h.parent_id = ? AND o.type = ?",
                 {int64_t(parent), int64_t(type)});
    return st.step() == SQLITE_ROW ? uint32_t(st.int64(0)) : 0;
}

// Returns the stored order_id, not a counted position, so gaps in the numbering show through.
// kMKNoObject means the object is not a direct child of this parent.
MKObjectID MKProject::indexOf_in(MKObjectID objectID, MKObjectID parent) const {
    Statement st(connection_.get(), "SELECT order_id FROM CoreHierarchies WHERE obj_id = ? AND parent_id = ?",
                 {int64_t(objectID), int64_t(parent)});
    if (st.step() != SQLITE_ROW) return kMKNoObject;
    return MKObjectID(st.int64(0));
}

MKObjectID MKProject::indexOf(MKObjectID objectID) const {
    Statement st(connection_.get(), "SELECT order_id FROM CoreHierarchies WHERE obj_id = ? LIMIT 1",
                 {int64_t(objectID)});
    if (st.step() != SQLITE_ROW) return kMKNoObject;
    return MKObjectID(st.int64(0));
}

Ref<NSMutableArray> MKProject::allObjects() const {
    Statement st(connection_.get(), "SELECT id, type FROM CoreObjects ORDER BY id");
    if (!st.ok()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        // Each entry is a fixed triple of ID, type name and type code; readers depend on that
        // order.
        uint32_t type = uint32_t(st.int64(1));
        out->addObject(NSArray::arrayWithObjects({boxID(MKObjectID(st.int64(0))).get(),
                                                  NSString::fromUTF8(node_type_name(type)).get(),
                                                  NSNumber::numberWithUnsignedInt(type).get()}));
    }
    logWalkError(rc, st);
    return out;
}

// ---- Ancestors and contexts ----

MKObjectID MKProject::nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
    NSArray *types, MKObjectID objectID, BOOL includeSelf, int32_t *levels, uint32_t *index,
    uint32_t indexType) const {
    // Set first, so that every early return leaves the caller a defined value.
    if (index) *index = kMKNoObject;
    if (objectID == kMKNoObject) {
        if (levels) *levels = -1;
        return kMKNoObject;
    }
    std::vector<uint32_t> codes = typeCodes(types);
    // A hit on the object itself is level 0, and no index is reported since no ancestor was
    // passed.
    if (includeSelf && contains(codes, objectTypeOf(objectID))) {
        if (levels) *levels = 0;
        return objectID;
    }
    Visited visited;
    // The start is entered before the climb, so a cycle that leads back to it ends the loop.
    visited.first(objectID);
    // Levels count steps up: the parent is 1, the grandparent 2.
    int32_t level = 1;
    for (MKObjectID a = IDParentOf(objectID); a != kMKNoObject && visited.first(a);
         a = IDParentOf(a), ++level) {
        uint32_t t = objectTypeOf(a);
        if (contains(codes, t)) {
            if (levels) *levels = level;
            return a;
        }
        // Later ancestors overwrite earlier ones, so the index belongs to the one of `indexType`
        // closest below the hit. Climbing from 9 through 7 and 5, both of that type, to a match at
        // 2 reports the index of 5 and level 3. The match itself has already returned above and
        // never sets it.
        if (index && t == indexType) *index = indexOf(a);
    }
    // Without a hit, an index collected on the way has no meaning and is cleared.
    if (levels) *levels = -1;
    if (index) *index = kMKNoObject;
    return kMKNoObject;
}

// The object itself is not considered; the search starts at its parent.
MKObjectID MKProject::nearestParentOfType_of(uint32_t type, MKObjectID objectID) const {
    Ref<NSArray> types = NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(type).get()});
    return nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(types, objectID, NO,
                                                                                        nullptr, nullptr, 0);
}

MKObjectID MKProject::rootNavigationForObjectID(MKObjectID objectID) const {
    MKObjectID found = kMKNoObject;
    Visited visited;
    // The climb goes on after a hit, so the outermost navigation wins and the object itself may be
    // the answer. With 10 in navigation 8, in window 6, in navigation 3, the result is 3.
    for (MKObjectID a = objectID; a != kMKNoObject && visited.first(a); a = IDParentOf(a))
        if (objectTypeOf(a) == LOGICAL_NAVIGATION) found = a;
    return found;
}

MKObjectID MKProject::rootForProject() const {
    MKObjectID app = nodeApplicationID();
    // Without an application root the property is read from object 1, the ID that nameForObjectID
    // calls "App".
    Ref<NSObject> first = property_of("appFirstWindowID"_ns, app == kMKNoObject ? 1 : app);
    MKObjectID window = idValue(first);
    // A missing or unreadable property becomes 0 in idValue, and the project then has no root to
    // show.
    if (window == 0) return kMKNoObject;
    MKObjectID navigation = rootNavigationForObjectID(window);
    // A first window inside a navigation is replaced by the outermost navigation; one outside any
    // navigation is the root itself.
    return navigation != kMKNoObject ? navigation : window;
}

Ref<NSArray> MKProject::IDRootContexts() const {
    // Built once and then kept. IDContextNodeOf tries the entries in this order, so the order
    // decides if an object lies under more than one of them.
    if (rootContexts_) return rootContexts_;
    MKObjectID layoutRoot = objectOfType(ROOT_CONTAINERS);
    // A root that does not exist keeps its place as a boxed kMKNoObject, so readers must skip that
    // value.
    Ref<NSArray> list = NSArray::arrayWithObjects(
        {boxID(layoutRoot).get(), boxID(nodeTemplatesAnimationsID()).get(),
         boxID(nodeTemplatesViewsID()).get(), boxID(assets_ ? assets_->nodeID() : nodeAssetsID()).get(),
         boxID(nodeGlobalsID()).get()});
    rootContexts_ = list;
    return list;
}

MKObjectID MKProject::IDContextNodeOf(MKObjectID objectID) const {
    // A binding is replaced by its container before the search, so the context found is that of
    // the container.
    if (objectTypeOf(objectID) == BINDING && bindings_) objectID = bindings_->bindingContainer(objectID);
    Ref<NSArray> roots = IDRootContexts();
    for (const Ref<NSObject> &root : *roots) {
        MKObjectID r = idValue(root);
        // Absent roots are skipped. Because is_in includes the container, a root is its own
        // context.
        if (r != kMKNoObject && is_in(objectID, r)) return r;
    }
    return kMKNoObject;
}

MKObjectID MKProject::logicalNode(MKObjectID objectID) const {
    uint32_t type = objectTypeOf(objectID);
    // The type decides who answers: the layout component for the first set, the object itself for
    // the second, and its parent for type 21. A type added to the project needs a case here, or it
    // ends in the logged default.
    switch (type) {
    case 13:
    case 14:
    case 16:
    case 18:
    case 34:
    case 37:
    case 39:
    case 43:
    case 44: return layout_ ? layout_->logicalParent(objectID) : kMKNoObject;
    case 19:
    case 20:
    case 22:
    case 23:
    case 24:
    case 26: return objectID;
    case 21: return IDParentOf(objectID);
    // Type 0 means there is no such object; it is answered quietly, while an unlisted type is
    // logged.
    case 0: return kMKNoObject;
    default:
        pavo::project::systemLog(pavo::objc::format("logicalNode type not found for nodeID %u", objectID));
        return kMKNoObject;
    }
}

// ---- Names and classes ----

Ref<NSString> MKProject::nameForObjectID(MKObjectID objectID) const {
    // Tested before any lookup, so a NAME stored on object 1 is not used.
    if (objectID == 1) return "App"_ns;
    if (objectID == kMKNoObject) return nullptr;
    // Containers get their name from the layout component; only other objects fall through to
    // their own NAME property.
    if (layout_ && layout_->isContainer(objectID)) return layout_->logicalName(objectID);
    return propertyText("NAME", objectID);
}

Ref<NSString> MKProject::nameForNSObjectID(NSNumber *objectID) const {
    return objectID ? nameForObjectID(objectID->unsignedIntValue()) : nullptr;
}

Ref<NSString> MKProject::classForObjectID(MKObjectID objectID) const {
    // An explicit CLASS property wins over the name derived from the type.
    if (Ref<NSString> cls = propertyText("CLASS", objectID)) return cls;
    return NSString::fromUTF8(node_type_name(objectTypeOf(objectID)));
}

Ref<NSMutableArray> MKProject::usedClasses() const {
    // DISTINCT lists a class once however many objects use it. No order is requested, so callers
    // must not rely on one.
    Statement st(
        connection_.get(),
        "SELECT DISTINCT prop_value FROM CoreProperties WHERE prop_key = ? AND prop_value IS NOT NULL",
        {std::string_view("CLASS")});
    if (!st.ok()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        if (Ref<NSString> s = NSString::fromUTF8(st.text(0))) out->addObject(s);
    logWalkError(rc, st);
    return out;
}

// ---- Searches by property value ----

MKObjectID MKProject::findWithKeyValue(std::string_view key, std::string_view value, MKObjectID parent,
                                       bool recursive, std::vector<MKObjectID> &visiting) const {
    // As in objectsOfTypesGrouped, `visiting` is the path down to this parent, so a repeat on it
    // is a cycle and ends this branch without a hit.
    if (std::find(visiting.begin(), visiting.end(), parent) != visiting.end()) return kMKNoObject;
    {
        // Direct children are tried before anything deeper. The block finishes the statement
        // before the recursion, so a deep tree does not keep one open per level.
        Statement st(
            connection_.get(),
            "SELECT h.obj_id FROM CoreHierarchies h JOIN CoreProperties p ON p.obj_id = h.obj_id "
            "JOIN CoreObjects o ON o.id = h.obj_id "
            "WHERE h.parent_id = ? AND p.prop_key = ? AND p.prop_value = ? ORDER BY h.order_id LIMIT 1",
            {int64_t(parent), key, value});
        if (st.step() == SQLITE_ROW) return MKObjectID(st.int64(0));
    }
    visiting.push_back(parent);
    std::vector<MKObjectID> descend;
    // A recursive search enters every child. Otherwise only groups are entered, so members of a
    // group, at any group depth, count as if they lay directly under the parent.
    if (recursive) {
        descend = childIDs(parent);
    } else {
        std::vector<uint32_t> group{GROUP};
        descend = typedIDs(group, parent);
    }
    MKObjectID hit = kMKNoObject;
    for (MKObjectID child : descend) {
        hit = findWithKeyValue(key, value, child, recursive, visiting);
        // The descent is depth first: a hit deep under the first child beats a shallower one under
        // the second. Leaving by `break` rather than `return` still takes the parent off the path
        // below.
        if (hit != kMKNoObject) break;
    }
    visiting.pop_back();
    return hit;
}

MKObjectID MKProject::IDObjectWithKey_value_in_recursive(NSString *key, NSString *value, MKObjectID parent,
                                                         BOOL recursive) const {
    if (!key || !value) return kMKNoObject;
    // Without a parent the property table alone is searched: `recursive` has no effect, objects
    // outside the hierarchy are found too, and the lowest ID wins.
    if (parent == kMKNoObject) {
        Statement st(
            connection_.get(),
            "SELECT obj_id FROM CoreProperties WHERE prop_key = ? AND prop_value = ? ORDER BY obj_id LIMIT 1",
            {std::string_view(key->utf8()), std::string_view(value->utf8())});
        if (st.step() != SQLITE_ROW) return kMKNoObject;
        return MKObjectID(st.int64(0));
    }
    std::vector<MKObjectID> visiting;
    return findWithKeyValue(key->utf8(), value->utf8(), parent, recursive, visiting);
}

MKObjectID MKProject::IDObjectWithName_in_recursive(NSString *name, MKObjectID parent, BOOL recursive) const {
    return IDObjectWithKey_value_in_recursive("NAME"_ns, name, parent, recursive);
}

// Unlike the search for a single object, this one takes only direct children of the parent and
// does not look into groups.
Ref<NSMutableArray> MKProject::IDsForObjectsWithKey_value_in_onlyID(NSString *key, NSString *value,
                                                                    MKObjectID parent, BOOL onlyID) const {
    if (!key || !value) return nullptr;
    std::vector<MKObjectID> ids;
    {
        std::string_view k = key->utf8(), v = value->utf8();
        std::unique_ptr<Statement> st;
        if (parent == kMKNoObject)
            st = std::make_unique<Statement>(
                connection_.get(),
                "SELECT obj_id FROM CoreProperties WHERE prop_key = ? AND prop_value = ? ORDER BY obj_id",
                std::initializer_list<Param>{k, v});
        else
            st = std::make_unique<Statement>(
                connection_.get(),
                "SELECT h.obj_id FROM CoreHierarchies h JOIN CoreProperties p ON p.obj_id = h.obj_id "
                "WHERE h.parent_id = ? AND p.prop_key = ? AND p.prop_value = ? ORDER BY h.order_id",
                std::initializer_list<Param>{int64_t(parent), k, v});
        if (!st->ok()) return nullptr;
        int rc;
        while ((rc = st->step()) == SQLITE_ROW)
            ids.push_back(MKObjectID(st->int64(0)));
        logWalkError(rc, *st);
    }
    if (onlyID) return boxAll(ids);
    Ref<NSMutableArray> out = NSMutableArray::array();
    // These dictionaries carry the ID as well, so a caller can tell which object each belongs to.
    for (MKObjectID id : ids)
        if (Ref<NSMutableDictionary> d = propertiesOf_addID(id, YES)) out->addObject(d);
    return out;
}

// The kind of result depends on the number of matches: nil for none, a number for one, an array of
// numbers for more. Callers must test the class before using it.
Ref<NSObject> MKProject::IDObjectsWithKeyValues_in_limit(NSDictionary *pairs, MKObjectID parent,
                                                         uint32_t limit) const {
    if (!pairs) return nullptr;
    Ref<NSArray> keys = pairs->allKeys();
    std::vector<MKObjectID> matches;
    for (MKObjectID child : childIDs(parent)) {
        Ref<NSDictionary> values = propertiesForKeys_forObjectID(keys, child);
        bool match = true;
        // Every pair must match, and only text equals text: a wanted value that is a number never
        // matches. An empty dictionary has no pair to fail, so each direct child matches.
        for (const auto &[key, wanted] : *pairs) {
            NSObject *have = values->objectForKey(key);
            auto *haveText = dynamic_cast<NSString *>(have);
            auto *wantedText = dynamic_cast<NSString *>(wanted.get());
            if (!haveText || !wantedText || !haveText->isEqualToString(wantedText)) {
                match = false;
                break;
            }
        }
        if (!match) continue;
        matches.push_back(child);
        // A limit of 0 means no limit. With 1 the search stops at the first match, so the result
        // is a number or nil, never an array.
        if (limit != 0 && matches.size() >= limit) break;
    }
    if (matches.empty()) return nullptr;
    if (matches.size() == 1) return boxID(matches[0]);
    return boxAll(matches);
}

// Searches the whole project wherever the object lies; of several matches the lowest ID is
// returned.
MKObjectID MKProject::IDObjectOfType_withValue_of(uint32_t type, NSString *value, NSString *key) const {
    if (!value || !key || type == kMKNoObject) return kMKNoObject;
    Statement st(connection_.get(),
                 "SELECT o.id FROM CoreObjects o JOIN CoreProperties p ON p.obj_id = o.id "
                 "WHERE o.type = ? AND p.prop_key = ? AND p.prop_value = ? ORDER BY o.id LIMIT 1",
                 {int64_t(type), std::string_view(key->utf8()), std::string_view(value->utf8())});
    if (st.step() != SQLITE_ROW) return kMKNoObject;
    return MKObjectID(st.int64(0));
}

Ref<NSMutableArray> MKProject::objectIDsOfTypes_withProperty_value_searchMode(NSArray *types, NSString *key,
                                                                              NSString *value,
                                                                              uint32_t mode) const {
    // Mode 0 wants the exact value, mode 1 a value that starts with the text, and any other mode
    // one that contains it. SQLite's LIKE ignores ASCII case by default, so "ab" finds "ABc" in
    // mode 1 but not in mode 0.
    if (!key || !value) return nullptr;
    std::vector<uint32_t> codes = typeCodes(types);
    // No usable type means nothing can match, which is an empty array; nil is kept for a missing
    // key or value and for a failed query.
    if (codes.empty()) return NSMutableArray::array();
    // The value stays a parameter; the pattern modes add their wildcards around it.
    const char *match = mode == 0   ? "p.prop_value = ?"
                        : mode == 1 ? "p.prop_value LIKE (? || '%')"
                                    : "p.prop_value LIKE ('%' || ? || '%')";
    std::string sql =
        "SELECT o.id FROM CoreObjects o JOIN CoreProperties p ON p.obj_id = o.id WHERE o.type IN (" +
        placeholders(codes.size()) + ") AND p.prop_key = ? AND " + match + " ORDER BY o.id";
    Statement st(connection_.get(), sql);
    // The binding order follows the text: all types, then the key, then the value. With two types
    // the key is parameter 3 and the value 4.
    int index = 1;
    for (uint32_t t : codes)
        st.bind(index++, int64_t(t));
    st.bind(index++, std::string_view(key->utf8()));
    st.bind(index++, std::string_view(value->utf8()));
    if (!st.ok()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out->addObject(boxID(MKObjectID(st.int64(0))));
    logWalkError(rc, st);
    return out;
}

Ref<NSMutableArray> MKProject::objectIDsOfType_withProperty_value_searchMode(uint32_t type, NSString *key,
                                                                             NSString *value,
                                                                             uint32_t mode) const {
    Ref<NSArray> types = NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(type).get()});
    return objectIDsOfTypes_withProperty_value_searchMode(types, key, value, mode);
}

// Joins the items with commas and adds no parentheses: 3 and "it's" give 3,'it''s'. An empty list
// gives an empty text, a nil list nil.
Ref<NSString> MKProject::sqlStringFromArray(NSArray *list) {
    if (!list) return nullptr;
    std::string out;
    for (const Ref<NSObject> &item : *list) {
        if (!out.empty()) out += ",";
        if (auto *n = dynamic_cast<NSNumber *>(item.get())) {
            // A number that is alone in the list is quoted, so [3] gives '3', while [3, 4] gives
            // 3,4.
            out += list->count() == 1 ? "'" + n->description()->utf8() + "'" : n->description()->utf8();
        } else {
            std::string text = pavo::objc::describe(item);
            // Quotes inside the text are doubled, as SQL requires within a literal; a single one
            // would end it early.
            std::string quoted;
            for (char c : text)
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            out += "'" + quoted + "'";
        }
    }
    return NSString::fromUTF8(out);
}

// ---- Walking ----

Ref<NSMutableArray> MKProject::flatObjectsIn_ignore(MKObjectID objectID, NSArray *ignoreTypes) const {
    // The object itself heads the result, unless its type is ignored.
    return walkInObjectID_ignoreTypes_recursive(objectID, ignoreTypes, YES);
}

Ref<NSMutableArray> MKProject::walkInObjectID_ignoreTypes_recursive(MKObjectID objectID, NSArray *ignoreTypes,
                                                                    BOOL recursive) const {
    // Pre-order: each object once, before its subtree; ignored objects are left
    // out but their subtrees are walked.
    std::vector<uint32_t> ignore = typeCodes(ignoreTypes);
    Ref<NSMutableArray> out = NSMutableArray::array();
    Visited visited;
    // The flag says whether an entry's children are to be walked. It is true for the start, so a
    // walk that is not recursive still yields the object and its direct children.
    std::vector<std::pair<MKObjectID, bool>> stack{{objectID, true}};
    while (!stack.empty()) {
        auto [id, descend] = stack.back();
        stack.pop_back();
        // Marked when taken off the stack, so an object that was pushed twice is listed only at
        // its first turn.
        if (!visited.first(id)) continue;
        if (!contains(ignore, objectTypeOf(id))) out->addObject(boxID(id));
        if (!descend) continue;
        std::vector<MKObjectID> children = childIDs(id);
        // Pushed in reverse because the stack hands back the last entry first: children 4, 5 go on
        // as 5, 4, so 4 and its whole subtree come before 5.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, bool(recursive)});
    }
    return out;
}
