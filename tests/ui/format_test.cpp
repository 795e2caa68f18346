#include "ui/format.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vornel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FloatCase {
    double in;
    std::string want;
};

// The input is printed on failure because several cases differ only in sign or last digit.
void check_all(const std::function<std::string(double)>& fmt, const std::vector<FloatCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(fmt(c.in), c.want) << "input " << c.in;
}

TEST(Format, Price) {
    check_all(fmt_price, {
                             {0.5, "0.5000"},
                             {0.0, "-"},
                             {-0.0, "-"},
                             {-2.5, "-2.5000"},
                             {1.0, "1.00"},
                             {0.99995, "1.0000"},  // below 1: four decimals, even when it rounds up to 1
                             {1.005, "1.00"},      // the double is just below the tie
                             {2.675, "2.67"},
                             {0.00005, "0.0001"},    // just above the tie
                             {-0.00001, "-0.0000"},  // rounds to zero, keeps its minus
                             {123.456, "123.46"},
                             {kNaN, "NaN"},
                             {kInf, "inf"},
                             {-kInf, "-inf"},
                         });
}

TEST(Format, SignedPercent) {
    check_all(fmt_signed_pct, {
                                  {0.0, "+0.0%"},
                                  {-0.0, "+0.0%"},   // negative zero is not negative
                                  {-0.04, "-0.0%"},  // a negative value rounding to zero keeps its minus
                                  {0.04, "+0.0%"},
                                  {-1.25, "-1.2%"},  // exact tie goes to even
                                  {1.25, "+1.2%"},
                                  {1.35, "+1.4%"},  // the double is above the tie
                                  {0.05, "+0.1%"},
                                  {12.0, "+12.0%"},
                                  {-100.0, "-100.0%"},
                                  {kNaN, "NaN%"},
                                  {kInf, "+inf%"},
                                  {-kInf, "-inf%"},
                              });
}

TEST(Format, CompactCount) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "0"},
        {999, "999"},
        {1000, "1K"},
        {1499, "1K"},
        {1500, "2K"},
        {2500, "2K"},  // tie to even
        {3500, "4K"},
        {999'999, "1000K"},
        {1'000'000, "1.0M"},
        {1'250'000, "1.2M"},
        {1'050'000, "1.1M"},
        {12'345'678, "12.3M"},
        {999'999'999, "1000.0M"},  // below a billion: still millions
        {1'000'000'000, "1.0B"},
        {9'870'000'000, "9.9B"},
        {1'250'000'000, "1.2B"},  // tie to even
        {-5000, "-5000"},         // negative counts are never abbreviated
        {-1'000'000, "-1000000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036.9B"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(fmt_count(in), want) << "input " << in;
}

TEST(Format, DollarAmount) {
    check_all(fmt_dollars, {
                               {999.4, "$999"},
                               {999.5, "$1000"},  // below a thousand: whole dollars, tie to even
                               {999.0, "$999"},
                               {1000.0, "$1K"},
                               {2500.0, "$2K"},
                               {45'600.0, "$46K"},
                               {999'999.5, "$1000K"},
                               {1'000'000.0, "$1.0M"},
                               {2'500'000.0, "$2.5M"},
                               {999'999'999.0, "$1000.0M"},  // below a billion: still millions
                               {1'000'000'000.0, "$1.0B"},
                               {9'870'000'000.0, "$9.9B"},  // fits the 7 characters of the cell
                               {123'456'000'000.0, "$123.5B"},
                               {0.0, "$0"},
                               {-0.0, "$0"},
                               {0.5, "$0"},
                               {1.5, "$2"},
                               {-5.0, "$-5"},
                               {-2'500'000.0, "$-2500000"},
                               {kNaN, "$NaN"},
                           });
}

// 0.25 is an exact tie and goes down to 0.2, while the double for 0.05 lies just above its tie and
// goes up to 0.1.
TEST(Format, RelativeVolume) {
    check_all(fmt_rvol, {
                            {2.0, "2.0x"},
                            {1.99, "2.0x"},
                            {0.25, "0.2x"},
                            {0.05, "0.1x"},
                            {-0.0, "0.0x"},
                            {kNaN, "NaNx"},
                        });
}

// Huge and tiny magnitudes come out in full positional form, never in exponent form.
TEST(Format, NeverExponentForm) {
    const std::vector<double> values{1e300, -1e300, DBL_MAX, -DBL_MAX, 1e-300, DBL_TRUE_MIN, 1e22, 123456789e10};
    const std::vector<std::pair<const char*, std::function<std::string(double)>>> formats{
        {"price", fmt_price}, {"pct", fmt_signed_pct}, {"dollars", fmt_dollars}, {"rvol", fmt_rvol}};
    for (double v : values) {
        for (const auto& [name, fmt] : formats) {
            const std::string text = fmt(v);
            // Searching for the letter is enough, since none of the units or suffixes contains an
            // e.
            EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << name << " of " << v << ": " << text;
        }
    }
    EXPECT_EQ(fmt_price(1e300).size(), 304u);  // 301 integer digits, the point, two decimals
    // The digits are the exact decimal value of the double nearest to 1e300, not a 1 followed by
    // zeros.
    EXPECT_EQ(fmt_price(1e300).substr(0, 30), "100000000000000005250476025520");
    // 309 integer digits, the point and two decimals; the negative one below has a minus and four
    // decimals, 1 + 309 + 1 + 4 = 315.
    EXPECT_EQ(fmt_price(DBL_MAX).size(), 312u);
    EXPECT_EQ(fmt_price(-DBL_MAX).size(), 315u);  // below 1: four decimals
    EXPECT_EQ(fmt_fixed(DBL_MAX, 4).size(), 314u);
    // Too small to show at four decimals, yet not zero, so it does not become a dash.
    EXPECT_EQ(fmt_price(1e-300), "0.0000");
}

TEST(Format, FillsCountCharacters) {
    struct Case {
        std::string got, want;
    };
    const std::vector<Case> cases{
        {fill_left("AAPL", 6), " AAPL  "},        {fill_left("", 6), "       "},
        {fill_left("ABCDEF", 6), " ABCDEF"},      {fill_left("TOOLONGSYM", 6), " TOOLONGSYM"},  // never shortened here
        {fill_left("株式", 6), " 株式    "},  // two characters, four columns: four spaces
        {fill_left("É", 6), " É     "},           {fill_right("1.00", 7), "    1.00"},
        {fill_right("-", 7), "       -"},         {fill_right("+0.0%", 6), "  +0.0%"},
        {fill_right("12345678", 7), " 12345678"}, {fill_right("€5", 7), "      €5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(char_count("a\xff"
                         "b"),
              3u);  // an invalid byte counts as one character
    EXPECT_EQ(char_count("株式"), 2u);
}

}  // namespace
}  // namespace vornel
