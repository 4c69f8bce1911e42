// The JSON writer, JSON.stringify and JSON.parse.
#include "brindle/brindle_json.h"
#include "brindle/brindle_json_validate.h"
#include "core_call_util.h"
#include "support/json_grammar_cases.h"

#include <json-parser/json.h>

#include <cmath>

namespace {

// Builds the string from the pointer and the length, so the result is a separate copy that stays
// usable after json_free. The writer itself still belongs to the caller.
std::string text_of(json_t *json) {
    uint64_t len;
    const char *buf = json_buffer(json, &len);
    return std::string(buf, len);
}

// Values inside an object carry a key, while array elements and the root pass a null one. The
// writer places the commas itself, also around the nested array and the empty object.
TEST(JsonWriter, ObjectsArraysAndSeparators) {
    json_t *json = json_new();
    json_begin_object(json, nullptr);
    json_add_int(json, "a", 1);
    json_add_null(json, "b");
    json_begin_array(json, "c");
    json_add_bool(json, nullptr, true);
    json_add_string(json, nullptr, "x");
    json_begin_object(json, nullptr);
    json_end_object(json);
    json_end_array(json);
    // A null text pointer is written as the JSON null. An empty text that is not null gives a pair
    // of quotes instead, as the escape test below shows.
    json_add_cstring(json, "d", nullptr, 0);
    json_end_object(json);
    EXPECT_EQ(text_of(json), R"({"a":1,"b":null,"c":[true,"x",{}],"d":null})");
    json_free(json);
}

TEST(JsonWriter, LabelsAndOptions) {
    json_t *json = json_new();
    json_set_label(json, "ignored"); // not inside an object
    EXPECT_EQ(json_get_label(json, "k"), nullptr);
    json_begin_object(json, nullptr);
    EXPECT_STREQ(json_get_label(json, "k"), "k");
    json_set_label(json, "label");
    // A label replaces the key once. The first query after json_set_label uses it up, and the next
    // one falls back to the key it was given.
    EXPECT_STREQ(json_get_label(json, "k"), "label");
    EXPECT_STREQ(json_get_label(json, "k"), "k");
    json_end_object(json);
    EXPECT_FALSE(json_option_isset(json, JSON_OPTION_NOMAPTYPE));
    json_set_option(json, JSON_OPTION_NOMAPTYPE);
    // The test has set just one of the two flags in this mask, yet the query answers true, so a
    // mask is not a demand for all its bits.
    EXPECT_TRUE(json_option_isset(json, JSON_OPTION_NOMAPTYPE | JSON_OPTION_UNDEFNULL));
    json_free(json);
}

// "%f" where it reads back exactly, else the shortest exact text; no JSON
// form for not-a-number and infinities.
TEST(JsonWriter, NumbersReadBackExactly) {
    struct c {
        double value;
        const char *text;
    };
    // For 1e-7 the "%f" text would be 0.000000, which reads back as 0, so the short form is
    // written. For 1e20 the long "%f" text reads back exactly and is kept, although 1e+20 would be
    // shorter.
    const c cases[] = {
        {2.5, "2.500000"},
        {0.1, "0.100000"},
        {-3.0, "-3.000000"},
        {1e-7, "1e-07"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e20, "100000000000000000000.000000"},
        {NAN, "null"},
        {INFINITY, "null"},
        {-INFINITY, "null"},
    };
    for (const c &k : cases) {
        json_t *json = json_new();
        json_add_double(json, nullptr, k.value);
        std::string text = text_of(json);
        EXPECT_EQ(text, k.text);
        // The null cases are left out because strtod finds no number in that text and answers 0.
        if (std::isfinite(k.value)) EXPECT_EQ(strtod(text.c_str(), nullptr), k.value);
        json_free(json);
    }
}

TEST(JsonWriter, EscapesEveryControlCharacter) {
    json_t *json = json_new();
    const char text[] = "q\"b\\\b\t\n\f\r\x01\x0b\x1f\xc3\xa9";
    json_add_cstring(json, nullptr, text, sizeof(text) - 1);
    EXPECT_EQ(text_of(json), "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u000b\\u001f\xc3\xa9\"");
    json_free(json);
    json = json_new();
    json_add_string(json, nullptr, "");
    EXPECT_EQ(text_of(json), "\"\"");
    json_free(json);
}

// JSON.stringify and JSON.parse through the class, on values built natively.
class JsonClass : public BrindleProgramTest {
  protected:
    // Looks the member up on the metaclass, because the methods belong to the JSON class itself,
    // and runs it with that class as receiver and one argument. A caller that expects a runtime
    // error passes ok; otherwise the outcome of the run is dropped and just the result value
    // counts.
    brindle_value_t call(const char *member, brindle_value_t arg, bool *ok = nullptr) {
        brindle_value_t json = global("JSON");
        brindle_value_t *m =
            brindle_class_lookup_cstring(brindle_class_get_meta(BRINDLE_AS_CLASS(json)), member);
        bool r = brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(*m), json, &arg, 1);
        if (ok) *ok = r;
        return brindle_vm_result(vm);
    }
    std::string stringify(brindle_value_t v) { return brindle_test_text(call("stringify", v)); }
    // The answer has the type name in front, as in "List:[1]", so a null result can be told from a
    // String holding the same text.
    std::string parse(const std::string &text) {
        return describe(call("parse", brindle_string_to_value(vm, text.data(), uint32_t(text.size()))));
    }
    brindle_value_t str(const char *s) { return brindle_string_to_value(vm, s, 0xFFFFFFFF); }
    // The base class must create the machine first. Collection is then switched off because the
    // tests keep new strings, lists and maps in C++ locals alone, where nothing roots them between
    // two allocations.
    void SetUp() override {
        BrindleProgramTest::SetUp();
        brindle_gc_setenabled(vm, false);
    }
    void TearDown() override {
        brindle_gc_setenabled(vm, true);
        BrindleProgramTest::TearDown();
    }
};

TEST_F(JsonClass, StringifyScalars) {
    EXPECT_EQ(stringify(str("say \"hi\"\n")), "\"say \\\"hi\\\"\\n\"");
    EXPECT_EQ(stringify(brindle_value_from_float(2.5)), "2.500000");
    EXPECT_EQ(stringify(brindle_value_from_float(1e-7)), "1e-07");
    EXPECT_EQ(stringify(brindle_value_from_float(NAN)), "null");
    EXPECT_EQ(stringify(brindle_value_from_null()), "null");
    EXPECT_EQ(stringify(brindle_value_from_undefined()), "null");
    EXPECT_EQ(stringify(brindle_value_from_bool(true)), "true");
    EXPECT_EQ(stringify(brindle_value_from_int(-42)), "-42");
}

TEST_F(JsonClass, StringifyContainers) {
    // The undefined item must come out as null and not vanish, or the items after it would move to
    // other positions.
    brindle_value_t items[] = {brindle_value_from_int(1), str("x"), brindle_value_from_undefined(),
                               brindle_value_from_float(0.5)};
    brindle_list_t *l = brindle_list_from_array(vm, 4, items);
    EXPECT_EQ(stringify(brindle_value_from_object(l)), R"([1,"x",null,0.500000])");
    EXPECT_EQ(stringify(brindle_value_from_object(brindle_list_new(vm, 0))), "[]");
    brindle_map_t *m = brindle_map_new(vm, 0);
    brindle_map_insert(m, str("a"), brindle_value_from_int(1));
    EXPECT_EQ(stringify(brindle_value_from_object(m)), R"({"a":1})");
    // A Range is written as an object with a type member, the same form that JSON.parse turns back
    // into a Range in the Parse test.
    EXPECT_EQ(stringify(brindle_value_from_object(brindle_range_new(vm, 1, 3, true))),
              R"({"type":"range","from":1,"to":3})");
}

// A List or Map that holds itself is written with null in the cycle's place.
TEST_F(JsonClass, StringifyCyclesTerminate) {
    brindle_list_t *l = brindle_list_new(vm, 0);
    brindle_array_push(l->array, brindle_value_from_int(1));
    brindle_array_push(l->array, brindle_value_from_object(l));
    EXPECT_EQ(stringify(brindle_value_from_object(l)), "[1,null]");
    brindle_map_t *m = brindle_map_new(vm, 0);
    // Here the cycle runs through a second container: the Map holds a List that holds the Map.
    // Comparing a value with its direct parent alone would miss it.
    brindle_list_t *inner = brindle_list_new(vm, 0);
    brindle_array_push(inner->array, brindle_value_from_object(m));
    brindle_map_insert(m, str("l"), brindle_value_from_object(inner));
    EXPECT_EQ(stringify(brindle_value_from_object(m)), R"({"l":[null]})");
}

// A Map with a key that is not a String has no JSON form: a runtime error,
// never an abort of the process.
TEST_F(JsonClass, StringifyNonStringKeyFails) {
    brindle_map_t *m = brindle_map_new(vm, 0);
    brindle_map_insert(m, brindle_value_from_int(1), brindle_value_from_int(2));
    // Starts as true so that the false checked below can only come from the call.
    bool ok = true;
    call("stringify", brindle_value_from_object(m), &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(std::string(vm->fiber->error ? vm->fiber->error : ""), "");
}

TEST_F(JsonClass, Parse) {
    struct c {
        const char *text, *expect;
    };
    // An object without a type member becomes a Map, but an empty one gives null. With type "map"
    // the member itself stays in the Map. An unknown type name, or a type that is not a string,
    // gives null instead of an error.
    const c cases[] = {
        {R"([1, 2.5, "x", true, null])", "List:[1,2.5,x,true,null]"},
        {R"({"a": {"b": 1}})", "Map:[a:[b:1]]"},
        {R"({})", "Null:null"},
        {R"({"type": "range", "from": 1, "to": 3})", "Range:1...3"},
        {R"({"type": "map", "a": 1})", "Map:[a:1,type:map]"},
        {R"({"type": "other"})", "Null:null"},
        {R"({"type": 5})", "Null:null"},
        {"not json", "Null:null"},
        {"", "Null:null"},
        // Members that are arrays convert too.
        {R"({"a": [1, {"b": [2]}]})", "Map:[a:[1,[b:[2]]]]"},
        {R"({"type": "map", "l": [1]})", "Map:[l:[1],type:map]"},
    };
    for (const c &k : cases)
        EXPECT_EQ(parse(k.text), k.expect) << k.text;
    EXPECT_EQ(describe(call("parse", brindle_value_from_int(3))), "Null:null");
}

// Code read from a text is checked like a loaded program: a function with an
// operand outside its frame gives null, and the machine is not aborted.
TEST_F(JsonClass, ParseRefusesUnverifiedCode) {
    // The good text declares one temporary and the bad one declares none; their code words differ
    // too. The good case shows that the null below comes from the check of the code and not from
    // the shape of the object.
    std::string good = R"({"type":"function","identifier":"f","nparam":1,"ntemp":1,"bytecode":"0C040000"})";
    EXPECT_EQ(parse(good), "Func:f");
    std::string bad = R"({"type":"function","identifier":"f","nparam":1,"bytecode":"0C3F0000"})";
    EXPECT_EQ(parse(bad), "Null:null");
    // Unlike a failed program load, which leaves the machine aborted, a refused parse must let the
    // calling program go on.
    EXPECT_FALSE(vm->aborted);
}

// JSON.parse reads JSON text and nothing else: the check and the tree it lets
// json-parser build follow the grammar, and text that is not JSON gives null.
TEST_F(JsonClass, ParseReadsExactlyJsonText) {
    for (const auto &k : pavo::test::jsonGrammarCases()) {
        std::string label = pavo::test::jsonCaseLabel(k);
        // The check and the tree reader are asked separately and must agree on each case.
        EXPECT_EQ(brindle_json_validate(k.text.data(), k.text.size()), k.valid) << label;
        json_value *tree = brindle_json_read(k.text.data(), k.text.size());
        EXPECT_EQ(tree != nullptr, k.valid) << label;
        if (tree) json_value_free(tree);
        // Just the refused texts are compared here, since a null result does not prove a refusal:
        // the valid text {} gives null as well.
        if (!k.valid) EXPECT_EQ(parse(std::string(k.text)), "Null:null") << label;
    }
}

// Valid forms next to the refused ones still read to their values.
TEST_F(JsonClass, ParseReadsTheValidFormsAroundTheRefusedOnes) {
    struct c {
        const char *text, *expect;
    };
    const c cases[] = {
        {R"([-0, 0.5, 1E+2, -1.5e-1])", "List:[0,0.5,100,-0.15]"},
        {R"(["\/\u00e9\uD83D\uDE00"])", "List:[/\xc3\xa9\xf0\x9f\x98\x80]"},
        {"\xEF\xBB\xBF [true] \r\n", "List:[true]"},
        {R"({"a":1,"a":2})", "Map:[a:2]"},
    };
    for (const c &k : cases)
        EXPECT_EQ(parse(k.text), k.expect) << k.text;
}

// The check walks nesting without recursion: a deep text costs no stack.
TEST(JsonValidate, DeepNestingNeedsNoStack) {
    // Makes 400000 characters nested 200000 deep. The second check drops one closing bracket,
    // hence the length of twice the depth minus 1, and must notice the imbalance at the very end.
    std::string open(200000, '['), close(200000, ']');
    EXPECT_TRUE(brindle_json_validate((open + close).data(), open.size() * 2));
    EXPECT_FALSE(brindle_json_validate((open + close.substr(1)).data(), open.size() * 2 - 1));
    EXPECT_FALSE(brindle_json_validate(nullptr, 0));
}

TEST_F(JsonClass, StringifyParseRoundTrip) {
    std::string text = R"({"k":[1,2.500000,"s",true,null,{"n":{}}]})";
    brindle_value_t v = call("parse", str(text.c_str()));
    // The single difference from the input is the empty object, which parses to null and is
    // therefore written as null.
    EXPECT_EQ(stringify(v), R"({"k":[1,2.500000,"s",true,null,{"n":null}]})");
}

} // namespace
