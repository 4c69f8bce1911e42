// Members of List, Map and Range, called through assembled programs.
#include "core_call_util.h"

namespace {

// Closures for the members that take one: comparisons, a doubler, a predicate
// and an accumulator.
const char *const helpers = R"(
.function gt nparam=3 ntemp=1
  GT r3, r1, r2
  RET r3
.end
.function lt nparam=3 ntemp=1
  LT r3, r1, r2
  RET r3
.end
.function twice nparam=2 ntemp=1
  ADD r2, r1, r1
  RET r2
.end
.function odd nparam=2 ntemp=1
  LOADI r2, 2
  REM r2, r1, r2
  RET r2
.end
.function sum nparam=3 ntemp=1
  ADD r3, r1, r2
  RET r3
.end
)";

// Writing past the end grows the list by plain reallocation: up to maxBlock,
// not to the fixed size of a new list.
TEST(CoreList, StoreatPastTheEndGrowsUpToMaxBlock) {
    // Stores 7 at the given index of an empty list and answers the new count, which must be the
    // index plus one.
    auto program = [](const char *index) {
        return std::string(".function main nparam=1 ntemp=3\n  LISTNEW r1, 0\n  LOADI r2, 7\n  LOADK r3, ") +
               index + "\n  STOREAT r2, r1, r3\n  LOADK r3, \"count\"\n  LOAD r3, r1, r3\n  RET r3\n.end\n";
    };
    // 4194400 lies above 4194304, the limit for creating a List, and must still work. With
    // maxBlock 1000, index 40 fits but index 100 does not, although 101 items are fewer than 1000:
    // the limit is not a count of items.
    struct {
        const char *index;
        int64_t maxblock; // 0: the default
        const char *expect;
    } cases[] = {
        {"4194400", 0, "Int:4194401"},
        {"40", 1000, "Int:41"},
        {"100", 1000, "!Not enough memory to resize List."},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.index);
        // A new machine for each case keeps a lowered maxBlock from reaching the next one.
        CoreRunner r;
        r.start();
        if (c.maxblock) {
            ASSERT_TRUE(brindle_vm_set(r.machine(), "maxBlock", brindle_value_from_int(c.maxblock)));
        }
        EXPECT_EQ(r.outcome(program(c.index)), c.expect);
        r.stop();
    }
}

TEST(CoreList, Members) {
    // Each row runs on its own machine, so push or remove in one row cannot affect another. loadat
    // counts -1 from the end, but remove refuses it. A sort closure answers whether its first
    // argument belongs after the second, so @gt sorts upwards and @lt downwards. odd answers the
    // Int remainder, and filter drops the 0 it gives for 2. iterate answers the following index,
    // or false at the end, while next answers the element at the index: next of 1 is the item 2.
    core_check(
        {
            {"[1, 2, 3]", ".count", {}, "Int:3"},
            {"[1, 2, 3]", "loadat", {"-1"}, "Int:3"},
            {"[1, 2, 3]", "loadat", {"3"}, "!Out of bounds error: index 3 beyond bounds 0...2"},
            {"[1, 2, 3]", "push", {"4"}, "Int:4"},
            {"[1, 2, 3]", "pop", {}, "Int:3"},
            {"[1, 2, 3]", "contains", {"2"}, "Bool:true"},
            {"[1, 2, 3]", "contains", {"2.0"}, "Bool:false"},
            {"[1, 2, 3]", "indexOf", {"3"}, "Int:2"},
            {"[1, 2, 3]", "indexOf", {"9"}, "Int:-1"},
            {"[1, 2, 3]", "remove", {"0"}, "List:[2,3]"},
            {"[1, 2, 3]", "remove", {"-1"}, "!Out of bounds index."},
            {"[1, 2, 3]", "remove", {"\"0\""}, "!Parameter must be of type Int."},
            {"[1, 2, 3]", "reverse", {}, "List:[3,2,1]"},
            {"[1, 2, 3]", "reversed", {}, "List:[3,2,1]"},
            {"[1, 2, 3]", "reversed", {"1"}, "!Incorrect number of arguments."},
            {"[1, 2, 3]", "join", {"\"-\""}, "String:1-2-3"},
            {"[1, 2, 3]", "join", {}, "String:123"},
            {"[1, 2, 3]", "join", {"5"}, "String:123"},
            {"[3, 1, 2]", "sort", {}, "List:[1,2,3]"},
            {"[3, 1.5, 2]", "sorted", {}, "List:[1.5,2,3]"},
            {"[\"b\", \"a\", \"B\"]", "sort", {}, "List:[B,a,b]"},
            {"[3, 1, 2]", "sort", {"@lt"}, "List:[3,2,1]"},
            {"[3, 1, 2]", "sort", {"@gt"}, "List:[1,2,3]"},
            {"[1, 2, 3]", "map", {"@twice"}, "List:[2,4,6]"},
            {"[1, 2, 3]", "map", {}, "!One argument is needed by the map function."},
            {"[1, 2, 3]", "map", {"1"}, "!Argument must be a Closure."},
            {"[1, 2, 3]", "filter", {"@odd"}, "List:[1,3]"},
            {"[1, 2, 3]", "filter", {"1", "2"}, "!One argument is needed by the filter function."},
            {"[1, 2, 3]", "reduce", {"10", "@sum"}, "Int:16"},
            {"[1, 2, 3]", "reduce", {"@sum"}, "!Two arguments are needed by the reduce function."},
            {"[1, 2, 3]", "reduce", {"0", "1"}, "!Argument 2 must be a Closure."},
            {"[1, 2, 3]", "iterate", {"null"}, "Int:0"},
            {"[1, 2, 3]", "iterate", {"1"}, "Int:2"},
            {"[1, 2, 3]", "iterate", {"2"}, "Bool:false"},
            {"[1, 2, 3]", "iterate", {"\"a\""}, "!Iterator expects a numeric value here."},
            {"[1, 2, 3]", "next", {"1"}, "Int:2"},
            {"[1, 2, 3]", "loop", {}, "!Incorrect number of arguments."},
            {"G:List", "exec", {"3"}, "List:[null,null,null]"},
            {"G:List", "exec", {}, "!An Int value is expected as argument of list_exec."},
            {"G:List", "exec", {"-1"}, "!Maximum List allocation size reached (4194304)."},
        },
        helpers);
}

// One LOAD instruction reaching receivers of different core classes finds
// each class's own method, however often it ran before.
TEST(CoreList, OneLoadFindsEachCoreClassMethod) {
    // The four calls share the LOAD inside probe, with a List, a String, a List and a Range as
    // receivers, so a method remembered from one class would be wrong for the next. The answers
    // are kept in r2 to r5, directly after r1, because SETLIST takes its items from there. The
    // List [1, 2] lacks 3, which gives the single false.
    EXPECT_EQ(core_run(R"(
.function probe nparam=3 ntemp=3
  LOADK r3, "contains"
  LOAD r3, r1, r3
  MOVE r4, r1
  MOVE r5, r2
  CALL r3, r3, 2
  RET r3
.end
.function main nparam=1 nlocal=5 ntemp=4
  LOADG r6, "probe"
  MOVE r7, r0
  LOADK r8, [1, 2]
  LOADI r9, 2
  CALL r6, r6, 3
  MOVE r2, r6
  LOADG r6, "probe"
  MOVE r7, r0
  LOADK r8, "abc"
  LOADK r9, "b"
  CALL r6, r6, 3
  MOVE r3, r6
  LOADG r6, "probe"
  MOVE r7, r0
  LOADK r8, [1, 2]
  LOADI r9, 3
  CALL r6, r6, 3
  MOVE r4, r6
.range r 1 5
  LOADG r6, "probe"
  MOVE r7, r0
  LOADK r8, @r
  LOADI r9, 4
  CALL r6, r6, 3
  MOVE r5, r6
  LISTNEW r1, 4
  SETLIST r1, 4
  RET r1
.end
)"),
              "List:[true,true,false,true]");
}

// push answers the new count and appends, whether the List has room (done in
// line by CALL) or must grow (the native): 20 pushes cross capacity 8 and 16.
TEST(CoreList, PushAcrossGrowth) {
    // The count that push answers becomes both the next item and the loop counter, so a wrong
    // count shows up as a wrong item or a wrong length. The method is loaded once into r3 and
    // copied to r4 each round, because CALL overwrites r4 with its result.
    EXPECT_EQ(core_run(R"(
.function main nparam=1 nlocal=3 ntemp=5
  LISTNEW r1, 0
  LOADI r2, 0
  LOADK r3, "push"
  LOAD r3, r1, r3
loop:
  LOADI r4, 20
  LT r4, r2, r4
  JUMPF r4, done
  MOVE r4, r3
  MOVE r5, r1
  MOVE r6, r2
  CALL r4, r4, 2
  MOVE r2, r4
  JUMP loop
done:
  RET r1
.end
)"),
              "List:[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]");
}

TEST(CoreList, PopOfEmptyAndStorePastEnd) {
    EXPECT_EQ(core_run(R"(
.function main nparam=1 ntemp=4
  LISTNEW r1, 0
  LOADK r2, "pop"
  LOAD r2, r1, r2
  MOVE r3, r1
  CALL r2, r2, 1
  RET r2
.end
)"),
              "!Unable to pop a value from an empty list.");
    // Storing at index 5 of an empty list fills 0 to 4 with null and makes the count 6.
    EXPECT_EQ(core_run(R"(
.function main nparam=1 ntemp=3
  LISTNEW r1, 0
  LOADI r2, 5
  LOADI r3, 7
  STOREAT r3, r1, r2
  RET r1
.end
)"),
              "List:[null,null,null,null,null,7]");
}

// Sorting sorted and reverse-sorted input of 50,000 items: a recursive
// quicksort with the last item as pivot would go 50,000 calls deep (and take
// a billion comparisons) here.
TEST(CoreList, SortOfSortedInputIsShallow) {
    CoreRunner r;
    r.start();
    brindle_vm *vm = r.machine();
    // Only C++ locals hold the list, so the collector stays off until the last check on it.
    brindle_gc_setenabled(vm, false);
    brindle_list_t *l = brindle_list_new(vm, 50000);
    // The list was made with room for 50,000 items, so the count can be set directly and the items
    // written without pushing.
    l->array.count = 50000;
    for (int i = 0; i < 50000; ++i)
        l->array.items[i] = brindle_value_from_int(i);
    // The lookup answers a pointer into the class, or null if there is no such method, so it is
    // checked before it is dereferenced.
    brindle_value_t *sort = brindle_class_lookup_cstring(brindle_class_list, "sort");
    ASSERT_TRUE(sort);
    brindle_value_t self = brindle_value_from_object(l);
    // No arguments means no comparison closure, so this takes the default order.
    ASSERT_TRUE(brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(*sort), self, nullptr, 0));
    // A fatal check ends at the first wrong item instead of printing thousands of failures.
    for (int i = 0; i < 50000; ++i)
        ASSERT_EQ(l->array.items[i].n, i);
    // Fills 50000 down to 1, so after sorting index i holds i + 1.
    for (int i = 0; i < 50000; ++i)
        l->array.items[i] = brindle_value_from_int(50000 - i);
    ASSERT_TRUE(brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(*sort), self, nullptr, 0));
    for (int i = 0; i < 50000; ++i)
        ASSERT_EQ(l->array.items[i].n, i + 1);
    brindle_gc_setenabled(vm, true);
    r.stop();
}

// Items that compare equal keep their order: sorting pairs by their first
// element only.
TEST(CoreList, SortIsStable) {
    // r3 first holds the index 0 for both reads. The first pair's element therefore goes to r4,
    // and only the second read may overwrite r3.
    const char *const byfirst = R"(
.function byfirst nparam=3 ntemp=2
  LOADI r3, 0
  LOADAT r4, r1, r3
  LOADAT r3, r2, r3
  GT r3, r4, r3
  RET r3
.end
)";
    // The nested function stands inside main ahead of its instructions. The four pairs sit in r2
    // to r5, right after the list in r1, as SETLIST requires.
    std::string program = std::string(".function main nparam=1 ntemp=6\n") + byfirst + R"(
  LISTNEW r1, 4
  LOADK r2, [1, "a"]
  LOADK r3, [0, "b"]
  LOADK r4, [1, "c"]
  LOADK r5, [0, "d"]
  SETLIST r1, 4
  LOADK r2, "sort"
  LOAD r2, r1, r2
  MOVE r3, r1
  CLOSURE r4, @byfirst
  CALL r2, r2, 2
  RET r2
.end
)";
    // Among the zeros b stays before d, and among the ones a stays before c; the letters play no
    // part in the comparison.
    EXPECT_EQ(core_run(program), "List:[[0,b],[0,d],[1,a],[1,c]]");
}

TEST(CoreMap, Members) {
    // The key "count" is chosen to clash with the property: .count must still answer the number of
    // entries, while loadat answers the stored 5.
    const char *const map = R"(
.map m
  a 1
  count 5
.end
)";
    // The count is 3 for two written entries because a map from the assembler also holds a "type"
    // key, which the loop test below lists. Reading a key that is absent gives null, not an error.
    core_check(
        {
            {"K@m", ".count", {}, "Int:3"},
            {"K@m", ".a", {}, "Int:1"},
            {"K@m", ".zz", {}, "Null:null"},
            {"K@m", "loadat", {"\"count\""}, "Int:5"},
            {"K@m", "hasKey", {"\"a\""}, "Bool:true"},
            {"K@m", "hasKey", {"\"b\""}, "Bool:false"},
            {"K@m", "remove", {"\"a\""}, "Bool:true"},
            {"K@m", "remove", {"\"b\""}, "Bool:false"},
            {"K@m", "iterate", {"null"}, "Bool:false"},
            {"K@m", "loop", {"1"}, "!Argument must be a Closure."},
        },
        map);
}

TEST(CoreRange, Members) {
    core_check({
        {"G:Range", "exec", {"1", "5"}, "Range:1...5"},
        {"G:Range", "exec", {"1"}, "!Two Int values are expected as argument of Range creation."},
    });
    const char *const ranges = R"(
.range up 1 5
.range down 5 1
.range one 3 3
)";
    // A falling range counts and iterates downwards: after 2 comes 1, and after 1 comes false. Its
    // contains answers false even for 3, which lies between its ends. An argument of 3.0 is an
    // error here, whereas a List just answers false for a Float. next hands back its argument. The
    // range from 3 to 3 still yields one element.
    core_check(
        {
            {"K@up", ".count", {}, "Int:5"},
            {"K@down", ".count", {}, "Int:5"},
            {"K@down", ".from", {}, "Int:5"},
            {"K@down", ".to", {}, "Int:1"},
            {"K@up", "contains", {"3"}, "Bool:true"},
            {"K@down", "contains", {"3"}, "Bool:false"},
            {"K@up", "contains", {"3.0"}, "!A numeric value is expected."},
            {"K@up", "iterate", {"null"}, "Int:1"},
            {"K@up", "iterate", {"4"}, "Int:5"},
            {"K@up", "iterate", {"5"}, "Bool:false"},
            {"K@down", "iterate", {"2"}, "Int:1"},
            {"K@down", "iterate", {"1"}, "Bool:false"},
            {"K@one", "iterate", {"null"}, "Int:3"},
            {"K@one", "iterate", {"3"}, "Bool:false"},
            {"K@up", "next", {"4"}, "Int:4"},
        },
        ranges);
}

// loop of List, Map and Range passes each element to the closure, in order.
TEST(CoreCollections, LoopVisitsEveryElement) {
    // The initialiser creates the global list "seen" before main runs, and collect pushes each
    // element it is given onto it. The setup text is placed inside main, so it may declare a
    // nested map or range, and it must leave the receiver in r1.
    auto program = [](const std::string &setup) {
        return R"(
.function $moduleinit ntemp=1
  LISTNEW r1, 0
  STOREG r1, "seen"
  RET0
.end
.function main nparam=1 ntemp=5
.function collect nparam=2 ntemp=4
  LOADG r2, "seen"
  LOADK r3, "push"
  LOAD r3, r2, r3
  MOVE r4, r2
  MOVE r5, r1
  CALL r3, r3, 2
  RET0
.end
)" + setup + R"(
  LOADK r2, "loop"
  LOAD r2, r1, r2
  MOVE r3, r1
  CLOSURE r4, @collect
  CALL r2, r2, 2
  LOADG r1, "seen"
  RET r1
.end
)";
    };
    EXPECT_EQ(core_run(program("  LOADK r1, [4, 5, 6]\n")), "List:[4,5,6]");
    // The falling range has to be visited from 3 down to 1.
    EXPECT_EQ(core_run(program(".range r 3 1\n  LOADK r1, @r\n")), "List:[3,2,1]");
    EXPECT_EQ(core_run(program(".map m\n  k 1\n.end\n  LOADK r1, @m\n")), "List:[k,type]"); // table order
}

} // namespace

namespace {

// Lists that hold each other twice over: a walk without cycle marks would
// visit 2^64 paths before its depth limit stops it.
TEST(CoreCollections, TextOfSharedCyclesTerminates) {
    CoreRunner r;
    r.start();
    brindle_vm *vm = r.machine();
    brindle_gc_setenabled(vm, false);
    // a holds b twice and b holds a twice, so each further level doubles the number of paths.
    brindle_list_t *a = brindle_list_new(vm, 0), *b = brindle_list_new(vm, 0);
    brindle_array_push(a->array, brindle_value_from_object(b));
    brindle_array_push(a->array, brindle_value_from_object(b));
    brindle_array_push(b->array, brindle_value_from_object(a));
    brindle_array_push(b->array, brindle_value_from_object(a));
    brindle_value_t s = brindle_convert_to_string(vm, brindle_value_from_object(a));
    // Only references back to an object still being written become N/A. The second b is written
    // out again, so the mark is lifted once an object is finished.
    EXPECT_EQ(brindle_test_text(s), "[[N/A,N/A],[N/A,N/A]]");
    brindle_map_t *m = brindle_map_new(vm, 0);
    brindle_map_insert(m, brindle_string_to_value(vm, "l", 1), brindle_value_from_object(a));
    // Now the cycle also runs through a map: m holds a, a holds b, and b holds m as its third
    // item. Starting from m, each b therefore shows three N/A, two for a and one for m.
    brindle_array_push(b->array, brindle_value_from_object(m));
    s = brindle_convert_to_string(vm, brindle_value_from_object(m));
    EXPECT_EQ(brindle_test_text(s), "[l:[[N/A,N/A,N/A],[N/A,N/A,N/A]]]");
    // Allowed again only after the last use of the lists, the map and the texts.
    brindle_gc_setenabled(vm, true);
    r.stop();
}

} // namespace
