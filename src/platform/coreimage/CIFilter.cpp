/*
 * Makes filters by name from a table of definitions and runs them. A filter is a pointer to its
 * definition and a map of input values, filled with defaults at creation and changed through
 * key-value coding, which checks each value against the input's kind. Asking for the output image
 * copies the map under the mutex and hands the copy to the definition's recipe. The recipe reads
 * it through FilterInputs, which turns objects into plain numbers, points and colours and falls
 * back to the definition's defaults.
 */
#include "platform/coreimage/CIFilter.h"

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(CIFilter)

using pavo::coreimage::FilterDefinition;
using pavo::coreimage::InputDefinition;
using pavo::coreimage::InputKind;

// The inputs are not registered here: they differ from filter to filter, so they are reached
// through the two undefined-key methods below.
void CIFilter::registerClass(pavo::objc::ClassBuilder<CIFilter> &b) {
    b.classMethod("filterWithName:", &CIFilter::filterWithName)
        .classMethod("filterNamesInCategory:", &CIFilter::filterNamesInCategory)
        .classMethod("filterNamesInCategories:", &CIFilter::filterNamesInCategories)
        .readonlyProperty("name", &CIFilter::name)
        .readonlyProperty("inputKeys", &CIFilter::inputKeys)
        .readonlyProperty("outputKeys", &CIFilter::outputKeys)
        .readonlyProperty("attributes", &CIFilter::attributes)
        .readonlyProperty("outputImage", &CIFilter::outputImage)
        .method("setDefaults", &CIFilter::setDefaults);
}

namespace pavo::coreimage {

// The pointer leads into the table itself and filters keep it, so the entries must stay in place
// for as long as a filter lives.
const FilterDefinition *filterDefinitionNamed(const std::string &name) {
    for (const FilterDefinition &d : filterDefinitions())
        if (name == d.name) return &d;
    return nullptr;
}

// Throws instead of returning null, so the readers below use the result unchecked. Keys are
// compared as text, not as pointers.
const InputDefinition &FilterInputs::input(const char *key) const {
    for (const InputDefinition &i : definition_.inputs)
        if (std::string_view(i.key) == key) return i;
    // Only the library's own recipes ask, with their own keys.
    throw std::logic_error(std::string(definition_.name) + " has no input " + key);
}

// Borrowed from the map, which keeps the reference; null when the input has no entry.
NSObject *FilterInputs::value(const char *key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second.get();
}

// Null when no image was set, since an image input has no default; a recipe has to expect that.
Ref<CIImage> FilterInputs::image(const char *key) const {
    return Ref<CIImage>(dynamic_cast<CIImage *>(value(key)));
}

// The definition is consulted only when no number is held, and an empty default counts as 0.
double FilterInputs::number(const char *key) const {
    if (auto *n = dynamic_cast<NSNumber *>(value(key))) return n->doubleValue();
    const InputDefinition &i = input(key);
    return i.value.empty() ? 0 : i.value[0];
}

std::vector<double> FilterInputs::vector(const char *key) const {
    if (auto *v = dynamic_cast<CIVector *>(value(key))) return v->values();
    return input(key).value;
}

CGPoint FilterInputs::point(const char *key) const {
    std::vector<double> v = vector(key);
    // Brings a vector of any length to two numbers: {5} becomes (5, 0) and {1, 2, 3} becomes (1,
    // 2).
    v.resize(2, 0);
    return {v[0], v[1]};
}

CGRect FilterInputs::rect(const char *key) const {
    std::vector<double> v = vector(key);
    v.resize(4, 0);
    return {{v[0], v[1]}, {v[2], v[3]}};
}

std::vector<double> FilterInputs::color(const char *key) const {
    if (auto *c = dynamic_cast<CIColor *>(value(key))) return {c->red(), c->green(), c->blue(), c->alpha()};
    std::vector<double> v = input(key).value;
    // Missing components become 1, so a default of three numbers is an opaque colour: {0, 0, 0}
    // reads as 0, 0, 0, 1. defaultValue pads the same way, and the two must stay alike.
    v.resize(4, 1);
    return v;
}

CGAffineTransform FilterInputs::transform(const char *key) const {
    // The cast cannot tell a transform from another NSValue; this relies on the isTransform check
    // made when the value was set.
    if (auto *v = dynamic_cast<NSValue *>(value(key))) return v->CGAffineTransformValue();
    return CGAffineTransform{1, 0, 0, 1, 0, 0};
}

} // namespace pavo::coreimage

namespace {
// Used both in the attributes and in the text of a refused value. A transform goes by
// NSAffineTransform there, while the object held is an NSValue.
const char *className(InputKind kind) {
    switch (kind) {
    case InputKind::image: return "CIImage";
    case InputKind::number: return "NSNumber";
    case InputKind::vector: return "CIVector";
    case InputKind::color: return "CIColor";
    case InputKind::transform: return "NSAffineTransform";
    }
    return "";
}

// Null for a filter without a definition as well as for an unknown key; the key-value methods then
// turn to NSObject.
const InputDefinition *inputNamed(const FilterDefinition *d, const std::string &key) {
    if (!d) return nullptr;
    for (const InputDefinition &i : d->inputs)
        if (key == i.key) return &i;
    return nullptr;
}

// Null means the input starts without a value, which is so for images. The callers then leave the
// entry out instead of storing a null.
Ref<NSObject> defaultValue(const InputDefinition &i) {
    switch (i.kind) {
    case InputKind::image: return nullptr;
    case InputKind::number: return NSNumber::numberWithDouble(i.value.empty() ? 0 : i.value[0]);
    case InputKind::vector: return CIVector::vectorWithValues(i.value);
    case InputKind::color: {
        std::vector<double> c = i.value;
        c.resize(4, 1);
        return CIColor::colorWithRed_green_blue_alpha(c[0], c[1], c[2], c[3]);
    }
    case InputKind::transform: return NSValue::valueWithCGAffineTransform({1, 0, 0, 1, 0, 0});
    }
    return nullptr;
}

// Goes by the Objective-C type encoding, which begins with the struct's name; numbers are ruled
// out first.
bool isTransform(NSObject *value) {
    auto *v = dynamic_cast<NSValue *>(value);
    return v && !dynamic_cast<NSNumber *>(value) &&
           std::string_view(v->objCType()).starts_with("{CGAffineTransform");
}

// Why the value does not fit the input, or "" when it does.
std::string mismatch(const InputDefinition &i, NSObject *value) {
    // Each answer is a phrase that fits after "takes" in the exception's message. A value of the
    // right class can still be refused, as infinity is for a number input, because NaN or infinity
    // would otherwise reach the recipe's arithmetic.
    switch (i.kind) {
    case InputKind::image:
        if (dynamic_cast<CIImage *>(value)) return "";
        break;
    case InputKind::number:
        if (auto *n = dynamic_cast<NSNumber *>(value)) {
            if (std::isfinite(n->doubleValue())) return "";
            return "a finite number";
        }
        break;
    case InputKind::vector:
        if (auto *v = dynamic_cast<CIVector *>(value)) {
            for (double x : v->values())
                if (!std::isfinite(x)) return "a vector of finite numbers";
            return "";
        }
        break;
    case InputKind::color:
        if (dynamic_cast<CIColor *>(value)) return "";
        break;
    case InputKind::transform:
        if (isTransform(value)) {
            // The static_cast relies on isTransform having just found an NSValue.
            CGAffineTransform t = static_cast<NSValue *>(value)->CGAffineTransformValue();
            for (double x : {t.a, t.b, t.c, t.d, t.tx, t.ty})
                if (!std::isfinite(x)) return "a transform of finite numbers";
            return "";
        }
        break;
    }
    const std::string name = className(i.kind);
    // Picks the article by the first letter: "an NSNumber", but "a CIVector".
    return (name[0] == 'N' ? "an " : "a ") + name;
}

Ref<NSArray> strings(const std::vector<std::string> &texts) {
    std::vector<Ref<NSObject>> out;
    for (const std::string &t : texts)
        out.push_back(NSString::fromUTF8(t));
    return NSArray::arrayWithVector(std::move(out));
}
} // namespace

Ref<CIFilter> CIFilter::filterWithName(NSString *name) {
    const FilterDefinition *d = name ? pavo::coreimage::filterDefinitionNamed(name->utf8()) : nullptr;
    if (!d) return nullptr;
    Ref<CIFilter> filter = alloc();
    // The definition must be in place before setDefaults, which does nothing without one.
    filter->definition_ = d;
    filter->setDefaults();
    return filter;
}

Ref<NSArray> CIFilter::filterNamesInCategory(NSString *category) {
    std::vector<std::string> names;
    const std::string wanted = category ? category->utf8() : "";
    // Every filter belongs to the built-in category, whether or not its definition lists it. Names
    // come in table order.
    for (const FilterDefinition &d : pavo::coreimage::filterDefinitions())
        if (wanted == kCICategoryBuiltIn ||
            std::any_of(d.categories.begin(), d.categories.end(), [&](const char *c) { return wanted == c; }))
            names.push_back(d.name);
    return strings(names);
}

// A filter must be in all the given categories, so one that matches the first of two but not the
// second is left out. With a null or empty array nothing narrows the choice and every name is
// returned.
Ref<NSArray> CIFilter::filterNamesInCategories(NSArray *categories) {
    std::vector<std::string> names;
    for (const FilterDefinition &d : pavo::coreimage::filterDefinitions()) {
        bool all = true;
        for (NSUInteger i = 0; categories && i < categories->count(); ++i) {
            auto *c = dynamic_cast<NSString *>(categories->objectAtIndex(i));
            std::string wanted = c ? c->utf8() : "";
            all = all &&
                  (wanted == kCICategoryBuiltIn || std::any_of(d.categories.begin(), d.categories.end(),
                                                               [&](const char *k) { return wanted == k; }));
        }
        if (all) names.push_back(d.name);
    }
    return strings(names);
}

Ref<NSString> CIFilter::name() const {
    return definition_ ? NSString::fromUTF8(definition_->name) : nullptr;
}

Ref<NSArray> CIFilter::inputKeys() const {
    std::vector<std::string> keys;
    if (definition_)
        for (const InputDefinition &i : definition_->inputs)
            keys.push_back(i.key);
    return strings(keys);
}

Ref<NSArray> CIFilter::outputKeys() const {
    return strings({kCIOutputImageKey});
}

Ref<NSDictionary> CIFilter::attributes() const {
    if (!definition_) return NSDictionary::dictionary();
    std::vector<Ref<NSObject>> keys, values;
    // Keys and values are parallel lists, so each key is added together with its value.
    auto add = [&](const char *key, Ref<NSObject> value) {
        keys.push_back(NSString::fromUTF8(key));
        values.push_back(std::move(value));
    };
    add("CIAttributeFilterName", NSString::fromUTF8(definition_->name));
    add("CIAttributeFilterDisplayName", NSString::fromUTF8(definition_->displayName));
    std::vector<std::string> categories(definition_->categories.begin(), definition_->categories.end());
    // Added to a copy, because the definition is shared by all filters of this name.
    categories.push_back(kCICategoryBuiltIn);
    add("CIAttributeFilterCategories", strings(categories));
    for (const InputDefinition &i : definition_->inputs) {
        std::vector<Ref<NSObject>> ik, iv;
        auto put = [&](const char *key, Ref<NSObject> value) {
            // Skipping both halves keeps the two lists equally long; an image input thus has no
            // default entry.
            if (!value) return;
            ik.push_back(NSString::fromUTF8(key));
            iv.push_back(std::move(value));
        };
        put("CIAttributeClass", NSString::fromUTF8(className(i.kind)));
        if (*i.type) put("CIAttributeType", NSString::fromUTF8(i.type));
        put("CIAttributeDefault", defaultValue(i));
        // Equal bounds mean no slider, so an input with 0 and 0 gets neither entry.
        if (i.sliderMax > i.sliderMin) {
            put("CIAttributeSliderMin", NSNumber::numberWithDouble(i.sliderMin));
            put("CIAttributeSliderMax", NSNumber::numberWithDouble(i.sliderMax));
        }
        add(i.key,
            NSDictionary::dictionaryWithObjects_forKeys(NSArray::arrayWithVector(std::move(iv)).get(),
                                                        NSArray::arrayWithVector(std::move(ik)).get()));
    }
    return NSDictionary::dictionaryWithObjects_forKeys(NSArray::arrayWithVector(std::move(values)).get(),
                                                       NSArray::arrayWithVector(std::move(keys)).get());
}

void CIFilter::setDefaults() {
    if (!definition_) return;
    std::lock_guard lock(mutex_);
    // Clearing first also drops images set earlier, which have no default to overwrite them.
    values_.clear();
    for (const InputDefinition &i : definition_->inputs)
        if (Ref<NSObject> v = defaultValue(i)) values_[i.key] = v;
}

Ref<CIImage> CIFilter::outputImage() const {
    if (!definition_) return nullptr;
    // The recipe runs on a copy, outside the lock: it sees one consistent set of inputs even if
    // another thread sets one meanwhile, and that thread need not wait for it. The copied
    // references keep the objects alive.
    std::map<std::string, Ref<NSObject>> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = values_;
    }
    return definition_->output(pavo::coreimage::FilterInputs(*definition_, std::move(snapshot)));
}

Ref<NSObject> CIFilter::valueForUndefinedKey(NSString *key) {
    const InputDefinition *i = inputNamed(definition_, key ? key->utf8() : "");
    if (!i) return NSObject::valueForUndefinedKey(key);
    // The reference is copied while the lock is held, so the value outlives a later replacement.
    std::lock_guard lock(mutex_);
    auto it = values_.find(i->key);
    return it == values_.end() ? nullptr : it->second;
}

// Null puts the default back, which for an image means removing the entry. Checking and copying
// come before the lock and before the map is touched, so a refused value leaves the old one in
// force.
void CIFilter::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const InputDefinition *i = inputNamed(definition_, key ? key->utf8() : "");
    if (!i) {
        NSObject::setValue_forUndefinedKey(value, key);
        return;
    }
    Ref<NSObject> stored = value ? Ref<NSObject>(value) : defaultValue(*i);
    if (value) {
        std::string wrong = mismatch(*i, value);
        if (!wrong.empty())
            NSException::raise(NSInvalidArgumentException, std::string(definition_->name) + ": " + i->key +
                                                               " takes " + wrong + ", not " +
                                                               value->getClass()->name());
        // Numbers and values may be mutable elsewhere; what is kept is a copy.
        if (i->kind != InputKind::image) stored = value->copy();
    }
    std::lock_guard lock(mutex_);
    if (stored)
        values_[i->key] = stored;
    else
        values_.erase(i->key);
}

Ref<NSString> CIFilter::description() const {
    return NSString::fromUTF8("<CIFilter " + (definition_ ? std::string(definition_->name) : "") + ">");
}
