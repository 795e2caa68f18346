#pragma once
// Stable LSD radix sort of records by their unsigned 64-bit `bits`, a byte at a time;
// a byte that is the same in every key is skipped. Linear in the number of records.
#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace vornel {

template <class Keyed>
void radix_sort_by_bits(std::vector<Keyed>& keyed) {
    constexpr int kBytes = 8;
    std::array<std::array<std::size_t, 256>, kBytes> counts{};
    for (const Keyed& k : keyed)
        for (int b = 0; b < kBytes; ++b) ++counts[b][(k.bits >> (8 * b)) & 0xFF];
    std::vector<Keyed> scratch(keyed.size());
    for (int b = 0; b < kBytes; ++b) {
        auto& count = counts[b];
        if (std::find(count.begin(), count.end(), keyed.size()) != count.end()) continue;
        std::size_t offset = 0;
        for (auto& c : count) offset += std::exchange(c, offset);
        for (const Keyed& k : keyed) scratch[count[(k.bits >> (8 * b)) & 0xFF]++] = k;
        keyed.swap(scratch);
    }
}

}  // namespace vornel
