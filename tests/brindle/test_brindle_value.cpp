/*
 * Checks the runtime's building blocks by calling the C functions directly on the fixture's
 * machine, without running a program: equality and hashing, string storage, containers, class
 * pairs, constructor lookup, constant pools, fibers and dump texts. The rules lean on each other,
 * since map lookup, constant reuse and class members need equal values to hash alike. Objects made
 * with the machine are left to its collector, so a test that collects must first keep what it
 * still uses reachable. Each test builds its own objects; the two small helpers in the fixture
 * wrap text and items as values.
 */
#include "brindle_test_util.h"

#include "brindle/brindle_core.h"
#include "brindle/brindle_hash.h"

#include <cmath>
#include <cstring>

class BrindleValueTest : public BrindleVMTest {
  protected:
    // Passes 0xFFFFFFFF where a real length would go, which leaves the text to be measured up to
    // its terminator. Use it only for text without embedded zero bytes; tests that care about the
    // length pass their own.
    brindle_value_t str(const char *s) { return brindle_string_to_value(vm, s, 0xFFFFFFFF); }
    // The items go through a vector because an initializer list hands out const elements, while
    // the vector gives writable, contiguous storage. For an empty list the count is 0 and the
    // pointer may be null.
    brindle_value_t list(std::initializer_list<brindle_value_t> items) {
        std::vector<brindle_value_t> v(items);
        return brindle_value_from_object(brindle_list_from_array(vm, uint32_t(v.size()), v.data()));
    }
};

TEST_F(BrindleValueTest, EqualityRules) {
    brindle_value_t s1 = str("abc"), s2 = str("abc"), s3 = str("abd");
    // An exclusive range is stored with its end already lowered by one, so 1 to 6 exclusive holds
    // 1 and 5, just as r1 does. Only r3 really ends at 6.
    brindle_value_t r1 = brindle_value_from_object(brindle_range_new(vm, 1, 5, true));
    brindle_value_t r2 = brindle_value_from_object(brindle_range_new(vm, 1, 6, false));
    brindle_value_t r3 = brindle_value_from_object(brindle_range_new(vm, 1, 6, true));
    // Two instances of one class with nothing to tell them apart but their address, so a
    // comparison by content would wrongly call them equal.
    brindle_value_t i1 = brindle_value_from_object(brindle_instance_new(vm, brindle_class_object));
    brindle_value_t i2 = brindle_value_from_object(brindle_instance_new(vm, brindle_class_object));
    // Kinds are compared before contents: 1 and 1.0, or true and 1, are unequal. Floats get a
    // small tolerance instead of an exact test: as doubles, 0.1 + 0.2 and 0.3 differ by about
    // 0.00000000000000006 and count as equal, while 1.0 and 1.00001 are 0.00001 apart and do not.
    struct {
        const char *what;
        brindle_value_t a, b;
        bool equal;
    } cases[] = {
        {"same ints", brindle_value_from_int(7), brindle_value_from_int(7), true},
        {"different ints", brindle_value_from_int(7), brindle_value_from_int(8), false},
        {"int vs float", brindle_value_from_int(1), brindle_value_from_float(1.0), false},
        {"float within 1e-6", brindle_value_from_float(0.1 + 0.2), brindle_value_from_float(0.3), true},
        {"float apart", brindle_value_from_float(1.0), brindle_value_from_float(1.00001), false},
        {"null vs undefined", brindle_value_from_null(), brindle_value_from_undefined(), false},
        {"bools", brindle_value_from_bool(true), brindle_value_from_bool(true), true},
        {"bool vs int", brindle_value_from_bool(true), brindle_value_from_int(1), false},
        {"strings by bytes", s1, s2, true},
        {"strings differ", s1, s3, false},
        {"exclusive range equals inclusive", r1, r2, true},
        {"ranges differ", r1, r3, false},
        {"lists by items", list({brindle_value_from_int(1), s1}), list({brindle_value_from_int(1), s2}),
         true},
        {"lists differ in count", list({brindle_value_from_int(1)}), list({}), false},
        {"instances by identity", i1, i2, false},
        {"instance with itself", i1, i1, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(brindle_value_equals(c.a, c.b), c.equal) << c.what;
        // Hashes are checked for equal pairs alone, because unequal values may collide. A pair
        // that is equal but hashes differently would be lost as a map key, and that includes the
        // two nearly equal floats above.
        if (c.equal) {
            EXPECT_EQ(brindle_value_hash(c.a), brindle_value_hash(c.b)) << c.what;
        }
    }
}

TEST_F(BrindleValueTest, EmptyStringHashesTheSameFromBothConstructors) {
    brindle_value_t copied = brindle_string_to_value(vm, "", 0);
    // One zeroed byte is an empty text with its terminator. The string made from this buffer keeps
    // it, so the test does not free it.
    char *buf = static_cast<char *>(calloc(1, 1));
    brindle_value_t owned = brindle_value_from_object(brindle_string_new(vm, buf, 0, 0));
    EXPECT_EQ(BRINDLE_AS_STRING(copied)->hash, brindle_hash_murmur3("", 0, 5381));
    EXPECT_EQ(BRINDLE_AS_STRING(owned)->hash, BRINDLE_AS_STRING(copied)->hash);
    EXPECT_TRUE(brindle_value_equals(copied, owned));
    // Stores under one string and looks up with the other. The lookup succeeds only if both the
    // hash and the equality check agree for the two objects.
    brindle_map_t *m = brindle_map_new(vm, 0);
    brindle_map_insert(m, copied, brindle_value_from_int(1));
    ASSERT_NE(brindle_hash_lookup(m->hash, owned), nullptr);
}

TEST_F(BrindleValueTest, StringCopiesAllocateAtLeast32) {
    // Two characters and a terminator need 3 bytes, but the allocation is raised to the minimum of
    // 32.
    EXPECT_EQ(BRINDLE_AS_STRING(str("ab"))->alloc, 32u);
    std::string longer(100, 'x');
    // Only the first 50 of the 100 characters are taken. That needs 51 bytes with the terminator,
    // which is above the minimum of 32 and so is used exactly. The source has an 'x' at index 50,
    // so the zero found there must have been written by the copy.
    brindle_string_t *s = BRINDLE_AS_STRING(brindle_string_to_value(vm, longer.c_str(), 50));
    EXPECT_EQ(s->len, 50u);
    EXPECT_EQ(s->alloc, 51u);
    EXPECT_EQ(s->s[50], 0);
}

TEST_F(BrindleValueTest, ShortAndLongTextsKeepTheirBytesThroughReplacement) {
    // Short texts share their record's block, long ones have a buffer of their own;
    // both take a new buffer and free what they had when the collector frees them.
    for (size_t n : {size_t(3), size_t(200), size_t(5000)}) {
        std::string text(n, 'q');
        brindle_string_t *s = BRINDLE_AS_STRING(brindle_string_to_value(vm, text.c_str(), uint32_t(n)));
        EXPECT_EQ(std::string(s->s, s->len), text);
        EXPECT_EQ(s->s[n], 0);
        EXPECT_EQ(s->hash, brindle_hash_compute_buffer(text.data(), uint32_t(n)));
        // Pushing makes the string reachable for the collection on the next line. Nothing else
        // refers to it here, and the checks that follow read through the same pointer.
        brindle_gc_temp_push(vm, s);
        brindle_gc_collect(vm);
        EXPECT_EQ(std::string(s->s, s->len), text);
        // The replacement must be a heap buffer because the string takes it over and releases it
        // later; a literal could not be freed. The 8 is its length without the terminator, and the
        // hash has to be computed anew from those 8 bytes.
        char *other = strdup("replaced");
        brindle_string_set(s, other, 8);
        EXPECT_STREQ(s->s, "replaced");
        EXPECT_EQ(s->hash, brindle_hash_compute_buffer("replaced", 8));
        brindle_gc_temp_pop(vm, s);
    }
    brindle_gc_collect(vm);
}

TEST_F(BrindleValueTest, MapsCompareEntryByEntry) {
    brindle_map_t *a = brindle_map_new(vm, 0), *b = brindle_map_new(vm, 0);
    // The two "x" keys are separate string objects, so the maps can only match if keys are found
    // by content.
    brindle_map_insert(a, str("x"), brindle_value_from_int(1));
    brindle_map_insert(b, str("x"), brindle_value_from_int(1));
    EXPECT_TRUE(brindle_value_equals(brindle_value_from_object(a), brindle_value_from_object(b)));
    // Writing to the key that is already there turns the 1 into a 2, so the maps now disagree
    // about a value and not about a key.
    brindle_map_insert(b, str("x"), brindle_value_from_int(2));
    EXPECT_FALSE(brindle_value_equals(brindle_value_from_object(a), brindle_value_from_object(b)));
}

TEST_F(BrindleValueTest, SelfContainingListsCompareWithoutRecursingForever) {
    brindle_list_t *a = brindle_list_new(vm, 0), *b = brindle_list_new(vm, 0);
    // Each list becomes its own single item. Comparing a with b then asks for the comparison of
    // a[0] with b[0], which is the same question again; it has to stop and answer false instead of
    // using up the C stack.
    brindle_array_push(a->array, brindle_value_from_object(a));
    brindle_array_push(b->array, brindle_value_from_object(b));
    EXPECT_FALSE(brindle_value_equals(brindle_value_from_object(a), brindle_value_from_object(b)));
}

TEST_F(BrindleValueTest, ListSizeLimit) {
    // 0x400001 is 4,194,305, one more than 2 to the power 22. The request is refused with null, so
    // callers passing a computed size must check the result.
    EXPECT_EQ(brindle_list_new(vm, 0x400001), nullptr);
    brindle_list_t *l = brindle_list_new(vm, 4);
    ASSERT_NE(l, nullptr);
    // Asking for 4 reserves room for 12 and fills none of it: the size argument sets capacity, not
    // count.
    EXPECT_EQ(l->array.capacity, 12u);
    EXPECT_EQ(l->array.count, 0u);
}

TEST_F(BrindleValueTest, GrowingArraysStartAt8AndDouble) {
    // This array stands alone and is not tied to the machine, so it must start with zero counts
    // and a null pointer for the first push to allocate, and the test has to free it.
    brindle_value_r a = {0, 0, nullptr};
    brindle_array_push(a, brindle_value_from_int(1));
    EXPECT_EQ(a.capacity, 8u);
    // With the push above this makes nine. The first eight fit the initial capacity; the ninth
    // finds the array full and doubles it to 16.
    for (int i = 0; i < 8; ++i)
        brindle_array_push(a, brindle_value_from_int(i));
    EXPECT_EQ(a.capacity, 16u);
    brindle_array_free(a);
}

TEST_F(BrindleValueTest, ClassGrowthIsRefusedBeyond767Ivars) {
    brindle_class_t *c = brindle_class_new_pair(vm, "Big", nullptr, 760, 0);
    c->ivars[0] = brindle_value_from_int(42);
    // 760 + 8 = 768 is one too many. A refused growth must leave both the count and the stored
    // values as they were.
    EXPECT_FALSE(brindle_class_grow(c, 8));
    EXPECT_EQ(c->nivars, 760u);
    EXPECT_EQ(c->ivars[0].n, 42);
    // 760 + 7 = 767 just fits. A successful growth sets the slots back to null, so the 42 is gone:
    // grow a class before storing values in its ivars, not after.
    EXPECT_TRUE(brindle_class_grow(c, 7));
    EXPECT_EQ(c->nivars, 767u);
    EXPECT_TRUE(brindle_value_isnull(c->ivars[0]));
}

TEST_F(BrindleValueTest, ClassPairsAndSuperclasses) {
    brindle_class_t *a = brindle_class_new_pair(vm, "A", nullptr, 2, 1);
    EXPECT_STREQ(a->metaclass->identifier, "A meta");
    EXPECT_EQ(a->metaclass->metaclass, brindle_class_object);
    EXPECT_EQ(a->metaclass->superclass, brindle_class_class);
    EXPECT_EQ(a->superclass, brindle_class_object);
    // Asking for the meta class of a meta class returns the same one, so callers may pass either
    // half of a pair.
    EXPECT_EQ(brindle_class_get_meta(a), a->metaclass);
    EXPECT_EQ(brindle_class_get_meta(a->metaclass), a->metaclass);
    EXPECT_EQ(brindle_class_new_pair(vm, nullptr, nullptr, 0, 0), nullptr);

    brindle_class_t *b = brindle_class_new_pair(vm, "B", nullptr, 1, 0);
    // The subclass makes room for inherited ivars ahead of use: its own 1 plus the 2 of A gives 3.
    // The meta classes are added up separately, 0 + 1 = 1.
    EXPECT_TRUE(brindle_class_setsuper(b, a));
    EXPECT_EQ(b->nivars, 3u);
    EXPECT_EQ(b->metaclass->nivars, 1u);
    EXPECT_EQ(b->metaclass->superclass, brindle_class_class); // setsuper grows the meta class only
    // A class used as a value has its meta class as its class, so the answer is the superclass of
    // that meta class. For an instance of B, two lines below, the same call starts from B and
    // gives A.
    EXPECT_EQ(brindle_value_getsuper(brindle_value_from_object(b)), brindle_class_class);
    EXPECT_EQ(brindle_class_lookup_super(b, "A"), a);
    EXPECT_EQ(brindle_value_getsuper(brindle_value_from_object(brindle_instance_new(vm, b))), a);
    EXPECT_EQ(brindle_value_getclass(brindle_value_from_object(b)), b->metaclass);
    EXPECT_EQ(brindle_value_getclass(brindle_value_from_int(1)), brindle_class_int);
    for (brindle_class_t *c : {a, a->metaclass, b})
        EXPECT_FALSE(brindle_iscore_class(c)) << c->identifier;
    // The meta classes of core classes count as core too, which matters to code that uses this
    // test to tell shared classes from those of one machine.
    for (brindle_class_t *c : {brindle_class_object, brindle_class_class, brindle_class_int,
                               brindle_class_int->metaclass, brindle_class_system->metaclass})
        EXPECT_TRUE(brindle_iscore_class(c)) << c->identifier;
}

// Gives the closures below a body. The constructor tests compare closure pointers and do not call
// it.
static bool noop_native(brindle_vm *, brindle_value_t *, uint16_t, uint32_t) {
    return true;
}

TEST_F(BrindleValueTest, ConstructorLookupByKind) {
    brindle_class_t *script = brindle_class_new_pair(vm, "S", nullptr, 0, 0);
    brindle_class_t *bridged = brindle_class_new_pair(vm, "N", nullptr, 0, 0);
    // Setting extra data is what makes a class bridged for the lookup; the class's own address
    // serves as a handy non-null pointer.
    brindle_class_setxdata(bridged, bridged);
    auto closure = [&](const char *name) {
        return brindle_value_from_object(
            brindle_closure_new(vm, brindle_function_new_internal(vm, name, noop_native, 1)));
    };
    brindle_value_t init = closure("init"), init0 = closure("$init"), init2 = closure("$init2");
    brindle_class_bind(script, "init", init);
    brindle_class_bind(bridged, "$init", init0);
    brindle_class_bind(bridged, "$init2", init2);
    // A script class has one "init" whatever the argument count, so 3 finds it. A bridged class
    // picks by count: 0 gives "$init", 2 gives "$init2", and 1 finds nothing since there is no
    // fallback to another count.
    EXPECT_EQ(brindle_class_lookup_constructor(script, 3), BRINDLE_AS_CLOSURE(init));
    EXPECT_EQ(brindle_class_lookup_constructor(bridged, 0), BRINDLE_AS_CLOSURE(init0));
    EXPECT_EQ(brindle_class_lookup_constructor(bridged, 2), BRINDLE_AS_CLOSURE(init2));
    EXPECT_EQ(brindle_class_lookup_constructor(bridged, 1), nullptr);
    brindle_class_setxdata(bridged, nullptr);
}

// Constructor answers are kept per class: every member change must show.
TEST_F(BrindleValueTest, ConstructorLookupFollowsMemberAndClassChanges) {
    brindle_class_t *base = brindle_class_new_pair(vm, "Base", nullptr, 0, 0);
    brindle_class_t *sub = brindle_class_new_pair(vm, "Sub", nullptr, 0, 0);
    auto closure = [&](const char *name) {
        return brindle_value_from_object(
            brindle_closure_new(vm, brindle_function_new_internal(vm, name, noop_native, 1)));
    };
    // Both "init" closures share a name but not an address, so an answer kept from before a
    // rebinding shows up as the wrong pointer.
    brindle_value_t first = closure("init"), second = closure("init"), init12 = closure("$init12");
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 0), nullptr);
    // Asked twice so that the second call meets a "none" that may already be kept. That answer has
    // to be dropped once the class gains a superclass with a constructor.
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 0), nullptr);
    brindle_class_bind(base, "init", first);
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 0), nullptr); // not a superclass yet
    ASSERT_TRUE(brindle_class_setsuper(sub, base));
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 1), BRINDLE_AS_CLOSURE(first));
    brindle_class_bind(base, "init", second); // same key, new value
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 1), BRINDLE_AS_CLOSURE(second));
    brindle_class_bind(base, "init", brindle_value_from_int(3)); // not a closure
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 1), nullptr);
    brindle_class_bind(base, "init", first);
    // Removes the member straight from the table, bypassing the bind function. Kept answers must
    // therefore notice changes to the table itself, and changes in a superclass as well as in the
    // class asked.
    brindle_value_t key = brindle_string_to_value(vm, "init", 4);
    EXPECT_TRUE(brindle_hash_remove(base->htable, key));
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 1), nullptr);

    // A bridged class: the name depends on the count, then on the data being set.
    brindle_class_bind(sub, "init", second);
    brindle_class_bind(sub, "$init12", init12);
    brindle_class_setxdata(sub, sub);
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 12), BRINDLE_AS_CLOSURE(init12));
    // One argument asks for "$init1", which is not bound, and the plain "init" is not used
    // instead. Asking for 12 again afterwards shows that the "none" for 1 does not replace the
    // answer for 12.
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 1), nullptr);
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 12), BRINDLE_AS_CLOSURE(init12));
    brindle_class_setxdata(sub, nullptr);
    // Without the data the same count of 12 leads to the plain "init", and the class's own closure
    // wins over the one a superclass could give.
    EXPECT_EQ(brindle_class_lookup_constructor(sub, 12), BRINDLE_AS_CLOSURE(second));
}

TEST_F(BrindleValueTest, ConstantPoolReusesEqualConstants) {
    brindle_function_t *f = brindle_function_new(vm, "f", 1, 0, 0, nullptr, 0);
    uint16_t first = brindle_function_cpool_add(vm, f, brindle_string_to_value(nullptr, "same", 4));
    uint16_t second = brindle_function_cpool_add(vm, f, brindle_string_to_value(nullptr, "same", 4));
    uint16_t third = brindle_function_cpool_add(vm, f, brindle_value_from_int(3));
    // 3 and 3.0 are not equal values, so they get separate slots. The four additions give the
    // indexes 0, 0, 1 and 2, and a pool of three.
    uint16_t fourth = brindle_function_cpool_add(vm, f, brindle_value_from_float(3.0));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0); // the second copy was freed (ASan would flag a leak otherwise)
    EXPECT_EQ(third, 1);
    EXPECT_EQ(fourth, 2);
    EXPECT_EQ(f->cpool.count, 3u);
    EXPECT_EQ(brindle_test_text(brindle_function_cpool_get(f, 0)), "same");
}

TEST_F(BrindleValueTest, RangesAndFibers) {
    brindle_range_t *r = brindle_range_new(vm, 0, 10, false);
    EXPECT_EQ(r->from, 0);
    EXPECT_EQ(r->to, 9);
    brindle_fiber_t *fiber = brindle_fiber_new(vm, nullptr, 10, 10);
    // Requests for 10 are raised to minimums of 256 stack slots and 32 frames. Even without a
    // closure the fiber has one frame, and its first slot holds the fiber itself.
    EXPECT_EQ(fiber->stackalloc, 256u);
    EXPECT_EQ(fiber->framesalloc, 32u);
    EXPECT_EQ(fiber->nframes, 1u);
    EXPECT_EQ(fiber->stack[0].p, fiber);
}

TEST_F(BrindleValueTest, RepeatedReassignDoesNotWalkOffTheStack) {
    brindle_function_t *f = brindle_function_new(vm, "f", 1, 100, 100, nullptr, 0);
    brindle_closure_t *c = brindle_closure_new(vm, f);
    brindle_fiber_t *fiber = vm->fiber;
    // One parameter, 100 locals and 100 temporaries take 201 slots. If each call moved the top up
    // from where it stood, a thousand calls would reach 201,000; it must be set from the base each
    // time.
    for (int i = 0; i < 1000; ++i)
        brindle_fiber_reassign(fiber, c, 1);
    EXPECT_LE(fiber->stacktop, fiber->stack + fiber->stackalloc);
    EXPECT_EQ(fiber->stacktop - fiber->stack, 201);
}

TEST_F(BrindleValueTest, DumpForms) {
    char buf[256];
    // The buffer is reused by the next dump, so the text is returned as a copy.
    auto dump = [&](brindle_value_t v) {
        brindle_value_dump(v, buf, sizeof(buf));
        return std::string(buf);
    };
    EXPECT_EQ(dump(brindle_value_from_bool(true)), "(BOOL) true");
    EXPECT_EQ(dump(brindle_value_from_int(-3)), "(INT) -3");
    EXPECT_EQ(dump(brindle_value_from_float(2.5)), "(FLOAT) 2.5");
    EXPECT_EQ(dump(brindle_value_from_null()), "NULL");
    EXPECT_EQ(dump(brindle_value_from_undefined()), "UNDEFINED");
    EXPECT_EQ(dump(brindle_value_from_error()), "INVALID!");
    EXPECT_EQ(dump(brindle_value_from_object(brindle_range_new(vm, 1, 3, true))), "(RANGE) from 1 to 3");
    EXPECT_EQ(dump(brindle_value_from_object(brindle_class_object)), "(OBJECT) N/A");
    brindle_value_t l = list({brindle_value_from_int(1), str("a")});
    char expect[128];
    // The dump ends with the object's address, which changes from run to run, so the expected text
    // is built from the pointer. Items inside the list appear without the kind prefix they have on
    // their own.
    snprintf(expect, sizeof(expect), "(LIST) [1,a] (%p)", static_cast<void *>(l.p));
    EXPECT_EQ(dump(l), expect);
    brindle_value_t s = str("hi");
    snprintf(expect, sizeof(expect), "(STRING) hi (%p)", static_cast<void *>(s.p));
    EXPECT_EQ(dump(s), expect);
}
