/*
 * Opens a project package, holds the SQLite connection to its database and reads and writes the
 * property and pref rows kept there. Opening settles the database path, connects, loads the
 * version numbers from the prefs of a database that already existed, and builds the components
 * last. A property lives in one of two columns: text in prop_value, data or a keyed archive in
 * prop_data; reading picks the filled column and unarchives data unless its key keeps raw bytes.
 * Writes that succeed here pass through countChange, which moves the two change counts. close()
 * drops the connection, after which lookups answer with their not-found values.
 */
#include "project/MKProject.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUUID.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/format.h"
#include "project/MKProjectAction.h"
#include "project/MKProjectAnimation.h"
#include "project/MKProjectAssets.h"
#include "project/MKProjectBinding.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"
#include "project/MKProjectDataSet.h"
#include "project/MKProjectIcon.h"
#include "project/MKProjectLaunchImage.h"
#include "project/MKProjectLayout.h"
#include "project/MKProjectLog.h"
#include "project/MKProjectPalette.h"
#include "project/SystemLog.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using pavo::project::Blob;
using pavo::project::Null;
using pavo::project::Param;
using pavo::project::Statement;

PAVO_OBJC_REGISTER(MKProject)

namespace {
// Decides whether the bytes under a key are the value itself or an archive to decode. Both
// decoding paths, decodeBlob and safeDecodeValueWithTypeCheck_key, ask here, so adding a key
// changes what single and bulk reads return for it.
bool isRawDataKey(std::string_view key) {
    return key == "THUMB-DATA" || key == "MKANIMATION_PATH" || key == "ICON";
}

Ref<NSObject> textObject(std::string_view text) {
    // A text column that is not valid UTF-8 reads as no value.
    return NSString::fromUTF8(text);
}

Ref<NSObject> dataObject(std::string_view bytes) {
    return NSData::fromBytes(bytes);
}

} // namespace

MKProject::MKProject() = default;

// Goes through close() so that a failing SQLite close code is still logged when the project is
// dropped without an explicit close. After an explicit one this does nothing.
MKProject::~MKProject() {
    close();
}

// ---- Opening and closing ----

Ref<MKProject> MKProject::initWithPath(NSString *packagePath) {
    // With an empty package path the database path would become the relative "app.pavo" in the
    // current directory, so it is refused before anything is opened or created.
    if (!packagePath || packagePath->utf8().empty()) return nullptr;
    if (!init()) return nullptr;
    nodeApplicationID_ = nodeAssetsID_ = nodeGlobalsID_ = kMKNoObject;
    nodeTemplatesID_ = nodeTemplatesViewsID_ = nodeTemplatesAnimationsID_ = kMKNoObject;
    reservedKeyword_ = NSMutableDictionary::dictionary();
    packagePath_ = packagePath->utf8();
    shouldUpdateIcons_ = true;
    counter_ = 0;
    internalVersion_ = 0;
    appBuildVersion_ = 1;

    // Derived from packagePath_, which therefore has to be set above.
    std::string dbPath = sqlitePathFromDocumentURL()->utf8();
    std::error_code ec;
    // Asked before opening, because opening creates a missing file and would hide the difference.
    // Only a database that was there before has its version prefs read below.
    bool existed = fs::exists(dbPath, ec);
    if (!openDatabase(dbPath, true)) return nullptr;

    fs::path assets = fs::path(packagePath_) / "assets";
    // The error code overloads do not throw, so an assets folder that cannot be made does not stop
    // the project from opening.
    if (!fs::exists(assets, ec)) fs::create_directory(assets, ec);

    if (existed) {
        // A missing pref reads as 4294967295, the same answer sqlite_query_int gives for no row; a
        // stored text is read as an unsigned number, so "7" gives 7.
        auto prefNumber = [&](const char *key) -> uint64_t {
            Ref<NSString> text = prefForKey(NSString::fromUTF8(key));
            return text ? text->unsignedIntValue() : 4294967295u;
        };
        internalVersion_ = prefNumber("INTERNAL_VERSION");
        appBuildVersion_ = prefNumber("APP_BUILD_VERSION");
        // Build versions start at 1, so a stored "0" is raised to 1.
        if (appBuildVersion_ == 0) appBuildVersion_ = 1;
    }
    // Comes after the connection and the version numbers are in place, so that each component's
    // initWithProject is handed a project that can already be queried.
    createComponents();
    return Ref<MKProject>(this);
}

Ref<MKProject> MKProject::initWithURL(NSURL *url) {
    if (!url || !url->isFileURL()) return nullptr;
    return initWithPath(url->path());
}

Ref<NSURL> MKProject::documentURL() const {
    Ref<NSString> path = documentPath();
    return path ? NSURL::fileURLWithPath_isDirectory(path, YES) : nullptr;
}

Ref<NSURL> MKProject::assetsURL() const {
    Ref<NSString> path = assetsPath();
    return path ? NSURL::fileURLWithPath_isDirectory(path, YES) : nullptr;
}

BOOL MKProject::saveToURL(NSURL *url) {
    if (!url || !url->isFileURL()) return NO;
    return saveToPath(url->path());
}

// Replaces connection_ with the result of the attempt, so a failed open leaves it null and
// isOpen() answers NO. A failure is logged either way; logFailure only chooses the wording that
// also names the package.
bool MKProject::openDatabase(const std::string &path, bool logFailure) {
    std::string error;
    connection_ = pavo::project::Connection::open(path, error);
    if (connection_) return true;
    if (logFailure)
        pavo::project::systemLog("Error opening database " + packagePath_ + " (" + error + ").");
    else
        pavo::project::systemLog("SQLite error " + error);
    return false;
}

// animations_ is filled first and stands for the whole set: once it is there, a further call
// returns without replacing components that callers may be holding.
void MKProject::createComponents() {
    if (animations_) return;
    // A field is filled only after its component's initWithProject has returned. The order of the
    // calls below therefore matters: while bindings_ is being initialised, animations() already
    // answers, but bindings() and controls() are still nil.
    auto build = [this]<class T>(Ref<T> &field) {
        Ref<T> c = T::alloc();
        c->initWithProject(this);
        field = c;
    };
    build(animations_);
    build(bindings_);
    build(controls_);
    build(layout_);
    build(actions_);
    build(customViews_);
    build(palette_);
    build(dataSet_);
    build(assets_);
    build(cache_);
    build(icon_);
    build(launchImage_);
    build(log_);
}

// Takes the result code from the connection before releasing it, so that a failure can be
// reported. The connection is dropped even when closing failed, which makes a second call return
// at once and lets db() answer null from then on.
void MKProject::close() {
    if (!connection_) return;
    int rc = connection_->close();
    connection_.reset();
    if (rc != SQLITE_OK)
        pavo::project::systemLog(pavo::objc::format(
            "dealloc %s <%p> rc: %d [url=%s]", "MKProject", static_cast<const void *>(this), rc,
            packagePath_.empty() ? "IN-MEMORY" : packagePath_.c_str()));
}

// nil while no package path is set, and documentURL, which is built from this, is nil then too.
Ref<NSString> MKProject::documentPath() const {
    return packagePath_.empty() ? nullptr : NSString::fromUTF8(packagePath_);
}

Ref<NSString> MKProject::assetsPath() const {
    return packagePath_.empty() ? nullptr : NSString::fromUTF8((fs::path(packagePath_) / "assets").string());
}

// Looks at the disk on each call instead of remembering the answer, so the result changes if "app"
// appears or goes away while the project is open. A check that fails with an error counts as
// absent and gives "app.pavo".
Ref<NSString> MKProject::sqlitePathFromDocumentURL() const {
    fs::path app = fs::path(packagePath_) / "app";
    std::error_code ec;
    if (fs::exists(app, ec)) return NSString::fromUTF8(app.string());
    return NSString::fromUTF8((fs::path(packagePath_) / "app.pavo").string());
}

Ref<NSString> MKProject::description() const {
    Ref<NSString> dbPath = sqlitePathFromDocumentURL();
    // The queries behind the statistics need a connection, so a closed project gets a fixed text
    // in their place and can still be described.
    Ref<NSString> info = connection_ ? sqliteInternalStats() : "db is nil"_ns;
    return NSString::fromUTF8(pavo::objc::format("%s Document: %s\nDatabase: %s\nInfo: %s", "MKProject",
                                                 packagePath_.c_str(), dbPath->UTF8String(),
                                                 info ? info->UTF8String() : "(null)"));
}

// Runs one query per row of the table and reads each answer as text, so a page count of 12 shows
// as "12". A query that yields nothing leaves its key out instead of failing the whole report.
Ref<NSString> MKProject::sqliteInternalStats() const {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    const std::pair<const char *, const char *> rows[] = {
        {"SourceID: ", "SELECT sqlite_source_id()"}, {"Version: ", "SELECT sqlite_version()"},
        {"Page Size: ", "PRAGMA page_size"},         {"Page Count: ", "PRAGMA page_count"},
        {"Unused Pages: ", "PRAGMA freelist_count"},
    };
    for (const auto &[key, sql] : rows) {
        Ref<NSString> value = sqlite_query_text(sql, {});
        if (value) d->setObject_forKey(value, NSString::fromUTF8(key));
    }
    return d->description();
}

BOOL MKProject::sanityCheck() const {
    // The statement is prepared but not stepped. Preparing needs the database schema, so a file
    // that is not an SQLite database is found out here if its schema was not loaded before.
    Statement st(connection_.get(), "SELECT name FROM sqlite_master");
    return st.ok();
}

// ---- Statements ----

void MKProject::countChange(int changes) {
    // Rows and versions are counted separately: a delete that removes 3 rows takes counter_ from 5
    // to 8 and internalVersion_ from 9 to 10. A negative row count adds no rows, and a statement
    // that matched none still moves the version by one.
    counter_ += uint64_t(changes < 0 ? 0 : changes);
    internalVersion_ += 1;
}

int MKProject::sqlExecute(NSString *statement) {
    if (!statement) return SQLITE_MISUSE;
    return sqlExecute(statement->utf8(), {});
}

int MKProject::sqlExecute(std::string_view statement, std::initializer_list<Param> params) {
    Statement st(connection_.get(), statement, params);
    // Callers take 0 for success. A statement that is unusable although its code says SQLITE_OK
    // must not look like one, so it is answered with SQLITE_MISUSE.
    if (!st.ok()) return st.code() == SQLITE_OK ? SQLITE_MISUSE : st.code();
    int rc = st.step();
    // One step has to finish the statement. A SELECT that finds a row stops here with SQLITE_ROW,
    // and nothing is counted.
    if (rc != SQLITE_DONE) return rc;
    // Read straight after the step, because sqlite3_changes describes the latest INSERT, UPDATE or
    // DELETE on the connection and another write would replace the number.
    countChange(sqlite3_changes(db()));
    return 0;
}

int64_t MKProject::sqlInsert(NSString *statement) {
    if (!statement) return 0;
    return sqlInsert(statement->utf8(), {});
}

// Gives the rowid of the new row, or 0 when the statement could not be prepared or finished;
// unlike sqlExecute it does not tell the failing code. The rowid belongs to the connection's
// latest insert, so it is fetched before another can run.
int64_t MKProject::sqlInsert(std::string_view statement, std::initializer_list<Param> params) {
    Statement st(connection_.get(), statement, params);
    if (!st.ok() || st.step() != SQLITE_DONE) return 0;
    countChange(sqlite3_changes(db()));
    return sqlite3_last_insert_rowid(db());
}

// The caller says how the first column is to be read. Nothing is unarchived, so an archive comes
// back as its bytes. An empty blob reads as nil, while an empty text is still passed on as text.
Ref<NSObject> MKProject::query_sql_isNSData(NSString *statement, BOOL isNSData) {
    if (!statement) return nullptr;
    Statement st(connection_.get(), statement->utf8());
    if (st.step() != SQLITE_ROW || st.isNull(0)) return nullptr;
    if (isNSData) {
        std::string_view b = st.blob(0);
        return b.empty() ? nullptr : dataObject(b);
    }
    return textObject(st.text(0));
}

Ref<NSString> MKProject::sqlite_query_text(std::string_view sql, std::initializer_list<Param> params) const {
    Statement st(connection_.get(), sql, params);
    // Stepping without asking ok() first relies on a statement that failed to prepare not
    // answering SQLITE_ROW. Failure, no row and a NULL column thus all end as nil.
    if (st.step() != SQLITE_ROW || st.isNull(0)) return nullptr;
    return NSString::fromUTF8(st.text(0));
}

// Only the absence of a row gives 4294967295. A row whose first column is NULL, as max() gives
// over an empty table, has no check of its own here and takes SQLite's integer reading of NULL,
// which is 0.
int64_t MKProject::sqlite_query_int(std::string_view sql, std::initializer_list<Param> params) const {
    Statement st(connection_.get(), sql, params);
    if (st.step() != SQLITE_ROW) return 4294967295;
    return st.int64(0);
}

// ---- Value typing ----

BOOL MKProject::keyCanBeNSData(NSString *key) {
    return key && isRawDataKey(key->utf8());
}

BOOL MKProject::keyCanBeWrittenAsNSData(NSString *key) {
    if (!key) return NO;
    const std::string &k = key->utf8();
    // Wider than the test for reading: the two extra keys may be written as data, but reads still
    // try to unarchive what is stored under them.
    return isRawDataKey(k) || k == "FAVOURITE_GRADIENT" || k == "IDE_CODESTATE";
}

// An exception from the archiver becomes nil, so callers have a single failure to test;
// setPropertyForObjectID_key_value answers NO on it and leaves the stored row alone.
Ref<NSData> MKProject::encodeNSObjectToNSData(NSObject *object) {
    if (!object) return nullptr;
    try {
        return NSKeyedArchiver::archivedDataWithRootObject(object);
    } catch (...) {
        return nullptr;
    }
}

Ref<NSObject> MKProject::decodeNSDataToNSObject(NSObject *value) {
    auto *data = dynamic_cast<NSData *>(value);
    // A value that is not data passes through unchanged, nil included, so callers may hand over
    // values that are already decoded.
    if (!data) return Ref<NSObject>(value);
    Ref<NSError> error;
    // The error is not passed on. Callers go by the nil result and choose themselves what to
    // return instead, usually the bytes.
    return NSKeyedUnarchiver::unarchivedObject(data, archivedValueClasses(), &error);
}

const std::vector<std::string> &MKProject::archivedValueClasses() {
    // These names go to the unarchiver with each decode, so a further design class that is to be
    // stored as a property belongs in this list. It is built on first use and shared afterwards.
    static const std::vector<std::string> names = {"UIColor", "UIFont", "PAVOGradient", "NSParagraphStyle",
                                                   "CAMediaTimingFunction"};
    return names;
}

// Brings a value read from a column, or handed over from elsewhere, into the form callers expect.
// Texts and numbers stay as they are, data is unarchived unless its key keeps raw bytes, and
// NSNull counts as no value, both as the input and as the content of an archive.
Ref<NSObject> MKProject::safeDecodeValueWithTypeCheck_key(NSObject *value, NSString *key) {
    if (!value || value == NSNull::null()) return nullptr;
    if (dynamic_cast<NSString *>(value) || dynamic_cast<NSNumber *>(value)) return Ref<NSObject>(value);
    auto *data = dynamic_cast<NSData *>(value);
    // Other kinds of value, a dictionary for instance, come out as nil instead of being passed
    // through.
    if (!data) return nullptr;
    if (key && isRawDataKey(key->utf8())) return Ref<NSObject>(value);
    Ref<NSObject> decoded;
    try {
        decoded = decodeNSDataToNSObject(data);
    } catch (...) {
        // A throwing unarchiver is treated like one that answers nil: the caller gets the original
        // bytes and loses nothing.
        return Ref<NSObject>(value);
    }
    // An archive the archiver cannot read is kept as its bytes.
    if (!decoded) return Ref<NSObject>(value);
    if (decoded == NSNull::null()) return nullptr;
    return decoded;
}

// ---- Properties ----

namespace {
// Step 5 of a property read: data is unarchived unless its key keeps raw data.
Ref<NSObject> decodeBlob(std::string_view key, std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    Ref<NSObject> data = dataObject(bytes);
    if (isRawDataKey(key)) return data;
    Ref<NSObject> decoded;
    try {
        decoded = MKProject::decodeNSDataToNSObject(data);
    } catch (...) {
        return data;
    }
    // Data that is not an archive comes back as it was stored, which is how plain NSData survives
    // a write and a read. Data that does form a readable archive comes back as the object inside,
    // even if it was written as NSData.
    if (!decoded) return data;
    if (decoded == NSNull::null()) return nullptr;
    return decoded;
}
} // namespace

// Tries prop_value first and prop_data second. No row, a nil key and kMKNoObject all read as nil,
// so a caller cannot tell a missing property from one that holds no value.
Ref<NSObject> MKProject::property_of(NSString *key, MKObjectID objectID) const {
    if (objectID == kMKNoObject || !key) return nullptr;
    Statement st(connection_.get(),
                 "SELECT prop_value, prop_data FROM CoreProperties WHERE obj_id = ? AND prop_key = ?",
                 {int64_t(objectID), std::string_view(key->utf8())});
    if (st.step() != SQLITE_ROW) return nullptr;
    if (!st.isNull(0)) {
        std::string_view text = st.text(0);
        // An empty text counts as no text and lets prop_data have its turn, so a row holding ""
        // and no data reads as nil.
        if (!text.empty()) return textObject(text);
    }
    if (st.isNull(1)) return nullptr;
    return decodeBlob(key->utf8(), st.blob(1));
}

// Looks at prop_value alone, so a property kept as data, a number for example, reads as nil here
// although property_of would decode it.
Ref<NSString> MKProject::propertyText(std::string_view key, MKObjectID objectID) const {
    if (objectID == kMKNoObject) return nullptr;
    Statement st(connection_.get(), "SELECT prop_value FROM CoreProperties WHERE obj_id = ? AND prop_key = ?",
                 {int64_t(objectID), key});
    if (st.step() != SQLITE_ROW || st.isNull(0)) return nullptr;
    std::string_view text = st.text(0);
    if (text.empty()) return nullptr;
    return NSString::fromUTF8(text);
}

BOOL MKProject::setPropertyForObjectID_key_value(MKObjectID objectID, NSString *key, NSObject *value) {
    if (!key) return NO;
    // NSNull is how a dictionary can carry "no value"; from here on it means the same as nil,
    // which deletes the property.
    if (value == NSNull::null()) value = nullptr;
    // A name is not written as a plain row here. rename_to takes it over, together with the update
    // of the name-related properties, and a value that is not a string reaches it as nil.
    if (key->utf8() == "NAME") {
        rename_to(objectID, dynamic_cast<NSString *>(value));
        return YES;
    }
    if (!value) {
        sqlExecute("DELETE FROM CoreProperties WHERE obj_id = ? AND prop_key = ?",
                   {int64_t(objectID), std::string_view(key->utf8())});
        return YES;
    }
    // The blob parameter is made from a pointer and a length, so the archive it points into is
    // held at function level, where it outlives the branch and lasts until the statement has run.
    Ref<NSData> archived;
    // Both columns are bound on each write, at least one of them as NULL. When a text replaces an
    // earlier archive, the new row therefore does not carry the old data along.
    Param text = Null{}, blob = Null{};
    if (auto *s = dynamic_cast<NSString *>(value)) {
        text = std::string_view(s->utf8());
    } else if (auto *d = dynamic_cast<NSData *>(value)) {
        blob = Blob{d->bytes(), d->length()};
    } else {
        // Numbers have no branch of their own and are archived like colours or fonts. They end in
        // prop_data and come back as objects, not as texts.
        archived = encodeNSObjectToNSData(value);
        if (!archived) return NO;
        blob = Blob{archived->bytes(), archived->length()};
    }
    Statement st(
        connection_.get(),
        "INSERT OR REPLACE INTO CoreProperties (obj_id, prop_key, prop_value, prop_data) VALUES (?, ?, ?, ?)",
        {int64_t(objectID), std::string_view(key->utf8()), text, blob});
    if (!st.ok()) return NO;
    // A write that the database refuses is reported, not counted.
    if (st.step() != SQLITE_DONE) return NO;
    countChange(1);
    return YES;
}

BOOL MKProject::setPropertiesForObjectID_properties(MKObjectID objectID, NSDictionary *properties) {
    // Tested before the object ID, so having nothing to set is a success even for kMKNoObject.
    if (!properties) return YES;
    if (objectID == kMKNoObject) return NO;
    // Each pair takes the single-property path with its rules: NAME renames the object, and NSNull
    // removes the property. Keys that are not strings are passed over.
    for (const auto &[key, value] : *properties)
        if (auto *k = dynamic_cast<NSString *>(key.get()))
            setPropertyForObjectID_key_value(objectID, k, value);
    return YES;
}

Ref<NSMutableDictionary> MKProject::propertiesOf_addID(MKObjectID objectID, BOOL addID) const {
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    // One row of a property value to the dictionary.
    auto add = [&](const Statement &st) {
        std::string_view key = st.text(0);
        // This one key is withheld for object 1 in the bulk read only; property_of and
        // propertiesWithKey still return it.
        if (objectID == 1 && key == "PROVISIONING_PROFILE_MAS") return;
        Ref<NSString> keyObject = NSString::fromUTF8(key);
        if (!keyObject) return;
        // A text that is not NULL wins here even when it is empty, whereas property_of would go on
        // to prop_data.
        Ref<NSObject> value = !st.isNull(1) ? textObject(st.text(1)) : decodeBlob(key, st.blob(2));
        if (value) out->setObject_forKey(value, keyObject);
    };
    // The type comes with the properties: every statement outside a
    // transaction takes and drops the file's lock, which costs more than the
    // read itself. An object that has no row (or a file whose tables do not
    // join) is read the plain way, as before.
    uint32_t type = 0;
    // The LEFT JOIN gives an existing object at least one row, even without properties. So joined
    // separates an object with nothing set, which is complete after this query, from an ID without
    // an object row, which needs the plain read below.
    bool joined = false;
    if (objectID != kMKNoObject) {
        // In stored order: the key index would otherwise hand the rows out sorted by key.
        Statement st(
            connection_.get(),
            "SELECT p.prop_key, p.prop_value, p.prop_data, o.type, p.rowid FROM CoreObjects o LEFT JOIN "
            "CoreProperties p ON p.obj_id = o.id WHERE o.id = ? ORDER BY p.rowid",
            {int64_t(objectID)});
        int rc = SQLITE_DONE;
        while (st.ok() && (rc = st.step()) == SQLITE_ROW) {
            // The type repeats on each joined row, so the first one is enough.
            if (!joined) type = uint32_t(st.int64(3));
            joined = true;
            // A NULL property rowid marks the single filler row that the join makes for an object
            // without properties.
            if (!st.isNull(4)) add(st); // else the object has no properties
        }
        // If the read breaks off after some rows, these are kept and the error goes to the log.
        // The plain read is not started then, because joined is already true.
        if (joined && rc != SQLITE_DONE) pavo::project::systemLog(st.errorMessage());
    }
    if (!joined) {
        Statement st(
            connection_.get(),
            "SELECT prop_key, prop_value, prop_data FROM CoreProperties WHERE obj_id = ? ORDER BY rowid",
            {int64_t(objectID)});
        // nil is given only here, when even the plain query cannot be prepared, as for a closed
        // project. An unknown object gets a dictionary that holds at least TYPE.
        if (!st.ok()) return nullptr;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            add(st);
        if (rc != SQLITE_DONE) pavo::project::systemLog(st.errorMessage());
        type = objectTypeOf(objectID);
    }
    // Set after the stored rows, so a property that happens to be called TYPE, or ID when addID is
    // set, is overwritten by the object's real one.
    out->setObject_forKey(NSNumber::numberWithUnsignedInt(type), "TYPE"_ns);
    if (addID) out->setObject_forKey(NSNumber::numberWithUnsignedInt(objectID), "ID"_ns);
    return out;
}

// Makes one property_of query per key. Keys that are not strings and properties that read as nil
// are left out, so the result can be smaller than the list; a nil list gives an empty dictionary.
Ref<NSMutableDictionary> MKProject::propertiesForKeys_forObjectID(NSArray *keys, MKObjectID objectID) const {
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    if (!keys) return out;
    for (const Ref<NSObject> &k : *keys) {
        auto *key = dynamic_cast<NSString *>(k.get());
        if (!key) continue;
        if (Ref<NSObject> v = property_of(key, objectID)) out->setObject_forKey(v, key);
    }
    return out;
}

// Collects one property across the objects that have it. The result is keyed by the object ID as a
// number, not by a text, and an object whose value reads as nil does not appear.
Ref<NSMutableDictionary> MKProject::propertiesWithKey(NSString *key) const {
    if (!key) return nullptr;
    Statement st(connection_.get(),
                 "SELECT obj_id, prop_value, prop_data FROM CoreProperties WHERE prop_key = ?",
                 {std::string_view(key->utf8())});
    if (!st.ok()) return nullptr;
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Ref<NSObject> value;
        if (!st.isNull(1)) {
            value = textObject(st.text(1));
        } else if (!st.isNull(2) && !st.blob(2).empty()) {
            value = safeDecodeValueWithTypeCheck_key(dataObject(st.blob(2)), key);
        }
        if (value) out->setObject_forKey(value, NSNumber::numberWithUnsignedInt(uint32_t(st.int64(0))));
    }
    // Rows read before an error are still returned and the error is logged, unlike allPrefs, which
    // gives up the whole result.
    if (rc != SQLITE_DONE) pavo::project::systemLog(st.errorMessage());
    return out;
}

BOOL MKProject::removeProperty_from(NSString *key, MKObjectID objectID) {
    if (!key) return NO;
    // Success means the statement ran, so removing a property that was not there also answers YES
    // and moves the internal version.
    return sqlExecute("DELETE FROM CoreProperties WHERE obj_id = ? AND prop_key = ?",
                      {int64_t(objectID), std::string_view(key->utf8())}) == 0;
}

BOOL MKProject::removePropertiesFrom(MKObjectID objectID) {
    // Clears the property rows only; the object's own row in CoreObjects stays, and with it the
    // type that the joined read takes from there.
    return sqlExecute("DELETE FROM CoreProperties WHERE obj_id = ?", {int64_t(objectID)}) == 0;
}

// ---- Prefs ----

Ref<NSString> MKProject::prefForKey(NSString *key) const {
    if (!key) return nullptr;
    return sqlite_query_text("SELECT pref_value FROM CoreInternals WHERE pref_key = ?",
                             {std::string_view(key->utf8())});
}

BOOL MKProject::setPref_forKey(NSString *value, NSString *key) {
    if (!key) return NO;
    // A nil value removes the pref, so later reads fall back to their defaults for a missing one.
    // This goes through sqlExecute and is counted there.
    if (!value)
        return sqlExecute("DELETE FROM CoreInternals WHERE pref_key = ?", {std::string_view(key->utf8())}) ==
               0;
    Statement st(connection_.get(),
                 "INSERT OR REPLACE INTO CoreInternals (pref_key, pref_value) VALUES (?, ?)",
                 {std::string_view(key->utf8()), std::string_view(value->utf8())});
    if (!st.ok() || st.step() != SQLITE_DONE) return NO;
    countChange(1);
    return YES;
}

Ref<NSMutableDictionary> MKProject::allPrefs() const {
    Statement st(connection_.get(), "SELECT pref_key, pref_value FROM CoreInternals");
    if (!st.ok()) return nullptr;
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (st.isNull(0) || st.isNull(1)) continue;
        Ref<NSString> k = NSString::fromUTF8(st.text(0));
        Ref<NSString> v = NSString::fromUTF8(st.text(1));
        if (k && v) out->setObject_forKey(v, k);
    }
    // A partial set could pass for the complete one, so a read that breaks off gives nil. No
    // usable rows gives nil as well, so a result that is not nil has at least one entry.
    if (rc != SQLITE_DONE) return nullptr;
    return out->count() ? out : nullptr;
}

BOOL MKProject::checkPrefVersion() const {
    Ref<NSString> v = prefForKey("PREF_VERSION"_ns);
    // Only the exact number passes: "15" and "17" both answer NO, as does a missing pref.
    return v && v->integerValue() == 16;
}

uint32_t MKProject::getBuildVersion() const {
    Ref<NSString> v = prefForKey("BUILD_VERSION"_ns);
    return v ? v->unsignedIntValue() : 0;
}

Ref<NSString> MKProject::name() const {
    return prefForKey("PROJECT_NAME"_ns);
}

Ref<NSString> MKProject::UUID() const {
    return prefForKey("UUID"_ns);
}

// Overwrites the stored UUID, and the write counts as a change like that of another pref.
Ref<NSString> MKProject::generateNewUUID() {
    Ref<NSString> text = NSUUID::UUID()->UUIDString();
    setPref_forKey(text, "UUID"_ns);
    return text;
}

// ---- Registration ----

void MKProject::registerClass(pavo::objc::ClassBuilder<MKProject> &b) {
    // Pairs each selector text with its member function, including tree queries defined in another
    // source file, so renaming or re-signing one of those means editing its line here. The cast on
    // sqlExecute picks the NSString overload, as the bare name would be ambiguous.
    b.method("initWithPath:", &MKProject::initWithPath)
        .method("initWithURL:", &MKProject::initWithURL)
        .method("documentURL", &MKProject::documentURL)
        .method("assetsURL", &MKProject::assetsURL)
        .method("saveToURL:", &MKProject::saveToURL)
        .method("close", &MKProject::close)
        .method("documentPath", &MKProject::documentPath)
        .method("assetsPath", &MKProject::assetsPath)
        .method("sanityCheck", &MKProject::sanityCheck)
        .method("sqliteInternalStats", &MKProject::sqliteInternalStats)
        .method("sqlExecute:", static_cast<int (MKProject::*)(NSString *)>(&MKProject::sqlExecute))
        .method("property:of:", &MKProject::property_of)
        .method("setPropertyForObjectID:key:value:", &MKProject::setPropertyForObjectID_key_value)
        .method("setPropertiesForObjectID:properties:", &MKProject::setPropertiesForObjectID_properties)
        .method("propertiesOf:addID:", &MKProject::propertiesOf_addID)
        .method("propertiesWithKey:", &MKProject::propertiesWithKey)
        .method("prefForKey:", &MKProject::prefForKey)
        .method("setPref:forKey:", &MKProject::setPref_forKey)
        .method("allPrefs", &MKProject::allPrefs)
        .method("checkPrefVersion", &MKProject::checkPrefVersion)
        .method("getBuildVersion", &MKProject::getBuildVersion)
        .method("name", &MKProject::name)
        .method("UUID", &MKProject::UUID)
        .method("objectTypeOf:", &MKProject::objectTypeOf)
        .method("IDParentOf:", &MKProject::IDParentOf)
        .method("nameForObjectID:", &MKProject::nameForObjectID)
        .method("nameForNSObjectID:", &MKProject::nameForNSObjectID)
        .method("classForObjectID:", &MKProject::classForObjectID)
        .method("objectsIn:IDOnly:addID:", &MKProject::objectsIn_IDOnly_addID)
        .method("allObjects", &MKProject::allObjects)
        .method("rootForProject", &MKProject::rootForProject)
        .method("animations", &MKProject::animations)
        .method("bindings", &MKProject::bindings)
        .method("controls", &MKProject::controls)
        .method("layout", &MKProject::layout)
        .method("actions", &MKProject::actions)
        .method("customViews", &MKProject::customViews)
        .method("palette", &MKProject::palette)
        .method("dataSet", &MKProject::dataSet)
        .method("assets", &MKProject::assets)
        .method("cache", &MKProject::cache)
        .method("icon", &MKProject::icon)
        .method("launchImage", &MKProject::launchImage)
        .method("log", &MKProject::log);
}
