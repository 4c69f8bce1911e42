/*
 * Loads one object's cells and column names from the project's CoreTableDataValues table into an
 * in-memory grid. A run sizes the grid from the stored counts, fills it with one query, then
 * publishes the row count as its value. Any failure on the way goes through one shared exit that
 * publishes an error instead.
 */
#include "data/PAVOGridDataSet.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProjectDataSet.h"

PAVO_OBJC_REGISTER(PAVOGridDataSet)

void PAVOGridDataSet::registerClass(pavo::objc::ClassBuilder<PAVOGridDataSet> &b) {
    b.method("setValue:forRow:column:", &PAVOGridDataSet::setValue_forRow_column)
        .method("setColumnName:forColumn:", &PAVOGridDataSet::setColumnName_forColumn)
        .exposed("", {"setValue:forRow:column:", "setColumnName:forColumn:"});
}

void PAVOGridDataSet::fail(NSInteger code, const std::string &message) {
    // Value and error are set before the notifications, so listeners see the failed state.
    setValue(nullptr);
    Ref<NSError> e = NSError::make("GridDataSet"_ns, code, message);
    setError(e);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, e, NO);
    fireScriptEvent(DATASET_EVENT_DID_FAIL);
}

void PAVOGridDataSet::run() {
    // Keeps this object alive if a listener drops the last outside reference during the run.
    Ref<PAVOGridDataSet> keep(this);
    Ref<MKProject> p = project();
    if (!p || !p->connection()) return fail(SQLITE_MISUSE, "The project is not open");
    MKObjectID id = projectObjectID();
    uint32_t rows = p->dataSet()->countRowsIn(id), columns = p->dataSet()->countColumnsIn(id);
    // All bits set marks a failed count, not a size.
    if (rows == 0xFFFFFFFFu || columns == 0xFFFFFFFFu)
        return fail(sqlite3_errcode(p->db()), sqlite3_errmsg(p->db()));
    if (!grid_.reset(rows, columns)) {
        grid_.reset(0, 0);
        return fail(SQLITE_TOOBIG, "The data table is too large");
    }
    int rc;
    std::string message;
    {
        pavo::project::Statement st(p->connection(),
                                    "SELECT row, col, value FROM CoreTableDataValues WHERE obj_id = ?",
                                    {int64_t(id)});
        while ((rc = st.step()) == SQLITE_ROW) {
            if (st.isNull(2)) continue;
            Ref<NSString> text = NSString::fromUTF8(st.text(2));
            int64_t row = st.int64(0), col = st.int64(1);
            // Row -1 carries column names: (-1, 2, "Price") names column 2, while (0, 2, "5")
            // fills a cell.
            if (row == -1)
                grid_.setColumnName_forColumn(text, NSInteger(col));
            else
                grid_.setValue_forRow_column(text, NSInteger(row), NSInteger(col));
        }
        if (rc != SQLITE_DONE) {
            if (!st.ok() && st.code() != SQLITE_OK) rc = st.code();
            // Copied now, because later calls on the connection can replace SQLite's message.
            message = sqlite3_errmsg(p->db());
        }
    }
    // Reported outside the block, so no listener runs while the query is open.
    if (rc != SQLITE_DONE) return fail(rc, message);
    setError(nullptr);
    setValue(NSNumber::numberWithInteger(NSInteger(rows)));
    saveKeys();
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, this, NO);
    fireScriptEvent(DATASET_EVENT_DID_FINISH);
}
