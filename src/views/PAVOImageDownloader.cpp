/*
 * Turns a URL into an image in three steps: load() checks the scheme and collects the allowed
 * folders on the calling thread, the serial queue gets the bytes, and the main queue decodes them.
 * The fetch methods report failure by returning null with an error text, and only bytes they
 * return are stored. The mutex is held for short spells and not during a transfer, so settings and
 * cache can be used while a load runs. Loads run one after another, so a slow one delays those
 * queued behind it.
 */
#include "views/PAVOImageDownloader.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFileManager.h"
#include "kit/main_queue.h"
#include "project/MKProject.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>

namespace pavo::views {

namespace {
namespace fs = std::filesystem;

// State of one transfer. The limit is copied in at the start, so a later setMaxBytes() does not
// affect a transfer under way.
struct Body {
    std::vector<uint8_t> bytes;
    size_t limit;
    bool tooLarge = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *user) {
    auto *body = static_cast<Body *>(user);
    const size_t n = size * count;
    // The bytes held never exceed the limit, so the subtraction cannot wrap, as a sum could. With
    // a limit of 100 and 90 held, a chunk of 10 is taken and one of 11 ends the transfer.
    if (n > body->limit - body->bytes.size()) {
        body->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    body->bytes.insert(body->bytes.end(), data, data + n);
    return n;
}

// True when `path`, with links and ".." resolved, lies inside one of the roots.
bool insideRoots(const fs::path &path, const std::vector<std::string> &roots) {
    std::error_code ec;
    // The weak form also accepts a path whose last parts do not exist, so a missing file inside a
    // root gets past this check and is reported as missing later.
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    for (const std::string &root : roots) {
        // An empty base has no components to differ in, so the comparison below would accept every
        // path.
        if (root.empty()) continue;
        fs::path base = fs::weakly_canonical(root, ec);
        if (ec) continue;
        // Compared by path component and not by character: root "/a/app" covers "/a/app/x.png" but
        // not "/a/apple/x.png".
        auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
        if (b == base.end()) return true;
    }
    return false;
}
} // namespace

ImageDownloader &ImageDownloader::shared() {
    // Process-wide on purpose: one queue and one cache for every image view.
    static ImageDownloader *downloader = new ImageDownloader();
    return *downloader;
}

ImageDownloader::ImageDownloader()
    : queue_(dispatch_queue_create("pavo.imageview.download", DISPATCH_QUEUE_SERIAL)) {
    // Must come before any transfer. The static in shared() is initialised once even when threads
    // race, so this runs once too.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

size_t ImageDownloader::maxBytes() const {
    std::lock_guard guard(lock_);
    return maxBytes_;
}
void ImageDownloader::setMaxBytes(size_t bytes) {
    std::lock_guard guard(lock_);
    maxBytes_ = bytes;
}
size_t ImageDownloader::cacheBytes() const {
    std::lock_guard guard(lock_);
    return cacheBytes_;
}
void ImageDownloader::setCacheBytes(size_t bytes) {
    // Lowering the limit evicts nothing here; old entries leave when store() next makes room.
    std::lock_guard guard(lock_);
    cacheBytes_ = bytes;
}
void ImageDownloader::setExtraFileRoots(std::vector<std::string> roots) {
    std::lock_guard guard(lock_);
    extraRoots_ = std::move(roots);
}
size_t ImageDownloader::cachedEntries() const {
    std::lock_guard guard(lock_);
    return cache_.size();
}
size_t ImageDownloader::transfers() const {
    std::lock_guard guard(lock_);
    return transfers_;
}
void ImageDownloader::clearCache() {
    std::lock_guard guard(lock_);
    // The map, the order list and the total describe the same entries and have to change together:
    // store() looks up the front of the list in the map without checking that it is there.
    cache_.clear();
    order_.clear();
    cachedTotal_ = 0;
}

ImageDownloader::Bytes ImageDownloader::cached(const std::string &url) const {
    std::lock_guard guard(lock_);
    auto it = cache_.find(url);
    // The shared pointer keeps the bytes alive after an eviction. A hit does not move the entry in
    // the order, so age counts from storing, not from last use.
    return it == cache_.end() ? nullptr : it->second;
}

void ImageDownloader::store(const std::string &url, Bytes bytes) {
    std::lock_guard guard(lock_);
    // The old entry goes first, so its size is not counted twice and its URL stands in the order
    // only once. A reloaded URL thereby becomes the newest.
    if (auto it = cache_.find(url); it != cache_.end()) {
        cachedTotal_ -= it->second->size();
        cache_.erase(it);
        order_.erase(std::find(order_.begin(), order_.end(), url));
    }
    // Checked before evicting; a body that can never fit would otherwise empty the cache for
    // nothing.
    if (bytes->size() > cacheBytes_) return;
    // With a limit of 16 and entries of 10 and 5, storing 4 would make 19, so the 10 leaves and
    // the total ends at 9.
    while (cachedTotal_ + bytes->size() > cacheBytes_ && !order_.empty()) {
        auto oldest = cache_.find(order_.front());
        cachedTotal_ -= oldest->second->size();
        cache_.erase(oldest);
        order_.pop_front();
    }
    // The size is read before the next line moves the pointer away.
    cachedTotal_ += bytes->size();
    cache_[url] = std::move(bytes);
    order_.push_back(url);
}

// Read on the main thread, where the running project lives.
std::vector<std::string> ImageDownloader::fileRoots() const {
    // The running app's own folders only: its package and its per-app
    // documents, inbox, support, caches and temporary folders, never the
    // player's data folder with the other apps and the player's settings.
    std::vector<std::string> roots;
    // With no such project running, only the extra roots remain.
    if (auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get())) {
        roots.push_back(project->packagePath());
        for (NSUInteger code : {PAVODirectoryDocuments, PAVODirectoryInbox, PAVODirectoryApplicationSupport,
                                PAVODirectoryCaches, PAVODirectoryTemporary})
            if (Ref<NSURL> folder = PAVOFileManager::URLForDirectory_project(code, project))
                roots.push_back(folder->path()->utf8());
    }
    std::lock_guard guard(lock_);
    roots.insert(roots.end(), extraRoots_.begin(), extraRoots_.end());
    return roots;
}

void ImageDownloader::load(NSURL *url, bool useCache, Completion completion) {
    const std::string scheme =
        url && url->scheme() ? url->scheme()->lowercaseString()->utf8() : std::string();
    const std::string text = url ? url->absoluteString()->utf8() : std::string();
    const bool isFile = scheme == "file";
    if (scheme != "http" && scheme != "https" && !isFile) {
        std::string why = "Unsupported URL scheme: " + (scheme.empty() ? std::string("none") : scheme);
        dispatch_async(dispatch_get_main_queue(), [completion, why] { completion(nullptr, why); });
        return;
    }
    const std::string path = isFile ? url->path()->utf8() : std::string();
    // Collected before the hand-over because fileRoots() reads the running project, so a file URL
    // has to be loaded from the main thread. The queue gets a copy.
    std::vector<std::string> roots = isFile ? fileRoots() : std::vector<std::string>();
    dispatch_async(queue_, [this, text, path, isFile, useCache, roots, completion] {
        std::string error;
        // Skipping the lookup does not skip the storing below, and a reload that fails leaves the
        // earlier entry in place.
        Bytes bytes = useCache ? cached(text) : nullptr;
        if (!bytes) {
            bytes = isFile ? fetchFile(path, roots, error) : fetchHTTP(text, error);
            if (bytes) store(text, bytes);
        }
        // Decoded on the main thread, which owns the image classes' screen state.
        dispatch_async(dispatch_get_main_queue(), [bytes, error, completion] {
            Ref<UIImage> image;
            if (bytes) {
                Ref<NSData> data = NSData::dataWithBytes_length(bytes->data(), bytes->size());
                image = UIImage::imageWithData_scale(data, 1);
            }
            // No image and no error text means that bytes arrived but could not be decoded.
            completion(image, image ? std::string() : error.empty() ? "Not an image" : error);
        });
    });
}

ImageDownloader::Bytes ImageDownloader::fetchHTTP(const std::string &url, std::string &error) {
    CURL *curl = curl_easy_init();
    if (!curl) {
        error = "Unable to start a transfer";
        return nullptr;
    }
    Body body{{}, maxBytes()};
    curl_slist *headers = curl_slist_append(nullptr, "Accept: image/*");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which are unsuited to a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    {
        // Scoped so that the lock is released before the transfer, which may take up to 60
        // seconds.
        std::lock_guard guard(lock_);
        ++transfers_;
    }
    CURLcode code = curl_easy_perform(curl);
    // libcurl does not copy the header list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Tested before the result code, which in this case is only a general write error.
    if (body.tooLarge) {
        error = "Image larger than " + std::to_string(body.limit) + " bytes";
        return nullptr;
    }
    if (code != CURLE_OK) {
        error = curl_easy_strerror(code);
        return nullptr;
    }
    return std::make_shared<const std::vector<uint8_t>>(std::move(body.bytes));
}

ImageDownloader::Bytes ImageDownloader::fetchFile(const std::string &path,
                                                  const std::vector<std::string> &roots, std::string &error) {
    {
        std::lock_guard guard(lock_);
        ++transfers_;
    }
    if (path.empty() || !insideRoots(path, roots)) {
        error = "File outside the app's folders: " + path;
        return nullptr;
    }
    std::error_code ec;
    // Measured before reading, so that a file over the limit is never brought into memory.
    const auto size = fs::file_size(path, ec);
    if (ec || !fs::is_regular_file(path, ec)) {
        error = "No such file: " + path;
        return nullptr;
    }
    if (size > maxBytes()) {
        error = "Image larger than " + std::to_string(maxBytes()) + " bytes";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    // A file that has shrunk since it was measured fails here instead of yielding a half-filled
    // block.
    if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size))) {
        error = "Unable to read " + path;
        return nullptr;
    }
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

} // namespace pavo::views
