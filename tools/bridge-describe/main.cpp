// bridge-describe [FILE]: writes the bridge description file of the exposed
// classes to FILE, or to standard output.
#include "bridge_describe.h"

#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char **argv) {
    if (argc > 2) {
        std::cerr << "usage: bridge-describe [FILE]\n";
        return 2;
    }
    // Must come before exposedClasses() and describe(), which read what the installs add.
    pavo::bridge_describe::loadClasses();
    pavo::bridge_describe::Description d =
        pavo::bridge_describe::describe(pavo::bridge_describe::exposedClasses());
    for (const std::string &e : d.errors)
        std::cerr << "bridge-describe: " << e << "\n";
    // Leaves before FILE is opened, so an earlier description is not truncated when errors were
    // found.
    if (!d.errors.empty()) return 1;
    if (argc == 1) {
        std::cout << d.json;
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << d.json;
    // Closing flushes the buffer, so a write that fails late, as on a full disk, is seen by the
    // check below.
    out.close();
    if (!out) {
        std::cerr << "bridge-describe: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
