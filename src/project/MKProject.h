// The open project: one package folder, one SQLite connection to the project
// database inside it ("app", or "app.pavo" when "app" is absent), and the
// components through which the rest of the system reads design objects.
//
// Reads never raise and never write: a lookup that finds nothing, fails to
// prepare or meets a closed project answers 0xFFFFFFFF, 0, NO or nil. Writes
// happen only through the editing operations (MKProjectEditing.cpp), each with
// its values bound as parameters; they count in `counter` and `internalVersion`.
//
// The member functions follow the selectors: `property:of:` is property_of(),
// `setPropertyForObjectID:key:value:` is setPropertyForObjectID_key_value().
// Source files: MKProject.cpp (package, statements, properties, prefs),
// MKProjectTree.cpp (tree queries), MKProjectEditing.cpp (the write side).
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "project/MKProjectObjectType.h"
#include "project/ProjectDatabase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Forward declarations do for the pointers and Ref fields used here. A source file that calls into
// a component has to include that component's own header, as MKProject.cpp does in order to build
// them.
class NSData;
class NSURL;
class MKProjectAction;
class MKProjectAnimation;
class MKProjectAssets;
class MKProjectBinding;
class MKProjectCache;
class MKProjectControls;
class MKProjectCustomView;
class MKProjectDataSet;
class MKProjectIcon;
class MKProjectLaunchImage;
class MKProjectLayout;
class MKProjectLog;
class MKProjectPalette;

using MKObjectID = uint32_t;
// "No object" everywhere: no parent, not found, failure.
constexpr MKObjectID kMKNoObject = 0xFFFFFFFFu;

// One class spread over several source files that share the private fields at the end: the
// connection, the change counts and the cached root IDs. The queries are of use only after
// initWithPath or initWithURL has succeeded. close() takes away just the connection; the path, the
// counts and the components stay reachable until the object itself goes.
class MKProject : public NSObject {
    PAVO_OBJC_CLASS(MKProject, NSObject)
  public:
    MKProject();
    ~MKProject() override;
    static void registerClass(pavo::objc::ClassBuilder<MKProject> &b);

    // ---- Package and database (MKProject.cpp) ----

    // The open project for the package folder, or nil when its database cannot
    // be opened. A package without a database gets an empty "app.pavo".
    Ref<MKProject> initWithPath(NSString *packagePath);
    // The same for a file URL of the package folder; nil for any other URL.
    Ref<MKProject> initWithURL(NSURL *url);
    // Ends database access but not the object's life: later lookups give their not-found answers.
    // Pointers obtained from db() or connection() must not be used after this call.
    void close();
    // Says only that a connection is held. Whether SQLite can make sense of the file is what
    // sanityCheck asks.
    BOOL isOpen() const { return connection_ != nullptr; }

    Ref<NSString> documentPath() const;
    Ref<NSURL> documentURL() const;
    Ref<NSURL> assetsURL() const;
    // `saveToPath:` for a file URL.
    BOOL saveToURL(NSURL *url);
    // Joined from the package path without looking at the disk. initWithPath tries to make the
    // folder but goes on when it cannot, so the path is no proof that the folder exists.
    Ref<NSString> assetsPath() const;
    // Refers to the project's own string, so it must not outlive the project. Empty until a
    // package has been opened.
    const std::string &packagePath() const { return packagePath_; }
    // The path of "app", or of "app.pavo" when "app" does not exist.
    Ref<NSString> sqlitePathFromDocumentURL() const;
    // Borrowed from the connection, which stays the owner, so callers must not close it. Null
    // before opening and after close().
    sqlite3 *db() const { return connection_ ? connection_->handle() : nullptr; }
    pavo::project::Connection *connection() const { return connection_.get(); }

    Ref<NSString> description() const override;
    // Describes SQLite's version and the page size and counts of the database as the text of a
    // dictionary; description() puts it in its last line.
    Ref<NSString> sqliteInternalStats() const;
    BOOL sanityCheck() const;

    // Statements. `sqlExecute:` answers 0 on success, else the failing code
    // (a statement that yields a row fails with 100); success adds the changed
    // rows to `counter` and one to `internalVersion`.
    int sqlExecute(NSString *statement);
    // The values are bound to the question marks in order and so are not parsed as SQL. Texts
    // travel as string views, so the strings behind them have to live until the call returns.
    int sqlExecute(std::string_view statement, std::initializer_list<pavo::project::Param> params);
    // Returns the rowid of the new row, with 0 meaning failure. A successful insert counts in the
    // same way as a successful sqlExecute.
    int64_t sqlInsert(NSString *statement);
    int64_t sqlInsert(std::string_view statement, std::initializer_list<pavo::project::Param> params);
    // Reads the first column of the first row, as bytes when isNSData is set and else as text. An
    // archive is not decoded; decodeNSDataToNSObject does that.
    Ref<NSObject> query_sql_isNSData(NSString *statement, BOOL isNSData);
    // First column of the first row; nil / 4294967295 when failing or empty.
    Ref<NSString> sqlite_query_text(std::string_view sql,
                                    std::initializer_list<pavo::project::Param> params) const;
    // The result is wider than an object ID, so 4294967295 still equals kMKNoObject after a cast
    // to MKObjectID, and a query for an ID can be passed on without a separate failure test.
    int64_t sqlite_query_int(std::string_view sql, std::initializer_list<pavo::project::Param> params) const;

    // Typed property values.
    Ref<NSObject> property_of(NSString *key, MKObjectID objectID) const;
    // nil or NSNull removes the property, NAME becomes a rename, and other values are stored by
    // kind: text as it is, data as bytes, the rest as an archive. NO means a nil key, an object
    // that cannot be archived or a write the database refused.
    BOOL setPropertyForObjectID_key_value(MKObjectID objectID, NSString *key, NSObject *value);
    BOOL setPropertiesForObjectID_properties(MKObjectID objectID, NSDictionary *properties);
    // The stored properties together with the object's type under TYPE and, with addID, its number
    // under ID. The dictionary is new on each call, so changing it does not change the project.
    Ref<NSMutableDictionary> propertiesOf_addID(MKObjectID objectID, BOOL addID) const;
    // For a few known keys. It costs one query per key, so for many keys of one object
    // propertiesOf_addID, which usually needs a single query, is the cheaper choice.
    Ref<NSMutableDictionary> propertiesForKeys_forObjectID(NSArray *keys, MKObjectID objectID) const;
    // One property over the whole project: object ID numbers lead to decoded values. nil only when
    // the key is nil or the query cannot be prepared; no match gives an empty dictionary.
    Ref<NSMutableDictionary> propertiesWithKey(NSString *key) const;
    // YES when the delete ran, whether or not the property was there.
    BOOL removeProperty_from(NSString *key, MKObjectID objectID);
    BOOL removePropertiesFrom(MKObjectID objectID);
    // The text of a property as stored (prop_value), without decoding; for the
    // frequent texts (names, classes, subtypes).
    Ref<NSString> propertyText(std::string_view key, MKObjectID objectID) const;

    // Tells whether reads hand out the bytes under this key undecoded.
    static BOOL keyCanBeNSData(NSString *key);
    // Tells whether a value under this key may be written as data. The answer can be YES where
    // keyCanBeNSData says NO, so the two are not interchangeable.
    static BOOL keyCanBeWrittenAsNSData(NSString *key);
    static Ref<NSData> encodeNSObjectToNSData(NSObject *object);
    // Archives may hold the Foundation values and the design values a project
    // stores (`archivedValueClasses`); a class not linked in reads as nil.
    static Ref<NSObject> decodeNSDataToNSObject(NSObject *value);
    static const std::vector<std::string> &archivedValueClasses();
    // The decoder for values whose kind is not known in advance. Data that cannot be unarchived
    // comes back as data, so a caller has to check the class of the result before using it.
    static Ref<NSObject> safeDecodeValueWithTypeCheck_key(NSObject *value, NSString *key);

    // Prefs (CoreInternals).
    Ref<NSString> prefForKey(NSString *key) const;
    // Prefs hold text only. Passing nil as the value deletes the pref, after which prefForKey
    // answers nil.
    BOOL setPref_forKey(NSString *value, NSString *key);
    Ref<NSMutableDictionary> allPrefs() const;
    BOOL checkPrefVersion() const;
    // 0 when the pref is missing. It reads the stored BUILD_VERSION on each call and is separate
    // from appBuildVersion(), which comes from another pref and is kept in memory.
    uint32_t getBuildVersion() const;
    Ref<NSString> name() const;
    Ref<NSString> UUID() const;
    Ref<NSString> generateNewUUID();

    // Rises by one for each counted write, however many rows it touched, so comparing two readings
    // shows whether something was written in between.
    uint64_t internalVersion() const { return internalVersion_; }
    uint64_t appBuildVersion() const { return appBuildVersion_; }
    // Adds up changed rows rather than writes: one delete of 3 rows raises it by 3, a delete that
    // matches none leaves it as it was.
    uint64_t internalCounter() const { return counter_; }
    // Both conditions are needed: with counter_ at 3 but untitled_ false the answer is NO, so this
    // does not tell whether a titled project was edited. internalCounter() does.
    BOOL hasChanges() const { return untitled_ && counter_ != 0; }
    // Starts the row count afresh but leaves internalVersion_ alone, so version comparisons stay
    // valid across a reset.
    void resetChanges() { counter_ = 0; }

    // Components (owned; each holds the project weakly).
    MKProjectAnimation *animations() const { return animations_.get(); }
    // Like the other component accessors, this lends a pointer that the project keeps owning. It
    // is nil until opening has built the components and stays valid after close(), though the
    // component then finds no database behind its project.
    MKProjectBinding *bindings() const { return bindings_.get(); }
    MKProjectControls *controls() const { return controls_.get(); }
    MKProjectLayout *layout() const { return layout_.get(); }
    MKProjectAction *actions() const { return actions_.get(); }
    MKProjectCustomView *customViews() const { return customViews_.get(); }
    MKProjectPalette *palette() const { return palette_.get(); }
    MKProjectDataSet *dataSet() const { return dataSet_.get(); }
    MKProjectAssets *assets() const { return assets_.get(); }
    MKProjectCache *cache() const { return cache_.get(); }
    MKProjectIcon *icon() const { return icon_.get(); }
    MKProjectLaunchImage *launchImage() const { return launchImage_.get(); }
    MKProjectLog *log() const { return log_.get(); }

    // ---- Object tree and queries (MKProjectTree.cpp) ----

    MKObjectID IDParentOf(MKObjectID objectID) const;
    MKObjectID IDParentOf_iterate_getTypeInt(MKObjectID objectID, uint32_t levels, uint32_t *type) const;
    MKObjectID IDParentOf_getTypeInt(MKObjectID objectID, uint32_t *type) const;
    uint32_t objectTypeOf(MKObjectID objectID) const;
    uint32_t objectIDType(MKObjectID objectID) const { return objectTypeOf(objectID); }
    uint32_t objectSubTypeOf(MKObjectID objectID) const;
    BOOL exists(MKObjectID objectID) const;
    // Compares against whatever objectTypeOf answers, its not-found value included, so asking with
    // that value as the type would match a missing object.
    BOOL objectID_isOfType(MKObjectID objectID, uint32_t type) const {
        return objectTypeOf(objectID) == type;
    }
    BOOL isObjectWithID_ofType(MKObjectID objectID, uint32_t type) const {
        return objectID_isOfType(objectID, type);
    }
    BOOL objectID_isInTypesList(MKObjectID objectID, NSArray *types) const;
    BOOL isObjectWithID_ofTypes(MKObjectID objectID, NSArray *types) const {
        return objectID_isInTypesList(objectID, types);
    }
    // Works on a type number alone and needs no database, unlike the neighbours that take an
    // object ID and have to look its type up first.
    BOOL objectType_isInTypesList(uint32_t type, NSArray *types) const {
        return isObjectType_in(type, types);
    }
    static BOOL isObjectType_in(uint32_t type, NSArray *types);
    BOOL isObjectTypeOf_in(MKObjectID objectID, NSArray *types) const;
    BOOL is_in(MKObjectID objectID, MKObjectID container) const;
    BOOL isGroup(MKObjectID objectID) const;
    BOOL isGlobal(MKObjectID objectID) const;
    BOOL isInAssets(MKObjectID objectID) const;
    BOOL isInTemplates(MKObjectID objectID) const;
    BOOL isInCustomViews(MKObjectID objectID) const;

    MKObjectID nodeApplicationID() const;
    MKObjectID nodeAssetsID() const;
    MKObjectID nodeGlobalsID() const;
    MKObjectID nodeTemplatesID() const;
    MKObjectID nodeTemplatesViewsID() const;
    MKObjectID nodeTemplatesAnimationsID() const;

    Ref<NSMutableArray> objectsIn_IDOnly_addID(MKObjectID parent, BOOL idOnly, BOOL addID) const;
    Ref<NSMutableArray> objectsForParentID_IDOnly_addObjectID_limit(MKObjectID parent, BOOL idOnly,
                                                                    BOOL addID, uint32_t limit) const;
    Ref<NSMutableArray> objectsOfType_withParentID_IDOnly(uint32_t type, MKObjectID parent,
                                                          BOOL idOnly) const;
    Ref<NSMutableArray> objectsOfTypes_withParentID_recursiveType(NSArray *types, MKObjectID parent,
                                                                  uint32_t mode) const;
    // Shorthand that fixes the mode at 0; callers needing another mode use the longer form.
    Ref<NSMutableArray> objectsOfTypes_withParentID(NSArray *types, MKObjectID parent) const {
        return objectsOfTypes_withParentID_recursiveType(types, parent, 0);
    }
    MKObjectID objectOfType(uint32_t type) const;
    MKObjectID objectIDOfType_withParentID(uint32_t type, MKObjectID parent) const;
    uint32_t countObjectsIn(MKObjectID parent) const;
    uint32_t countObjectsOfType_in(uint32_t type, MKObjectID parent) const;
    MKObjectID indexOf_in(MKObjectID objectID, MKObjectID parent) const;
    MKObjectID indexOf(MKObjectID objectID) const;
    Ref<NSMutableArray> allObjects() const;

    MKObjectID nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
        NSArray *types, MKObjectID objectID, BOOL includeSelf, int32_t *levels, uint32_t *index,
        uint32_t indexType) const;
    MKObjectID nearestParentOfType_of(uint32_t type, MKObjectID objectID) const;
    MKObjectID rootNavigationForObjectID(MKObjectID objectID) const;
    MKObjectID rootForProject() const;
    Ref<NSArray> IDRootContexts() const;
    MKObjectID IDContextNodeOf(MKObjectID objectID) const;
    MKObjectID logicalNode(MKObjectID objectID) const;

    Ref<NSString> nameForObjectID(MKObjectID objectID) const;
    Ref<NSString> nameForNSObjectID(NSNumber *objectID) const;
    Ref<NSString> classForObjectID(MKObjectID objectID) const;
    Ref<NSMutableArray> usedClasses() const;

    MKObjectID IDObjectWithKey_value_in_recursive(NSString *key, NSString *value, MKObjectID parent,
                                                  BOOL recursive) const;
    MKObjectID IDObjectWithName_in_recursive(NSString *name, MKObjectID parent, BOOL recursive) const;
    Ref<NSMutableArray> IDsForObjectsWithKey_value_in_onlyID(NSString *key, NSString *value,
                                                             MKObjectID parent, BOOL onlyID) const;
    Ref<NSObject> IDObjectsWithKeyValues_in_limit(NSDictionary *pairs, MKObjectID parent,
                                                  uint32_t limit) const;
    MKObjectID IDObjectOfType_withValue_of(uint32_t type, NSString *value, NSString *key) const;
    Ref<NSMutableArray> objectIDsOfTypes_withProperty_value_searchMode(NSArray *types, NSString *key,
                                                                       NSString *value, uint32_t mode) const;
    Ref<NSMutableArray> objectIDsOfType_withProperty_value_searchMode(uint32_t type, NSString *key,
                                                                      NSString *value, uint32_t mode) const;
    // The list as SQL list text; only diagnostic now: statements bind one
    // parameter per list element instead.
    static Ref<NSString> sqlStringFromArray(NSArray *list);

    Ref<NSMutableArray> flatObjectsIn_ignore(MKObjectID objectID, NSArray *ignoreTypes) const;
    Ref<NSMutableArray> walkInObjectID_ignoreTypes_recursive(MKObjectID objectID, NSArray *ignoreTypes,
                                                             BOOL recursive) const;

    // C++ fast paths of the same queries.
    std::vector<MKObjectID> childIDs(MKObjectID parent, uint32_t limit = 0) const;

    // ---- Editing (MKProjectEditing.cpp) ----

    MKObjectID addObject_type_to_at_properties(NSString *name, uint32_t type, MKObjectID parent,
                                               MKObjectID index, NSDictionary *properties);
    MKObjectID insertObjectIntoParentID_objectID_atIndex(MKObjectID parent, MKObjectID objectID,
                                                         MKObjectID index);
    BOOL moveObjectWithinParentID_objectID_newIndex(MKObjectID parent, MKObjectID objectID, MKObjectID index);
    BOOL moveObject_to_at(MKObjectID objectID, MKObjectID parent, MKObjectID index);
    BOOL moveObjects_to_at(NSArray *objectIDs, MKObjectID parent, MKObjectID index);
    BOOL setType_forObjectWithID(uint32_t type, MKObjectID objectID);
    BOOL remove_recursive(MKObjectID objectID, BOOL recursive);
    BOOL removeObjects_recursive(NSArray *objectIDs, BOOL recursive);
    BOOL removeObjectsWithIDHigherThan(MKObjectID n);
    BOOL clear() { return removeObjectsWithIDHigherThan(14); }
    BOOL removeProperty_withValue(NSString *key, NSObject *value);

    // The rename that also asks for the name-related properties to be updated, and the one a write
    // to the NAME property ends in. To leave those properties alone, call the longer form with NO.
    BOOL rename_to(MKObjectID objectID, NSString *name) {
        return rename_to_updateNameRelatedProperties(objectID, name, YES);
    }
    BOOL rename_to_updateNameRelatedProperties(MKObjectID objectID, NSString *name, BOOL update);
    void updateNameRelatedProperties(MKObjectID objectID);
    void addReservedKeyword(NSString *name);
    Ref<NSString> generateNameWithBase_inParent(NSString *base, MKObjectID parent) const;
    Ref<NSString> generateNameWithBase_forObject_inParent_isPavoObject(NSString *base, MKObjectID objectID,
                                                                       MKObjectID parent,
                                                                       BOOL isPavoObject) const;
    Ref<NSString> generateNameWithBase_forObject_inParent_isPavoObject_forcedNumbered(
        NSString *base, MKObjectID objectID, MKObjectID parent, BOOL isPavoObject, BOOL forcedNumbered) const;
    BOOL validateName_inParent(NSString *name, MKObjectID parent) const;
    BOOL validateName_forObjectWithID_inParent(NSString *name, MKObjectID objectID, MKObjectID parent) const;
    BOOL validateName_forObjectWithID_inParent_isPavoObject(NSString *name, MKObjectID objectID,
                                                            MKObjectID parent, BOOL isPavoObject) const;
    static Ref<NSArray> globalScopeTypes();
    BOOL checkGlobalsForName_forObjectWithID(NSString *name, MKObjectID objectID) const;
    BOOL checkObjectsWithGlobalScopeForName_forObjectWithID(NSString *name, MKObjectID objectID) const;
    MKObjectID rootScopeForParent(MKObjectID parent) const;
    BOOL checkParentTreeForName_forObjectWithID_inParent(NSString *name, MKObjectID objectID,
                                                         MKObjectID parent) const;

    BOOL saveToPath(NSString *path);
    Ref<NSString> urlForContainerID(MKObjectID container) const;
    void reset(int step);
    BOOL inTransaction() const;
    void beginTransaction();
    void commit();
    void rollback();
    void saveInternalVersion();
    void incrementAppBuildVersion();
    void setAppBuildVersion(uint64_t n);
    void saveBuildVersion() {}
    BOOL isUntitled() const { return untitled_; }
    // Besides marking the project, this switches hasChanges(): clearing the mark makes it answer
    // NO without touching the counter.
    void setUntitled(BOOL untitled) { untitled_ = untitled; }
    Ref<NSString> tempDirectoryPath() const { return tempDirectoryPath_; }
    void setTempDirectoryPath(NSString *path) { tempDirectoryPath_ = path; }
    // Lent out as a plain dictionary for reading. It is created by initWithPath, so it is nil on a
    // project that was not opened.
    NSDictionary *reservedKeyword() const { return reservedKeyword_.get(); }

  private:
    // Puts the new connection into connection_ and returns false, with a log entry, when there is
    // none.
    bool openDatabase(const std::string &path, bool logFailure);
    // Needs to run once per project and after openDatabase; a repeated call keeps the existing
    // components.
    void createComponents();
    MKObjectID cachedRoot(MKObjectID &field, uint32_t type) const;
    // The hierarchy row of an object; false when it has none.
    bool hierarchyRow(MKObjectID objectID, MKObjectID &parent, uint32_t &order) const;
    void shiftOrders(MKObjectID parent, uint32_t from, int delta, MKObjectID except);
    std::vector<MKObjectID> typedIDs(const std::vector<uint32_t> &types, MKObjectID parent) const;
    void objectsOfTypesGrouped(const std::vector<uint32_t> &types, MKObjectID parent,
                               std::vector<MKObjectID> &out, std::vector<MKObjectID> &visiting) const;
    MKObjectID findWithKeyValue(std::string_view key, std::string_view value, MKObjectID parent,
                                bool recursive, std::vector<MKObjectID> &visiting) const;
    bool removeOne(MKObjectID objectID, bool recursive, std::vector<MKObjectID> &visiting);
    // To be called once after each successful write with the number of rows it changed. Calling it
    // for a failed write would make hasChanges() and the version report an edit that never reached
    // the database.
    void countChange(int changes);

    Ref<NSMutableDictionary> reservedKeyword_;
    // Zeroed on opening and by resetChanges(), raised by countChange.
    uint64_t counter_ = 0;
    // Loaded from the INTERNAL_VERSION pref of an existing database, 0 for a new one. countChange
    // raises it in memory only, so the stored pref lags behind until it is written.
    uint64_t internalVersion_ = 0;
    // Not 0 after opening: a new database starts at 1, and a stored 0 is raised to 1.
    uint64_t appBuildVersion_ = 1;
    bool shouldUpdateIcons_ = false;
    // Not set by opening, so a project counts as titled until setUntitled(YES) is called.
    bool untitled_ = false;
    // This and the root IDs after it are mutable so that const queries can keep an ID once found.
    // kMKNoObject means that none is held, and initWithPath puts them all back to it.
    mutable MKObjectID nodeApplicationID_ = kMKNoObject;
    mutable MKObjectID nodeAssetsID_ = kMKNoObject;
    mutable MKObjectID nodeGlobalsID_ = kMKNoObject;
    mutable MKObjectID nodeTemplatesID_ = kMKNoObject;
    mutable MKObjectID nodeTemplatesViewsID_ = kMKNoObject;
    mutable MKObjectID nodeTemplatesAnimationsID_ = kMKNoObject;
    mutable Ref<NSArray> rootContexts_; // computed on first use
    std::string packagePath_;           // the package folder; fixed after open
    // Sole owner of the database handle, null before opening and after close(). The components are
    // handed the project, not this pointer, so they have to reach the database through it each
    // time.
    std::unique_ptr<pavo::project::Connection> connection_;
    Ref<MKProjectAction> actions_;
    // Doubles as the sign that the components exist: createComponents fills it first and returns
    // early when it is set. Keep it first there, or change that test along with the order.
    Ref<MKProjectAnimation> animations_;
    Ref<MKProjectAssets> assets_;
    Ref<MKProjectBinding> bindings_;
    Ref<MKProjectCache> cache_;
    Ref<MKProjectControls> controls_;
    Ref<MKProjectCustomView> customViews_;
    Ref<MKProjectDataSet> dataSet_;
    Ref<MKProjectIcon> icon_;
    Ref<MKProjectLayout> layout_;
    Ref<MKProjectLaunchImage> launchImage_;
    Ref<MKProjectLog> log_;
    Ref<MKProjectPalette> palette_;
    Ref<NSString> tempDirectoryPath_;
};
