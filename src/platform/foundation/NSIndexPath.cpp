/*
 * Builds index paths and answers questions about them from one vector of unsigned indexes. The
 * factories end in indexPathWithVector, while the init methods fill the object they are called on;
 * the adding and removing methods work on a copy and leave the receiver alone. section and row
 * share one checked reader. compare, isEqual and hash read the same vector, so equal paths also
 * hash alike.
 */
#include "platform/foundation/NSIndexPath.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSIndexPath)

Ref<NSIndexPath> NSIndexPath::indexPathWithVector(std::vector<NSUInteger> indexes) {
    Ref<NSIndexPath> p = alloc();
    p->indexes_ = std::move(indexes);
    return p;
}
Ref<NSIndexPath> NSIndexPath::indexPathWithIndex(NSUInteger index) {
    return indexPathWithVector({index});
}
Ref<NSIndexPath> NSIndexPath::indexPathWithIndexes_length(const NSUInteger *indexes, NSUInteger length) {
    // A null list is accepted with length 0 and gives an empty path. The pointer arithmetic below
    // relies on raise not returning.
    if (!indexes && length)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSIndexPath initWithIndexes:length:]: nil indexes with non-zero length");
    return indexPathWithVector(length ? std::vector<NSUInteger>(indexes, indexes + length)
                                      : std::vector<NSUInteger>());
}
Ref<NSIndexPath> NSIndexPath::indexPathForRow_inSection(NSInteger row, NSInteger section) {
    // The section goes first whatever the argument order: row 3 of section 1 is stored as {1, 3}.
    // A negative value is kept in its wrapped unsigned form, and section and row turn it back.
    return indexPathWithVector({NSUInteger(section), NSUInteger(row)});
}
Ref<NSIndexPath> NSIndexPath::indexPathForItem_inSection(NSInteger item, NSInteger section) {
    return indexPathWithVector({NSUInteger(section), NSUInteger(item)});
}
Ref<NSIndexPath> NSIndexPath::initWithIndex(NSUInteger index) {
    indexes_ = {index};
    return Ref<NSIndexPath>(this);
}
Ref<NSIndexPath> NSIndexPath::initWithIndexes_length(const NSUInteger *indexes, NSUInteger length) {
    // Goes through the factory for its null check, then copies the vector out of the temporary
    // path.
    indexes_ = indexPathWithIndexes_length(indexes, length)->indexes_;
    return Ref<NSIndexPath>(this);
}

NSUInteger NSIndexPath::indexAtIndex(NSUInteger position) const {
    return position < indexes_.size() ? indexes_[position] : NSUInteger(NSNotFound);
}

NSInteger NSIndexPath::twoLevel(size_t position, const char *what) const {
    // Both callers pass position 0 or 1, so the length check also keeps the read below in range.
    if (indexes_.size() != 2)
        NSException::raise(
            NSInternalInconsistencyException,
            std::string("Invalid index path for use with UITableView. Index paths passed to table "
                        "view must contain exactly two indices specifying the section and row. ") +
                "Asked for " + what + " of a path of length " + std::to_string(indexes_.size()));
    return NSInteger(indexes_[position]);
}
NSInteger NSIndexPath::section() const {
    return twoLevel(0, "the section");
}
NSInteger NSIndexPath::row() const {
    return twoLevel(1, "the row");
}

Ref<NSIndexPath> NSIndexPath::indexPathByAddingIndex(NSUInteger index) const {
    std::vector<NSUInteger> v = indexes_;
    v.push_back(index);
    return indexPathWithVector(std::move(v));
}
Ref<NSIndexPath> NSIndexPath::indexPathByRemovingLastIndex() const {
    std::vector<NSUInteger> v = indexes_;
    // pop_back on an empty vector is undefined, so an empty path simply gives another empty path.
    if (!v.empty()) v.pop_back();
    return indexPathWithVector(std::move(v));
}

NSComparisonResult NSIndexPath::compare(NSIndexPath *other) const {
    if (!other) NSException::raise(NSInvalidArgumentException, "*** -[NSIndexPath compare:]: nil argument");
    // Shared places decide first and the length only breaks a tie: {1, 3} sorts before {1, 3, 0}
    // but after {1, 2, 9}. The comparison is unsigned, so a stored -1 sorts after ordinary
    // indexes.
    size_t n = std::min(indexes_.size(), other->indexes_.size());
    for (size_t i = 0; i < n; ++i) {
        if (indexes_[i] < other->indexes_[i]) return NSOrderedAscending;
        if (indexes_[i] > other->indexes_[i]) return NSOrderedDescending;
    }
    if (indexes_.size() < other->indexes_.size()) return NSOrderedAscending;
    if (indexes_.size() > other->indexes_.size()) return NSOrderedDescending;
    return NSOrderedSame;
}

Ref<NSString> NSIndexPath::description() const {
    std::string path;
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (i) path += " - ";
        path += std::to_string(indexes_[i]);
    }
    return NSString::fromUTF8(pavo::objc::format("<NSIndexPath: %p> {length = %zu, path = %s}",
                                                 static_cast<const void *>(this), indexes_.size(),
                                                 path.c_str()));
}

BOOL NSIndexPath::isEqual(const NSObject *other) const {
    // The cast gives null for a nil argument or an unrelated class, and the answer is then NO.
    auto p = dynamic_cast<const NSIndexPath *>(other);
    return p && p->indexes_ == indexes_;
}

NSUInteger NSIndexPath::hash() const {
    // Starts from the length and mixes in the indexes in order; the multiplication binds before
    // the xor, and overflow wraps. {1, 3} goes from 2 to 2000007 and {3, 1} from 2 to 2000005, so
    // the order counts.
    NSUInteger h = indexes_.size();
    for (NSUInteger i : indexes_)
        h = h * 1000003u ^ i;
    return h;
}

void NSIndexPath::registerClass(pavo::objc::ClassBuilder<NSIndexPath> &b) {
    b.method("initWithIndex:", &NSIndexPath::initWithIndex)
        .readonlyProperty("length", &NSIndexPath::length)
        .method("indexAtIndex:", &NSIndexPath::indexAtIndex)
        .readonlyProperty("section", &NSIndexPath::section)
        .readonlyProperty("row", &NSIndexPath::row)
        .readonlyProperty("item", &NSIndexPath::item)
        .method("indexPathByAddingIndex:", &NSIndexPath::indexPathByAddingIndex)
        .method("indexPathByRemovingLastIndex", &NSIndexPath::indexPathByRemovingLastIndex)
        .method("compare:", &NSIndexPath::compare)
        .classMethod("indexPathWithIndex:", &NSIndexPath::indexPathWithIndex)
        .classMethod("indexPathForRow:inSection:", &NSIndexPath::indexPathForRow_inSection)
        .classMethod("indexPathForItem:inSection:", &NSIndexPath::indexPathForItem_inSection);
}
