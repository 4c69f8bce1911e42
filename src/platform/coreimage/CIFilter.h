// Core Image's filter: a named recipe with typed inputs set by key-value
// coding, whose `outputImage` is a new CIImage built from a snapshot of the
// inputs taken at that call. Every filter this player knows is one entry of
// the filter library (CIFilterLibrary.cpp): its name, categories, inputs
// with their kinds and defaults, and the function that makes its output.
//
// Inputs are checked when set: a key the filter does not have raises
// NSUnknownKeyException, a value of the wrong kind (or a number that is not
// finite) NSInvalidArgumentException naming the filter, key and kinds; nil
// puts the default back (an image input then has none, and the output is
// nil). Reading and writing are safe from any thread.
#pragma once

#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pavo::coreimage {

enum class InputKind { image, number, vector, color, transform };

struct InputDefinition {
    const char *key; // "inputRadius"
    InputKind kind;
    std::vector<double> value;           // default: a number, a vector, RGBA; none for images and transforms
    const char *type = "";               // the attribute type ("CIAttributeTypeDistance"), or ""
    double sliderMin = 0, sliderMax = 0; // shown in the attributes when max > min
};

class FilterInputs;

struct FilterDefinition {
    const char *name;
    const char *displayName;
    std::vector<const char *> categories; // the category constants' texts
    std::vector<InputDefinition> inputs;  // in the platform's order
    Ref<CIImage> (*output)(const FilterInputs &inputs);
};

// Every filter, in the order the library lists them.
const std::vector<FilterDefinition> &filterDefinitions();
const FilterDefinition *filterDefinitionNamed(const std::string &name);

// A snapshot of a filter's inputs, with defaults for what was not set.
class FilterInputs {
  public:
    FilterInputs(const FilterDefinition &definition, std::map<std::string, Ref<NSObject>> values)
        : definition_(definition), values_(std::move(values)) {}
    Ref<CIImage> image(const char *key) const;
    double number(const char *key) const;
    std::vector<double> vector(const char *key) const;
    CGPoint point(const char *key) const;
    CGRect rect(const char *key) const;
    // Straight RGBA.
    std::vector<double> color(const char *key) const;
    CGAffineTransform transform(const char *key) const;

  private:
    const InputDefinition &input(const char *key) const;
    NSObject *value(const char *key) const;
    const FilterDefinition &definition_;
    std::map<std::string, Ref<NSObject>> values_;
};

} // namespace pavo::coreimage

// Category names, as the platform's constants hold them.
inline constexpr const char *kCICategoryBlur = "CICategoryBlur";
inline constexpr const char *kCICategoryColorAdjustment = "CICategoryColorAdjustment";
inline constexpr const char *kCICategoryColorEffect = "CICategoryColorEffect";
inline constexpr const char *kCICategoryCompositeOperation = "CICategoryCompositeOperation";
inline constexpr const char *kCICategoryDistortionEffect = "CICategoryDistortionEffect";
inline constexpr const char *kCICategoryGradient = "CICategoryGradient";
inline constexpr const char *kCICategoryHalftoneEffect = "CICategoryHalftoneEffect";
inline constexpr const char *kCICategoryReduction = "CICategoryReduction";
inline constexpr const char *kCICategorySharpen = "CICategorySharpen";
inline constexpr const char *kCICategoryStylize = "CICategoryStylize";
inline constexpr const char *kCICategoryTileEffect = "CICategoryTileEffect";
inline constexpr const char *kCICategoryTransition = "CICategoryTransition";
inline constexpr const char *kCICategoryGeometryAdjustment = "CICategoryGeometryAdjustment";
inline constexpr const char *kCICategoryGenerator = "CICategoryGenerator";
inline constexpr const char *kCICategoryBuiltIn = "CICategoryBuiltIn";
inline constexpr const char *kCIInputImageKey = "inputImage";
inline constexpr const char *kCIOutputImageKey = "outputImage";

class CIFilter : public NSObject {
    PAVO_OBJC_CLASS(CIFilter, NSObject)
  public:
    CIFilter() = default;
    static void registerClass(pavo::objc::ClassBuilder<CIFilter> &b);

    // A new filter with its defaults set; nil for a name the library lacks.
    static Ref<CIFilter> filterWithName(NSString *name);
    // Names of the filters in the category (every one for kCICategoryBuiltIn).
    static Ref<NSArray> filterNamesInCategory(NSString *category);
    // Names of the filters in all the categories; nil or empty: every filter.
    static Ref<NSArray> filterNamesInCategories(NSArray *categories);

    Ref<NSString> name() const;
    Ref<NSArray> inputKeys() const;
    Ref<NSArray> outputKeys() const;
    // The platform's attribute dictionary: name, display name, categories and
    // one dictionary per input (class, type, default, slider range).
    Ref<NSDictionary> attributes() const;
    void setDefaults();
    // A new image from the inputs as they are now; nil without a needed image.
    Ref<CIImage> outputImage() const;

    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSString> description() const override;

  private:
    const pavo::coreimage::FilterDefinition *definition_ = nullptr; // set once at creation
    mutable std::mutex mutex_;
    std::map<std::string, Ref<NSObject>> values_; // set inputs, under mutex_
};
