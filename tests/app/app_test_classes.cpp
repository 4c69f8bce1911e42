/*
 * Gives the native test classes the selectors and properties through which descriptions and
 * scripts reach them, and registers them with the runtime. Nodes made with a title all go through
 * `initWithTitle:`, whether they come from `nodeWithTitle:` or from a leaf's `adoptParent:`. The
 * leaf registers only what it adds, since its parent and title belong to ATNode.
 */
#include "app_test_classes.h"

#include <string>

PAVO_OBJC_REGISTER(ATNode)
PAVO_OBJC_REGISTER(ATLeaf)
PAVO_OBJC_REGISTER(ATLeafVariant)
PAVO_OBJC_REGISTER(ATTool)
PAVO_OBJC_REGISTER(ATClock)

void ATClock::registerClass(pavo::objc::ClassBuilder<ATClock> &b) {
    b.property("when", &ATClock::when, &ATClock::setWhen, "N");
}

void ATNode::registerClass(pavo::objc::ClassBuilder<ATNode> &b) {
    b.property("title", &ATNode::title, &ATNode::setTitle, "C,N")
        .property("parent", &ATNode::parent, &ATNode::setParent, "N")
        .method("initWithTitle:", &ATNode::initWithTitle)
        .method("initWithNothing:", &ATNode::initWithNothing)
        .method("repeat:times:", &ATNode::repeat_times)
        .classMethod("nodeWithTitle:", &ATNode::nodeWithTitle);
}

void ATLeaf::registerClass(pavo::objc::ClassBuilder<ATLeaf> &b) {
    b.property("weight", &ATLeaf::weight, &ATLeaf::setWeight, "N")
        .method("adoptParent:", &ATLeaf::adoptParent);
}

Ref<ATNode> ATNode::initWithTitle(NSString *t) {
    title_ = t;
    return Ref<ATNode>(this);
}

Ref<NSString> ATNode::repeat_times(NSString *separator, long long times) const {
    std::string out;
    // The separator goes before each round but the first: title "a", separator "-" and 3 times
    // give "a-a-a". A count of zero or less gives an empty string, and a null title or separator
    // counts as empty text.
    for (long long i = 0; i < times; ++i)
        out += (i ? (separator ? separator->utf8() : "") : "") + (title_ ? title_->utf8() : "");
    return NSString::fromUTF8(out);
}

Ref<ATNode> ATNode::nodeWithTitle(NSString *t) {
    return alloc()->initWithTitle(t);
}

Ref<ATNode> ATLeaf::adoptParent(NSString *title) {
    setParent(ATNode::alloc()->initWithTitle(title));
    return parent();
}
