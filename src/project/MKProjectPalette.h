// The project palette: colour sets (lists of colours, the first one serving
// charts as default series colours) under the colours root, and favourites
// (named colours and gradients that controls refer to by object ID) under the
// favourites root. Colours made from a favourite keep its ID as `objectID`, so
// they can be written back as the reference instead of the value.
#pragma once

#include "project/MKProjectComponent.h"

class UIColor;

class MKProjectPalette : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectPalette, MKProjectComponent)
  public:
    MKProjectPalette() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectPalette> &b);

    // The first object of type 9 / 10; looked up again while none exists,
    // kept once found.
    MKObjectID nodeColorsID() const;
    MKObjectID nodeFavsID() const;

    // IDs (numbers) of the colour sets under the colours root, in child order.
    Ref<NSMutableArray> availableColorSets() const;
    // The set's "COLORS" value, or nil.
    Ref<NSObject> colorsByColorSetID(MKObjectID setID) const;
    // kMKNoObject first adds an unnamed set at the end of the colours root.
    void writeColorSet_withColors(MKObjectID setID, NSArray *colors);

    // The "FAVOURITE_COLOR" text of the object, or nil.
    Ref<NSString> favouriteColorStringWithID(MKObjectID objectID) const;
    // The "FAVOURITE_GRADIENT" archive of the object unarchived (a PAVOGradient), or nil.
    Ref<NSObject> favouriteGradientWithID(MKObjectID objectID) const;
    // Text: the colour of its text form, tagged kMKNoObject. A number: the
    // favourite colour of that ID, tagged with the ID. Anything else: nil.
    Ref<UIColor> colorWithColorValue(NSObject *value) const;

  private:
    mutable MKObjectID nodeColorsID_ = kMKNoObject;
    mutable MKObjectID nodeFavsID_ = kMKNoObject;
};
