// The write side of the project: adding, placing, moving, renaming and
// deleting design objects with sibling positions kept contiguous, names chosen
// and validated within their scope, saving under a new location, transactions
// and maintenance. Every write goes through sqlExecute with bound values, so it
// counts in `counter` and `internalVersion`.
#include "project/MKProject.h"

#include "kit/NSString_PAVOKit.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/format.h"
#include "project/MKProjectAnimation.h"
#include "project/MKProjectAssets.h"
#include "project/MKProjectBinding.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectLayout.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unordered_set>

#include <unistd.h>

namespace fs = std::filesystem;
using pavo::project::Blob;
using pavo::project::Statement;

namespace {
// The numbered-name form comes from the application's strings; a form that
// cannot be applied to a text and a number, or that gives the same name for
// two numbers, would never find a free name, so the plain form stands in.
constexpr const char *kNumberedNameFallback = "%@%d";

// The format may come from a translation, so a failure while applying it is caught and reported as
// nil instead of ending the caller's operation.
Ref<NSString> numberedName(NSString *format, NSString *stem, unsigned n) {
    try {
        return NSString::stringWithFormatValues(
            format, {pavo::objc::Value(Ref<NSObject>(stem)), pavo::objc::Value(int(n))});
    } catch (...) {
        return nullptr;
    }
}

// Tries the localized form with 1 and 2 before trusting it. A form without a number gives the same
// text twice and is replaced by "%@%d", which turns "Button" into "Button1" and "Button2".
Ref<NSString> numberedNameFormat(NSString *stem) {
    Ref<NSString> fallback = NSString::fromUTF8(kNumberedNameFallback);
    Ref<NSString> format = NSBundle::mainBundle()->localizedStringForKey_value_table(
        "NewObject_DefaultName"_ns, fallback, nullptr);
    Ref<NSString> one = numberedName(format, stem, 1), two = numberedName(format, stem, 2);
    if (!one || !two || one->isEqual(two.get())) return fallback;
    return format;
}

// Splits at the last dot and keeps the dot in the extension, so stem + extension always rebuilds
// the name. "photo.tar.gz" gives "photo.tar" and ".gz"; ".hidden" has its only dot at position 0
// and stays whole.
void splitExtension(const std::string &name, std::string &stem, std::string &extension) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        extension.clear();
    } else {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
}

// Decides which naming rules apply: raw imports are compared by file name among their siblings,
// other objects by NAME across scopes. A missing property means no.
bool isRawImport(const MKProject *project, MKObjectID objectID) {
    Ref<NSString> raw = project->propertyText("RAWIMPORT", objectID);
    return raw && raw->boolValue();
}

// A folder name is one path component: it may not climb or split.
bool isSafeComponent(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Object type numbers at which rootScopeForParent stops climbing; names are checked for uniqueness
// directly under such an object.
constexpr uint32_t kScopeRoots[] = {2, 4, 5, 6, 12, 13, 14, 15, 16, 37, 39, 43};
} // namespace

// ---- Objects and hierarchy ----

MKObjectID MKProject::addObject_type_to_at_properties(NSString *name, uint32_t type, MKObjectID parent,
                                                      MKObjectID index, NSDictionary *properties) {
    // The row ID of the new CoreObjects row becomes the object's ID, so this insert has to come
    // before the writes that refer to it.
    int64_t row = sqlInsert("INSERT INTO CoreObjects (type) VALUES (?)", {int64_t(type)});
    if (row <= 0) return kMKNoObject;
    MKObjectID id = MKObjectID(row);
    bool named = false;
    if (name) {
        if (sqlExecute("INSERT INTO CoreProperties (obj_id, prop_key, prop_value) VALUES (?, ?, ?)",
                       {int64_t(id), std::string_view("NAME"), std::string_view(name->utf8())}) != 0)
            return kMKNoObject;
        named = true;
    }
    if (properties) {
        // Works on a copy so the caller's dictionary is not changed. NAME is dropped from it when
        // a name was passed, because the explicit argument wins and is already stored.
        Ref<NSMutableDictionary> copy = NSMutableDictionary::dictionaryWithDictionary(properties);
        if (named) copy->removeObjectForKey("NAME"_ns);
        setPropertiesForObjectID_properties(id, copy);
    }
    // Both values at kMKNoObject mean an object outside the tree, as newDataTable wants. A parent
    // with index kMKNoObject appends at the end.
    if (!(parent == kMKNoObject && index == kMKNoObject))
        if (insertObjectIntoParentID_objectID_atIndex(parent, id, index) == kMKNoObject) return kMKNoObject;
    return id;
}

// Moves the siblings from position `from` on by delta: -1 closes the gap an object left, +1 opens
// one for an arrival. The object named by `except` keeps its position, so the shift can run after
// that object's own row is inserted.
void MKProject::shiftOrders(MKObjectID parent, uint32_t from, int delta, MKObjectID except) {
    sqlExecute("UPDATE CoreHierarchies SET order_id = order_id + ? WHERE parent_id = ? AND order_id >= ? AND "
               "obj_id != ?",
               {int64_t(delta), int64_t(parent), int64_t(from), int64_t(except)});
}

MKObjectID MKProject::insertObjectIntoParentID_objectID_atIndex(MKObjectID parent, MKObjectID objectID,
                                                                MKObjectID index) {
    // One parent per object: the hierarchy table does not enforce it.
    MKObjectID oldParent = kMKNoObject;
    uint32_t oldIndex = 0;
    if (hierarchyRow(objectID, oldParent, oldIndex)) return kMKNoObject;
    bool atEnd = index == kMKNoObject;
    // Positions run from 0 without gaps, so the child count is the next free position. Nothing
    // stands behind it, and the shift below is skipped.
    if (atEnd) index = countObjectsIn(parent);
    if (sqlExecute("INSERT INTO CoreHierarchies (obj_id, parent_id, order_id) VALUES (?, ?, ?)",
                   {int64_t(objectID), int64_t(parent), int64_t(index)}) != 0)
        return kMKNoObject;
    // The new row is inserted first and excluded from the shift. With A0 B1 C2 and X put in at 1,
    // B and C move to 2 and 3 while X stays at 1.
    if (!atEnd) {
        if (sqlExecute(
                "UPDATE CoreHierarchies SET order_id = order_id + 1 WHERE parent_id = ? AND order_id >= ? "
                "AND obj_id != ?",
                {int64_t(parent), int64_t(index), int64_t(objectID)}) != 0)
            return kMKNoObject;
    }
    return index;
}

BOOL MKProject::moveObjectWithinParentID_objectID_newIndex(MKObjectID parent, MKObjectID objectID,
                                                           MKObjectID index) {
    MKObjectID k = indexOf_in(objectID, parent);
    // Not a child of that parent: nothing moves, so it never gains a second parent.
    if (k == kMKNoObject || k == index) return YES;
    sqlExecute("DELETE FROM CoreHierarchies WHERE obj_id = ? AND parent_id = ?",
               {int64_t(objectID), int64_t(parent)});
    shiftOrders(parent, k + 1, -1, objectID);
    // The index refers to the order before the removal, so a move towards the end loses one
    // position. From A0 B1 C2 D3, moving A to 3 first leaves B0 C1 D2; the target becomes 2, D
    // shifts to 3, and the order is B C A D. Moving D to 1 needs no correction and gives A D B C.
    MKObjectID target = k < index ? index - 1 : index;
    sqlExecute("INSERT INTO CoreHierarchies (obj_id, parent_id, order_id) VALUES (?, ?, ?)",
               {int64_t(objectID), int64_t(parent), int64_t(target)});
    shiftOrders(parent, target, 1, objectID);
    return YES;
}

BOOL MKProject::moveObject_to_at(MKObjectID objectID, MKObjectID parent, MKObjectID index) {
    // A move below itself would make the tree a cycle.
    if (objectID == kMKNoObject || is_in(parent, objectID)) return NO;
    MKObjectID oldParent = kMKNoObject;
    uint32_t oldIndex = 0;
    // The old position must be read before the row is deleted, since closing the gap needs it. An
    // object without a place in the tree is allowed and simply gains one.
    bool had = hierarchyRow(objectID, oldParent, oldIndex);
    sqlExecute("DELETE FROM CoreHierarchies WHERE obj_id = ?", {int64_t(objectID)});
    if (had) shiftOrders(oldParent, oldIndex + 1, -1, objectID);
    MKObjectID target;
    // Counted after the object's row is gone, so a move to the end of its own parent does not
    // count the object itself. An explicit index is corrected by one only for a later position
    // under the same parent, as in moveObjectWithinParentID_objectID_newIndex.
    if (index == kMKNoObject)
        target = countObjectsIn(parent);
    else
        target = (had && parent == oldParent && oldIndex < index) ? index - 1 : index;
    sqlExecute("INSERT INTO CoreHierarchies (obj_id, parent_id, order_id) VALUES (?, ?, ?)",
               {int64_t(objectID), int64_t(parent), int64_t(target)});
    shiftOrders(parent, target, 1, objectID);

    // A name that was free in the old scope may be taken in the new one. The object is already in
    // place at this point, and it is excepted from the check by its own ID.
    if (Ref<NSString> name = propertyText("NAME", objectID)) {
        bool designed = !isRawImport(this, objectID);
        if (!validateName_forObjectWithID_inParent_isPavoObject(name, objectID, parent, designed)) {
            std::string stem, extension;
            splitExtension(name->utf8(), stem, extension);
            auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
            // Digits at both ends of the stem are dropped so that numbering starts afresh:
            // "Button12" is retried as "Button" and then numbered, instead of growing to
            // "Button121". "12Photo3.png" becomes "Photo.png".
            while (!stem.empty() && isDigit(stem.back()))
                stem.pop_back();
            size_t lead = 0;
            while (lead < stem.size() && isDigit(stem[lead]))
                ++lead;
            stem.erase(0, lead);
            Ref<NSString> base = NSString::fromUTF8(stem + extension);
            Ref<NSString> fresh =
                generateNameWithBase_forObject_inParent_isPavoObject(base, objectID, parent, designed);
            // Passes NO because the file update below runs anyway for an object in the assets. It
            // must come after the rename so that it sees the final name and parent.
            if (fresh) rename_to_updateNameRelatedProperties(objectID, fresh, NO);
        }
    }
    if (isInAssets(objectID) && assets_) assets_->updateFileForObjectID_fromProject(objectID, this);
    return YES;
}

BOOL MKProject::moveObjects_to_at(NSArray *objectIDs, MKObjectID parent, MKObjectID index) {
    if (!objectIDs) return YES;
    MKObjectID offset = 0;
    for (const Ref<NSObject> &item : *objectIDs) {
        auto *n = dynamic_cast<NSNumber *>(item.get());
        if (!n) continue;
        // The growing offset keeps the given order: three items arriving from another parent at
        // index 2 take 2, 3 and 4. kMKNoObject is passed on unchanged, since adding an offset
        // would turn the append mark into a different number. Items that are not numbers use up no
        // position.
        moveObject_to_at(n->unsignedIntValue(), parent, index == kMKNoObject ? kMKNoObject : index + offset);
        ++offset;
    }
    return YES;
}

BOOL MKProject::setType_forObjectWithID(uint32_t type, MKObjectID objectID) {
    return sqlExecute("UPDATE CoreObjects SET type = ? WHERE id = ?", {int64_t(type), int64_t(objectID)}) ==
           0;
}

bool MKProject::removeOne(MKObjectID objectID, bool recursive, std::vector<MKObjectID> &visiting) {
    // An ID met before is skipped as done, so a cycle in the stored tree cannot recurse without
    // end.
    if (std::find(visiting.begin(), visiting.end(), objectID) != visiting.end()) return true;
    visiting.push_back(objectID);
    // The components that hold files and control data are told first, while the object's rows can
    // still be read. Each is tested because a project may not have created it.
    if (assets_) assets_->removeFileForObjectWithID(objectID);
    if (controls_) controls_->cleanObjectsFoControl(objectID);
    int64_t id = objectID;
    sqlExecute("DELETE FROM CoreObjects WHERE id = ?", {id});
    sqlExecute("DELETE FROM CoreProperties WHERE obj_id = ?", {id});
    if (animations_) animations_->cleanAnimationObjectsForGroup(objectID);
    if (bindings_) bindings_->removeAllBindingObjectsOf(objectID);
    if (cache_) cache_->removeObjectWithID(objectID);
    sqlExecute("DELETE FROM CoreTableDataValues WHERE obj_id = ?", {id});
    // Must precede the delete from CoreCode, because the subquery finds the code IDs through those
    // rows.
    sqlExecute("DELETE FROM CoreCodeProperties WHERE code_id IN (SELECT id FROM CoreCode WHERE obj_id = ?)",
               {id});
    sqlExecute("DELETE FROM CoreCode WHERE obj_id = ?", {id});
    sqlExecute("DELETE FROM CoreBindingObjects WHERE obj_id = ?", {id});
    MKObjectID parent = 0;
    uint32_t order = 0;
    // The position is read before the hierarchy row goes, as the siblings behind it have to move
    // up by one afterwards.
    if (!hierarchyRow(objectID, parent, order)) parent = 0, order = 0;
    sqlExecute("DELETE FROM CoreHierarchies WHERE obj_id = ?", {id});
    shiftOrders(parent, order + 1, -1, objectID);
    if (recursive) {
        std::vector<MKObjectID> children;
        {
            // The child IDs are collected and the statement is closed before recursing, since each
            // removal deletes from and renumbers the same table. With recursive off, the
            // children's rows are left untouched.
            Statement st(connection_.get(),
                         "SELECT obj_id FROM CoreHierarchies WHERE parent_id = ? ORDER BY order_id", {id});
            if (!st.ok()) return false;
            int rc;
            while ((rc = st.step()) == SQLITE_ROW)
                children.push_back(MKObjectID(st.int64(0)));
            if (rc != SQLITE_DONE) return false;
        }
        for (MKObjectID child : children)
            if (!removeOne(child, true, visiting)) return false;
    }
    return true;
}

BOOL MKProject::remove_recursive(MKObjectID objectID, BOOL recursive) {
    // The list of visited IDs starts empty for each top-level removal and is shared by the whole
    // descent below it.
    std::vector<MKObjectID> visiting;
    removeOne(objectID, recursive, visiting);
    return YES;
}

BOOL MKProject::removeObjects_recursive(NSArray *objectIDs, BOOL recursive) {
    if (!objectIDs) return YES;
    for (const Ref<NSObject> &item : *objectIDs)
        if (auto *n = dynamic_cast<NSNumber *>(item.get()))
            remove_recursive(n->unsignedIntValue(), recursive);
    return YES;
}

BOOL MKProject::removeObjectsWithIDHigherThan(MKObjectID n) {
    std::vector<MKObjectID> ids;
    {
        // The IDs are read completely before anything is deleted, so the query does not run over a
        // changing table. Removal is not recursive: each object above n is in the list itself, and
        // a child with an ID of n or less stays.
        Statement st(connection_.get(), "SELECT id FROM CoreObjects WHERE id > ?", {int64_t(n)});
        if (!st.ok()) return NO;
        while (st.step() == SQLITE_ROW)
            ids.push_back(MKObjectID(st.int64(0)));
    }
    for (MKObjectID id : ids)
        remove_recursive(id, NO);
    return YES;
}

BOOL MKProject::removeProperty_withValue(NSString *key, NSObject *value) {
    if (!key || !value) return NO;
    std::string_view k = key->utf8();
    // Declared outside the branches so that a number's text outlives the branch that binds it and
    // is still there when the statement runs.
    std::string numberText;
    std::unique_ptr<Statement> st;
    // Strings and numbers are compared with prop_value, numbers by their description text, and
    // data with prop_data. Other types are refused. No object ID takes part, so the pair is
    // removed from every object that has it.
    if (auto *s = dynamic_cast<NSString *>(value)) {
        st = std::make_unique<Statement>(
            connection_.get(), "DELETE FROM CoreProperties WHERE prop_key = ? AND prop_value = ?",
            std::initializer_list<pavo::project::Param>{k, std::string_view(s->utf8())});
    } else if (auto *n = dynamic_cast<NSNumber *>(value)) {
        numberText = n->description()->utf8();
        st = std::make_unique<Statement>(
            connection_.get(), "DELETE FROM CoreProperties WHERE prop_key = ? AND prop_value = ?",
            std::initializer_list<pavo::project::Param>{k, std::string_view(numberText)});
    } else if (auto *d = dynamic_cast<NSData *>(value)) {
        st = std::make_unique<Statement>(
            connection_.get(), "DELETE FROM CoreProperties WHERE prop_key = ? AND prop_data = ?",
            std::initializer_list<pavo::project::Param>{k, Blob{d->bytes(), d->length()}});
    } else {
        return NO;
    }
    if (!st->ok()) return NO;
    if (st->step() != SQLITE_DONE) return NO;
    // These statements run directly on the connection, so the change is counted by hand; it counts
    // as one however many rows were deleted.
    countChange(1);
    return YES;
}

// ---- Names ----

BOOL MKProject::rename_to_updateNameRelatedProperties(MKObjectID objectID, NSString *name, BOOL update) {
    if (objectID == kMKNoObject) return NO;
    // A name is written as text with prop_data cleared, and nil deletes the property. The name is
    // not validated here; callers that need uniqueness check or generate it first.
    int rc =
        name ? sqlExecute("INSERT OR REPLACE INTO CoreProperties (obj_id, prop_key, prop_value, prop_data) "
                          "VALUES (?, ?, ?, NULL)",
                          {int64_t(objectID), std::string_view("NAME"), std::string_view(name->utf8())})
             : sqlExecute("DELETE FROM CoreProperties WHERE obj_id = ? AND prop_key = ?",
                          {int64_t(objectID), std::string_view("NAME")});
    if (update) updateNameRelatedProperties(objectID);
    return rc == 0;
}

void MKProject::updateNameRelatedProperties(MKObjectID objectID) {
    if (assets_ && isInAssets(objectID)) assets_->updateFileForObjectID_fromProject(objectID, this);
}

void MKProject::addReservedKeyword(NSString *name) {
    // The dictionary serves as a set: only the key matters to
    // validateName_forObjectWithID_inParent_isPavoObject, and NSNull fills the value.
    if (name) reservedKeyword_->setObject_forKey(NSNull::null(), name);
}

Ref<NSString> MKProject::generateNameWithBase_inParent(NSString *base, MKObjectID parent) const {
    // kMKNoObject stands for an object that does not exist yet, so no existing holder of the name
    // is excused.
    return generateNameWithBase_forObject_inParent_isPavoObject(base, kMKNoObject, parent, YES);
}

Ref<NSString> MKProject::generateNameWithBase_forObject_inParent_isPavoObject(NSString *base,
                                                                              MKObjectID objectID,
                                                                              MKObjectID parent,
                                                                              BOOL isPavoObject) const {
    return generateNameWithBase_forObject_inParent_isPavoObject_forcedNumbered(base, objectID, parent,
                                                                               isPavoObject, NO);
}

Ref<NSString> MKProject::generateNameWithBase_forObject_inParent_isPavoObject_forcedNumbered(
    NSString *base, MKObjectID objectID, MKObjectID parent, BOOL isPavoObject, BOOL forcedNumbered) const {
    if (!base) return nullptr;
    std::string stem, extension;
    splitExtension(base->utf8(), stem, extension);
    // Designed objects get a cleaned stem and lose the extension. Raw imports keep both, so a
    // taken "logo.png" is numbered before the extension, as "logo1.png" with the plain form.
    if (isPavoObject) {
        Ref<NSString> text = NSString::fromUTF8(stem);
        stem = text ? NSString_PAVOKit::safeNameString(text)->utf8() : std::string();
        extension.clear();
    }
    // Every candidate, plain or numbered, passes through the same validation that a typed name
    // gets, so generator and validator cannot disagree.
    auto accept = [&](const std::string &candidate) -> Ref<NSString> {
        Ref<NSString> text = NSString::fromUTF8(candidate);
        if (text && validateName_forObjectWithID_inParent_isPavoObject(text, objectID, parent, isPavoObject))
            return text;
        return nullptr;
    };
    // The unnumbered name is preferred unless numbering is forced. With "Button" and "Button1"
    // taken and the plain form, the search below returns "Button2".
    if (!forcedNumbered)
        if (Ref<NSString> plain = accept(stem + extension)) return plain;
    Ref<NSString> stemText = NSString::fromUTF8(stem);
    if (!stemText) return nullptr;
    Ref<NSString> format = numberedNameFormat(stemText);
    // Every candidate is checked against the database, so the search is bounded.
    for (unsigned n = 1; n < 100000; ++n) {
        Ref<NSString> numbered = numberedName(format, stemText, n);
        if (!numbered) return nullptr;
        if (Ref<NSString> name = accept(numbered->utf8() + extension)) return name;
    }
    // Reached when all numbers from 1 to 99999 are taken or rejected; callers must be ready for
    // nil.
    return nullptr;
}

BOOL MKProject::validateName_inParent(NSString *name, MKObjectID parent) const {
    return validateName_forObjectWithID_inParent_isPavoObject(name, kMKNoObject, parent, YES);
}

BOOL MKProject::validateName_forObjectWithID_inParent(NSString *name, MKObjectID objectID,
                                                      MKObjectID parent) const {
    return validateName_forObjectWithID_inParent_isPavoObject(name, objectID, parent,
                                                              !isRawImport(this, objectID));
}

BOOL MKProject::validateName_forObjectWithID_inParent_isPavoObject(NSString *name, MKObjectID objectID,
                                                                   MKObjectID parent,
                                                                   BOOL isPavoObject) const {
    if (!name || name->utf8().empty()) return NO;
    // A raw import is known by its file, so the name is compared with the last path component of
    // each sibling's URL, ignoring the object itself. Reserved words and global scopes do not
    // matter here.
    if (!isPavoObject) {
        for (MKObjectID sibling : childIDs(parent)) {
            if (sibling == objectID) continue;
            Ref<NSString> url = propertyText("URL", sibling);
            if (url && fs::path(url->utf8()).filename().string() == name->utf8()) return NO;
        }
        return YES;
    }
    // The name must pass all the following checks: reserved words, the globals, objects of the
    // global scope types, the direct parent and finally the enclosing scope root. The first
    // conflict ends the test.
    if (reservedKeyword_ && reservedKeyword_->objectForKey(name)) return NO;
    if (!checkGlobalsForName_forObjectWithID(name, objectID)) return NO;
    if (!checkObjectsWithGlobalScopeForName_forObjectWithID(name, objectID)) return NO;
    if (!checkParentTreeForName_forObjectWithID_inParent(name, objectID, parent)) return NO;
    MKObjectID scope = rootScopeForParent(parent);
    // When the parent is its own scope root, it has just been checked, so the second query is
    // spared.
    if (scope != kMKNoObject && scope != parent &&
        !checkParentTreeForName_forObjectWithID_inParent(name, objectID, scope))
        return NO;
    return YES;
}

// These type numbers mark objects whose names count across the whole project, wherever they stand
// in the tree.
Ref<NSArray> MKProject::globalScopeTypes() {
    return NSArray::arrayWithObjects({NSNumber::numberWithInt(15).get(), NSNumber::numberWithInt(13).get(),
                                      NSNumber::numberWithInt(37).get(), NSNumber::numberWithInt(20).get()});
}

BOOL MKProject::checkGlobalsForName_forObjectWithID(NSString *name, MKObjectID objectID) const {
    MKObjectID globals = nodeGlobalsID();
    if (globals == kMKNoObject) return YES;
    MKObjectID found = IDObjectWithName_in_recursive(name, globals, NO);
    // Finding the object itself is no conflict, so an object may keep its present name when it is
    // validated again. Without a globals node there is nothing to clash with.
    return found == kMKNoObject || found == objectID;
}

BOOL MKProject::checkObjectsWithGlobalScopeForName_forObjectWithID(NSString *name,
                                                                   MKObjectID objectID) const {
    Ref<NSMutableArray> found =
        objectIDsOfTypes_withProperty_value_searchMode(globalScopeTypes(), "NAME"_ns, name, 0);
    if (!found || found->count() == 0) return YES;
    MKObjectID first = static_cast<NSNumber *>(found->firstObject())->unsignedIntValue();
    if (first == objectID || first == kMKNoObject) return YES;
    // An object may share its name with its logical parent. This needs the layout component and an
    // existing object, so for a name generated with kMKNoObject the match is a conflict.
    return layout_ && objectID != kMKNoObject && first == layout_->logicalParent(objectID);
}

MKObjectID MKProject::rootScopeForParent(MKObjectID parent) const {
    std::unordered_set<MKObjectID> seen;
    MKObjectID globals = nodeGlobalsID();
    // The climb starts at the parent itself and ends at the first match. A repeated ID fails the
    // insert into `seen` and ends the loop, which guards against cycles.
    for (MKObjectID p = parent; p != kMKNoObject && seen.insert(p).second; p = IDParentOf(p)) {
        uint32_t t = objectTypeOf(p);
        if (std::find(std::begin(kScopeRoots), std::end(kScopeRoots), t) != std::end(kScopeRoots)) return p;
        // Anything under the globals node counts as a scope of its own, whatever its type.
        if (globals != kMKNoObject && nearestParentOfType_of(ROOT_GLOBALS, p) == globals) return p;
    }
    return kMKNoObject;
}

BOOL MKProject::checkParentTreeForName_forObjectWithID_inParent(NSString *name, MKObjectID objectID,
                                                                MKObjectID parent) const {
    MKObjectID found = IDObjectWithName_in_recursive(name, parent, NO);
    return found == kMKNoObject || found == objectID;
}

// ---- Package, versions and maintenance ----

namespace {
// Makes paths comparable without touching the disk beyond the current directory: "/a/x/../b/"
// becomes "/a/b". The trailing slash must go, or filename() would be empty and saveToPath would
// refuse the target.
fs::path normalPath(const std::string &path, std::error_code &ec) {
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    if (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// `inner` lies strictly below `outer`.
bool isBelow(const fs::path &inner, const fs::path &outer) {
    // Compares whole components, so "/a/bc" is not below "/a/b" although the text starts the same.
    // `inner` is below when every component of `outer` has been matched.
    if (inner == outer) return false;
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

// A free name beside `target` for a save in progress ("tag" tells its use);
// nothing is made there.
fs::path besideTarget(const fs::path &target, const char *tag) {
    // The serial number keeps names apart within the process and the process ID keeps them apart
    // between processes: "Foo.pkg" gives something like ".Foo.pkg.saving-123-0". The name lies in
    // the target's own directory, so the later rename does not have to cross to another one.
    static std::atomic<unsigned> serial{0};
    for (;;) {
        fs::path candidate =
            target.parent_path() / ("." + target.filename().string() + "." + tag + "-" +
                                    std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)));
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link also counts as occupying the
        // name.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}
} // namespace

// The copy is made under a temporary name beside the target and renamed into
// place; whatever stood at the target is moved aside first and deleted only
// once the copy stands there, so a failure leaves the package and the target
// as they were, and the project reopens where it was.
BOOL MKProject::saveToPath(NSString *path) {
    if (!path || path->utf8().empty()) return NO;
    std::error_code ec;
    fs::path target = normalPath(path->utf8(), ec);
    if (ec || target.filename().empty()) return NO;
    fs::path current = normalPath(packagePath_, ec);
    if (ec) return NO;
    if (target == current) return YES;
    auto refuse = [&] {
        pavo::project::systemLog("Unable to copy project from " + current.string() + " to " +
                                 target.string());
        return NO;
    };
    // Links and ".." may hide that the target holds the package or lies inside it.
    fs::path realTarget = fs::weakly_canonical(target, ec);
    if (ec) return refuse();
    fs::path realCurrent = fs::weakly_canonical(current, ec);
    if (ec) return refuse();
    if (realTarget == realCurrent) return YES;
    // With the target inside the package the copy would descend into itself; with the package
    // inside the target, moving the target aside would carry the source away. Both are refused
    // before anything is changed.
    if (isBelow(realCurrent, realTarget) || isBelow(realTarget, realCurrent)) return refuse();

    fs::path staging = besideTarget(target, "saving");
    // create_directory answers false for a directory that already exists, so a name taken in the
    // meantime is refused, not reused.
    if (!fs::create_directory(staging, ec) || ec) return refuse();
    bool wasOpen = connection_ != nullptr;
    if (connection_) {
        // The database is closed before copying, so the files on disk are not being changed by
        // this connection meanwhile. wasOpen remembers whether a failure has to reopen it.
        sqlite3_interrupt(connection_->handle());
        connection_->close();
    }
    connection_.reset();
    // Valid only while packagePath_ still names the source, because the reopening derives the
    // database path from it. It removes the unfinished copy first, then reports through refuse.
    auto restore = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        if (wasOpen) openDatabase(sqlitePathFromDocumentURL()->utf8(), false);
        return refuse();
    };
    fs::copy(current, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return restore();
    fs::path aside;
    // Checks the entry itself, so a link at the target is moved aside as a link and what it points
    // to stays in place.
    if (fs::exists(fs::symlink_status(target, ec))) {
        aside = besideTarget(target, "replaced");
        fs::rename(target, aside, ec);
        if (ec) return restore();
    }
    fs::rename(staging, target, ec);
    if (ec) {
        std::error_code ignored;
        // Puts the former target back under its name before the source is reopened.
        if (!aside.empty()) fs::rename(aside, target, ignored);
        return restore();
    }
    // By now the copy stands at the target, so an error while deleting the old one does not fail
    // the save.
    if (!aside.empty()) fs::remove_all(aside, ec);

    // Changed only after the rename has succeeded; from here on the derived paths, including the
    // database path, point into the copy.
    packagePath_ = target.string();
    rootContexts_ = nullptr;
    if (!openDatabase(sqlitePathFromDocumentURL()->utf8(), false)) return NO;
    // The new name goes into the copy, so a failed save leaves the source as it was.
    if (untitled_) setPref_forKey(NSString::fromUTF8(target.stem().string()), "PROJECT_NAME"_ns);
    // Cleared after the project name is written, so that this write does not leave an unsaved edit
    // behind. untitled_ also has to keep its value until the test above has used it.
    counter_ = 0;
    untitled_ = false;
    return YES;
}

Ref<NSString> MKProject::urlForContainerID(MKObjectID container) const {
    std::vector<std::string> components;
    std::unordered_set<MKObjectID> seen;
    // Climbs from the container to ID 2 and gathers folder names innermost first, so they are
    // joined in reverse. For "icons" inside "img" the list is "icons", "img" and the result is the
    // assets path followed by img/icons; container 2 itself gives the bare assets path.
    for (MKObjectID c = container; c != kMKNoObject && seen.insert(c).second; c = IDParentOf(c)) {
        if (c == 2) {
            fs::path out = assetsPath()->utf8();
            for (auto it = components.rbegin(); it != components.rend(); ++it)
                out /= *it;
            return NSString::fromUTF8(out.string());
        }
        if (c == 1) return nullptr;
        // Nodes that are not folders add no component. Reaching ID 1, running out of parents or
        // meeting an ID twice means the container is not in the assets, and the answer is nil.
        if (node_type_is_folder(objectTypeOf(c))) {
            Ref<NSString> name = propertyText("NAME", c);
            // A folder name that would leave the package answers no location.
            if (!name || !isSafeComponent(name->utf8())) return nullptr;
            components.push_back(name->utf8());
        }
    }
    return nullptr;
}

void MKProject::reset(int step) {
    // A two-step operation: step 1 compacts the database and drops the connection, step 2 opens it
    // again. Between them the project has no connection, so nothing may query it. SQLite refuses
    // VACUUM inside a transaction, so none may be open when step 1 runs.
    if (step == 1) {
        sqlExecute("VACUUM", {});
        if (connection_) connection_->close();
        connection_.reset();
    } else if (step == 2) {
        // An open connection is kept, which makes a second step 2 harmless.
        if (connection_) return;
        std::string error;
        int code = SQLITE_OK;
        connection_ = pavo::project::Connection::open(sqlitePathFromDocumentURL()->utf8(), error, &code);
        if (!connection_) pavo::project::systemLog(pavo::objc::format("Error in reset step2: %d", code));
    }
}

BOOL MKProject::inTransaction() const {
    // SQLite turns autocommit off between BEGIN and COMMIT or ROLLBACK, so its own state is asked
    // and no separate flag can go stale.
    return connection_ && !sqlite3_get_autocommit(connection_->handle());
}

void MKProject::beginTransaction() {
    // Transactions do not nest: a begin inside an open one does nothing, and the first commit or
    // rollback after it ends the whole. Callers that may run inside another operation should ask
    // inTransaction first.
    if (!connection_ || inTransaction()) return;
    Statement st(connection_.get(), "BEGIN");
    st.step();
}

void MKProject::commit() {
    // Without an open transaction this does nothing. Like BEGIN, the statement runs directly on
    // the connection and is not counted as an edit.
    if (!inTransaction()) return;
    Statement st(connection_.get(), "COMMIT");
    st.step();
}

void MKProject::rollback() {
    // Undoes database changes only; the counters, appBuildVersion_ and objects in the cache keep
    // their present state.
    if (!inTransaction()) return;
    Statement st(connection_.get(), "ROLLBACK");
    st.step();
}

void MKProject::saveInternalVersion() {
    // The text is taken before sqlExecute runs, so the stored number does not include this write
    // itself. UPDATE changes an existing row and creates none, so the INTERNAL_VERSION entry has
    // to be there already.
    std::string text = std::to_string(internalVersion_);
    sqlExecute("UPDATE CoreInternals SET pref_value = ? WHERE pref_key = ?",
               {std::string_view(text), std::string_view("INTERNAL_VERSION")});
}

void MKProject::incrementAppBuildVersion() {
    setAppBuildVersion(appBuildVersion_ + 1);
}

void MKProject::setAppBuildVersion(uint64_t n) {
    // The member is set before the row is written, so the new number is in force in memory
    // whatever the update returns. As with the internal version, the row must already exist.
    appBuildVersion_ = n;
    std::string text = std::to_string(n);
    sqlExecute("UPDATE CoreInternals SET pref_value = ? WHERE pref_key = ?",
               {std::string_view(text), std::string_view("APP_BUILD_VERSION")});
}
