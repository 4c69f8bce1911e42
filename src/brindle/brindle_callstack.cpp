// Call-stack text of the current fiber for error reports.
#include "brindle_callstack.h"

#include "brindle_core.h"

#include <cinttypes>
#include <cstdio>

// Returns a pointer into name itself, past one leading underscore, so the result lives only as
// long as name does: "_Foo" gives "Foo" and "__x" gives "_x". Null becomes an empty text because
// the callers print the result with %s.
static const char *without_underscore(const char *name) {
    if (!name) return "";
    return name[0] == '_' ? name + 1 : name;
}

// The receiver's description, at most 255 bytes.
static void describe(brindle_value_t v, char *buf, size_t size) {
    if (!v.isa) {
        snprintf(buf, size, "INVALID");
    } else if (v.isa == brindle_class_null) {
        snprintf(buf, size, "%s", v.n == 1 ? "UNDEFINED" : "NULL");
    } else if (brindle_value_isint(v)) {
        snprintf(buf, size, "INT %" PRId64, v.n);
    } else if (brindle_value_isfloat(v)) {
        snprintf(buf, size, "FLOAT %f", v.f);
    } else if (!v.p) {
        // Int and Float carry their payload in n or f and are settled above. Several branches
        // below read through p, so a null p has to be caught before them.
        snprintf(buf, size, "N/A");
    } else if (brindle_value_isfunction(v)) {
        const char *name = BRINDLE_AS_FUNCTION(v)->identifier;
        snprintf(buf, size, "%s", !name || strcmp(name, "N/A") == 0 ? "ANON" : name);
    } else if (brindle_value_isclosure(v)) {
        snprintf(buf, size, "CLOSURE");
    } else if (brindle_value_isclass(v) && BRINDLE_AS_CLASS(v) == brindle_class_object) {
        snprintf(buf, size, "OBJECT %p", static_cast<void *>(v.p));
    } else if (brindle_value_isclass(v)) {
        snprintf(buf, size, "%s", without_underscore(BRINDLE_AS_CLASS(v)->identifier));
    } else if (brindle_value_isstring(v)) {
        // The precision bounds the read by the string's own length, and snprintf cuts what does
        // not fit in buf.
        snprintf(buf, size, "%.*s", int(BRINDLE_AS_STRING(v)->len), BRINDLE_AS_STRING(v)->s);
    } else if (brindle_value_isinstance(v)) {
        brindle_class_t *c = BRINDLE_AS_INSTANCE(v)->instance_class;
        snprintf(buf, size, "%s", without_underscore(c ? c->identifier : nullptr));
    } else if (brindle_value_islist(v) || brindle_value_ismap(v)) {
        // Converted without a machine: the text belongs to no one and is freed here.
        brindle_value_t s = brindle_convert_to_string(nullptr, v);
        if (brindle_value_isstring(s)) {
            snprintf(buf, size, "[%.*s]", int(BRINDLE_AS_STRING(s)->len), BRINDLE_AS_STRING(s)->s);
            brindle_value_free(nullptr, s);
        } else {
            snprintf(buf, size, "N/A");
        }
    } else if (brindle_value_isrange(v)) {
        snprintf(buf, size, "%" PRId64 " %" PRId64, BRINDLE_AS_RANGE(v)->from, BRINDLE_AS_RANGE(v)->to);
    } else if (brindle_value_isfiber(v)) {
        snprintf(buf, size, "FIBER %p", static_cast<void *>(v.p));
    } else {
        snprintf(buf, size, "N/A");
    }
}

// A deep stack (a runaway recursion) keeps this many of its innermost and
// outermost frames, with the count of those left out between them.
static constexpr uint32_t kKeptFrames = 32;

static void append_frame(brindle_callframe_t *frame, std::string &text) {
    const char *name = frame->closure->f->identifier ? frame->closure->f->identifier : "CLOSURE";
    char receiver[256];
    // Slot 0 of the frame holds the receiver; a frame without a stack gets the error value instead
    // of a read through null.
    brindle_value_t self = frame->stackstart ? frame->stackstart[0] : brindle_value_from_error();
    describe(self, receiver, sizeof(receiver));
    char line[1024];
    snprintf(line, sizeof(line), "%s (%s)\n", name, receiver);
    text += line;
}

bool vm_callstack_text(brindle_vm *vm, std::string &text) {
    if (!vm || !vm->fiber) return false;
    brindle_fiber_t *fiber = vm->fiber;
    text.clear();
    // Takes a 1-based position so that the unsigned loops below can count down and stop at 0;
    // position i is frames[i - 1]. append_frame reads closure->f unchecked and relies on this
    // test.
    auto qualifies = [&](uint32_t i) {
        brindle_callframe_t *frame = &fiber->frames[i - 1];
        return frame->closure && frame->closure->f;
    };
    // The qualifying frames are counted before any is printed, since the place where the gap ends
    // depends on the total.
    uint32_t total = 0;
    for (uint32_t i = fiber->nframes; i > 0; --i)
        total += qualifies(i);
    uint32_t shown = 0;
    for (uint32_t i = fiber->nframes; i > 0; --i) {
        if (!qualifies(i)) continue;
        ++shown;
        // With 100 qualifying frames, 1 to 32 are printed, 33 to 68 are replaced by one line
        // saying 36, and 69 to 100 are printed. With 64 or fewer nothing is left out.
        if (total > 2 * kKeptFrames && shown > kKeptFrames && shown <= total - kKeptFrames) {
            if (shown == kKeptFrames + 1) {
                char line[96];
                snprintf(line, sizeof(line), "... %u more frames ...\n", total - 2 * kKeptFrames);
                text += line;
            }
            continue;
        }
        append_frame(&fiber->frames[i - 1], text);
    }
    return true;
}
