#pragma once
// The number formats of the screen and the cell fills of the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornel {

// Fixed-point text with exactly `precision` digits after the point: exact value of the
// double, ties to even, never exponent notation, no locale. A negative zero has no minus
// sign; a negative value that rounds to zero keeps it. NaN is "NaN", infinities "inf"/"-inf".
std::string fmt_fixed(double value, int precision);

// Price: "-" for exactly 0 (also -0), 4 decimals below 1 (negatives too), else 2.
std::string fmt_price(double x);
// Signed percent: "+1.2%" for v >= 0 (0 and -0 give "+0.0%"), "-1.2%" below 0.
std::string fmt_signed_pct(double v);
// Compact count: "1.2B" from a billion, "12.3M" from a million, "46K" from a thousand, else the plain integer
// (negative counts are never abbreviated).
std::string fmt_count(std::int64_t n);
// Dollar amount: "$9.9B" from a billion, "$2.5M" from a million, "$46K" from a thousand, else "$999".
std::string fmt_dollars(double d);
// Relative volume: "2.0x".
std::string fmt_rvol(double r);

// Number of characters (code points; an invalid byte counts as one) in `text`.
std::size_t char_count(std::string_view text);
// One space, then `text` filled with spaces on the right to `width` characters.
std::string fill_left(std::string_view text, std::size_t width);
// One space, then `text` filled with spaces on the left to `width` characters.
std::string fill_right(std::string_view text, std::size_t width);

}  // namespace vornel
