// The project's stack view: children built from the project once per object
// ID and answered by ID, its own position and size constraints as data (left
// and top only outside another stack view, the length along the axis only
// without autoSize, remade rather than added to), and the designed size of
// arranged views without an intrinsic size.
#include "../project/project_images_fixture.h"

#include "platform/foundation/NSNumber.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "project/MKProjectControls.h"
#include "views/PAVOLabel.h"
#include "views/PAVOShape.h"
#include "views/PAVOStackView.h"

namespace stack_view_test {

using namespace project_test;

class StackViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(R"({"objects": [
          {"ref": "stack", "name": "Stack", "type": "UI_CONTROL", "parent": "navigationVariant",
           "properties": {"CLASS": "PAVOStackView", "GMT_RECT": "{{20, 40}, {300, 300}}", "axis": 1,
                          "alignment": 3, "spacing": 10}},
          {"ref": "label", "name": "Caption", "type": "UI_CONTROL", "parent": "stack",
           "properties": {"CLASS": "PAVOLabel", "GMT_RECT": "{{0, 0}, {120, 30}}", "text": "Hello"}},
          {"ref": "oval", "name": "Dot", "type": "UI_CONTROL", "parent": "stack",
           "properties": {"CLASS": "PAVOOval", "GMT_RECT": "{{0, 0}, {50, 80}}"}},
          {"ref": "empty", "name": "Empty", "type": "UI_CONTROL", "parent": "navigationVariant",
           "properties": {"CLASS": "PAVOStackView"}}
        ]})",
                          "stackview");
        p = open(pkg.path);
        ASSERT_TRUE(p);
        running = std::make_unique<RunningProject>(p.get());
    }
    void TearDown() override { running.reset(); }
    Ref<PAVOStackView> make(const char *ref) {
        Ref<NSObject> made = p->controls()->newInstanceOf_runtime(pkg.id(ref), nullptr);
        return Ref<PAVOStackView>(dynamic_cast<PAVOStackView *>(made.get()));
    }
    // The own constraints as "attribute=constant" texts, "@" marking one related to the superview.
    static std::vector<std::string> own(PAVOStackView *stack) {
        std::vector<std::string> out;
        Ref<NSArray> list = stack->ownConstraints();
        for (const Ref<NSObject> &o : *list) {
            auto *c = static_cast<NSLayoutConstraint *>(o.get());
            out.push_back(std::to_string(c->firstAttribute()) + (c->secondItem() ? "@" : "") + "=" +
                          std::to_string(int(c->constant())));
        }
        return out;
    }
    Package pkg;
    Ref<MKProject> p;
    std::unique_ptr<RunningProject> running;
};

// The factory sets the ID first: the stored children are arranged in stored
// order and answered by ID; a label keeps its own constraints, a shape gets
// its designed size at priority 250; the same ID again builds nothing new.
TEST_F(StackViewTest, ChildrenComeFromTheProjectAndAreAnsweredByID) {
    Ref<PAVOStackView> stack = make("stack");
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->axis(), UILayoutConstraintAxisVertical);
    Ref<NSArray> arranged = stack->arrangedSubviews();
    ASSERT_EQ(arranged->count(), 2u);
    auto *label = dynamic_cast<PAVOLabel *>(arranged->objectAtIndex(0));
    auto *oval = dynamic_cast<PAVOOval *>(arranged->objectAtIndex(1));
    ASSERT_TRUE(label && oval);
    EXPECT_EQ(stack->instanceForChildID(pkg.id("label")).get(), label);
    EXPECT_EQ(stack->instanceForChildID(pkg.id("oval")).get(), oval);
    EXPECT_FALSE(stack->instanceForChildID(pkg.id("stack")));
    EXPECT_FALSE(pavo::uikit::translatesAutoresizingMaskIntoConstraints(oval));

    EXPECT_EQ(pavo::uikit::constraintsOf(label)->count(), 0u);
    Ref<NSArray> held = pavo::uikit::constraintsOf(oval);
    ASSERT_EQ(held->count(), 2u);
    auto *w = static_cast<NSLayoutConstraint *>(held->objectAtIndex(0));
    auto *h = static_cast<NSLayoutConstraint *>(held->objectAtIndex(1));
    EXPECT_EQ(w->identifier()->utf8(), "PAVOStackView-W");
    EXPECT_EQ(w->constant(), 50);
    EXPECT_EQ(h->identifier()->utf8(), "PAVOStackView-H");
    EXPECT_EQ(h->constant(), 80);
    EXPECT_EQ(w->priority(), 250);
    EXPECT_EQ(h->priority(), 250);

    stack->setObjectID(pkg.id("stack"));
    EXPECT_EQ(stack->arrangedSubviews()->objectAtIndex(0), label); // not rebuilt
    Ref<PAVOStackView> empty = make("empty");
    EXPECT_EQ(empty->arrangedSubviews()->count(), 0u);
    // Another ID rebuilds: the old children leave, and a removed child is no longer answered.
    stack->setObjectID(pkg.id("empty"));
    EXPECT_EQ(stack->subviews()->count(), 0u);
    EXPECT_FALSE(stack->instanceForChildID(pkg.id("label")));
}

// Inside a plain view: left, top and the width across a vertical axis;
// without autoSize the height too; a new origin replaces left and top; inside
// another stack view no left and top at all.
TEST_F(StackViewTest, OwnConstraintsFollowFrameAxisAutoSizeAndSuperview) {
    Ref<PAVOStackView> stack = make("stack");
    Ref<UIView> plain = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {400, 600}});
    plain->addSubview(stack);
    using V = std::vector<std::string>;
    EXPECT_EQ(own(stack), (V{"1@=20", "3@=40", "7=300"}));
    EXPECT_EQ(pavo::uikit::constraintsOf(plain)->count(), 2u);
    stack->setAutoSize(NO);
    EXPECT_EQ(own(stack), (V{"1@=20", "3@=40", "7=300", "8=300"}));
    stack->setFrame(CGRect{{5, 6}, {300, 300}});
    EXPECT_EQ(own(stack), (V{"1@=5", "3@=6", "7=300", "8=300"}));
    EXPECT_EQ(pavo::uikit::constraintsOf(plain)->count(), 2u);
    stack->setAxis(UILayoutConstraintAxisHorizontal);
    EXPECT_EQ(own(stack), (V{"1@=5", "3@=6", "8=300", "7=300"}));

    Ref<UIStackView> outer = UIStackView::alloc()->initWithArrangedSubviews(nullptr);
    outer->addArrangedSubview(stack);
    EXPECT_EQ(own(stack), (V{"8=300", "7=300"}));
    EXPECT_EQ(pavo::uikit::constraintsOf(plain)->count(), 0u);
}

} // namespace stack_view_test
