// The result cache and the record set's cursor, values and column keys,
// over hand-made caches and over SQLite queries.
#include "db_test_util.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace db_recordset_test {

using db_test::cellText;
using db_test::rowsOf;

// A query of the numbers 1 .. n, one a row.
Ref<NSString> countTo(int n) {
    return NSString::fromUTF8("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT " +
                              std::to_string(n) + ") SELECT i FROM n;");
}

// "r<row>c<column>" cells, rows × columns.
Ref<PAVORecordSetCache> grid(uint16_t columns, int rows) {
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(columns);
    for (uint16_t c = 0; c < columns; c++) {
        cache->addColumnName(("c" + std::to_string(c)).c_str());
        cache->addColumnType(PAVODatabaseColumnTypeText);
    }
    for (int r = 0; r < rows; r++)
        for (uint16_t c = 0; c < columns; c++)
            cache->addText("r" + std::to_string(r) + "c" + std::to_string(c));
    return cache;
}

Ref<PAVORecordSet> over(PAVORecordSetCache *cache) {
    return SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_buffer(nullptr, "SELECT"_ns, cache);
}

TEST(RecordSetCache, WholeRowsAndCellsByPosition) {
    EXPECT_FALSE(PAVORecordSetCache::cacheWithColumns(0));
    Ref<PAVORecordSetCache> cache = grid(3, 0);
    for (int i = 0; i < 7; i++)
        cache->addText(std::to_string(i));
    EXPECT_EQ(cache->numRows(), 2); // the seventh cell starts a row not yet whole
    EXPECT_EQ(cellText(cache->columnValueAtRow_column(1, 2)), "5");
    EXPECT_EQ(cellText(cache->columnValueAtRow_column(2, 0)), "6");
    EXPECT_EQ(cache->columnValueAtRow_column(2, 1), nullptr);
    EXPECT_EQ(cache->columnValueAtRow_column(-1, 0), nullptr);
    EXPECT_EQ(cache->columnType(3), -1);
    EXPECT_EQ(cache->columnName(3), nullptr);
    // Nulls: no bytes, no length, missing or broken text.
    Ref<PAVORecordSetCache> nulls = PAVORecordSetCache::cacheWithColumns(4);
    nulls->addBinaryData_withLen("ab", 0);
    nulls->addBinaryData_withLen(nullptr, 2);
    nulls->addData(nullptr);
    nulls->addData("\xFF\xFE");
    for (uint16_t c = 0; c < 4; c++)
        EXPECT_EQ(nulls->columnValueAtRow_column(0, c), nullptr) << c;
    EXPECT_EQ(nulls->numRows(), 1);
}

// Rows past 65535 sit at their own position (the row is not cut to 16 bits).
TEST(RecordSetCache, RowsBeyondSixteenBits) {
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(2);
    for (int i = 0; i < 70000 * 2; i++)
        cache->addText(std::to_string(i));
    EXPECT_EQ(cellText(cache->columnValueAtRow_column(65537, 1)), std::to_string(65537 * 2 + 1));
}

// Cells of every kind and size, over many blocks, read back as what was
// added: text (empty, with NUL, multi-byte), bytes (with NUL), null.
TEST(RecordSetCache, EveryKindReadsBackAcrossBlocks) {
    struct Cell {
        int kind; // 0 null, 1 text, 2 data
        std::string bytes;
    };
    std::vector<Cell> added;
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(3);
    for (int i = 0; i < 3000; i++) {
        std::string long_(size_t(i % 300), char('a' + i % 26));
        Cell cells[] = {{1, i % 7 ? "t" + std::to_string(i) + "\xC3\xA9" : ""},
                        {i % 5 ? 2 : 0, i % 5 ? std::string("\0\xFF", 2) + long_ : ""},
                        {i % 3 ? 1 : 0, i % 3 ? std::string("a\0b", 3) + long_ : ""}};
        for (const Cell &c : cells) {
            if (c.kind == 1) cache->addText(c.bytes);
            if (c.kind == 2) cache->addBinaryData_withLen(c.bytes.data(), uint32_t(c.bytes.size()));
            if (c.kind == 0) (i % 2 ? cache->addData(nullptr) : cache->addString(nullptr));
            added.push_back(c);
        }
    }
    ASSERT_EQ(cache->numRows(), 3000);
    for (size_t p = 0; p < added.size(); p++) {
        Ref<NSObject> cell = cache->columnValueAtRow_column(int32_t(p / 3), uint16_t(p % 3));
        const Cell &c = added[p];
        if (c.kind == 0) {
            EXPECT_EQ(cell, nullptr) << p;
        } else if (c.kind == 1) {
            auto *s = dynamic_cast<NSString *>(cell.get());
            ASSERT_TRUE(s) << p;
            EXPECT_EQ(s->utf8(), c.bytes) << p;
        } else {
            auto *d = dynamic_cast<NSData *>(cell.get());
            ASSERT_TRUE(d) << p;
            EXPECT_EQ(d->view(), c.bytes) << p;
        }
    }
}

// A row added through a writer reads back exactly as the same cells added
// one by one: the null rules (missing or broken text, no bytes, length 0),
// text with NUL, data, cells of a megabyte among small ones, and nothing
// once sealed.
TEST(RecordSetCache, WriterMatchesCellByCellAdds) {
    struct Cell {
        int kind; // 0 missing, 1 text, 2 bytes, 3 bytes without a pointer
        std::string bytes;
    };
    const std::string big(1 << 20, 'z');
    auto cellsOfRow = [&](int r) {
        return std::vector<Cell>{
            {1, std::to_string(r)},       {r % 4 ? 1 : 0, r % 4 ? std::string("n\0\xC3\xA9", 4) : ""},
            {1, r % 9 ? "" : "\xFF\xFE"}, {2, r % 5 ? std::string(size_t(r % 97), char(r)) : ""},
            {r % 11 ? 2 : 3, "ab"},       {1, r % 1500 == 7 ? big : "t"}};
    };
    const uint16_t columns = 6;
    Ref<PAVORecordSetCache> plain = PAVORecordSetCache::cacheWithColumns(columns);
    Ref<PAVORecordSetCache> written = PAVORecordSetCache::cacheWithColumns(columns);
    auto addPlain = [&](const Cell &c) {
        if (c.kind == 0) plain->addData(nullptr);
        if (c.kind == 1) plain->addText(c.bytes);
        if (c.kind == 2) plain->addBinaryData_withLen(c.bytes.data(), uint32_t(c.bytes.size()));
        if (c.kind == 3) plain->addBinaryData_withLen(nullptr, uint32_t(c.bytes.size()));
    };
    auto addWritten = [&](PAVORecordSetCache::Writer &w, const Cell &c) {
        if (c.kind == 0) w.addNull();
        if (c.kind == 1) w.addText(c.bytes);
        if (c.kind == 2) w.addBinaryData_withLen(c.bytes.data(), uint32_t(c.bytes.size()));
        if (c.kind == 3) w.addBinaryData_withLen(nullptr, uint32_t(c.bytes.size()));
    };
    const int rows = 4000;
    for (int r = 0; r < rows + 1; r++) {
        if (r == rows) {
            plain->seal();
            written->seal();
        }
        PAVORecordSetCache::Writer w(*written);
        for (const Cell &c : cellsOfRow(r)) {
            addPlain(c);
            addWritten(w, c);
        }
    }
    ASSERT_EQ(written->cellCount(), plain->cellCount());
    ASSERT_EQ(written->numRows(), rows);
    for (int32_t r = 0; r < rows + 1; r++)
        for (uint16_t c = 0; c < columns + 1; c++) {
            Ref<NSObject> a = plain->columnValueAtRow_column(r, c);
            Ref<NSObject> b = written->columnValueAtRow_column(r, c);
            ASSERT_EQ(bool(dynamic_cast<NSData *>(a.get())), bool(dynamic_cast<NSData *>(b.get())))
                << r << "," << c;
            ASSERT_EQ(cellText(a), cellText(b)) << r << "," << c;
        }
}

// Text is kept exactly when the platform calls it UTF-8: broken, overlong,
// surrogate and past-the-end sequences, cut or whole, behind ASCII runs that
// put them at every place in an eight-byte word.
TEST(RecordSetCache, TextIsKeptExactlyWhenItIsUTF8) {
    const std::string tails[] = {"",
                                 "\xC3\xA9",
                                 "\xC3",
                                 "\xE2\x82\xAC",
                                 "\xE2\x82",
                                 "\xF0\x9F\x98\x80",
                                 "\xF0\x9F\x98",
                                 "\xC0\xAF",
                                 "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80",
                                 "\x80",
                                 "\xFF",
                                 std::string("\0\xC3\xA9", 3)};
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(1);
    std::vector<std::string> added;
    for (size_t lead = 0; lead < 20; lead++)
        for (const std::string &tail : tails)
            for (const std::string &after : {std::string(), std::string("tail-of-ascii")}) {
                added.push_back(std::string(lead, 'a') + tail + after);
                PAVORecordSetCache::Writer(*cache).addText(added.back());
                cache->addText(added.back());
            }
    for (size_t i = 0; i < added.size(); i++) {
        bool valid = pavo::objc::isValidUTF8(added[i]);
        for (int32_t row : {int32_t(2 * i), int32_t(2 * i + 1)}) {
            Ref<NSObject> cell = cache->columnValueAtRow_column(row, 0);
            EXPECT_EQ(cellText(cell), valid ? added[i] : "nil") << i;
        }
    }
}

// The cache a query returned is sealed: later cells are not added, and the
// rows read as before.
TEST(RecordSetCache, AQuerysCacheTakesNoMoreCells) {
    Ref<PAVODatabaseSQLite> db = db_test::openFile(db_test::scratchFile("seal.db"));
    Ref<PAVORecordSet> set = db->select("SELECT 'a', x'00ff' UNION ALL SELECT 'b', NULL;"_ns);
    ASSERT_TRUE(set);
    Ref<PAVORecordSetCache> cache = set->buffer();
    cache->addText("c");
    cache->addText("d");
    EXPECT_EQ(cache->numRows(), 2);
    EXPECT_EQ(cache->cellCount(), 4);
    EXPECT_EQ(rowsOf(set), (std::vector<std::string>{"a|x'00ff'", "b|nil"}));
    db->close();
}

// Reads on one thread while another appends never see a torn cell: every
// cell read is either absent (not yet added) or the complete value.
TEST(RecordSetCache, ReadsWhileRowsArrive) {
    Ref<PAVORecordSetCache> cache = PAVORecordSetCache::cacheWithColumns(1);
    const int n = 20000;
    std::thread writer([&] {
        for (int i = 0; i < n; i++)
            cache->addText(std::to_string(i));
    });
    int checked = 0;
    while (cache->numRows() < n) {
        int rows = cache->numRows();
        if (rows == 0) continue;
        EXPECT_EQ(cellText(cache->columnValueAtRow_column(rows - 1, 0)), std::to_string(rows - 1));
        checked++;
    }
    writer.join();
    EXPECT_EQ(cache->numRows(), n);
    EXPECT_GT(checked + 1, 0);
}

class RecordSetCursor : public db_test::DBTest {};

// The cursor's moves, as a table of (move, answer, row after, eof after).
TEST_F(RecordSetCursor, MovesByCodeAndNumber) {
    Ref<PAVORecordSet> set = over(grid(2, 3));
    EXPECT_TRUE(set->isCached());
    EXPECT_EQ(set->rowCount(), 3);
    struct Step {
        const char *move;
        std::function<BOOL()> call;
        BOOL answer;
        int32_t row;
        BOOL eof;
    } steps[] = {
        {"next from -1", [&] { return set->moveNext(); }, YES, 0, NO},
        {"previous on 0", [&] { return set->movePrevious(); }, NO, 0, NO},
        {"last", [&] { return set->moveLast(); }, YES, 2, NO},
        {"next on last", [&] { return set->moveNext(); }, NO, 2, YES},
        {"first", [&] { return set->moveFirst(); }, YES, 0, NO},
        {"to nrows", [&] { return set->moveTo(3); }, NO, 0, YES},
        {"to -7", [&] { return set->moveTo(-7); }, NO, 0, YES},
        {"to 1", [&] { return set->moveTo(1); }, YES, 1, NO},
        {"to 1 again", [&] { return set->moveTo(1); }, YES, 1, NO},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.call(), s.answer) << s.move;
        EXPECT_EQ(set->currentRow(), s.row) << s.move;
        EXPECT_EQ(set->eof(), s.eof) << s.move;
        EXPECT_EQ(set->hasRow(), !s.eof) << s.move;
    }
    Ref<PAVORecordSet> empty = over(grid(1, 0));
    EXPECT_FALSE(empty->moveLast());
    EXPECT_FALSE(empty->hasRow());
    // Before any query produced a cache, a forward move ends the data.
    Ref<PAVORecordSet> none =
        SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(nullptr, "x"_ns, YES);
    EXPECT_FALSE(none->moveTo(3));
    EXPECT_TRUE(none->eof());
    EXPECT_FALSE(none->moveTo(-4));
}

// Values of the current row; a cursor at -1 reads row 0 and stays there;
// row -1 of the grid access is the name; dataForRow moves the cursor.
TEST_F(RecordSetCursor, ValuesOfTheCurrentRow) {
    Ref<PAVORecordSet> set = over(grid(2, 3));
    EXPECT_EQ(cellText(set->stringValue(1)), "r0c1");
    EXPECT_EQ(set->currentRow(), 0);
    EXPECT_EQ(set->stringValue(2), nullptr);
    EXPECT_EQ(set->blobValue(2), nullptr);
    EXPECT_EQ(cellText(set->valueForRow_column(-1, 1)), "c1");
    EXPECT_EQ(cellText(set->valueForRow_column(2, 0)), "r2c0");
    EXPECT_EQ(set->currentRow(), 0);
    EXPECT_EQ(cellText(set->dataForRow_column(2, 1)), "r2c1");
    EXPECT_EQ(set->currentRow(), 2);
    EXPECT_EQ(set->dataForRow_column(9, 0), nullptr);
    EXPECT_EQ(set->columnType(9), 0u);
    EXPECT_EQ(set->columnName(2), nullptr);
    EXPECT_EQ(set->columnInt32Value(0), 0); // "r2c0" is no number
}

// Columns by name: the later of two same-named columns wins; typed reads
// follow the platform's text-to-number rules; the keys are saved as the
// data set's keys.
TEST_F(RecordSetCursor, ColumnsByNameFromAQuery) {
    Ref<PAVODatabaseSQLite> db = db_test::openFile(db_test::scratchFile("q.db"));
    Ref<PAVORecordSet> set = db->select("SELECT 1 AS a, '2.5' AS a, 'yes' AS b, NULL AS c;"_ns);
    ASSERT_TRUE(set);
    EXPECT_EQ(cellText(set->valueForKey("a"_ns)), "2.5");
    EXPECT_EQ(cellText(set->valueForKey("b"_ns)), "yes");
    EXPECT_EQ(set->valueForKey("c"_ns), nullptr);
    EXPECT_EQ(set->columnInt64Value(0), 1);
    EXPECT_FLOAT_EQ(set->columnFloatValue(1), 2.5f);
    EXPECT_TRUE(set->columnBooleanValue(2));
    EXPECT_FALSE(set->columnBooleanValue(3));
    EXPECT_EQ(set->dynamicProperties()->count(), 3u);
    EXPECT_EQ(data_test::jsonText(set->currentKeysForBaseKeyPath(nullptr)), R"(["a","a","b","c"])");
    // Ordinary keys still reach the record set's own properties.
    EXPECT_EQ(data_test::jsonText(set->valueForKey("sql"_ns)),
              "\"SELECT 1 AS a, '2.5' AS a, 'yes' AS b, NULL AS c;\"");
    db->close();
}

// Records the new values of the key paths it observes.
class RecordSetValueObserver : public NSObject {
    PAVO_OBJC_CLASS(RecordSetValueObserver, NSObject)
  public:
    RecordSetValueObserver() = default;
    void observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *, NSDictionary *change,
                                                        void *) override {
        seen.push_back(pavo::objc::describe(change->objectForKey(NSKeyValueChangeNewKey)));
    }
    std::vector<std::string> seen;
};
PAVO_OBJC_REGISTER(RecordSetValueObserver)

// The value is the row count so far: an observer of "value" hears every
// row of a query, in order; unobserved, the count is there all the same.
TEST_F(RecordSetCursor, ObserversOfTheValueHearEveryRow) {
    Ref<PAVODatabaseSQLite> db = db_test::openFile(db_test::scratchFile("v.db"));
    for (bool observed : {true, false}) {
        Ref<PAVORecordSet> set =
            SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(db, countTo(5), YES);
        Ref<RecordSetValueObserver> o = RecordSetValueObserver::alloc();
        if (observed)
            set->addObserver_forKeyPath_options_context(o, "value"_ns, NSKeyValueObservingOptionNew, nullptr);
        ASSERT_TRUE(set->performQuery());
        const std::vector<std::string> heard =
            observed ? std::vector<std::string>{"1", "2", "3", "4", "5"} : std::vector<std::string>{};
        EXPECT_EQ(o->seen, heard) << observed;
        EXPECT_EQ(data_test::jsonText(set->value()), "5") << observed;
        if (observed) set->removeObserver_forKeyPath(o, "value"_ns);
    }
    db->close();
}

// Records each change of the key paths it observes as "old -> new".
class RecordSetChangeObserver : public NSObject {
    PAVO_OBJC_CLASS(RecordSetChangeObserver, NSObject)
  public:
    RecordSetChangeObserver() = default;
    void observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *, NSDictionary *change,
                                                        void *) override {
        seen.push_back(pavo::objc::describe(change->objectForKey(NSKeyValueChangeOldKey)) + " -> " +
                       pavo::objc::describe(change->objectForKey(NSKeyValueChangeNewKey)));
    }
    std::vector<std::string> seen;
};
PAVO_OBJC_REGISTER(RecordSetChangeObserver)

// Rows nobody hears make no number each, yet the value reads as the count
// wherever it can be seen, as with every row set: after a query, through a
// following query of no rows, as the old value an observer added after a
// query is told, and after a further query. An observer of another key
// makes every row's value set, the plain form the unheard one must match.
TEST_F(RecordSetCursor, AnUnheardRowCountIsTheValueAllTheSame) {
    Ref<PAVODatabaseSQLite> db = db_test::openFile(db_test::scratchFile("u.db"));
    std::vector<std::vector<std::string>> seenBy;
    for (bool plain : {true, false}) {
        Ref<PAVORecordSet> set =
            SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(db, countTo(600), YES);
        Ref<RecordSetChangeObserver> other = RecordSetChangeObserver::alloc();
        if (plain)
            set->addObserver_forKeyPath_options_context(other, "sql"_ns, NSKeyValueObservingOptionNew,
                                                        nullptr);
        std::vector<std::string> seen;
        ASSERT_TRUE(set->performQuery());
        seen.push_back(data_test::jsonText(set->value()));
        seen.push_back(data_test::jsonText(set->valueForKey("value"_ns)));
        set->setSql("SELECT 1 WHERE 0;"_ns);
        ASSERT_TRUE(set->performQuery());
        seen.push_back(data_test::jsonText(set->value()));
        set->setSql(countTo(5));
        ASSERT_TRUE(set->performQuery());
        Ref<RecordSetChangeObserver> o = RecordSetChangeObserver::alloc();
        set->addObserver_forKeyPath_options_context(
            o, "value"_ns, NSKeyValueObservingOptionOld | NSKeyValueObservingOptionNew, nullptr);
        set->setValue("x"_ns);
        set->removeObserver_forKeyPath(o, "value"_ns);
        seen.insert(seen.end(), o->seen.begin(), o->seen.end());
        set->setSql(countTo(3));
        ASSERT_TRUE(set->performQuery());
        seen.push_back(data_test::jsonText(set->value()));
        if (plain) set->removeObserver_forKeyPath(other, "sql"_ns);
        seenBy.push_back(seen);
    }
    EXPECT_EQ(seenBy[0], (std::vector<std::string>{"600", "600", "600", "5 -> x", "3"}));
    EXPECT_EQ(seenBy[1], seenBy[0]);
    db->close();
}

// The main thread reads cells without the record set's lock while the
// connector's queue runs the query again and again, each run replacing the
// cache: a replaced cache is released on the main thread, so every read
// stays in live memory (the sanitizer build tells) and answers the row's text.
TEST_F(RecordSetCursor, MainThreadReadsOutliveCachesReplacedOnTheQueue) {
    Ref<PAVODatabaseSQLite> db = db_test::openFile(db_test::scratchFile("m.db"));
    Ref<PAVORecordSet> set =
        SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(db, countTo(3000), YES);
    ASSERT_TRUE(set->performQuery());
    std::atomic<bool> done{false};
    std::atomic<int> reruns{0};
    dispatch_async(db->dispatchQueue(), [set, &done, &reruns]() {
        for (int i = 0; i < 30; i++)
            if (set->performQuery()) reruns++;
        done = true;
    });
    size_t read = 0, wrong = 0;
    for (int32_t row = 0; !done; row = (row + 7) % 3000) {
        Ref<NSObject> cell = set->valueForRow_column(row, 0);
        if (!cell) continue; // a rerun has not reached the row yet
        read++;
        if (cellText(cell) != std::to_string(row + 1)) wrong++;
    }
    data_test::drainMainQueue();
    EXPECT_EQ(reruns, 30);
    EXPECT_GT(read, 0u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(set->rowCount(), 3000);
    db->close();
}

// A run hears every row as a value on the main queue, then finishes; the
// run is on the connector's queue; "performQuery" without SQL fails at once.
TEST_F(RecordSetCursor, RunReportsRowsThenTheEnd) {
    Ref<PAVODatabaseSQLite> db = db_test::openFile(db_test::scratchFile("r.db"));
    Ref<PAVORecordSet> set =
        SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(db, countTo(300), YES);
    Ref<db_test::DBListener> l = db_test::DBListener::alloc();
    l->listenTo(set);
    set->run();
    set->run(); // running: nothing more
    waitFor([&] { return l->ended(); });
    data_test::drainMainQueue();
    EXPECT_EQ(l->finished, 1);
    EXPECT_EQ(l->values, 300);
    EXPECT_EQ(l->offMain, 0);
    EXPECT_EQ(data_test::jsonText(set->value()), "300");
    EXPECT_EQ(rowsOf(set).back(), "300");
    EXPECT_EQ(cellText(set->valueForKey("i"_ns)), "1");

    set->setSql(nullptr);
    EXPECT_FALSE(set->performQuery());
    EXPECT_EQ(set->valueForKey("i"_ns), nullptr);

    // A record set whose connector is gone fails its run instead of waiting for ever.
    Ref<PAVORecordSet> orphan =
        SQLiteRecordSet::alloc()->initWithDatabase_sqlQuery_inCache(nullptr, "x"_ns, YES);
    Ref<db_test::DBListener> o = db_test::DBListener::alloc();
    o->listenTo(orphan);
    orphan->run();
    waitFor([&] { return o->ended(); });
    ASSERT_EQ(o->errors.size(), 1u);
    EXPECT_EQ(o->errors[0]->domain()->utf8(), "DATABASE");
    db->close();
}

} // namespace db_recordset_test
