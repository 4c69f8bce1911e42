/*
 * Turns styled text into Pango layouts, measures them, finds their first baseline and draws them
 * through cairo, and reads font metrics from face files with FreeType. Measuring and drawing share
 * one layout routine, so a size measured for a box matches what is later drawn in it. That routine
 * maps fonts, colours, paragraph settings and box limits to Pango, then cuts the result to whole
 * lines. Font map, face descriptions and metrics sit in one process-wide state that is used only
 * inside withFontConfig callbacks, and layouts are also released there.
 */
#include "platform/graphics/PangoText.h"

#include "platform/graphics/CoreText.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace pavo::graphics {
namespace {

// Pango's font map over the shared configuration, and what it was last told.
// Used only under the font lock; lives for the process.
struct PangoState {
    // Null until the first layout asks for it, and again tried later if creation failed.
    PangoFontMap *fontMap = nullptr;
    // The fontGeneration() value the map was last brought up to date with.
    uint64_t generation = 0;
    // Family and stretch of each face file, read once.
    std::map<std::pair<std::string, int>, PangoFontDescription *> faces;
    // Null both before the first attempt and after a failed one; freetypeTried tells the two
    // apart.
    FT_Library freetype = nullptr;
    bool freetypeTried = false;
    // Per-em metrics of each face file.
    std::map<std::pair<std::string, int>, FontMetrics> metrics;
};

PangoState &pangoState() {
    // Allocated once and not deleted, so no destructor runs at exit while text may still be in
    // use.
    static PangoState *s = new PangoState;
    return *s;
}

// Call under the font lock.
PangoFontMap *fontMapLocked(FcConfig *config) {
    PangoState &s = pangoState();
    if (!s.fontMap) {
        // The FreeType backend gives a fontconfig-based map, which the PANGO_FC_FONT_MAP casts
        // below rely on.
        s.fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (!s.fontMap) return nullptr;
        if (config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(s.fontMap), config);
        s.generation = fontGeneration();
    } else if (s.generation != fontGeneration()) {
        // Files were registered: the map drops what it cached of the old font set.
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(s.fontMap));
        s.generation = fontGeneration();
    }
    return s.fontMap;
}

PangoStyle styleOf(int slant) {
    // Tested from the highest slant down: fontconfig has italic at 100 and oblique at 110, so 105
    // counts as italic.
    if (slant >= FC_SLANT_OBLIQUE) return PANGO_STYLE_OBLIQUE;
    if (slant >= FC_SLANT_ITALIC) return PANGO_STYLE_ITALIC;
    return PANGO_STYLE_NORMAL;
}

// A description that names the face's family and width as its file does,
// with the font's weight and slant (fontconfig synthesises what the file
// lacks) at an absolute size in user units.
PangoFontDescription *describe(const TextFont &font) {
    // The caller owns the returned description and must free it.
    PangoState &s = pangoState();
    PangoFontDescription *d = nullptr;
    if (!font.file.empty()) {
        auto key = std::make_pair(font.file, font.index);
        auto it = s.faces.find(key);
        if (it == s.faces.end()) {
            PangoFontDescription *found = nullptr;
            int count = 0;
            FcPattern *p = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(font.file.c_str()),
                                           unsigned(font.index), nullptr, &count);
            if (p) {
                found = pango_fc_font_description_from_pattern(p, FALSE);
                FcPatternDestroy(p);
            }
            // A failed query is stored as null too, so an unreadable file is not parsed again and
            // the family name is used instead.
            it = s.faces.emplace(key, found).first;
        }
        // A copy, because the weight, style and size set below must not leak into the cached
        // entry.
        if (it->second) d = pango_font_description_copy(it->second);
    }
    if (!d) {
        d = pango_font_description_new();
        pango_font_description_set_family(d, font.family.empty() ? "sans-serif" : font.family.c_str());
    } else if (!font.family.empty()) {
        // A family given by the caller replaces the one read from the file; the file's width
        // stays.
        pango_font_description_set_family(d, font.family.c_str());
    }
    // Pango weights follow the OpenType scale, not fontconfig's: regular 80 becomes 400 and bold
    // 200 becomes 700.
    pango_font_description_set_weight(d, PangoWeight(int(FcWeightToOpenTypeDouble(font.weight))));
    pango_font_description_set_style(d, styleOf(font.slant));
    // fontMetrics uses the same fallback of 12, so metrics and layout agree on a bad size.
    double size = std::isfinite(font.pointSize) && font.pointSize > 0 ? font.pointSize : 12;
    // Pango sizes are integers in 1/1024 units, so 12 becomes 12288; an absolute size is not
    // scaled by the resolution.
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    return d;
}

// Maps 0..1 to Pango's 16-bit range: 0.5 gives 32768, 1.7 gives 65535. NaN and both infinities
// become 0 before the clamp.
guint16 channel(double v) {
    if (!std::isfinite(v)) v = 0;
    return guint16(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

struct RGBA {
    double r = 0, g = 0, b = 0, a = 1;
};

RGBA rgbaOf(const CGColorComponents &c) {
    RGBA out;
    out.a = c.alpha();
    if (c.model == kCGColorSpaceModelRGB && c.numberOfComponents >= 4) {
        out.r = c.components[0], out.g = c.components[1], out.b = c.components[2];
    } else if (c.model == kCGColorSpaceModelMonochrome && c.numberOfComponents >= 2) {
        out.r = out.g = out.b = c.components[0];
    } else if (c.model == kCGColorSpaceModelCMYK && c.numberOfComponents >= 5) {
        double k = c.components[3];
        out.r = (1 - c.components[0]) * (1 - k);
        out.g = (1 - c.components[1]) * (1 - k);
        out.b = (1 - c.components[2]) * (1 - k);
    }
    return out;
}

// Start and end are byte offsets into the UTF-8 text, end exclusive. The list takes ownership of
// the attribute, so callers do not free it.
void insert(PangoAttrList *list, PangoAttribute *a, size_t start, size_t end) {
    a->start_index = guint(start);
    a->end_index = guint(end);
    pango_attr_list_insert(list, a);
}

PangoUnderline underlineOf(int style) {
    // Only the low four bits choose the line; a style with just higher bits set, such as 0x100,
    // draws none.
    switch (style & 0x0F) {
    case 0: return PANGO_UNDERLINE_NONE;
    case 0x09: return PANGO_UNDERLINE_DOUBLE;
    default: return PANGO_UNDERLINE_SINGLE;
    }
}

using LayoutPtr = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// The layout stays null when there is no font map, so callers check it before using the other
// fields.
struct Built {
    LayoutPtr layout{nullptr, g_object_unref};
    double visibleHeight = 0; // of the lines the box's height leaves in
    double shiftX = 0;        // where unwrapped (clipped) lines are aligned in the box by moving the layout
    double width = 0, height = 0;
};

bool truncating(TextBreak b) {
    return b == TextBreak::truncateHead || b == TextBreak::truncateTail || b == TextBreak::truncateMiddle;
}

// Lays the block out on a context with identity matrix; call under the font lock.
Built build(FcConfig *config, const TextBlock &block, const TextBox &box, cairo_t *cr) {
    Built out;
    PangoFontMap *map = fontMapLocked(config);
    if (!map) return out;
    PangoContext *context = pango_font_map_create_context(map);
    cairo_font_options_t *options = cairo_font_options_create();
    // Hinting is off so that glyph shapes and advances scale evenly instead of snapping to pixels.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    if (cr) pango_cairo_update_context(cr, context);
    // Options set here win over those of the target surface, so measuring without a cairo context
    // and drawing with one use the same hinting.
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 72);
    pango_context_set_round_glyph_positions(context, FALSE);
    out.layout.reset(pango_layout_new(context));
    // The layout holds its own reference to the context.
    g_object_unref(context);
    PangoLayout *layout = out.layout.get();

    // Pango refuses text that is not UTF-8; invalid bytes become U+FFFD first.
    const std::string &text = block.text;
    std::string valid;
    const char *use = text.c_str();
    // With an explicit length, an embedded NUL counts as invalid as well.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        gchar *fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
        valid = fixed;
        g_free(fixed);
        use = valid.c_str();
    }
    size_t length = use == text.c_str() ? text.size() : valid.size();
    pango_layout_set_text(layout, use, int(length));

    // The first run's font also serves text that no run covers, and gives an empty block its line
    // height.
    TextFont base = block.runs.empty() ? TextFont{} : block.runs.front().font;
    PangoFontDescription *baseDesc = describe(base);
    pango_layout_set_font_description(layout, baseDesc);
    pango_font_description_free(baseDesc);

    PangoAttrList *attrs = pango_attr_list_new();
    for (const TextRun &run : block.runs) {
        // Runs are cut to the text: start 3 and length 10 in 5 bytes covers 3 to 5. One that lies
        // wholly past the end is skipped.
        size_t start = std::min(run.start, length), end = std::min(run.start + run.length, length);
        if (start >= end) continue;
        PangoFontDescription *d = describe(run.font);
        insert(attrs, pango_attr_font_desc_new(d), start, end);
        // The attribute made its own copy.
        pango_font_description_free(d);
        // Without a foreground the run takes the cairo source colour, which drawText sets to
        // opaque black.
        if (run.foreground) {
            RGBA c = rgbaOf(*run.foreground);
            insert(attrs, pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
            // Pango reads alpha 0 as "not set" and would paint opaque, so fully transparent text
            // gets 1 of 65535.
            insert(attrs, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.a))), start, end);
        }
        if (run.background) {
            RGBA c = rgbaOf(*run.background);
            if (c.a > 0) {
                insert(attrs, pango_attr_background_new(channel(c.r), channel(c.g), channel(c.b)), start,
                       end);
                insert(attrs, pango_attr_background_alpha_new(std::max<guint16>(1, channel(c.a))), start,
                       end);
            }
        }
        if (run.kern != 0 && std::isfinite(run.kern))
            insert(attrs, pango_attr_letter_spacing_new(int(std::lround(run.kern * PANGO_SCALE))), start,
                   end);
        if (run.underline) insert(attrs, pango_attr_underline_new(underlineOf(run.underline)), start, end);
        if (run.strikethrough) insert(attrs, pango_attr_strikethrough_new(TRUE), start, end);
    }
    const TextParagraph &para = block.paragraph;
    if (para.lineHeightMultiple > 0 && std::isfinite(para.lineHeightMultiple))
        insert(attrs, pango_attr_line_height_new(para.lineHeightMultiple), 0, length);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    switch (para.alignment) {
    case TextAlignment::center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case TextAlignment::right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    case TextAlignment::justified: pango_layout_set_justify(layout, TRUE); break;
    default: break;
    }
    // Natural alignment follows the paragraph's direction; the others are absolute.
    pango_layout_set_auto_dir(layout, para.alignment == TextAlignment::natural ||
                                          para.alignment == TextAlignment::justified);
    if (std::isfinite(para.lineSpacing) && para.lineSpacing > 0)
        pango_layout_set_spacing(layout, int(std::lround(para.lineSpacing * PANGO_SCALE)));
    if (std::isfinite(para.firstLineHeadIndent) && para.firstLineHeadIndent != 0)
        pango_layout_set_indent(layout, int(std::lround(para.firstLineHeadIndent * PANGO_SCALE)));

    // A missing, non-finite or negative side counts as no limit on that side.
    bool hasWidth = box.width && std::isfinite(*box.width) && *box.width >= 0;
    bool hasHeight = box.height && std::isfinite(*box.height) && *box.height >= 0;
    if (hasWidth && para.lineBreak != TextBreak::clip) {
        // A width of 200 becomes 204800. The cap keeps huge boxes within int, at about a million
        // units. Clipped text gets no width, so its lines break only at line breaks in the text.
        pango_layout_set_width(layout, int(std::min(*box.width * PANGO_SCALE, double(INT32_MAX / 2))));
        pango_layout_set_wrap(layout,
                              para.lineBreak == TextBreak::charWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        if (truncating(para.lineBreak)) {
            pango_layout_set_ellipsize(layout,
                                       para.lineBreak == TextBreak::truncateHead     ? PANGO_ELLIPSIZE_START
                                       : para.lineBreak == TextBreak::truncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                     : PANGO_ELLIPSIZE_END);
            // Wrapped lines up to the box's height, the last one ellipsised; one line each without a height.
            pango_layout_set_height(
                layout, hasHeight ? int(std::min(*box.height * PANGO_SCALE, double(INT32_MAX / 2))) : -1);
        }
    }

    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    out.width = double(logical.width) / PANGO_SCALE;
    if (hasWidth && para.lineBreak == TextBreak::clip) {
        // Pango aligns only within a width it wraps in; clipped lines are placed as a block.
        double room = *box.width - out.width;
        // Room is negative when the text is wider than the box: 140 in 100 gives -40, so centred
        // text moves by -20 and overflows equally on both sides.
        if (para.alignment == TextAlignment::center)
            out.shiftX = room / 2;
        else if (para.alignment == TextAlignment::right)
            out.shiftX = room;
    }
    out.height = double(logical.height) / PANGO_SCALE;
    out.visibleHeight = out.height;
    if (hasHeight && out.height > *box.height) {
        // Only whole lines that fit; the first line at least, clipped.
        double bottom = 0;
        PangoLayoutIter *it = pango_layout_get_iter(layout);
        do {
            PangoRectangle line{};
            pango_layout_iter_get_line_extents(it, nullptr, &line);
            double lineBottom = double(line.y + line.height) / PANGO_SCALE;
            // With lines of 20 and a height of 50, the bottoms are 20, 40 and 60; the loop stops
            // at 60 and keeps 40. The small tolerance stops rounding from dropping a line that
            // just fits, and `bottom > 0` lets the first line through.
            if (lineBottom > *box.height + 1e-6 && bottom > 0) break;
            bottom = lineBottom;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        // For a first line of 20 in a height of 15, only 15 is shown while the reported height is
        // 20.
        out.visibleHeight = std::min(bottom, *box.height);
        out.height = bottom;
    }
    return out;
}

FT_Library freetypeLocked() {
    PangoState &s = pangoState();
    if (!s.freetypeTried) {
        // One initialisation attempt per process; a failure is remembered and later calls return
        // null.
        s.freetypeTried = true;
        if (FT_Init_FreeType(&s.freetype) != 0) s.freetype = nullptr;
    }
    return s.freetype;
}

// Top of a glyph's outline in font units; 0 when the face has no such glyph.
double glyphTop(FT_Face face, FT_ULong character) {
    FT_UInt glyph = FT_Get_Char_Index(face, character);
    // Index 0 means the face lacks the character. FT_LOAD_NO_SCALE keeps the result in font units,
    // so callers divide by the em.
    if (!glyph || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return 0;
    return double(face->glyph->metrics.horiBearingY);
}

// Metrics of one em, read from the file; nullopt when it cannot be read.
std::optional<FontMetrics> perEm(const std::string &file, int index) {
    FT_Library lib = freetypeLocked();
    if (!lib || file.empty()) return std::nullopt;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.c_str(), index, &face) != 0 || !face) return std::nullopt;
    std::optional<FontMetrics> out;
    // Bitmap-only faces have no em to divide by and give nullopt.
    if (FT_IS_SCALABLE(face) && face->units_per_EM > 0) {
        double em = face->units_per_EM;
        FontMetrics m;
        m.ascender = face->ascender / em;
        m.descender = face->descender / em;
        // The descender is negative: with em 1000, ascender 800, descender -200 and height 1100,
        // the leading is 0.1.
        m.leading = std::max(0.0, (face->height - (face->ascender - face->descender)) / em);
        auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // Cap height and x-height exist in the OS/2 table only from version 2; FreeType marks an
        // absent table with 0xFFFF.
        if (os2 && os2->version != 0xFFFF && os2->version >= 2) {
            m.capHeight = os2->sCapHeight / em;
            m.xHeight = os2->sxHeight / em;
        }
        // When the table gave no usable height, measure a flat-topped letter instead.
        if (m.capHeight <= 0) m.capHeight = glyphTop(face, 'H') / em;
        if (m.xHeight <= 0) m.xHeight = glyphTop(face, 'x') / em;
        out = m;
    }
    // The OS/2 table belongs to the face, so it must not be read after this; the metrics were
    // copied out.
    FT_Done_Face(face);
    return out;
}

} // namespace

FontMetrics fontMetrics(const TextFont &font) {
    double size = std::isfinite(font.pointSize) && font.pointSize > 0 ? font.pointSize : 12;
    FontMetrics em;
    bool known = false;
    withFontConfig([&](void *) {
        PangoState &s = pangoState();
        auto key = std::make_pair(font.file, font.index);
        auto it = s.metrics.find(key);
        if (it == s.metrics.end()) {
            std::optional<FontMetrics> read = perEm(font.file, font.index);
            // Leaves only the callback, with `known` still false. Nothing is cached, so the next
            // call tries the file again.
            if (!read) return;
            it = s.metrics.emplace(key, *read).first;
        }
        em = it->second;
        known = true;
    });
    if (!known) {
        // No face to read: proportions of a common sans-serif face.
        em.ascender = 0.76, em.descender = -0.24, em.leading = 0, em.capHeight = 0.73, em.xHeight = 0.55;
    }
    // The cache holds values for one em, so one entry serves all sizes; the descender stays
    // negative.
    FontMetrics m;
    m.ascender = em.ascender * size;
    m.descender = em.descender * size;
    m.leading = em.leading * size;
    m.capHeight = em.capHeight * size;
    m.xHeight = em.xHeight * size;
    return m;
}

CGSize measureText(const TextBlock &block, const TextBox &box) {
    CGSize size{0, 0};
    withFontConfig([&](void *config) {
        // The layout is destroyed at the end of the callback, before withFontConfig returns. A
        // null layout leaves the size at zero.
        Built b = build(static_cast<FcConfig *>(config), block, box, nullptr);
        if (b.layout) size = CGSize{b.width, b.height};
    });
    return size;
}

double firstBaseline(const TextBlock &block, const TextBox &box) {
    double baseline = 0;
    withFontConfig([&](void *config) {
        Built b = build(static_cast<FcConfig *>(config), block, box, nullptr);
        // Measured down from the top of the layout, so drawText puts this baseline at origin.y
        // plus the result.
        if (b.layout) baseline = double(pango_layout_get_baseline(b.layout.get())) / PANGO_SCALE;
    });
    return baseline;
}

void drawText(const CGContextRef &context, const TextBlock &block, CGPoint origin, const TextBox &box) {
    if (!context || block.text.empty()) return;
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) return;
    drawWithCairo(context, [&](cairo_t *cr) {
        withFontConfig([&](void *config) {
            cairo_save(cr);
            Built b = build(static_cast<FcConfig *>(config), block, box, cr);
            if (!b.layout) {
                // Balances the save above on this early way out.
                cairo_restore(cr);
                return;
            }
            // Clipping happens only when a height is given, and then covers the width too; with no
            // finite width, 1e7 stands for unlimited. It hides the lines below the last whole one,
            // which the layout still contains.
            if (box.height) {
                double w = box.width && std::isfinite(*box.width) ? std::max(0.0, *box.width) : 1e7;
                cairo_rectangle(cr, origin.x, origin.y, w, std::max(0.0, b.visibleHeight));
                cairo_clip(cr);
            }
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            // Pango puts the layout's top left corner, not its baseline, at the current point.
            cairo_move_to(cr, origin.x + b.shiftX, origin.y);
            pango_cairo_show_layout(cr, b.layout.get());
            // The path is not part of what cairo_save keeps, so the point set by cairo_move_to
            // would otherwise remain for later drawing.
            cairo_new_path(cr);
            cairo_restore(cr);
        });
    });
}

} // namespace pavo::graphics
