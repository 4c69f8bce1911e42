/*
 * Writes a path as compact text, a letter per element followed by its points as decimal numbers,
 * and reads such text back into a path. Writing is one pass over the elements. Reading goes
 * through an object that holds the data, a cursor and the path being built, and offers the bytes
 * at the cursor to one element reader after another until the data ends or none accepts. A reader
 * consumes its letter before its points, so a bad point records an error that stops the readers
 * after it. The first error recorded is the one reported.
 */
#include "views/CGPathRefSerializer.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

PAVO_OBJC_REGISTER(CGPathRefSerializer)

NSString *const CGPathSerializationErrorDomain = "CGPathSerializationErrorDomain"_ns.leak();
// The value under this key is the byte offset at which reading stopped.
NSString *const CGPathSerializationIndexErrorKey = "CGPathSerializationIndexErrorKey"_ns.leak();

namespace {
const char *const kElementNoun =
    "Noun describing a single component -move,line,curve operation - of a path element";
const char *const kPointNoun = "Singular noun describing a 2 vector used in a path element";

// Eight significant digits are kept, so a round trip may round: 123456.789 becomes 123456.79.
void appendPoint(std::string &out, CGPoint p) {
    char buffer[100];
    const int n = std::snprintf(buffer, sizeof buffer, "%.8g %.8g", double(p.x), double(p.y));
    // snprintf returns the length it wanted, which may exceed the buffer, so the count is capped
    // at the 99 characters that fit.
    if (n > 0) out.append(buffer, size_t(std::min(n, int(sizeof buffer) - 1)));
}
} // namespace

void CGPathRefSerializer::registerClass(pavo::objc::ClassBuilder<CGPathRefSerializer> &b) {
    b.method("initWithSerializedData:", &CGPathRefSerializer::initWithSerializedData);
}

// A move to 1,2, a line to 3,4 and a close give "M1 2L3 4Z". The next letter ends a number, so
// elements need no separator. A null path gives null, an empty one empty data.
Ref<NSData> CGPathRefSerializer::dataFromPath(const CGPathRef &path) {
    if (!path) return nullptr;
    static const char letters[] = {'M', 'L', 'Q', 'C', 'Z'};
    // Points per element, in the same order as the letters; both tables are indexed by the element
    // type, so the range check must come first.
    static const int counts[] = {1, 1, 2, 3, 0};
    std::string out;
    for (const auto &e : path->elements()) {
        const int type = int(e.type);
        if (type < 0 || type > 4) continue;
        out.push_back(letters[type]);
        for (int i = 0; i < counts[type]; ++i) {
            if (i) out.push_back(' ');
            appendPoint(out, e.points[i]);
        }
    }
    return NSData::fromBytes(out);
}

// Null data gives a null path and sets no error. For malformed data the path still holds the
// elements read before the fault, so callers must look at the error to tell.
CGPathRef CGPathRefSerializer::pathFromData_error(NSData *data, Ref<NSError> *error) {
    if (!data) return nullptr;
    Ref<CGPathRefSerializer> reader = alloc()->initWithSerializedData(data);
    return reader->deserializeWithError(error);
}

Ref<CGPathRefSerializer> CGPathRefSerializer::initWithSerializedData(NSData *data) {
    if (!init()) return nullptr;
    data_ = data;
    deserializedPath_ = CGPathCreateMutable();
    return Ref<CGPathRefSerializer>(this);
}

CGPathRef CGPathRefSerializer::deserializeWithError(Ref<NSError> *error) {
    if (!deserializedPath_) deserializedPath_ = CGPathCreateMutable();
    start_ = cursor_ = 0;
    end_ = data_ ? data_->length() : 0;
    while (cursor_ < end_) {
        if (deserializeMoveElement() || deserializeLineElement() || deserializeQuadraticCurveElement() ||
            deserializeCubicCurveElement() || deserializeCloseSubPathElement())
            continue;
        // A bad point has already left its more precise error; this one is for a byte that starts
        // no known element.
        if (!error_) error_ = deserializationWalkerErrorWithMsg(kElementNoun);
        break;
    }
    // Written on failure alone, so the caller's variable keeps its old value after a success.
    if (error_ && error) *error = error_;
    // The caller gets the finished path, and a new one takes its place so that later drawing
    // cannot alter it.
    CGMutablePathRef path = std::move(deserializedPath_);
    deserializedPath_ = CGPathCreateMutable();
    return path;
}

// Moves the cursor on a match and otherwise leaves it, so the next reader can test the same byte.
// Case matters.
BOOL CGPathRefSerializer::deserializerCanAcceptType(char letter) {
    if (cursor_ >= end_ || char(data_->bytes()[cursor_]) != letter) return NO;
    ++cursor_;
    return YES;
}

// Works on a copy of the cursor and stores it once both numbers are read. After a failure the
// cursor still marks the start of the point, which is the offset the error reports.
BOOL CGPathRefSerializer::deserializerExpectPoint(CGPoint *point) {
    const uint8_t *bytes = data_->bytes();
    size_t at = cursor_;
    auto skipSpace = [&] {
        while (at < end_ && std::isspace(bytes[at]))
            ++at;
    };
    // A decimal number as "%.8g" writes it: sign, digits, point, exponent.
    // Only that much reaches strtod, from a terminated copy, so a number
    // never runs past the end and never swallows the next element's letter
    // (strtod alone would read "0X1" as hexadecimal).
    auto readNumber = [&](double &v) {
        skipSpace();
        size_t n = at;
        auto digits = [&] {
            const size_t from = n;
            while (n < end_ && std::isdigit(bytes[n]))
                ++n;
            return n > from;
        };
        if (n < end_ && (bytes[n] == '+' || bytes[n] == '-')) ++n;
        bool any = digits();
        if (n < end_ && bytes[n] == '.') {
            ++n;
            // digits() has to stand first: with the operands swapped, "1.5" would skip the call
            // and stop after the point. "5." and ".5" both pass, a lone "." does not.
            any = digits() || any;
        }
        if (!any) return false;
        if (n < end_ && (bytes[n] == 'e' || bytes[n] == 'E')) {
            size_t e = n + 1;
            if (e < end_ && (bytes[e] == '+' || bytes[e] == '-')) ++e;
            // An exponent letter without a digit behind it is left unread, so "1e" gives 1 and
            // stops at the e.
            if (e < end_ && std::isdigit(bytes[e])) {
                n = e;
                digits();
            }
        }
        const std::string text(reinterpret_cast<const char *>(bytes) + at, n - at);
        v = std::strtod(text.c_str(), nullptr);
        at = n;
        return true;
    };
    double x, y;
    // Space between the numbers is optional where a sign parts them: "1-2" reads as 1 and -2.
    if (!readNumber(x) || !readNumber(y)) {
        if (!error_) error_ = deserializationWalkerErrorWithMsg(kPointNoun);
        return NO;
    }
    // Space after a point is taken here because the letter test skips none.
    skipSpace();
    cursor_ = at;
    *point = {x, y};
    return YES;
}

BOOL CGPathRefSerializer::deserializeMoveElement() {
    if (!deserializerCanAcceptType('M')) return NO;
    CGPoint p;
    if (!deserializerExpectPoint(&p)) return NO;
    CGPathMoveToPoint(deserializedPath_, nullptr, p.x, p.y);
    return YES;
}

BOOL CGPathRefSerializer::deserializeLineElement() {
    // In "MZ" the move consumes its letter and fails on the point, leaving the cursor at Z.
    // Without the error test the close reader would accept that Z and hide the fault.
    if (error_ || !deserializerCanAcceptType('L')) return NO;
    CGPoint p;
    if (!deserializerExpectPoint(&p)) return NO;
    CGPathAddLineToPoint(deserializedPath_, nullptr, p.x, p.y);
    return YES;
}

BOOL CGPathRefSerializer::deserializeQuadraticCurveElement() {
    if (error_ || !deserializerCanAcceptType('Q')) return NO;
    CGPoint c, p;
    // Points come as control point, then end point. Both are read before the path is touched, so a
    // broken curve adds nothing to it.
    if (!deserializerExpectPoint(&c) || !deserializerExpectPoint(&p)) return NO;
    CGPathAddQuadCurveToPoint(deserializedPath_, nullptr, c.x, c.y, p.x, p.y);
    return YES;
}

BOOL CGPathRefSerializer::deserializeCubicCurveElement() {
    if (error_ || !deserializerCanAcceptType('C')) return NO;
    CGPoint c1, c2, p;
    if (!deserializerExpectPoint(&c1) || !deserializerExpectPoint(&c2) || !deserializerExpectPoint(&p))
        return NO;
    CGPathAddCurveToPoint(deserializedPath_, nullptr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
    return YES;
}

BOOL CGPathRefSerializer::deserializeCloseSubPathElement() {
    if (error_ || !deserializerCanAcceptType('Z')) return NO;
    CGPathCloseSubpath(deserializedPath_);
    return YES;
}

// For "M1 2X" the cursor stops at byte 4 and the message ends in "[4: X]". The whole unread rest
// is quoted, and it is empty when the data ran out.
Ref<NSError> CGPathRefSerializer::deserializationWalkerErrorWithMsg(const std::string &noun) const {
    const size_t at = cursor_ - start_;
    std::string rest;
    if (data_ && cursor_ < end_)
        rest.assign(reinterpret_cast<const char *>(data_->bytes()) + cursor_, end_ - cursor_);
    const std::string description =
        "Invalid data " + noun + " [" + std::to_string(unsigned(at)) + ": " + rest + "]";
    Ref<NSDictionary> info = NSDictionary::dictionaryWithPairs(
        {{NSLocalizedDescriptionKey, NSString::fromUTF8(description)},
         {CGPathSerializationIndexErrorKey, NSNumber::numberWithUnsignedInteger(at)}});
    return NSError::errorWithDomain_code_userInfo(CGPathSerializationErrorDomain, 0, info);
}
