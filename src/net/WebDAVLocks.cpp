// WebDAV write locks: exclusive and shared, depth 0 or infinity, and the If
// header's lists of lock tokens (entity tags always hold: none are issued).
#include "net/HTTPServerCore.h"

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace pavo::net {

namespace {
std::unique_ptr<HTTPResponse> status(int code) {
    return HTTPResponse::data(std::string(), code);
}

// The text is 16 characters of scheme plus 36 of hex and hyphens, 52 in all, so it fits the
// 64-byte buffer with its terminator.
std::string newToken() {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    char text[64];
    snprintf(text, sizeof text,
             "opaquelocktoken:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// A path counts as under itself. The slash test keeps "/a/bc" from being under "/a/b". The
// ancestor must come without a trailing slash, since "/a/b" does not match "/a/".
bool isUnder(const std::string &path, const std::string &ancestor) {
    return path == ancestor ||
           (path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
            path[ancestor.size()] == '/');
}

// One test inside a parenthesised list. check() needs every condition of a list to hold, but only
// one list of the header.
struct Condition {
    bool negated = false;
    std::string token; // empty for an entity tag
};

// The If header's parenthesised lists; resource tags before a list are skipped.
std::vector<std::vector<Condition>> parseIf(const std::string &header) {
    std::vector<std::vector<Condition>> lists;
    size_t i = 0;
    while (i < header.size()) {
        char c = header[i];
        if (c == '<') { // a resource tag
            size_t end = header.find('>', i);
            // A resource tag that is never closed ends the parse, keeping the lists read so far.
            i = end == std::string::npos ? header.size() : end + 1;
        } else if (c == '(') {
            std::vector<Condition> list;
            bool negated = false;
            ++i;
            while (i < header.size() && header[i] != ')') {
                // Near the end of the header compare() sees fewer than three characters and simply
                // differs, so no bounds test is needed.
                if (header.compare(i, 3, "Not") == 0) {
                    negated = true;
                    i += 3;
                } else if (header[i] == '<' || header[i] == '[') {
                    char close = header[i] == '<' ? '>' : ']';
                    size_t end = header.find(close, i);
                    // With no closing bracket the condition takes the rest of the header; i then
                    // lies past the end, both loops stop, and the unfinished list is still
                    // returned.
                    if (end == std::string::npos) end = header.size();
                    Condition cond;
                    cond.negated = negated;
                    if (header[i] == '<') cond.token = header.substr(i + 1, end - i - 1);
                    list.push_back(cond);
                    // "Not" applies to the one condition that follows it, so the flag is cleared
                    // once it has been used.
                    negated = false;
                    i = end + 1;
                } else {
                    ++i;
                }
            }
            ++i;
            lists.push_back(std::move(list));
        } else {
            ++i;
        }
    }
    return lists;
}

} // namespace

// A depth 0 lock covers its own path alone; an infinite one covers that path and whatever lies
// below it.
bool WebDAVLocks::covers(const Lock &lock, const std::string &path) {
    return lock.path == path || (lock.infinite && isUnder(path, lock.path));
}

// The owner goes in unescaped because lock() has already stored it as a complete D:owner element,
// or as an empty string.
std::string WebDAVLocks::activeLockXML(const Lock &lock) {
    return std::string("<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>") +
           (lock.shared ? "<D:shared/>" : "<D:exclusive/>") + "</D:lockscope><D:depth>" +
           (lock.infinite ? "infinity" : "0") + "</D:depth>" + lock.owner +
           "<D:timeout>Infinite</D:timeout><D:locktoken><D:href>" + lock.token +
           "</D:href></D:locktoken></D:activelock>";
}

std::string WebDAVLocks::discovery(const std::string &path) {
    std::lock_guard guard(lock_);
    std::string out = "<D:lockdiscovery>";
    for (const Lock &l : locks_)
        if (covers(l, path)) out += activeLockXML(l);
    return out + "</D:lockdiscovery>";
}

// Returns null when the request may go on. The If header is judged first, against the locks
// covering path, and gives 412 if no list holds; then each target is judged by the tokens
// submitted, and the first one that is locked without a matching token gives 423.
std::unique_ptr<HTTPResponse> WebDAVLocks::check(const HTTPRequest &request, const std::string &path,
                                                 const std::vector<std::string> &targets) {
    std::lock_guard guard(lock_);
    std::string header = request.field("if");
    std::vector<std::string> submitted;
    if (!header.empty()) {
        bool holds = false;
        for (const auto &list : parseIf(header)) {
            bool all = true;
            for (const Condition &c : list) {
                bool valid = true;
                if (!c.token.empty()) {
                    valid = false;
                    for (const Lock &l : locks_)
                        if (l.token == c.token && covers(l, path)) valid = true;
                    // Tokens are gathered from every list, including lists that fail. A negated
                    // token does not count as submitted, because naming it under "Not" claims that
                    // the lock is absent.
                    if (!c.negated) submitted.push_back(c.token);
                }
                // A condition fails when its validity equals its negation. For "(Not <t>)" with no
                // lock t, valid is false and negated is true, so they differ and the list holds.
                if (valid == c.negated) all = false;
            }
            holds = holds || all;
        }
        if (!holds) return status(412);
    }
    for (const std::string &target : targets) {
        bool locked = false, owned = false;
        for (const Lock &l : locks_) {
            // A lock on the target, on an ancestor with depth infinity, or below a target that goes away.
            if (!covers(l, target) && !isUnder(l.path, target)) continue;
            locked = true;
            for (const std::string &t : submitted)
                if (t == l.token) owned = true;
        }
        if (locked && !owned) return status(423);
    }
    return nullptr;
}

// An empty body refreshes an existing lock, and any other body asks for a new one. Both branches
// copy the lock into xml under lock_, so the response is built after the mutex is released.
std::unique_ptr<HTTPResponse> WebDAVLocks::lock(const HTTPRequest &request, const std::string &body,
                                                const std::string &path) {
    std::string xml;
    int code = 200;
    if (body.empty()) {
        // A refresh: the If header names the lock.
        std::lock_guard guard(lock_);
        // Locks have no expiry, so a refresh changes nothing in the table; it only finds the named
        // lock covering path and reports it again.
        for (const auto &list : parseIf(request.field("if")))
            for (const Condition &c : list)
                for (const Lock &l : locks_)
                    if (!c.negated && l.token == c.token && covers(l, path)) xml = activeLockXML(l);
        if (xml.empty()) return status(412);
    } else {
        Lock fresh;
        fresh.token = newToken();
        fresh.path = path;
        fresh.shared = body.find("shared") != std::string::npos;
        // Depth 0 has to be asked for: any other value makes the lock infinite.
        fresh.infinite = request.field("depth") != "0";
        if (size_t a = body.find("owner>"); a != std::string::npos) {
            size_t open = body.rfind('<', a);
            size_t close = body.find("owner>", a + 6);
            if (close != std::string::npos) fresh.owner = body.substr(open, close + 6 - open);
            // Written back as the DAV: element whatever prefix or default namespace the client used.
            size_t start = fresh.owner.find('>'), end = fresh.owner.rfind("</");
            fresh.owner = start != std::string::npos && end != std::string::npos && end > start
                              ? "<D:owner>" + fresh.owner.substr(start + 1, end - start - 1) + "</D:owner>"
                              : std::string();
        }
        // Held from the conflict test through the insertion, so two competing requests cannot both
        // find the path free.
        std::lock_guard guard(lock_);
        for (const Lock &l : locks_) {
            // Conflicts are sought both ways: a lock already covering path, and, for an infinite
            // request, locks below it. With "/a/b" locked, an infinite lock on "/a" overlaps it,
            // while a depth 0 lock on "/a" does not.
            bool overlaps = covers(l, path) || (fresh.infinite && isUnder(l.path, path));
            // Overlapping locks may coexist only when both are shared.
            if (overlaps && (!l.shared || !fresh.shared)) return status(423);
        }
        std::error_code ec;
        // Locking a path that does not exist creates an empty file there and answers 201, provided
        // the parent is a directory. This comes after the conflict test so that a refused lock
        // creates nothing.
        if (!fs::exists(path, ec)) {
            if (!fs::is_directory(fs::path(path).parent_path(), ec)) return status(409);
            std::ofstream(path, std::ios::binary);
            code = 201;
        }
        locks_.push_back(fresh);
        xml = activeLockXML(fresh);
    }
    std::string token = xml.substr(xml.find("<D:href>") + 8);
    token = token.substr(0, token.find('<'));
    auto r = HTTPResponse::data(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" + xml +
            "</D:lockdiscovery></D:prop>",
        code);
    r->headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    r->headers.emplace_back("Lock-Token", "<" + token + ">");
    return r;
}

// The header must hold the token in angle brackets, or the answer is 400. An infinite lock can be
// released through a path below its root, which removes the whole lock; a token with no lock
// covering path gives 409.
std::unique_ptr<HTTPResponse> WebDAVLocks::unlock(const HTTPRequest &request, const std::string &path) {
    std::string token = request.field("lock-token");
    if (token.size() < 2 || token.front() != '<' || token.back() != '>') return status(400);
    token = token.substr(1, token.size() - 2);
    std::lock_guard guard(lock_);
    for (auto it = locks_.begin(); it != locks_.end(); ++it)
        if (it->token == token && covers(*it, path)) {
            // Erasing invalidates the iterator, so the loop must be left at once.
            locks_.erase(it);
            return status(204);
        }
    return status(409);
}

// Drops the locks rooted at path or below it. An infinite lock on an ancestor stays, because its
// root is not under path.
void WebDAVLocks::forget(const std::string &path) {
    std::lock_guard guard(lock_);
    std::erase_if(locks_, [&](const Lock &l) { return isUnder(l.path, path); });
}

} // namespace pavo::net
