// The parsed JSON tree behind the file data set: it takes only texts that
// the Foundation reader reads, and makes the same objects from them; the data
// set browsing the tree answers as it does over the objects.
#include "data/PAVOFileDataSet.h"
#include "data/PAVOJSONTree.h"
#include "file_fixture.h"
#include "file_listener.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "support/json_grammar_cases.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace json_tree_test {

namespace fs = std::filesystem;

Ref<NSObject> foundation(std::string_view text, Ref<NSError> *error = nullptr) {
    return NSJSONSerialization::JSONObjectWithData_options_error(NSData::fromBytes(text), 0, error);
}

// Empty when both hold the same objects of the same kinds in the same order; else where they differ.
std::string difference(NSObject *a, NSObject *b, const std::string &at = "top") {
    if (!a || !b) return a == b ? "" : at + ": one is nil";
    if (a == NSNull::null() || b == NSNull::null()) return a == b ? "" : at + ": null against a value";
    if (bool(dynamic_cast<NSMutableArray *>(a)) != bool(dynamic_cast<NSMutableArray *>(b)) ||
        bool(dynamic_cast<NSMutableDictionary *>(a)) != bool(dynamic_cast<NSMutableDictionary *>(b)))
        return at + ": mutable against immutable";
    if (auto *x = dynamic_cast<NSNumber *>(a)) {
        auto *y = dynamic_cast<NSNumber *>(b);
        if (!y || std::strcmp(x->objCType(), y->objCType()) || x->isBoolean() != y->isBoolean())
            return at + ": numbers of other kinds";
        bool same = x->isFloatingPoint() ? std::bit_cast<uint64_t>(x->doubleValue()) ==
                                               std::bit_cast<uint64_t>(y->doubleValue())
                                         : x->unsignedLongLongValue() == y->unsignedLongLongValue();
        return same ? "" : at + ": " + x->description()->utf8() + " against " + y->description()->utf8();
    }
    if (auto *x = dynamic_cast<NSString *>(a)) {
        auto *y = dynamic_cast<NSString *>(b);
        return y && x->utf8() == y->utf8() ? "" : at + ": texts differ";
    }
    if (auto *x = dynamic_cast<NSArray *>(a)) {
        auto *y = dynamic_cast<NSArray *>(b);
        if (!y || x->count() != y->count()) return at + ": arrays of other lengths";
        for (NSUInteger i = 0; i < x->count(); ++i)
            if (std::string d =
                    difference(x->objectAtIndex(i), y->objectAtIndex(i), at + "[" + std::to_string(i) + "]");
                !d.empty())
                return d;
        return "";
    }
    if (auto *x = dynamic_cast<NSDictionary *>(a)) {
        auto *y = dynamic_cast<NSDictionary *>(b);
        if (!y || x->count() != y->count()) return at + ": dictionaries of other sizes";
        for (size_t i = 0; i < x->entries().size(); ++i) {
            const auto &[kx, vx] = x->entries()[i];
            const auto &[ky, vy] = y->entries()[i];
            std::string key = static_cast<NSString *>(kx.get())->utf8();
            if (!kx->isEqual(ky.get())) return at + ": key " + key + " in another place";
            if (y->objectForKey(kx.get()) != vy.get() || x->objectForKey(ky.get()) != vx.get())
                return at + ": key " + key + " not found by lookup";
            if (std::string d = difference(vx.get(), vy.get(), at + "." + key); !d.empty()) return d;
        }
        return "";
    }
    return at + ": objects of another class";
}

std::string nested(int depth, std::string_view inner = "") {
    return std::string(size_t(depth), '[') + std::string(inner) + std::string(size_t(depth), ']');
}

// What the tree takes, it reads as the Foundation reader does; what it does
// not take is left to the Foundation reader, and nothing invalid is taken.
TEST(JSONTreeTest, TakesOnlyWhatTheFoundationReaderReadsAlike) {
    struct Case {
        std::string text;
        bool taken; // the tree reads it itself
    };
    std::vector<Case> cases = {
        // Escapes and surrogate pairs; a lone or mismatched surrogate goes to the Foundation reader.
        {R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "a\u0000b"])", true},
        {R"(["\ud83d"])", false},
        {R"(["\ude00"])", false},
        {R"(["\ud83d\u0041"])", false},
        {"[\"caf\xC3\xA9 \xF0\x9F\x98\x80\"]", true},
        // Numbers at the edges of each width.
        {"[0, -1, 255, 256, 2147483647, 2147483648, -2147483648, -2147483649]", true},
        {"[9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808]", true},
        {"[18446744073709551616]", false},
        {"[-9223372036854775809]", false},
        {"[-0]", false},
        {"[-0.0, 0.1, 1.5, 1E2, 1e-2, 2.2250738585072014e-308, 5e-324, 1.7976931348623157e308]", true},
        {"[1e309]", false},
        // Duplicate keys: the first place, the last value, in small and large objects.
        {R"({"a": 1, "b": 2, "a": 3})", true},
        {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,
            "k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k3":"again","k17":17})",
         true},
        // Nesting: deep texts are the Foundation reader's to take or refuse.
        {nested(100, "1"), true},
        {nested(512), true},
        {nested(513), false},
        {nested(600), false},
        {"\xEF\xBB\xBF[1]", true},
        {"\"top\"", false},
    };
    for (const pavo::test::JsonGrammarCase &c : pavo::test::jsonGrammarCases())
        if (!c.valid) cases.push_back({std::string(c.text), false});
    for (const Case &c : cases) {
        std::shared_ptr<const PAVOJSONTree> tree = PAVOJSONTree::parse(c.text);
        EXPECT_EQ(bool(tree), c.taken) << c.text.substr(0, 80);
        if (!tree) continue;
        Ref<NSError> error;
        Ref<NSObject> expected = foundation(c.text, &error);
        ASSERT_TRUE(expected) << c.text.substr(0, 80);
        EXPECT_EQ(difference(tree->object(tree->root()).get(), expected.get()), "") << c.text.substr(0, 80);
    }
    // Every valid grammar case the tree takes reads alike.
    for (const pavo::test::JsonGrammarCase &c : pavo::test::jsonGrammarCases()) {
        std::shared_ptr<const PAVOJSONTree> tree = PAVOJSONTree::parse(c.text);
        if (!tree) continue;
        EXPECT_TRUE(c.valid) << c.group << ": " << c.text;
        EXPECT_EQ(difference(tree->object(tree->root()).get(), foundation(c.text).get()), "")
            << c.group << ": " << c.text;
    }
}

// A number node's text is the description of the number it makes, whether the
// tree lays it out itself or leaves it to the number (nil).
TEST(JSONTreeTest, NumberTextIsTheNumbersDescription) {
    std::string text =
        "[0, -1, 2147483647, -2147483649, 9223372036854775808, 18446744073709551615, -0.0, 0.1, 1.01, "
        "48.000001, 1.999999, 0.0001, 0.00001, 1.5e-5, 100.0, 1e15, 1e16, 1e17, 123456789012345.6, "
        "9007199254740991.0, 9007199254740993.0, 1e21, 1e-300, 2.2250738585072014e-308, 5e-324, "
        "1.7976931348623157e308, 0.30000000000000004, 99999999999999.9, 1e100";
    // Short decimals at every exponent and their thirds, as a file's numbers and its computed ones.
    uint64_t seed = 1;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::string digits = std::to_string(seed >> 11).substr(0, size_t(1 + (seed >> 3) % 17));
        double v = std::strtod((digits + "e" + std::to_string(int(seed % 80) - 40)).c_str(), nullptr);
        for (double x : {v, -v / 3})
            text += ", " + NSNumber::numberWithDouble(x)->description()->utf8();
    }
    text += "]";
    std::shared_ptr<const PAVOJSONTree> tree = PAVOJSONTree::parse(text);
    ASSERT_TRUE(tree);
    size_t laidOut = 0;
    for (size_t k = 0; k < tree->count(tree->root()); ++k) {
        PAVOJSONTree::Index i = tree->child(tree->root(), k);
        Ref<NSString> fast = tree->numberText(i);
        if (!fast) continue;
        ++laidOut;
        EXPECT_EQ(fast->utf8(), tree->object(i)->description()->utf8()) << "element " << k;
    }
    EXPECT_GT(laidOut, tree->count(tree->root()) / 2);
    EXPECT_EQ(tree->numberText(PAVOJSONTree::kNone), nullptr);
    std::shared_ptr<const PAVOJSONTree> leaves = PAVOJSONTree::parse(R"([true, null, "1", []])");
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(leaves->numberText(leaves->child(leaves->root(), k)), nullptr) << k;
}

TEST(JSONTreeTest, BrowsesByNode) {
    std::shared_ptr<const PAVOJSONTree> tree = PAVOJSONTree::parse(R"({"a": [10, {"b": "x"}], "c": {}})");
    ASSERT_TRUE(tree);
    PAVOJSONTree::Index a = tree->member(tree->root(), "a");
    ASSERT_NE(a, PAVOJSONTree::kNone);
    EXPECT_EQ(tree->kind(a), PAVOJSONTree::Array);
    EXPECT_EQ(tree->count(a), 2u);
    EXPECT_EQ(tree->child(a, 2), PAVOJSONTree::kNone);
    EXPECT_EQ(tree->keyOf(tree->member(tree->child(a, 1), "b")), "b");
    EXPECT_EQ(tree->member(tree->root(), "b"), PAVOJSONTree::kNone);
    EXPECT_EQ(tree->member(a, "a"), PAVOJSONTree::kNone); // an array has no members
    EXPECT_EQ(tree->count(tree->member(tree->root(), "c")), 0u);
}

class JSONTreeDataSetTest : public pavo_test::FileFixture {
  protected:
    fs::path docs;
    void SetUp() override {
        pavo_test::FileFixture::SetUp();
        docs = folder(PAVODirectoryDocuments);
    }
    Ref<PAVOFileDataSet> over(const std::string &name, const std::string &bytes) {
        write(docs / name, bytes);
        Ref<PAVOFileDataSet> set = PAVOFileDataSet::make(project.get(), 0xFFFFFFFF);
        set->setType(PAVOFileDataSetTypeJSON);
        set->setFilePath(NSString::fromUTF8((docs / name).string()));
        return set;
    }
    void runToEnd(PAVOFileDataSet *set) {
        set->run();
        pavo::dispatch::RunLoop::main().runUntil([&] { return !set->isRunning(); });
        runUntilIdle();
    }
    static std::string describe(NSObject *o) { return o ? o->description()->utf8() : "<nil>"; }
    // Every key-path answer of the data set, in one text.
    static std::string answers(PAVOFileDataSet *set) {
        std::string out;
        for (const char *base :
             {"", "items", "items.[1]", "items.[1].tags", "meta", "meta.size", "none", "[0]"}) {
            Ref<NSString> keep = *base ? NSString::fromUTF8(base) : nullptr;
            NSString *b = keep.get();
            out += std::string(base) + " rows " + std::to_string(set->rowsForBaseKeyPath(b)) + "\n";
            out += " keys " + describe(set->currentKeysForBaseKeyPath(b).get()) + "\n";
            for (NSInteger row : {-1, 0, 1, 2, 5})
                for (const char *path : {"name", "tags.[0]", "tags.[9]", "tags.[x]", "n", "n.more", "[1]", "",
                                         "meta.size", "size"})
                    out += " " + std::to_string(row) + ":" + path + " " +
                           describe(
                               set->valueForBaseKeyPath_row_keyPath(b, row, NSString::fromUTF8(path)).get()) +
                           "\n";
        }
        out += "arrays " + describe(set->keyPathsForArrayValues().get()) + "\n";
        for (const char *path : {"value.items.[0].name", "value.meta", "value.items.[7]", "value.[0]"})
            out += std::string(path) + " " + describe(set->valueForKeyPath(NSString::fromUTF8(path)).get()) +
                   "\n";
        return out;
    }
};

// The key-path readers answer over the tree as over the objects it becomes.
TEST_F(JSONTreeDataSetTest, ReadersAnswerAsOverTheObjects) {
    const char *json = R"({"items": [{"name": "a", "tags": ["x", "y"], "n": 7},
                                      {"name": "b", "tags": [], "n": 2.5, "extra": {"deep": [[1]]}},
                                      {"name": null, "n": true}],
                            "meta": {"size": 3, "name": "list"}})";
    Ref<PAVOFileDataSet> set = over("tree.json", json);
    runToEnd(set.get());
    ASSERT_FALSE(set->error());
    std::string overTree = answers(set.get());
    Ref<NSObject> objects = set->value(); // from here on the objects are the value
    EXPECT_EQ(difference(objects.get(), foundation(json).get()), "");
    EXPECT_EQ(set->value(), objects); // made once
    EXPECT_EQ(answers(set.get()), overTree);
    EXPECT_NE(overTree.find("0:name a\n"), std::string::npos);
}

// A cell read from the tree is the text outputValue makes of the cell's object,
// for numbers at the edge of each width and for the leaves that are not integers.
TEST_F(JSONTreeDataSetTest, CellsReadAsTheirObjectsOutput) {
    const char *json = R"([{"n": 0}, {"n": -1}, {"n": 255}, {"n": 256}, {"n": 2147483647}, {"n": 2147483648},
                           {"n": -2147483648}, {"n": -2147483649}, {"n": 9223372036854775807},
                           {"n": 9223372036854775808}, {"n": 18446744073709551615}, {"n": -9223372036854775808},
                           {"n": 1.5}, {"n": 1e2}, {"n": -0.0}, {"n": 1e-5}, {"n": 9007199254740993.0},
                           {"n": 5e-324}, {"n": true}, {"n": false}, {"n": null}, {"n": "7"}, {"n": []},
                           {"n": {"x": 1}}, {"m": 1}])";
    Ref<PAVOFileDataSet> set = over("cells.json", json);
    runToEnd(set.get());
    ASSERT_FALSE(set->error());
    NSInteger rows = set->rowsForBaseKeyPath(nullptr);
    ASSERT_EQ(rows, 25);
    std::vector<std::string> overTree;
    for (NSInteger row = 0; row < rows; ++row)
        overTree.push_back(describe(set->valueForBaseKeyPath_row_keyPath(nullptr, row, "n"_ns).get()));
    ASSERT_TRUE(set->value()); // from here on the cells come from the objects
    for (NSInteger row = 0; row < rows; ++row)
        EXPECT_EQ(overTree[size_t(row)],
                  describe(set->valueForBaseKeyPath_row_keyPath(nullptr, row, "n"_ns).get()))
            << "row " << row;
    EXPECT_EQ(overTree[9], "9223372036854775808");
    EXPECT_EQ(overTree[11], "-9223372036854775808");
    EXPECT_EQ(overTree[24], "<nil>");
}

// A run that reads the file again replaces the tree, and a failed one leaves no value.
TEST_F(JSONTreeDataSetTest, AReloadReadsTheNewFile) {
    Ref<PAVOFileDataSet> set = over("r.json", R"([{"v": 1}])");
    runToEnd(set.get());
    EXPECT_EQ(describe(set->valueForBaseKeyPath_row_keyPath(nullptr, 0, "v"_ns).get()), "1");
    write(docs / "r.json", R"([{"v": 2}, {"v": 3}])");
    runToEnd(set.get());
    EXPECT_EQ(set->rowsForBaseKeyPath(nullptr), 2);
    EXPECT_EQ(describe(set->valueForBaseKeyPath_row_keyPath(nullptr, 0, "v"_ns).get()), "2");
    // Once made into objects, a reload still gives the new file.
    ASSERT_TRUE(set->value());
    write(docs / "r.json", R"({"v": 4})");
    runToEnd(set.get());
    EXPECT_EQ(describe(set->valueForKeyPath("value.v"_ns).get()), "4");
    EXPECT_EQ(difference(set->value().get(), foundation(R"({"v": 4})").get()), "");
    write(docs / "r.json", R"({"v": )");
    runToEnd(set.get());
    EXPECT_TRUE(set->error());
    EXPECT_EQ(set->value(), nullptr);
    EXPECT_EQ(set->rowsForBaseKeyPath(nullptr), -1);
}

// Texts the tree leaves to the Foundation reader give the data set what that reader gives.
TEST_F(JSONTreeDataSetTest, TextsTheTreeLeavesAreReadAsBefore) {
    for (const std::string &text : {std::string("[18446744073709551616, -0]"), nested(513), nested(514),
                                    std::string(R"(["\ud83d"])"), std::string("[1,]")}) {
        Ref<PAVOFileDataSet> set = over("f.json", text);
        runToEnd(set.get());
        Ref<NSError> error;
        Ref<NSObject> expected = foundation(text, &error);
        EXPECT_EQ(difference(set->value().get(), expected.get()), "") << text.substr(0, 40);
        EXPECT_EQ(bool(set->error()), bool(error)) << text.substr(0, 40);
        if (error && set->error())
            EXPECT_EQ(set->errorMessage()->utf8(), error->description()->utf8()) << text.substr(0, 40);
    }
}

} // namespace json_tree_test

// A listener whose finish action takes the value gets the objects.
class JSONTreeValueListener : public NSObject {
    PAVO_OBJC_CLASS(JSONTreeValueListener, NSObject)
  public:
    JSONTreeValueListener() = default;
    static void registerClass(pavo::objc::ClassBuilder<JSONTreeValueListener> &b) {
        b.method("dataSetCompletedAction:value:", &JSONTreeValueListener::completed);
    }
    void completed(NSObject *, NSObject *v) { value = v; }
    Ref<NSObject> value;
};
PAVO_OBJC_REGISTER(JSONTreeValueListener)

namespace json_tree_test {

TEST_F(JSONTreeDataSetTest, AListenerThatTakesTheValueGetsTheObjects) {
    Ref<PAVOFileDataSet> set = over("l.json", R"([1, "two"])");
    Ref<JSONTreeValueListener> listener = JSONTreeValueListener::alloc();
    set->addTarget_action_forEvent(listener.get(), SEL("dataSetCompletedAction:value:"),
                                   PAVODataSetEventRunFinished);
    runToEnd(set.get());
    EXPECT_EQ(difference(listener->value.get(), foundation(R"([1, "two"])").get()), "");
    EXPECT_EQ(listener->value, set->value());
}

} // namespace json_tree_test
