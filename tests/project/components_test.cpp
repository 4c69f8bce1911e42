// Object types, the object cache, the project log and the visual actions.
#include "project_fixture.h"

#include "bridge/PAVORuntimeInstance.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProjectAction.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectLog.h"
#include "project/SystemLog.h"

using namespace project_test;

// A data set that counts the cache's stops; the cache finds the data-set
// class by name, so this layer never includes it.
class CountingDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(CountingDataSet, PAVODataSet)
  public:
    CountingDataSet() = default;
    // Nothing is registered by name: stop() is a virtual override, so a call through a PAVODataSet
    // pointer reaches it without an entry here.
    static void registerClass(pavo::objc::ClassBuilder<CountingDataSet> &) {}
    // Counts without calling PAVODataSet::stop(), so the number shows how often the cache asked
    // for a stop and nothing else happens.
    void stop() override { ++stops; }
    int stops = 0;
};
PAVO_OBJC_REGISTER(CountingDataSet)

class LogListener : public NSObject {
    PAVO_OBJC_CLASS(LogListener, NSObject)
  public:
    LogListener() = default;
    static void registerClass(pavo::objc::ClassBuilder<LogListener> &b) {
        b.method("clearProject:", &LogListener::clearProject);
    }
    void clearProject(NSObject *project) { cleared = project; }
    // A plain pointer that keeps nothing alive; the test compares it with the project by address
    // while its own Ref holds the project.
    NSObject *cleared = nullptr;
};
PAVO_OBJC_REGISTER(LogListener)

TEST(ProjectObjectTypes, NamesAndFolders) {
    // These codes have no name and give an empty string, not "UNKNOWN", which belongs to code 0.
    // EXPECT_STREQ tells null from "", so the function must not return null here, even for 1000,
    // far above the highest named code checked, 47.
    for (uint32_t code : {3u, 7u, 25u, 30u, 41u, 42u, 48u, 1000u})
        EXPECT_STREQ(node_type_name(code), "") << code;
    EXPECT_STREQ(node_type_name(0), "UNKNOWN");
    EXPECT_STREQ(node_type_name(34), "UI_CONTROL");
    EXPECT_STREQ(node_type_name(47), "CONTROL_SUBNODE");
    for (uint32_t code : {2u, 4u, 5u, 6u, 8u, 17u, 18u, 19u, 26u})
        EXPECT_TRUE(node_type_is_folder(code)) << code;
    // Several of these are neighbours of folder codes: 3 lies between 2 and 4, 20 follows 19 and
    // 27 follows 26, so a test written as one wide range would fail.
    for (uint32_t code : {0u, 1u, 3u, 20u, 27u, 34u, 0xFFFFFFFFu})
        EXPECT_FALSE(node_type_is_folder(code)) << code;
}

// Follows the life of cache entries: the first object stored under an ID wins, freeing stops an
// object but leaves its entry, and reset stops the data sets and empties the cache. The stop
// counters carry over from step to step, so the order of the calls matters.
TEST(ProjectCache, KeepsFirstFreesAndResets) {
    Package pkg = makePackage("{}");
    Ref<MKProject> p = open(pkg.path);
    MKProjectCache *cache = p->cache();
    Ref<CountingDataSet> first = CountingDataSet::alloc(), second = CountingDataSet::alloc();
    // Gives the object an instance to lose; without it the later check that freeing clears
    // runtimeInstance() would pass for no reason.
    first->setRuntimeInstance(PAVORuntimeInstance::alloc().get());
    cache->addObject_withID(first, 40);
    cache->addObject_withID(second, 40);
    // NSNull is not stored as a value: looking up 41 gives a null pointer, and the count of 1
    // further down covers ID 40 alone.
    cache->addObject_withID(NSNull::null(), 41);
    EXPECT_EQ(cache->objectByID(40), first.get());
    EXPECT_FALSE(cache->objectByID(41));
    cache->freeObjectWithID(40);
    EXPECT_EQ(first->stops, 1);
    EXPECT_FALSE(first->runtimeInstance());
    EXPECT_EQ(cache->objectByID(40), first.get()) << "freeing keeps it cached";
    // Removing an ID that was not stored is harmless and leaves the count as it was.
    cache->removeObjectWithID(99);
    EXPECT_EQ(cache->count(), 1u);
    // A plain NSObject is no data set, so reset() must get past an entry that cannot be stopped.
    Ref<NSObject> plain = NSObject::alloc();
    cache->addObject_withID(plain, 42);
    // The cache turned this object away under 40, so its counter is still 0 here and the single
    // stop expected below comes from reset().
    cache->addObject_withID(second, 43);
    cache->reset();
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_EQ(second->stops, 1);
    // One stop from freeObjectWithID and one from reset(), 1 + 1 = 2, because the freed object was
    // still cached.
    EXPECT_EQ(first->stops, 2);
}

TEST(ProjectLog, LinesListenersAndEmptyQueries) {
    Package pkg = makePackage("{}");
    Ref<MKProject> p = open(pkg.path);
    MKProjectLog *log = p->log();
    {
        // The capture lives until the closing brace, so its lines have to be read inside this
        // block.
        pavo::project::SystemLogCapture capture;
        // Of these three entries only the last yields lines: the type 0 entry writes none despite
        // its texts, nor does the one with null texts. The type 3 entry gives its title and its
        // message as two separate lines.
        log->addEntry_message_type_dict("t"_ns, "m"_ns, 0, nullptr);
        log->addEntry_message_type_dict(nullptr, nullptr, 1, nullptr);
        log->addEntry_message_type_dict("title"_ns, "message"_ns, 3, nullptr);
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"title", "message"}));
    }
    // Although entries were just added, the queries find nothing, and they return empty
    // collections that can be used without a null check. The type of an unknown entry is
    // 4294967295, the largest 32-bit value.
    EXPECT_EQ(log->entriesIDForType(0)->count(), 0u);
    EXPECT_EQ(log->entryTypeForID(1), 4294967295u);
    EXPECT_EQ(log->entryWithRowID(1)->count(), 0u);
    Ref<LogListener> a = LogListener::alloc(), b = LogListener::alloc();
    log->addDelegate(a);
    // Added twice on purpose: the single removal that follows must leave no delegate behind.
    log->addDelegate(a);
    log->removeDelegate(a);
    EXPECT_FALSE(log->delegates()) << "the list is dropped when empty";
    log->addDelegate(a);
    log->addDelegate(b);
    log->reset();
    EXPECT_EQ(a->cleared, p.get());
    EXPECT_EQ(b->cleared, p.get());
}

TEST(ProjectActions, RenderedSteps) {
    Package pkg = makePackage(R"({"objects": [
      {"ref": "w", "name": "Detail", "type": "LOGICAL_WINDOW", "parent": "navigation"},
      {"ref": "anim", "name": "Fade", "type": "ANIMATION", "parent": "containers"},
      {"ref": "btn", "name": "button", "type": "UI_CONTROL", "parent": "containers", "actions": {"Action": [
        {"type": 0, "properties": {"windowID": {"$ref": "w"}, "navigationID": {"$ref": "w"}, "effectID": 0}},
        {"type": 0, "properties": {"windowID": {"$ref": "w"}, "navigationID": "-3", "effectID": "-1"}},
        {"type": 0, "properties": {"windowID": {"$ref": "w"}, "navigationID": {"$ref": "navigation"}, "effectID": 2}},
        {"type": 0, "properties": {"windowID": {"$ref": "w"}, "navigationID": {"$ref": "navigation"}, "effectID": 0}},
        {"type": 0, "properties": {"windowID": {"$ref": "w"}, "navigationID": "-1", "effectID": "0"}},
        {"type": 0, "properties": {"windowID": "0"}},
        {"type": 1, "properties": {"animationID": {"$ref": "anim"}, "method": "start"}},
        {"type": 1, "properties": {"animationID": "0", "method": "start"}},
        {"type": 2, "properties": {"codeID": "doIt"}},
        {"type": 3, "properties": {"resID": {"$ref": "w"}, "method": "play"}},
        {"type": 4, "properties": {"messageID": "say \"hi\""}},
        {"type": 9, "properties": {}}]}}]})");
    Ref<MKProject> p = open(pkg.path);
    MKProjectAction *actions = p->actions();
    Ref<NSArray> all = actions->allActionsInProject();
    ASSERT_TRUE(all);
    // The twelve steps share the name "Action" on one object, so they form one row here and are
    // listed through its ID.
    ASSERT_EQ(all->count(), 1u);
    auto *action = static_cast<NSDictionary *>(all->objectAtIndex(0));
    EXPECT_EQ(text(action->objectForKey("NAME"_ns)), "Action");
    EXPECT_EQ(static_cast<NSNumber *>(action->objectForKey("OBJECT_ID"_ns))->unsignedIntValue(),
              pkg.id("btn"));
    Ref<NSArray> steps =
        actions->elementsInGroup(static_cast<NSNumber *>(action->objectForKey("ID"_ns))->longLongValue());
    ASSERT_TRUE(steps);
    std::vector<std::string> rendered;
    // A step is a pair, the element's ID and then its type, and both are needed to render it.
    for (const Ref<NSObject> &step : *steps) {
        auto *pair = static_cast<NSArray *>(step.get());
        Ref<NSString> t =
            actions->renderAction_ofType(static_cast<NSNumber *>(pair->objectAtIndex(0))->longLongValue(),
                                         static_cast<NSNumber *>(pair->objectAtIndex(1))->unsignedIntValue());
        // A step that cannot be rendered keeps its place as "nil", so results still line up with
        // the JSON steps.
        rendered.push_back(t ? t->utf8() : "nil");
    }
    // For the window steps, navigationID and effectID decide the call: with the navigation node,
    // effect 2 gives openModal(2) and effect 0 gives openIn(Navigation). Navigation -3 with effect
    // -1 gives openModal(0). A window or animation ID of 0 and the type 9 step give no text.
    // Quotes in a message come out escaped.
    EXPECT_EQ(rendered,
              (std::vector<std::string>{"Detail.open();\n", "Detail.openModal(0);\n",
                                        "Detail.openModal(2);\n", "Detail.openIn(Navigation);\n",
                                        "Detail.open();\n", "nil", "Fade.start();\n", "nil", "doIt();\n",
                                        "Detail.play();\n", "Console.write(\"say \\\"hi\\\"\");\n", "nil"}));
    // An unknown group gives null while an unknown element gives an empty collection, so callers
    // must check the first before using it.
    EXPECT_FALSE(actions->elementsInGroup(9999));
    EXPECT_EQ(actions->propertiesForElement(9999)->count(), 0u);
    // Hexadecimal text is read here, unlike in objectIDOf, which falls back on "0x10". Negative
    // text wraps to 32 bits: 4294967296 - 3 = 4294967293.
    EXPECT_EQ(mk_action_id_value("0x10"_ns), 16u);
    EXPECT_EQ(mk_action_id_value("-3"_ns), 4294967293u);
}
