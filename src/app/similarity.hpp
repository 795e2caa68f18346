#pragma once
// Similarity of two names, for "a similar argument exists" tips.
#include <string_view>

namespace vornel {

// Jaro similarity in [0, 1] over code points, computed the way common command-line
// parsers do (strsim's `jaro`): a match window of max(len)/2 - 1, and one
// transposition counted each time a match lies before the previous match.
double jaro_similarity(std::u32string_view a, std::u32string_view b);

}  // namespace vornel
