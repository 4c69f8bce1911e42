// The SQLite record set's own number texts against the library's text of
// the same value: every answer must be the library's, and the REAL texts
// must answer for nearly every value, or the record set would read slowly.
#include "data/SQLiteNumberText.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sqlite_number_text_test {

using pavo::data::kSQLiteNumberTextSize;
using pavo::data::sqliteIntegerText;
using pavo::data::sqliteRealText;
using pavo::data::sqliteRealTextIsKnown;

// The library's text of a value bound to a statement and read back, as the
// record set reads a column.
class LibraryText {
  public:
    LibraryText() {
        sqlite3_open(":memory:", &h_);
        sqlite3_prepare_v2(h_, "SELECT ?1", -1, &st_, nullptr);
    }
    ~LibraryText() {
        sqlite3_finalize(st_);
        sqlite3_close(h_);
    }
    LibraryText(const LibraryText &) = delete;
    LibraryText &operator=(const LibraryText &) = delete;
    std::string real(double v) {
        sqlite3_bind_double(st_, 1, v);
        return read();
    }
    std::string integer(int64_t v) {
        sqlite3_bind_int64(st_, 1, v);
        return read();
    }

  private:
    std::string read() {
        std::string out;
        if (sqlite3_step(st_) == SQLITE_ROW && sqlite3_column_type(st_, 0) != SQLITE_NULL)
            out.assign(reinterpret_cast<const char *>(sqlite3_column_text(st_, 0)),
                       size_t(sqlite3_column_bytes(st_, 0)));
        sqlite3_reset(st_);
        return out;
    }
    sqlite3 *h_ = nullptr;
    sqlite3_stmt *st_ = nullptr;
};

// Compares every value; returns how many our text answered.
size_t expectLibraryTexts(LibraryText &library, const std::vector<double> &values) {
    size_t answered = 0;
    for (double v : values) {
        char buf[kSQLiteNumberTextSize];
        size_t n = sqliteRealText(v, buf);
        if (n == 0) continue;
        answered++;
        EXPECT_EQ(std::string(buf, n), library.real(v)) << "value " << std::hexfloat << v;
    }
    return answered;
}

// Values whose 16th digit sits at a rounding boundary, and their neighbours
// a few units in the last place away: where long double arithmetic and exact
// rounding part ways, if they ever do.
std::vector<double> boundaryValues(std::mt19937_64 &rng, int count) {
    std::vector<double> out;
    std::uniform_int_distribution<uint64_t> mantissa(100000000000000ull, 999999999999999ull);
    std::uniform_int_distribution<int> exponent(-300, 99);
    for (int i = 0; i < count; i++) {
        std::string text = std::to_string(mantissa(rng)) + "5e" + std::to_string(exponent(rng) - 15);
        double v = std::strtod(text.c_str(), nullptr);
        for (int step = -3; step <= 3; step++) {
            double w = v;
            for (int k = 0; k < std::abs(step); k++)
                w = std::nextafter(w, step < 0 ? 0.0 : std::numeric_limits<double>::infinity());
            out.push_back(w);
            out.push_back(-w);
        }
    }
    return out;
}

// The forms of the library's text: fixed and exponent forms on both sides of
// their limits, trailing zeros, carries into a new digit, signs, zero.
TEST(SQLiteNumberText, RealTextsAreTheLibrarysInEveryForm) {
    ASSERT_TRUE(sqliteRealTextIsKnown())
        << "SQLite " << sqlite3_libversion() << " formats REALs in a way not checked here";
    LibraryText library;
    const std::vector<double> values = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        100.0,
        1.25,
        2.5e-10,
        1e-4,
        9.9999e-5,
        1e-5,
        1.5e-5,
        0.1,
        0.2,
        0.3,
        1.0 / 3,
        2.0 / 3,
        1e14,
        1e15,
        99999999999999.9,
        999999999999999.0,
        9999999999999999.0,
        1e16,
        123456789012345678.0,
        0.999999999999999,
        0.9999999999999999,
        9.999999999999995,
        9.999999999999994,
        1e-300,
        1.5e-300,
        9.99e99,
        1e99,
        5e-324,
        2.2250738585072014e-308,
        1e100,
        1e300,
        1e308,
        -1e308,
        std::numeric_limits<double>::max(),
        4503599627370496.5,
        9007199254740993.0,
        0.142857142857143,
    };
    // Every one of these the library must be asked for or answered exactly.
    expectLibraryTexts(library, values);
}

// Many values of every magnitude: random bit patterns, ratios as a table of
// numbers would hold, money amounts, and values at rounding boundaries.
TEST(SQLiteNumberText, RealTextsMatchTheLibraryOverManyValues) {
    ASSERT_TRUE(sqliteRealTextIsKnown());
    LibraryText library;
    std::mt19937_64 rng(20261217);
    std::vector<double> random, inRange, ratios;
    while (random.size() < 100000) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) random.push_back(v);
    }
    std::uniform_real_distribution<double> decade(-8, 37);
    for (int i = 0; i < 100000; i++)
        inRange.push_back((i % 2 ? -1 : 1) * std::pow(10.0, decade(rng)));
    for (int k = 1; k <= 30000; k++) {
        ratios.push_back(k / 7.0);
        ratios.push_back(k * 1.25);
        ratios.push_back(k / 3.0 * 1e-7);
        ratios.push_back(double(k) * k * k * 1e9 / 13.0);
    }
    expectLibraryTexts(library, random);
    size_t inRangeAnswered = expectLibraryTexts(library, inRange);
    size_t ratiosAnswered = expectLibraryTexts(library, ratios);
    expectLibraryTexts(library, boundaryValues(rng, 20000));
    // Only values near a rounding boundary or outside 1e-8 .. 1e37 go to the library.
    EXPECT_GT(inRangeAnswered, inRange.size() * 90 / 100);
    EXPECT_GT(ratiosAnswered, ratios.size() * 95 / 100);
}

TEST(SQLiteNumberText, IntegerTextsAreTheLibrarys) {
    LibraryText library;
    std::mt19937_64 rng(7);
    std::vector<int64_t> values = {0, 1, -1, 9, 10, -10, INT64_MAX, INT64_MIN, INT64_MIN + 1, 1000000};
    for (int i = 0; i < 10000; i++)
        values.push_back(int64_t(rng()) >> (i % 63));
    for (int64_t v : values) {
        char buf[kSQLiteNumberTextSize];
        EXPECT_EQ(std::string(buf, sqliteIntegerText(v, buf)), library.integer(v)) << v;
    }
}

} // namespace sqlite_number_text_test
