/*
 * Adds entries by linear probing, growing before placing so that an empty entry remains to end
 * every probe.
 */
#include "state/slot_index.hpp"

#include <algorithm>
#include <bit>

namespace vornel {
namespace {

// Linear probing stays short up to 4/5 full.
std::size_t capacity_for(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, count + count / 4 + 1)); }

}  // namespace

void SlotIndex::place(Entry entry) {
    std::size_t i = entry.hash & mask();
    while (entries_[i].slot != kNone) i = (i + 1) & mask();
    entries_[i] = entry;
}

void SlotIndex::rebuild(std::size_t capacity) {
    std::vector<Entry> old(capacity);
    old.swap(entries_);
    // A new capacity changes the mask, so entries are placed again from their stored hashes.
    for (const Entry& e : old)
        if (e.slot != kNone) place(e);
}

void SlotIndex::reserve(std::size_t count) {
    const std::size_t capacity = capacity_for(count);
    if (capacity > entries_.size()) rebuild(capacity);
}

void SlotIndex::insert(std::uint32_t hash, std::uint32_t slot) {
    // With 12 entries in 16 places, the next needs 13 + 3 + 1 = 17, so capacity becomes 32.
    if (capacity_for(size_ + 1) > entries_.size()) rebuild(std::max(capacity_for(size_ + 1), 2 * entries_.size()));
    place(Entry{hash, slot});
    ++size_;
}

}  // namespace vornel
