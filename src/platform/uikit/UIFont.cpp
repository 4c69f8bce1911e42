/*
 * Turns font requests into immutable `UIFont` values backed by installed faces. Requests by name
 * search the face list held by `Catalogue`, while system fonts ask fontconfig for a match; both
 * paths end in `fontWithFace`, which copies the chosen face into the object. `Catalogue` compares
 * the font generation number on use and drops its list or cached matches when the number has
 * changed. Metrics are not stored: they are asked of the text layer through `textFont`.
 */
#include "platform/uikit/UIFont.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/graphics/CoreText.h"
#include "platform/graphics/PangoText.h"
#include "platform/objc/ClassBuilder.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

PAVO_OBJC_REGISTER(UIFont)

namespace {

// A face plus what the search needs but a finished font does not carry: alternative family names,
// full names and width.
struct CatalogueFace {
    UIFont::Face face;
    std::vector<std::string> families; // every family name fontconfig gives, the first one first
    std::vector<std::string> fullNames;
    int width = FC_WIDTH_NORMAL;
};

// Compares byte by byte. The size check comes first because `std::equal` is given no end for `b`,
// and the casts keep bytes above 127 from reaching `tolower` as negative values, which it does not
// allow.
bool equalsIgnoringCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// Collects the values at index 0, 1, 2 and so on until fontconfig reports no match. They are
// copied because the text belongs to the pattern, which the callers destroy.
std::vector<std::string> strings(FcPattern *p, const char *object) {
    std::vector<std::string> out;
    FcChar8 *s = nullptr;
    for (int i = 0; FcPatternGetString(p, object, i, &s) == FcResultMatch; ++i)
        out.emplace_back(reinterpret_cast<const char *>(s));
    return out;
}

// Takes the first value as an integer, else as a double cut toward zero. A missing, non-finite or
// otherwise typed value gives the fallback.
int integer(FcPattern *p, const char *object, int fallback) {
    int v = 0;
    if (FcPatternGetInteger(p, object, 0, &v) == FcResultMatch) return v;
    double d = 0;
    if (FcPatternGetDouble(p, object, 0, &d) == FcResultMatch && std::isfinite(d)) return int(d);
    return fallback;
}

bool boolean(FcPattern *p, const char *object) {
    FcBool b = FcFalse;
    return FcPatternGetBool(p, object, 0, &b) == FcResultMatch && b;
}

// A face as fontconfig describes it; none without a file.
std::optional<CatalogueFace> faceOf(FcPattern *p) {
    // The synthesis flags stay false here; `matchNow` sets them afterwards from the match result.
    std::vector<std::string> files = strings(p, FC_FILE);
    if (files.empty()) return std::nullopt;
    CatalogueFace f;
    f.families = strings(p, FC_FAMILY);
    f.fullNames = strings(p, FC_FULLNAME);
    std::vector<std::string> ps = strings(p, FC_POSTSCRIPT_NAME);
    std::vector<std::string> styles = strings(p, FC_STYLE);
    f.face.file = files[0];
    // The first family name becomes the one the font reports; the others stay in `families`, where
    // `lookup` can still find them.
    f.face.familyName = f.families.empty() ? std::string() : f.families[0];
    if (!ps.empty()) {
        f.face.postscriptName = ps[0];
    } else {
        // PostScript names carry no spaces: the family's and the style's words run together.
        std::string name = f.face.familyName + (styles.empty() ? "" : "-" + styles[0]);
        // Family "Noto Sans" with style "Bold Italic" gives "Noto Sans-Bold Italic", then
        // "NotoSans-BoldItalic". With no style, the family alone is used.
        std::erase(name, ' ');
        f.face.postscriptName = name;
    }
    // Missing properties read as regular, roman and normal width, so `distanceFromRegular` adds
    // nothing for them.
    f.face.index = integer(p, FC_INDEX, 0);
    f.face.weight = integer(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    f.face.slant = integer(p, FC_SLANT, FC_SLANT_ROMAN);
    f.width = integer(p, FC_WIDTH, FC_WIDTH_NORMAL);
    return f;
}

// The installed faces of the process's shared fontconfig configuration,
// listed again whenever a font file was registered since the last listing.
// fontconfig is only called under the font lock (CoreText.h).
class Catalogue {
  public:
    static Catalogue &shared() {
        static Catalogue catalogue;
        return catalogue;
    }

    // The mutex is held while `fn` runs, so `fn` must not call back into the catalogue: the mutex
    // is not recursive. It must also return copies, since a later `load` clears the vector it was
    // shown.
    template <class F> auto withFaces(F &&fn) {
        std::lock_guard lock(mutex_);
        load();
        return fn(faces_);
    }

    // fontconfig's best face for a generic family with a weight and a slant,
    // matched once per description until a font file is registered.
    std::optional<UIFont::Face> match(const char *family, int weight, int slant) {
        // Read before the match is made, so that a result is filed under the generation it was
        // started for.
        const uint64_t generation = pavo::graphics::fontGeneration();
        auto key = std::make_tuple(std::string(family), weight, slant);
        {
            // The lock covers just the cache check and is released before `matchNow`. Two threads
            // may therefore match the same description at once; `emplace` then keeps the first
            // result stored.
            std::lock_guard lock(mutex_);
            if (matchedGeneration_ != generation) {
                matched_.clear();
                matchedGeneration_ = generation;
            }
            // Failed matches are cached too, as an empty optional, and are not tried again until
            // the generation changes.
            if (auto it = matched_.find(key); it != matched_.end()) return it->second;
        }
        std::optional<UIFont::Face> out = matchNow(family, weight, slant);
        std::lock_guard lock(mutex_);
        // If another thread has moved the cache on to a different generation meanwhile, the result
        // is still returned but not stored, so an outdated match cannot enter the newer cache.
        if (matchedGeneration_ == generation) matched_.emplace(std::move(key), out);
        return out;
    }

  private:
    std::optional<UIFont::Face> matchNow(const char *family, int weight, int slant) {
        std::optional<UIFont::Face> out;
        pavo::graphics::withFontConfig([&](void *c) {
            auto *config = static_cast<FcConfig *>(c);
            if (!config) return;
            FcPattern *pattern = FcPatternCreate();
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
            FcPatternAddInteger(pattern, FC_WEIGHT, weight);
            FcPatternAddInteger(pattern, FC_SLANT, slant);
            // fontconfig expects both substitutions before a match: the first applies the
            // configuration's rules, such as the families behind a generic name, and the second
            // fills in properties still unset.
            FcConfigSubstitute(config, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            FcPattern *found = FcFontMatch(config, pattern, &result);
            FcPatternDestroy(pattern);
            if (!found) return;
            std::optional<CatalogueFace> f = faceOf(found);
            if (f) {
                // Synthesis is decided during matching, so these flags are read from the matched
                // pattern and not from a plain listing.
                f->face.embolden = boolean(found, FC_EMBOLDEN);
                // The matrix belongs to `found` and must be read before that pattern is destroyed.
                // A horizontal shear of 0.2 marks the face as oblique; a matrix that merely scales
                // has `xy` 0 and does not.
                FcMatrix *m = nullptr;
                // A slant made by shearing an upright face.
                f->face.oblique =
                    FcPatternGetMatrix(found, FC_MATRIX, 0, &m) == FcResultMatch && m && m->xy != 0;
                out = f->face;
            }
            FcPatternDestroy(found);
        });
        return out;
    }

    // Must be called with `mutex_` held, as `withFaces` does.
    void load() {
        uint64_t generation = pavo::graphics::fontGeneration();
        // `generation_` starts at 0, so `loaded_` is needed to tell a catalogue never filled from
        // one filled at generation 0.
        if (loaded_ && generation == generation_) return;
        faces_.clear();
        loaded_ = true;
        // The number was taken before listing, so a file registered during the listing makes the
        // next call list again. Without a configuration the list stays empty until the generation
        // changes.
        generation_ = generation;
        pavo::graphics::withFontConfig([&](void *c) {
            auto *config = static_cast<FcConfig *>(c);
            if (!config) return;
            // An empty pattern selects every font. The object set limits what comes back, so a
            // property that `faceOf` is to read from the list must be named in it.
            FcPattern *all = FcPatternCreate();
            FcObjectSet *objects =
                FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_FILE, FC_INDEX,
                                 FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
            FcFontSet *set = FcFontList(config, all, objects);
            FcObjectSetDestroy(objects);
            FcPatternDestroy(all);
            if (!set) return;
            for (int i = 0; i < set->nfont; ++i)
                if (std::optional<CatalogueFace> f = faceOf(set->fonts[i])) faces_.push_back(std::move(*f));
            FcFontSetDestroy(set);
        });
        // A stable order, whatever order the font directories were scanned in.
        std::sort(faces_.begin(), faces_.end(), [](const CatalogueFace &a, const CatalogueFace &b) {
            // Sorted by file, then by index within the file. `lookup` takes the first face that
            // passes a test, so this order settles which one wins when two share a name.
            return std::tie(a.face.file, a.face.index) < std::tie(b.face.file, b.face.index);
        });
    }

    // Guards the face list, the match cache and the generation each was made for.
    std::mutex mutex_;
    bool loaded_ = false;
    uint64_t generation_ = 0;
    std::vector<CatalogueFace> faces_;
    // Kept apart from `generation_` because `match` can run without the face list ever being
    // loaded.
    uint64_t matchedGeneration_ = 0;
    std::map<std::tuple<std::string, int, int>, std::optional<UIFont::Face>> matched_;
};

// How far a face is from the regular face of its family (lower is nearer).
int distanceFromRegular(const CatalogueFace &f) {
    // Slant outweighs width, and width outweighs weight. With fontconfig's numbers, an upright
    // bold face scores |200 - 80| = 120, an upright condensed one |75 - 100| * 100 = 2500, and an
    // italic at least 10000, so a family without a regular face offers its bold before its italic.
    int slant = f.face.slant == FC_SLANT_ROMAN ? 0 : 10000;
    return slant + std::abs(f.width - FC_WIDTH_NORMAL) * 100 + std::abs(f.face.weight - FC_WEIGHT_REGULAR);
}

std::optional<UIFont::Face> lookup(const std::string &name) {
    if (name.empty()) return std::nullopt;
    return Catalogue::shared().withFaces([&](const std::vector<CatalogueFace> &faces) {
        std::optional<UIFont::Face> out;
        // PostScript names exactly, then ignoring case, then full names.
        const std::function<bool(const CatalogueFace &)> tests[] = {
            [&](const CatalogueFace &f) { return f.face.postscriptName == name; },
            [&](const CatalogueFace &f) { return equalsIgnoringCase(f.face.postscriptName, name); },
            [&](const CatalogueFace &f) {
                return std::any_of(f.fullNames.begin(), f.fullNames.end(),
                                   [&](const std::string &n) { return equalsIgnoringCase(n, name); });
            },
        };
        // Each test runs over the whole list before the next one starts, so an exact match in the
        // last face beats a match ignoring case in the first.
        for (const auto &test : tests) {
            auto it = std::find_if(faces.begin(), faces.end(), test);
            // Returning the assignment to `out` gives this return the same type as the final one,
            // which the lambda's deduced return type requires.
            if (it != faces.end()) return out = it->face;
        }
        // A family name: its most regular face.
        const CatalogueFace *best = nullptr;
        for (const CatalogueFace &f : faces) {
            bool inFamily = std::any_of(f.families.begin(), f.families.end(),
                                        [&](const std::string &n) { return equalsIgnoringCase(n, name); });
            // The strict comparison keeps the earlier face on a tie, so the sort order decides
            // between equally regular faces.
            if (inFamily && (!best || distanceFromRegular(f) < distanceFromRegular(*best))) best = &f;
        }
        if (best) out = best->face;
        return out;
    });
}

// Zero, negative, infinite and NaN sizes all become 14, the system size. Both functions that build
// a font pass their size through here.
CGFloat usableSize(CGFloat size) {
    return std::isfinite(size) && size > 0 ? size : UIFont::systemFontSize();
}

Ref<UIFont> systemVariant(int weight, int slant, CGFloat size) {
    std::optional<UIFont::Face> face = Catalogue::shared().match("sans-serif", weight, slant);
    if (!face) {
        // No font is installed at all: a font that names the generic family and has no file.
        UIFont::Face none;
        none.postscriptName = none.familyName = "sans-serif";
        none.weight = weight;
        none.slant = slant;
        face = none;
    }
    return UIFont::fontWithFace(*face, size);
}

// The set has already dropped duplicates and sorted by byte value, so uppercase ASCII names come
// before lowercase ones.
Ref<NSArray> sortedArray(std::set<std::string> names) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const std::string &n : names)
        out->addObject(NSString::fromUTF8(n));
    return out;
}

} // namespace

namespace {
// Keyed archives hold a font by its name and point size; reading one finds
// that face among the installed ones again.
void encodeFont(NSObject *object, NSKeyedArchiver &a) {
    // The cast is unchecked: this hook must be given a `UIFont`, which is why it is registered
    // under that class name.
    auto *font = static_cast<UIFont *>(object);
    a.encode("UIFontName", font->fontName().get());
    a.encodeDouble("UIFontPointSize", font->pointSize());
}

Ref<NSObject> decodeFont(NSKeyedUnarchiver &u, Class) {
    std::optional<std::string> name = u.decodeText("UIFontName");
    double size = u.decodeDouble("UIFontPointSize");
    Ref<NSString> text = name ? NSString::fromUTF8(*name) : nullptr;
    // A size of 0 passes and then becomes 14 in `fontWithName_size`; a negative or non-finite one
    // fails the record. A face not installed here fails it too, with no other font put in its
    // place.
    Ref<UIFont> font =
        text && std::isfinite(size) && size >= 0 ? UIFont::fontWithName_size(text, size) : nullptr;
    if (!font) u.fail("a font record names no installed face at a usable size");
    return font;
}
} // namespace

void UIFont::registerClass(pavo::objc::ClassBuilder<UIFont> &b) {
    // Done together with class registration, so the class does not become known without its
    // archiving hooks.
    pavo::foundation::registerArchivingHook("UIFont", {encodeFont, decodeFont});
    b.classMethod("fontWithName:size:", &UIFont::fontWithName_size)
        .classMethod("systemFontOfSize:", &UIFont::systemFontOfSize)
        .classMethod("boldSystemFontOfSize:", &UIFont::boldSystemFontOfSize)
        .classMethod("italicSystemFontOfSize:", &UIFont::italicSystemFontOfSize)
        .classMethod("systemFontSize", &UIFont::systemFontSize)
        .classMethod("labelFontSize", &UIFont::labelFontSize)
        .classMethod("familyNames", &UIFont::familyNames)
        .classMethod("fontNamesForFamilyName:", &UIFont::fontNamesForFamilyName)
        .readonlyProperty("fontName", &UIFont::fontName, "N")
        .readonlyProperty("familyName", &UIFont::familyName, "N")
        .readonlyProperty("pointSize", &UIFont::pointSize, "N")
        .readonlyProperty("ascender", &UIFont::ascender, "N")
        .readonlyProperty("descender", &UIFont::descender, "N")
        .readonlyProperty("leading", &UIFont::leading, "N")
        .readonlyProperty("lineHeight", &UIFont::lineHeight, "N")
        .readonlyProperty("capHeight", &UIFont::capHeight, "N")
        .readonlyProperty("xHeight", &UIFont::xHeight, "N")
        .method("fontWithSize:", &UIFont::fontWithSize)
        .exposed("Font", {"fontName", "familyName", "pointSize", "fontWithSize:", "+fontWithName:size:",
                          "+systemFontOfSize:", "+boldSystemFontOfSize:", "+italicSystemFontOfSize:",
                          "+familyNames", "+fontNamesForFamilyName:"});
}

// Fields are written here and in `fontWithSize`, before the object is handed out. A new face field
// has to be copied in both places, or resized fonts lose it.
Ref<UIFont> UIFont::fontWithFace(const Face &face, CGFloat fontSize) {
    Ref<UIFont> f = alloc();
    f->fontName_ = NSString::fromUTF8(face.postscriptName);
    f->familyName_ = NSString::fromUTF8(face.familyName);
    f->file_ = NSString::fromUTF8(face.file);
    f->index_ = face.index;
    f->weight_ = face.weight;
    f->slant_ = face.slant;
    f->embolden_ = face.embolden;
    f->oblique_ = face.oblique;
    f->pointSize_ = usableSize(fontSize);
    return f;
}

// A nil or unknown name gives nil and does not fall back to the system font, so callers have to
// check.
Ref<UIFont> UIFont::fontWithName_size(NSString *fontName, CGFloat fontSize) {
    if (!fontName) return nullptr;
    std::optional<Face> face = lookup(fontName->utf8());
    return face ? fontWithFace(*face, fontSize) : nullptr;
}

Ref<UIFont> UIFont::systemFontOfSize(CGFloat fontSize) {
    return systemVariant(FC_WEIGHT_REGULAR, FC_SLANT_ROMAN, fontSize);
}
// Asks for bold weight. If fontconfig has to thicken a lighter face instead, the result carries
// the synthesis flag.
Ref<UIFont> UIFont::boldSystemFontOfSize(CGFloat fontSize) {
    return systemVariant(FC_WEIGHT_BOLD, FC_SLANT_ROMAN, fontSize);
}
Ref<UIFont> UIFont::italicSystemFontOfSize(CGFloat fontSize) {
    return systemVariant(FC_WEIGHT_REGULAR, FC_SLANT_ITALIC, fontSize);
}

// Lists the first family name of each face, though `lookup` accepts the alternative ones as well.
Ref<NSArray> UIFont::familyNames() {
    return Catalogue::shared().withFaces([](const std::vector<CatalogueFace> &faces) {
        std::set<std::string> names;
        for (const CatalogueFace &f : faces)
            if (!f.face.familyName.empty()) names.insert(f.face.familyName);
        return sortedArray(std::move(names));
    });
}

// Compares against the same first family name that `familyNames` lists, so names taken from there
// find their faces, in either case.
Ref<NSArray> UIFont::fontNamesForFamilyName(NSString *familyName) {
    std::string family = familyName ? familyName->utf8() : std::string();
    return Catalogue::shared().withFaces([&](const std::vector<CatalogueFace> &faces) {
        std::set<std::string> names;
        for (const CatalogueFace &f : faces)
            if (equalsIgnoringCase(f.face.familyName, family)) names.insert(f.face.postscriptName);
        return sortedArray(std::move(names));
    });
}

// The catalogue is not touched here: its next use sees the changed generation and lists the faces
// again.
BOOL UIFont::registerFontFile(NSString *path) {
    if (!path) return NO;
    pavo::graphics::FontFileResult r = pavo::graphics::addFontFile(path->utf8());
    // A file registered before is there for the process: as good as added.
    return r == pavo::graphics::FontFileResult::added || r == pavo::graphics::FontFileResult::alreadyAdded;
}

// File and index pin down the exact face, since family, weight and slant alone could fit several.
// The synthesis flags are not passed on, so metrics do not take them into account.
pavo::graphics::TextFont UIFont::textFont() const {
    pavo::graphics::TextFont f;
    f.family = familyName_->utf8();
    f.weight = weight_;
    f.slant = slant_;
    f.pointSize = pointSize_;
    f.file = file_->utf8();
    f.index = index_;
    return f;
}

// Asks the text layer on each call, and each metric getter comes through here; code that needs
// several values can call this once and keep the result.
pavo::graphics::FontMetrics UIFont::metrics() const {
    return pavo::graphics::fontMetrics(textFont());
}

CGFloat UIFont::ascender() const {
    return metrics().ascender;
}
CGFloat UIFont::descender() const {
    return metrics().descender;
}
CGFloat UIFont::leading() const {
    return metrics().leading;
}
CGFloat UIFont::lineHeight() const {
    return metrics().lineHeight();
}
CGFloat UIFont::capHeight() const {
    return metrics().capHeight;
}
CGFloat UIFont::xHeight() const {
    return metrics().xHeight;
}

// Copies the face instead of searching for its name again. A search would return the plain
// installed face and lose the synthesised bold or slant.
Ref<UIFont> UIFont::fontWithSize(CGFloat fontSize) const {
    Ref<UIFont> f = alloc();
    f->fontName_ = fontName_;
    f->familyName_ = familyName_;
    f->file_ = file_;
    f->index_ = index_;
    f->weight_ = weight_;
    f->slant_ = slant_;
    f->embolden_ = embolden_;
    f->oblique_ = oblique_;
    f->pointSize_ = usableSize(fontSize);
    return f;
}

// The flags matter when the system family has no bold face of its own: regular and bold can then
// share name, file and index and differ in `embolden_` alone.
BOOL UIFont::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const UIFont *>(other);
    return o && o->pointSize_ == pointSize_ && o->fontName_->isEqual(fontName_.get()) &&
           o->file_->isEqual(file_.get()) && o->index_ == index_ && o->embolden_ == embolden_ &&
           o->oblique_ == oblique_;
}

// Uses just two of the values `isEqual` compares, so equal fonts hash alike. Fonts that differ in
// file or flags may collide, which is allowed.
NSUInteger UIFont::hash() const {
    return fontName_->hash() ^ std::hash<double>()(pointSize_);
}

Ref<NSString> UIFont::description() const {
    // Weights from demibold (180) up count as bold, so a medium face (100) reads "normal" unless
    // it was thickened.
    bool bold = weight_ >= FC_WEIGHT_DEMIBOLD || embolden_;
    bool italic = slant_ != FC_SLANT_ROMAN || oblique_;
    char size[64];
    // Two decimals: 12 becomes "12.00". A number too long for the buffer is cut off, not written
    // past its end.
    std::snprintf(size, sizeof size, "%.2f", pointSize_);
    return NSString::fromUTF8(
        "font-family: \"" + familyName_->utf8() + "\"; font-weight: " + (bold ? "bold" : "normal") +
        "; font-style: " + (italic ? "italic" : "normal") + "; font-size: " + size + "pt");
}
