/*
 * Lays out one row through the engine: b keeps its 100 points, a grows into the remaining 300 -
 * 100 = 200, and a, having no height, stretches to 100.
 */
#include "platform/flex/FlexNode.h"
#include <gtest/gtest.h>
using namespace pavo::flex;
TEST(FlexSmoke, Row) {
    Node root, a, b;
    root.set(&Style::flexDirection, FlexDirection::Row);
    root.set(&Style::width, Length::points(300));
    root.set(&Style::height, Length::points(100));
    a.set(&Style::flexGrow, 1.0f);
    b.set(&Style::width, Length::points(100));
    root.insertChild(&a, 0);
    root.insertChild(&b, 1);
    root.calculateLayout(kUndefined, kUndefined);
    EXPECT_EQ(a.layout().width, 200);
    EXPECT_EQ(a.layout().height, 100);
    EXPECT_EQ(b.layout().left, 200);
}
