/*
 * Checks a text type that holds short contents inside its own 32 bytes and longer ones on the
 * heap. The parameterized tests build, copy, move and replace texts at lengths around that limit
 * and pass the results to one helper, which compares every way of reading them. The plain tests
 * cover comparison, hashing, printing and where the bytes lie.
 */
#include "state/row_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vornel {
namespace {

// Lengths on both sides of what a text holds in place.
const std::vector<std::size_t> kLengths = {0, 1, 15, 16, 30, 31, 32, 33, 100};

// The characters repeat only after 26 places, so a shifted or cut copy differs from the original.
// Starting from 'k' (107) they run up to 132, so longer texts also carry bytes outside ASCII.
std::string text_of(std::size_t length, char first) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(first + static_cast<char>(i % 26)));
    return text;
}

// The terminator is looked up at the expected size rather than searched for, which also works for
// texts with a NUL inside.
void expect_holds(const RowText& text, const std::string& expected) {
    EXPECT_EQ(text.view(), expected);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_EQ(text.empty(), expected.empty());
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
    EXPECT_EQ(text.c_str()[expected.size()], '\0');
}

class RowTextLength : public testing::TestWithParam<std::size_t> {};

TEST_P(RowTextLength, MadeCopiedAndMovedWhole) {
    const std::string expected = text_of(GetParam(), 'a');
    const RowText made(expected);
    expect_holds(made, expected);
    expect_holds(RowText(expected.c_str()), expected);
    expect_holds(RowText(std::string_view(expected)), expected);

    RowText copy(made);
    expect_holds(copy, expected);
    expect_holds(made, expected);
    RowText moved(std::move(copy));
    expect_holds(moved, expected);
    expect_holds(copy, "");  // a moved-from text is empty

    RowText assigned;
    assigned = moved;
    expect_holds(assigned, expected);
    // A second name for the same object makes the next two assignments self-assignments. The text
    // must survive both, even the move, which would otherwise leave its source empty.
    RowText& same = assigned;
    assigned = same;
    expect_holds(assigned, expected);
    assigned = std::move(same);
    expect_holds(assigned, expected);
}

TEST_P(RowTextLength, KeepsEmbeddedNul) {
    // Two extra bytes give even length 0 a middle: "ab" gets its NUL at index 1. The text goes in
    // as a view, since a C string would end there.
    std::string expected = text_of(GetParam() + 2, 'a');
    expected[expected.size() / 2] = '\0';
    expect_holds(RowText(std::string_view(expected)), expected);
}

// Every length replaced by every length, by copy, by move and from a part of itself.
TEST_P(RowTextLength, ReplacedByEveryLength) {
    // Together with the parameter this covers each pair of lengths, so contents go from in place
    // to heap, back again, and stay where they are.
    for (std::size_t to : kLengths) {
        SCOPED_TRACE(testing::Message() << "to " << to);
        const std::string before = text_of(GetParam(), 'a');
        const std::string after = text_of(to, 'k');

        RowText text(before);
        text.assign(after);
        expect_holds(text, after);

        RowText copied(before);
        const RowText source(after);
        copied = source;
        expect_holds(copied, after);

        RowText moved(before);
        moved = RowText(after);
        expect_holds(moved, after);

        // Without this check the unsigned subtraction would wrap around when the tail is longer
        // than the text.
        if (to <= before.size()) {
            RowText own(before);
            // The source lies inside the text being replaced, so its bytes must not be freed or
            // overwritten before they are read. With 100 bytes and `to` 31 the tail starts at
            // offset 69.
            own.assign(own.view().substr(before.size() - to));  // the text's own tail
            expect_holds(own, before.substr(before.size() - to));
        }
    }
}

// Test names may hold only letters, digits and underscores, hence "length_31".
std::string length_name(const testing::TestParamInfo<std::size_t>& info) { return "length_" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Lengths, RowTextLength, testing::ValuesIn(kLengths), length_name);

TEST(RowText, ComparesHashesAndPrintsAsItsText) {
    const RowText short_text("Technology");
    const RowText long_text("Communication Services and Everything Else");
    EXPECT_EQ(short_text, "Technology");
    EXPECT_EQ(short_text, std::string("Technology"));
    EXPECT_EQ(short_text, std::string_view("Technology"));
    EXPECT_NE(short_text, "Technolog");
    EXPECT_NE(short_text, long_text);
    EXPECT_LT(long_text, short_text);  // "C" before "T"
    EXPECT_LT(RowText("AB"), RowText("ABC"));
    // Matching the hash of the view means equal texts hash alike wherever their bytes are stored.
    EXPECT_EQ(std::hash<RowText>{}(long_text), std::hash<std::string_view>{}(long_text.view()));

    const std::optional<RowText> name = RowText("Acme Therapeutics Inc.");
    EXPECT_EQ(name, std::optional<std::string>("Acme Therapeutics Inc."));
    EXPECT_NE(name, std::optional<std::string>());

    std::ostringstream printed;
    printed << long_text;
    EXPECT_EQ(printed.str(), long_text.view());
}

TEST(RowText, HoldsThirtyOneBytesInPlaceAndLongerOnTheHeap) {
    static_assert(sizeof(RowText) == 32);
    const std::string in_place = text_of(RowText::kInlineCapacity, 'a');
    const RowText held(in_place);
    const char* inside = reinterpret_cast<const char*>(&held);
    // In place means that data() points between the first and last byte of the object itself.
    EXPECT_GE(held.data(), inside);
    EXPECT_LT(held.data(), inside + sizeof held);

    const RowText longer(text_of(RowText::kInlineCapacity + 1, 'a'));
    const char* outside = reinterpret_cast<const char*>(&longer);
    EXPECT_TRUE(longer.data() < outside || longer.data() >= outside + sizeof longer);
}

}  // namespace
}  // namespace vornel
