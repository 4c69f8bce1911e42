// Opening a package of 10,000 objects, walking its whole tree and reading every
// object's properties: through the project model, and the same reads with plain
// sqlite3 prepared statements as the peer.
#include "project/MKProject.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int kWindows = 100;
constexpr int kControlsPerWindow = 99; // 100 windows + 9,900 controls = 10,000 objects below the roots

// The package: the fixed objects from the fixture builder, then the bulk of
// the tree inserted with sqlite3 in one transaction.
const fs::path &package() {
    // Built on the first call and kept for the process, so both benchmarks read the same package,
    // and they ask for it before their timed loops.
    static fs::path path = [] {
        fs::path dir = fs::path(PAVO_BINARY_DIR) / "bench" / "project";
        fs::create_directories(dir);
        fs::path desc = dir / "bench.json";
        FILE *f = fopen(desc.c_str(), "w");
        fputs("{\"name\": \"Bench\"}", f);
        // Closing flushes the text to disk before the tool below opens the file.
        fclose(f);
        fs::path out = dir / "Bench.pavoproject";
        std::string cmd = "python3 '" PAVO_SOURCE_DIR "/tools/make-project/make-project' '" + desc.string() +
                          "' -o '" + out.string() + "' --force";
        if (std::system(cmd.c_str()) != 0) std::abort();
        sqlite3 *db = nullptr;
        sqlite3_open((out / "app").c_str(), &db);
        // Each object takes 7 inserts (one object, one hierarchy, five property rows), about
        // 70,000 in all; outside a transaction each would be committed separately.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *obj, *hier, *prop;
        sqlite3_prepare_v2(db, "INSERT INTO CoreObjects (type) VALUES (?)", -1, &obj, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO CoreHierarchies (obj_id, parent_id, order_id) VALUES (?, ?, ?)",
                           -1, &hier, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO CoreProperties (obj_id, prop_key, prop_value) VALUES (?, ?, ?)",
                           -1, &prop, nullptr);
        auto add = [&](int type, int64_t parent, int order, const std::string &name) {
            sqlite3_bind_int(obj, 1, type);
            sqlite3_step(obj);
            sqlite3_reset(obj);
            // Read before the next insert, since the hierarchy and property inserts can change the
            // connection's last row ID.
            int64_t id = sqlite3_last_insert_rowid(db);
            sqlite3_bind_int64(hier, 1, id);
            sqlite3_bind_int64(hier, 2, parent);
            sqlite3_bind_int(hier, 3, order);
            sqlite3_step(hier);
            sqlite3_reset(hier);
            const std::pair<const char *, std::string> props[] = {
                {"NAME", name},
                {"CLASS", type == 15 ? "PAVOWindowController" : "PAVOLabel"},
                {"text", "Text of " + name},
                {"GMT_RECT", "{{20, 100}, {280, 30}}"},
                {"tag", std::to_string(order)}};
            for (const auto &[k, v] : props) {
                sqlite3_bind_int64(prop, 1, id);
                // The keys are literals, so SQLite may keep the pointer. The values die with props
                // when add returns, while the binding stays on the statement, so SQLite has to
                // copy them.
                sqlite3_bind_text(prop, 2, k, -1, SQLITE_STATIC);
                sqlite3_bind_text(prop, 3, v.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(prop);
                sqlite3_reset(prop);
            }
            return id;
        };
        for (int w = 0; w < kWindows; ++w) {
            // Windows hang below object 12, the last of kRoots, which is how the walks reach them.
            // Their order starts at 1, that of the controls at 0.
            int64_t window = add(15, 12, w + 1, "window" + std::to_string(w));
            for (int c = 0; c < kControlsPerWindow; ++c)
                add(34, window, c, "control" + std::to_string(c));
        }
        // sqlite3_close refuses to close a connection that still has unfinalized statements.
        sqlite3_finalize(obj);
        sqlite3_finalize(hier);
        sqlite3_finalize(prop);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return out;
    }();
    return path;
}

// Both walks start from each of these in turn and remember no visited objects, so a root lying
// below another would be counted twice.
const MKObjectID kRoots[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Depth first, adding to the caller's totals. An object without a property dictionary still counts
// as an object, and its children are still walked.
void walkModel(MKProject *p, MKObjectID id, size_t &objects, size_t &values) {
    Ref<NSMutableDictionary> props = p->propertiesOf_addID(id, YES);
    ++objects;
    values += props ? props->count() : 0;
    // Asks for IDs only, which is what lets the loop below cast each child to NSNumber.
    Ref<NSMutableArray> children = p->objectsIn_IDOnly_addID(id, YES, NO);
    for (const Ref<NSObject> &child : *children)
        walkModel(p, static_cast<NSNumber *>(child.get())->unsignedIntValue(), objects, values);
}

void BM_ProjectModel(benchmark::State &state) {
    fs::path path = package();
    bool cached = state.range(0) != 0;
    size_t objects = 0, values = 0;
    for (auto _ : state) {
        Ref<MKProject> p = MKProject::alloc()->initWithPath(NSString::fromUTF8(path.string()));
        // Set before the walk, so all the reads of the tree run under the chosen mode.
        p->connection()->setCachesStatements(cached);
        // Cleared on each pass, so the counters report one walk of the tree however many
        // iterations run.
        objects = values = 0;
        for (MKObjectID root : kRoots)
            walkModel(p, root, objects, values);
        p->close();
    }
    state.counters["objects"] = double(objects);
    state.counters["values"] = double(values);
}
// Runs twice, with statement caching on (1) and then off (0).
BENCHMARK(BM_ProjectModel)->Arg(1)->Arg(0)->ArgName("cachedStatements")->Unit(benchmark::kMillisecond);

// The peer: one prepared statement per query, reset between uses, the values
// copied out as texts and blobs, in stored order, with the type and the ID
// the model's reads add, so both sides count the same values.
struct Plain {
    // Opened, prepared, finalized and closed by BM_PlainSqlite on every pass; the struct itself
    // releases nothing.
    sqlite3 *db = nullptr;
    sqlite3_stmt *children = nullptr, *props = nullptr, *type = nullptr;
    size_t objects = 0, values = 0;
    // One buffer for the whole recursion: walk has added its size to values before it descends, so
    // a child may overwrite it.
    std::vector<std::pair<std::string, std::string>> row;

    void walk(int64_t id) {
        sqlite3_bind_int64(props, 1, id);
        row.clear();
        while (sqlite3_step(props) == SQLITE_ROW) {
            // Column pointers last only until the next step or reset, hence the copies into row.
            const char *k = reinterpret_cast<const char *>(sqlite3_column_text(props, 0));
            // A non-null prop_value wins; prop_data is read only when it is null. A null blob has
            // length 0 and becomes an empty string.
            if (sqlite3_column_type(props, 1) != SQLITE_NULL) {
                const char *v = reinterpret_cast<const char *>(sqlite3_column_text(props, 1));
                row.emplace_back(k ? k : "", v ? v : "");
            } else {
                const char *b = static_cast<const char *>(sqlite3_column_blob(props, 2));
                row.emplace_back(k ? k : "", std::string(b ? b : "", size_t(sqlite3_column_bytes(props, 2))));
            }
        }
        sqlite3_reset(props);
        sqlite3_bind_int64(type, 1, id);
        if (sqlite3_step(type) == SQLITE_ROW)
            row.emplace_back("TYPE", std::to_string(sqlite3_column_int64(type, 0)));
        sqlite3_reset(type);
        // A generated window or control thus yields 7 values: 5 stored properties, TYPE and ID.
        // TYPE is left out when the object has no row; ID is added regardless.
        row.emplace_back("ID", std::to_string(id));
        ++objects;
        values += row.size();
        // The IDs are gathered first because the recursion rebinds and resets the same children
        // statement, which would lose the place in an unfinished result.
        std::vector<int64_t> kids;
        sqlite3_bind_int64(children, 1, id);
        while (sqlite3_step(children) == SQLITE_ROW)
            kids.push_back(sqlite3_column_int64(children, 0));
        sqlite3_reset(children);
        for (int64_t k : kids)
            walk(k);
    }
};

void BM_PlainSqlite(benchmark::State &state) {
    fs::path path = package();
    // Lives outside the loop so the last pass's totals remain for the counters and row keeps its
    // capacity between passes.
    Plain plain;
    for (auto _ : state) {
        sqlite3_open_v2((path / "app").c_str(), &plain.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
        // The join drops hierarchy entries whose object does not exist, and order_id fixes the
        // order of siblings.
        sqlite3_prepare_v2(plain.db,
                           "SELECT h.obj_id FROM CoreHierarchies h JOIN CoreObjects o ON o.id = h.obj_id "
                           "WHERE h.parent_id = ? ORDER BY h.order_id",
                           -1, &plain.children, nullptr);
        sqlite3_prepare_v2(
            plain.db,
            "SELECT prop_key, prop_value, prop_data FROM CoreProperties WHERE obj_id = ? ORDER BY rowid", -1,
            &plain.props, nullptr);
        sqlite3_prepare_v2(plain.db, "SELECT type FROM CoreObjects WHERE id = ?", -1, &plain.type, nullptr);
        plain.objects = plain.values = 0;
        for (MKObjectID root : kRoots)
            plain.walk(root);
        sqlite3_finalize(plain.children);
        sqlite3_finalize(plain.props);
        sqlite3_finalize(plain.type);
        sqlite3_close(plain.db);
    }
    // Comparable with the counters of BM_ProjectModel: equal figures show that both sides read the
    // same amount.
    state.counters["objects"] = double(plain.objects);
    state.counters["values"] = double(plain.values);
}
BENCHMARK(BM_PlainSqlite)->Unit(benchmark::kMillisecond);
} // namespace
