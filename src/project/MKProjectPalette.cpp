/*
 * Reads and writes a project's colour sets and reads its favourite colours and gradients. Colour
 * sets are listed and created under the colours root, whose ID is looked up once and then kept;
 * favourites are read directly by object ID. Stored colour values, either text or a favourite's
 * number, become live colours in colorWithColorValue.
 */
#include "project/MKProjectPalette.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectPalette)

void MKProjectPalette::registerClass(pavo::objc::ClassBuilder<MKProjectPalette> &b) {
    b.method("nodeColorsID", &MKProjectPalette::nodeColorsID)
        .method("nodeFavsID", &MKProjectPalette::nodeFavsID)
        .method("availableColorSets", &MKProjectPalette::availableColorSets)
        .method("colorsByColorSetID:", &MKProjectPalette::colorsByColorSetID)
        .method("writeColorSet:withColors:", &MKProjectPalette::writeColorSet_withColors)
        .method("favouriteColorStringWithID:", &MKProjectPalette::favouriteColorStringWithID)
        .method("favouriteGradientWithID:", &MKProjectPalette::favouriteGradientWithID)
        .method("colorWithColorValue:", &MKProjectPalette::colorWithColorValue);
}

namespace {
// The field is the caller's cache, passed by reference. While it holds kMKNoObject each call
// searches again, so a root added later can still be found; once set, the ID is returned without
// asking the project.
MKObjectID rootOfType(const Ref<MKProject> &p, MKObjectID &field, uint32_t type) {
    if (field != kMKNoObject || !p) return field;
    field = p->objectOfType(type);
    return field;
}
} // namespace

MKObjectID MKProjectPalette::nodeColorsID() const {
    return rootOfType(project(), nodeColorsID_, ROOT_COLORS);
}

MKObjectID MKProjectPalette::nodeFavsID() const {
    return rootOfType(project(), nodeFavsID_, ROOT_FAVOURITECOLORS);
}

// Gives an empty array rather than nil when there is no project or colours root.
Ref<NSMutableArray> MKProjectPalette::availableColorSets() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    Ref<MKProject> p = project();
    MKObjectID root = nodeColorsID();
    if (!p || root == kMKNoObject) return out;
    for (MKObjectID child : p->childIDs(root))
        if (p->objectTypeOf(child) == COLOR_SET) out->addObject(NSNumber::numberWithUnsignedInt(child));
    return out;
}

Ref<NSObject> MKProjectPalette::colorsByColorSetID(MKObjectID setID) const {
    Ref<MKProject> p = project();
    return p ? p->property_of("COLORS"_ns, setID) : nullptr;
}

void MKProjectPalette::writeColorSet_withColors(MKObjectID setID, NSArray *colors) {
    Ref<MKProject> p = project();
    if (!p) return;
    // kMKNoObject asks for a new set under the colours root. The new ID is not returned, so the
    // caller has to find it through availableColorSets.
    if (setID == kMKNoObject) {
        MKObjectID root = nodeColorsID();
        if (root == kMKNoObject) return;
        setID = p->addObject_type_to_at_properties(nullptr, COLOR_SET, root, kMKNoObject, nullptr);
        // Without this check a failed creation would go on to write the colours to kMKNoObject.
        if (setID == kMKNoObject) return;
    }
    p->setPropertyForObjectID_key_value(setID, "COLORS"_ns, colors);
}

Ref<NSString> MKProjectPalette::favouriteColorStringWithID(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    return pavo::objc::cast<NSString>(p->property_of("FAVOURITE_COLOR"_ns, objectID));
}

Ref<NSObject> MKProjectPalette::favouriteGradientWithID(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Ref<NSObject> value = p->property_of("FAVOURITE_GRADIENT"_ns, objectID);
    // Only raw data needs decoding; a value of another class, or nil, is returned as it is.
    auto *data = dynamic_cast<NSData *>(value.get());
    if (!data) return value;
    // An archive the property read could not decode (the gradient class not
    // linked in, or a damaged archive) stays nil here.
    return MKProject::decodeNSDataToNSObject(data);
}

Ref<UIColor> MKProjectPalette::colorWithColorValue(NSObject *value) const {
    // Stays kMKNoObject for a colour given as text, which belongs to no favourite.
    MKObjectID tag = kMKNoObject;
    Ref<UIColor> colour;
    if (auto *text = dynamic_cast<NSString *>(value)) {
        colour = UIColor_PAVOKit::colorWithRGBAHexString(text);
    } else if (auto *number = dynamic_cast<NSNumber *>(value)) {
        tag = number->unsignedIntValue();
        // The number is a favourite's object ID: 42 reads the text stored with object 42, and the
        // resulting colour is tagged 42.
        colour = UIColor_PAVOKit::colorWithRGBAHexString(favouriteColorStringWithID(tag).get());
    } else {
        return nullptr;
    }
    // Text that gives no colour leaves nothing to tag, and nil is returned.
    if (colour) pavo::bridge::setObjectIDOf(colour.get(), tag);
    return colour;
}
