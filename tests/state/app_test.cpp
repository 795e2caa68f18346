/*
 * Pins down the state made by App::create(50): no rows, no search, first tab, no scroll, not
 * connected, with 50 kept as max_rows.
 */
#include <gtest/gtest.h>

#include "state/app.hpp"

namespace vornel {
namespace {

TEST(App, StartsEmptyOnFirstViewInNormalMode) {
    const App app = App::create(50);
    EXPECT_TRUE(app.rows_by_symbol.empty());
    EXPECT_TRUE(app.ah_rows.empty());
    EXPECT_TRUE(app.search_query.empty());
    EXPECT_EQ(app.tab, 0u);
    EXPECT_EQ(app.scroll, 0u);
    EXPECT_EQ(app.max_rows, 50u);
    EXPECT_FALSE(app.connected);
    EXPECT_FALSE(app.search_mode);
}

}  // namespace
}  // namespace vornel
