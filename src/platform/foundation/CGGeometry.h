// Geometry structs in the platform's layout: CGFloat is double, so their type
// encodings name 'd' members ("{CGPoint=dd}").
#pragma once

#include "platform/objc/types.h"

using CGFloat = double;

// Members start at zero, so a declared point needs no explicit initialiser. Equality, here and in
// the structs below, compares members exactly without tolerance: 0.1 + 0.2 differs from 0.3, and a
// NaN member makes a value unequal to itself.
struct CGPoint {
    CGFloat x = 0, y = 0;
    friend bool operator==(const CGPoint &, const CGPoint &) = default;
};
struct CGSize {
    CGFloat width = 0, height = 0;
    friend bool operator==(const CGSize &, const CGSize &) = default;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
    friend bool operator==(const CGRect &, const CGRect &) = default;
};
// Member order matters, as UIEdgeInsetsMake fills the struct by position.
struct UIEdgeInsets {
    CGFloat top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const UIEdgeInsets &, const UIEdgeInsets &) = default;
};
struct UIOffset {
    CGFloat horizontal = 0, vertical = 0;
    friend bool operator==(const UIOffset &, const UIOffset &) = default;
};
// Both members are unsigned, so signed input has to be checked before it is converted.
struct NSRange {
    NSUInteger location = 0, length = 0;
    friend bool operator==(const NSRange &, const NSRange &) = default;
};
// [a b 0; c d 0; tx ty 1], applied to row vectors.
struct CGAffineTransform {
    // The defaults form the identity, not zeros. A point maps to x' = a*x + c*y + tx and y' = b*x
    // + d*y + ty: with a=2, d=3, tx=10, ty=20 and b=c=0, (1, 1) becomes (12, 23).
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    friend bool operator==(const CGAffineTransform &, const CGAffineTransform &) = default;
};

inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};
inline constexpr CGRect CGRectZero{};
inline constexpr UIEdgeInsets UIEdgeInsetsZero{};
inline constexpr UIOffset UIOffsetZero{};
// Empty braces take the member defaults, here a = d = 1.
inline constexpr CGAffineTransform CGAffineTransformIdentity{};

inline CGPoint CGPointMake(CGFloat x, CGFloat y) {
    return {x, y};
}
inline CGSize CGSizeMake(CGFloat w, CGFloat h) {
    return {w, h};
}
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return {{x, y}, {w, h}};
}
inline UIEdgeInsets UIEdgeInsetsMake(CGFloat t, CGFloat l, CGFloat b, CGFloat r) {
    return {t, l, b, r};
}
inline UIOffset UIOffsetMake(CGFloat h, CGFloat v) {
    return {h, v};
}
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
    return {location, length};
}
inline CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx,
                                               CGFloat ty) {
    return {a, b, c, d, tx, ty};
}
