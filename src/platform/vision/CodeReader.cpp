// Finds codes in a pixel buffer with ZXing and returns them in pixels of the original picture.
// read() checks the view, runs the library over it as given, then over ever smaller grey copies,
// and sends each pass through the same filter. formatsFor decides what the library looks for,
// classify turns its answer into a kind and text, and overlaps recognises a code that an earlier
// pass already found. The define must stay ahead of the ZXing headers, since it makes result texts
// UTF-8 std::string values.
#define ZX_USE_UTF8 1
#include "platform/vision/CodeReader.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/Content.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace pavo::vision {
namespace {

bool wants(CodeKinds kinds, CodeKind kind) {
    return (kinds & codeKindBit(kind)) != 0;
}

// Some kinds share one library format, so the set asked for can be wider than the kinds wanted;
// classify narrows it again. ZXing takes an empty set as every format, which is why read() returns
// early when no kind is chosen.
ZXing::BarcodeFormats formatsFor(CodeKinds kinds) {
    using F = ZXing::BarcodeFormat;
    ZXing::BarcodeFormats formats;
    if (wants(kinds, CodeKind::qr)) formats |= F::QRCode;
    if (wants(kinds, CodeKind::aztec)) formats |= F::Aztec;
    if (wants(kinds, CodeKind::code128)) formats |= F::Code128;
    if (wants(kinds, CodeKind::code39) || wants(kinds, CodeKind::code39Mod43)) formats |= F::Code39;
    if (wants(kinds, CodeKind::code93)) formats |= F::Code93;
    if (wants(kinds, CodeKind::dataMatrix)) formats |= F::DataMatrix;
    // A UPC-A is an EAN-13 with a leading zero.
    if (wants(kinds, CodeKind::ean13)) formats |= F::EAN13 | F::UPCA;
    if (wants(kinds, CodeKind::ean8)) formats |= F::EAN8;
    if (wants(kinds, CodeKind::interleaved2of5) || wants(kinds, CodeKind::itf14)) formats |= F::ITF;
    if (wants(kinds, CodeKind::pdf417)) formats |= F::PDF417;
    if (wants(kinds, CodeKind::upce)) formats |= F::UPCE;
    return formats;
}

ZXing::ImageFormat imageFormat(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::gray: return ZXing::ImageFormat::Lum;
    // The X formats make the library skip the fourth byte, so alpha has no influence on reading.
    case PixelLayout::rgba: return ZXing::ImageFormat::RGBX;
    case PixelLayout::bgra: return ZXing::ImageFormat::BGRX;
    }
    return ZXing::ImageFormat::None;
}

int bytesPerPixel(PixelLayout layout) {
    return layout == PixelLayout::gray ? 1 : 4;
}

// The kind and text the camera reports for one result, or none when the
// result is of a kind that was not asked for.
std::optional<std::pair<CodeKind, std::string>> classify(const ZXing::Result &result, CodeKinds kinds) {
    using F = ZXing::BarcodeFormat;
    std::string text = result.text();
    switch (result.format()) {
    case F::QRCode: return std::pair{CodeKind::qr, text};
    case F::Aztec: return std::pair{CodeKind::aztec, text};
    case F::Code128: return std::pair{CodeKind::code128, text};
    case F::Code93: return std::pair{CodeKind::code93, text};
    case F::DataMatrix: return std::pair{CodeKind::dataMatrix, text};
    case F::EAN13: return std::pair{CodeKind::ean13, text};
    // The added zero makes twelve digits thirteen: "012345678905" becomes "0012345678905". The
    // check digit stays valid because a zero adds nothing to the weighted sum.
    case F::UPCA: return std::pair{CodeKind::ean13, "0" + text};
    case F::EAN8: return std::pair{CodeKind::ean8, text};
    case F::PDF417: return std::pair{CodeKind::pdf417, text};
    case F::UPCE: return std::pair{CodeKind::upce, text};
    case F::Code39:
        // The narrower kind is tried first, otherwise plain Code 39 would claim every text when
        // both are wanted. "AA" passes the check (A is 10, and 10 mod 43 is 10), so it is reported
        // as mod 43 with the text "A". If only plain Code 39 is wanted, it stays "AA".
        if (wants(kinds, CodeKind::code39Mod43) && text.size() >= 2 && hasCode39Mod43Check(text))
            return std::pair{CodeKind::code39Mod43, text.substr(0, text.size() - 1)};
        if (wants(kinds, CodeKind::code39)) return std::pair{CodeKind::code39, text};
        return std::nullopt;
    case F::ITF:
        // Tried before the general kind for the same reason. Here the check digit stays in the
        // text, and a text that fails the test is still reported when Interleaved 2 of 5 is wanted
        // too.
        if (wants(kinds, CodeKind::itf14) && text.size() == 14 && hasGTINCheckDigit(text))
            return std::pair{CodeKind::itf14, text};
        if (wants(kinds, CodeKind::interleaved2of5)) return std::pair{CodeKind::interleaved2of5, text};
        return std::nullopt;
    default: return std::nullopt;
    }
}

} // namespace

// Bits beyond the known kinds are dropped, so a mask of nothing but unknown bits becomes zero and
// read() treats it as empty.
CodeReader::CodeReader(CodeKinds kinds) : kinds_(kinds & kAllCodeKinds) {}

namespace {

// Pictures whose shorter side is at least kShrinkingSide are read again a
// third the size (the library's own figures for its tries).
constexpr int kShrinkingSide = 500;
// Both the block size in shrunk and the factor that scales corners back in read() come from this
// value, so the two stay in step.
constexpr int kShrink = 3;

// One pass of the library over one picture. Its own downscaled tries stay
// off: with them the library compares a linear code found at two scales and
// fails an internal assertion (the process aborts), so smaller pictures are
// made and read here instead, one at a time.
ZXing::Results readOnce(const ZXing::ImageView &image, CodeKinds kinds) {
    ZXing::DecodeHints hints;
    hints.setFormats(formatsFor(kinds)).setTryHarder(true).setTryRotate(true).setTryDownscale(false);
    return ZXing::ReadBarcodes(image, hints);
}

// A grey picture a third the size: each pixel the mean of a 3 x 3 block.
std::vector<uint8_t> shrunk(const std::vector<uint8_t> &grey, int width, int height) {
    // The division drops leftover pixels at the right and bottom: a width of 1000 gives 333
    // columns, which use source columns 0 to 998. No block therefore reaches past the picture.
    const int w = width / kShrink, h = height / kShrink;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        uint8_t *o = out.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = 0; dy < kShrink; ++dy) {
                const uint8_t *row =
                    grey.data() + size_t(kShrink * y + dy) * size_t(width) + size_t(kShrink * x);
                for (int dx = 0; dx < kShrink; ++dx)
                    sum += row[dx];
            }
            // Adding 4 before dividing by 9 rounds to the nearest value: a sum of 13 gives 1 and a
            // sum of 14 gives 2.
            o[x] = uint8_t((sum + kShrink * kShrink / 2) / (kShrink * kShrink));
        }
    }
    return out;
}

// Copies the picture into tightly packed rows. Any row padding is left behind, so shrunk can step
// through the result by width alone.
std::vector<uint8_t> greyOf(const PixelView &pixels, int stride) {
    std::vector<uint8_t> grey(size_t(pixels.width) * size_t(pixels.height));
    for (int y = 0; y < pixels.height; ++y) {
        const uint8_t *row = pixels.data + size_t(y) * size_t(stride);
        uint8_t *o = grey.data() + size_t(y) * size_t(pixels.width);
        if (pixels.layout == PixelLayout::gray) {
            std::copy(row, row + pixels.width, o);
            continue;
        }
        // Green is byte 1 in both colour layouts and only red and blue trade places: 0 and 2 for
        // rgba, 2 and 0 for bgra.
        const int r = pixels.layout == PixelLayout::rgba ? 0 : 2, b = 2 - r;
        for (int x = 0; x < pixels.width; ++x) {
            // The weights below add up to 1024, so the shift by 10 divides by their sum and 0x200
            // rounds. White stays 255.
            const uint8_t *p = row + 4 * x;
            // The library's own weights, so a shrunk picture reads as it would.
            o[x] = uint8_t((306 * p[r] + 601 * p[1] + 117 * p[b] + 0x200) >> 10);
        }
    }
    return grey;
}

// Compares the upright boxes around the corners, not the outlines themselves, so two turned codes
// can overlap here without touching. With the slack, flat boxes at y 100 and y 103 meet if their x
// ranges do, while y 100 and y 105 do not.
bool overlaps(const ReadCode &a, const ReadCode &b) {
    auto box = [](const ReadCode &c) {
        double x0 = c.corners[0].x, x1 = x0, y0 = c.corners[0].y, y1 = y0;
        for (const PixelPoint &p : c.corners) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        return std::array<double, 4>{x0, y0, x1, y1};
    };
    auto p = box(a), q = box(b);
    // A code read along one line has a flat box, so a little slack.
    const double slack = 4;
    return p[0] <= q[2] + slack && q[0] <= p[2] + slack && p[1] <= q[3] + slack && q[1] <= p[3] + slack;
}

} // namespace

std::vector<ReadCode> CodeReader::read(const PixelView &pixels) const {
    std::vector<ReadCode> codes;
    if (!kinds_ || !pixels.data || pixels.width < 1 || pixels.height < 1) return codes;
    // A row stride is in bytes: 640 bgra pixels need at least 2560. A smaller stride, negative
    // ones included, would make rows overlap or run backwards, so such a view finds nothing.
    const int minStride = pixels.width * bytesPerPixel(pixels.layout);
    const int stride = pixels.rowStride ? pixels.rowStride : minStride;
    if (stride < minStride) return codes;

    // Adds one pass's results to codes. The scale is the number of original pixels per pixel of
    // that pass, so corners from all passes share one space and can be compared.
    auto take = [&](const ZXing::Results &results, double scale) {
        for (const ZXing::Result &result : results) {
            if (!result.isValid()) continue;
            auto kindAndText = classify(result, kinds_);
            // For most formats classify does not look at the chosen kinds, so this test ensures
            // that only wanted kinds are returned.
            if (!kindAndText || !wants(kinds_, kindAndText->first)) continue;
            ReadCode code;
            code.kind = kindAndText->first;
            if (result.contentType() != ZXing::ContentType::Binary)
                code.text = std::move(kindAndText->second);
            const auto &position = result.position();
            for (size_t i = 0; i < 4; ++i)
                code.corners[i] = {double(position[i].x) * scale, double(position[i].y) * scale};
            // A smaller picture finds again what a larger one found, or
            // misreads it: the larger picture's reading stands.
            bool known = scale > 1 && std::any_of(codes.begin(), codes.end(), [&](const ReadCode &c) {
                             return c.kind == code.kind && overlaps(c, code);
                         });
            // The first pass has scale 1 and keeps everything, so two neighbouring codes of one
            // kind both stay. In later passes the comparison also covers codes added earlier in
            // the same pass.
            if (!known) codes.push_back(std::move(code));
        }
    };
    take(readOnce(
             ZXing::ImageView(pixels.data, pixels.width, pixels.height, imageFormat(pixels.layout), stride),
             kinds_),
         1);
    // Large codes with wide bars read better smaller.
    int width = pixels.width, height = pixels.height;
    if (std::min(width, height) < kShrinkingSide) return codes;
    std::vector<uint8_t> grey = greyOf(pixels, stride);
    double scale = 1;
    // A 1920 x 1080 picture gets one extra pass at 640 x 360. A 4032 x 3024 one gets two, at 1344
    // x 1008 and 448 x 336, where the scale is 9 and a corner at (100, 50) maps back to (900,
    // 450).
    while (std::min(width, height) >= kShrinkingSide) {
        grey = shrunk(grey, width, height);
        width /= kShrink, height /= kShrink, scale *= kShrink;
        take(readOnce(ZXing::ImageView(grey.data(), width, height, ZXing::ImageFormat::Lum), kinds_), scale);
    }
    return codes;
}

NormalizedRect normalizedBounds(const ReadCode &code, int pictureWidth, int pictureHeight) {
    if (pictureWidth < 1 || pictureHeight < 1) return {};
    // Starting from infinities lets the first corner set both the minimum and the maximum.
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const PixelPoint &p : code.corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    auto clamp = [](double v, double limit) { return std::clamp(v, 0.0, limit); };
    // Clamping comes before the subtraction, so the size covers only the part inside the picture:
    // x from -6 to 96 in a width of 400 gives x 0 and width 0.24.
    minX = clamp(minX, pictureWidth), maxX = clamp(maxX, pictureWidth);
    minY = clamp(minY, pictureHeight), maxY = clamp(maxY, pictureHeight);
    return {minX / pictureWidth, minY / pictureHeight, (maxX - minX) / pictureWidth, (maxY - minY) / pictureHeight};
}

bool hasCode39Mod43Check(const std::string &text) {
    static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    if (text.size() < 2) return false;
    int sum = 0;
    // A character's value is its place in the alphabet, and the last character is left out of the
    // sum. "A1B" passes: 10 + 1 is 11, the place of B. A character outside the alphabet, such as a
    // lower-case letter, fails the whole text.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        size_t value = kAlphabet.find(text[i]);
        if (value == std::string_view::npos) return false;
        sum += int(value);
    }
    size_t check = kAlphabet.find(text.back());
    return check != std::string_view::npos && int(check) == sum % 43;
}

bool hasGTINCheckDigit(const std::string &digits) {
    if (digits.size() < 2) return false;
    int sum = 0;
    // n counts the digits before the check digit, so n - i is the distance from it and the weights
    // work for any length. For "00012345678905" the weighted sum is 85, and 10 - 5 gives the final
    // 5.
    const size_t n = digits.size() - 1;
    for (size_t i = 0; i < n; ++i) {
        char c = digits[i];
        if (c < '0' || c > '9') return false;
        // Weights 3 and 1 alternate from the digit next to the check digit.
        sum += (c - '0') * (((n - i) % 2 == 1) ? 3 : 1);
    }
    char check = digits.back();
    // The outer remainder turns 10 into 0 when the sum is a multiple of ten.
    return check >= '0' && check <= '9' && (10 - sum % 10) % 10 == check - '0';
}

} // namespace pavo::vision
