// Class records: hierarchy, registry, protocols, allocation and initialisers.
#include "runtime_classes.h"

#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

TEST(Class, HierarchyAndMetaclasses) {
    Class gadget = Gadget::class_(), widget = Widget::class_(), root = NSObject::class_();
    EXPECT_EQ(widget->superclass(), gadget);
    EXPECT_EQ(gadget->superclass(), root);
    EXPECT_EQ(root->superclass(), nullptr);

    EXPECT_TRUE(gadget->metaclass()->isMetaClass());
    EXPECT_EQ(gadget->getClass(), gadget->metaclass());
    // The metaclass chain runs parallel to the class chain: Widget's superclass is Gadget, so the
    // superclass of Widget's metaclass is Gadget's metaclass.
    EXPECT_EQ(widget->metaclass()->superclass(), gadget->metaclass());
    // Every metaclass is an instance of the root metaclass, which inherits from the root class.
    EXPECT_EQ(gadget->metaclass()->getClass(), root->metaclass());
    EXPECT_EQ(root->metaclass()->superclass(), root);
    // Seen as an object, Gadget is an instance of its metaclass. That chain climbs to the root
    // metaclass and from there to NSObject, which is why a class also counts as a kind of
    // NSObject.
    EXPECT_TRUE(gadget->isKindOfClass(root));

    Ref<Widget> w = Widget::alloc();
    EXPECT_TRUE(w->isKindOfClass(gadget));
    EXPECT_TRUE(w->isKindOfClass(root));
    // Membership compares the exact class, while isKindOfClass also accepts superclasses.
    EXPECT_FALSE(w->isMemberOfClass(gadget));
    EXPECT_TRUE(w->isMemberOfClass(widget));
    EXPECT_TRUE(widget->isSubclassOfClass(gadget));
    EXPECT_FALSE(gadget->isSubclassOfClass(widget));
    EXPECT_FALSE(Gadget::alloc()->isKindOfClass(widget));
}

TEST(Class, RegistryFindsClassesByName) {
    EXPECT_EQ(NSClassFromString("Gadget"_ns), Gadget::class_());
    EXPECT_EQ(NSClassFromString("NSNumber"_ns), NSNumber::class_());
    EXPECT_EQ(NSClassFromString("NoSuchClass"_ns), nullptr);
    EXPECT_EQ(NSClassFromString(nullptr), nullptr);
    EXPECT_EQ(NSStringFromClass(Widget::class_())->utf8(), "Widget");
    auto all = pavo::objc::allClasses();
    for (Class c : {NSObject::class_(), Gadget::class_(), Widget::class_(), PlainThing::class_()})
        EXPECT_NE(std::find(all.begin(), all.end(), c), all.end()) << c->name();
    // A class that registers nothing still inherits every member.
    EXPECT_TRUE(PlainThing::class_()->instancesRespondToSelector("valueForKey:"));
    // methods() holds just what the class registered itself, so it is empty even though the lookup
    // above finds the inherited valueForKey:.
    EXPECT_TRUE(PlainThing::class_()->methods().empty());
}

TEST(Class, ProtocolsConformThroughSuperclassesAndAdoption) {
    Protocol *delegate = GadgetDelegate::protocol_();
    Protocol *observer = GadgetObserverProtocol::protocol_();
    EXPECT_EQ(NSProtocolFromString("GadgetDelegate"_ns), delegate);
    EXPECT_TRUE(observer->conformsTo(delegate));
    EXPECT_FALSE(delegate->conformsTo(observer));
    // Adoption passes down, not up: Widget adopts the protocol and its superclass Gadget stays
    // without it. Nor does conforming to a protocol imply conforming to one that extends it, as
    // the observer protocol does.
    EXPECT_TRUE(Widget::class_()->conformsToProtocol(delegate));
    EXPECT_FALSE(Gadget::class_()->conformsToProtocol(delegate));
    EXPECT_FALSE(Widget::class_()->conformsToProtocol(observer));
    EXPECT_TRUE(Widget::alloc()->conformsToProtocol(delegate));
    EXPECT_TRUE(pavo::objc::send<bool>(Widget::class_(), "conformsToProtocol:", delegate));
    // A protocol-typed argument reaches the C++ interface.
    Ref<Widget> w = Widget::alloc();
    // The temporary Gadget lives until the end of this statement, so the raw pointer stays valid
    // for the whole send.
    pavo::objc::send(w, "gadgetDidChange:", Gadget::alloc().get());
    EXPECT_EQ(w->changes, 1);
}

TEST(Class, AllocIsSeparateFromInitialisersWhichMayAnswerNil) {
    Ref<NSObject> fresh = Gadget::class_()->alloc();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->getClass(), Gadget::class_());
    // The count is passed as NSInteger, matching the q in this method's type string, rather than
    // as a plain int.
    auto inited = pavo::objc::send<Ref<Gadget>>(fresh, "initWithTitle:count:", "t"_ns.get(), NSInteger(3));
    EXPECT_EQ(inited, fresh);
    EXPECT_EQ(inited->count_, 3);

    Weak<NSObject> weak = fresh;
    auto failed = pavo::objc::send<Ref<NSObject>>(fresh, "initFailing");
    EXPECT_FALSE(failed);
    // Both variables hold the same object, so both must be cleared before the weak reference can
    // turn empty. A reference leaked by the failing initialiser would keep lock() answering the
    // object.
    fresh = nullptr;
    inited = nullptr;
    EXPECT_FALSE(weak.lock());

    // Through the class's own methods, as the bridge calls them.
    auto made = pavo::objc::send<Ref<NSObject>>(Gadget::class_(), "new");
    EXPECT_TRUE(made && made->isMemberOfClass(Gadget::class_()));
    auto named = pavo::objc::send<Ref<Gadget>>(Gadget::class_(), "gadgetNamed:", "x"_ns.get());
    EXPECT_EQ(named->title()->utf8(), "x");
}

TEST(Class, AbstractClassesCannotBeAllocated) {
    class Abstract : public NSObject {
      public:
        virtual void pure() = 0;
    };
    EXPECT_TRUE(NSObject::class_()->canAlloc());
    // C++ cannot construct a class with a pure virtual method, yet this call has to compile, so
    // the refusal comes at run time as an NSException.
    EXPECT_THROW(pavo::objc::newObject<Abstract>(), NSException);
}

TEST(Class, RespondsToSelectorIsOverridable) {
    Ref<Widget> w = Widget::alloc();
    EXPECT_TRUE(w->respondsToSelector("virtualAnswer"));
    // This asks the class's method tables, which know nothing of a selector that is answered by an
    // instance's respondsToSelector override.
    EXPECT_FALSE(Widget::class_()->instancesRespondToSelector("virtualAnswer"));
    EXPECT_TRUE(w->respondsToSelector("setTitle:"));
    EXPECT_FALSE(w->respondsToSelector("setNothing:"));
    // Through a message, the override answers too.
    EXPECT_TRUE(pavo::objc::send<bool>(w, "respondsToSelector:", SEL("virtualAnswer")));
    // Classes answer their class methods.
    EXPECT_TRUE(Gadget::class_()->respondsToSelector("gadgetNamed:"));
    // Asked of the class object, the question concerns class methods; setTitle: is an instance
    // method of Gadget, so the answer is no.
    EXPECT_FALSE(Gadget::class_()->respondsToSelector("setTitle:"));
}
