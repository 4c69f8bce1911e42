// Bytecode verifier: what the interpreter trusts about a loaded function.
//
// Only what would make the interpreter read or write outside the frame, the
// pool or the code is refused: every register an instruction names lies inside
// the frame window (nparams + nlocals + ntemps), every upvalue index below
// nupvalues, every jump target inside the code and never on a capture word,
// and every CLOSURE of a Func is followed by exactly as many MOVE capture
// words as the Func has upvalues. What the interpreter checks itself stays a
// run-time error with its own text: a LOADK index neither in the pool nor a
// special, a global name or CLOSURE or SETLIST constant that is missing or of
// the wrong kind, opcodes 57 to 63. A function without code passes (it does
// nothing when called); code may end without a return (running off the end
// returns null).
#include "brindle_loader.h"

#include "brindle_opcodes.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

struct verifier {
    brindle_vm *vm;
    brindle_function_t *f = nullptr;
    uint32_t at = 0;
    char reason[160] = {};

    bool fail(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(reason, sizeof reason, format, ap);
        va_end(ap);
        return false;
    }
};

bool verify_class_members(brindle_vm *vm, brindle_class_t *c);

bool verify_code(verifier &V, brindle_function_t *f) {
    const uint32_t window = uint32_t(f->nparams) + f->nlocals + f->ntemps;
    const uint32_t n = f->ninsts;
    const uint32_t *code = f->bytecode;
    std::vector<bool> capture(n, false);
    auto reg = [&](uint32_t r, const char *what) {
        return r < window || V.fail("%s register %u is outside the frame window of %u", what, r, window);
    };
    auto key = [&](uint32_t c) { return c >= BRINDLE_KEY_CONSTANT || reg(c, "key"); };
    auto target = [&](uint32_t t) {
        return t < n || V.fail("jump target %u is outside the function's %u instructions", t, n);
    };

    for (uint32_t i = 0; i < n; i++) {
        V.at = i;
        uint32_t w = code[i], op = brindle_op(w);
        uint32_t a = brindle_a(w), b = brindle_b(w), c = brindle_c(w), nn = brindle_n(w);
        bool ok = true;
        switch (op) {
        case RET0:
        case HALT:
        case NOP:
        case SWITCH:
        case RESERVED2:
        case RESERVED3:
        case RESERVED4:
        case RESERVED5:
        case RESERVED6: break;
        case RET:
        case CLOSE:
        case CHECK:
        case MAPNEW:
        case LISTNEW:
        case LOADI: ok = reg(a, "result"); break;
        case CALL:
            ok = reg(a, "result") && reg(b, "callee") &&
                 (b + c < window ||
                  V.fail("argument window %u..%u is outside the frame window of %u", b, b + c, window));
            break;
        case LOAD:
        case LOADS:
        case LOADAT:
        case STORE:
        case STOREAT: ok = reg(a, "value") && reg(b, "target") && key(c); break;
        case LOADK: ok = reg(a, "result"); break;
        case LOADG:
        case STOREG: ok = reg(a, "value"); break;
        case LOADU:
        case STOREU:
            ok = reg(a, "value") &&
                 (nn < f->nupvalues || V.fail("upvalue %u is not below the function's %u", nn, f->nupvalues));
            break;
        case MOVE: ok = reg(a, "target") && reg(nn, "source"); break;
        case JUMP: ok = target(brindle_jump_target(w)); break;
        case JUMPF: ok = reg(a, "tested") && target(brindle_jumpf_target(w)); break;
        case NEG:
        case NOT:
        case BNOT: ok = reg(a, "result") && reg(b, "operand"); break;
        case RANGENEW:
            ok = reg(a, "result") && reg(b, "lower bound") && reg(brindle_range_reg(w), "upper bound");
            break;
        case SETLIST:
            if (b > 0) {
                ok = reg(a, "target") &&
                     (a + b < window ||
                      V.fail("items %u..%u are outside the frame window of %u", a + 1, a + b, window));
            } else {
                ok = reg(a, "target");
            }
            break;
        case CLOSURE: {
            // Of anything but a Func the run stops at the CLOSURE itself.
            ok = reg(a, "result");
            if (!ok || nn >= f->cpool.count || !brindle_value_isfunction(f->cpool.items[nn])) break;
            brindle_function_t *g = BRINDLE_AS_FUNCTION(f->cpool.items[nn]);
            uint32_t nup = g->nupvalues;
            if (uint64_t(i) + nup >= n) {
                ok = V.fail("CLOSURE needs %u capture words, the code ends first", nup);
                break;
            }
            for (uint32_t k = 1; ok && k <= nup; k++) {
                uint32_t m = code[i + k];
                V.at = i + k;
                capture[i + k] = true;
                if (brindle_op(m) != MOVE)
                    ok = V.fail("capture word %u of CLOSURE is not a MOVE", k);
                else if (brindle_n(m) != 0)
                    ok = reg(brindle_a(m), "captured");
                else if (brindle_a(m) >= f->nupvalues)
                    ok = V.fail("captured upvalue %u is not below the function's %u", brindle_a(m),
                                f->nupvalues);
            }
            i += nup;
            break;
        }
        default:
            // Opcodes above the set run as RESERVED does.
            if (op >= ADD && op <= BXOR)
                ok = reg(a, "result") && reg(b, "left operand") && reg(c, "right operand");
        }
        if (!ok) return false;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t w = code[i], op = brindle_op(w), t = UINT32_MAX;
        if (capture[i]) continue;
        if (op == JUMP) t = brindle_jump_target(w);
        if (op == JUMPF) t = brindle_jumpf_target(w);
        if (t < n && capture[t]) {
            V.at = i;
            return V.fail("jump target %u is a capture word of a CLOSURE", t);
        }
    }
    return true;
}

const char *name_of(brindle_function_t *f) {
    return f->identifier ? f->identifier : "anon";
}

bool verify(brindle_vm *vm, brindle_function_t *f) {
    if (!f) return true;
    if (f->tag == EXEC_TYPE_INTERNAL || f->tag == EXEC_TYPE_BRIDGED) {
        brindle_vm_report_error(vm, "Invalid function %s: a program cannot carry functions of tag %u.",
                                name_of(f), f->tag);
        return false;
    }
    if (f->tag == EXEC_TYPE_SPECIAL) {
        // The bridge's marker: a property carrying it is taken for a bridged one.
        if (f->index == BRINDLE_BRIDGE_INDEX) {
            brindle_vm_report_error(vm, "Invalid function %s: property index %u is reserved.", name_of(f),
                                    f->index);
            return false;
        }
        for (brindle_closure_t *s : f->special)
            if (s && !verify(vm, s->f)) return false;
        return true;
    }
    verifier V{vm};
    if (f->bytecode && !verify_code(V, f)) {
        brindle_vm_report_error(vm, "Invalid bytecode in function %s at %u: %s", name_of(f), V.at, V.reason);
        return false;
    }
    for (uint32_t i = 0; i < f->cpool.count; i++) {
        brindle_value_t k = f->cpool.items[i];
        if (brindle_value_isfunction(k) && !verify(vm, BRINDLE_AS_FUNCTION(k))) return false;
        if (brindle_value_isclass(k) && !verify_class_members(vm, BRINDLE_AS_CLASS(k))) return false;
    }
    return true;
}

struct member_walk {
    brindle_vm *vm;
    bool ok;
};

void verify_member(brindle_hash_t *, brindle_value_t, brindle_value_t v, void *data) {
    member_walk *m = static_cast<member_walk *>(data);
    if (!m->ok) return;
    if (brindle_value_isclosure(v))
        m->ok = verify(m->vm, BRINDLE_AS_CLOSURE(v)->f);
    else if (brindle_value_isfunction(v))
        m->ok = verify(m->vm, BRINDLE_AS_FUNCTION(v));
    else if (brindle_value_isclass(v))
        m->ok = verify_class_members(m->vm, BRINDLE_AS_CLASS(v));
}

bool verify_class_members(brindle_vm *vm, brindle_class_t *c) {
    member_walk m{vm, true};
    brindle_hash_iterate(c->htable, verify_member, &m);
    brindle_class_t *meta = c->metaclass;
    if (m.ok && meta && meta != c && meta != brindle_class_object)
        brindle_hash_iterate(meta->htable, verify_member, &m);
    return m.ok;
}

} // namespace

bool brindle_verify_function(brindle_vm *vm, brindle_function_t *f) {
    return verify(vm, f);
}

bool brindle_verify_class(brindle_vm *vm, brindle_class_t *c) {
    return !c || verify_class_members(vm, c);
}
