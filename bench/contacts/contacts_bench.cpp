// The address book and the calendar store against large and hostile files:
// one run per input, so each reports its own peak memory.
//
//   contacts-bench import FOLDER CARDS   imports CARDS made-up cards into a
//                                        fresh address book in FOLDER
//   contacts-bench read FILE             reads FILE as the book (.vcf) or the
//                                        store (.ics) reads a file it is given
//
// prints: <ms> ms, peak <MiB> MiB, then what was read or the error
#include "platform/calendars/EventStore.h"
#include "platform/contacts/AddressBook.h"
#include "platform/contacts/VCard.h"
#include "platform/device/DeviceHub.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string cards(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Person" + k + ";Given" + k + ";;;\r\nFN:Given" + k +
               " Person" + k + "\r\nEMAIL;TYPE=INTERNET,WORK:p" + k +
               "@example.org\r\nTEL;TYPE=CELL:+44 20 7946 " + k + "\r\nADR;TYPE=HOME:;;" + k +
               " High Street;London;;SW1;United Kingdom\r\nNOTE:card " + k + "\r\nEND:VCARD\r\n";
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: contacts-bench import FOLDER CARDS | read FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    namespace fs = std::filesystem;
    pavo::hub::deviceHub().setPermissionStatus("contacts", "authorized");
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    if (mode == "import" && argc > 3) {
        fs::path folder = argv[2];
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::path file = folder.parent_path() / "incoming.vcf";
        std::ofstream(file, std::ios::binary) << cards(std::strtoul(argv[3], nullptr, 10));
        std::string error;
        auto book = pavo::contacts::AddressBook::open(folder.string(), error);
        if (!book || !book->importFile(file.string(), error))
            outcome = "error: " + error;
        else
            outcome = std::to_string(book->people().size()) + " people";
    } else if (mode == "read") {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (fs::path(argv[2]).extension() == ".ics") {
            icalcomponent *root = pavo::calendars::parseCalendarText(text.str(), error);
            outcome = root ? "read" : "error: " + error;
            if (root) icalcomponent_free(root);
        } else {
            std::vector<pavo::contacts::vcard::Card> read;
            outcome = pavo::contacts::vcard::parse(text.str(), read, error)
                          ? std::to_string(read.size()) + " cards"
                          : "error: " + error;
        }
    } else {
        std::fprintf(stderr, "usage: contacts-bench import FOLDER CARDS | read FILE\n");
        return 2;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f ms, peak %.0f MiB, %s\n", ms, peakMiB(), outcome.substr(0, 200).c_str());
    return 0;
}
