// The scenario actions that open and fill a QUIC stream by hand.
#include <gtest/gtest.h>

#include <string>

#include "scenario.hpp"

namespace vornel {
namespace {

// Each action keyword has a plain form, which takes its text as written, and a hex form, which
// decodes byte pairs.
TEST(SimScenario, ParsesTheOpenStreamActions) {
    auto parsed = sim::parse_scenario("part-hex 00 01\npart abc\npart\nfinish-hex ff\nfinish done\nfinish\n");
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    // The first text starts with a NUL byte, so its length is given; from a plain literal it would
    // come out empty.
    EXPECT_EQ(parsed->sections.at(0), (sim::Section{{sim::ActionKind::part, std::string("\x00\x01", 2), 0},
                                                    {sim::ActionKind::part, "abc", 0},
                                                    {sim::ActionKind::part, "", 0},
                                                    {sim::ActionKind::finish, "\xff", 0},
                                                    {sim::ActionKind::finish, "done", 0},
                                                    {sim::ActionKind::finish, "", 0}}));
    // A lone digit is half a byte and fails the parse.
    EXPECT_FALSE(sim::parse_scenario("part-hex 0\n").ok());
    // Only the plain forms may stand without an argument.
    EXPECT_FALSE(sim::parse_scenario("finish-hex\n").ok());
}

}  // namespace
}  // namespace vornel
