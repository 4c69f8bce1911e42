// A fixed grid of values with column names, kept in memory: what the project
// model builds from a stored data table. Null marks an empty cell and a
// column without a name, which then reads as its spreadsheet letters.
#pragma once

#include "data/PAVODataSet.h"

#include <vector>

// The cells and names of a grid, shared by the in-memory and grid data sets.
class PAVOGridStorage {
  public:
    // A grid past this many cells is refused rather than allocated.
    static constexpr NSInteger kMaxCells = NSInteger(1) << 26;
    // Sizes below 1 give no rows (or no columns); false when the grid would be too large.
    bool reset(NSInteger rows, NSInteger columns);
    NSInteger rows() const { return rows_; }
    NSInteger columns() const { return columns_; }
    // Row -1: the name, or the letters of a column without one; null cells and
    // anything outside the grid give nil.
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) const;
    // false for a cell outside the grid.
    bool setValue_forRow_column(NSObject *value, NSInteger row, NSInteger column);
    void setColumnName_forColumn(NSObject *name, NSInteger column);

  private:
    NSInteger rows_ = 0, columns_ = 0;
    std::vector<Ref<NSObject>> cells_; // row-major; nil is the null marker
    std::vector<Ref<NSObject>> names_;
};

class PAVOInMemoryDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOInMemoryDataSet, PAVODataSet)
  public:
    PAVOInMemoryDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOInMemoryDataSet> &b);

    // nil for a grid past PAVOGridStorage::kMaxCells.
    Ref<PAVOInMemoryDataSet> initWithNRows_columns(NSInteger rows, NSInteger columns);
    NSInteger rows() override { return grid_.rows(); }
    NSInteger columns() override { return grid_.columns(); }
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override {
        return grid_.valueForRow_column(row, column);
    }
    Ref<NSObject> nameForColumn(NSInteger column) override { return grid_.valueForRow_column(-1, column); }
    // The cell must lie inside the grid (NSRangeException otherwise).
    void setValue_forRow_column(NSObject *value, NSInteger row, NSInteger column);
    // nil stores the null marker; a column outside the grid is ignored.
    void setColumnName_forColumn(NSObject *name, NSInteger column) {
        grid_.setColumnName_forColumn(name, column);
    }
    // Tells the listeners of code 1, queued on the main queue, that the data is complete.
    void run() override;

  private:
    PAVOGridStorage grid_;
};
