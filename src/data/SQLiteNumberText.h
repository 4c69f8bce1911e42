// SQLite's own text of a number, made without the library's printf.
//
// A record set answers every cell as text, and for a REAL the library makes
// that text with its printf ("%!.15g": 15 significant digits, produced one
// by one in long double arithmetic), the dearest part of reading a row. The
// exactly rounded 15 digits (from the double's bits in 128-bit integers) are
// the library's digits except for a value within a hair of a rounding
// boundary, where the library's long double error could tip the last digit,
// and outside 1e-8 .. 1e37, where its scaling takes more inexact steps and
// ours would not fit. For those, and for library versions whose printf has
// not been checked against this, the REAL answer is 0 and the caller takes
// the library's text. An integer's text is plain decimal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pavo::data {

// Room for any text below.
inline constexpr size_t kSQLiteNumberTextSize = 32;

// The library's text of an integer; returns its length.
size_t sqliteIntegerText(int64_t value, char *out);
// The library's text of a REAL; returns its length, or 0 when only the
// library can tell it.
size_t sqliteRealText(double value, char *out);
// Whether sqliteRealText answers at all with the library in use.
bool sqliteRealTextIsKnown();

} // namespace pavo::data
