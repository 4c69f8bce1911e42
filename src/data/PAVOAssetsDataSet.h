// The project's image assets as a tree keyed by folder path ("Assets",
// "Assets.Icons", ...), each path holding the image object IDs directly in
// that folder, with an "Image" and a "Name" per item. A run walks the assets
// root on the data set's own serial queue and installs the new table whole,
// so readers on the main thread see the previous one until it is complete.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/dispatch/dispatch.h"

class PAVOAssetsDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOAssetsDataSet, PAVODataSet)
  public:
    PAVOAssetsDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAssetsDataSet> &b);

    // The base initialiser with the project's assets root.
    Ref<PAVOAssetsDataSet> initWithProject(NSObject *project);
    uint32_t rootID() const { return rootID_; }

    BOOL treeData() const override { return YES; }
    // A second run while one is under way does nothing.
    void run() override;
    NSInteger rowsForBaseKeyPath(NSString *basePath) override;
    Ref<NSObject> valueForBaseKeyPath_row_keyPath(NSString *basePath, NSInteger row,
                                                  NSString *keyPath) override;
    Ref<NSObject> keysForBaseKeyPath(NSString *basePath) override;
    Ref<NSArray> keyPathsForArrayValues() override;
    Ref<NSObject> nameForColumn(NSInteger) override { return nullptr; }

  private:
    // The IDs under exactly this path, nil when it has none.
    Ref<NSArray> imagesAt(NSString *path) const;

    mutable std::mutex tableLock_;
    Ref<NSDictionary> imagesByPath_; // path text -> non-empty array of ID numbers
    dispatch_queue_t queue_;
    uint32_t rootID_ = 2;
};
