// The camera's per-frame work, timed from outside by bench/camera/compare.
//
//   camera-bench codes LIST RESULTS
//       reads every PNG named in LIST (one path a line): decodes it and reads
//       its codes (every kind the camera knows); writes "path<TAB>type<TAB>text"
//       per code found to RESULTS.
//   camera-bench filter RAW WIDTH HEIGHT LOOPS FILTER [LAST.png]
//       runs every BGRA frame of RAW (WIDTH x HEIGHT, read LOOPS times over)
//       through a filter (sepia or blur) and renders it with a CIContext;
//       writes the last frame rendered to LAST.png when named.
//
// Prints: time <ms> frames <count> [found <count>]
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/ImageIO.h"
#include "platform/vision/AVMetadataObject.h"
#include "platform/vision/CodeReader.h"

#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int codes(const char *listPath, const char *resultsPath) {
    std::vector<std::string> files;
    std::ifstream list(listPath);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);
    std::FILE *results = std::fopen(resultsPath, "w");
    if (!results) return 1;
    const pavo::vision::CodeReader reader;
    size_t found = 0;
    const auto start = Clock::now();
    for (const std::string &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CGImageRef image = pavo::graphics::decodeImage(bytes.data(), bytes.size()).image;
        if (!image) continue;
        cairo_surface_t *surface = image->surface();
        pavo::vision::PixelView view{cairo_image_surface_get_data(surface), int(image->width()),
                                     int(image->height()), cairo_image_surface_get_stride(surface),
                                     pavo::vision::PixelLayout::bgra};
        for (const pavo::vision::ReadCode &code : reader.read(view)) {
            ++found;
            std::fprintf(results, "%s\t%s\t%s\n", file.c_str(), pavo::vision::metadataObjectType(code.kind),
                         code.text ? code.text->c_str() : "");
        }
    }
    const double ms = msSince(start);
    std::fclose(results);
    std::printf("time %.1f frames %zu found %zu\n", ms, files.size(), found);
    return 0;
}

Ref<CIFilter> makeFilter(const std::string &name) {
    if (name == "sepia") {
        Ref<CIFilter> f = CIFilter::filterWithName("CISepiaTone"_ns.get());
        f->setValue_forKey(NSNumber::numberWithDouble(1.0).get(), "inputIntensity"_ns.get());
        return f;
    }
    if (name == "blur") {
        Ref<CIFilter> f = CIFilter::filterWithName("CIGaussianBlur"_ns.get());
        f->setValue_forKey(NSNumber::numberWithDouble(4.0).get(), "inputRadius"_ns.get());
        return f;
    }
    return nullptr;
}

int filter(const char *rawPath, int width, int height, int loops, const std::string &filterName,
           const char *pngPath) {
    Ref<CIFilter> f = makeFilter(filterName);
    if (!f || width < 1 || height < 1) return 2;
    Ref<CIContext> context = CIContext::contextWithOptions(nullptr);
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> frame(frameBytes);
    size_t frames = 0;
    CGImageRef last;
    const auto start = Clock::now();
    for (int loop = 0; loop < loops; ++loop) {
        std::FILE *raw = std::fopen(rawPath, "rb");
        if (!raw) return 1;
        while (std::fread(frame.data(), 1, frameBytes, raw) == frameBytes) {
            // BGRA bytes are ARGB32 in this machine's order; the frames are opaque.
            CGImageRef image = pavo::graphics::imageFromARGB32(frame.data(), size_t(width), size_t(height),
                                                               size_t(width) * 4);
            Ref<CIImage> input = CIImage::imageWithCGImage(image);
            f->setValue_forKey(input.get(), "inputImage"_ns.get());
            Ref<CIImage> output = f->outputImage();
            if (!output) return 1;
            // Cut to the frame, as the camera does with clipsToOriginalExtent.
            Ref<CIImage> clipped = output->imageByCroppingToRect(input->extent());
            CGImageRef rendered = context->createCGImage_fromRect(clipped.get(), input->extent());
            if (!rendered) return 1;
            last = rendered;
            ++frames;
        }
        std::fclose(raw);
    }
    std::printf("time %.1f frames %zu\n", msSince(start), frames);
    if (pngPath && last && cairo_surface_write_to_png(last->surface(), pngPath) != CAIRO_STATUS_SUCCESS) return 1;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "codes" && argc == 4) return codes(argv[2], argv[3]);
    if (mode == "filter" && (argc == 7 || argc == 8))
        return filter(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6],
                      argc == 8 ? argv[7] : nullptr);
    std::fprintf(stderr,
                 "usage: camera-bench codes LIST RESULTS | filter RAW WIDTH HEIGHT LOOPS sepia|blur [LAST.png]\n");
    return 2;
}
