// The names of the windows of one navigation object, one per row in the
// column "Name": how a split container lists its windows (without the
// first, which it shows as its master). Read from the project on each call.
#pragma once

#include "data/PAVODataSet.h"

class PAVONavigationDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVONavigationDataSet, PAVODataSet)
  public:
    PAVONavigationDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVONavigationDataSet> &b);

    // The split flag comes from the navigation's stored "CLASS".
    void loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID) override;
    BOOL isSplit() const { return split_; }
    // Window IDs of the navigation, without the first one for a split container.
    Ref<NSArray> windows();

    NSInteger rows() override;
    NSInteger columns() override { return columns_; }
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override;
    Ref<NSObject> nameForColumn(NSInteger column) override { return valueForRow_column(-1, column); }
    // Tells the listeners of code 1, queued on the main queue.
    void run() override;

  private:
    NSInteger columns_ = 1;
    BOOL split_ = NO;
};
