// The project's data tables (cells of CoreTableDataValues, row -1 holding the
// column names) and the factory of non-visual objects: data sets, database
// connectors, generic objects, gesture recognizers and navigation variants,
// each made once and kept in the project cache.
//
// The data-set classes live above the project library; they are reached by
// class name ("PAVODataSet", "PAVOInMemoryDataSet", "PAVOAssetsDataSet") and
// selector, and the protocols by name.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectDataSet : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectDataSet)
  public:
    // ---- data tables ----
    MKObjectID newDataTable();
    Ref<NSString> valueIn_atRow_col(MKObjectID table, int32_t row, int32_t col) const;
    BOOL setValue_atRow_col_of(NSObject *value, int32_t row, int32_t col, MKObjectID table);
    BOOL deleteValueAtRow_col_of(int32_t row, int32_t col, MKObjectID table) {
        return setValue_atRow_col_of(nullptr, row, col, table);
    }
    BOOL setColumnName_col_of(NSObject *name, int32_t col, MKObjectID table) {
        return setValue_atRow_col_of(name, -1, col, table);
    }
    Ref<NSString> columnNameIn_col(MKObjectID table, int32_t col) const;
    // 4294967295 when the query fails.
    uint32_t countColumnsIn(MKObjectID table) const;
    uint32_t countRowsIn(MKObjectID table) const;
    uint32_t countRowsInColumn_of(int32_t col, MKObjectID table) const;
    // A new in-memory data set filled with the table; nil when it does not exist or reading fails.
    Ref<NSObject> dataSetFromTableID(MKObjectID table) const;

    // ---- factory ----
    Ref<NSObject> objectWithID(MKObjectID objectID) { return objectWithID_useCache(objectID, YES); }
    Ref<NSObject> objectWithID_useCache(MKObjectID objectID, BOOL useCache);
    // A data set itself, the `dataSet` of an object that carries one, or the object.
    static Ref<NSObject> dataSetForObj(NSObject *object);
    void reloadPropertiesForObjectWithID(MKObjectID objectID);

    // ---- data-set discovery, for choosers ----

    // The generic objects and children an object under the parent can see:
    // the parent's own, those of the nearest enclosing custom view or window
    // variant, then (with the flag) the globals', the assets' and every
    // navigation variant. IDs as numbers; may repeat.
    Ref<NSMutableArray> dataSetsWithinParentID_includeGlobals(MKObjectID parent, BOOL includeGlobals) const;
    // {"Names": [...], "IDs": [...]} of the data sets the object can bind to, starting with none.
    Ref<NSDictionary> dataSetsPropertiesForObjectID_includeGlobals(MKObjectID objectID,
                                                                   BOOL includeGlobals) const;
    Ref<NSDictionary>
    dataSetsPropertiesWithinParentID_includeBuiltIn_includeGlobals(MKObjectID parent, BOOL includeBuiltIn,
                                                                   BOOL includeGlobals) const;

  private:
    Ref<NSDictionary> dataSetsProperties(MKObjectID objectID, BOOL walkAncestors, MKObjectID first,
                                         BOOL includeGlobals) const;
};

// A column's spreadsheet letters: 0 "A", 25 "Z", 26 "AA".
std::string column_letter_name(uint32_t column);
