// A path of indexes into nested arrays; for tables and collections the first
// index is the section and the second the row (or item). Immutable.
#pragma once

#include "platform/foundation/NSNumber.h"

#include <vector>

class NSIndexPath : public NSObject {
    PAVO_OBJC_CLASS(NSIndexPath, NSObject)
  public:
    NSIndexPath() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSIndexPath> &b);

    static Ref<NSIndexPath> indexPathWithIndex(NSUInteger index);
    // Raises NSInvalidArgumentException for a null list with a non-zero length.
    static Ref<NSIndexPath> indexPathWithIndexes_length(const NSUInteger *indexes, NSUInteger length);
    static Ref<NSIndexPath> indexPathWithVector(std::vector<NSUInteger> indexes);
    static Ref<NSIndexPath> indexPathForRow_inSection(NSInteger row, NSInteger section);
    static Ref<NSIndexPath> indexPathForItem_inSection(NSInteger item, NSInteger section);
    Ref<NSIndexPath> initWithIndex(NSUInteger index);
    Ref<NSIndexPath> initWithIndexes_length(const NSUInteger *indexes, NSUInteger length);

    NSUInteger length() const { return indexes_.size(); }
    // NSNotFound past the end, as on the platform.
    NSUInteger indexAtIndex(NSUInteger position) const;
    const std::vector<NSUInteger> &indexes() const { return indexes_; }
    // The first and second index; raise NSInternalInconsistencyException unless
    // the path has exactly two indexes.
    NSInteger section() const;
    NSInteger row() const;
    NSInteger item() const { return row(); }
    Ref<NSIndexPath> indexPathByAddingIndex(NSUInteger index) const;
    Ref<NSIndexPath> indexPathByRemovingLastIndex() const;
    // Index by index; a path that is a prefix of another sorts first.
    NSComparisonResult compare(NSIndexPath *other) const;

    // "<NSIndexPath: 0x…> {length = 2, path = 1 - 3}"
    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSIndexPath *>(this)); }

  private:
    NSInteger twoLevel(size_t position, const char *what) const;
    std::vector<NSUInteger> indexes_;
};
