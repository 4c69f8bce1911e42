/*
 * Checks a Gadget's class identity, a message sent by selector name and its first property's
 * attributes.
 */
#include "runtime_classes.h"

#include <gtest/gtest.h>

TEST(Smoke, Basics) {
    Ref<Gadget> g = Gadget::alloc();
    EXPECT_EQ(g->getClass(), Gadget::class_());
    auto r = pavo::objc::send<int>(g, "echoInt:", 5);
    EXPECT_EQ(r, 5);
    EXPECT_EQ(Gadget::class_()->properties()[0].attributes, "T@\"NSString\",C,N,V_title");
}
