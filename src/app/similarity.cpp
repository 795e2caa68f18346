/*
 * Scores two names by pairing equal characters that lie close together, then averaging the matched
 * share of each name and the share of matches in order.
 */
#include "app/similarity.hpp"

#include <algorithm>
#include <vector>

namespace vornel {

double jaro_similarity(std::u32string_view a, std::u32string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    if (a.size() == 1 && b.size() == 1) return a == b ? 1.0 : 0.0;

    // Both lengths are not 1 at once here, so the window never wraps below 0.
    const std::size_t window = std::max(a.size(), b.size()) / 2 - 1;
    std::vector<bool> b_used(b.size(), false);
    double matches = 0;
    double transpositions = 0;
    std::size_t previous_match = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t low = i > window ? i - window : 0;
        const std::size_t high = std::min(b.size() - 1, i + window);
        for (std::size_t j = low; j <= high; ++j) {
            if (a[i] != b[j] || b_used[j]) continue;
            // Each position of b is paired once, so a repeated letter in a cannot match the same
            // one twice.
            b_used[j] = true;
            matches += 1;
            // For "abcd" and "acbd" the window is 1: b matches at 2, then c at 1, one
            // transposition, giving (1 + 1 + 3/4) / 3, about 0.917.
            if (j < previous_match) transpositions += 1;
            previous_match = j;
            break;
        }
    }
    if (matches == 0) return 0.0;
    return (matches / static_cast<double>(a.size()) + matches / static_cast<double>(b.size()) +
            (matches - transpositions) / matches) /
           3.0;
}

}  // namespace vornel
