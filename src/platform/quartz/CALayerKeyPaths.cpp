/*
 * Reads and writes layer properties named by key path text, and does the arithmetic on the values
 * found there. A path is looked up in a fixed table first; if it is not there, it may name one
 * part of a transform, which is taken from the matrix by decomposition and put back by
 * composition. Values travel as a LayerValue whose kind says how many of its numbers count, and
 * the arithmetic relies on that count. Conversions to and from boxed objects use the same kinds,
 * so the table, the field switches and the kind helpers must agree.
 */
#include "platform/quartz/CALayerKeyPaths.h"

#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAValueBoxes.h"

#include <algorithm>
#include <cmath>

namespace pavo::quartz {

namespace {

using M = std::array<double, 16>;

// Lays the matrix out row by row, so row r starts at index r * 4 and the translation sits at 12,
// 13 and 14. fromArray, decomposeTransform and composeTransform depend on this order.
M toArray(const CATransform3D &t) {
    return {t.m11, t.m12, t.m13, t.m14, t.m21, t.m22, t.m23, t.m24,
            t.m31, t.m32, t.m33, t.m34, t.m41, t.m42, t.m43, t.m44};
}
CATransform3D fromArray(const M &m) {
    CATransform3D t;
    t.m11 = m[0], t.m12 = m[1], t.m13 = m[2], t.m14 = m[3];
    t.m21 = m[4], t.m22 = m[5], t.m23 = m[6], t.m24 = m[7];
    t.m31 = m[8], t.m32 = m[9], t.m33 = m[10], t.m34 = m[11];
    t.m41 = m[12], t.m42 = m[13], t.m43 = m[14], t.m44 = m[15];
    return t;
}

// A part of a transform named after "transform." or "sublayerTransform.":
// which part (0 rotation, 1 scale, 2 translation) and axis (0 x, 1 y, 2 z,
// 3 the part as a whole: z for rotation, all axes for scale, x and y for
// translation).
struct TransformPart {
    // Stays at -1 when no name matched, which is what splitTransformPath tests.
    int part = -1;
    int axis = 3;
};
// Parses the text after the prefix. "rotation" gives part 0 with axis 3, "rotation.z" gives part 0
// with axis 2, and "rotationz" or "scale.w" give no part at all.
TransformPart transformPart(std::string_view rest) {
    TransformPart p;
    // Matches the name, then accepts only an empty tail or one exact axis suffix. p is written
    // only on success, so a failed attempt leaves nothing behind for the next.
    auto take = [&](std::string_view name, int part) {
        if (rest.substr(0, name.size()) != name) return false;
        std::string_view tail = rest.substr(name.size());
        if (tail.empty()) {
            p = {part, 3};
            return true;
        }
        if (tail == ".x")
            p = {part, 0};
        else if (tail == ".y")
            p = {part, 1};
        else if (tail == ".z")
            p = {part, 2};
        else
            return false;
        return true;
    };
    if (take("rotation", 0) || take("scale", 1) || take("translation", 2)) return p;
    return {};
}

// Each value but None needs a row in kEntries and a case in both readField and writeField.
enum class Field {
    None,
    Bounds,
    BoundsOrigin,
    BoundsSize,
    BoundsX,
    BoundsY,
    BoundsW,
    BoundsH,
    Position,
    PositionX,
    PositionY,
    Anchor,
    AnchorX,
    AnchorY,
    Z,
    Transform,
    SublayerTransform,
    Opacity,
    CornerRadius,
    BorderWidth,
    ShadowOpacity,
    ShadowRadius,
    ShadowOffset,
    ShadowOffsetW,
    ShadowOffsetH,
    Background,
    BorderColor,
    ShadowColor,
    Hidden,
    DoubleSided,
    MasksToBounds,
    Contents,
    ContentsRect,
    ContentsRectX,
    ContentsRectY,
    ContentsRectW,
    ContentsRectH,
    ShadowPath,
};

// The kind is a promise: readField must produce it for this field, and writeLayerValue refuses a
// value of another kind.
struct Entry {
    std::string_view name;
    Field field;
    ValueKind kind;
};
// Names are compared whole, so the order of rows does not matter and "bounds" cannot catch
// "bounds.size". Parts of a transform are left out, since they have to be computed.
constexpr Entry kEntries[] = {
    {"bounds", Field::Bounds, ValueKind::Rect},
    {"bounds.origin", Field::BoundsOrigin, ValueKind::Point},
    {"bounds.size", Field::BoundsSize, ValueKind::Size},
    {"bounds.origin.x", Field::BoundsX, ValueKind::Number},
    {"bounds.origin.y", Field::BoundsY, ValueKind::Number},
    {"bounds.size.width", Field::BoundsW, ValueKind::Number},
    {"bounds.size.height", Field::BoundsH, ValueKind::Number},
    {"position", Field::Position, ValueKind::Point},
    {"position.x", Field::PositionX, ValueKind::Number},
    {"position.y", Field::PositionY, ValueKind::Number},
    {"anchorPoint", Field::Anchor, ValueKind::Point},
    {"anchorPoint.x", Field::AnchorX, ValueKind::Number},
    {"anchorPoint.y", Field::AnchorY, ValueKind::Number},
    {"zPosition", Field::Z, ValueKind::Number},
    {"transform", Field::Transform, ValueKind::Transform},
    {"sublayerTransform", Field::SublayerTransform, ValueKind::Transform},
    {"opacity", Field::Opacity, ValueKind::Number},
    {"cornerRadius", Field::CornerRadius, ValueKind::Number},
    {"borderWidth", Field::BorderWidth, ValueKind::Number},
    {"shadowOpacity", Field::ShadowOpacity, ValueKind::Number},
    {"shadowRadius", Field::ShadowRadius, ValueKind::Number},
    {"shadowOffset", Field::ShadowOffset, ValueKind::Size},
    {"shadowOffset.width", Field::ShadowOffsetW, ValueKind::Number},
    {"shadowOffset.height", Field::ShadowOffsetH, ValueKind::Number},
    {"backgroundColor", Field::Background, ValueKind::Color},
    {"borderColor", Field::BorderColor, ValueKind::Color},
    {"shadowColor", Field::ShadowColor, ValueKind::Color},
    {"hidden", Field::Hidden, ValueKind::Bool},
    {"doubleSided", Field::DoubleSided, ValueKind::Bool},
    {"masksToBounds", Field::MasksToBounds, ValueKind::Bool},
    {"contents", Field::Contents, ValueKind::Image},
    {"contentsRect", Field::ContentsRect, ValueKind::Rect},
    {"contentsRect.origin.x", Field::ContentsRectX, ValueKind::Number},
    {"contentsRect.origin.y", Field::ContentsRectY, ValueKind::Number},
    {"contentsRect.size.width", Field::ContentsRectW, ValueKind::Number},
    {"contentsRect.size.height", Field::ContentsRectH, ValueKind::Number},
    {"shadowPath", Field::ShadowPath, ValueKind::Path},
};

// The pointer refers to the static table, so it stays valid and must not be freed. Null means the
// path is no plain property.
const Entry *entryFor(std::string_view keyPath) {
    for (const Entry &e : kEntries)
        if (e.name == keyPath) return &e;
    return nullptr;
}

// "transform.rotation.z" → the transform field and the part.
bool splitTransformPath(std::string_view keyPath, Field &field, TransformPart &part) {
    // The dot belongs to the prefix, so bare "transform" is left to the table. The field is set
    // even when the part is unknown, so callers may use it only after a true result.
    for (auto [prefix, f] : {std::pair<std::string_view, Field>{"transform.", Field::Transform},
                             {"sublayerTransform.", Field::SublayerTransform}}) {
        if (keyPath.substr(0, prefix.size()) != prefix) continue;
        part = transformPart(keyPath.substr(prefix.size()));
        field = f;
        return part.part >= 0;
    }
    return false;
}

LayerValue number(double d) {
    LayerValue v;
    v.kind = ValueKind::Number;
    v.v[0] = d;
    return v;
}
LayerValue boolean(bool b) {
    LayerValue v;
    v.kind = ValueKind::Bool;
    v.v[0] = b ? 1 : 0;
    return v;
}
LayerValue pair(ValueKind kind, double a, double b) {
    LayerValue v;
    v.kind = kind;
    v.v[0] = a, v.v[1] = b;
    return v;
}
LayerValue rect(CGRect r) {
    LayerValue v;
    v.kind = ValueKind::Rect;
    v.v[0] = r.origin.x, v.v[1] = r.origin.y, v.v[2] = r.size.width, v.v[3] = r.size.height;
    return v;
}
// Stored as RGBA whatever form the colour had, so that two colours can be blended number by
// number. An absent colour is told apart by hasColor, not by its components.
LayerValue color(const std::optional<CGColorComponents> &c) {
    LayerValue v;
    v.kind = ValueKind::Color;
    v.hasColor = c.has_value();
    if (c) {
        auto rgba = pavo::graphics::toRGBA(*c);
        v.v[0] = rgba.r, v.v[1] = rgba.g, v.v[2] = rgba.b, v.v[3] = rgba.a;
    }
    return v;
}
std::optional<CGColorComponents> colorOf(const LayerValue &v) {
    if (!v.hasColor) return std::nullopt;
    // Blending past the ends or adding values can push a component out of range; 1.2 becomes 1 and
    // -0.1 becomes 0 before a colour is made.
    auto c = [&](int i) { return std::clamp(v.v[size_t(i)], 0.0, 1.0); };
    return CGColorMakeRGB(c(0), c(1), c(2), c(3));
}
LayerValue transform(const CATransform3D &t) {
    LayerValue v;
    v.kind = ValueKind::Transform;
    v.v = toArray(t);
    return v;
}
CGRect rectOf(const LayerValue &v) {
    return CGRectMake(v.v[0], v.v[1], v.v[2], v.v[3]);
}

// Replaces the whole of out with a value of the kind the table lists. For None it returns false
// and leaves out untouched.
bool readField(const CALayer &l, Field f, LayerValue &out) {
    const CGRect b = l.bounds();
    const CGRect c = l.contentsRect();
    switch (f) {
    case Field::None: return false;
    case Field::Bounds: out = rect(b); break;
    case Field::BoundsOrigin: out = pair(ValueKind::Point, b.origin.x, b.origin.y); break;
    case Field::BoundsSize: out = pair(ValueKind::Size, b.size.width, b.size.height); break;
    case Field::BoundsX: out = number(b.origin.x); break;
    case Field::BoundsY: out = number(b.origin.y); break;
    case Field::BoundsW: out = number(b.size.width); break;
    case Field::BoundsH: out = number(b.size.height); break;
    case Field::Position: out = pair(ValueKind::Point, l.position().x, l.position().y); break;
    case Field::PositionX: out = number(l.position().x); break;
    case Field::PositionY: out = number(l.position().y); break;
    case Field::Anchor: out = pair(ValueKind::Point, l.anchorPoint().x, l.anchorPoint().y); break;
    case Field::AnchorX: out = number(l.anchorPoint().x); break;
    case Field::AnchorY: out = number(l.anchorPoint().y); break;
    case Field::Z: out = number(l.zPosition()); break;
    case Field::Transform: out = transform(l.transform()); break;
    case Field::SublayerTransform: out = transform(l.sublayerTransform()); break;
    case Field::Opacity: out = number(l.opacity()); break;
    case Field::CornerRadius: out = number(l.cornerRadius()); break;
    case Field::BorderWidth: out = number(l.borderWidth()); break;
    case Field::ShadowOpacity: out = number(l.shadowOpacity()); break;
    case Field::ShadowRadius: out = number(l.shadowRadius()); break;
    case Field::ShadowOffset:
        out = pair(ValueKind::Size, l.shadowOffset().width, l.shadowOffset().height);
        break;
    case Field::ShadowOffsetW: out = number(l.shadowOffset().width); break;
    case Field::ShadowOffsetH: out = number(l.shadowOffset().height); break;
    case Field::Background: out = color(l.backgroundColor()); break;
    case Field::BorderColor: out = color(l.borderColor()); break;
    case Field::ShadowColor: out = color(l.shadowColor()); break;
    case Field::Hidden: out = boolean(l.isHidden()); break;
    case Field::DoubleSided: out = boolean(l.isDoubleSided()); break;
    case Field::MasksToBounds: out = boolean(l.masksToBounds()); break;
    case Field::Contents:
        // Starts from a blank value so that numbers left in out from an earlier read do not travel
        // along with the image.
        out = LayerValue{};
        out.kind = ValueKind::Image;
        out.image = l.contents();
        break;
    case Field::ContentsRect: out = rect(c); break;
    case Field::ContentsRectX: out = number(c.origin.x); break;
    case Field::ContentsRectY: out = number(c.origin.y); break;
    case Field::ContentsRectW: out = number(c.size.width); break;
    case Field::ContentsRectH: out = number(c.size.height); break;
    case Field::ShadowPath:
        out = LayerValue{};
        out.kind = ValueKind::Path;
        out.path = l.shadowPath();
        break;
    }
    return true;
}

// Checks only the numbers the kind uses. Images and paths use none, so they pass.
bool finiteValue(const LayerValue &v) {
    for (size_t i = 0; i < componentCount(v.kind); ++i)
        if (!std::isfinite(v.v[i])) return false;
    return true;
}

// Trusts that the kind of v suits the field, which the callers settle first. Everything goes
// through the layer's setters, so their effects apply here as well.
bool writeField(CALayer &l, Field f, const LayerValue &v) {
    // Non-finite numbers never reach a layer.
    if (!finiteValue(v)) return false;
    // Copies of the current rectangles, so that a write to one edge can change that number and
    // hand back the rest as it was.
    CGRect b = l.bounds();
    CGRect c = l.contentsRect();
    const double x = v.v[0], y = v.v[1];
    switch (f) {
    case Field::None: return false;
    case Field::Bounds: l.setBounds(rectOf(v)); break;
    case Field::BoundsOrigin: l.setBounds({{x, y}, b.size}); break;
    case Field::BoundsSize: l.setBounds({b.origin, {x, y}}); break;
    case Field::BoundsX: b.origin.x = x, l.setBounds(b); break;
    // A single number is held in v[0] whichever axis it is for, so the y and height fields also
    // take x. The second number, y, is meaningful only for points and sizes.
    case Field::BoundsY: b.origin.y = x, l.setBounds(b); break;
    case Field::BoundsW: b.size.width = x, l.setBounds(b); break;
    case Field::BoundsH: b.size.height = x, l.setBounds(b); break;
    case Field::Position: l.setPosition({x, y}); break;
    case Field::PositionX: l.setPosition({x, l.position().y}); break;
    case Field::PositionY: l.setPosition({l.position().x, x}); break;
    case Field::Anchor: l.setAnchorPoint({x, y}); break;
    case Field::AnchorX: l.setAnchorPoint({x, l.anchorPoint().y}); break;
    case Field::AnchorY: l.setAnchorPoint({l.anchorPoint().x, x}); break;
    case Field::Z: l.setZPosition(x); break;
    case Field::Transform: l.setTransform(fromArray(v.v)); break;
    case Field::SublayerTransform: l.setSublayerTransform(fromArray(v.v)); break;
    case Field::Opacity: l.setOpacity(float(x)); break;
    case Field::CornerRadius: l.setCornerRadius(x); break;
    case Field::BorderWidth: l.setBorderWidth(x); break;
    case Field::ShadowOpacity: l.setShadowOpacity(float(x)); break;
    case Field::ShadowRadius: l.setShadowRadius(x); break;
    case Field::ShadowOffset: l.setShadowOffset({x, y}); break;
    case Field::ShadowOffsetW: l.setShadowOffset({x, l.shadowOffset().height}); break;
    case Field::ShadowOffsetH: l.setShadowOffset({l.shadowOffset().width, x}); break;
    case Field::Background: l.setBackgroundColor(colorOf(v)); break;
    case Field::BorderColor: l.setBorderColor(colorOf(v)); break;
    case Field::ShadowColor: l.setShadowColor(colorOf(v)); break;
    // Flags travel as 0 or 1, and any non-zero number counts as true.
    case Field::Hidden: l.setHidden(x != 0); break;
    case Field::DoubleSided: l.setDoubleSided(x != 0); break;
    case Field::MasksToBounds: l.setMasksToBounds(x != 0); break;
    case Field::Contents: l.setContents(v.image); break;
    case Field::ContentsRect: l.setContentsRect(rectOf(v)); break;
    case Field::ContentsRectX: c.origin.x = x, l.setContentsRect(c); break;
    case Field::ContentsRectY: c.origin.y = x, l.setContentsRect(c); break;
    case Field::ContentsRectW: c.size.width = x, l.setContentsRect(c); break;
    case Field::ContentsRectH: c.size.height = x, l.setContentsRect(c); break;
    case Field::ShadowPath: l.setShadowPath(v.path); break;
    }
    return true;
}

// Axis 3 asks for the part as a whole: rotation answers with z, and scale with the mean, so scales
// of 2, 3 and 4 read as 3. Whole translation needs two numbers, so readLayerValue handles it
// before coming here.
double partValue(const TransformParts &p, TransformPart part) {
    switch (part.part) {
    case 0: return p.rotation[part.axis == 3 ? 2 : part.axis];
    case 1: return part.axis == 3 ? (p.scale[0] + p.scale[1] + p.scale[2]) / 3 : p.scale[part.axis];
    default: return p.translation[part.axis == 3 ? 0 : part.axis];
    }
}

} // namespace

// Says how many leading numbers of a value are in use. Zero for images, paths and None makes the
// loops over components skip them.
size_t componentCount(ValueKind kind) {
    switch (kind) {
    case ValueKind::Number:
    case ValueKind::Bool: return 1;
    case ValueKind::Point:
    case ValueKind::Size: return 2;
    case ValueKind::Rect:
    case ValueKind::Color: return 4;
    case ValueKind::Transform: return 16;
    default: return 0;
    }
}

// Tells kinds that can be mixed number by number from those that can only switch from one value to
// the other.
bool interpolates(ValueKind kind) {
    return kind != ValueKind::Bool && kind != ValueKind::Image && kind != ValueKind::Path &&
           kind != ValueKind::None;
}

// Splits a matrix into scale, then rotation about x, y and z, then translation, the order in which
// composeTransform multiplies them back. The length of each of the first three rows is that axis's
// scale; what remains after dividing by it is the rotation. The perspective column is not looked
// at.
TransformParts decomposeTransform(const M &m) {
    TransformParts p;
    p.translation[0] = m[12], p.translation[1] = m[13], p.translation[2] = m[14];
    double rows[3][3];
    for (int r = 0; r < 3; ++r) {
        double len =
            std::sqrt(m[r * 4] * m[r * 4] + m[r * 4 + 1] * m[r * 4 + 1] + m[r * 4 + 2] * m[r * 4 + 2]);
        p.scale[r] = len;
        // A row of zero length has no direction. It becomes zeros instead of a division by zero,
        // so a layer scaled to nothing still gives finite angles.
        for (int c = 0; c < 3; ++c)
            rows[r][c] = len > 0 ? m[r * 4 + c] / len : 0;
    }
    const double det = rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1]) -
                       rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0]) +
                       rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
    // A negative determinant means the matrix mirrors, which no rotation can do, so the mirroring
    // is put on the x scale. A scale of (1, -1, 1) thus comes back as (-1, 1, 1) with a half turn
    // about z: the same matrix, told in other parts.
    if (det < 0) {
        p.scale[0] = -p.scale[0];
        for (double &v : rows[0])
            v = -v;
    }
    // rows = Rx(a) Ry(b) Rz(c) in row-vector form.
    p.rotation[1] = std::asin(std::clamp(-rows[0][2], -1.0, 1.0));
    // A plain turn by c about z has the first row (cos c, sin c, 0), so atan2 gives c back with
    // its sign. For a quarter turn the row is (0, 1, 0) and the result is pi / 2. Angles come back
    // between -pi and pi, so whole extra turns are not kept.
    p.rotation[2] = std::atan2(rows[0][1], rows[0][0]);
    p.rotation[0] = std::atan2(rows[1][2], rows[2][2]);
    return p;
}

// The order must mirror decomposeTransform: scale first, then x, y and z rotation. Translation
// comes last so that it is neither scaled nor turned. keep is the matrix the parts were taken
// from.
M composeTransform(const TransformParts &p, const M &keep) {
    CATransform3D t = CATransform3DMakeScale(p.scale[0], p.scale[1], p.scale[2]);
    t = CATransform3DConcat(t, CATransform3DMakeRotation(p.rotation[0], 1, 0, 0));
    t = CATransform3DConcat(t, CATransform3DMakeRotation(p.rotation[1], 0, 1, 0));
    t = CATransform3DConcat(t, CATransform3DMakeRotation(p.rotation[2], 0, 0, 1));
    t = CATransform3DConcat(
        t, CATransform3DMakeTranslation(p.translation[0], p.translation[1], p.translation[2]));
    M out = toArray(t);
    // Perspective stays as it was.
    out[3] = keep[3], out[7] = keep[7], out[11] = keep[11], out[15] = keep[15];
    return out;
}

// Tells which kind of value a path takes without needing a layer. All transform parts are single
// numbers except whole translation, which is an x and y pair carried as a Size. None marks an
// unknown path.
ValueKind kindOfKeyPath(std::string_view keyPath) {
    if (const Entry *e = entryFor(keyPath)) return e->kind;
    Field f;
    TransformPart part;
    if (!splitTransformPath(keyPath, f, part)) return ValueKind::None;
    return part.part == 2 && part.axis == 3 ? ValueKind::Size : ValueKind::Number;
}

// Returns false for an unknown path and leaves out as it was. Transform parts are worked out from
// the current matrix on each read, as the layer stores only the matrix.
bool readLayerValue(const CALayer &layer, std::string_view keyPath, LayerValue &out) {
    if (const Entry *e = entryFor(keyPath)) return readField(layer, e->field, out);
    Field f;
    TransformPart part;
    if (!splitTransformPath(keyPath, f, part)) return false;
    LayerValue whole;
    readField(layer, f, whole);
    TransformParts parts = decomposeTransform(whole.v);
    if (part.part == 2 && part.axis == 3)
        out = pair(ValueKind::Size, parts.translation[0], parts.translation[1]);
    else
        out = number(partValue(parts, part));
    return true;
}

// Writing one transform part reads the matrix, splits it, replaces that part and builds the matrix
// again, so the other parts carry over. Two writes to different parts of the same transform
// therefore add up instead of overwriting each other.
bool writeLayerValue(CALayer &layer, std::string_view keyPath, const LayerValue &value) {
    if (const Entry *e = entryFor(keyPath)) {
        if (value.kind != e->kind) return false;
        return writeField(layer, e->field, value);
    }
    Field f;
    TransformPart part;
    if (!splitTransformPath(keyPath, f, part) || !finiteValue(value)) return false;
    LayerValue whole;
    readField(layer, f, whole);
    TransformParts parts = decomposeTransform(whole.v);
    const double x = value.v[0];
    switch (part.part) {
    case 0: parts.rotation[part.axis == 3 ? 2 : part.axis] = x; break;
    case 1:
        // Whole scale sets all three axes alike. Since reading gives their mean, writing back a 3
        // read from scales 2, 3 and 4 makes them 3, 3 and 3.
        if (part.axis == 3)
            parts.scale[0] = parts.scale[1] = parts.scale[2] = x;
        else
            parts.scale[part.axis] = x;
        break;
    default:
        // Whole translation covers x and y only; z keeps its value.
        if (part.axis == 3)
            parts.translation[0] = x, parts.translation[1] = value.v[1];
        else
            parts.translation[part.axis] = x;
        break;
    }
    // The old matrix is passed as keep, so its perspective column survives the rebuild.
    whole.v = composeTransform(parts, whole.v);
    return writeField(layer, f, whole);
}

// Unboxes an object into the wanted kind and returns false if its type does not fit. By then out
// has already been reset, so its former content is gone either way. Null and NSNull are valid for
// colours, images and paths, where they mean none; for other kinds they fail.
bool valueFromObject(const NSObject *object, ValueKind kind, LayerValue &out) {
    out = LayerValue{};
    out.kind = kind;
    if (kind == ValueKind::Number || kind == ValueKind::Bool) {
        // A dynamic_cast of null gives null, so a missing object ends here as a failure as well.
        auto *n = dynamic_cast<const NSNumber *>(object);
        if (!n) return false;
        out.v[0] = kind == ValueKind::Bool ? (n->boolValue() ? 1 : 0) : n->doubleValue();
        return true;
    }
    if (kind == ValueKind::Color) {
        if (!object || object == NSNull::null()) return true; // no colour
        auto *c = dynamic_cast<const CGColorObject *>(object);
        if (!c) return false;
        out = color(c->color());
        return true;
    }
    if (kind == ValueKind::Image) {
        if (!object || object == NSNull::null()) return true;
        auto *i = dynamic_cast<const CGImageObject *>(object);
        if (!i) return false;
        out.image = i->image();
        return true;
    }
    if (kind == ValueKind::Path) {
        if (!object || object == NSNull::null()) return true;
        auto *p = dynamic_cast<const CGPathObject *>(object);
        if (!p) return false;
        out.path = p->path();
        return true;
    }
    if (kind == ValueKind::Transform) {
        // Two boxes can hold a transform: the 3D one, and a plain NSValue with an affine
        // transform, which is widened to 3D. An NSValue holding anything else is refused.
        if (auto *t = dynamic_cast<const CATransform3DValue *>(object)) {
            out.v = toArray(t->CATransform3DValue_());
            return true;
        }
        auto *v = dynamic_cast<const NSValue *>(object);
        if (!v) return false;
        if (auto *a = std::get_if<CGAffineTransform>(&v->value())) {
            out.v = toArray(CATransform3DMakeAffineTransform(*a));
            return true;
        }
        return false;
    }
    auto *v = dynamic_cast<const NSValue *>(object);
    if (!v) return false;
    switch (kind) {
    case ValueKind::Point:
        // The comma expression stores both numbers and then yields true as the result.
        if (auto *p = std::get_if<CGPoint>(&v->value())) return out.v[0] = p->x, out.v[1] = p->y, true;
        return false;
    case ValueKind::Size:
        if (auto *s = std::get_if<CGSize>(&v->value()))
            return out.v[0] = s->width, out.v[1] = s->height, true;
        return false;
    case ValueKind::Rect:
        if (auto *r = std::get_if<CGRect>(&v->value())) return out = rect(*r), true;
        return false;
    default: return false;
    }
}

// The reverse of valueFromObject, using the same box types it accepts. Colours pass through
// colorOf and so are clamped, and a value of kind None becomes NSNull instead of a null pointer.
Ref<NSObject> objectFromValue(const LayerValue &v) {
    switch (v.kind) {
    case ValueKind::Number: return NSNumber::numberWithDouble(v.v[0]);
    case ValueKind::Bool: return NSNumber::numberWithBool(v.v[0] != 0);
    case ValueKind::Point: return NSValue::valueWithCGPoint({v.v[0], v.v[1]});
    case ValueKind::Size: return NSValue::valueWithCGSize({v.v[0], v.v[1]});
    case ValueKind::Rect: return NSValue::valueWithCGRect(rectOf(v));
    case ValueKind::Transform: return CATransform3DValue::valueWithCATransform3D(fromArray(v.v));
    case ValueKind::Color: return CGColorObject::colorWithComponents(colorOf(v));
    case ValueKind::Image: return CGImageObject::objectWithImage(v.image);
    case ValueKind::Path: return CGPathObject::objectWithPath(v.path);
    case ValueKind::None: break;
    }
    return NSNull::null();
}

LayerValue interpolate(const LayerValue &a, const LayerValue &b, double f) {
    if (!interpolates(a.kind) || a.kind != b.kind) return f < 0.5 ? a : b;
    LayerValue out = a;
    if (a.kind == ValueKind::Color) {
        // No colour reads as transparent black in between.
        out.hasColor = a.hasColor || b.hasColor;
        // At or past either end a colour is returned exactly as given, so an end without a colour
        // stays without one. Only strictly in between is hasColor forced on.
        if (f >= 1) return b;
        if (f <= 0) return a;
    }
    for (size_t i = 0; i < componentCount(a.kind); ++i)
        out.v[i] = a.v[i] + (b.v[i] - a.v[i]) * f;
    return out;
}

// Puts b on top of a. If the kinds differ or cannot be added, b simply replaces a.
LayerValue addValues(const LayerValue &a, const LayerValue &b) {
    if (!interpolates(a.kind) || a.kind != b.kind) return b;
    LayerValue out = a;
    if (a.kind == ValueKind::Transform) {
        // Transforms combine by multiplication, a applied first. Scales of 2 and 3 make 6, where
        // adding the entries would make 5 and spoil the bottom right entry, which must stay 1.
        out.v = toArray(CATransform3DConcat(fromArray(a.v), fromArray(b.v)));
        return out;
    }
    for (size_t i = 0; i < componentCount(a.kind); ++i)
        out.v[i] = a.v[i] + b.v[i];
    return out;
}

// Multiplies each number by k, including a colour's alpha. Transforms are returned unchanged,
// since multiplying all entries would not repeat the transform k times.
LayerValue scaleValue(const LayerValue &a, double k) {
    LayerValue out = a;
    if (!interpolates(a.kind) || a.kind == ValueKind::Transform) return out;
    for (size_t i = 0; i < componentCount(a.kind); ++i)
        out.v[i] = a.v[i] * k;
    return out;
}

// Straight-line distance over all components in use: the points (0, 0) and (3, 4) are 5 apart.
// Kinds that differ or cannot be mixed count as 0 apart, so a caller dividing by a total must
// allow for zero.
double distance(const LayerValue &a, const LayerValue &b) {
    if (!interpolates(a.kind) || a.kind != b.kind) return 0;
    double sum = 0;
    for (size_t i = 0; i < componentCount(a.kind); ++i)
        sum += (b.v[i] - a.v[i]) * (b.v[i] - a.v[i]);
    return std::sqrt(sum);
}

} // namespace pavo::quartz
