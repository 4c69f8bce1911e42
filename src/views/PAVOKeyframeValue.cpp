/*
 * Turns the text of one keyframe value into the boxed platform object its key path needs.
 * convertValueText cuts the text at "#", evaluates each piece to a double on its own, then picks
 * the box by the key path's property type; a piece that cannot be read becomes 0 and leaves its
 * neighbours alone. The evaluator works straight on the characters: its methods call down from
 * sums to products, powers, signs and single operands, sharing one read position and one failure
 * flag.
 */
#include "views/PAVOKeyframeValue.h"

#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/NSException.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAValueBoxes.h"
#include "project/SystemLog.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOAnimationProperty.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

namespace pavo::views {

namespace {

constexpr size_t kMaxText = 4096;
// Bounds the recursion, and with it the stack. expression() and unary() each count a level, so a
// pair of parentheses uses two, and an exponent adds one more.
constexpr int kMaxDepth = 64;

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool hexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Recursive descent over one component; any failure leaves `ok` false.
class Evaluator {
  public:
    // Keeps a view, so the text must outlive the evaluator. A null row means no colour runs and no
    // bounds; with a null layer, directives read as 0.
    Evaluator(std::string_view text, const AnimationKeyPathRow *row, const CALayer *layer)
        : s_(text), row_(row), layer_(layer) {}

    // Succeeds when the whole text was consumed and the result is finite: "2 3" fails on the
    // leftover 3, "10**400" on overflow. `out` is left untouched on failure.
    bool run(double &out) {
        if (s_.size() > kMaxText) return false;
        double v = expression();
        skip();
        if (!ok_ || pos_ != s_.size() || !std::isfinite(v)) return false;
        out = v;
        return true;
    }

  private:
    void skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    bool eat(std::string_view token) {
        skip();
        if (s_.substr(pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }
    // The flag is not set back, so the 0 returned here is just a filler that run() discards.
    double fail() {
        ok_ = false;
        return 0;
    }

    double expression() {
        if (++depth_ > kMaxDepth) return fail();
        double v = term();
        while (ok_) {
            if (eat("+"))
                v += term();
            else if (eat("-"))
                v -= term();
            else
                break;
        }
        --depth_;
        return v;
    }
    double term() {
        double v = power();
        while (ok_) {
            skip();
            if (s_.substr(pos_, 2) == "**") break;
            if (eat("*"))
                v *= power();
            else if (eat("/")) {
                const double d = power();
                // Tested before dividing, since an infinite quotient could turn finite again
                // later, as in 1/(1/0).
                if (d == 0) return fail();
                v /= d;
            } else
                break;
        }
        return v;
    }
    // Groups to the right: 2**3**2 is 2**9 = 512. The base comes from unary(), so a sign binds
    // tighter than the power and -2**2 gives 4; the exponent may carry a sign too, so 2**-1 is
    // 0.5.
    double power() {
        double base = unary();
        if (ok_ && eat("**")) {
            if (++depth_ > kMaxDepth) return fail();
            base = std::pow(base, power());
            --depth_;
        }
        return base;
    }
    double unary() {
        if (++depth_ > kMaxDepth) return fail();
        double v;
        if (eat("-"))
            v = -unary();
        else if (eat("+"))
            v = unary();
        else
            v = primary();
        --depth_;
        return v;
    }
    double primary() {
        skip();
        if (pos_ >= s_.size()) return fail();
        if (eat("(")) {
            double v = expression();
            if (!eat(")")) return fail();
            return v;
        }
        const char c = s_[pos_];
        // Must come before the decimal reading: on a colour key path "00000010" is 16, not 10.
        if (row_ && row_->type == PAVOAnimationPropertyTypeColor && colourRun()) return hex(pos_, 8);
        if (c == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
            size_t n = 0;
            while (pos_ + 2 + n < s_.size() && hexDigit(s_[pos_ + 2 + n]))
                ++n;
            // Sixteen digits fill the 64 bits strtoull returns; a longer run would overflow.
            if (n == 0 || n > 16) return fail();
            pos_ += 2;
            return hex(pos_, n);
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') return name();
        return fail();
    }
    // Eight hexadecimal digits standing alone.
    bool colourRun() const {
        if (pos_ + 8 > s_.size()) return false;
        for (size_t i = 0; i < 8; ++i)
            if (!hexDigit(s_[pos_ + i])) return false;
        return pos_ + 8 == s_.size() || !nameChar(s_[pos_ + 8]);
    }
    double hex(size_t at, size_t n) {
        const std::string digits(s_.substr(at, n));
        pos_ = at + n;
        if (pos_ < s_.size() && nameChar(s_[pos_])) return fail();
        return double(std::strtoull(digits.c_str(), nullptr, 16));
    }
    // strtod needs a terminated string, hence the copy. It also takes exponents, so "1e3" is 1000,
    // while "10px" and "1.2.3" fail on the name character left after the number.
    double number() {
        const std::string rest(s_.substr(pos_));
        char *end = nullptr;
        const double v = std::strtod(rest.c_str(), &end);
        const size_t used = size_t(end - rest.c_str());
        if (used == 0) return fail();
        pos_ += used;
        if (pos_ < s_.size() && nameChar(s_[pos_])) return fail();
        return v;
    }
    // Takes the longest run of name characters before comparing, and a directive wins over a bound
    // of the same name. A NaN in the row marks a missing bound, which makes "min" or "max" fail.
    double name() {
        const size_t start = pos_;
        while (pos_ < s_.size() && (nameChar(s_[pos_]) || (pos_ == start && s_[pos_] == '$')))
            ++pos_;
        const std::string_view word = s_.substr(start, pos_ - start);
        if (word.size() == 8 && strncasecmp(word.data(), "FUNCTION", 8) == 0) return call();
        if (const ValueDirective *d = directiveNamed(word)) return layer_ ? d->read(*layer_) : 0;
        if (row_ && word.size() == 3 && strncasecmp(word.data(), "min", 3) == 0 && !std::isnan(row_->min))
            return row_->min;
        if (row_ && word.size() == 3 && strncasecmp(word.data(), "max", 3) == 0 && !std::isnan(row_->max))
            return row_->max;
        return fail();
    }
    // FUNCTION($layer, 'accessor'): only the directives' accessors answer.
    double call() {
        if (!eat("(") || !eat("$layer") || !eat(",")) return fail();
        skip();
        if (pos_ >= s_.size() || (s_[pos_] != '\'' && s_[pos_] != '"')) return fail();
        const char quote = s_[pos_++];
        const size_t close = s_.find(quote, pos_);
        if (close == std::string_view::npos) return fail();
        const std::string_view accessor = s_.substr(pos_, close - pos_);
        pos_ = close + 1;
        if (!eat(")")) return fail();
        // Looked up before the layer is considered, so an unknown accessor fails even without a
        // layer.
        const ValueDirective *d = directiveWithAccessor(accessor);
        if (!d) return fail();
        return layer_ ? d->read(*layer_) : 0;
    }

    std::string_view s_;
    const AnimationKeyPathRow *row_;
    const CALayer *layer_;
    // Stays at or below s_.size(); substr() throws beyond that.
    size_t pos_ = 0;
    int depth_ = 0;
    bool ok_ = true;
};

// Keeps empty pieces, so "1##3" gives three parts and an empty text gives one. The parts are views
// into the caller's text.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t hash = text.find('#', start);
        parts.push_back(
            text.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start));
        if (hash == std::string_view::npos) break;
        start = hash + 1;
    }
    return parts;
}

bool isBlank(std::string_view text) {
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// Wraps modulo 2^32, so -1 becomes 4294967295. The fmod comes first because casting a double
// outside the integer's range is undefined.
uint32_t asUInt32(double v) {
    if (!std::isfinite(v)) return 0;
    return uint32_t(int64_t(std::fmod(std::trunc(v), 4294967296.0)));
}

} // namespace

bool evaluateValueComponent(std::string_view text, std::string_view keyPath, const CALayer *layer,
                            double &out) {
    // Blank text counts as a successful 0, unlike text that fails to evaluate.
    if (isBlank(text)) {
        out = 0;
        return true;
    }
    return Evaluator(text, animationKeyPathRow(keyPath), layer).run(out);
}

Ref<NSObject> convertValueText(NSString *text, NSString *keyPath, const CALayer *layer, MKProject *project) {
    const std::string t = text ? text->utf8() : std::string();
    const std::string k = keyPath ? keyPath->utf8() : std::string();
    std::vector<std::string_view> parts = split(t);
    const bool rotation = PAVOAnimationProperty::isRotationProperty(keyPath);
    std::vector<double> n;
    for (std::string_view part : parts) {
        double v = 0;
        if (!evaluateValueComponent(part, k, layer, v)) v = 0;
        // Degrees are rounded to float before becoming radians: "90" gives about 1.5708.
        if (rotation) v = double(float(v)) * 3.141592653589793 / 180.0;
        n.push_back(v);
    }
    const auto type = PAVOAnimationPropertyType(PAVOAnimationProperty::typeForProperty(keyPath));
    const size_t wanted = componentCountOfType(type);
    // The cases below index n directly, up to n[15] for a transform, so they rely on this count
    // having been checked. A wanted count of 0 skips the check.
    if (wanted && n.size() != wanted) {
        pavo::project::systemLog("Conversion error from value " + t + " to " + diagnosticWordOfType(type));
        return NSNull::null();
    }
    switch (type) {
    case PAVOAnimationPropertyTypeBool: return NSNumber::numberWithBool(n[0] != 0);
    case PAVOAnimationPropertyTypeFloat: return NSNumber::numberWithFloat(float(n[0]));
    case PAVOAnimationPropertyTypeDouble: return NSNumber::numberWithDouble(n[0]);
    case PAVOAnimationPropertyTypePoint: return NSValue::valueWithCGPoint({n[0], n[1]});
    case PAVOAnimationPropertyTypeSize: return NSValue::valueWithCGSize({n[0], n[1]});
    case PAVOAnimationPropertyTypeRect: return NSValue::valueWithCGRect({{n[0], n[1]}, {n[2], n[3]}});
    case PAVOAnimationPropertyTypeColor: {
        char hex[24];
        // Pads with zeros on the left and keeps the last eight digits: 255 prints as "00000000FF"
        // and is passed on as "000000FF".
        std::snprintf(hex, sizeof hex, "00000000%X", asUInt32(n[0]));
        const std::string all(hex);
        Ref<UIColor> colour =
            UIColor_PAVOKit::colorWithRGBAHexString(NSString::fromUTF8(all.substr(all.size() - 8)));
        if (!colour) return NSNull::null();
        return CGColorObject::colorWithComponents(colour->CGColor());
    }
    // The number is the image's ID. A missing project, image or bitmap, or an NSException from the
    // lookup, gives NSNull.
    case PAVOAnimationPropertyTypeImage: {
        if (!project) return NSNull::null();
        try {
            Ref<UIImage> image = UIImage_MKProject::imageWithID_in_runtime(asUInt32(n[0]), project, nullptr);
            if (!image || !image->CGImage()) return NSNull::null();
            return CGImageObject::objectWithImage(image->CGImage());
        } catch (const NSException &) {
            return NSNull::null();
        }
    }
    case PAVOAnimationPropertyTypeTransform3D: {
        CATransform3D m;
        CGFloat *e[16] = {&m.m11, &m.m12, &m.m13, &m.m14, &m.m21, &m.m22, &m.m23, &m.m24,
                          &m.m31, &m.m32, &m.m33, &m.m34, &m.m41, &m.m42, &m.m43, &m.m44};
        // Fills the matrix row by row, m11 to m14 first; m starts uninitialised, so all sixteen
        // must be written.
        for (size_t i = 0; i < 16; ++i)
            *e[i] = n[i];
        return CATransform3DValue::valueWithCATransform3D(m);
    }
    default: return NSNull::null();
    }
}

} // namespace pavo::views
