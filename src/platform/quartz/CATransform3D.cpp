#include "platform/quartz/CATransform3D.h"

#include <cmath>
#include <initializer_list>

namespace {
using M = CGFloat[4][4];

void toArray(const CATransform3D &t, M m) {
    const CGFloat *p = &t.m11;
    for (int i = 0; i < 16; ++i)
        m[i / 4][i % 4] = p[i];
}
CATransform3D fromArray(const M m) {
    CATransform3D t;
    CGFloat *p = &t.m11;
    for (int i = 0; i < 16; ++i)
        p[i] = m[i / 4][i % 4];
    return t;
}
} // namespace

bool CATransform3DIsIdentity(const CATransform3D &t) {
    return t == CATransform3DIdentity;
}

bool CATransform3DEqualToTransform(const CATransform3D &a, const CATransform3D &b) {
    return a == b;
}

CATransform3D CATransform3DMakeTranslation(CGFloat tx, CGFloat ty, CGFloat tz) {
    CATransform3D t;
    t.m41 = tx;
    t.m42 = ty;
    t.m43 = tz;
    return t;
}

CATransform3D CATransform3DMakeScale(CGFloat sx, CGFloat sy, CGFloat sz) {
    CATransform3D t;
    t.m11 = sx;
    t.m22 = sy;
    t.m33 = sz;
    return t;
}

CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
    CGFloat len = std::sqrt(x * x + y * y + z * z);
    if (len == 0 || !std::isfinite(len)) return CATransform3DIdentity;
    x /= len;
    y /= len;
    z /= len;
    // Row-vector form of the rotation about (x, y, z); about z it turns +x
    // towards +y, as CGAffineTransformMakeRotation does.
    CGFloat c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    CATransform3D t;
    t.m11 = c + x * x * k;
    t.m12 = x * y * k + z * s;
    t.m13 = x * z * k - y * s;
    t.m21 = x * y * k - z * s;
    t.m22 = c + y * y * k;
    t.m23 = y * z * k + x * s;
    t.m31 = x * z * k + y * s;
    t.m32 = y * z * k - x * s;
    t.m33 = c + z * z * k;
    return t;
}

CATransform3D CATransform3DConcat(const CATransform3D &a, const CATransform3D &b) {
    M x, y, r;
    toArray(a, x);
    toArray(b, y);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            CGFloat sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += x[i][k] * y[k][j];
            r[i][j] = sum;
        }
    return fromArray(r);
}

CATransform3D CATransform3DTranslate(const CATransform3D &t, CGFloat tx, CGFloat ty, CGFloat tz) {
    return CATransform3DConcat(CATransform3DMakeTranslation(tx, ty, tz), t);
}

CATransform3D CATransform3DScale(const CATransform3D &t, CGFloat sx, CGFloat sy, CGFloat sz) {
    return CATransform3DConcat(CATransform3DMakeScale(sx, sy, sz), t);
}

CATransform3D CATransform3DRotate(const CATransform3D &t, CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
    return CATransform3DConcat(CATransform3DMakeRotation(angle, x, y, z), t);
}

CATransform3D CATransform3DInvert(const CATransform3D &t) {
    // Gauss-Jordan with partial pivoting.
    M a, inv;
    toArray(t, a);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            inv[i][j] = i == j ? 1 : 0;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-12) return t;
        if (pivot != col)
            for (int j = 0; j < 4; ++j) {
                std::swap(a[pivot][j], a[col][j]);
                std::swap(inv[pivot][j], inv[col][j]);
            }
        CGFloat d = a[col][col];
        for (int j = 0; j < 4; ++j) {
            a[col][j] /= d;
            inv[col][j] /= d;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            CGFloat f = a[r][col];
            if (f == 0) continue;
            for (int j = 0; j < 4; ++j) {
                a[r][j] -= f * a[col][j];
                inv[r][j] -= f * inv[col][j];
            }
        }
    }
    return fromArray(inv);
}

CATransform3D CATransform3DMakeAffineTransform(CGAffineTransform m) {
    CATransform3D t;
    t.m11 = m.a;
    t.m12 = m.b;
    t.m21 = m.c;
    t.m22 = m.d;
    t.m41 = m.tx;
    t.m42 = m.ty;
    return t;
}

bool CATransform3DIsAffine(const CATransform3D &t) {
    return t.m13 == 0 && t.m14 == 0 && t.m23 == 0 && t.m24 == 0 && t.m31 == 0 && t.m32 == 0 && t.m33 == 1 &&
           t.m34 == 0 && t.m43 == 0 && t.m44 == 1;
}

CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D &t) {
    return {t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}

CGAffineTransform CATransform3DGetProjectedAffineTransform(const CATransform3D &t) {
    if (t.m14 == 0 && t.m24 == 0 && t.m44 == 1) return CATransform3DGetAffineTransform(t);
    const CGFloat w = t.m44;
    if (!(w > 1e-9) || !std::isfinite(w)) return {0, 0, 0, 0, 0, 0};
    // X(x, y) = (x m11 + y m21 + m41) / (x m14 + y m24 + m44), likewise Y; derivatives at (0, 0).
    const CGFloat w2 = w * w;
    CGAffineTransform m{(t.m11 * w - t.m41 * t.m14) / w2,
                        (t.m12 * w - t.m42 * t.m14) / w2,
                        (t.m21 * w - t.m41 * t.m24) / w2,
                        (t.m22 * w - t.m42 * t.m24) / w2,
                        t.m41 / w,
                        t.m42 / w};
    for (CGFloat v : {m.a, m.b, m.c, m.d, m.tx, m.ty})
        if (!std::isfinite(v)) return {0, 0, 0, 0, 0, 0};
    return m;
}
