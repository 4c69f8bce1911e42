// Helpers of the database connector tests: a scratch database file, record
// sets read back as text rows, and a listener that records a run's events.
#pragma once

#include "data_test_util.h"

#include "../support/scratch_dir.h"
#include "data/PAVODatabaseSQLite.h"
#include "data/SQLiteRecordSet.h"
#include "kit/main_queue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"

#include <functional>
#include <string>
#include <vector>

namespace db_test {

// A cell as text: the text itself, x'..' for bytes, nil for null.
inline std::string cellText(NSObject *cell) {
    if (!cell) return "nil";
    if (auto *s = dynamic_cast<NSString *>(cell)) return s->utf8();
    if (auto *d = dynamic_cast<NSData *>(cell)) {
        static const char kHex[] = "0123456789abcdef";
        std::string out = "x'";
        auto *bytes = static_cast<const unsigned char *>(d->bytes());
        for (NSUInteger i = 0; i < d->length(); i++) {
            out += kHex[bytes[i] >> 4];
            out += kHex[bytes[i] & 15];
        }
        return out + "'";
    }
    return "<" + cell->description()->utf8() + ">";
}

// Every row of the cache, cells joined by "|", read without moving the cursor.
inline std::vector<std::string> rowsOf(PAVORecordSet *set) {
    std::vector<std::string> out;
    if (!set) return {"<no record set>"};
    for (NSInteger r = 0; r < set->rows(); r++) {
        std::string row;
        for (NSInteger c = 0; c < set->columns(); c++)
            row += (c ? "|" : "") + cellText(set->valueForRow_column(r, c));
        out.push_back(row);
    }
    return out;
}

// A file in the test's scratch folder, and a connector opened on it.
inline std::string scratchFile(const std::string &name) {
    return (pavo_test::scratchDir("data", "db") / name).string();
}

inline Ref<PAVODatabaseSQLite> openFile(const std::string &path) {
    return PAVODatabaseSQLite::open(NSString::fromUTF8(path));
}

// Listens to a data set's four events; counts values, keeps the end.
class DBListener : public NSObject {
    PAVO_OBJC_CLASS(DBListener, NSObject)
  public:
    DBListener() = default;
    static void registerClass(pavo::objc::ClassBuilder<DBListener> &b) {
        b.method("dataSetNewDataAction:value:", &DBListener::newValue)
            .method("dataSetCompletedAction:", &DBListener::completed)
            .method("dataSetErrorAction:value:", &DBListener::failed);
    }
    void newValue(NSObject *, NSObject *value) {
        values++;
        if (!pavo::dispatch::isMainThread()) offMain++;
        last = value;
        if (onValue) onValue();
    }
    void completed(NSObject *) { finished++; }
    void failed(NSObject *, NSObject *error) { errors.push_back(pavo::objc::cast<NSError>(error)); }
    void listenTo(PAVODataSet *set) {
        set->addTarget_action_forEvent(this, SEL("dataSetNewDataAction:value:"), PAVODataSetEventNewValue);
        set->addTarget_action_forEvent(this, SEL("dataSetCompletedAction:"), PAVODataSetEventRunFinished);
        set->addTarget_action_forEvent(this, SEL("dataSetErrorAction:value:"), PAVODataSetEventRunFailed);
    }
    bool ended() const { return finished || !errors.empty(); }

    std::function<void()> onValue; // run on each value, on the main thread
    int values = 0, offMain = 0, finished = 0;
    Ref<NSObject> last;
    std::vector<Ref<NSError>> errors;
};

class DBTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        main_queue_mark();
    }
    void TearDown() override { data_test::drainMainQueue(); }
    void waitFor(const std::function<bool()> &done) { pavo::dispatch::RunLoop::main().runUntil(done); }
};

} // namespace db_test
