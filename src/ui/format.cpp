/*
 * Turns numbers into short display strings and pads text to a column. The number formatters pass
 * their fractions through fmt_fixed, which settles NaN, infinity and negative zero for them; the
 * fill functions measure with char_count.
 */
#include "ui/format.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "term/text.hpp"

namespace vornel {

std::string fmt_fixed(double value, int precision) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Negative zero compares equal to 0.0, so it is replaced here; fmt_signed_pct relies on this
    // to give +0.0% rather than a plus followed by a minus.
    if (value == 0.0) value = 0.0;  // -0 is not negative
    // The largest double has 309 integer digits; with sign, point and the digits after it
    // this stays well inside the buffer for every precision used here.
    std::array<char, 400> buf;
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, precision);
    if (res.ec != std::errc{}) return "NaN";  // cannot happen with the buffer above
    return std::string(buf.data(), res.ptr);
}

std::string fmt_price(double x) {
    if (x == 0.0) return "-";
    return fmt_fixed(x, x < 1.0 ? 4 : 2);
}

std::string fmt_signed_pct(double v) {
    std::string out;
    if (v >= 0.0) out += '+';
    out += fmt_fixed(v, 1);
    out += '%';
    return out;
}

// Units are tried from the largest down: 1,234,567 gives 1.2M, 45,600 gives 46K and 999 stays 999.
// Negative counts match no unit and are written in full.
std::string fmt_count(std::int64_t n) {
    if (n >= 1'000'000'000) return fmt_fixed(static_cast<double>(n) / 1'000'000'000.0, 1) + "B";
    if (n >= 1'000'000) return fmt_fixed(static_cast<double>(n) / 1'000'000.0, 1) + "M";
    if (n >= 1'000) return fmt_fixed(static_cast<double>(n) / 1'000.0, 0) + "K";
    std::array<char, 24> buf;
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    return std::string(buf.data(), res.ptr);
}

std::string fmt_dollars(double d) {
    if (d >= 1'000'000'000.0) return "$" + fmt_fixed(d / 1'000'000'000.0, 1) + "B";
    if (d >= 1'000'000.0) return "$" + fmt_fixed(d / 1'000'000.0, 1) + "M";
    if (d >= 1'000.0) return "$" + fmt_fixed(d / 1'000.0, 0) + "K";
    return "$" + fmt_fixed(d, 0);
}

std::string fmt_rvol(double r) { return fmt_fixed(r, 1) + "x"; }

// Counts code points, not columns. An invalid byte counts as one, and since each step advances at
// least a byte the loop ends.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) term::next_code_point(text, pos);
    return count;
}

// The leading space comes on top of width: "ab" at width 4 becomes a space, "ab" and two spaces, 5
// characters in all. Longer text is not cut.
std::string fill_left(std::string_view text, std::size_t width) {
    std::string out = " ";
    out += text;
    const std::size_t chars = char_count(text);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

// Same length as fill_left, but the padding goes before the text, so values end at the same
// column.
std::string fill_right(std::string_view text, std::size_t width) {
    std::string out = " ";
    const std::size_t chars = char_count(text);
    if (chars < width) out.append(width - chars, ' ');
    out += text;
    return out;
}

}  // namespace vornel
