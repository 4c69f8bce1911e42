// The WebDAV methods on the served folder. Properties are the live ones
// only (PROPPATCH is not offered); locks are WebDAVLocks'.
#include "net/HTTPServerCore.h"

#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace pavo::net {

namespace {
std::unique_ptr<HTTPResponse> status(int code) {
    return HTTPResponse::data(std::string(), code);
}

std::string httpDate(fs::file_time_type t) {
    auto sys = std::chrono::time_point_cast<std::chrono::seconds>(t - fs::file_time_type::clock::now() +
                                                                  std::chrono::system_clock::now());
    std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char out[64];
    strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return out;
}

std::string xmlEscape(const std::string &text) {
    return htmlEscape(text);
}

std::string hrefFor(const std::string &root, const fs::path &path, bool directory) {
    std::string rel = path.lexically_relative(root).generic_string();
    if (rel == ".") rel.clear();
    std::string out = "/";
    static const char *hex = "0123456789ABCDEF";
    for (unsigned char c : rel) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    if (directory && out.back() != '/') out.push_back('/');
    return out;
}

std::string propEntry(const std::string &root, const fs::path &path, WebDAVLocks &locks) {
    std::error_code ec;
    bool dir = fs::is_directory(path, ec);
    std::string out =
        "<D:response><D:href>" + xmlEscape(hrefFor(root, path, dir)) + "</D:href><D:propstat><D:prop>";
    out += "<D:displayname>" + xmlEscape(path.filename().string()) + "</D:displayname>";
    auto when = fs::last_write_time(path, ec);
    if (!ec) out += "<D:getlastmodified>" + httpDate(when) + "</D:getlastmodified>";
    if (dir) {
        out += "<D:resourcetype><D:collection/></D:resourcetype>";
    } else {
        out += "<D:resourcetype/><D:getcontentlength>" + std::to_string(fs::file_size(path, ec)) +
               "</D:getcontentlength><D:getcontenttype>application/octet-stream</D:getcontenttype>";
    }
    out += "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
           "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype>"
           "<D:write/></D:locktype></D:lockentry></D:supportedlock>";
    out += locks.discovery(path.string());
    out += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    return out;
}

std::unique_ptr<HTTPResponse> propfind(const HTTPRequest &request, const fs::path &path,
                                       const std::string &root, WebDAVLocks &locks) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return status(404);
    std::string depth = request.field("depth");
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
    xml += propEntry(root, path, locks);
    // Depth infinity is answered as depth 1: a whole tree in one answer is
    // what a hostile client would ask for.
    if (depth != "0" && fs::is_directory(path, ec))
        for (const fs::directory_entry &entry : fs::directory_iterator(path, ec))
            xml += propEntry(root, entry.path(), locks);
    xml += "</D:multistatus>";
    auto r = HTTPResponse::data(std::move(xml), 207);
    r->headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    return r;
}

std::unique_ptr<HTTPResponse> copyOrMove(const HTTPRequest &request, const fs::path &source,
                                         const std::string &root, bool move) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return status(404);
    std::string destinationHeader = request.field("destination");
    if (destinationHeader.empty()) return status(400);
    std::optional<std::string> resolved = resolvePath(root, destinationHeader, true);
    if (!resolved) return status(403);
    fs::path destination(*resolved);
    if (destination == source) return status(403);
    if (!fs::is_directory(destination.parent_path(), ec)) return status(409);
    // A collection copied or moved into itself would never end.
    auto [s, d] = std::mismatch(source.begin(), source.end(), destination.begin(), destination.end());
    if (s == source.end()) return status(403);
    bool existed = fs::exists(destination, ec);
    std::string overwrite = request.field("overwrite");
    if (existed && (overwrite == "F" || overwrite == "f")) return status(412);
    if (existed) fs::remove_all(destination, ec);
    if (ec) return status(500);
    if (move) {
        fs::rename(source, destination, ec);
    } else if (fs::is_directory(source)) {
        if (request.field("depth") == "0")
            fs::create_directory(destination, ec);
        else
            fs::copy(source, destination, fs::copy_options::recursive, ec);
    } else {
        fs::copy_file(source, destination, ec);
    }
    if (ec) return status(500);
    return status(existed ? 204 : 201);
}

} // namespace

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
        fs::copy_file(*sourceFile, partial, fs::copy_options::overwrite_existing, ec);
    } else {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (data) out.write(data->data(), std::streamsize(data->size()));
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::rename(partial, path, ec);
    if (ec) {
        fs::remove(partial, ec);
        return status(500);
    }
    return status(existed ? 204 : 201);
}

std::unique_ptr<HTTPResponse> deleteResponse(const std::string &pathText, const std::string &root) {
    fs::path path(pathText);
    std::error_code ec;
    if (fs::equivalent(path, root, ec)) return status(403);
    if (!fs::exists(fs::symlink_status(path, ec))) return status(404);
    fs::remove_all(path, ec);
    return status(ec ? 500 : 204);
}

std::unique_ptr<HTTPResponse> webdavResponse(const HTTPRequest &request, const std::string &body,
                                             const std::string &pathText, const std::string &root,
                                             WebDAVLocks &locks) {
    const std::string &m = request.method;
    fs::path path(pathText);
    std::error_code ec;
    if (m == "OPTIONS") {
        auto r = status(200);
        r->headers.emplace_back("DAV", "1,2");
        r->headers.emplace_back("MS-Author-Via", "DAV");
        r->headers.emplace_back("Allow",
                                "GET, HEAD, POST, PUT, DELETE, OPTIONS, PROPFIND, MKCOL, MOVE, COPY, "
                                "LOCK, UNLOCK");
        return r;
    }
    if (m == "PROPFIND") return propfind(request, path, root, locks);
    if (m == "MKCOL") {
        if (!body.empty()) return status(415);
        if (fs::exists(path, ec)) return status(405);
        if (!fs::is_directory(path.parent_path(), ec)) return status(409);
        return fs::create_directory(path, ec) && !ec ? status(201) : status(500);
    }
    if (m == "MOVE" || m == "COPY") {
        auto r = copyOrMove(request, path, root, m == "MOVE");
        if (m == "MOVE" && r->status < 300) locks.forget(pathText);
        return r;
    }
    if (m == "LOCK") return locks.lock(request, body, pathText);
    if (m == "UNLOCK") return locks.unlock(request, pathText);
    return nullptr;
}

} // namespace pavo::net
