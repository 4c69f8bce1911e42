// Runs one method call per fresh machine from a short description, for the
// table-driven tests of the core class members.
//
// A value is written as an assembler constant (3, 2.5, "abc", [1, 2], null,
// true), as G:Name (a global, such as a class), as a LOADK special in upper
// case (UNDEFINED), as @name (a closure of a function given in `nested`) or
// as K@name (a nested map or range given there).
// The answer is "Kind:text" of the result, or "!" and the runtime error.
#pragma once

#include "brindle_test_util.h"

#include <sstream>
#include <string>
#include <vector>

inline std::string core_load_value(const std::string &reg, const std::string &v) {
    if (v.rfind("G:", 0) == 0) return "  LOADG " + reg + ", \"" + v.substr(2) + "\"\n";
    if (!v.empty() && v[0] == '@') return "  CLOSURE " + reg + ", " + v + "\n";
    if (v.rfind("K@", 0) == 0) return "  LOADK " + reg + ", " + v.substr(1) + "\n";
    return "  LOADK " + reg + ", " + v + "\n";
}

// main: r1 receiver, r2 key, r3.. call window (callee, receiver, arguments).
// A method name starting with "." is a property: read, not called.
inline std::string core_call_program(const std::string &recv, const std::string &method,
                                     const std::vector<std::string> &args, const std::string &nested) {
    std::ostringstream s;
    s << ".function main nparam=1 nlocal=2 ntemp=" << (args.size() + 3) << "\n" << nested;
    s << core_load_value("r1", recv);
    if (!method.empty() && method[0] == '.') {
        s << "  LOADK r2, \"" << method.substr(1) << "\"\n  LOAD r3, r1, r2\n  RET r3\n.end\n";
        return s.str();
    }
    s << "  LOADK r2, \"" << method << "\"\n";
    s << "  LOAD r3, r1, r2\n  MOVE r4, r1\n";
    for (size_t i = 0; i < args.size(); ++i)
        s << core_load_value("r" + std::to_string(5 + i), args[i]);
    s << "  CALL r3, r3, " << (args.size() + 1) << "\n  RET r3\n.end\n";
    return s.str();
}

class CoreRunner : public BrindleProgramTest {
  public:
    void TestBody() override {}
    void start() { SetUp(); }
    brindle_vm *machine() { return vm; }
    std::string describe_result() { return describe(brindle_vm_result(vm)); }
    std::string error() const { return last_error(); }
    void errors_clear() { errors = {}; }
    void stop() { TearDown(); }
    // Loads and runs a whole program; the answer as in the header.
    std::string outcome(const std::string &program) {
        bool ok = run(program);
        if (!ok) return "!" + last_error();
        return describe(result);
    }
};

// The blocks of nested (.function/.map ... .end, .range one line) that the
// call refers to by @name: the assembler refuses unused nested objects.
inline std::string core_used_blocks(const std::string &nested, const std::string &refs) {
    std::istringstream in(nested);
    std::string line, out, block, name;
    bool keep = false, open = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (!open && (first == ".function" || first == ".map" || first == ".range")) {
            words >> name;
            keep = refs.find("@" + name) != std::string::npos;
            open = first != ".range";
            if (keep) out += line + "\n";
            continue;
        }
        if (open && keep) out += line + "\n";
        if (open && first == ".end") open = false;
    }
    return out;
}

inline std::string core_eval(const std::string &recv, const std::string &method,
                             const std::vector<std::string> &args = {}, const std::string &nested = "") {
    std::string refs = recv;
    for (const std::string &a : args)
        refs += " " + a;
    CoreRunner r;
    r.start();
    std::string out = r.outcome(core_call_program(recv, method, args, core_used_blocks(nested, refs)));
    r.stop();
    return out;
}

// The call with top-level declarations (classes, "$moduleinit") before main.
inline std::string core_eval_with(const std::string &prefix, const std::string &recv,
                                  const std::string &method, const std::vector<std::string> &args = {}) {
    CoreRunner r;
    r.start();
    std::string out = r.outcome(prefix + core_call_program(recv, method, args, ""));
    r.stop();
    return out;
}

inline std::string core_run(const std::string &program) {
    CoreRunner r;
    r.start();
    std::string out = r.outcome(program);
    r.stop();
    return out;
}

struct core_case {
    const char *recv;
    const char *method;
    std::vector<std::string> args;
    const char *expect;
};

inline void core_check(const std::vector<core_case> &cases, const std::string &nested = "") {
    for (const core_case &c : cases) {
        std::string got = core_eval(c.recv, c.method, c.args, nested);
        std::string call = std::string(c.recv) + "." + c.method + "(";
        for (size_t i = 0; i < c.args.size(); ++i)
            call += (i ? ", " : "") + c.args[i];
        EXPECT_EQ(got, c.expect) << call << ")";
    }
}
