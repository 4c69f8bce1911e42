// brindle-asm in.basm -o out.json
#include "brindle_asm.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

// Reads the whole source, assembles it and writes the JSON to the -o file or stdout. The output is
// opened only after assembly succeeds, so a rejected source leaves an existing file intact. Bad
// usage exits with 2, other failures with 1.
int main(int argc, char **argv) {
    const char *in = nullptr, *out = nullptr;
    for (int i = 1; i < argc; i++) {
        // A final -o with no name after it fails this test and ends in the usage message.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (!in && argv[i][0] != '-')
            in = argv[i];
        else {
            in = nullptr;
            break;
        }
    }
    if (!in) {
        std::fprintf(stderr, "usage: brindle-asm in.basm [-o out.json]\n");
        return 2;
    }
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "brindle-asm: cannot read %s\n", in);
        return 1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    brindle_asm::result r = brindle_asm::assemble(ss.str());
    if (!r.ok) {
        std::cerr << r.error_text(in);
        return 1;
    }
    if (!out) {
        std::cout << r.json;
        return 0;
    }
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o << r.json;
    // Closing flushes buffered text, so a late write failure shows in the test below.
    o.close();
    if (!o) {
        std::fprintf(stderr, "brindle-asm: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
