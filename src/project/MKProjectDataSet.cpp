/*
 * Stores table cells in CoreTableDataValues, builds non-visual project objects by ID, and lists
 * the data sets an object can bind to. Cell writes delete first and insert after, and the counts
 * come from the highest stored row or column, so a table has no stored size of its own. The
 * factory looks in the project cache first, then picks a construction path from the stored class
 * and object type, caches the result and hands out its data set if it carries one. Discovery
 * gathers candidate IDs through the hierarchy, filters them by class and returns parallel name and
 * ID arrays.
 */
#include "project/MKProjectDataSet.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/Protocol.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectLayout.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <vector>

PAVO_OBJC_REGISTER(MKProjectDataSet)

using pavo::project::Statement;

void MKProjectDataSet::registerClass(pavo::objc::ClassBuilder<MKProjectDataSet> &b) {
    // The selector strings are what callers outside this class send, so each must keep as many
    // colons as its member function has parameters. dataSetForObj is static and therefore goes in
    // as a class method.
    b.method("newDataTable", &MKProjectDataSet::newDataTable)
        .method("valueIn:atRow:col:", &MKProjectDataSet::valueIn_atRow_col)
        .method("setValue:atRow:col:of:", &MKProjectDataSet::setValue_atRow_col_of)
        .method("deleteValueAtRow:col:of:", &MKProjectDataSet::deleteValueAtRow_col_of)
        .method("setColumnName:col:of:", &MKProjectDataSet::setColumnName_col_of)
        .method("columnNameIn:col:", &MKProjectDataSet::columnNameIn_col)
        .method("countColumnsIn:", &MKProjectDataSet::countColumnsIn)
        .method("countRowsIn:", &MKProjectDataSet::countRowsIn)
        .method("countRowsInColumn:of:", &MKProjectDataSet::countRowsInColumn_of)
        .method("dataSetFromTableID:", &MKProjectDataSet::dataSetFromTableID)
        .method("objectWithID:", &MKProjectDataSet::objectWithID)
        .method("objectWithID:useCache:", &MKProjectDataSet::objectWithID_useCache)
        .classMethod("dataSetForObj:", &MKProjectDataSet::dataSetForObj)
        .method("reloadPropertiesForObjectWithID:", &MKProjectDataSet::reloadPropertiesForObjectWithID)
        .method("dataSetsWithinParentID:includeGlobals:",
                &MKProjectDataSet::dataSetsWithinParentID_includeGlobals)
        .method("dataSetsPropertiesForObjectID:includeGlobals:",
                &MKProjectDataSet::dataSetsPropertiesForObjectID_includeGlobals)
        .method("dataSetsPropertiesWithinParentID:includeBuiltIn:includeGlobals:",
                &MKProjectDataSet::dataSetsPropertiesWithinParentID_includeBuiltIn_includeGlobals);
}

// Letters are digits of a base 26 without a zero, hence the subtraction of 1 before each remainder
// and division. Column 27 starts as n = 28: 27 % 26 gives "B", n becomes 1 and gives "A", so the
// result is "AB"; column 701 is "ZZ" and 702 is "AAA". The 64-bit n keeps the + 1 from wrapping at
// the largest column.
std::string column_letter_name(uint32_t column) {
    std::string letters;
    uint64_t n = uint64_t(column) + 1;
    while (n > 0) {
        letters.insert(letters.begin(), char('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return letters;
}

namespace {
// Looked up by name on each call because the class lives in a higher layer; the callers here test
// the result for null before using it.
Class dataSetClass() {
    return pavo::objc::classNamed("PAVODataSet");
}

bool isDataSet(NSObject *object) {
    Class cls = dataSetClass();
    return object && cls && object->isKindOfClass(cls);
}

// A null class, or a protocol name that is not registered, counts as not conforming, so callers
// may pass the result of storedClass unchecked.
bool classConforms(Class cls, const char *protocol) {
    Protocol *p = pavo::objc::protocolNamed(protocol);
    return cls && p && cls->conformsToProtocol(p);
}

Ref<NSObject> allocate(Class cls) {
    // Only allocates, with a nil runtime; the caller still has to send the initializer that fits
    // the class.
    return pavo::objc::send<Ref<NSObject>>(cls, SEL("allocWithRuntime:"), static_cast<NSObject *>(nullptr));
}

// Highest value of `column` + 1 for the table's cells matching the filter; 4294967295 on failure.
uint32_t highest(MKProject *p, const char *sql, std::initializer_list<pavo::project::Param> params) {
    if (!p) return 0xFFFFFFFFu;
    Statement st(p->connection(), sql, params);
    if (!st.ok()) return 0xFFFFFFFFu;
    int rc = st.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? 0 : 0xFFFFFFFFu;
    // MAX over no matching rows still yields one row, holding NULL, so an empty table is
    // recognized here and counts as 0.
    if (st.isNull(0)) return 0;
    int64_t top = st.int64(0);
    // Positions start at 0, so a highest index of 4 means a count of 5, even if the cells below it
    // are missing. A negative maximum, as when only row -1 would match, counts as 0.
    return top < 0 ? 0 : uint32_t(top + 1);
}
} // namespace

MKObjectID MKProjectDataSet::newDataTable() {
    Ref<MKProject> p = project();
    // With kMKNoObject for both parent and index, addObject_type_to_at_properties skips the
    // hierarchy insert, so the table exists as an object without a place in the tree. It also gets
    // no name.
    return p ? p->addObject_type_to_at_properties(nullptr, DATA_TABLE, kMKNoObject, kMKNoObject, nullptr)
             : kMKNoObject;
}

Ref<NSString> MKProjectDataSet::valueIn_atRow_col(MKObjectID table, int32_t row, int32_t col) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    return p->sqlite_query_text(
        "SELECT value FROM CoreTableDataValues WHERE obj_id = ? AND row = ? AND col = ?",
        {int64_t(table), int64_t(row), int64_t(col)});
}

BOOL MKProjectDataSet::setValue_atRow_col_of(NSObject *value, int32_t row, int32_t col, MKObjectID table) {
    Ref<MKProject> p = project();
    if (!p) return NO;
    // The old cell goes first in every case, so writing nil, an empty string or a value without a
    // text form amounts to deleting the cell. deleteValueAtRow_col_of relies on this.
    p->sqlExecute("DELETE FROM CoreTableDataValues WHERE obj_id = ? AND row = ? AND col = ?",
                  {int64_t(table), int64_t(row), int64_t(col)});
    Ref<NSObject> text(value);
    // Values that are not strings, such as numbers, are stored through their stringValue. If that
    // raises, text becomes nil and the cell stays cleared.
    if (value && !dynamic_cast<NSString *>(value) && value->respondsToSelector(SEL("stringValue"))) {
        try {
            text = pavo::objc::send<Ref<NSObject>>(value, SEL("stringValue"));
        } catch (const NSException &) {
            text = nullptr;
        }
    }
    auto *s = dynamic_cast<NSString *>(text.get());
    // Empty text is not stored: a missing row stands for an empty cell, which keeps such cells out
    // of the MAX counts. Clearing is a success, hence YES.
    if (!s || s->utf8().empty()) return YES;
    // Straight on the connection: the insert is not counted as an edit.
    Statement st(p->connection(),
                 "INSERT INTO CoreTableDataValues (obj_id, row, col, value) VALUES (?, ?, ?, ?)",
                 {int64_t(table), int64_t(row), int64_t(col), std::string_view(s->utf8())});
    if (!st.ok()) return NO;
    st.step();
    return YES;
}

Ref<NSString> MKProjectDataSet::columnNameIn_col(MKObjectID table, int32_t col) const {
    // Row -1 holds the column names. Without a stored one the letters stand in, so column 2 reads
    // "C"; a negative column is treated as column 0 and reads "A".
    if (Ref<NSString> name = valueIn_atRow_col(table, -1, col)) return name;
    return NSString::fromUTF8(column_letter_name(col < 0 ? 0 : uint32_t(col)));
}

uint32_t MKProjectDataSet::countColumnsIn(MKObjectID table) const {
    // Row -1 is not filtered out here, so a column that has a name but no cells still counts. A
    // table with just a name in column 3 has 4 columns and, by countRowsIn, 0 rows.
    return highest(project().get(), "SELECT MAX(col) FROM CoreTableDataValues WHERE obj_id = ?",
                   {int64_t(table)});
}

uint32_t MKProjectDataSet::countRowsIn(MKObjectID table) const {
    return highest(project().get(), "SELECT MAX(row) FROM CoreTableDataValues WHERE obj_id = ? AND row >= 0",
                   {int64_t(table)});
}

uint32_t MKProjectDataSet::countRowsInColumn_of(int32_t col, MKObjectID table) const {
    return highest(project().get(),
                   "SELECT MAX(row) FROM CoreTableDataValues WHERE obj_id = ? AND col = ? AND row >= 0",
                   {int64_t(table), int64_t(col)});
}

Ref<NSObject> MKProjectDataSet::dataSetFromTableID(MKObjectID table) const {
    Ref<MKProject> p = project();
    if (!p || !p->exists(table)) return nullptr;
    // The grid is created at its final size, so both counts must be known before any cell is read.
    // Either one may be the failure mark 4294967295, which must not reach the initializer as a
    // size.
    uint32_t rows = countRowsIn(table), cols = countColumnsIn(table);
    Class cls = pavo::objc::classNamed("PAVOInMemoryDataSet");
    if (!cls || rows == 0xFFFFFFFFu || cols == 0xFFFFFFFFu) return nullptr;
    Ref<NSObject> grid = pavo::objc::send<Ref<NSObject>>(allocate(cls).get(), SEL("initWithNRows:columns:"),
                                                         NSInteger(rows), NSInteger(cols));
    if (!grid) return nullptr;
    Statement st(p->connection(), "SELECT row, col, value FROM CoreTableDataValues WHERE obj_id = ?",
                 {int64_t(table)});
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (st.isNull(2)) continue;
        int64_t row = st.int64(0), col = st.int64(1);
        // Rows below -1 and negative columns have no place in the grid. Row -1 passes because it
        // carries the column names.
        if (col < 0 || row < -1) continue;
        Ref<NSString> value = NSString::fromUTF8(st.text(2));
        if (row == -1)
            pavo::objc::send(grid.get(), SEL("setColumnName:forColumn:"),
                             static_cast<NSObject *>(value.get()), NSInteger(col));
        else
            pavo::objc::send(grid.get(), SEL("setValue:forRow:column:"), static_cast<NSObject *>(value.get()),
                             NSInteger(row), NSInteger(col));
    }
    // The loop also ends on an error. A partly filled grid is dropped then, so a caller gets the
    // whole table or nil.
    if (rc != SQLITE_DONE) {
        pavo::project::systemLog(sqlite3_errmsg(p->db()));
        return nullptr;
    }
    return grid;
}

Ref<NSObject> MKProjectDataSet::dataSetForObj(NSObject *object) {
    if (!object || isDataSet(object)) return Ref<NSObject>(object);
    // An object that answers nil for its data set falls through and is returned itself, as is one
    // without the selector.
    if (object->respondsToSelector(SEL("dataSet")))
        if (Ref<NSObject> set = pavo::objc::send<Ref<NSObject>>(object, SEL("dataSet"))) return set;
    return Ref<NSObject>(object);
}

Ref<NSObject> MKProjectDataSet::objectWithID_useCache(MKObjectID objectID, BOOL useCache) {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // A cached object is handed out again with its runtime cleared, so it does not keep the one it
    // was last used with. Passing NO skips this lookup, but the new object is still added to the
    // cache below.
    if (useCache)
        if (NSObject *cached = p->cache()->objectByID(objectID)) {
            if (cached->respondsToSelector(SEL("setRuntime:")))
                pavo::objc::send(cached, SEL("setRuntime:"), static_cast<NSObject *>(nullptr));
            return dataSetForObj(cached);
        }
    Ref<NSString> name = p->classForObjectID(objectID);
    Class cls = name ? pavo::objc::classNamed(name->utf8()) : nullptr;
    // A name that resolves to a metaclass cannot be instantiated as an object and is treated like
    // an unknown class.
    if (cls && cls->isMetaClass()) cls = nullptr;
    uint32_t type = p->objectTypeOf(objectID);
    Ref<NSObject> object;
    Class dataSet = dataSetClass();
    // The order of the branches decides: a data set class wins over the parent protocol and over
    // the object type. It receives project and ID in its initializer, while the other classes get
    // a plain init and their stored properties afterwards.
    if (cls && dataSet && cls->isSubclassOfClass(dataSet)) {
        if (Ref<NSObject> a = allocate(cls))
            object = pavo::objc::send<Ref<NSObject>>(a.get(), SEL("initWithProject:objectID:"),
                                                     static_cast<NSObject *>(p.get()), uint32_t(objectID));
    } else if (cls && classConforms(cls, "PAVODataSetParentProtocol")) {
        if (Ref<NSObject> a = allocate(cls)) object = a->init();
        if (object) {
            // The project is set before the stored values, so setters run by setProjectValues can
            // already find it.
            pavo::objc::send(object.get(), SEL("setProject:"), static_cast<NSObject *>(p.get()));
            pavo::project::setProjectValues(object, p->propertiesOf_addID(objectID, NO), p);
        }
    } else if (type == ROOT_ASSETS) {
        if (Class assets = pavo::objc::classNamed("PAVOAssetsDataSet"))
            if (Ref<NSObject> a = allocate(assets))
                object = pavo::objc::send<Ref<NSObject>>(a.get(), SEL("initWithProject:"),
                                                         static_cast<NSObject *>(p.get()));
    } else if (type == NAVIGATION_VARIANT) {
        object = p->controls()->newInstanceOf_runtime(objectID, nullptr);
    } else if (cls && (type == GESTURE_RECOGNIZER || type == GENERIC_OBJECT)) {
        if (Ref<NSObject> a = allocate(cls)) object = a->init();
        if (object) pavo::project::setProjectValues(object, p->propertiesOf_addID(objectID, NO), p);
    }
    if (!object) return nullptr;
    // The ID is attached and the object cached before it is unwrapped. The cache therefore holds
    // the owner, for example a connector, while the caller gets its data set; a later cache hit
    // unwraps it the same way.
    pavo::bridge::setObjectIDOf(object, objectID);
    p->cache()->addObject_withID(object, objectID);
    return dataSetForObj(object);
}

void MKProjectDataSet::reloadPropertiesForObjectWithID(MKObjectID objectID) {
    Ref<MKProject> p = project();
    // Only an object already in the cache is refreshed. One that was never made needs nothing, as
    // objectWithID reads the current properties when it builds it.
    NSObject *cached = p ? p->cache()->objectByID(objectID) : nullptr;
    if (!cached) return;
    pavo::project::setProjectValues(cached, p->propertiesOf_addID(objectID, NO), p);
    // The flag is reset after the new values are in place, and only on an object that is itself a
    // data set.
    if (isDataSet(cached) && cached->respondsToSelector(SEL("resetRunOnceFlag")))
        pavo::objc::send(cached, SEL("resetRunOnceFlag"));
}

namespace {
Ref<NSMutableArray> ofTypes(const MKProject *p, std::initializer_list<uint32_t> types, MKObjectID parent,
                            uint32_t mode) {
    // The types are boxed because the query method takes an array of numbers. A nil answer becomes
    // an empty array, so callers can append and count without a check.
    Ref<NSMutableArray> codes = NSMutableArray::array();
    for (uint32_t t : types)
        codes->addObject(NSNumber::numberWithUnsignedInt(t));
    Ref<NSMutableArray> ids = p->objectsOfTypes_withParentID_recursiveType(codes, parent, mode);
    return ids ? ids : NSMutableArray::array();
}

void appendAll(NSMutableArray *to, NSArray *from) {
    for (NSUInteger i = 0; from && i < from->count(); ++i)
        to->addObject(from->objectAtIndex(i));
}

// An element that is not a number reads as kMKNoObject.
MKObjectID idAt(NSArray *ids, NSUInteger i) {
    auto *n = dynamic_cast<NSNumber *>(ids->objectAtIndex(i));
    return n ? n->unsignedIntValue() : kMKNoObject;
}

bool holds(const std::vector<MKObjectID> &ids, MKObjectID id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The ancestors of an object, nearest first; a cycle in the stored tree ends the walk.
std::vector<MKObjectID> ancestorsOf(const MKProject *p, MKObjectID objectID) {
    std::vector<MKObjectID> out;
    for (MKObjectID up = p->IDParentOf(objectID); up != kMKNoObject && up != objectID && !holds(out, up);
         up = p->IDParentOf(up))
        out.push_back(up);
    return out;
}

// Reads the CLASS property directly and answers null for a missing name, an unknown class or a
// metaclass. Nothing is instantiated, so discovery can classify objects without filling the cache.
Class storedClass(const MKProject *p, MKObjectID objectID) {
    Ref<NSString> name = p->propertyText("CLASS", objectID);
    Class cls = name ? pavo::objc::classNamed(name->utf8()) : nullptr;
    return cls && !cls->isMetaClass() ? cls : nullptr;
}

bool isDataSetClass(Class cls) {
    Class base = dataSetClass();
    return cls && base && cls->isSubclassOfClass(base);
}
} // namespace

Ref<NSMutableArray> MKProjectDataSet::dataSetsWithinParentID_includeGlobals(MKObjectID parent,
                                                                            BOOL includeGlobals) const {
    Ref<MKProject> p = project();
    if (!p) return NSMutableArray::array();
    Ref<NSMutableArray> out = ofTypes(p, {GENERIC_OBJECT, GENERIC_CHILD}, parent, 1);
    // The walk stops at the first enclosing custom view or window variant because the recursive
    // call continues outward from there. For an object in view B inside window A, B is found here
    // and A by the call for B; without the break A would be added twice. The call passes NO so
    // that the globals are appended once, at the outermost level.
    for (MKObjectID up : ancestorsOf(p, parent)) {
        uint32_t type = p->objectTypeOf(up);
        if (type != CUSTOM_VIEW && type != WINDOW_VARIANT) continue;
        appendAll(out, dataSetsWithinParentID_includeGlobals(up, NO));
        break;
    }
    if (includeGlobals) {
        appendAll(out, ofTypes(p, {GENERIC_OBJECT, GENERIC_CHILD}, p->nodeGlobalsID(), 2));
        appendAll(out, ofTypes(p, {GENERIC_OBJECT, GENERIC_CHILD}, p->nodeAssetsID(), 2));
        appendAll(out, ofTypes(p, {NAVIGATION_VARIANT}, kMKNoObject, 0));
    }
    return out;
}

Ref<NSDictionary> MKProjectDataSet::dataSetsPropertiesForObjectID_includeGlobals(MKObjectID objectID,
                                                                                 BOOL includeGlobals) const {
    return dataSetsProperties(objectID, YES, kMKNoObject, includeGlobals);
}

Ref<NSDictionary> MKProjectDataSet::dataSetsPropertiesWithinParentID_includeBuiltIn_includeGlobals(
    MKObjectID parent, BOOL includeBuiltIn, BOOL includeGlobals) const {
    // The first entry is either 0, shown as "Built-In", or kMKNoObject, shown as "None"; the list
    // never starts with both.
    return dataSetsProperties(parent, NO, includeBuiltIn ? 0 : kMKNoObject, includeGlobals);
}

Ref<NSDictionary> MKProjectDataSet::dataSetsProperties(MKObjectID objectID, BOOL walkAncestors,
                                                       MKObjectID first, BOOL includeGlobals) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    std::vector<MKObjectID> ids{first};
    MKObjectID assets = p->objectOfType(ROOT_ASSETS);
    // The assets entry is offered only when the assets root has children.
    if (assets != kMKNoObject && p->countObjectsIn(assets) > 0) ids.push_back(assets);

    std::vector<MKObjectID> candidates;
    Ref<NSMutableArray> own = dataSetsWithinParentID_includeGlobals(objectID, includeGlobals);
    for (NSUInteger i = 0; i < own->count(); ++i)
        candidates.push_back(idAt(own, i));
    if (walkAncestors) {
        // The layout root ends the climb, so neither it nor anything above it contributes here.
        // Candidates from ancestors are added once, after the object's own, which keeps the
        // nearest ones first.
        MKObjectID layoutRoot = p->layout()->nodeID();
        for (MKObjectID up : ancestorsOf(p, objectID)) {
            if (up == layoutRoot) break;
            Ref<NSMutableArray> more = dataSetsWithinParentID_includeGlobals(up, NO);
            for (NSUInteger i = 0; i < more->count(); ++i)
                if (!holds(candidates, idAt(more, i))) candidates.push_back(idAt(more, i));
        }
    }

    // A data set is listed itself. A class conforming to the parent protocol is replaced by its
    // data set children, and a navigation variant must conform to the data set protocol. The holds
    // checks are needed because the candidate list may repeat IDs.
    for (MKObjectID c : candidates) {
        Class cls = storedClass(p, c);
        if (isDataSetClass(cls)) {
            if (!holds(ids, c)) ids.push_back(c);
        } else if (classConforms(cls, "PAVODataSetParentProtocol")) {
            Ref<NSMutableArray> children = dataSetsWithinParentID_includeGlobals(c, NO);
            for (NSUInteger i = 0; i < children->count(); ++i) {
                MKObjectID d = idAt(children, i);
                if (isDataSetClass(storedClass(p, d)) && !holds(ids, d)) ids.push_back(d);
            }
        } else if (p->objectTypeOf(c) == NAVIGATION_VARIANT && classConforms(cls, "PAVODataSetProtocol")) {
            if (!holds(ids, c)) ids.push_back(c);
        }
    }

    // Names and numbers are filled in step, so index i in one array belongs to index i in the
    // other. This is why a missing name still adds an empty string.
    Ref<NSMutableArray> names = NSMutableArray::array(), numbers = NSMutableArray::array();
    for (MKObjectID id : ids) {
        Ref<NSString> name;
        // The special values are tested before the database is asked, as kMKNoObject and 0 get
        // fixed labels. A child is labelled with its parent's name too, such as "Connector.Items",
        // since its own name alone may be ambiguous.
        if (id == kMKNoObject)
            name = "None"_ns;
        else if (id == 0)
            name = "Built-In"_ns;
        else if (id == assets)
            name = "Assets"_ns;
        else if (p->objectTypeOf(id) == GENERIC_CHILD)
            name = NSString::stringWithFormat("%@.%@", p->nameForObjectID(p->IDParentOf(id)).get(),
                                              p->nameForObjectID(id).get());
        else
            name = p->nameForObjectID(id);
        names->addObject(name ? Ref<NSObject>(name) : Ref<NSObject>(NSString::string()));
        numbers->addObject(NSNumber::numberWithUnsignedInt(id));
    }
    return NSDictionary::dictionaryWithPairs(
        {{"Names"_ns.get(), names.get()}, {"IDs"_ns.get(), numbers.get()}});
}
