// Native classes the description-file tests expose under names of their own:
// a chain ATNode <- ATLeaf, and ATTool, which is only ever named as a tag.
#pragma once

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

class ATNode : public NSObject {
    PAVO_OBJC_CLASS(ATNode, NSObject)
  public:
    ATNode() = default;
    static void registerClass(pavo::objc::ClassBuilder<ATNode> &b);

    Ref<ATNode> initWithTitle(NSString *t);
    Ref<ATNode> initWithNothing(NSString *) { return nullptr; }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *t) { title_ = t; }
    Ref<ATNode> parent() const { return parent_; }
    void setParent(ATNode *p) { parent_ = p; }
    // The title repeated `times` times, joined by `separator`.
    Ref<NSString> repeat_times(NSString *separator, long long times) const;
    static Ref<ATNode> nodeWithTitle(NSString *t);

  private:
    Ref<NSString> title_;
    Ref<ATNode> parent_;
};

class ATLeaf : public ATNode {
    PAVO_OBJC_CLASS(ATLeaf, ATNode)
  public:
    ATLeaf() = default;
    static void registerClass(pavo::objc::ClassBuilder<ATLeaf> &b);

    double weight() const { return weight_; }
    void setWeight(double w) { weight_ = w; }
    // Gives the leaf a new parent with that title and answers it.
    Ref<ATNode> adoptParent(NSString *title);

  private:
    double weight_ = 0;
};

// A subclass that no description lists.
class ATLeafVariant : public ATLeaf {
    PAVO_OBJC_CLASS(ATLeafVariant, ATLeaf)
  public:
    ATLeafVariant() = default;
};

class ATTool : public NSObject {
    PAVO_OBJC_CLASS(ATTool, NSObject)
  public:
    ATTool() = default;
};

// A date property, read and written by scripts as the exposed date class.
class ATClock : public NSObject {
    PAVO_OBJC_CLASS(ATClock, NSObject)
  public:
    ATClock() = default;
    static void registerClass(pavo::objc::ClassBuilder<ATClock> &b);

    Ref<NSDate> when() const { return when_; }
    void setWhen(NSDate *d) { when_ = d; }

  private:
    Ref<NSDate> when_;
};
