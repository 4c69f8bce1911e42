/*
 * Keeps a table as one flat vector of cells plus a vector of column names, and puts a data set on
 * top of it. A fresh storage has no rows or columns, so `reset` must succeed before a write can
 * land. Reads share one function in which row -1 selects the names. Writes turn NSNull into a null
 * reference, so an empty cell has a single form; a bad cell index gives false here and becomes an
 * exception in the data set.
 */
#include "data/PAVOInMemoryDataSet.h"

#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "project/MKProjectDataSet.h"

PAVO_OBJC_REGISTER(PAVOInMemoryDataSet)

bool PAVOGridStorage::reset(NSInteger rows, NSInteger columns) {
    rows = rows < 1 ? 0 : rows;
    columns = columns < 1 ? 0 : columns;
    // Dividing the limit avoids overflowing rows * columns: with 3 columns, 22369621 rows still
    // pass. Testing `columns` first prevents a division by zero. Nothing has been stored yet, so a
    // refused size leaves the old grid intact.
    if (columns && rows > kMaxCells / columns) return false;
    rows_ = rows;
    columns_ = columns;
    cells_.assign(size_t(rows * columns), nullptr);
    names_.assign(size_t(columns), nullptr);
    return true;
}

Ref<NSObject> PAVOGridStorage::valueForRow_column(NSInteger row, NSInteger column) const {
    if (column < 0 || column >= columns_) return nullptr;
    if (row == -1)
        return names_[size_t(column)]
                   ? names_[size_t(column)]
                   : Ref<NSObject>(NSString::fromUTF8(column_letter_name(uint32_t(column))));
    if (row < 0 || row >= rows_) return nullptr;
    // In a grid 4 columns wide, row 2, column 1 is cell 9.
    return cells_[size_t(row * columns_ + column)];
}

bool PAVOGridStorage::setValue_forRow_column(NSObject *value, NSInteger row, NSInteger column) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return false;
    cells_[size_t(row * columns_ + column)] = value == NSNull::null() ? nullptr : value;
    return true;
}

void PAVOGridStorage::setColumnName_forColumn(NSObject *name, NSInteger column) {
    if (column < 0 || column >= columns_) return;
    names_[size_t(column)] = name == NSNull::null() ? nullptr : name;
}

void PAVOInMemoryDataSet::registerClass(pavo::objc::ClassBuilder<PAVOInMemoryDataSet> &b) {
    b.method("initWithNRows:columns:", &PAVOInMemoryDataSet::initWithNRows_columns)
        .method("setValue:forRow:column:", &PAVOInMemoryDataSet::setValue_forRow_column)
        .method("setColumnName:forColumn:", &PAVOInMemoryDataSet::setColumnName_forColumn)
        .exposed("", {"initWithNRows:columns:", "setValue:forRow:column:", "setColumnName:forColumn:"});
}

Ref<PAVOInMemoryDataSet> PAVOInMemoryDataSet::initWithNRows_columns(NSInteger rows, NSInteger columns) {
    if (!init()) return nullptr;
    if (!grid_.reset(rows, columns)) return nullptr;
    return Ref<PAVOInMemoryDataSet>(this);
}

void PAVOInMemoryDataSet::setValue_forRow_column(NSObject *value, NSInteger row, NSInteger column) {
    // The text is built only when the storage refuses the cell, and the grid is then unchanged.
    if (!grid_.setValue_forRow_column(value, row, column))
        throw NSException(NSRangeException, "setValue:forRow:column: cell " + std::to_string(row) + ", " +
                                                std::to_string(column) + " lies outside the grid");
}

void PAVOInMemoryDataSet::run() {
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, this, YES);
}
