/*
 * Checks the collector by building objects through the C interface or a script, collecting, and
 * then looking for their addresses in the machine's object list. Objects that nothing roots yet
 * are built while collection is paused, since an allocation could otherwise free them. The cases
 * go from cycles, retained closures and temporary roots to thresholds, cleanup by filter and large
 * graphs. Stress mode turns a missing root into an early failure, because allocations then
 * collect.
 */
#include "brindle_test_util.h"

#include <set>

namespace {

class Gc : public BrindleProgramTest {
  protected:
    // Compares addresses without reading through obj, so it may be asked about an object that has
    // been freed. Ask before allocating again, as a new object at the same address would be found
    // in its place.
    bool in_list(void *obj) {
        for (brindle_object_t *o = vm->gchead; o; o = o->next)
            if (o == obj) return true;
        return false;
    }
};

TEST_F(Gc, FreesUnreachableCyclesAndKeepsGlobals) {
    // The pause has to last until kept is a global: before that neither the class nor the
    // instances have a root.
    brindle_gc_setenabled(vm, false);
    brindle_class_t *c = brindle_class_new_pair(vm, "Node", nullptr, 1, 0);
    brindle_instance_t *a = brindle_instance_new(vm, c), *b = brindle_instance_new(vm, c);
    brindle_instance_setivar(a, 0, brindle_value_from_object(b));
    brindle_instance_setivar(b, 0, brindle_value_from_object(a));
    brindle_list_t *kept = brindle_list_new(vm, 0);
    brindle_array_push(kept->array, brindle_value_from_object(c));
    brindle_vm_setvalue(vm, "kept", brindle_value_from_object(kept));
    brindle_gc_setenabled(vm, true);
    // Read after the resume, so the count still includes a and b only as long as the resume itself
    // does not collect. The drop of 2 then shows that the cycle went and nothing else did.
    int64_t count = vm->gccount;
    brindle_gc_collect(vm);
    EXPECT_FALSE(in_list(a));
    EXPECT_FALSE(in_list(b));
    EXPECT_TRUE(in_list(c));
    EXPECT_TRUE(in_list(c->metaclass));
    EXPECT_TRUE(in_list(kept));
    EXPECT_EQ(vm->gccount, count - 2);
    EXPECT_EQ(vm->gcthreshold, 5242880); // never below the base
}

TEST_F(Gc, RetainedClosuresSurviveUntilReleased) {
    brindle_function_t *f = brindle_function_new(vm, "f", 1, 0, 0, nullptr, 0);
    // The function has no root of its own until the closure refers to it, so the closure's
    // allocation must not collect.
    brindle_gc_setenabled(vm, false);
    brindle_closure_t *c = brindle_closure_new(vm, f);
    brindle_closure_retain(vm, c);
    brindle_gc_setenabled(vm, true);
    brindle_gc_collect(vm);
    EXPECT_TRUE(in_list(c));
    EXPECT_TRUE(in_list(f));
    // This release undoes the single retain. The closure was the function's only holder, so both
    // are gone after the next collection.
    brindle_closure_release(vm, c);
    brindle_closure_release(vm, c); // at 0: nothing
    brindle_gc_collect(vm);
    EXPECT_FALSE(in_list(c));
    EXPECT_FALSE(in_list(f));
}

TEST_F(Gc, TemporaryRootsAndPausedRegions) {
    brindle_value_t s = brindle_string_to_value(vm, "held", 4);
    // A string held only by a C++ variable is invisible to the collector; the temporary root
    // stands in until the matching pop.
    brindle_gc_temp_push(vm, s.p);
    brindle_gc_collect(vm);
    EXPECT_TRUE(in_list(s.p));
    brindle_gc_temp_pop(vm, s.p);
    brindle_gc_collect(vm);
    EXPECT_FALSE(in_list(s.p));

    // Stress mode collects at every allocation, but not while paused (nested pauses pair up).
    brindle_gc_setstress(vm, true);
    brindle_gc_setenabled(vm, false);
    brindle_gc_setenabled(vm, false);
    brindle_value_t a = brindle_string_to_value(vm, "a", 1);
    // Two pauses need two resumes. After this first one collection is still off, so allocating b
    // under stress must leave a alone.
    brindle_gc_setenabled(vm, true);
    brindle_value_t b = brindle_string_to_value(vm, "b", 1);
    EXPECT_TRUE(in_list(a.p));
    EXPECT_TRUE(in_list(b.p));
    // The last resume may collect at once: a is unreachable by then.
    brindle_gc_setenabled(vm, true);
    EXPECT_FALSE(in_list(a.p));
    brindle_gc_setstress(vm, false);
}

TEST_F(Gc, ReenablingNeverCollectsWhenTheHostSaysSo) {
    delegate.disable_gccheck_1 = true;
    brindle_gc_setstress(vm, true);
    // The same steps freed the string at the last resume in the test above; with the delegate's
    // flag set, the resume has to leave it in place.
    brindle_gc_setenabled(vm, false);
    brindle_value_t a = brindle_string_to_value(vm, "a", 1);
    brindle_gc_setenabled(vm, true);
    EXPECT_TRUE(in_list(a.p));
    brindle_gc_setstress(vm, false);
}

TEST_F(Gc, ThresholdFollowsLiveBytesAndRatio) {
    ASSERT_TRUE(brindle_vm_set(vm, "gcMinThreshold", brindle_value_from_int(0)));
    // With a base of 0 no lower bound hides the computed value, so the threshold is live bytes
    // plus the ratio's share: 2,000,000 live bytes at 50 percent would give 3,000,000.
    vm->gcthreshold_base = 0;
    ASSERT_TRUE(brindle_vm_set(vm, "gcRatio", brindle_value_from_float(50.0)));
    // One MiB of text, 1,048,576 characters, held by a global so that it counts as live after the
    // collection.
    std::string big(1 << 20, 'x');
    brindle_vm_setvalue(vm, "big", brindle_string_to_value(vm, big.c_str(), uint32_t(big.size())));
    brindle_gc_collect(vm);
    int64_t live = vm->memallocated;
    EXPECT_GT(live, 1 << 20);
    EXPECT_EQ(vm->gcthreshold, int64_t(double(live) + double(live) * 50.0 / 100.0));
}

TEST_F(Gc, CleanupWithAFilterFreesOnlyWhatItAccepts) {
    brindle_gc_setenabled(vm, false);
    brindle_class_t *c = brindle_class_new_pair(vm, "K", nullptr, 0, 0);
    brindle_instance_t *i = brindle_instance_new(vm, c);
    brindle_gc_setenabled(vm, true);
    // Only instances pass the filter, so the class must stay although the cleanup would take it
    // without one. The filter stays on the machine until it is set back to null.
    brindle_vm_setfilter(vm, [](brindle_object_t *o) { return o->isa == brindle_class_instance; });
    brindle_vm_cleanup(vm);
    EXPECT_FALSE(in_list(i));
    EXPECT_TRUE(in_list(c));
    brindle_vm_setfilter(vm, nullptr);
}

// A holder may outlive the machine: teardown leaves a retained closure to it,
// and the last release, made after brindle_vm_free, frees it without reaching
// the machine (ASan tells any touch of freed memory, the leak checker a closure
// that is never freed).
TEST_F(Gc, RetainedClosuresOutliveTheMachineUntilReleased) {
    ASSERT_TRUE(run(R"(
.class Counter nivar=1
  .function make nparam=1 ntemp=2
    LOADI r1, 0
    CLOSURE r2, @bump
    CAPTURE r1
    RET r2
    .function bump nparam=1 ntemp=1 nup=1
      LOADU r1, u0
      RET r1
    .end
  .end
.end
.function main nparam=1 ntemp=4
  LOADG r1, "Counter"
  LOADK r2, NULL
  CALL r1, r1, 1
  LOADK r2, "make"
  LOAD r3, r1, r2
  MOVE r4, r1
  CALL r3, r3, 1
  RET r3
.end
)")) << last_error();
    ASSERT_TRUE(brindle_value_isclosure(result));
    brindle_closure_t *held = BRINDLE_AS_CLOSURE(result);
    // The closure must really have a context and a captured variable, otherwise the release after
    // the machine's end would have no links to objects that are gone.
    ASSERT_TRUE(held->context && held->upvalue && held->upvalue[0]);
    // Two retains, so the first release after teardown must leave the closure alive and the second
    // must free it.
    brindle_closure_retain(vm, held);
    brindle_closure_retain(vm, held);
    brindle_vm *gone = vm;
    brindle_vm_free(vm);
    // The fixture must not go on using the freed machine; gone keeps the old address only as an
    // argument for the releases.
    vm = nullptr;
    brindle_closure_release(gone, held);
    brindle_closure_release(gone, held);
}

// The shell's cleanup by filter takes a retained closure out of the list with
// its root: later collections neither scan nor free it, and its holder's release
// frees it.
TEST_F(Gc, FilteredCleanupLeavesRetainedClosuresToTheirHolders) {
    brindle_gc_setenabled(vm, false);
    brindle_closure_t *c = brindle_closure_new(vm, brindle_function_new(vm, "f", 1, 0, 0, nullptr, 0));
    brindle_closure_retain(vm, c);
    brindle_gc_setenabled(vm, true);
    // The filter accepts the closure itself as well as its function. Being retained, the closure
    // is only unlinked, while the function is freed.
    brindle_vm_setfilter(vm, [](brindle_object_t *o) {
        return o->isa == brindle_class_closure || o->isa == brindle_class_function;
    });
    brindle_vm_cleanup(vm);
    brindle_vm_setfilter(vm, nullptr);
    EXPECT_FALSE(in_list(c));
    EXPECT_EQ(c->f, nullptr); // its function went with the machine's objects
    // A string nobody holds gives the next collection something to free while c is outside the
    // list.
    brindle_string_to_value(vm, "more", 4);
    brindle_gc_collect(vm);
    brindle_closure_release(vm, c);
}

TEST_F(Gc, FilteredCleanupUnlinksOpenUpvaluesOfKeptFibers) {
    brindle_fiber_t *fiber = vm->fiber;
    // Linked by hand as an open upvalue: it points at a live stack slot and hangs on the fiber's
    // own list, as it would after a capture.
    brindle_upvalue_t *u = brindle_upvalue_new(vm, fiber->stack + 1);
    fiber->upvalues = u;
    brindle_vm_setfilter(vm, [](brindle_object_t *o) { return o->isa == brindle_class_upvalue; });
    brindle_vm_cleanup(vm);
    brindle_vm_setfilter(vm, nullptr);
    // The fiber is kept while its upvalue is freed, so the list head must be cleared; the reset
    // below would otherwise walk into freed memory.
    EXPECT_EQ(fiber->upvalues, nullptr);
    brindle_vm_reset(vm); // closes nothing freed
}

// A long-running program allocating in a loop under stress mode: every
// allocation collects, live values stay intact.
TEST_F(Gc, StressedProgramKeepsItsValues) {
    stress = true;
    // Each round builds "item" plus the counter and appends it: SETLIST r3, 1 takes the value in
    // r4 and adds it to the list in r3. Until then registers alone hold the new string. The loop
    // ends with r2 at 200, so index 199 holds "item199".
    ASSERT_TRUE(run(R"(
.function main nparam=1 nlocal=2 ntemp=4
  LISTNEW r1, 0
  LOADI r2, 0
loop:
  LOADI r3, 200
  LT r3, r2, r3
  JUMPF r3, done
  LOADK r3, "item"
  ADD r3, r3, r2
  MOVE r4, r3
  MOVE r3, r1
  SETLIST r3, 1
  LOADI r3, 1
  ADD r2, r2, r3
  JUMP loop
done:
  LOADI r3, 199
  LOADAT r4, r1, r3
  RET r4
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "String:item199");
}

// A deep chain whose links also point at a wide node, shared and repeated
// children, leaves of every kind and an instance outside the machine's list:
// each reachable object is kept and counted once, marks are cleared after.
TEST_F(Gc, InstanceGraphsMarkEveryObjectOnce) {
    // Nothing here is rooted before "root" is set, so the whole construction runs in one pause.
    brindle_gc_setenabled(vm, false);
    brindle_class_t *node = brindle_class_new_pair(vm, "Node", nullptr, 3, 0);
    brindle_class_t *wide = brindle_class_new_pair(vm, "Wide", nullptr, 300, 0);
    brindle_vm_setvalue(vm, "Node", brindle_value_from_object(node));
    brindle_vm_setvalue(vm, "Wide", brindle_value_from_object(wide));
    // A set, so shared and repeated children count once. It ends with 3952 objects: the wide node,
    // the shared string, 200 new leaves, 3000 chain nodes and 750 lists.
    std::set<brindle_object_t *> graph; // every object only the root reaches
    auto add = [&](void *p) {
        brindle_object_t *o = static_cast<brindle_object_t *>(p);
        graph.insert(o);
        return o;
    };
    brindle_instance_t *w = static_cast<brindle_instance_t *>(add(brindle_instance_new(vm, wide)));
    brindle_value_t shared = brindle_string_to_value(vm, "shared", 6);
    add(shared.p);
    // Made without a machine, so it is not in the object list and no sweep frees it, though
    // marking still reaches it through the chain.
    brindle_instance_t *outside = brindle_instance_new(nullptr, node); // owned by the test
    for (uint32_t k = 0; k < 300; ++k) {
        brindle_object_t *leaf = k % 3 == 0   ? add(brindle_instance_new(vm, node))
                                 : k % 3 == 1 ? add(brindle_range_new(vm, 0, k, true))
                                              : shared.p;
        brindle_instance_setivar(w, k, brindle_value_from_object(leaf));
    }
    brindle_instance_t *head = nullptr;
    for (int k = 0; k < 3000; ++k) {
        brindle_instance_t *n = static_cast<brindle_instance_t *>(add(brindle_instance_new(vm, node)));
        // Each new node points at the previous one, so the last, with k of 2999, leads to the
        // whole chain. The first has no predecessor and stores an Int instead.
        brindle_instance_setivar(n, 0, head ? brindle_value_from_object(head) : brindle_value_from_int(k));
        brindle_object_t *side = k % 4 == 0   ? static_cast<brindle_object_t *>(w)
                                 : k % 4 == 1 ? shared.p
                                 : k % 4 == 2 ? add(brindle_list_new(vm, 0))
                                              : outside;
        brindle_instance_setivar(n, 1, brindle_value_from_object(side));
        // Odd nodes point at themselves, the shortest cycle there is; marking has to stop at an
        // object it has already seen.
        brindle_instance_setivar(n, 2, k % 2 ? brindle_value_from_object(n) : brindle_value_from_float(0.5));
        head = n;
    }
    // Pointing at live objects does not make an object live. It goes in the first collection, so
    // its size is not part of the difference measured later.
    brindle_instance_t *dead = brindle_instance_new(vm, node); // points into the graph, unreachable
    brindle_instance_setivar(dead, 0, brindle_value_from_object(head));
    // The outside instance counts as live memory while the root reaches it, so its size belongs to
    // the expected drop although it is not in the set.
    int64_t expected = brindle_object_size(vm, outside);
    for (brindle_object_t *o : graph)
        expected += brindle_object_size(vm, o);
    brindle_vm_setvalue(vm, "root", brindle_value_from_object(head));
    brindle_gc_setenabled(vm, true);

    brindle_gc_collect(vm);
    int64_t with_graph = vm->memallocated;
    EXPECT_FALSE(in_list(dead));
    size_t kept = 0;
    for (brindle_object_t *o = vm->gchead; o; o = o->next) {
        kept += graph.count(o);
        EXPECT_FALSE(o->isdark);
    }
    EXPECT_EQ(kept, graph.size());
    EXPECT_FALSE(outside->isdark);

    brindle_vm_setvalue(vm, "root", brindle_value_from_null());
    brindle_gc_collect(vm);
    EXPECT_EQ(with_graph - vm->memallocated, expected);
    // The set now holds addresses of freed objects, which are only compared and never read.
    for (brindle_object_t *o = vm->gchead; o; o = o->next)
        EXPECT_EQ(graph.count(o), 0u);
    brindle_object_free(nullptr, outside);
}

// Binary trees of instances under stress: every allocation collects while
// the tree being built hangs only off registers.
TEST_F(Gc, StressedTreesStayWhole) {
    stress = true;
    // make(7) builds a full tree of 2^8 - 1 = 255 nodes. The left subtree is stored in its parent
    // before the right one is built, and the parent itself is held by r2 of its frame. check gives
    // 1 at depth 0 and otherwise 1 plus both subtrees, so the sums run 1, 3, 7 and so on up to
    // 255; a lost node would break the walk.
    ASSERT_TRUE(run(R"(
.class Node nivar=2
.end
.function make nparam=2 ntemp=4
  LOADG r2, "Node"
  MOVE r3, r2
  CALL r2, r2, 1
  LOADI r3, 0
  EQ r3, r1, r3
  JUMPF r3, rec
  RET r2
rec:
  LOADI r3, 1
  SUB r1, r1, r3
  LOADG r3, "make"
  MOVE r4, r0
  MOVE r5, r1
  CALL r3, r3, 2
  STORE r3, r2, 0
  LOADG r3, "make"
  MOVE r4, r0
  MOVE r5, r1
  CALL r3, r3, 2
  STORE r3, r2, 1
  RET r2
.end
.function check nparam=3 ntemp=5
  LOADI r3, 0
  EQ r3, r2, r3
  JUMPF r3, rec
  LOADI r3, 1
  RET r3
rec:
  LOADI r3, 1
  SUB r2, r2, r3
  LOADG r4, "check"
  MOVE r5, r0
  LOAD r6, r1, 0
  MOVE r7, r2
  CALL r4, r4, 3
  ADD r3, r3, r4
  LOADG r4, "check"
  MOVE r5, r0
  LOAD r6, r1, 1
  MOVE r7, r2
  CALL r4, r4, 3
  ADD r3, r3, r4
  RET r3
.end
.function main nparam=1 ntemp=5
  LOADG r1, "make"
  MOVE r2, r0
  LOADI r3, 7
  CALL r1, r1, 2
  LOADG r2, "check"
  MOVE r3, r0
  MOVE r4, r1
  LOADI r5, 7
  CALL r2, r2, 3
  RET r2
.end
)")) << last_error();
    EXPECT_EQ(describe(result), "Int:255");
}

} // namespace
