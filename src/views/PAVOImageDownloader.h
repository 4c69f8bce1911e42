// The image views' downloader: loads an image's bytes by URL on a serial
// queue of its own (one worker thread), through libcurl for "http" and
// "https" and from the file system for "file", and hands the result to the
// main queue, where the bytes are decoded and the completion runs.
//
// What it refuses, before anything is fetched: other schemes (and redirects
// to them), file URLs outside the allowed folders (the running project's
// package and the documents folder; ".." and links are resolved first), and
// bodies past `maxBytes` (the transfer is cut off there). HTTP statuses of 400
// and up are failures.
//
// Its cache is its own: the bytes of successful loads, by URL text, up to
// `cacheBytes` in all (the oldest entries leave first). A load that may use
// the cache answers from it without a transfer; a reload fetches and
// replaces the entry. Cache and limits are touched under one lock.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImage.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pavo::views {

class ImageDownloader {
  public:
    // The image (nil on failure) and, on failure, why.
    using Completion = std::function<void(Ref<UIImage> image, const std::string &error)>;

    static ImageDownloader &shared();

    // Starts a load; the completion runs later on the main queue, never inline.
    void load(NSURL *url, bool useCache, Completion completion);

    void clearCache();
    size_t cachedEntries() const;
    // Transfers made (HTTP requests and file reads), for tests of the cache.
    size_t transfers() const;

    size_t maxBytes() const;
    void setMaxBytes(size_t bytes);
    size_t cacheBytes() const;
    void setCacheBytes(size_t bytes);
    // Folders a file URL may read from, besides the project's and the documents folder.
    void setExtraFileRoots(std::vector<std::string> roots);

  private:
    ImageDownloader();
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
    Bytes cached(const std::string &url) const;
    void store(const std::string &url, Bytes bytes);
    Bytes fetchHTTP(const std::string &url, std::string &error);
    Bytes fetchFile(const std::string &path, const std::vector<std::string> &roots, std::string &error);
    std::vector<std::string> fileRoots() const;

    dispatch_queue_t queue_;
    mutable std::mutex lock_;
    std::map<std::string, Bytes> cache_;
    std::deque<std::string> order_; // oldest first
    size_t cachedTotal_ = 0;
    size_t transfers_ = 0;
    size_t maxBytes_ = 32u << 20;
    size_t cacheBytes_ = 16u << 20;
    std::vector<std::string> extraRoots_;
};

} // namespace pavo::views
