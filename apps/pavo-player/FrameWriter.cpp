/*
 * Copies an image's pixels into a plain byte vector, writes images as PNG files, and numbers the
 * frames of a run. FrameWriter::offer joins the two: it compares the new pixels with those of the
 * last frame written and calls writePNG only when they differ. open should come before the first
 * offer, as writePNG makes no folders.
 */
#include "FrameWriter.h"

#include "platform/graphics/ImageIO.h"

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pavo::player {

std::vector<uint8_t> pixelsOf(const CGImageRef &image) {
    if (!image || !image->surface()) return {};
    cairo_surface_t *s = image->surface();
    cairo_surface_flush(s);
    const auto w = uint32_t(cairo_image_surface_get_width(s));
    const auto h = uint32_t(cairo_image_surface_get_height(s));
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char *data = cairo_image_surface_get_data(s);
    // Eight bytes of size, then four per pixel: a 2 by 3 image takes 8 + 24 = 32. With the size in
    // front, a 2 by 3 and a 3 by 2 image of one colour still compare as different.
    std::vector<uint8_t> out(8 + size_t(w) * h * 4);
    std::memcpy(out.data(), &w, 4);
    std::memcpy(out.data() + 4, &h, 4);
    if (!data) return out;
    // Copied row by row because cairo's stride may be wider than w * 4, and padding bytes must not
    // affect the comparison.
    for (uint32_t y = 0; y < h; y++)
        std::memcpy(out.data() + 8 + size_t(y) * w * 4, data + size_t(y) * stride, size_t(w) * 4);
    return out;
}

bool writePNG(const CGImageRef &image, const std::string &path, std::string *error) {
    std::vector<uint8_t> png = pavo::graphics::encodePNG(image, true);
    if (png.empty()) {
        if (error) *error = "there is no picture to write to " + path;
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    // Closed before the check, so that an error in flushing the last buffered bytes is seen too.
    out.close();
    if (!out) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool FrameWriter::open(std::string *error) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec || !std::filesystem::is_directory(folder_, ec)) {
        if (error) *error = "cannot make the frames folder " + folder_;
        return false;
    }
    return true;
}

bool FrameWriter::offer(const CGImageRef &image, std::string *error) {
    std::vector<uint8_t> pixels = pixelsOf(image);
    // An unchanged picture also answers false but leaves *error alone, so the answer by itself
    // does not mean failure.
    if (pixels.empty() || pixels == last_) return false;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.png", count_ + 1);
    std::string path = (std::filesystem::path(folder_) / name).string();
    if (!writePNG(image, path, error)) return false;
    // Updated only after the write succeeded, so after a failure the same picture can be offered
    // again and gets the same number.
    last_ = std::move(pixels);
    count_++;
    lastPath_ = path;
    return true;
}

} // namespace pavo::player
