// The result half of the client: cursors over the payloads as they arrived
// (one, several chunks, or a server-side cursor's current chunk), field reads
// without copying, seeking, and prepared statements.
#include "rsql_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace pavo::rsql {
namespace {

// One received payload with its lengths and running end offsets.
struct Chunk {
    // Moving the chunk hands over this vector's heap buffer, so data and the name pointers stay
    // valid when the chunk goes into the cursor or the chunk list grows.
    std::vector<uint8_t> payload;  // owns the bytes that data points into
    const uint8_t *data = nullptr; // first field byte
    std::vector<uint32_t> lengths; // host order; 0xFFFFFFFF for NULL
    // NULL adds nothing to the running sum, and a field starts where the one before it ends:
    // lengths 3, NULL, 2 give ends 3, 3, 5.
    std::vector<uint32_t> ends;    // end offset of each field inside data
    int32_t rows = 0;
    int32_t end_row = 0; // rows of all chunks up to and including this one
};

// Points into the cursor's first payload, which must outlive it. The length leaves out the
// terminating zero, though the zero is there in the bytes.
struct Text {
    const char *bytes;
    int32_t length;
};

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace
} // namespace pavo::rsql

using namespace pavo::rsql;

// Rows and columns count from 1. Names and field bytes are borrowed from the payloads in chunks,
// so a pointer handed out lasts until its chunk is replaced or the cursor is freed. After the
// record is gone owner is null: fields can still be read, but requests to the server fail.
struct rsqlc {
    rsqldb *owner = nullptr;
    int32_t columns = 0; // visible columns, without the row-ID column
    int32_t stride = 0;  // columns per row on the wire, row-ID column included
    int32_t rows = 0;    // rows received, summed over all chunks
    bool server_side = false;
    bool has_rowid = false;
    // Set for a server-side cursor when the server reports no more data, otherwise by a seek past
    // the last row or by the end test on an empty result.
    bool end = false;
    bool chunked = false;
    std::vector<uint32_t> types;
    std::vector<Text> names;       // one per wire column
    std::vector<Text> table_names; // empty without reply flag 128
    std::vector<Chunk> chunks;     // a server-side cursor keeps its first payload and the current chunk
    size_t current_chunk = 0;
    int32_t current_row = 1;
    int32_t fetches = 0;
};

namespace pavo::rsql {
namespace {

int malformed(rsqldb *db) {
    set_error(db, RSQL_ERR_PROTOCOL, "Malformed result received from the server");
    return -1;
}

// Walks `count` zero-terminated strings from `at`; false when one runs past the end.
bool read_strings(const uint8_t *base, size_t size, size_t &at, uint32_t count, std::vector<Text> &out) {
    // The list grows by one entry per terminator found, so a huge count fails at the end of the
    // bytes instead of reserving memory up front.
    for (uint32_t i = 0; i < count; ++i) {
        const void *nul = at < size ? std::memchr(base + at, 0, size - at) : nullptr;
        if (!nul) return false;
        size_t n = static_cast<const uint8_t *>(nul) - (base + at);
        out.push_back({reinterpret_cast<const char *>(base + at), int32_t(n)});
        at += n + 1;
    }
    return true;
}

// Locates the parts of one reply payload, checking every count and length
// against the bytes received. The payload is moved into the chunk.
int parse_chunk(rsqldb *db, rsqlc *c, bool first, Chunk &chunk) {
    const uint8_t flags = reply_flags(db);
    const uint32_t rows = reply_u32(db, 16), cols = reply_u32(db, 20);
    const size_t size = db->payload_length;
    // The swap hands over the reply buffer without a copy. The length has to be taken before it,
    // since both are reset here for the next reply.
    chunk.payload.swap(db->inbuf);
    db->inbuf.clear();
    db->payload_length = 0;
    const uint8_t *base = chunk.payload.data();
    if (first) {
        c->has_rowid = flags & 4;
        // A row-ID flag with zero columns would make the visible count -1.
        if (cols > INT32_MAX || cols < uint32_t(c->has_rowid)) return malformed(db);
        c->stride = int32_t(cols);
        c->columns = int32_t(cols) - c->has_rowid;
    } else if (cols != uint32_t(c->stride) && !(rows == 0 && cols == 0)) {
        // Field indexes are computed from a single stride, so a later chunk must repeat it, except
        // that an empty chunk may announce zero columns.
        return malformed(db);
    }
    const uint64_t stride = uint64_t(c->stride);
    if (rows > 0 && stride == 0) return malformed(db);
    // Keeps the row total within int32_t: with 2147483600 rows held, 47 more are still accepted.
    if (rows > uint64_t(INT32_MAX - c->rows)) return malformed(db);
    const uint64_t fields = uint64_t(rows) * stride;
    size_t at = 0;
    // A first payload holds types, lengths, names, optional table names and field bytes; a later
    // one starts at its lengths. With 2 columns and 3 rows the first has 8 bytes of types and 24
    // of lengths, so names start at byte 32.
    const uint64_t lengths_at = first ? 4 * stride : 0;
    // Rows and stride are both below 2^31, so this 64-bit sum cannot wrap. The check comes before
    // the resizes, so counts that the received bytes don't back allocate nothing.
    if (lengths_at + 4 * fields > size) return malformed(db);
    if (first) {
        c->types.resize(size_t(stride));
        for (size_t i = 0; i < stride; ++i)
            c->types[i] = be32(base + 4 * i);
    }
    at = size_t(lengths_at + 4 * fields);
    if (first) {
        if (!read_strings(base, size, at, uint32_t(stride), c->names)) return malformed(db);
        if ((flags & 128) && !read_strings(base, size, at, uint32_t(stride), c->table_names))
            return malformed(db);
    }
    chunk.lengths.resize(size_t(fields));
    chunk.ends.resize(size_t(fields));
    const size_t data_size = size - at;
    uint64_t sum = 0;
    for (size_t i = 0; i < fields; ++i) {
        uint32_t n = be32(base + lengths_at + 4 * i);
        chunk.lengths[i] = n;
        if (n != 0xFFFFFFFFu) sum += n;
        // Checking at each field also keeps the sum within the 32 bits of ends, as the payload
        // length is itself a 32-bit number.
        if (sum > data_size) return malformed(db);
        chunk.ends[i] = uint32_t(sum);
    }
    chunk.data = base + at;
    chunk.rows = int32_t(rows);
    return 0;
}

// Sends a request with no fields.
int send_bare(rsqldb *db, uint8_t command, uint8_t selector) {
    return send_request(db, {command, selector}, nullptr, 0);
}

// The record knows its cursors, so that one outliving it never reaches it.
rsqlc *adopt(rsqldb *db, rsqlc *c) {
    c->owner = db;
    db->cursors.push_back(c);
    return c;
}

} // namespace

// From here on fetching and closing return -1, and freeing the cursor sends nothing and leaves the
// record's list alone.
void detach_cursor(rsqlc *c) {
    c->owner = nullptr;
}

// Reads one reply per turn. A chunked result is collected whole, asking for each next chunk until
// the end is reported; other results return after one payload. On failure a fresh cursor is freed
// here, while an existing one stays with the caller along with the chunks it had.
rsqlc *rsql_cursor_build(rsqldb *db, rsqlc *existing) {
    std::unique_ptr<rsqlc> fresh;
    rsqlc *c = existing;
    if (!c) {
        fresh = std::make_unique<rsqlc>();
        c = fresh.get();
    }
    bool first = !existing;
    for (;;) {
        bool ended = false;
        if (read_reply(db, {-1, -1, 0, &ended}) != 0) break;
        // The end reply carries no chunk, so a server-side cursor keeps its last one readable.
        if (ended) {
            if (c->server_side) c->end = true;
            return fresh ? adopt(db, fresh.release()) : c;
        }
        const uint8_t flags = reply_flags(db);
        // The first payload fixes the kind of cursor for good, and the server-side flag wins over
        // the chunked one.
        if (first) {
            c->server_side = flags & 64;
            c->chunked = !c->server_side && (flags & 32);
        }
        Chunk chunk;
        if (parse_chunk(db, c, first, chunk) != 0) break;
        if (c->server_side && !first) {
            // A fetch replaces the chunk before it; the first payload keeps types and names.
            if (c->chunks.size() > 1) c->chunks.pop_back();
            // Rows of a fetched chunk are numbered from 1 again, while c->rows goes on summing
            // what has been received.
            chunk.end_row = chunk.rows;
            c->rows += chunk.rows;
            c->chunks.push_back(std::move(chunk));
            c->current_chunk = c->chunks.size() - 1;
            c->fetches++;
            return c;
        }
        c->rows += chunk.rows;
        // Taken after the total is raised: chunks of 100, 100 and 50 rows get end rows 100, 200
        // and 250.
        chunk.end_row = c->rows;
        c->chunks.push_back(std::move(chunk));
        first = false;
        if (!c->chunked) return fresh ? adopt(db, fresh.release()) : c;
        if (send_bare(db, 9, 25) != 0) break;
    }
    // A result given up half way leaves chunks unasked; nothing is left unread.
    return nullptr;
}

} // namespace pavo::rsql

namespace {
// Keeps a null statement from reaching strlen in the callers.
bool has_statement(rsqldb *db, const char *statement) {
    if (statement) return true;
    set_error(db, RSQL_ERR_WRITE, "No statement given");
    return false;
}
} // namespace

rsqlc *rsql_select(rsqldb *db, const char *statement) {
    clear_error(db);
    if (!has_statement(db, statement)) return nullptr;
    // The terminating zero is sent as part of the field.
    Field f{statement, std::strlen(statement) + 1};
    if (send_request(db, {2, 0}, &f, 1) != 0) return nullptr;
    return rsql_cursor_build(db, nullptr);
}

// The total of a server-side cursor is unknown while chunks may still come, hence -1.
int32_t rsql_cursor_numrows(rsqlc *c) {
    return c->server_side ? -1 : c->rows;
}
int32_t rsql_cursor_numcols(rsqlc *c) {
    return c->columns;
}
int32_t rsql_cursor_current_row(rsqlc *c) {
    return c->current_row;
}
bool rsql_cursor_is_server_side(rsqlc *c) {
    return c->server_side;
}
// For a server-side cursor this is also the highest row that rsql_cursor_field can read at the
// moment.
int32_t rsql_cursor_chunk_rows(rsqlc *c) {
    if (!c->server_side) return c->rows;
    return c->chunks.empty() ? 0 : c->chunks.back().rows;
}

// With 3 rows received up front, standing on row 3 is not yet the end; a seek beyond it is.
bool rsql_cursor_iseof(rsqlc *c) {
    // A server-side cursor learns it has no more rows only from the server.
    if (!c->server_side && c->rows == 0) c->end = true;
    return c->end;
}

int32_t rsql_cursor_column_type(rsqlc *c, int column) {
    if (column < 1 || column > c->columns) return -1;
    // The row-ID column, when present, comes first on the wire and shifts the visible ones: column
    // 1 is then entry 1, otherwise entry 0.
    return int32_t(c->types[size_t(column - 1 + c->has_rowid)]);
}

// Row -1 is the current row, 0 the column names, -2 the table names. The bytes returned are not
// copied, and field values have no terminator, so the length must be used. NULL gives nullptr with
// length -1, a position out of range nullptr with length 0, and an empty value a real pointer with
// length 0.
const char *rsql_cursor_field(rsqlc *c, int row, int column, int32_t *length) {
    int32_t dummy;
    if (!length) length = &dummy;
    *length = 0;
    if (!(column == RSQL_ROWID_COLUMN || (column >= 1 && column <= c->columns))) return nullptr;
    if (row == -1) row = c->current_row;
    if (row < -2 || row > c->rows) return nullptr;
    if (row == -2 || row == 0) {
        const std::vector<Text> &strings = row == 0 ? c->names : c->table_names;
        if (strings.empty() || column == RSQL_ROWID_COLUMN) {
            *length = -1;
            return nullptr;
        }
        const Text &t = strings[size_t(column - 1 + c->has_rowid)];
        *length = t.length;
        return t.bytes;
    }
    if (column == RSQL_ROWID_COLUMN && !c->has_rowid) return nullptr;
    if (c->rows == 0 || c->chunks.empty()) return nullptr;
    size_t k = c->current_chunk;
    // A chunk with end row 200 and 100 rows holds rows 101 to 200.
    auto holds = [&](size_t i) {
        const Chunk &ch = c->chunks[i];
        return row > ch.end_row - ch.rows && row <= ch.end_row;
    };
    if (c->server_side) {
        k = c->chunks.size() - 1;
        if (row > c->chunks[k].rows) return nullptr;
    } else if (!holds(k)) {
        // Reading forward mostly crosses into the next chunk, so that one is tried before the
        // search.
        if (k + 1 < c->chunks.size() && holds(k + 1)) {
            ++k;
        } else {
            // Finds the first chunk whose end row reaches the wanted row. With ends 100, 200, 250
            // and row 201, mid 1 moves lo to 2, then mid 2 moves hi to 2, and chunk 2 is taken.
            size_t lo = 0, hi = c->chunks.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (c->chunks[mid].end_row < row)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo >= c->chunks.size() || !holds(lo)) return nullptr;
            k = lo;
        }
        c->current_chunk = k;
    }
    const Chunk &ch = c->chunks[k];
    const int64_t local = c->server_side ? row : row - (ch.end_row - ch.rows);
    const int64_t col = column == RSQL_ROWID_COLUMN ? 0 : column - 1 + c->has_rowid;
    // With a row ID and two visible columns the stride is 3, so local row 2, column 1 is entry (2
    // - 1) * 3 + 1 = 4. The 64-bit operands keep the product from overflowing.
    const size_t index = size_t((local - 1) * c->stride + col);
    if (index >= ch.lengths.size()) return nullptr;
    if (ch.lengths[index] == 0xFFFFFFFFu) {
        *length = -1;
        return nullptr;
    }
    *length = int32_t(ch.lengths[index]);
    return reinterpret_cast<const char *>(ch.data + (index ? ch.ends[index - 1] : 0));
}

// The fallback covers NULL, empty and out-of-range fields; text that is not a number gives 0. The
// value is copied, cut to 63 bytes, because strtoll needs a terminator. Base 0 reads "0x10" as 16.
int64_t rsql_field_int64(rsqlc *c, int row, int column, int64_t fallback) {
    int32_t length = 0;
    const char *p = rsql_cursor_field(c, row, column, &length);
    if (!p || length < 1) return fallback;
    char text[64] = {};
    std::memcpy(text, p, size_t(length < 63 ? length : 63));
    return std::strtoll(text, nullptr, 0);
}

// On a server-side cursor a step to the next position replaces the whole chunk and leaves the
// current row number as it was. Otherwise a target that is none of the named ones is taken as a
// row number.
bool rsql_cursor_seek(rsqlc *c, int target) {
    if (c->server_side) {
        if (target != RSQL_SEEK_NEXT || c->end) return false;
        // A fetch also succeeds when the server merely reports the end, so the flag is tested
        // again.
        return rsql_cursor_fetch_chunk(c) == 0 && !c->end;
    }
    switch (target) {
    case RSQL_SEEK_NEXT: target = c->current_row + 1; break;
    case RSQL_SEEK_FIRST: target = 1; break;
    case RSQL_SEEK_LAST: target = c->rows; break;
    case RSQL_SEEK_PREVIOUS: target = c->current_row - 1; break;
    default: break;
    }
    if (target > c->rows) {
        c->end = true;
        return false;
    }
    if (target < 0) return false;
    c->current_row = target;
    return true;
}

// Success invalidates field pointers into the previous fetched chunk if a new one arrived. A
// return of 0 may also mean the end was reached.
int rsql_cursor_fetch_chunk(rsqlc *c) {
    rsqldb *db = c->owner;
    if (!db || send_bare(db, 11, 0) != 0) return -1;
    return rsql_cursor_build(db, c) ? 0 : -1;
}

int rsql_cursor_server_close(rsqlc *c) {
    rsqldb *db = c->owner;
    if (!db || send_bare(db, 12, 0) != 0) return -1;
    // The answer is read even though it carries nothing for the caller, so that the next request
    // does not find it in its place.
    return read_reply(db, {});
}

void rsql_cursor_free(rsqlc *c) {
    if (!c) return;
    if (rsqldb *db = c->owner) {
        if (c->server_side && db->socket >= 0) rsql_cursor_server_close(c);
        // Without this the record would later detach a cursor that no longer exists.
        std::erase(db->cursors, c);
    }
    std::unique_ptr<rsqlc> gone(c);
}

// Holds just a borrowed record, which must outlive it. Bind and execute requests carry no
// statement identifier, so they rely on the connection they are sent over.
struct rsqlvm {
    rsqldb *db;
};

rsqlvm *rsql_vm_prepare(rsqldb *db, const char *statement) {
    clear_error(db);
    if (!has_statement(db, statement)) return nullptr;
    Field f{statement, std::strlen(statement) + 1};
    if (send_request(db, {50, 0}, &f, 1) != 0 || read_reply(db, {}) != 0) return nullptr;
    auto vm = std::make_unique<rsqlvm>();
    vm->db = db;
    return vm.release();
}

// Sends one parameter and waits for its reply. A negative length means zero-terminated bytes to be
// measured; type 5 goes out without a field.
int rsql_vm_bind(rsqldb *db, int index, int type, const void *bytes, int64_t length) {
    // The index travels in 16 bits, where 65536 would turn into 0.
    if (index < 1 || index > 0xFFFF) {
        set_error(db, RSQL_ERR_WRITE, "Parameter index out of range");
        return -1;
    }
    Request r{51, 0, uint8_t(type), uint16_t(index)};
    int rc;
    if (type == 5) {
        rc = send_request(db, r, nullptr, 0);
    } else {
        if (!bytes) bytes = "";
        if (length < 0) length = int64_t(std::strlen(static_cast<const char *>(bytes)));
        Field f{bytes, size_t(length)};
        rc = send_request(db, r, &f, 1);
    }
    if (rc != 0) return -1;
    return read_reply(db, {});
}

namespace {
// Large enough for any double printed with "%f".
constexpr size_t kNumberText = 400;
} // namespace

int rsql_vm_bind_int(rsqlvm *vm, int index, int32_t value) {
    char text[kNumberText];
    int n = std::snprintf(text, sizeof text, "%d", value);
    return rsql_vm_bind(vm->db, index, 1, text, n);
}
// "%f" keeps six decimals, so 0.1234567 is sent as 0.123457.
int rsql_vm_bind_double(rsqlvm *vm, int index, double value) {
    char text[kNumberText];
    int n = std::snprintf(text, sizeof text, "%f", value);
    return rsql_vm_bind(vm->db, index, 2, text, n);
}
// A null text is bound as an empty one, not as NULL.
int rsql_vm_bind_text(rsqlvm *vm, int index, const char *text) {
    return rsql_vm_bind(vm->db, index, 3, text, -1);
}
// Null bytes bind an empty blob whatever the length says; rsql_vm_bind_null is the way to bind
// NULL.
int rsql_vm_bind_blob(rsqlvm *vm, int index, const void *bytes, int64_t length) {
    // A blob has no terminator to measure it by.
    if (bytes && length < 0) {
        set_error(vm->db, RSQL_ERR_WRITE, "A blob needs its length");
        return -1;
    }
    return rsql_vm_bind(vm->db, index, 4, bytes, bytes ? length : 0);
}
int rsql_vm_bind_null(rsqlvm *vm, int index) {
    return rsql_vm_bind(vm->db, index, 5, nullptr, 0);
}
int rsql_vm_bind_int64(rsqlvm *vm, int index, int64_t value) {
    char text[kNumberText];
    int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return rsql_vm_bind(vm->db, index, 8, text, n);
}

int rsql_vm_execute(rsqlvm *vm) {
    clear_error(vm->db);
    if (send_request(vm->db, {52, 0}, nullptr, 0) != 0) return -1;
    return read_reply(vm->db, {});
}

// Frees the handle alone and sends nothing to the server; null is accepted.
void rsql_vm_free(rsqlvm *vm) {
    std::unique_ptr<rsqlvm> gone(vm);
}
