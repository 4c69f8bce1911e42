// A data set over one data file: JSON, XML and property lists become a tree
// browsed by key paths, CSV a grid of text fields named by its header line.
//
// The file is a document asset of the project (`fileID`) or a path inside
// the app's folders (`filePath`); any other path names no file, and the run
// fails as for a missing one. Files are read on a background queue and
// reported on the main queue. A tree file is read whole, up to a size limit,
// and its tree is the value only once it parsed completely. A CSV file is
// streamed: each line reaches the main queue as soon as it is read; a
// failure anywhere drops every line delivered before it.
//
// A JSON file is held as a PAVOJSONTree: the key-path readers browse it and
// make objects only for what they answer. The value as a whole becomes
// Foundation objects when somebody asks for it (a binding, a script's
// "NewValue", a listener that takes the value); from then on the objects are
// the value and the tree is dropped. Text the tree's reader does not take
// goes through NSJSONSerialization, as before.
//
// The CSV lines live in blocks of field text with offsets rather than as
// objects (a field becomes a string only when it is read), so a large file
// costs little more than its text.
#pragma once

#include "data/PAVODataSet.h"
#include "data/PAVOJSONTree.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum PAVOFileDataSetType : NSInteger {
    PAVOFileDataSetTypeJSON = 0,
    PAVOFileDataSetTypeXML = 1,
    PAVOFileDataSetTypePropertyList = 2,
    PAVOFileDataSetTypeCSV = 3,
};

class PAVOFileDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOFileDataSet, PAVODataSet)
  public:
    PAVOFileDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOFileDataSet> &b);

    Ref<NSObject> init() override;
    // initWithProject:objectID: with the answer typed (0xFFFFFFFF: no project object).
    static Ref<PAVOFileDataSet> make(NSObject *project, uint32_t objectID = 0xFFFFFFFF);

    // Stored properties.
    uint32_t fileID() const { return fileID_; }
    void setFileID(uint32_t fileID);
    // The path set, else the absolute URL text of the fileID asset's file.
    Ref<NSString> filePath() const;
    void setFilePath(NSString *path);
    NSInteger type() const { return type_; }
    void setType(NSInteger type);
    BOOL hasHeader() const { return hasHeader_; }
    void setHasHeader(BOOL v) { hasHeader_ = v; }
    Ref<NSString> separator() const { return separator_; }
    void setSeparator(NSString *v) { separator_ = v; }
    NSUInteger encoding() const { return encoding_; }
    void setEncoding(NSUInteger v) { encoding_ = v; }
    BOOL sanitizesFields() const { return sanitizesFields_; }
    void setSanitizesFields(BOOL v) { sanitizesFields_ = v; }
    BOOL trimsWhitespace() const { return trimsWhitespace_; }
    void setTrimsWhitespace(BOOL v) { trimsWhitespace_ = v; }
    BOOL recognizesBackslashesAsEscapes() const { return backslashes_; }
    void setRecognizesBackslashesAsEscapes(BOOL v) { backslashes_ = v; }
    BOOL recognizesComments() const { return comments_; }
    void setRecognizesComments(BOOL v) { comments_ = v; }

    // Working state.
    Ref<NSArray> columnNames() const { return columnNames_; }
    // The delivered lines as arrays of texts (made on each ask), nil after a failure.
    Ref<NSArray> lines() const;
    NSInteger nColumns() const { return nColumns_; }
    BOOL treeData() const override { return type_ != PAVOFileDataSetTypeCSV ? YES : NO; }

    // The value (the tree, or for CSV the number of delivered lines), and the
    // script's "NewValue" with it, queued.
    void setValue(NSObject *value) override;
    // The tree's objects are made here on the first ask.
    Ref<NSObject> value() const override;

    NSInteger rowsForBaseKeyPath(NSString *basePath) override;
    Ref<NSObject> valueForBaseKeyPath_row_keyPath(NSString *basePath, NSInteger row,
                                                  NSString *keyPath) override;
    Ref<NSObject> currentKeysForBaseKeyPath(NSString *basePath) override;
    Ref<NSArray> keyPathsForArrayValues() override;
    Ref<NSObject> valueForKeyPath(NSString *keyPath) override;

    void run() override;
    NSInteger rows() override;
    NSInteger columns() override { return nColumns_; }
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override;
    Ref<NSObject> nameForColumn(NSInteger column) override;

    // A tree file larger than this fails as too large; so does CSV text past kMaxCSVBytes.
    static constexpr uint64_t kMaxTreeFileBytes = uint64_t(256) << 20;
    static constexpr uint64_t kMaxCSVBytes = uint64_t(1) << 30;

    // One piece of parsed CSV: field texts back to back, where each field ends
    // and where each line's fields begin. Shared with the reading queue.
    struct Block {
        std::string text;
        std::vector<uint32_t> fieldEnds; // end offset of each field in text
        std::vector<uint32_t> lineFirst; // index of each line's first field in fieldEnds
        uint64_t firstLine = 0;          // number of the block's first line in the data set
        size_t lineCount() const { return lineFirst.size(); }
        size_t fieldCount(size_t line) const {
            return (line + 1 < lineFirst.size() ? lineFirst[line + 1] : fieldEnds.size()) - lineFirst[line];
        }
        std::string_view field(size_t line, size_t column) const {
            size_t k = lineFirst[line] + column;
            size_t from = k ? fieldEnds[k - 1] : 0;
            return std::string_view(text).substr(from, fieldEnds[k] - from);
        }
    };

  private:
    friend struct PAVOFileDataSetReader;
    Ref<NSURL> fileURL() const;
    void deliver(uint64_t generation, std::shared_ptr<Block> block, Ref<NSArray> header);
    void finish(uint64_t generation);
    void fail(uint64_t generation, Ref<NSError> error);
    void clearCSV();
    const Block *blockForRow(uint64_t row, size_t &line) const;
    // The JSON tree while it is the value, else nothing (the objects are, or there is none).
    std::shared_ptr<const PAVOJSONTree> heldTree() const;
    void setTree(std::shared_ptr<const PAVOJSONTree> tree);

    uint32_t fileID_ = 0;
    Ref<NSString> filePath_;
    NSInteger type_ = PAVOFileDataSetTypeJSON;
    BOOL hasHeader_ = YES;
    Ref<NSString> separator_;
    NSUInteger encoding_ = 0;
    BOOL sanitizesFields_ = NO, trimsWhitespace_ = NO, backslashes_ = NO, comments_ = NO;

    Ref<NSArray> columnNames_;
    NSInteger nColumns_ = 0;
    std::vector<std::shared_ptr<Block>> blocks_; // delivered lines, main thread only
    uint64_t lineCount_ = 0;
    bool linesDropped_ = false; // a failure left no lines
    uint64_t generation_ = 0;   // a run's reports carry its number; older ones are dropped
    mutable std::mutex treeLock_;
    mutable std::shared_ptr<const PAVOJSONTree> tree_; // the value while no objects were made of it
};
