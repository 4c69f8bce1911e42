// Brindle test assembler: readable assembly text in, JSON executable out.
//
// The output is the JSON object that the loader reads (one member per
// top-level function or class). The assembler checks what the loader's
// verifier relies on, so a program that assembles cleanly also loads; raw
// escapes (.word, .raw, .rawpool, .rawkey, .nocheck) let negative tests write
// what the checks would refuse. The syntax is in README.md beside this file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brindle_asm {

struct diagnostic {
    int line;            // 1-based source line
    std::string message; // without the line prefix
};

struct result {
    bool ok = false;
    std::string json;                                        // the executable; empty when !ok
    std::vector<diagnostic> errors;                          // every error found, in source order
    std::string error_text(std::string_view filename) const; // "file:line: error: ..." lines
};

result assemble(std::string_view source);

} // namespace brindle_asm
