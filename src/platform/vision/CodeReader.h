// Reads machine-readable codes (QR codes and barcodes) out of one picture.
//
// The reader knows the thirteen kinds the capture metadata output offers and
// nothing else: whatever else the decoding library finds (Codabar, MaxiCode,
// DataBar, ...) is never asked for. Two kinds are told apart here because the
// library reports them as one: a Code 39 whose last character is a valid
// mod-43 check character is Code 39 mod 43 (text without the check character)
// when that kind is asked for, and an Interleaved 2 of 5 of fourteen digits
// with a valid GTIN check digit is ITF-14 when that kind is asked for. A UPC-A
// reads as the EAN-13 it is part of (a leading zero), as the platform does.
//
// The library reads the picture as given; pictures of 500 pixels and more on
// their shorter side are read again a third the size (and so on), as large
// codes read better smaller, and what a smaller one finds again is not
// repeated.
//
// A reader is immutable once made, so one may serve any number of threads.
// Reading holds no state between pictures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavo::vision {

// In the order of the camera's type table; the value is the table's bit.
enum class CodeKind : int {
    qr = 0,
    aztec,
    code128,
    code39,
    code39Mod43,
    code93,
    dataMatrix,
    ean13,
    ean8,
    interleaved2of5,
    itf14,
    pdf417,
    upce,
};
inline constexpr int kCodeKindCount = 13;

// A set of kinds as the camera's mask: bit i is kind i.
using CodeKinds = uint64_t;
inline constexpr CodeKinds kAllCodeKinds = (CodeKinds(1) << kCodeKindCount) - 1;
constexpr CodeKinds codeKindBit(CodeKind kind) { return CodeKinds(1) << int(kind); }

enum class PixelLayout { gray, rgba, bgra };

// Pixels borrowed for one read; rows top first.
struct PixelView {
    const uint8_t *data = nullptr;
    int width = 0, height = 0;
    int rowStride = 0; // bytes; 0 for tightly packed rows
    PixelLayout layout = PixelLayout::bgra;
};

struct PixelPoint {
    double x = 0, y = 0;
};

struct ReadCode {
    CodeKind kind = CodeKind::qr;
    // None when the code holds bytes that are not text.
    std::optional<std::string> text;
    // Pixel corners of the symbol: top-left, top-right, bottom-right,
    // bottom-left as the symbol reads (a turned code has them turned). A
    // barcode read along one scan line has a zero-height outline there.
    std::array<PixelPoint, 4> corners;
};

class CodeReader {
  public:
    // Reads only the given kinds; an empty set reads nothing.
    explicit CodeReader(CodeKinds kinds = kAllCodeKinds);
    CodeKinds kinds() const { return kinds_; }

    // Every code found, in the library's order (top to bottom, roughly).
    // A view without pixels or with a size below 1 finds nothing.
    std::vector<ReadCode> read(const PixelView &pixels) const;

  private:
    CodeKinds kinds_;
};

// The bounds of a code's corners, as a rectangle of the picture normalised
// to (0, 0) .. (1, 1).
struct NormalizedRect {
    double x = 0, y = 0, width = 0, height = 0;
};
NormalizedRect normalizedBounds(const ReadCode &code, int pictureWidth, int pictureHeight);

// Whether the last character of a Code 39 text checks the others by mod 43.
bool hasCode39Mod43Check(const std::string &text);
// Whether the last digit of a digit text is the GTIN check digit of the others.
bool hasGTINCheckDigit(const std::string &digits);

} // namespace pavo::vision
