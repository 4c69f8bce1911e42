// Text with attributes held as runs: consecutive UTF-16 ranges that share one
// attribute dictionary. The runs always cover the whole text, have non-zero
// lengths, and neighbours with equal dictionaries are merged, so the effective
// range of an index is exactly its run.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"

#include <functional>
#include <vector>

class NSAttributedString : public NSObject {
    PAVO_OBJC_CLASS(NSAttributedString, NSObject)
  public:
    NSAttributedString() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSAttributedString> &b);

    Ref<NSAttributedString> initWithString(NSString *text);
    Ref<NSAttributedString> initWithString_attributes(NSString *text, NSDictionary *attributes);
    Ref<NSAttributedString> initWithAttributedString(NSAttributedString *other);

    NSString *string() const { return string_.get(); }
    NSUInteger length() const { return length_; }
    // Raise NSRangeException at or past the end; `effective` may be null.
    Ref<NSDictionary> attributesAtIndex_effectiveRange(NSUInteger index, NSRange *effective) const;
    Ref<NSObject> attribute_atIndex_effectiveRange(NSString *name, NSUInteger index,
                                                   NSRange *effective) const;
    Ref<NSAttributedString> attributedSubstringFromRange(NSRange range) const;
    // Each run that meets `range`, clipped to it; the block may stop the walk.
    using RunBlock = std::function<void(NSDictionary *, NSRange, BOOL *)>;
    void enumerateAttributesInRange_options_usingBlock(NSRange range, NSUInteger options,
                                                       const RunBlock &block) const;
    using ValueBlock = std::function<void(NSObject *, NSRange, BOOL *)>;
    // Neighbouring runs with the same value of `name` are reported once.
    void enumerateAttribute_inRange_options_usingBlock(NSString *name, NSRange range, NSUInteger options,
                                                       const ValueBlock &block) const;
    BOOL isEqualToAttributedString(const NSAttributedString *other) const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override { return string_ ? string_->hash() : 0; }
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    struct Run {
        NSUInteger length;
        Ref<NSDictionary> attributes; // never nil
    };
    void check(NSRange range, const char *method) const;
    // Splits runs so that `at` is a run boundary; answers the run index there.
    size_t splitAt(NSUInteger at);
    void merge();
    void assign(const std::u16string &units, std::vector<Run> runs);
    static const std::vector<Run> &runsOf(const NSAttributedString *s) { return s->runs_; }

    Ref<NSString> string_ = NSString::string();
    NSUInteger length_ = 0;
    std::vector<Run> runs_;
};

class NSMutableAttributedString : public NSAttributedString {
    PAVO_OBJC_CLASS(NSMutableAttributedString, NSAttributedString)
  public:
    NSMutableAttributedString() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableAttributedString> &b);

    void setAttributes_range(NSDictionary *attributes, NSRange range);
    void addAttribute_value_range(NSString *name, NSObject *value, NSRange range);
    void addAttributes_range(NSDictionary *attributes, NSRange range);
    void removeAttribute_range(NSString *name, NSRange range);
    // New text takes the attributes of the character it replaces (or of the
    // one before it when nothing is replaced), as on the platform.
    void replaceCharactersInRange_withString(NSRange range, NSString *text);
    void replaceCharactersInRange_withAttributedString(NSRange range, NSAttributedString *text);
    void insertAttributedString_atIndex(NSAttributedString *text, NSUInteger index);
    void appendAttributedString(NSAttributedString *text);
    void deleteCharactersInRange(NSRange range);
    void setAttributedString(NSAttributedString *text);

    Ref<NSObject> copy() const override;

  private:
    // Applies `change` to the dictionary of every run inside `range`.
    void editRuns(NSRange range, const std::function<Ref<NSDictionary>(NSDictionary *)> &change);
    void splice(NSRange range, const std::u16string &units, std::vector<Run> runs);
};
