// libFuzzer target: any bytes as an NMEA log and as a GPX file. Nothing may
// crash or hang; a refused trace says why and gives no samples; every
// sample has a position within range and a time that never runs backwards.
#include "device/location/LocationTraces.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
void check(bool ok, const std::vector<pavo::hub::Sample> &out, const std::string &error) {
    if (!ok) {
        if (error.empty() || !out.empty()) std::abort();
        return;
    }
    pavo::hub::Nanos last{0};
    for (const pavo::hub::Sample &s : out) {
        if (s.at < last) std::abort();
        last = s.at;
        if (s.channel == "location" &&
            !(std::fabs(s.number("latitude")) <= 90 && std::fabs(s.number("longitude")) <= 180))
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<pavo::hub::Sample> out;
    std::string error;
    check(pavo::device::parseNMEA(text, out, error), out, error);
    out.clear();
    error.clear();
    check(pavo::device::parseGPX(text, out, error), out, error);
    return 0;
}
