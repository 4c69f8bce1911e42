/*
 * Loads a CSV, JSON, property list or XML file for a data set and answers rows, columns and key
 * paths from the result. run reads on a background queue and brings results to the main queue,
 * tagged with a generation number so that a newer run voids older ones. CSV lines arrive in blocks
 * while parsing goes on and are announced one by one; the other types arrive as a whole. A parsed
 * JSON tree is kept under treeLock_ and turned into objects when value() is first asked; until
 * then key paths are read from the tree, afterwards through PAVODataSet. finish or fail ends a
 * run.
 */
#include "data/PAVOFileDataSet.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "data/PAVOCSVParser.h"
#include "data/PAVOFileManager.h"
#include "data/PAVOXMLReader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProject.h"
#include "project/NSURL_MKProject.h"

#include <algorithm>
#include <filesystem>
#include <typeinfo>

namespace fs = std::filesystem;

PAVO_OBJC_REGISTER(PAVOFileDataSet)

namespace {

Ref<NSError> fileDataSetError(const std::string &message) {
    return NSError::make("FileDataSet"_ns.get(), -1, message);
}

void onMain(pavo::dispatch::Block block) {
    dispatch_async(dispatch_get_main_queue(), std::move(block));
}

using JSONTree = PAVOJSONTree;

// The components of a key path as PAVODataSet::keysFromKeyPath splits it;
// false for a missing or empty path. The views borrow the path's text.
bool splitKeyPath(NSString *path, std::vector<std::string_view> &out) {
    out.clear();
    if (!path || path->utf8().empty()) return false;
    std::string_view text = path->utf8();
    // Empty components are kept: two separators in a row yield an empty view between them, and a
    // path without a separator yields itself as the single component.
    for (size_t from = 0;;) {
        size_t dot = text.find(PAVODataSet::keyPathSeparatorChar(), from);
        out.push_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) return true;
        from = dot + 1;
    }
}

// PAVODataSet::browseValue_withKeys over the tree's nodes.
JSONTree::Index browseTree(const JSONTree &tree, JSONTree::Index current,
                           const std::vector<std::string_view> &keys, size_t from = 0) {
    // Objects are entered by member name and arrays by index text. A scalar reached early ends the
    // walk and is returned with the remaining keys ignored: in {"a":5} the keys a, b give the node
    // 5. A start of kNone comes straight back.
    for (size_t k = from; k < keys.size() && current != JSONTree::kNone; ++k) {
        if (tree.kind(current) == JSONTree::Object) {
            current = tree.member(current, keys[k]);
        } else if (tree.kind(current) == JSONTree::Array) {
            NSInteger index = PAVODataSet::arrayIndexFromText(keys[k]);
            // Text that is no index, a negative index and one past the end all give kNone.
            if (index < 0 || index == PAVODataSet::kArrayIndexNotFound ||
                size_t(index) >= tree.count(current))
                return JSONTree::kNone;
            current = tree.child(current, size_t(index));
        } else {
            return current;
        }
    }
    return current;
}

// The node at the base path; the root for no path.
JSONTree::Index treeAtBase(const JSONTree &tree, NSString *basePath) {
    if (!basePath || basePath->utf8().empty()) return tree.root();
    std::vector<std::string_view> keys;
    return splitKeyPath(basePath, keys) ? browseTree(tree, tree.root(), keys) : tree.root();
}

// Collects the paths of arrays, depth first. Only an array's first element is searched, so it
// stands for its siblings: {"a":[{"b":[1]}]} gives "a" and "a.[0].b". One path string is shared by
// the whole recursion, and each level cuts it back to its mark before going on.
void walkTreeArrayPaths(const JSONTree &tree, JSONTree::Index at, std::string &path, NSMutableArray *out) {
    if (tree.kind(at) == JSONTree::Object) {
        for (size_t i = 0; i < tree.count(at); ++i) {
            JSONTree::Index entry = tree.child(at, i);
            if (!tree.isContainer(entry)) continue;
            size_t mark = path.size();
            if (mark) path += '.';
            path += tree.keyOf(entry);
            walkTreeArrayPaths(tree, entry, path, out);
            path.resize(mark);
        }
    } else if (tree.kind(at) == JSONTree::Array) {
        out->addObject(NSString::fromUTF8(path));
        // An empty array is listed as well, but has no first element to descend into.
        if (!tree.count(at)) return;
        size_t mark = path.size();
        path += mark ? ".[0]" : "[0]";
        walkTreeArrayPaths(tree, tree.child(at, 0), path, out);
        path.resize(mark);
    }
}

} // namespace

// Reads a CSV file on the background queue and hands lines to the main queue
// as they end: lines gather in one pending block, and a main-queue step is
// queued only when none is waiting, so a fast reader never floods the queue.
struct PAVOFileDataSetReader : PAVOCSVParserDelegate, std::enable_shared_from_this<PAVOFileDataSetReader> {
    static constexpr size_t kBlockBytes = size_t(1) << 20;
    // Weak, so a long parse does not keep a released data set alive; drain notices the loss and
    // cancels the parser.
    Weak<PAVOFileDataSet> set;
    uint64_t generation;
    bool hasHeader;
    // Points to a parser on the background block's stack. It is set and cleared under the lock, so
    // drain finds either a live parser or null.
    PAVOCSVParser *parser = nullptr;

    std::vector<std::string_view> fields; // the current line's fields, in `line`
    std::string line;
    // The end offset of each field within `line`: the fields "ab", "" and "c" give the text "abc"
    // and the ends 2, 2, 3.
    std::vector<uint32_t> ends;
    uint64_t total = 0;
    bool haveHeader = false;

    std::mutex lock;                                              // guards what follows
    std::vector<std::shared_ptr<PAVOFileDataSet::Block>> pending; // blocks of at most about kBlockBytes
    Ref<NSArray> header;
    bool ended = false;
    Ref<NSError> failure;
    // True from the queueing of a main-queue step until drain takes the state.
    bool scheduled = false;
    NSStringEncoding used = 0;

    void parserDidBeginLine(uint64_t) override {
        line.clear();
        ends.clear();
    }
    void parserDidReadField(std::string_view field, uint64_t) override {
        line.append(field);
        ends.push_back(uint32_t(line.size()));
    }
    void parserDidEndLine(uint64_t) override {
        // The limit counts field text summed over all lines, the header included, and not the
        // separators.
        total += line.size();
        if (total > PAVOFileDataSet::kMaxCSVBytes) {
            parser->cancel();
            post([&] { failure = fileDataSetError("The file is too large to read."); });
            return;
        }
        if (hasHeader && !haveHeader) {
            haveHeader = true;
            std::vector<Ref<NSObject>> names;
            // Each name runs from the previous field's end to its own: the ends 2, 2, 3 cut [0,2),
            // [2,2) and [2,3).
            for (size_t i = 0, from = 0; i < ends.size(); from = ends[i++])
                names.push_back(NSString::fromUTF8(std::string_view(line).substr(from, ends[i] - from)));
            post([&] { header = NSArray::arrayWithVector(std::move(names)); });
            return;
        }
        post([&] {
            // Bounded blocks, reserved once, so no block carries the slack of a grown buffer.
            if (pending.empty() || pending.back()->text.size() >= kBlockBytes) {
                pending.push_back(std::make_shared<PAVOFileDataSet::Block>());
                pending.back()->text.reserve(kBlockBytes + line.size());
            }
            PAVOFileDataSet::Block &b = *pending.back();
            // Offsets within the line become offsets within the block. If the block already holds
            // 10 bytes and 4 fields, a line with the ends 2, 2, 3 starts at field 4 and stores 12,
            // 12, 13.
            uint32_t base = uint32_t(b.text.size());
            b.lineFirst.push_back(uint32_t(b.fieldEnds.size()));
            for (uint32_t e : ends)
                b.fieldEnds.push_back(base + e);
            b.text.append(line);
        });
    }
    // The last reports carry the encoding used; nothing of the read happens after them.
    void parserDidEndDocument() override {
        post([&] {
            ended = true;
            used = parser->encoding();
        });
    }
    void parserDidFail(NSError *error) override {
        post([&] {
            failure = error;
            used = parser->encoding();
        });
    }

    // Changes the pending state under the lock and makes sure a main-queue step will take it.
    template <class F> void post(F change) {
        // The change runs at once on the parser's thread. The queued step holds a shared pointer
        // to the reader, so the reader outlives the parse until its last report is drained.
        std::lock_guard guard(lock);
        change();
        if (scheduled) return;
        scheduled = true;
        std::shared_ptr<PAVOFileDataSetReader> self = shared_from_this();
        onMain([self] { self->drain(); });
    }

    // Takes the pending state under the lock and delivers it after releasing the lock, because
    // delivery runs listeners and the parser must be able to add lines meanwhile. `scheduled` is
    // cleared in the same locked section, so a change made after it queues a new step and none is
    // left waiting.
    void drain() {
        std::vector<std::shared_ptr<PAVOFileDataSet::Block>> blocks;
        Ref<NSArray> names;
        Ref<NSError> error;
        bool done;
        NSStringEncoding encoding;
        {
            std::lock_guard guard(lock);
            encoding = used;
            blocks.swap(pending);
            names = std::move(header);
            error = failure;
            done = ended;
            scheduled = false;
        }
        Ref<PAVOFileDataSet> target = set.lock();
        if (!target) {
            // The lock keeps the parser from going out of scope between the test and the cancel.
            std::lock_guard guard(lock);
            if (parser) parser->cancel();
            return;
        }
        // The header goes first so that column names are in place when the first line's event
        // fires; the end or failure comes last, after the lines that preceded it.
        if (names) target->deliver(generation, nullptr, names);
        for (std::shared_ptr<PAVOFileDataSet::Block> &block : blocks)
            target->deliver(generation, std::move(block), nullptr);
        // Zero means the parser has not reported yet. This assignment needs its own generation
        // test because it bypasses the methods that make one. The stored encoding is also what the
        // next run hands to its parser.
        if (encoding && generation == target->generation_) target->encoding_ = encoding;
        if (error)
            target->fail(generation, error);
        else if (done)
            target->finish(generation);
    }
};

void PAVOFileDataSet::registerClass(pavo::objc::ClassBuilder<PAVOFileDataSet> &b) {
    b.property("fileID", &PAVOFileDataSet::fileID, &PAVOFileDataSet::setFileID)
        .property("filePath", &PAVOFileDataSet::filePath, &PAVOFileDataSet::setFilePath)
        .property("type", &PAVOFileDataSet::type, &PAVOFileDataSet::setType)
        .property("hasHeader", &PAVOFileDataSet::hasHeader, &PAVOFileDataSet::setHasHeader)
        .property("separator", &PAVOFileDataSet::separator, &PAVOFileDataSet::setSeparator)
        .property("encoding", &PAVOFileDataSet::encoding, &PAVOFileDataSet::setEncoding)
        .property("sanitizesFields", &PAVOFileDataSet::sanitizesFields, &PAVOFileDataSet::setSanitizesFields)
        .property("trimsWhitespace", &PAVOFileDataSet::trimsWhitespace, &PAVOFileDataSet::setTrimsWhitespace)
        .property("recognizesBackslashesAsEscapes", &PAVOFileDataSet::recognizesBackslashesAsEscapes,
                  &PAVOFileDataSet::setRecognizesBackslashesAsEscapes)
        .property("recognizesComments", &PAVOFileDataSet::recognizesComments,
                  &PAVOFileDataSet::setRecognizesComments)
        .readonlyProperty("columnNames", &PAVOFileDataSet::columnNames)
        .readonlyProperty("lines", &PAVOFileDataSet::lines)
        .readonlyProperty("nColumns", &PAVOFileDataSet::nColumns)
        .exposed("", {"init", "fileID", "filePath", "type", "hasHeader", "separator", "encoding",
                      "sanitizesFields", "trimsWhitespace", "recognizesBackslashesAsEscapes",
                      "recognizesComments", "columnNames", "nColumns", "lines"});
}

Ref<PAVOFileDataSet> PAVOFileDataSet::make(NSObject *project, uint32_t objectID) {
    Ref<PAVOFileDataSet> made = PAVOFileDataSet::alloc();
    return made->initWithProject_objectID(project, objectID) ? made : nullptr;
}

Ref<NSObject> PAVOFileDataSet::init() {
    if (!PAVODataSet::init()) return nullptr;
    separator_ = ","_ns;
    return Ref<NSObject>(this);
}

void PAVOFileDataSet::setFileID(uint32_t fileID) {
    // Without an explicit path, filePath is derived from the file ID, so its observers must hear
    // of the change; with one, the ID does not affect it.
    bool announce = !filePath_;
    if (announce) willChangeValueForKey("filePath"_ns.get());
    fileID_ = fileID;
    resetRunOnceFlag();
    if (announce) didChangeValueForKey("filePath"_ns.get());
}

Ref<NSString> PAVOFileDataSet::filePath() const {
    if (filePath_) return filePath_;
    Ref<MKProject> project = this->project();
    if (!fileID_ || !project) return nullptr;
    Ref<NSURL> url =
        NSURL_MKProject::fileURLWithObjectID_project(fileID_, dynamic_cast<MKProject *>(project.get()));
    return url ? url->absoluteString() : nullptr;
}

void PAVOFileDataSet::setFilePath(NSString *path) {
    filePath_ = path;
    resetRunOnceFlag();
}

void PAVOFileDataSet::setType(NSInteger type) {
    type_ = type;
    resetRunOnceFlag();
}

// An explicit path wins over the asset ID. Both are resolved against the data set's project, or
// the current project when it has none, and the asset's URL also has to pass containedURL.
Ref<NSURL> PAVOFileDataSet::fileURL() const {
    Ref<NSObject> project = this->project();
    if (!project) project = pavo::bridge::currentProject();
    if (filePath_) return PAVOFileManager::URLFromObjectInProject(filePath_.get(), project.get());
    if (fileID_ == 0) return nullptr;
    Ref<NSURL> asset =
        NSURL_MKProject::fileURLWithObjectID_project(fileID_, dynamic_cast<MKProject *>(project.get()));
    return asset ? PAVOFileManager::containedURL(asset->absoluteURL().get(), project.get()) : nullptr;
}

void PAVOFileDataSet::setValue(NSObject *value) {
    {
        // The tree must go before the new value is stored, or a later value() would convert it and
        // overwrite that value. The lock ends before the base setter runs, since observers may
        // call value(), which takes the same lock.
        std::lock_guard guard(treeLock_);
        tree_.reset();
    }
    PAVODataSet::setValue(value);
    // Without a script side there is no closure to look up.
    if (runtimeInstance()) queueNewValue(value);
}

// With linesDropped_ cleared, `lines` answers an empty array until lines arrive, and no longer the
// nil of a failed read.
void PAVOFileDataSet::clearCSV() {
    columnNames_ = nullptr;
    nColumns_ = 0;
    blocks_.clear();
    lineCount_ = 0;
    linesDropped_ = false;
}

void PAVOFileDataSet::run() {
    // A call during a run is ignored; it is not queued for later.
    if (isRunning()) return;
    PAVODataSet::run();
    setError(nullptr);
    // Results carry this number back, and deliver, finish and fail drop those whose number is no
    // longer current.
    uint64_t generation = ++generation_;
    Ref<NSURL> url = fileURL();
    uint32_t objectID = pavo::bridge::objectIDOf(this);
    if (objectID != 0xFFFFFFFF) deleteSavedKeys();
    if (type_ == PAVOFileDataSetTypeCSV) clearCSV();
    // A missing URL, or one that is not a file URL, becomes an empty path, which the branches
    // below report as a file that cannot be opened.
    std::string path = url && url->isFileURL() && url->path() ? url->path()->utf8() : std::string();
    Weak<PAVOFileDataSet> weak(this);
    NSInteger type = type_;

    if (type == PAVOFileDataSetTypeCSV) {
        if (path.empty()) {
            fail(generation, fileDataSetError("Cannot open the file."));
            return;
        }
        // The settings are copied here, so changing a property while the file is being read takes
        // effect with the next run.
        PAVOCSVOptions options;
        std::string separator = separator_ ? separator_->utf8() : std::string();
        options.delimiter = separator.empty() ? "," : separator;
        options.encoding = encoding_;
        options.sanitizesFields = sanitizesFields_;
        options.trimsWhitespace = trimsWhitespace_;
        options.recognizesBackslashesAsEscapes = backslashes_;
        options.recognizesComments = comments_;
        auto reader = std::make_shared<PAVOFileDataSetReader>();
        reader->set = weak;
        reader->generation = generation;
        reader->hasHeader = hasHeader_;
        dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                       [reader, options, path] {
                           PAVOCSVParser parser(*reader, options);
                           {
                               std::lock_guard guard(reader->lock);
                               reader->parser = &parser;
                           }
                           parser.parseFile(path);
                           // The pointer is withdrawn before the parser goes out of scope, because
                           // drain may call cancel through it from the main queue.
                           std::lock_guard guard(reader->lock);
                           reader->parser = nullptr;
                       });
        return;
    }
    // A type outside the known range ends the run as finished, with no data and no error.
    if (type < PAVOFileDataSetTypeJSON || type > PAVOFileDataSetTypeCSV) {
        finish(generation);
        return;
    }
    dispatch_async(
        dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, path, type, generation] {
            if (!weak.lock()) return;
            Ref<NSData> data;
            std::error_code ec;
            // The size is tested before loading because these types are read into memory whole,
            // unlike CSV. The regular-file test also keeps directories and pipes from being
            // opened.
            bool tooLarge =
                !path.empty() && fs::is_regular_file(path, ec) && fs::file_size(path, ec) > kMaxTreeFileBytes;
            if (!path.empty() && !tooLarge && fs::is_regular_file(path, ec))
                data = NSData::dataWithContentsOfFile(NSString::fromUTF8(path));
            Ref<NSObject> tree;
            std::shared_ptr<const PAVOJSONTree> jsonTree;
            Ref<NSError> error;
            if (tooLarge) {
                error = fileDataSetError("The file is too large to read.");
            } else if (type == PAVOFileDataSetTypePropertyList) {
                if (data)
                    tree = NSPropertyListSerialization::propertyListWithData_options_format_error(
                        data.get(), NSPropertyListMutableContainers, nullptr, &error);
                // The top level has to be a dictionary. An array or a string at the top is refused
                // too, and this message replaces the reader's own.
                if (!dynamic_cast<NSDictionary *>(tree.get()) || error) {
                    tree = nullptr;
                    error = fileDataSetError(
                        "The contents of the resource are an invalid representation of a dictionary.");
                }
            } else if (!data) {
                error = fileDataSetError("Can't open the file.");
            } else if (type == PAVOFileDataSetTypeJSON) {
                // Text the tree does not take is judged by the Foundation reader, with its own error.
                jsonTree = PAVOJSONTree::parse(data->view());
                if (!jsonTree) {
                    tree = NSJSONSerialization::JSONObjectWithData_options_error(data.get(), 0, &error);
                    if (!tree && !error) error = fileDataSetError("The data is not JSON.");
                }
            } else {
                tree = pavo::data::dictionaryWithXMLData(data.get(), &error);
            }
            // A file that could not be read leaves the value alone; a parse sets it, to nothing when it
            // failed.
            bool parsed = data && !tooLarge;
            data = nullptr;
            onMain([weak, tree, jsonTree, error, generation, parsed] {
                Ref<PAVOFileDataSet> self = weak.lock();
                // The data set may have been released, or another run started, while the file was
                // being read.
                if (!self || generation != self->generation_) return;
                // The value is settled before the error or the end is reported, so listeners to
                // either find it already in place.
                if (jsonTree)
                    self->setTree(jsonTree);
                else if (parsed)
                    self->setValue(error ? nullptr : tree.get());
                if (error) {
                    self->fail(generation, error);
                    return;
                }
                // Keys are saved for a successful read only, and before finish announces the end.
                self->saveKeys();
                self->finish(generation);
            });
        });
}

// Stores a block of lines and announces them one at a time on the main queue. A header comes in a
// call of its own, without a block.
void PAVOFileDataSet::deliver(uint64_t generation, std::shared_ptr<Block> block, Ref<NSArray> header) {
    if (generation != generation_) return;
    if (header) columnNames_ = header;
    if (!block) return;
    // Small blocks join the last one, so a slow main queue and a fast one store alike.
    size_t first = 0;
    if (!blocks_.empty() && blocks_.back()->text.size() < (64u << 10) && block->text.size() < (64u << 10)) {
        Block &last = *blocks_.back();
        // Joining shifts the incoming offsets by what the last block holds: with 100 bytes and 10
        // fields there, line starts 0 and 3 become 10 and 13, and a field end of 5 becomes 105.
        uint32_t textBase = uint32_t(last.text.size()), fieldBase = uint32_t(last.fieldEnds.size());
        for (uint32_t f : block->lineFirst)
            last.lineFirst.push_back(fieldBase + f);
        for (uint32_t e : block->fieldEnds)
            last.fieldEnds.push_back(textBase + e);
        last.text.append(block->text);
        // Index of the first new line in the joined block: 2 lines joined by 3 make 5, and 5 - 3 =
        // 2. `block` still means the incoming one here.
        first = last.lineCount() - block->lineCount();
        block = blocks_.back();
    } else {
        // firstLine has to ascend from block to block, as blockForRow searches by it. Joining
        // keeps this true, since the added lines follow directly on the last block's.
        block->firstLine = lineCount_;
        block->fieldEnds.shrink_to_fit();
        block->lineFirst.shrink_to_fit();
        block->text.shrink_to_fit();
        blocks_.push_back(block);
    }
    // The local shared pointer keeps the block alive even if a listener starts another run, which
    // empties blocks_.
    for (size_t i = first; i < block->lineCount(); ++i) {
        if (generation != generation_) return; // a listener started another run
        // The count rises before the events, so a listener can already read the line it is told
        // about, while later lines of the block stay hidden because blockForRow refuses rows at or
        // beyond lineCount_.
        ++lineCount_;
        if (nColumns_ == 0) nColumns_ = NSInteger(block->fieldCount(i));
        // The value of a CSV data set is the running line count: 1 for the first line, 2 for the
        // second.
        setValue(NSNumber::numberWithUnsignedLongLong(lineCount_));
        callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, value().get(), NO);
        fireScriptEvent(DATASET_EVENT_NEW_VALUE);
    }
}

void PAVOFileDataSet::finish(uint64_t generation) {
    if (generation != generation_) return;
    // The other types have saved their keys in run's main-queue step, before calling here.
    if (type_ == PAVOFileDataSetTypeCSV) saveKeys();
    // The running state ends before the events go out, so a listener may start the next run from
    // them.
    setRunning(NO);
    // A tree becomes objects only for a listener that takes them.
    Ref<NSObject> v =
        heldTree() && !listensWithValueForEvent(PAVODataSetEventRunFinished) ? nullptr : value();
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, v.get(), YES);
    queueScriptEvent(DATASET_EVENT_DID_FINISH);
}

// A CSV failure discards the lines already delivered, and linesDropped_ makes `lines` answer nil,
// which tells a failed read from an empty file. Column names and the column count stay until the
// next CSV run clears them. For the other types, run has dealt with the value before calling here.
void PAVOFileDataSet::fail(uint64_t generation, Ref<NSError> error) {
    if (generation != generation_) return;
    if (type_ == PAVOFileDataSetTypeCSV) {
        blocks_.clear();
        lineCount_ = 0;
        linesDropped_ = true;
        // Observers hear the value go; the script's closure does not (no new data arrived).
        PAVODataSet::setValue(nullptr);
    }
    setError(error.get());
    setRunning(NO);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error.get(), YES);
    queueScriptEvent(DATASET_EVENT_DID_FAIL);
}

// Trees have no rows in this sense; theirs are counted per base path by rowsForBaseKeyPath.
NSInteger PAVOFileDataSet::rows() {
    return type_ == PAVOFileDataSetTypeCSV ? NSInteger(lineCount_) : 0;
}

const PAVOFileDataSet::Block *PAVOFileDataSet::blockForRow(uint64_t row, size_t &line) const {
    if (row >= lineCount_) return nullptr;
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                               [](uint64_t r, const std::shared_ptr<Block> &b) { return r < b->firstLine; });
    if (it == blocks_.begin()) return nullptr;
    const Block *b = (--it)->get();
    line = size_t(row - b->firstLine);
    return line < b->lineCount() ? b : nullptr;
}

Ref<NSObject> PAVOFileDataSet::valueForRow_column(NSInteger row, NSInteger column) {
    // Row -1 asks for the column's name. Other negative rows become huge unsigned numbers, which
    // blockForRow refuses.
    if (row == -1) return nameForColumn(column);
    size_t line = 0;
    const Block *b = blockForRow(uint64_t(row), line);
    if (!b || column < 0 || size_t(column) >= b->fieldCount(line)) return nullptr;
    return NSString::fromUTF8(b->field(line, size_t(column)));
}

Ref<NSObject> PAVOFileDataSet::nameForColumn(NSInteger column) {
    // Without a header the column number serves as its name, so column 2 is "2"; the number is not
    // checked against the column count.
    if (!hasHeader_) return NSString::fromUTF8(std::to_string(column));
    if (!columnNames_ || column < 0 || NSUInteger(column) >= columnNames_->count()) return nullptr;
    return Ref<NSString>(dynamic_cast<NSString *>(columnNames_->objectAtIndex(NSUInteger(column))));
}

// Builds new arrays and strings for the whole file on each call. valueForRow_column reads a single
// cell without that cost.
Ref<NSArray> PAVOFileDataSet::lines() const {
    if (linesDropped_) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (uint64_t r = 0; r < lineCount_; ++r) {
        size_t line = 0;
        const Block *b = blockForRow(r, line);
        Ref<NSMutableArray> fields = NSMutableArray::array();
        for (size_t c = 0; b && c < b->fieldCount(line); ++c)
            fields->addObject(NSString::fromUTF8(b->field(line, c)));
        out->addObject(fields);
    }
    return out;
}

// ---- the JSON tree ----

std::shared_ptr<const PAVOJSONTree> PAVOFileDataSet::heldTree() const {
    // The caller gets its own shared pointer, so it can go on reading the tree after the lock is
    // released, even if value() drops tree_ meanwhile.
    std::lock_guard guard(treeLock_);
    return tree_;
}

// Installs the tree and clears the stored value in one locked step, so no reader finds a new tree
// beside an old value. The change notices lie outside the lock because observers may call value(),
// which takes it.
void PAVOFileDataSet::setTree(std::shared_ptr<const PAVOJSONTree> tree) {
    willChange("value");
    {
        std::lock_guard guard(treeLock_);
        tree_ = tree;
        storeValue(nullptr);
    }
    didChange("value");
    if (!runtimeInstance()) return;
    // The objects are made only when the script has the closure to take them.
    Weak<PAVOFileDataSet> weak(this);
    onMain([weak, tree] {
        Ref<PAVOFileDataSet> self = weak.lock();
        if (!self || !self->hasNewValueClosure()) return;
        // By now a listener may have converted or replaced the tree. If it is still held, value()
        // converts and keeps it; otherwise the objects are built from the captured tree, so the
        // closure still gets the data of this read.
        Ref<NSObject> v = self->heldTree() == tree ? self->value() : tree->object(tree->root());
        self->fireNewValue(v.get());
    });
}

// The first call converts the whole tree, stores the result and drops the tree, so later key path
// reads go through PAVODataSet. The const_cast is needed because this getter fills in the stored
// value; no change is announced, as the content is the same.
Ref<NSObject> PAVOFileDataSet::value() const {
    {
        std::lock_guard guard(treeLock_);
        if (tree_) {
            Ref<NSObject> made = tree_->object(tree_->root());
            const_cast<PAVOFileDataSet *>(this)->storeValue(made.get());
            tree_.reset();
        }
    }
    return PAVODataSet::value();
}

NSInteger PAVOFileDataSet::rowsForBaseKeyPath(NSString *basePath) {
    std::shared_ptr<const JSONTree> tree = heldTree();
    if (!tree || !treeData()) return PAVODataSet::rowsForBaseKeyPath(basePath);
    JSONTree::Index base = treeAtBase(*tree, basePath);
    // A base path that leads nowhere gives -1; an array gives its element count, and an object or
    // scalar counts as one row.
    if (base == JSONTree::kNone) return -1;
    return tree->kind(base) == JSONTree::Array ? NSInteger(tree->count(base)) : 1;
}

Ref<NSObject> PAVOFileDataSet::valueForBaseKeyPath_row_keyPath(NSString *basePath, NSInteger row,
                                                               NSString *keyPath) {
    std::shared_ptr<const JSONTree> tree = heldTree();
    if (!tree || !treeData()) return PAVODataSet::valueForBaseKeyPath_row_keyPath(basePath, row, keyPath);
    JSONTree::Index base = treeAtBase(*tree, basePath);
    // The row selects an element only when the base is an array that has it. Otherwise the base
    // itself is searched, so an object answers alike for each row.
    if (base != JSONTree::kNone && tree->kind(base) == JSONTree::Array && uint64_t(row) < tree->count(base))
        base = tree->child(base, size_t(row));
    // Lists read every cell through here: the components' room is kept between calls.
    thread_local std::vector<std::string_view> keys;
    // An empty key path names no cell and gives kNone. The views left over from the last call
    // point into that call's path, but splitKeyPath clears them before use.
    JSONTree::Index v = splitKeyPath(keyPath, keys) ? browseTree(*tree, base, keys) : JSONTree::kNone;
    // outputValue, unless a subclass changes it, turns a number into its text: a number cell gets the
    // text straight from the tree.
    if (typeid(*this) == typeid(PAVOFileDataSet))
        if (Ref<NSString> text = tree->numberText(v)) return text;
    return outputValue(tree->object(v).get());
}

Ref<NSObject> PAVOFileDataSet::currentKeysForBaseKeyPath(NSString *basePath) {
    std::shared_ptr<const JSONTree> tree = heldTree();
    if (!tree || !treeData()) return PAVODataSet::currentKeysForBaseKeyPath(basePath);
    JSONTree::Index base = treeAtBase(*tree, basePath);
    // The first element speaks for the whole array, so keys that appear only in later elements are
    // not listed.
    if (base != JSONTree::kNone && tree->kind(base) == JSONTree::Array) base = tree->child(base, 0);
    Ref<NSObject> keys = getOnlyKeysFromValue(tree->object(base).get());
    // A node that exists but yields no keys is offered under the single key "value".
    if (base != JSONTree::kNone && !keys) keys = NSArray::arrayWithObjects({"value"_ns.get()});
    return keys;
}

Ref<NSArray> PAVOFileDataSet::keyPathsForArrayValues() {
    std::shared_ptr<const JSONTree> tree = heldTree();
    if (!tree || !treeData()) return PAVODataSet::keyPathsForArrayValues();
    Ref<NSMutableArray> out = NSMutableArray::array();
    std::string path;
    walkTreeArrayPaths(*tree, tree->root(), path, out);
    // No arrays at all gives nil, not an empty array.
    return out->count() ? Ref<NSArray>(out) : nullptr;
}

Ref<NSObject> PAVOFileDataSet::valueForKeyPath(NSString *keyPath) {
    std::shared_ptr<const JSONTree> tree = heldTree();
    std::vector<std::string_view> keys;
    // Only a path with "value" first and at least one more component is answered from the tree,
    // starting at the root with the second component. This avoids converting the whole tree for
    // one node; "value" alone goes to the base class.
    if (!tree || !treeData() || !splitKeyPath(keyPath, keys) || keys.size() < 2 || keys[0] != "value")
        return PAVODataSet::valueForKeyPath(keyPath);
    return tree->object(browseTree(*tree, tree->root(), keys, 1));
}
