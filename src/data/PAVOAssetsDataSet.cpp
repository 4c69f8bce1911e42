/*
 * Collects the project's image IDs into a table keyed by folder path and answers tree lookups from
 * it. A run starts on the caller's thread, walks the project on a serial queue, swaps the finished
 * table in under tableLock_, and then reports its end on the main queue. The lookups go through
 * the same lock and see whichever table was installed last. Only IDs are stored; images and names
 * are fetched from the project when a value is asked for.
 */
#include "data/PAVOAssetsDataSet.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/UIImage_MKProject.h"

#include <vector>

PAVO_OBJC_REGISTER(PAVOAssetsDataSet)

void PAVOAssetsDataSet::registerClass(pavo::objc::ClassBuilder<PAVOAssetsDataSet> &b) {
    b.method("initWithProject:", &PAVOAssetsDataSet::initWithProject)
        .readonlyProperty("rootID", &PAVOAssetsDataSet::rootID)
        .exposed("", {});
}

Ref<PAVOAssetsDataSet> PAVOAssetsDataSet::initWithProject(NSObject *project) {
    auto *p = dynamic_cast<MKProject *>(project);
    // An object that is not an MKProject leaves rootID_ at its default of 2. The ID must be
    // settled before the base initialiser, which takes it as an argument.
    if (p) rootID_ = p->nodeAssetsID();
    if (!initWithProject_objectID(project, rootID_)) return nullptr;
    queue_ = dispatch_queue_create("pavo.data.assets", DISPATCH_QUEUE_SERIAL);
    return Ref<PAVOAssetsDataSet>(this);
}

namespace {
// Folders first, each folder's own entry after its subfolders'; a cycle in the
// stored tree ends the walk where it repeats.
void walk(MKProject *p, MKObjectID container, const std::string &path, NSMutableDictionary *table,
          std::vector<MKObjectID> &inside) {
    // This holds only the folders between the root and the current one, because each call pops its
    // own entry at the end. A folder that contains itself further down is therefore skipped, while
    // one reached through two separate branches is walked in both.
    inside.push_back(container);
    Ref<NSMutableArray> images = NSMutableArray::array();
    Ref<NSMutableArray> children = p->objectsIn_IDOnly_addID(container, NO, YES);
    for (NSUInteger i = 0; children && i < children->count(); i++) {
        auto *child = dynamic_cast<NSDictionary *>(children->objectAtIndex(i));
        auto *idNumber = child ? dynamic_cast<NSNumber *>(child->objectForKey("ID"_ns)) : nullptr;
        if (!idNumber) continue;
        MKObjectID id = idNumber->unsignedIntValue();
        uint32_t type = p->objectTypeOf(id);
        if (type == GROUP) {
            if (std::find(inside.begin(), inside.end(), id) != inside.end()) continue;
            auto *name = dynamic_cast<NSString *>(child->objectForKey("NAME"_ns));
            // The path grows by one name per level: "Assets" and a group named "Icons" give
            // "Assets.Icons". A group without a name adds just the separator.
            walk(p, id, path + PAVODataSet::keyPathSeparatorChar() + (name ? name->utf8() : std::string()),
                 table, inside);
        } else if (type == LOGICAL_IMAGE) {
            images->addObject(NSNumber::numberWithUnsignedInt(id));
        }
    }
    // A folder without images of its own gets no key, so each array in the table has at least one
    // ID.
    if (images->count()) table->setObject_forKey(images, NSString::fromUTF8(path));
    inside.pop_back();
}
} // namespace

void PAVOAssetsDataSet::run() {
    // The flag is cleared in the main queue block at the end, so a new run is ignored until then,
    // not just until the walk is done.
    if (isRunning()) return;
    setCancelled(NO);
    setRunning(YES);
    fireScriptEvent(DATASET_EVENT_DID_START);
    notifyRunDidStart();
    // A run still waiting in the queue does not keep the data set alive. Once it has started, the
    // strong reference passes into the main queue block and lasts until the listeners have been
    // told.
    Weak<PAVOAssetsDataSet> weak(this);
    dispatch_async(queue_, [weak]() {
        Ref<PAVOAssetsDataSet> self = weak.lock();
        if (!self) return;
        Ref<NSMutableDictionary> table = NSMutableDictionary::dictionary();
        if (Ref<MKProject> p = self->project()) {
            std::vector<MKObjectID> inside;
            walk(p, self->rootID_, "Assets", table, inside);
        }
        {
            // The walk fills a private table, so the lock is held for the swap alone.
            std::lock_guard guard(self->tableLock_);
            self->imagesByPath_ = table;
        }
        // The run ends on the main queue, where its listeners and the script are.
        dispatch_async(dispatch_get_main_queue(), [self]() {
            self->setRunning(NO);
            self->fireScriptEvent(DATASET_EVENT_DID_FINISH);
            self->notifyRunDidEnd();
            self->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, self->value(),
                                                                NO);
        });
    });
}

Ref<NSArray> PAVOAssetsDataSet::imagesAt(NSString *path) const {
    if (!path) return nullptr;
    // The returned reference keeps the array alive after the lock is released, even if a new run
    // replaces the table.
    std::lock_guard guard(tableLock_);
    return imagesByPath_ ? pavo::objc::cast<NSArray>(imagesByPath_->objectForKey(path)) : nullptr;
}

NSInteger PAVOAssetsDataSet::rowsForBaseKeyPath(NSString *basePath) {
    Ref<NSArray> images = imagesAt(basePath);
    return images ? NSInteger(images->count()) : 0;
}

Ref<NSObject> PAVOAssetsDataSet::valueForBaseKeyPath_row_keyPath(NSString *basePath, NSInteger row,
                                                                 NSString *keyPath) {
    Ref<NSArray> images = imagesAt(basePath);
    // A run may install a shorter table between the row count and this call, so the row is checked
    // against the array fetched here.
    if (!images || !keyPath || row < 0 || NSUInteger(row) >= images->count()) return nullptr;
    auto *idNumber = dynamic_cast<NSNumber *>(images->objectAtIndex(NSUInteger(row)));
    Ref<MKProject> p = project();
    if (!idNumber || !p) return nullptr;
    if (keyPath->utf8() == "Image")
        return UIImage_MKProject::imageWithID_in_runtime(idNumber->unsignedIntValue(), p, nullptr);
    if (keyPath->utf8() == "Name") return p->nameForObjectID(idNumber->unsignedIntValue());
    return nullptr;
}

Ref<NSObject> PAVOAssetsDataSet::keysForBaseKeyPath(NSString *basePath) {
    if (!imagesAt(basePath)) return nullptr;
    return NSArray::arrayWithObjects({"Image"_ns.get(), "Name"_ns.get()});
}

Ref<NSArray> PAVOAssetsDataSet::keyPathsForArrayValues() {
    std::lock_guard guard(tableLock_);
    return imagesByPath_ ? imagesByPath_->allKeys() : NSArray::array();
}
