#pragma once
// The first few items of a long list by key, chosen in one pass without sorting it.
#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace vornel {

// True when key a is shown before key b: larger first, NaN after every number.
template <class K>
bool ranks_above(K a, K b) {
    if constexpr (std::is_floating_point_v<K>) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
    }
    return a > b;
}

// The first N items by key, largest first; among equal keys the one offered first
// stays ahead, as a stable sort of all items would leave them.
template <class K, class Item, std::size_t N>
class TopN {
public:
    void offer(K key, Item item) {
        if (size_ == N && !ranks_above(key, keys_[N - 1])) return;
        std::size_t pos = size_ < N ? size_ : N - 1;
        while (pos > 0 && ranks_above(key, keys_[pos - 1])) {
            keys_[pos] = keys_[pos - 1];
            items_[pos] = items_[pos - 1];
            --pos;
        }
        keys_[pos] = key;
        items_[pos] = item;
        if (size_ < N) ++size_;
    }
    std::size_t size() const { return size_; }
    K key(std::size_t i) const { return keys_[i]; }
    const Item& item(std::size_t i) const { return items_[i]; }

private:
    std::array<K, N> keys_{};
    std::array<Item, N> items_{};
    std::size_t size_ = 0;
};

}  // namespace vornel
