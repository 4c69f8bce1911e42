// The platform's font value: one face of an installed font at a point size,
// immutable. Faces come from fontconfig: a name is looked up as a PostScript
// name ("DejaVuSans-Bold"), then as a full name, then as a family name (its
// most regular face); a name fontconfig does not know gives nil, as on the
// platform.
//
// The system font is fontconfig's match for "sans-serif" (its bold and italic
// variants the match with bold weight or italic slant); its `fontName` is the
// matched face's PostScript name and `familyName` the face's family. When the
// match has no face of its own for a variant, fontconfig synthesises it and
// the font says so (`synthesizesBold`, `synthesizesItalic`) for the drawing
// layer.
//
// Lookups run against one process-wide catalogue of the installed faces,
// built on first use under a lock (a documented singleton) from the shared
// fontconfig configuration of graphics/CoreText.h; registering a font file
// there (here or through CTFontManagerRegisterFontsForURL) adds its faces.
//
// Metrics (ascender, descender, leading, lineHeight, capHeight, xHeight) are
// the face's own at the point size: ascender positive, descender negative,
// lineHeight = ascender - descender + leading.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/PangoText.h"
#include "platform/objc/NSObject.h"

class UIFont : public NSObject {
    PAVO_OBJC_CLASS(UIFont, NSObject)
  public:
    UIFont() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIFont> &b);

    // nil for an unknown or empty name. A size that is not a finite number
    // above 0 is replaced by `systemFontSize`.
    static Ref<UIFont> fontWithName_size(NSString *fontName, CGFloat fontSize);
    static Ref<UIFont> systemFontOfSize(CGFloat fontSize);
    static Ref<UIFont> boldSystemFontOfSize(CGFloat fontSize);
    static Ref<UIFont> italicSystemFontOfSize(CGFloat fontSize);
    static CGFloat systemFontSize() { return 14; }
    static CGFloat labelFontSize() { return 17; }

    // Family names of the installed faces, sorted; the PostScript names of a
    // family's faces, sorted (empty for an unknown family).
    static Ref<NSArray> familyNames();
    static Ref<NSArray> fontNamesForFamilyName(NSString *familyName);

    // Adds the faces of a font file for this process (custom fonts of a
    // project); NO when the file is missing or fontconfig reads no face from
    // it. A file registered before answers YES.
    static BOOL registerFontFile(NSString *path);

    // The same face at another size (the size rule of fontWithName:size:).
    Ref<UIFont> fontWithSize(CGFloat fontSize) const;

    Ref<NSString> fontName() const { return fontName_; }
    Ref<NSString> familyName() const { return familyName_; }
    CGFloat pointSize() const { return pointSize_; }
    CGFloat ascender() const;
    CGFloat descender() const;
    CGFloat leading() const;
    CGFloat lineHeight() const;
    CGFloat capHeight() const;
    CGFloat xHeight() const;

    // For drawing: the face's file and index in it, its fontconfig weight and
    // slant (FC_WEIGHT_*, FC_SLANT_*), and what fontconfig would synthesise.
    Ref<NSString> fontFile() const { return file_; }
    int faceIndex() const { return index_; }
    int weight() const { return weight_; }
    int slant() const { return slant_; }
    BOOL synthesizesBold() const { return embolden_; }
    BOOL synthesizesItalic() const { return oblique_; }
    // The face as text layout names it, and its metrics at the size.
    pavo::graphics::TextFont textFont() const;
    pavo::graphics::FontMetrics metrics() const;

    // Equal fonts name the same face at the same size.
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    // font-family: "DejaVu Sans"; font-weight: bold; font-style: normal; font-size: 12.00pt
    Ref<NSString> description() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<UIFont *>(this)); }

    // Internal: the face the catalogue found, at a size (already checked).
    struct Face {
        std::string postscriptName, familyName, file;
        int index = 0, weight = 0, slant = 0;
        bool embolden = false, oblique = false;
    };
    static Ref<UIFont> fontWithFace(const Face &face, CGFloat fontSize);

  private:
    Ref<NSString> fontName_ = NSString::string();
    Ref<NSString> familyName_ = NSString::string();
    Ref<NSString> file_ = NSString::string();
    CGFloat pointSize_ = 0;
    int index_ = 0, weight_ = 0, slant_ = 0;
    bool embolden_ = false, oblique_ = false;
};
