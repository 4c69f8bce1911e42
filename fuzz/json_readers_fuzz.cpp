// libFuzzer target: the same bytes go to every JSON reader, and all must agree
// on which texts are JSON. The judges are Brindle's strict check and
// simdjson's own verdict; the readers are JSON.parse (the tree it lets
// json-parser build, and null for every text that is not JSON) and
// NSJSONSerialization (with fragments allowed). A disagreement traps.
//
// Allowed differences, each a limit rather than a reading: simdjson refuses
// numbers past 64-bit integers or doubles (NUMBER_ERROR) and nesting past its
// depth; NSJSONSerialization refuses nesting past kMaxDepth.
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_json.h"
#include "brindle/brindle_json_validate.h"
#include "brindle/brindle_vm.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSJSONSerialization.h"

#include <json-parser/json.h>
#include <simdjson.h>

#include <cstdlib>
#include <string_view>

namespace {

void quiet(brindle_vm *, brindle_error_type_t, const char *, brindle_error_desc_t, void *) {}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Deepest nesting of arrays and objects in a text the check passed.
int nesting(std::string_view t) {
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"') {
            for (++i; t[i] != '"'; i += t[i] == '\\' ? 2 : 1) {
            }
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// JSON.parse's answer for the text; true when the call itself succeeded.
bool script_parse(const uint8_t *data, size_t size, bool *is_null) {
    brindle_delegate_t delegate{};
    delegate.error_callback = quiet;
    brindle_vm *vm = brindle_vm_new(&delegate);
    if (!vm) return false;
    brindle_value_t json = brindle_vm_getvalue(vm, "JSON", 4);
    brindle_value_t *parse =
        brindle_class_lookup_cstring(brindle_class_get_meta(BRINDLE_AS_CLASS(json)), "parse");
    if (!parse || !brindle_value_isclosure(*parse)) std::abort();
    brindle_gc_setenabled(vm, false);
    brindle_value_t text = brindle_string_to_value(vm, reinterpret_cast<const char *>(data), uint32_t(size));
    bool ran = brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(*parse), json, &text, 1);
    if (ran) *is_null = brindle_value_isnull(brindle_vm_result(vm));
    brindle_gc_setenabled(vm, true);
    brindle_vm_free(vm);
    return ran;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 0xFFFFFFFFu) return 0;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    bool valid = brindle_json_validate(text.data(), text.size());

    // simdjson, after the byte order mark that JSON readers may ignore.
    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::error_code verdict = parser.parse(body.empty() ? "" : body.data(), body.size()).get(root);
    if (verdict == simdjson::SUCCESS)
        check(valid);
    else if (verdict != simdjson::NUMBER_ERROR && verdict != simdjson::DEPTH_ERROR)
        check(!valid);

    // JSON.parse: its reading step follows the check exactly, and the script
    // sees null for every text that is not JSON.
    json_value *tree = brindle_json_read(text.data(), text.size());
    check((tree != nullptr) == valid);
    if (tree) json_value_free(tree);
    bool is_null = false;
    check(script_parse(data, size, &is_null));
    if (!valid) check(is_null);

    // NSJSONSerialization: an object exactly for JSON text within its nesting limit.
    Ref<NSError> error;
    Ref<NSObject> object = NSJSONSerialization::JSONObjectWithData_options_error(
        NSData::dataWithBytes_length(data, size), NSJSONReadingFragmentsAllowed, &error);
    check(!object == !!error);
    if (!valid)
        check(!object);
    else if (nesting(text) <= NSJSONSerialization::kMaxDepth)
        check(object != nullptr);
    return 0;
}
