#pragma once
// From symbol to slot: an open-addressing hash table of 8-byte entries (part of the
// symbol's hash and the slot), so a lookup costs one or two cache lines and a market of
// a million symbols about 10 to 20 bytes per symbol. The texts stay with the rows; the
// caller says whether a slot holds the symbol sought. Entries are only added, or all
// dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vornel {

class SlotIndex {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    static std::uint32_t hash(std::string_view sym) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(sym));
    }

    // The slot stored with this hash for which `is_it(slot)` holds, or kNone.
    template <class IsIt>
    std::uint32_t find(std::uint32_t hash, IsIt&& is_it) const {
        if (entries_.empty()) return kNone;
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Entry& e = entries_[i];
            if (e.slot == kNone) return kNone;
            if (e.hash == hash && is_it(e.slot)) return e.slot;
        }
    }

    // The first slot stored with this hash, or kNone: the likely result of find,
    // without reading any symbol (to read ahead the row it leads to).
    std::uint32_t first_with_hash(std::uint32_t hash) const {
        if (entries_.empty()) return kNone;
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Entry& e = entries_[i];
            if (e.slot == kNone || e.hash == hash) return e.slot;
        }
    }

    // Adds `slot` under a symbol with this hash that is not stored yet.
    void insert(std::uint32_t hash, std::uint32_t slot);

    // Room for `count` entries without growing.
    void reserve(std::size_t count);
    void clear() { entries_.clear(), size_ = 0; }
    std::size_t size() const { return size_; }

private:
    struct Entry {
        std::uint32_t hash = 0;
        std::uint32_t slot = kNone;
    };

    std::size_t mask() const { return entries_.size() - 1; }
    void place(Entry entry);
    void rebuild(std::size_t capacity);

    std::vector<Entry> entries_;  // a power of two long, at most 4/5 full
    std::size_t size_ = 0;
};

}  // namespace vornel
