// The data table that the app's author typed in for this data-set object
// (cells of CoreTableDataValues, row -1 holding the column names). A run
// loads the whole table synchronously and reports before it returns; the
// grid then answers like the in-memory data set. Values stay texts.
#pragma once

#include "data/PAVOInMemoryDataSet.h"

class PAVOGridDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOGridDataSet, PAVODataSet)
  public:
    PAVOGridDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOGridDataSet> &b);

    // Replaces the grid with the stored table; "DidFinish" or "DidFail" and
    // the listeners of code 1 or 2 are told at once.
    void run() override;
    NSInteger rows() override { return grid_.rows(); }
    NSInteger columns() override { return grid_.columns(); }
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override {
        return grid_.valueForRow_column(row, column);
    }
    Ref<NSObject> nameForColumn(NSInteger column) override { return grid_.valueForRow_column(-1, column); }
    // A cell outside the grid is ignored.
    void setValue_forRow_column(NSObject *value, NSInteger row, NSInteger column) {
        grid_.setValue_forRow_column(value, row, column);
    }
    void setColumnName_forColumn(NSObject *name, NSInteger column) {
        grid_.setColumnName_forColumn(name, column);
    }

  private:
    void fail(NSInteger code, const std::string &message);

    PAVOGridStorage grid_;
};
