/*
 * Reads visual actions from the project's SQLite tables and turns a single step into a line of
 * script. The usual path runs from allActionsInProject to elementsInGroup, which yields step IDs
 * with their kinds, and on to renderAction_ofType, which loads the step's parameters through
 * propertiesForElement. Parameters are stored as text, so numeric IDs go through
 * mk_action_id_value before they are compared or looked up. Nothing is cached between calls, and
 * the kind must come from the caller because rendering does not read it back from the table.
 */
#include "project/MKProjectAction.h"

#include "platform/objc/ClassBuilder.h"
#include "project/SystemLog.h"

#include <cstdlib>
#include <string>

PAVO_OBJC_REGISTER(MKProjectAction)

using pavo::project::Statement;

void MKProjectAction::registerClass(pavo::objc::ClassBuilder<MKProjectAction> &b) {
    b.method("allActionsInProject", &MKProjectAction::allActionsInProject)
        .method("elementsInGroup:", &MKProjectAction::elementsInGroup)
        .method("propertiesForElement:", &MKProjectAction::propertiesForElement)
        .method("renderAction:ofType:", &MKProjectAction::renderAction_ofType);
}

uint32_t mk_action_id_value(NSObject *value) {
    auto *text = dynamic_cast<NSString *>(value);
    if (!text) return 0;
    const std::string &s = text->utf8();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    const char *start = s.c_str() + i;
    char *end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x1F" gives 31, "010" gives 8. Parsing stops at
    // the first character that does not fit, so "12abc" gives 12.
    unsigned long long v = std::strtoull(start, &end, 0);
    // No digits were consumed, as with an empty text or "abc"; the result is then the same 0 as
    // for a missing parameter.
    if (end == start) return 0;
    if (start[0] == '-') return 0; // strtoull accepts a second sign
    uint32_t r = uint32_t(v);
    // Unsigned subtraction wraps modulo 2^32, so "-3" becomes 4294967293, the value
    // renderAction_ofType compares navigation with.
    return negative ? uint32_t(0u - r) : r;
}

// Null stands for no project, a statement that failed to prepare and an empty table alike, so
// callers cannot tell these apart.
Ref<NSArray> MKProjectAction::allActionsInProject() const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Statement st(p->connection(), "SELECT rowID, obj_id, event FROM CoreAction ORDER BY obj_id, rowID");
    if (!st.ok()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(NSNumber::numberWithLongLong(st.int64(0)), "ID"_ns);
        d->setObject_forKey(NSNumber::numberWithUnsignedInt(uint32_t(st.int64(1))), "OBJECT_ID"_ns);
        // An action whose event is NULL stays in the list but has no "NAME" key, so readers must
        // expect the key to be absent.
        if (Ref<NSString> event = NSString::fromUTF8(st.text(2)); event && !st.isNull(2))
            d->setObject_forKey(event, "NAME"_ns);
        out->addObject(d);
    }
    // A failure midway is logged, and the rows read up to then are still returned.
    if (rc != SQLITE_DONE) pavo::project::systemLog(st.errorMessage());
    return out->count() ? Ref<NSArray>(out) : nullptr;
}

Ref<NSArray> MKProjectAction::elementsInGroup(int64_t actionID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // rowID breaks ties between steps with equal order_id, which keeps the order repeatable.
    Statement st(p->connection(),
                 "SELECT rowID, type FROM CoreActionElement WHERE action_id = ? ORDER BY order_id, rowID",
                 {actionID});
    if (!st.ok()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out->addObject(
            NSArray::arrayWithObjects({NSNumber::numberWithLongLong(st.int64(0)).get(),
                                       NSNumber::numberWithUnsignedInt(uint32_t(st.int64(1))).get()}));
    if (rc != SQLITE_DONE) pavo::project::systemLog(st.errorMessage());
    return out->count() ? Ref<NSArray>(out) : nullptr;
}

// An element without stored properties gives an empty dictionary, not null. renderAction_ofType
// relies on this: a kind 4 step with no rows still renders, while the other kinds stop at their
// own checks for required parameters.
Ref<NSDictionary> MKProjectAction::propertiesForElement(int64_t elementID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Statement st(p->connection(),
                 "SELECT prop_key, prop_value FROM CoreActionProperties WHERE element_id = ?", {elementID});
    if (!st.ok()) return nullptr;
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (st.isNull(0) || st.isNull(1)) continue;
        Ref<NSString> key = NSString::fromUTF8(st.text(0));
        Ref<NSString> value = NSString::fromUTF8(st.text(1));
        if (key && value) out->setObject_forKey(value, key);
    }
    if (rc != SQLITE_DONE) pavo::project::systemLog(st.errorMessage());
    return out;
}

namespace {
std::string escapeQuotes(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}
} // namespace

Ref<NSString> MKProjectAction::renderAction_ofType(int64_t elementID, uint32_t kind) const {
    Ref<MKProject> p = project();
    if (!p || kind > 4) return nullptr;
    Ref<NSDictionary> params = propertiesForElement(elementID);
    if (!params) return nullptr;
    // Yields null for an absent key or a value that is not a string. The pointer is borrowed, so
    // it must not be used after params is gone.
    auto param = [&](const char *key) {
        return dynamic_cast<NSString *>(params->objectForKey(NSString::fromUTF8(key)));
    };
    auto nameOf = [&](uint32_t id) -> std::string {
        Ref<NSString> n = p->nameForObjectID(id);
        return n ? n->utf8() : std::string();
    };
    std::string text;
    switch (kind) {
    case 0: {
        uint32_t window = mk_action_id_value(param("windowID"));
        uint32_t navigation = mk_action_id_value(param("navigationID"));
        uint32_t effect = mk_action_id_value(param("effectID"));
        if (window == 0) return nullptr;
        // A window that names itself as navigation is treated as having none, so it ends in a
        // plain open() unless an effect makes it modal.
        if (navigation == window) navigation = 0;
        std::string windowName = nameOf(window);
        // Modal wins over navigation: either the navigation text is "-3", or the effect is
        // something other than 0 and -1. An effect of "5" therefore gives openModal(5) even when a
        // navigation object is set.
        if (navigation == 4294967293u || (effect != 0 && effect != 0xFFFFFFFFu)) {
            // An effect of -1 gets here only together with the -3 navigation and is written as 0.
            // Other values regain their sign, so 4294967294 prints as -2.
            int signedEffect = effect == 0xFFFFFFFFu ? 0 : int32_t(effect);
            text = windowName + ".openModal(" + std::to_string(signedEffect) + ");\n";
        } else if (Ref<NSString> navName = navigation ? p->nameForObjectID(navigation) : nullptr) {
            text = windowName + ".openIn(" + navName->utf8() + ");\n";
        } else {
            text = windowName + ".open();\n";
        }
        break;
    }
    case 1:
    // Both kinds call a method on a named object and differ only in the key that holds the target
    // ID. A target named Fade with method start gives "Fade.start();".
    case 3: {
        uint32_t target = mk_action_id_value(param(kind == 1 ? "animationID" : "resID"));
        NSString *method = param("method");
        if (target == 0 || !method) return nullptr;
        Ref<NSString> targetName = p->nameForObjectID(target);
        if (!targetName) return nullptr;
        text = targetName->utf8() + "." + method->utf8() + "();\n";
        break;
    }
    case 2: {
        // The text is used directly as the function name, without ID parsing or name lookup:
        // "doIt" gives "doIt();".
        NSString *code = param("codeID");
        if (!code || code->utf8().empty()) return nullptr;
        text = code->utf8() + "();\n";
        break;
    }
    case 4: {
        // A step without its message writes an empty line to the console.
        NSString *message = param("messageID");
        text = std::string("Console.write(\"") + escapeQuotes(message ? message->utf8() : "") + "\");\n";
        break;
    }
    }
    return NSString::fromUTF8(text);
}
