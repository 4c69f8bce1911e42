/*
 * Keeps a text and a list of attribute runs in step, measured in UTF-16 units. Readers walk runs_
 * while adding up lengths, since a run stores its length but not its start. Edits on the mutable
 * class first check the range, then cut runs at its two ends with splitAt, change or replace the
 * runs between, and finish in merge, which restores the invariants that lookup and equality rely
 * on. Text changes go through splice and assign, so string_, length_ and runs_ are replaced
 * together.
 */
#include "platform/foundation/NSAttributedString.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSAttributedString)
PAVO_OBJC_REGISTER(NSMutableAttributedString)

namespace {
// Identical pointers, two nils included, settle it without comparing contents; one nil against a
// dictionary is unequal.
bool sameAttributes(const NSDictionary *a, const NSDictionary *b) {
    return a == b || (a && b && a->isEqual(b));
}
// Keeps the rule that a run's dictionary is never nil, so the walkers can call objectForKey on it
// directly.
Ref<NSDictionary> orEmpty(NSDictionary *d) {
    return d ? Ref<NSDictionary>(d) : NSDictionary::dictionary();
}
} // namespace

// Accepts an empty range at the very end, which appending needs: {5, 0} passes for length 5. The
// length is tested against the remainder, because location + length could wrap around and slip
// through. Callers run this before any splitting or arithmetic on the range.
void NSAttributedString::check(NSRange range, const char *method) const {
    if (range.location > length_ || range.length > length_ - range.location)
        NSException::raise(
            NSRangeException,
            pavo::objc::format("-[NSAttributedString %s]: Range {%lu, %lu} out of bounds; string length %lu",
                               method, range.location, range.length, length_));
}

// Sets text, length and runs in one place. The run lengths must add up to units.size(); this is
// not checked here. Runs may come in unmerged or with length zero, since merge tidies them.
void NSAttributedString::assign(const std::u16string &units, std::vector<Run> runs) {
    string_ = NSString::fromUTF16(units);
    length_ = units.size();
    runs_ = std::move(runs);
    merge();
}

void NSAttributedString::merge() {
    std::vector<Run> out;
    for (auto &r : runs_) {
        // Dropping empty runs lets callers pass {0, attributes} for empty text, which ends up with
        // no runs at all.
        if (r.length == 0) continue;
        // Compares with the last run kept, so a whole chain folds into one: lengths 3, 0 and 2
        // with equal dictionaries become a single run of 5.
        if (!out.empty() && sameAttributes(out.back().attributes.get(), r.attributes.get()))
            out.back().length += r.length;
        else
            out.push_back(r);
    }
    runs_ = std::move(out);
}

// Leaves the run list unmerged, so callers must finish with merge. With runs of 3 and 4,
// splitAt(5) cuts the second into 2 and 2 and answers 2, the index of the new tail. At an existing
// boundary nothing changes.
size_t NSAttributedString::splitAt(NSUInteger at) {
    NSUInteger start = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (start == at) return i;
        if (at < start + runs_[i].length) {
            // The tail length is worked out before the head is shortened, as it needs the old
            // length. Both halves share one dictionary.
            Run tail{start + runs_[i].length - at, runs_[i].attributes};
            runs_[i].length = at - start;
            runs_.insert(runs_.begin() + ptrdiff_t(i) + 1, tail);
            return i + 1;
        }
        start += runs_[i].length;
    }
    // Reached when `at` is the end of the text; the index one past the last run then serves as an
    // insertion point or an exclusive end.
    return runs_.size();
}

Ref<NSAttributedString> NSAttributedString::initWithString(NSString *text) {
    return initWithString_attributes(text, nullptr);
}

Ref<NSAttributedString> NSAttributedString::initWithString_attributes(NSString *text,
                                                                      NSDictionary *attributes) {
    if (!text)
        NSException::raise(NSInvalidArgumentException,
                           "-[NSAttributedString initWithString:attributes:]: nil argument");
    std::u16string units = text->utf16();
    // One run covers the whole text; nil attributes become an empty dictionary.
    assign(units, {{units.size(), orEmpty(attributes)}});
    return Ref<NSAttributedString>(this);
}

Ref<NSAttributedString> NSAttributedString::initWithAttributedString(NSAttributedString *other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException,
                           "-[NSAttributedString initWithAttributedString:]: nil argument");
    // The source's runs already meet the invariants and its length is known, so the fields are
    // filled directly without assign. The run list is copied, while the dictionaries in it are
    // shared.
    string_ = NSString::fromUTF8(other->string_->utf8());
    length_ = other->length_;
    runs_ = other->runs_;
    return Ref<NSAttributedString>(this);
}

Ref<NSDictionary> NSAttributedString::attributesAtIndex_effectiveRange(NSUInteger index,
                                                                       NSRange *effective) const {
    // Empty text raises for any index, so callers must test length_ first, as
    // replaceCharactersInRange_withString does.
    if (index >= length_)
        NSException::raise(
            NSRangeException,
            pavo::objc::format("-[NSAttributedString attributesAtIndex:effectiveRange:]: index %lu out of "
                               "bounds; string length %lu",
                               index, length_));
    NSUInteger start = 0;
    for (const Run &r : runs_) {
        if (index < start + r.length) {
            if (effective) *effective = {start, r.length};
            return r.attributes;
        }
        start += r.length;
    }
    return NSDictionary::dictionary(); // unreachable: the runs cover the text
}

Ref<NSObject> NSAttributedString::attribute_atIndex_effectiveRange(NSString *name, NSUInteger index,
                                                                   NSRange *effective) const {
    NSRange run;
    // attrs holds a reference to the dictionary while the plain pointer `value` is in use.
    Ref<NSDictionary> attrs = attributesAtIndex_effectiveRange(index, &run);
    NSObject *value = name ? attrs->objectForKey(name) : nullptr;
    if (effective) {
        // Widen over neighbouring runs that hold the same value.
        NSUInteger start = 0;
        size_t i = 0;
        // Finds the index of the run that starts at run.location. The loop needs no bound, because
        // the lookup above has shown that such a run exists.
        while (start + runs_[i].length <= run.location)
            start += runs_[i++].length;
        // A run without the attribute matches only when the value looked for is nil too. A nil
        // name makes all runs match, so the effective range becomes the whole text.
        auto same = [&](size_t k) {
            NSObject *v = name ? runs_[k].attributes->objectForKey(name) : nullptr;
            return v == value || (v && value && v->isEqual(value));
        };
        // Take runs of 2, 3 and 4 units whose values are A, A and B, the first two differing in
        // another attribute. Index 3 lies in run {2, 3}; widening left adds the first run, the
        // right neighbour differs, and the result is {0, 5}.
        size_t first = i, last = i;
        NSUInteger from = start, to = start + runs_[i].length;
        while (first > 0 && same(first - 1))
            from -= runs_[--first].length;
        while (last + 1 < runs_.size() && same(last + 1))
            to += runs_[++last].length;
        *effective = {from, to - from};
    }
    return value ? Ref<NSObject>(value) : nullptr;
}

Ref<NSAttributedString> NSAttributedString::attributedSubstringFromRange(NSRange range) const {
    check(range, "attributedSubstringFromRange:");
    std::vector<Run> runs;
    NSUInteger start = 0, end = range.location + range.length;
    for (const Run &r : runs_) {
        // Clips the run to the range. For {2, 5} over runs of 4 and 6, the first gives 2 to 4 and
        // the second 4 to 7, so the new runs are 2 and 3 long. A run outside the range gives a >=
        // b and is skipped.
        NSUInteger a = std::max(start, range.location), b = std::min(start + r.length, end);
        if (a < b) runs.push_back({b - a, r.attributes});
        start += r.length;
    }
    Ref<NSAttributedString> out = alloc();
    // The text is cut in UTF-16 units, the same measure as the runs, so their lengths add up to
    // the new length.
    out->assign(string_->utf16().substr(range.location, range.length), std::move(runs));
    return out;
}

// The options parameter is unnamed and has no effect: runs are reported from front to back. An
// empty range passes the check but calls no block.
void NSAttributedString::enumerateAttributesInRange_options_usingBlock(NSRange range, NSUInteger,
                                                                       const RunBlock &block) const {
    check(range, "enumerateAttributesInRange:options:usingBlock:");
    NSUInteger start = 0, end = range.location + range.length;
    // A copy: the block may edit a mutable receiver.
    std::vector<Run> runs = runs_;
    for (const Run &r : runs) {
        NSUInteger a = std::max(start, range.location), b = std::min(start + r.length, end);
        // The position advances before the skip below; otherwise a run in front of the range would
        // shift the ones after it.
        start += r.length;
        if (a >= b) continue;
        BOOL stop = NO;
        if (block) block(r.attributes.get(), {a, b - a}, &stop);
        if (stop) break;
    }
}

void NSAttributedString::enumerateAttribute_inRange_options_usingBlock(NSString *name, NSRange range,
                                                                       NSUInteger options,
                                                                       const ValueBlock &block) const {
    check(range, "enumerateAttribute:inRange:options:usingBlock:");
    // Spans are gathered completely before the block is called, so it may edit a mutable receiver,
    // and the references keep the values alive meanwhile.
    std::vector<std::pair<Ref<NSObject>, NSRange>> spans;
    enumerateAttributesInRange_options_usingBlock(
        range, options, [&](NSDictionary *attrs, NSRange r, BOOL *) {
            // Runs lacking the attribute yield nil and are still reported, so the spans cover the
            // range without gaps.
            Ref<NSObject> v = name ? Ref<NSObject>(attrs->objectForKey(name)) : nullptr;
            if (!spans.empty()) {
                NSObject *prev = spans.back().first.get();
                if (prev == v.get() || (prev && v && prev->isEqual(v.get()))) {
                    // The ranges arrive in order and touch each other, so growing the length is
                    // enough to join them.
                    spans.back().second.length += r.length;
                    return;
                }
            }
            spans.push_back({v, r});
        });
    for (auto &[v, r] : spans) {
        BOOL stop = NO;
        if (block) block(v.get(), r, &stop);
        if (stop) break;
    }
}

BOOL NSAttributedString::isEqualToAttributedString(const NSAttributedString *other) const {
    // Comparing run by run works because merged runs have one form for a given text and
    // attributes. Equal run counts also keep the index below within the other list.
    if (!other || !string_->isEqualToString(other->string_.get()) || runs_.size() != other->runs_.size())
        return NO;
    for (size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].length != other->runs_[i].length ||
            !sameAttributes(runs_[i].attributes.get(), other->runs_[i].attributes.get()))
            return NO;
    return YES;
}

BOOL NSAttributedString::isEqual(const NSObject *other) const {
    auto *a = dynamic_cast<const NSAttributedString *>(other);
    return a && isEqualToAttributedString(a);
}

Ref<NSString> NSAttributedString::description() const {
    std::string out;
    NSUInteger start = 0;
    for (const Run &r : runs_) {
        // Each stretch of text is followed by the description of its dictionary.
        out +=
            string_->substringWithRange({start, r.length})->utf8() + pavo::objc::describe(r.attributes.get());
        start += r.length;
    }
    return NSString::fromUTF8(out);
}

Ref<NSObject> NSAttributedString::copy() const {
    // Shares the receiver instead of copying it, which holds only for text that cannot change; the
    // mutable class overrides this.
    return Ref<NSObject>(const_cast<NSAttributedString *>(this));
}

// Also serves the mutable class, which does not override it: the result is a new mutable object
// with its own run list.
Ref<NSObject> NSAttributedString::mutableCopy() const {
    Ref<NSMutableAttributedString> m = NSMutableAttributedString::alloc();
    m->initWithAttributedString(const_cast<NSAttributedString *>(this));
    return m;
}

// Yields an immutable snapshot, so later edits to the receiver do not show in it.
Ref<NSObject> NSMutableAttributedString::copy() const {
    Ref<NSAttributedString> a = NSAttributedString::alloc();
    a->initWithAttributedString(const_cast<NSMutableAttributedString *>(this));
    return a;
}

// Expects a checked range. `change` gets a run's current dictionary and answers the one to store;
// nil is stored as an empty dictionary.
void NSMutableAttributedString::editRuns(NSRange range,
                                         const std::function<Ref<NSDictionary>(NSDictionary *)> &change) {
    if (range.length == 0) return;
    // The start must be cut before the end. One run of 10 with range {2, 3} becomes 2 and 8, then
    // 2, 3 and 5, giving first = 1 and last = 2. Cutting the end first would leave `last` stale
    // once the start cut inserted a run before it.
    size_t first = splitAt(range.location);
    size_t last = splitAt(range.location + range.length);
    for (size_t i = first; i < last; ++i)
        runs_[i].attributes = orEmpty(change(runs_[i].attributes.get()).get());
    // The edit may have made runs equal to their neighbours, also just outside the range, so the
    // whole list is merged again.
    merge();
}

void NSMutableAttributedString::setAttributes_range(NSDictionary *attributes, NSRange range) {
    check(range, "setAttributes:range:");
    // The runs get a dictionary built from the caller's, so changing a mutable one afterwards does
    // not alter the text's attributes. All runs in the range share it, and merge joins them into
    // one.
    Ref<NSDictionary> copy =
        attributes ? NSDictionary::dictionaryWithDictionary(attributes) : NSDictionary::dictionary();
    editRuns(range, [&](NSDictionary *) { return copy; });
}

void NSMutableAttributedString::addAttribute_value_range(NSString *name, NSObject *value, NSRange range) {
    if (!name || !value)
        NSException::raise(NSInvalidArgumentException,
                           "-[NSMutableAttributedString addAttribute:value:range:]: nil name or value");
    check(range, "addAttribute:value:range:");
    // Builds a new dictionary per run instead of changing the old one, which may be shared with
    // the other half of a split run or with another attributed string.
    editRuns(range, [&](NSDictionary *old) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionaryWithDictionary(old);
        d->setObject_forKey(value, name);
        return NSDictionary::dictionaryWithDictionary(d.get());
    });
}

void NSMutableAttributedString::addAttributes_range(NSDictionary *attributes, NSRange range) {
    check(range, "addAttributes:range:");
    // The range is checked before this return, so a bad range raises even when there is nothing to
    // add.
    if (!attributes) return;
    editRuns(range, [&](NSDictionary *old) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionaryWithDictionary(old);
        // For a name present in both, the new value replaces the old one; other attributes of the
        // run stay.
        d->addEntriesFromDictionary(attributes);
        return NSDictionary::dictionaryWithDictionary(d.get());
    });
}

void NSMutableAttributedString::removeAttribute_range(NSString *name, NSRange range) {
    check(range, "removeAttribute:range:");
    if (!name) return;
    editRuns(range, [&](NSDictionary *old) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionaryWithDictionary(old);
        d->removeObjectForKey(name);
        return NSDictionary::dictionaryWithDictionary(d.get());
    });
}

// Swaps the units and runs of a checked range for new ones; `runs` must add up to units.size(). An
// empty range makes this an insertion, and empty units a deletion. Replacing {2, 3} in a single
// run of 10 by 4 units gives runs of 2, 4 and 5, 11 in all. `runs` is taken by value, so a caller
// may pass the receiver's own list.
void NSMutableAttributedString::splice(NSRange range, const std::u16string &units, std::vector<Run> runs) {
    std::u16string text = string_->utf16();
    size_t first = splitAt(range.location);
    size_t last = splitAt(range.location + range.length);
    // Both indices were taken before the erase; `first` stays valid after it and marks where the
    // new runs go.
    runs_.erase(runs_.begin() + ptrdiff_t(first), runs_.begin() + ptrdiff_t(last));
    runs_.insert(runs_.begin() + ptrdiff_t(first), runs.begin(), runs.end());
    // The old text is rejoined around the new units, and assign merges the new runs with equal
    // neighbours.
    assign(text.substr(0, range.location) + units + text.substr(range.location + range.length),
           std::move(runs_));
}

void NSMutableAttributedString::replaceCharactersInRange_withString(NSRange range, NSString *text) {
    if (!text)
        NSException::raise(NSInvalidArgumentException,
                           "-[NSMutableAttributedString replaceCharactersInRange:withString:]: nil argument");
    check(range, "replaceCharactersInRange:withString:");
    std::u16string units = text->utf16();
    Ref<NSDictionary> attrs = NSDictionary::dictionary();
    if (length_ > 0) {
        // Picks the character whose attributes the new text inherits: {4, 2} uses index 4, {4, 0}
        // uses index 3, and {0, 0} uses index 0, as nothing comes before it. Empty text has no
        // character to ask, so the empty dictionary stays.
        NSUInteger from = range.length > 0 ? range.location : (range.location > 0 ? range.location - 1 : 0);
        attrs = attributesAtIndex_effectiveRange(from, nullptr);
    }
    splice(range, units, {{units.size(), attrs}});
}

void NSMutableAttributedString::replaceCharactersInRange_withAttributedString(NSRange range,
                                                                              NSAttributedString *text) {
    if (!text)
        NSException::raise(
            NSInvalidArgumentException,
            "-[NSMutableAttributedString replaceCharactersInRange:withAttributedString:]: nil argument");
    check(range, "replaceCharactersInRange:withAttributedString:");
    // The inserted text brings its own runs; attributes around the range are not applied to it.
    splice(range, text->string()->utf16(), runsOf(text));
}

void NSMutableAttributedString::insertAttributedString_atIndex(NSAttributedString *text, NSUInteger index) {
    // An index equal to the length appends; a larger one raises in the range check, under the name
    // of the replace method.
    replaceCharactersInRange_withAttributedString({index, 0}, text);
}

void NSMutableAttributedString::appendAttributedString(NSAttributedString *text) {
    replaceCharactersInRange_withAttributedString({length_, 0}, text);
}

void NSMutableAttributedString::deleteCharactersInRange(NSRange range) {
    check(range, "deleteCharactersInRange:");
    // No units and no runs: the two remaining sides close up, and merge joins them if their
    // attributes are equal.
    splice(range, u"", {});
}

void NSMutableAttributedString::setAttributedString(NSAttributedString *text) {
    // Replaces the full range, so neither old text nor old attributes remain; nil raises and
    // leaves the receiver unchanged.
    replaceCharactersInRange_withAttributedString({0, length_}, text);
}

// Each colon inside a selector appears as an underscore in the member's name. The two enumerate
// methods, which take a std::function, are not listed here.
void NSAttributedString::registerClass(pavo::objc::ClassBuilder<NSAttributedString> &b) {
    b.readonlyProperty("string", &NSAttributedString::string)
        .readonlyProperty("length", &NSAttributedString::length)
        .method("initWithString:", &NSAttributedString::initWithString)
        .method("initWithString:attributes:", &NSAttributedString::initWithString_attributes)
        .method("initWithAttributedString:", &NSAttributedString::initWithAttributedString)
        .method("attributesAtIndex:effectiveRange:", &NSAttributedString::attributesAtIndex_effectiveRange)
        .method("attribute:atIndex:effectiveRange:", &NSAttributedString::attribute_atIndex_effectiveRange)
        .method("attributedSubstringFromRange:", &NSAttributedString::attributedSubstringFromRange)
        .method("isEqualToAttributedString:", &NSAttributedString::isEqualToAttributedString);
}

// Lists only the editing methods; the initialisers and readers are registered on the base class
// above.
void NSMutableAttributedString::registerClass(pavo::objc::ClassBuilder<NSMutableAttributedString> &b) {
    b.method("setAttributes:range:", &NSMutableAttributedString::setAttributes_range)
        .method("addAttribute:value:range:", &NSMutableAttributedString::addAttribute_value_range)
        .method("addAttributes:range:", &NSMutableAttributedString::addAttributes_range)
        .method("removeAttribute:range:", &NSMutableAttributedString::removeAttribute_range)
        .method("replaceCharactersInRange:withString:",
                &NSMutableAttributedString::replaceCharactersInRange_withString)
        .method("replaceCharactersInRange:withAttributedString:",
                &NSMutableAttributedString::replaceCharactersInRange_withAttributedString)
        .method("insertAttributedString:atIndex:", &NSMutableAttributedString::insertAttributedString_atIndex)
        .method("appendAttributedString:", &NSMutableAttributedString::appendAttributedString)
        .method("deleteCharactersInRange:", &NSMutableAttributedString::deleteCharactersInRange)
        .method("setAttributedString:", &NSMutableAttributedString::setAttributedString);
}
