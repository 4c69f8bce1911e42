// The WebDAV methods on the served folder. Live properties come from the
// file system; dead ones (PROPPATCH) are WebDAVProperties', locks
// WebDAVLocks'. Request bodies are parsed with libxml2, without a DTD and
// without the network, and one that is not namespace-well-formed, or has
// more attributes or nesting than the XML budgets allow, is 400.
#include "net/HTTPServerCore.h"

#include "platform/foundation/XMLShape.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace pavo::net {

namespace {
// Turns a request on an already resolved path into file system work and an HTTP answer.
// webdavResponse dispatches by method, while putResponse and deleteResponse are entry points of
// their own. PROPFIND joins properties computed on the spot with the stored text in
// WebDAVProperties, and PROPPATCH fills that store through apply. COPY and MOVE change the disk
// first and carry the stored properties over only once that has worked. The store is shared
// between requests, so its map and byte total change only under lock_.
std::unique_ptr<HTTPResponse> status(int code) {
    return HTTPResponse::data(std::string(), code);
}

// File times use a clock with its own epoch, so the time is carried over by its distance from now:
// a file written 90 seconds before the file clock's now becomes the system clock's now less 90
// seconds. The cast then drops the fraction, since the HTTP form has whole seconds.
std::string httpDate(fs::file_time_type t) {
    auto sys = std::chrono::time_point_cast<std::chrono::seconds>(t - fs::file_time_type::clock::now() +
                                                                  std::chrono::system_clock::now());
    std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    // gmtime_r fills the caller's own tm, where gmtime would share one buffer between threads.
    gmtime_r(&tt, &tm);
    char out[64];
    strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return out;
}

std::string xmlEscape(const std::string &text) {
    return htmlEscape(text);
}

// Makes the path relative to the root and percent-encodes it byte by byte. With root /srv/dav, the
// directory /srv/dav/a b becomes /a%20b/ in the answer. Slashes stay, as they separate the
// segments.
std::string hrefFor(const std::string &root, const fs::path &path, bool directory) {
    std::string rel = path.lexically_relative(root).generic_string();
    // The root relative to itself is a single dot; cleared, it leaves just the leading slash as
    // the href.
    if (rel == ".") rel.clear();
    std::string out = "/";
    static const char *hex = "0123456789ABCDEF";
    // The bytes are taken as unsigned, so the shift gives an index from 0 to 15 even above 127:
    // 0xC3 becomes %C3.
    for (unsigned char c : rel) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    // Collections end in a slash. The root already does, and the test keeps it from getting two.
    if (directory && out.back() != '/') out.push_back('/');
    return out;
}

using Name = WebDAVProperties::Name;

// A parsed request body; none when it is not well-formed XML with namespaces.
struct XMLBody {
    xmlDocPtr doc = nullptr;
    // Frees the tree on every way out of the caller, including the early 400 answers. Node
    // pointers taken from the document are dead after that.
    ~XMLBody() {
        if (doc) xmlFreeDoc(doc);
    }
};

// Fills out.doc and says whether it may be used. On false the document can still be set, because
// the parser may leave a partial tree; XMLBody frees it either way.
bool parseXML(const std::string &body, XMLBody &out) {
    // libxml2 takes the length as an int, so a longer body would be cut or turn negative in the
    // cast below.
    if (body.size() > size_t(INT32_MAX)) return false;
    size_t line = 0;
    std::string why;
    // The shape check comes before libxml2 sees the body, so an oversized structure is refused
    // without a tree being built for it.
    if (!foundation::checkXMLShape(body, line, why)) return false;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return false;
    // No document type: entities and attribute defaults are nothing a WebDAV
    // body needs, and their declarations cost time before any refusal after
    // the parse. The parser stops where the declaration starts.
    static thread_local bool typed;
    // The callback is a plain C function pointer and cannot capture, so it reports through this
    // variable. It is one per thread, which keeps parallel parses apart, and it has to be reset
    // because the thread's previous parse may have set it.
    typed = false;
    ctxt->sax->internalSubset = [](void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
        typed = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    };
    out.doc = xmlCtxtReadMemory(ctxt, body.data(), int(body.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Read before the context is freed, since both flags live in it. The document is separate from
    // the context and outlives it.
    bool ok = out.doc && ctxt->wellFormed && ctxt->nsWellFormed && !typed;
    xmlFreeParserCtxt(ctxt);
    return ok && !out.doc->intSubset && xmlDocGetRootElement(out.doc);
}

// Copies both parts into strings, so a Name stays valid after the document is freed. An element
// without a namespace gets an empty ns.
Name nameOf(xmlNodePtr node) {
    return {node->ns && node->ns->href ? reinterpret_cast<const char *>(node->ns->href) : "",
            reinterpret_cast<const char *>(node->name)};
}

// Compares the namespace itself and not the prefix, so a client may bind DAV: to D, to x or to the
// default namespace. A null node is simply no match.
bool isDAV(xmlNodePtr node, const char *local) {
    return node && node->type == XML_ELEMENT_NODE && nameOf(node).ns == "DAV:" && nameOf(node).local == local;
}

// Child elements in document order. Whitespace text and comments between them are skipped, so that
// kids[0] in propfind is the first real element. A null parent gives an empty list.
std::vector<xmlNodePtr> elements(xmlNodePtr parent) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

// The element alone, as text that declares every namespace it uses.
std::string serializeElement(xmlNodePtr node) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    // The 1 asks for a deep copy with attributes and children. Working on a copy leaves the
    // request's tree intact while proppatch is still walking it.
    xmlNodePtr copy = xmlDocCopyNode(node, doc, 1);
    std::string out;
    if (copy) {
        xmlDocSetRootElement(doc, copy);
        // The stored text is later pasted into answers whose root binds only D, so a prefix
        // declared on an ancestor in the request has to be declared in the element itself.
        xmlReconciliateNs(doc, copy);
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlNodeDump(buffer, doc, copy, 0, 0);
        out.assign(reinterpret_cast<const char *>(xmlBufferContent(buffer)), size_t(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
    }
    // Frees the copy as well, since it is the document's root by now. Without a copy the text
    // stays empty.
    xmlFreeDoc(doc);
    return out;
}

// An empty element of the name, for names without values.
std::string emptyElement(const Name &name) {
    // D is bound on the multistatus root and needs no declaration here. Other namespaces are bound
    // to R on the element itself: ns urn:x with local color gives R:color with xmlns:R set to
    // urn:x.
    if (name.ns == "DAV:") return "<D:" + name.local + "/>";
    if (name.ns.empty()) return "<" + name.local + " xmlns=\"\"/>";
    return "<R:" + name.local + " xmlns:R=\"" + xmlEscape(name.ns) + "\"/>";
}

// The names proppatch refuses to change. They have to match the keys liveProperties can produce:
// one missing here could be stored as a dead property that shares its name with the live one.
const std::set<std::string> &liveNames() {
    static const std::set<std::string> names{"displayname",      "getlastmodified", "resourcetype",
                                             "getcontentlength", "getcontenttype",  "supportedlock",
                                             "lockdiscovery"};
    return names;
}

// The live properties of path as elements, by local name.
std::map<std::string, std::string> liveProperties(const fs::path &path, WebDAVLocks &locks) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    bool dir = fs::is_directory(path, ec);
    out["displayname"] = "<D:displayname>" + xmlEscape(path.filename().string()) + "</D:displayname>";
    // A time that cannot be read leaves the property out, so a client asking for it by name is
    // told 404 for that property alone.
    auto when = fs::last_write_time(path, ec);
    if (!ec) out["getlastmodified"] = "<D:getlastmodified>" + httpDate(when) + "</D:getlastmodified>";
    // Length and type exist only for files. A collection leaves them out of the map, and propEntry
    // then reports them as missing when they are asked for.
    if (dir) {
        out["resourcetype"] = "<D:resourcetype><D:collection/></D:resourcetype>";
    } else {
        out["resourcetype"] = "<D:resourcetype/>";
        out["getcontentlength"] =
            "<D:getcontentlength>" + std::to_string(fs::file_size(path, ec)) + "</D:getcontentlength>";
        out["getcontenttype"] = "<D:getcontenttype>application/octet-stream</D:getcontenttype>";
    }
    out["supportedlock"] =
        "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
        "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype>"
        "<D:write/></D:locktype></D:lockentry></D:supportedlock>";
    // The lock store returns this element's text ready to insert, like the other values in the
    // map.
    out["lockdiscovery"] = locks.discovery(path.string());
    return out;
}

std::string propstat(const std::string &props, const char *statusLine) {
    return "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + statusLine +
           "</D:status></D:propstat>";
}

// The default kind is all, which is what a PROPFIND without a body gets; wanted is used only with
// some.
struct PropfindAsk {
    enum Kind { all, names, some } kind = all;
    std::vector<Name> wanted;
};

// Builds one response element for one resource. Values go in as finished XML, so whatever fills
// the two maps must already have escaped its text.
std::string propEntry(const std::string &root, const fs::path &path, const PropfindAsk &ask,
                      WebDAVLocks &locks, WebDAVProperties &properties) {
    std::error_code ec;
    bool dir = fs::is_directory(path, ec);
    std::string out = "<D:response><D:href>" + xmlEscape(hrefFor(root, path, dir)) + "</D:href>";
    std::map<std::string, std::string> live = liveProperties(path, locks);
    WebDAVProperties::Set dead = properties.of(path.string());
    std::string found, missing;
    if (ask.kind == PropfindAsk::some) {
        for (const Name &name : ask.wanted) {
            // Only DAV: names are looked up among the live properties, so a client's own
            // displayname in another namespace is found as a dead one. Where both could match, the
            // live value wins.
            auto l = name.ns == "DAV:" ? live.find(name.local) : live.end();
            auto d = dead.find(name);
            if (l != live.end())
                found += l->second;
            else if (d != dead.end())
                found += d->second;
            else
                missing += emptyElement(name);
        }
    } else {
        for (const auto &[local, value] : live)
            found += ask.kind == PropfindAsk::names ? "<D:" + local + "/>" : value;
        for (const auto &[name, value] : dead)
            found += ask.kind == PropfindAsk::names ? emptyElement(name) : value;
    }
    // One propstat per outcome. Asking for getcontentlength and an unknown R:color on a file gives
    // the length under 200 and an empty R:color under 404, while the resource itself still counts
    // as found.
    if (!found.empty()) out += propstat(found, "200 OK");
    if (!missing.empty()) out += propstat(missing, "404 Not Found");
    return out + "</D:response>";
}

std::unique_ptr<HTTPResponse> propfind(const HTTPRequest &request, const std::string &body,
                                       const fs::path &path, const std::string &root, WebDAVLocks &locks,
                                       WebDAVProperties &properties) {
    // The kind and names are copied out here because the parsed document is freed at the end of
    // the block below, before the answer is built.
    PropfindAsk ask;
    if (!body.empty()) {
        XMLBody xml;
        if (!parseXML(body, xml)) return status(400);
        xmlNodePtr top = xmlDocGetRootElement(xml.doc);
        if (!isDAV(top, "propfind")) return status(400);
        std::vector<xmlNodePtr> kids = elements(top);
        if (kids.empty()) return status(400);
        // Only the first child element decides the kind; later ones are not looked at.
        if (isDAV(kids[0], "propname")) {
            ask.kind = PropfindAsk::names;
        } else if (isDAV(kids[0], "prop")) {
            ask.kind = PropfindAsk::some;
            for (xmlNodePtr p : elements(kids[0]))
                ask.wanted.push_back(nameOf(p));
        } else if (!isDAV(kids[0], "allprop")) {
            return status(400);
        }
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) return status(404);
    std::string depth = request.field("depth");
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
    xml += propEntry(root, path, ask, locks, properties);
    // Depth infinity is answered as depth 1: a whole tree in one answer is
    // what a hostile client would ask for.
    if (depth != "0" && fs::is_directory(path, ec))
        for (const fs::directory_entry &entry : fs::directory_iterator(path, ec))
            xml += propEntry(root, entry.path(), ask, locks, properties);
    xml += "</D:multistatus>";
    auto r = HTTPResponse::data(std::move(xml), 207);
    r->headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    return r;
}

// Sets and removes dead properties in document order, all or none.
std::unique_ptr<HTTPResponse> proppatch(const std::string &body, const fs::path &path,
                                        const std::string &root, WebDAVProperties &properties) {
    XMLBody xml;
    // An empty body means all properties in PROPFIND, but here there would be nothing to do, so it
    // is refused.
    if (body.empty() || !parseXML(body, xml)) return status(400);
    xmlNodePtr top = xmlDocGetRootElement(xml.doc);
    if (!isDAV(top, "propertyupdate")) return status(400);
    std::error_code ec;
    if (!fs::exists(path, ec)) return status(404);
    // ops keeps what to store, with no value meaning removal. names keeps every property
    // mentioned, as each needs a result in the answer. Nothing is stored until the whole body has
    // been read, so a 400 halfway leaves no trace.
    std::vector<std::pair<Name, std::optional<std::string>>> ops;
    std::vector<Name> names, refused;
    for (xmlNodePtr action : elements(top)) {
        bool set = isDAV(action, "set");
        if (!set && !isDAV(action, "remove")) return status(400);
        std::vector<xmlNodePtr> props = elements(action);
        // Each set or remove must hold exactly one prop element, which may list several
        // properties.
        if (props.size() != 1 || !isDAV(props[0], "prop")) return status(400);
        for (xmlNodePtr p : elements(props[0])) {
            Name name = nameOf(p);
            names.push_back(name);
            // The live ones are the file system's to say.
            if (name.ns == "DAV:" && liveNames().count(name.local)) {
                refused.push_back(name);
                continue;
            }
            ops.emplace_back(name, set ? std::optional<std::string>(serializeElement(p)) : std::nullopt);
        }
    }
    std::string found, failed;
    int failedStatus = 0;
    // One refused name stops everything: apply is not called, and 424 marks the mixed answer.
    // Setting displayname and R:color together gives 403 for displayname and 424 for R:color, with
    // neither stored.
    if (!refused.empty()) {
        failedStatus = 424;
        for (const Name &n : refused)
            failed += emptyElement(n);
    } else if (!properties.apply(path.string(), ops)) {
        // The store was out of room and changed nothing, so every name is answered with 507.
        failedStatus = 507;
    }
    for (const Name &n : names)
        if (std::find_if(refused.begin(), refused.end(),
                         [&](const Name &r) { return !(r < n) && !(n < r); }) == refused.end())
            found += emptyElement(n);
    bool dir = fs::is_directory(path, ec);
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
                      "<D:href>" +
                      xmlEscape(hrefFor(root, path, dir)) + "</D:href>";
    if (failedStatus == 0) {
        if (!found.empty()) out += propstat(found, "200 OK");
    } else if (failedStatus == 507) {
        if (!found.empty()) out += propstat(found, "507 Insufficient Storage");
    } else {
        out += propstat(failed, "403 Forbidden");
        if (!found.empty()) out += propstat(found, "424 Failed Dependency");
    }
    out += "</D:response></D:multistatus>";
    auto r = HTTPResponse::data(std::move(out), 207);
    r->headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    return r;
}

std::unique_ptr<HTTPResponse> copyOrMove(const HTTPRequest &request, const fs::path &source,
                                         const std::string &root, bool move, WebDAVProperties &properties) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return status(404);
    std::string destinationHeader = request.field("destination");
    if (destinationHeader.empty()) return status(400);
    std::optional<std::string> resolved = resolvePath(root, destinationHeader, true);
    if (!resolved) return status(403);
    fs::path destination(*resolved);
    // Source and destination are compared before anything is removed; otherwise the overwrite step
    // below would delete the very file to be copied.
    if (destination == source) return status(403);
    if (!fs::is_directory(destination.parent_path(), ec)) return status(409);
    // A collection copied or moved into itself would never end.
    auto [s, d] = std::mismatch(source.begin(), source.end(), destination.begin(), destination.end());
    // The walk compares whole path components. For /srv/a and /srv/a/b the source runs out first,
    // so the request is refused; for /srv/a and /srv/ab it stops at a against ab, and the copy may
    // go on.
    if (s == source.end()) return status(403);
    bool existed = fs::exists(destination, ec);
    std::string overwrite = request.field("overwrite");
    // Overwriting is the default: only an explicit F protects an existing destination, and no
    // Overwrite header counts as consent.
    if (existed && (overwrite == "F" || overwrite == "f")) return status(412);
    // The old destination goes first, so a collection is replaced and not merged with what was
    // there. existed was read earlier because it also picks 204 or 201 at the end.
    if (existed) fs::remove_all(destination, ec);
    if (ec) return status(500);
    // Properties belong to the resource that was just removed; left in place, they would show up
    // on the new one.
    if (existed) properties.forget(destination.string());
    if (move) {
        fs::rename(source, destination, ec);
    } else if (fs::is_directory(source)) {
        // Depth 0 copies a collection without its members, so only an empty directory is made. The
        // header is not consulted for a move.
        if (request.field("depth") == "0")
            fs::create_directory(destination, ec);
        else
            fs::copy(source, destination, fs::copy_options::recursive, ec);
    } else {
        fs::copy_file(source, destination, ec);
    }
    if (ec) return status(500);
    // Reached only after the disk work succeeded, so the stored properties do not leave a source
    // that is still in place.
    if (move)
        properties.moved(source.string(), destination.string());
    else
        properties.copied(source.string(), destination.string());
    return status(existed ? 204 : 201);
}

// The permissions a file the process creates gets: 0666 less the umask,
// which Linux reports in /proc (reading it with umask() would change it for
// every thread for a moment).
fs::perms ordinaryFileMode() {
    // The fallback for when /proc cannot be read or has no such line: 0666 without 022 gives 0644.
    unsigned mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) {
            // Skips the six characters of the label; strtoul passes over the tab that follows and
            // reads octal. A mask of 0077 turns 0666 into 0600.
            mask = unsigned(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    return fs::perms(0666 & ~mask & 0777);
}

} // namespace

// Takes the body either from memory or from a file; sourceFile wins when both are given, and with
// neither the result is an empty file. The answer is 201 for a new file and 204 for a replaced
// one.
std::unique_ptr<HTTPResponse> putResponse(const std::string &pathText, const std::string *data,
                                          const std::string *sourceFile) {
    fs::path path(pathText);
    std::error_code ec;
    if (fs::is_directory(path, ec)) return status(405);
    if (!fs::is_directory(path.parent_path(), ec)) return status(409);
    bool existed = fs::exists(path, ec);
    // Written beside the target and renamed over it, so a failed upload leaves the old file.
    fs::path partial = path.parent_path() / ("." + path.filename().string() + ".pavo-upload");
    if (sourceFile) {
        // The body's file is ours alone: moved when on the same file system, else copied. It was
        // made private; the uploaded file gets the mode any file written here gets.
        fs::permissions(*sourceFile, ordinaryFileMode(), ec);
        // On POSIX a rename within one file system replaces the target in one step, so readers see
        // the old file or the new one. Across file systems it fails, and the copy below takes
        // over.
        if (!ec) fs::rename(*sourceFile, path, ec);
        if (!ec) return status(existed ? 204 : 201);
        // The error of the failed mode change or rename must be cleared, or the steps below would
        // take it for their own.
        ec.clear();
        fs::copy_file(*sourceFile, partial, fs::copy_options::overwrite_existing, ec);
    } else {
        // The stream is closed when this block ends, so its bytes are handed over before the
        // partial file gets its final name.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (data) out.write(data->data(), std::streamsize(data->size()));
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    // Both ways of filling the partial file meet here. It lies in the target's own directory, so
    // this rename does not cross file systems.
    if (!ec) fs::rename(partial, path, ec);
    if (ec) {
        // The cleanup reuses ec and overwrites the first error, so the answer is a fixed 500 and
        // not derived from it.
        fs::remove(partial, ec);
        return status(500);
    }
    return status(existed ? 204 : 201);
}

std::unique_ptr<HTTPResponse> deleteResponse(const std::string &pathText, const std::string &root) {
    fs::path path(pathText);
    std::error_code ec;
    // Compares the files themselves and not their spelling, so the served folder cannot be deleted
    // through a different path to it.
    if (fs::equivalent(path, root, ec)) return status(403);
    // Looks at the link and not its target, so a dangling symbolic link still counts as present
    // and can be deleted. remove_all then takes away the link, not what it points to.
    if (!fs::exists(fs::symlink_status(path, ec))) return status(404);
    fs::remove_all(path, ec);
    return status(ec ? 500 : 204);
}

// Returns null for a method it does not handle, GET or PUT for instance, so the caller has to test
// the result before using it.
std::unique_ptr<HTTPResponse> webdavResponse(const HTTPRequest &request, const std::string &body,
                                             const std::string &pathText, const std::string &root,
                                             WebDAVLocks &locks, WebDAVProperties &properties) {
    const std::string &m = request.method;
    fs::path path(pathText);
    std::error_code ec;
    if (m == "OPTIONS") {
        auto r = status(200);
        r->headers.emplace_back("DAV", "1,2");
        r->headers.emplace_back("MS-Author-Via", "DAV");
        r->headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE, OPTIONS, PROPFIND, PROPPATCH, MKCOL, "
                                         "MOVE, COPY, LOCK, UNLOCK");
        return r;
    }
    if (m == "PROPFIND") return propfind(request, body, path, root, locks, properties);
    if (m == "PROPPATCH") return proppatch(body, path, root, properties);
    if (m == "MKCOL") {
        // MKCOL defines no body here, so one is refused as 415 rather than ignored.
        if (!body.empty()) return status(415);
        if (fs::exists(path, ec)) return status(405);
        if (!fs::is_directory(path.parent_path(), ec)) return status(409);
        // create_directory also returns false, without an error, when the directory has appeared
        // since the check above; that too is answered with 500.
        return fs::create_directory(path, ec) && !ec ? status(201) : status(500);
    }
    if (m == "MOVE" || m == "COPY") {
        auto r = copyOrMove(request, path, root, m == "MOVE", properties);
        // Locks are dropped from the old path only when the move went through; a refused or failed
        // one leaves them standing. COPY keeps the source, and so its locks.
        if (m == "MOVE" && r->status < 300) locks.forget(pathText);
        return r;
    }
    if (m == "LOCK") return locks.lock(request, body, pathText);
    if (m == "UNLOCK") return locks.unlock(request, pathText);
    return nullptr;
}

// --- Dead properties

namespace {
// Makes one key for the different spellings of a path: links are resolved as far as the path
// exists, and the rest is only tidied. This lets moved compute the key of a source that is already
// gone. Trailing slashes go, so /srv/a/ and /srv/a share an entry, while a lone slash is kept.
std::string propertyKey(const std::string &path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    std::string out = (ec ? fs::path(path) : p).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Counts namespace, local name and value of each property, the measure bytes_ is kept in. The path
// keys are not counted, so the bound covers property text alone.
size_t setBytes(const WebDAVProperties::Set &set) {
    size_t n = 0;
    for (const auto &[name, value] : set)
        n += name.ns.size() + name.local.size() + value.size();
    return n;
}
} // namespace

// True for top itself and for what lies below it. The slash test keeps /srv/ab from counting as
// under /srv/a, although the first characters match.
bool WebDAVProperties::under(const std::string &path, const std::string &top) {
    return path == top ||
           (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

WebDAVProperties::Set WebDAVProperties::of(const std::string &path) {
    std::string key = propertyKey(path);
    // The key is worked out before the lock is taken, so no other request waits on the file system
    // work. The set is returned as a copy that can be read after the lock is released.
    std::lock_guard guard(lock_);
    auto it = byPath_.find(key);
    return it == byPath_.end() ? Set() : it->second;
}

bool WebDAVProperties::apply(const std::string &path,
                             const std::vector<std::pair<Name, std::optional<std::string>>> &ops) {
    std::string key = propertyKey(path);
    std::lock_guard guard(lock_);
    // The changes are made on a copy, so a refusal further down leaves the stored set as it was.
    Set next = byPath_.count(key) ? byPath_[key] : Set();
    size_t before = setBytes(next);
    // In order, so the last operation on a name wins: a set followed by a remove of the same name
    // leaves nothing.
    for (const auto &[name, value] : ops) {
        if (value)
            next[name] = *value;
        else
            next.erase(name);
    }
    size_t after = setBytes(next);
    // Only the difference counts: with 1000 bytes stored, a set growing from 200 to 350 makes
    // 1150. Subtracting first cannot go below zero, because before is already part of bytes_.
    if (bytes_ - before + after > maxBytes) return false;
    bytes_ = bytes_ - before + after;
    // An empty set is dropped, so paths whose properties were all removed take no room in the map.
    if (next.empty())
        byPath_.erase(key);
    else
        byPath_[key] = std::move(next);
    return true;
}

// Moves the entries of a whole subtree to new keys. The byte total stays, since the sets
// themselves do not change and keys are not counted.
void WebDAVProperties::moved(const std::string &from, const std::string &to) {
    std::string source = propertyKey(from), target = propertyKey(to);
    std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, Set>> taken;
    for (auto it = byPath_.begin(); it != byPath_.end();) {
        if (under(it->first, source)) {
            // Swaps the front of the key: from /srv/a to /srv/b, the key /srv/a/x keeps its tail
            // /x and becomes /srv/b/x. Inserting waits until the walk is over, so new entries are
            // not met by the same loop.
            taken.emplace_back(target + it->first.substr(source.size()), std::move(it->second));
            it = byPath_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &[key, set] : taken)
        byPath_[key] = std::move(set);
}

void WebDAVProperties::copied(const std::string &from, const std::string &to) {
    std::string source = propertyKey(from), target = propertyKey(to);
    std::lock_guard guard(lock_);
    // The copies are gathered and measured first, so the bound is tested for the subtree as a
    // whole and either all of its sets are added or none.
    std::vector<std::pair<std::string, Set>> made;
    size_t added = 0;
    for (const auto &[key, set] : byPath_)
        if (under(key, source)) {
            made.emplace_back(target + key.substr(source.size()), set);
            added += setBytes(set);
        }
    // Past the bound the copy keeps its content but not its properties.
    if (bytes_ + added > maxBytes) return;
    bytes_ += added;
    for (auto &[key, set] : made)
        byPath_[key] = std::move(set);
}

// Drops the sets of the path and everything below it, giving back the bytes of each before it is
// erased, so bytes_ stays the sum of what is stored.
void WebDAVProperties::forget(const std::string &path) {
    std::string top = propertyKey(path);
    std::lock_guard guard(lock_);
    for (auto it = byPath_.begin(); it != byPath_.end();) {
        if (under(it->first, top)) {
            bytes_ -= setBytes(it->second);
            it = byPath_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace pavo::net
