// A grid defined by the app's script: its script class answers "Rows" and
// "Columns" (no arguments), "Value" (row, column) and "NameForColumn"
// (column), asked again whenever a consumer reads. Without closures, a
// runtime instance or a running machine it is an empty grid.
#pragma once

#include "data/PAVODataSet.h"

class PAVOTableDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOTableDataSet, PAVODataSet)
  public:
    PAVOTableDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTableDataSet> &b);

    // The script's answer as an Int (3.9 gives 3, "12" gives 12); 0 when it cannot be had.
    NSInteger rows() override;
    NSInteger columns() override;
    // Row -1 is the column's name; other rows ask "Value", converted as any object.
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override;
    // The String "NameForColumn" answers, nil for any other answer; without
    // the closure the column's decimal index.
    Ref<NSObject> nameForColumn(NSInteger column) override;
    // Tells the listeners of code 1, queued on the main queue.
    void run() override;

  private:
    NSInteger countFrom(const char *closure);
};
