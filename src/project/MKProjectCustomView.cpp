/*
 * Reads and edits reusable view templates of a project: the properties they expose, the objects
 * that instantiate them, and whether nesting them would form a cycle. Exposed properties come from
 * CoreCustomViews through direct SQLite statements, while templates and instances are project
 * objects handled through MKProject. An instance is tied to its template by the text in
 * CLASS_TEMPLATE_ID, which the creating methods write, numberProperty parses back and the loop
 * search follows. Lookups of mapped properties by name go through a per-project cache that does
 * not watch the table, so code that changes those rows must reload the template's entry before the
 * next lookup.
 */
#include "project/MKProjectCustomView.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIGeometry.h"
#include "project/MKProjectControls.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <string>
#include <vector>

PAVO_OBJC_REGISTER(MKProjectCustomView)

using pavo::project::Statement;

// Binds selector strings to the C++ methods. Each colon in a selector stands for one argument, so
// a change to a method's parameter list needs the matching change in its string.
void MKProjectCustomView::registerClass(pavo::objc::ClassBuilder<MKProjectCustomView> &b) {
    b.method("exposedPropertiesIn:type:onlyID:", &MKProjectCustomView::exposedPropertiesIn_type_onlyID)
        .method("infoExposedProperty:in:", &MKProjectCustomView::infoExposedProperty_in)
        .method("bindedPropertiesInCustomViewTemplate:",
                &MKProjectCustomView::bindedPropertiesInCustomViewTemplate)
        .method("reloadBindedPropertiesForCustomViewTemplate:",
                &MKProjectCustomView::reloadBindedPropertiesForCustomViewTemplate)
        .method("infoExposedProperty:", &MKProjectCustomView::infoExposedProperty)
        .method("inspectorSettingsForExposedProperty:",
                &MKProjectCustomView::inspectorSettingsForExposedProperty)
        .method("setInspectorSettings:forExposedProperty:of:",
                &MKProjectCustomView::setInspectorSettings_forExposedProperty_of)
        .method("inspectorBindablePropertyForKey:in:",
                &MKProjectCustomView::inspectorBindablePropertyForKey_in)
        .method("IDExposedPropertyFromName:in:", &MKProjectCustomView::IDExposedPropertyFromName_in)
        .method("IDTemplateForViewInstance:", &MKProjectCustomView::IDTemplateForViewInstance)
        .method("isCustomViewInstance:", &MKProjectCustomView::isCustomViewInstance)
        .method("newTemplateFor:name:size:in:", &MKProjectCustomView::newTemplateFor_name_size_in)
        .method("newFromTemplate:in:at:", &MKProjectCustomView::newFromTemplate_in_at)
        .method("deleteTemplate:", &MKProjectCustomView::deleteTemplate)
        .method("detectLoopsForCustomViewID:inControl:",
                &MKProjectCustomView::detectLoopsForCustomViewID_inControl)
        .method("hierarchyTreeFrom:containsCustomViewID:inControl:",
                &MKProjectCustomView::hierarchyTreeFrom_containsCustomViewID_inControl);
}

namespace {
// The columns every property read selects, in this order.
constexpr const char *kColumns =
    "SELECT id, view_id, internal_obj_id, keypath, property_name, initial_value, keypath_proptype "
    "FROM CoreCustomViews ";

// Only the address of this constant matters: it identifies the associated object on the project,
// and its value is never read.
const char kMappedCacheKey = 0;

// A NULL column becomes an empty string rather than nil, so the dictionary built from the row
// still gets an entry for that key.
Ref<NSString> textColumn(const Statement &st, int column) {
    return NSString::fromUTF8(st.isNull(column) ? std::string_view() : st.text(column));
}

// One row as its property dictionary; an empty blob counts as present only when asked.
Ref<NSMutableDictionary> rowDictionary(const Statement &st, bool emptyBlobPresent) {
    // The column numbers below are positions in kColumns, so reordering or inserting a column
    // there means renumbering here. IDs are read as 64-bit and narrowed to unsigned 32-bit, which
    // keeps a stored 4294967295 as 0xFFFFFFFF instead of a negative number.
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithUnsignedInt(uint32_t(st.int64(0))), "ID"_ns);
    d->setObject_forKey(NSNumber::numberWithUnsignedInt(uint32_t(st.int64(1))), "CLASS_TEMPLATE_ID"_ns);
    d->setObject_forKey(NSNumber::numberWithUnsignedInt(uint32_t(st.int64(2))), "INTERNAL_ID"_ns);
    d->setObject_forKey(textColumn(st, 3), "KEYPATH"_ns);
    d->setObject_forKey(textColumn(st, 4), "PROPERTY_NAME"_ns);
    // INITIAL_VALUE is left out when the column is NULL or the blob decodes to nothing, so readers
    // must be ready for the key to be absent.
    if (!st.isNull(5)) {
        std::string_view blob = st.blob(5);
        if (!blob.empty() || emptyBlobPresent)
            if (Ref<NSObject> value = MKProject::decodeNSDataToNSObject(NSData::fromBytes(blob)))
                d->setObject_forKey(value, "INITIAL_VALUE"_ns);
    }
    d->setObject_forKey(NSNumber::numberWithInt(int32_t(st.int64(6))), "TYPE"_ns);
    return d;
}

// The text starts with " AND", so it can only follow an existing WHERE condition. 4294967295 is
// 0xFFFFFFFF, the mark of a value that belongs to the template itself. A kind outside the enum
// filters nothing, the same as MKExposedPropertyAll.
const char *kindFilter(uint32_t kind) {
    switch (kind) {
    case MKExposedPropertyMapped: return " AND internal_obj_id != 4294967295";
    case MKExposedPropertyTemplate: return " AND internal_obj_id = 4294967295";
    default: return "";
    }
}

// The project's cache of mapped properties, made on first use.
NSMutableDictionary *mappedCache(MKProject *p) {
    // The returned pointer is not owned by the caller: the association on the project retains the
    // dictionary, so the caller has to keep its project reference for as long as it uses the
    // cache.
    auto *cache = dynamic_cast<NSMutableDictionary *>(p->associatedObject(&kMappedCacheKey).get());
    if (cache) return cache;
    Ref<NSMutableDictionary> made = NSMutableDictionary::dictionary();
    p->setAssociatedObject(&kMappedCacheKey, made, OBJC_ASSOCIATION_RETAIN);
    return made.get();
}

// Reads an object ID stored as decimal text. The value is parsed as 64-bit first so that the range
// can be checked before narrowing: "17" gives 17, while "-1" and "4294967296" give kMKNoObject
// instead of wrapping to some other object's ID. Missing or empty text also means no object.
MKObjectID numberProperty(const MKProject *p, const char *key, MKObjectID objectID) {
    Ref<NSString> text = p->propertyText(key, objectID);
    if (!text || text->utf8().empty()) return kMKNoObject;
    long long n = text->longLongValue();
    return n < 0 || n > 0xFFFFFFFFLL ? kMKNoObject : MKObjectID(n);
}
} // namespace

Ref<NSMutableArray> MKProjectCustomView::exposedPropertiesIn_type_onlyID(MKObjectID templateID, uint32_t kind,
                                                                         BOOL onlyID) const {
    Ref<MKProject> p = project();
    if (!p || templateID == kMKNoObject) return nullptr;
    // Only the dictionary query sorts its rows; the ID-only query promises no order. The template
    // ID is bound as a parameter, and the filter text comes from fixed strings.
    std::string sql =
        onlyID ? std::string("SELECT id FROM CoreCustomViews WHERE view_id = ?") + kindFilter(kind)
               : std::string(kColumns) + "WHERE view_id = ?" + kindFilter(kind) + " ORDER BY id ASC";
    Statement st(p->connection(), sql, {int64_t(templateID)});
    if (!st.ok()) {
        pavo::project::systemLog(std::string("SQLITE ERROR ") + sqlite3_errmsg(p->db()));
        return nullptr;
    }
    Ref<NSMutableArray> out = NSMutableArray::array();
    int rc;
    // A step that fails partway ends the loop and is logged, but the rows read so far are still
    // returned, so a non-nil result does not prove that the read was complete.
    while ((rc = st.step()) == SQLITE_ROW) {
        if (onlyID)
            out->addObject(NSNumber::numberWithUnsignedInt(uint32_t(st.int64(0))));
        else
            out->addObject(rowDictionary(st, false));
    }
    if (rc != SQLITE_DONE) pavo::project::systemLog(sqlite3_errmsg(p->db()));
    return out;
}

Ref<NSMutableDictionary>
MKProjectCustomView::bindedPropertiesInCustomViewTemplate(MKObjectID templateID) const {
    // The returned dictionary is the cached one itself, not a copy, so a change made by a caller
    // is seen by later lookups until the entry is reloaded.
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    NSMutableDictionary *cache = mappedCache(p);
    Ref<NSNumber> key = NSNumber::numberWithUnsignedInt(templateID);
    if (auto *found = dynamic_cast<NSMutableDictionary *>(cache->objectForKey(key)))
        return Ref<NSMutableDictionary>(found);
    Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionary();
    // A template without mapped rows gets an empty entry, which is cached like a full one and
    // spares later calls the query.
    if (Ref<NSMutableArray> rows = exposedPropertiesIn_type_onlyID(templateID, MKExposedPropertyMapped, NO))
        for (NSUInteger i = 0; i < rows->count(); ++i) {
            auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
            NSObject *name = row ? row->objectForKey("PROPERTY_NAME"_ns) : nullptr;
            // Rows arrive in ascending ID order and a later one replaces an earlier one of the
            // same name. If rows 5 and 9 are both called "title", the entry keeps row 9.
            if (name) entry->setObject_forKey(NSMutableDictionary::dictionaryWithDictionary(row), name);
        }
    cache->setObject_forKey(entry, key);
    return entry;
}

void MKProjectCustomView::reloadBindedPropertiesForCustomViewTemplate(MKObjectID templateID) const {
    Ref<MKProject> p = project();
    if (!p) return;
    // Drops the entry and rebuilds it at once. The old dictionary is replaced, not updated, so
    // anyone still holding it keeps the former values and must ask again.
    mappedCache(p)->removeObjectForKey(NSNumber::numberWithUnsignedInt(templateID));
    bindedPropertiesInCustomViewTemplate(templateID);
}

Ref<NSMutableDictionary> MKProjectCustomView::infoExposedProperty_in(NSString *name,
                                                                     MKObjectID templateID) const {
    if (!name) return nullptr;
    Ref<NSMutableDictionary> all = bindedPropertiesInCustomViewTemplate(templateID);
    return all ? Ref<NSMutableDictionary>(dynamic_cast<NSMutableDictionary *>(all->objectForKey(name)))
               : nullptr;
}

// Reads the row directly instead of through the cache, so it finds properties of either kind and
// sees table edits without a reload. A row that does not exist takes the same path as a failed
// query: it is logged and nil is returned.
Ref<NSMutableDictionary> MKProjectCustomView::infoExposedProperty(MKObjectID rowID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // The statement keeps its text for the connection's statement cache.
    const std::string sql = std::string(kColumns) + "WHERE id = ?";
    Statement st(p->connection(), sql, {int64_t(rowID)});
    if (!st.ok() || st.step() != SQLITE_ROW) {
        pavo::project::systemLog(std::string("SQLITE ERROR ") + sqlite3_errmsg(p->db()));
        return nullptr;
    }
    // Unlike the list query, this passes an empty blob to the decoder, and INITIAL_VALUE is
    // present if the decoder makes an object of it.
    return rowDictionary(st, true);
}

Ref<NSObject> MKProjectCustomView::inspectorSettingsForExposedProperty(MKObjectID rowID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Statement st(p->connection(), "SELECT inspector_properties FROM CoreCustomViews WHERE id = ?",
                 {int64_t(rowID)});
    // An unknown row, a NULL column and an empty blob all mean that there are no settings, and
    // none of them is logged.
    if (!st.ok() || st.step() != SQLITE_ROW || st.isNull(0) || st.blob(0).empty()) return nullptr;
    return MKProject::decodeNSDataToNSObject(NSData::fromBytes(st.blob(0)));
}

void MKProjectCustomView::setInspectorSettings_forExposedProperty_of(NSObject *settings, MKObjectID rowID,
                                                                     MKObjectID templateID) {
    Ref<MKProject> p = project();
    if (!p) return;
    // When encoding yields no data the column is set to NULL, which
    // inspectorSettingsForExposedProperty reads back as nil. The local reference keeps the encoded
    // bytes alive while the update uses them.
    Ref<NSData> data = MKProject::encodeNSObjectToNSData(settings);
    if (data)
        p->sqlExecute("UPDATE CoreCustomViews SET inspector_properties = ? WHERE id = ?",
                      {pavo::project::Blob{data->bytes(), data->length()}, int64_t(rowID)});
    else
        p->sqlExecute("UPDATE CoreCustomViews SET inspector_properties = NULL WHERE id = ?",
                      {int64_t(rowID)});
    // The caller must pass the template that owns the row, since the two IDs are not compared and
    // only this template's entry is rebuilt.
    reloadBindedPropertiesForCustomViewTemplate(templateID);
}

MKObjectID MKProjectCustomView::IDExposedPropertyFromName_in(NSString *name, MKObjectID templateID) const {
    Ref<MKProject> p = project();
    if (!p || !name || templateID == kMKNoObject) return kMKNoObject;
    // The bound parameter is a view into this string, so the string has to outlive the statement.
    std::string n = name->utf8();
    // Searches the table itself, whatever the kind of property, and takes the lowest ID when a
    // name occurs more than once.
    Statement st(p->connection(),
                 "SELECT id FROM CoreCustomViews WHERE view_id = ? AND property_name = ? ORDER BY id LIMIT 1",
                 {int64_t(templateID), std::string_view(n)});
    if (!st.ok() || st.step() != SQLITE_ROW) return kMKNoObject;
    return MKObjectID(st.int64(0));
}

MKObjectID MKProjectCustomView::IDTemplateForViewInstance(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    return p ? numberProperty(p, "CLASS_TEMPLATE_ID", objectID) : kMKNoObject;
}

// Both marks are required: a CLASS_TEMPLATE_ID that parses and the class PAVOView. The template
// object itself carries the class PAVOCustomView and therefore does not count as an instance.
BOOL MKProjectCustomView::isCustomViewInstance(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p || IDTemplateForViewInstance(objectID) == kMKNoObject) return NO;
    Ref<NSString> cls = p->propertyText("CLASS", objectID);
    return cls && cls->utf8() == "PAVOView";
}

MKObjectID MKProjectCustomView::newTemplateFor_name_size_in(MKObjectID control, NSString *name, CGSize size,
                                                            MKObjectID parent) {
    Ref<MKProject> p = project();
    if (!p) return kMKNoObject;
    // The default applies only when both sides are zero; a size of 0 by 50 is kept as given.
    if (size.width == 0 && size.height == 0) size = {400, 300};
    Ref<NSMutableDictionary> properties = NSMutableDictionary::dictionary();
    if (name) properties->setObject_forKey(name, "NAME"_ns);
    properties->setObject_forKey("PAVOCustomView"_ns, "CLASS"_ns);
    properties->setObject_forKey(NSValue::valueWithCGRect({{0, 0}, size}), "GMT_RECT"_ns);
    properties->setObject_forKey(NSNumber::numberWithBool(YES), "IS_CLASS_TEMPLATE"_ns);
    if (parent == 0) parent = p->nodeTemplatesViewsID();
    MKObjectID made = p->addObject_type_to_at_properties(name, CUSTOM_VIEW, parent, kMKNoObject, properties);
    // The control is changed only after the template exists, so a failed creation leaves it
    // untouched. Writing both properties is what makes isCustomViewInstance answer YES for it; the
    // ID is stored as decimal text, the form numberProperty expects.
    if (made != kMKNoObject && control != kMKNoObject && p->exists(control)) {
        p->setPropertyForObjectID_key_value(control, "CLASS_TEMPLATE_ID"_ns,
                                            NSString::fromUTF8(std::to_string(made)));
        p->setPropertyForObjectID_key_value(control, "CLASS"_ns, "PAVOView"_ns);
    }
    return made;
}

MKObjectID MKProjectCustomView::newFromTemplate_in_at(MKObjectID templateID, MKObjectID parent, MKObjectID) {
    Ref<MKProject> p = project();
    if (!p || !p->exists(templateID)) return kMKNoObject;
    // The key doubles as the fallback value, so a missing translation still gives a usable base
    // for the generated name.
    Ref<NSString> base =
        NSBundle::mainBundle()->localizedStringForKey_value_table("CUSTOMVIEW"_ns, "CUSTOMVIEW"_ns, nullptr);
    Ref<NSString> name = p->generateNameWithBase_inParent(base, parent);
    // The instance starts with the template's own stored rectangle, origin included, and keeps 400
    // by 300 when none is stored or the value is not understood. A template of 320 by 200 gives an
    // instance of that size, with contentSize "{320, 200}".
    CGRect frame{{0, 0}, {400, 300}};
    Ref<NSMutableDictionary> stored =
        p->propertiesForKeys_forObjectID(NSArray::arrayWithObjects({"GMT_RECT"_ns.get()}), templateID);
    if (NSObject *rect = stored ? stored->objectForKey("GMT_RECT"_ns) : nullptr)
        frame = controls_frame_for_geometry_key("GMT_RECT"_ns, rect, frame);
    Ref<NSMutableDictionary> properties = NSMutableDictionary::dictionary();
    properties->setObject_forKey("PAVOView"_ns, "CLASS"_ns);
    properties->setObject_forKey(NSString::fromUTF8(std::to_string(templateID)), "CLASS_TEMPLATE_ID"_ns);
    properties->setObject_forKey(NSValue::valueWithCGRect(frame), "GMT_RECT"_ns);
    properties->setObject_forKey(NSStringFromCGSize(frame.size), "contentSize"_ns);
    return p->addObject_type_to_at_properties(name, UI_CONTROL, parent, kMKNoObject, properties);
}

void MKProjectCustomView::deleteTemplate(MKObjectID templateID) {
    Ref<MKProject> p = project();
    if (!p) return;
    p->remove_recursive(templateID, YES);
    // References are matched by their text, so this must use the same decimal form that the
    // creating methods write. Former instances lose the property and no longer pass
    // isCustomViewInstance.
    p->removeProperty_withValue("CLASS_TEMPLATE_ID"_ns, NSString::fromUTF8(std::to_string(templateID)));
    // The project is asked for again after the removals, and the cached entry is dropped only if
    // there still is one.
    if (Ref<MKProject> still = project())
        mappedCache(still)->removeObjectForKey(NSNumber::numberWithUnsignedInt(templateID));
}

BOOL MKProjectCustomView::detectLoopsForCustomViewID_inControl(MKObjectID templateID,
                                                               MKObjectID control) const {
    // The template is both the starting point and the object sought, so a path leading back to it
    // counts as a loop.
    return hierarchyTreeFrom_containsCustomViewID_inControl(templateID, templateID, control);
}

BOOL MKProjectCustomView::hierarchyTreeFrom_containsCustomViewID_inControl(MKObjectID start,
                                                                           MKObjectID templateID,
                                                                           MKObjectID control) const {
    std::vector<MKObjectID> visiting;
    return search(start, templateID, control, visiting);
}

// `visiting` holds the objects being searched, so templates that name each
// other without reaching the one sought end the search instead of recursing.
BOOL MKProjectCustomView::search(MKObjectID start, MKObjectID templateID, MKObjectID control,
                                 std::vector<MKObjectID> &visiting) const {
    Ref<MKProject> p = project();
    // An object already on the current path answers NO for this branch only; its other children
    // are still examined by the call that put it there. The list is a path, not a record of
    // everything seen, so an object reachable by two branches is searched in both.
    if (!p || std::find(visiting.begin(), visiting.end(), start) != visiting.end()) return NO;
    visiting.push_back(start);
    BOOL found = NO;
    for (MKObjectID child : p->childIDs(start)) {
        // Only children are compared with the control, not the starting object itself.
        if (child == control) {
            found = YES;
            break;
        }
        MKObjectID named = IDTemplateForViewInstance(child);
        // Follows the template a child names, then the child's own subtree. Say template 10 holds
        // view 11 naming template 20, and 20 holds view 21 naming 10: the search goes from 10
        // through 11 into 20, where 21 names the one sought, and the answer is YES. The template
        // sought must be a real ID, because a child naming no template yields kMKNoObject and
        // would compare equal to it.
        if (named == templateID || (named != kMKNoObject && search(named, templateID, control, visiting)) ||
            search(child, templateID, control, visiting)) {
            found = YES;
            break;
        }
    }
    // The loop leaves by break rather than return so that this pop matches the push above and the
    // caller gets its path back unchanged.
    visiting.pop_back();
    return found;
}
