#pragma once
// The latest row of every symbol, laid out for passes over the whole market.
//
// Each row has a slot. Its values sit in blocks of slots, one array per value (see
// RowBlock); its texts sit in one shared text buffer, and sector texts once each in a
// table of sector names. An index leads from symbol to slot. A pass over every symbol
// reads a few dense arrays instead of chasing a pointer per row, a symbol costs a
// fraction of a SymbolRow, and the table grows a block at a time, never moving what
// it holds.
//
// The interface is that of a map from symbol to row (the key of a row is its `sym`);
// iteration goes through the slots in order, which is the order rows were first stored.
// The SymbolRow a caller reads (through row, at, find or iteration) is built on first
// use from the slot and kept: its address stays valid until a message is stored with
// store_all, or the table is cleared, replaced or destroyed, which callers only do
// while they hold the App lock, as they do while they use rows. So a frame builds only
// the rows it shows.
//
// `store` and `store_all` are the only ways rows change: callers get rows to read, never
// to fill in place.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "state/rows.hpp"
#include "state/search.hpp"
#include "state/sector_names.hpp"
#include "state/slot_index.hpp"
#include "state/text_store.hpp"

namespace vornel {

// The values of kRows consecutive slots, one array per value: first what filters,
// sorts and the summary read (a pass reads a few of these arrays, one byte of flags and
// the values it uses per row), then the rest of each row, kept together.
struct RowBlock {
    static constexpr std::size_t kRows = 4096;

    // The presence of the optional values, and the tests filters make on values they
    // do not sort by.
    static constexpr std::uint8_t kPriced = 1;     // last > 0
    static constexpr std::uint8_t kHasChg = 2;     // chg present
    static constexpr std::uint8_t kHod = 4;        // hodc != 0
    static constexpr std::uint8_t kHasGap = 8;     // gap present
    static constexpr std::uint8_t kHasRvol = 16;   // rvol present
    static constexpr std::uint8_t kHasFloat = 32;  // float present
    static constexpr std::uint8_t kHasMcap = 64;   // mcap present

    // The values of a row that no pass reads. (No member initializers: a new block
    // leaves its arrays untouched until slots are used.)
    struct Rest {
        static constexpr std::uint32_t kNoName = UINT32_MAX;
        double last;
        double rvol;  // 0.0 when absent
        double hod;
        double mcap;                // 0.0 when absent
        std::int64_t float_;        // 0 when absent
        std::uint64_t sym_offset;   // in the table's texts
        std::uint64_t name_offset;  // in the table's texts
        std::uint32_t sym_length;
        std::uint32_t name_length;  // kNoName when there is no name
    };

    std::array<std::uint8_t, kRows> flags;
    std::array<double, kRows> chg;  // 0.0 when absent
    std::array<double, kRows> gap;  // 0.0 when absent
    std::array<double, kRows> dvol;
    std::array<std::int64_t, kRows> vol;
    std::array<std::int64_t, kRows> tc;
    std::array<std::int64_t, kRows> vpm;
    std::array<std::uint32_t, kRows> hodc;
    std::array<std::uint32_t, kRows> sector;      // number in the sector names, kNoSector when absent
    std::array<std::uint64_t, kRows> sym_prefix;  // symbol_prefix(sym)
    // The name upper-cased once, as it is stored, for the search: its bytes follow the
    // name's in the table's texts, or kNameIsUpper when the name is its own upper case.
    static constexpr std::uint32_t kNameIsUpper = UINT32_MAX;
    std::array<std::uint32_t, kRows> upper_name_length;
    // byte_pair_bits of the symbol and of the upper-cased name together: a search passes
    // over the rows that cannot match by this one value.
    std::array<PairBits, kRows> text_pairs;
    std::array<Rest, kRows> rest;
};

// The first eight bytes of a text, big-endian, zero-padded: their order as unsigned
// numbers is the byte-wise order of the texts, up to texts that share those bytes.
std::uint64_t symbol_prefix(std::string_view text);

// The flags of a row.
std::uint8_t row_flags(const SymbolRow& row);

class RowTable {
public:
    using key_type = RowText;
    using mapped_type = SymbolRow;
    using value_type = std::pair<const RowText, SymbolRow>;
    using size_type = std::size_t;

    // Iterates the rows in slot order as (symbol, row) pairs of references.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RowTable::value_type;
        using reference = std::pair<const RowText&, const SymbolRow&>;
        using difference_type = std::ptrdiff_t;
        struct pointer {
            reference entry;
            const reference* operator->() const { return &entry; }
        };

        const_iterator() = default;
        reference operator*() const {
            const SymbolRow& row = table_->row(slot_);
            return {row.sym, row};
        }
        pointer operator->() const { return pointer{**this}; }
        const_iterator& operator++() {
            ++slot_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++slot_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.slot_ == b.slot_; }

    private:
        friend class RowTable;
        const_iterator(const RowTable* table, std::size_t slot) : table_(table), slot_(slot) {}
        const RowTable* table_ = nullptr;
        std::size_t slot_ = 0;
    };
    using iterator = const_iterator;

    RowTable() = default;
    RowTable(const RowTable& other);
    RowTable(RowTable&& other) noexcept { swap(other); }
    RowTable& operator=(const RowTable& other);
    RowTable& operator=(RowTable&& other) noexcept {
        RowTable(std::move(other)).swap(*this);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Room for `count` rows without growing.
    void reserve(std::size_t count);
    void swap(RowTable& other) noexcept;

    // Stores `row` under its symbol: it replaces the stored row of that symbol whole,
    // or is added in a new slot.
    void store(const SymbolRow& row);
    // Stores each of `rows` in order, as store does; the rows are copied, so the
    // caller frees them (after releasing the lock). The memory the rows will touch is
    // read ahead in blocks, so the cache misses of a large update overlap instead of
    // following one another.
    void store_all(const std::vector<SymbolRow>& rows);

    // The slot of `sym`, or SlotIndex::kNone.
    std::uint32_t slot_of(std::string_view sym) const;
    // The row of a slot, built on first use (see the class comment).
    const SymbolRow& row(std::size_t slot) const;
    // The symbol and the name of a slot, read where they are stored.
    std::string_view sym(std::size_t slot) const;
    std::optional<std::string_view> name(std::size_t slot) const;
    // The name of a slot upper-cased (Unicode full mapping), as the search compares it.
    std::optional<std::string_view> upper_name(std::size_t slot) const;

    // Calls `visit(block, first slot, slots)` for each block in slot order.
    template <class Visit>
    void for_each_block(Visit&& visit) const {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::size_t first = b * RowBlock::kRows;
            visit(static_cast<const RowBlock&>(*blocks_[b]), first, std::min(RowBlock::kRows, size_ - first));
        }
    }
    // The block of a slot and the slot's entry in it.
    const RowBlock& block_of(std::size_t slot) const { return *blocks_[slot / RowBlock::kRows]; }
    static std::size_t entry_of(std::size_t slot) { return slot % RowBlock::kRows; }
    const SectorNames& sectors() const { return sectors_; }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_iterator find(std::string_view sym) const;
    std::size_t count(std::string_view sym) const { return slot_of(sym) == SlotIndex::kNone ? 0 : 1; }
    const SymbolRow& at(std::string_view sym) const;

    // Same symbols with equal rows; the slot order does not matter.
    friend bool operator==(const RowTable& a, const RowTable& b);

private:
    using Rest = RowBlock::Rest;

    RowBlock& block(std::size_t slot) { return *blocks_[slot / RowBlock::kRows]; }
    const RowBlock& block(std::size_t slot) const { return *blocks_[slot / RowBlock::kRows]; }
    std::uint32_t slot_of(std::string_view sym, std::uint32_t hash) const;
    bool sym_is(std::size_t slot, std::string_view sym, std::uint64_t prefix) const;
    void store(const SymbolRow& row, std::uint32_t hash);
    // Adds `row` in a new slot; its symbol is not stored yet.
    std::uint32_t add(const SymbolRow& row, std::uint32_t hash);
    // Writes the values of `row` into `slot`, whose symbol it has.
    void write_slot(std::size_t slot, const SymbolRow& row);
    SymbolRow build_row(std::size_t slot) const;
    void compact_texts();
    void read_ahead(std::uint32_t slot) const;

    std::size_t size_ = 0;
    SlotIndex index_;
    std::vector<std::unique_ptr<RowBlock>> blocks_;  // the slots
    SectorNames sectors_;
    TextStore texts_;
    std::string upper_scratch_;  // a name upper-cased as it is stored
    // Rows built for callers, by slot; node addresses stay put as rows are added.
    // Built by reads, so mutable; all access is under the one App lock.
    mutable std::unordered_map<std::uint32_t, SymbolRow> built_;
};

inline void swap(RowTable& a, RowTable& b) noexcept { a.swap(b); }

}  // namespace vornel
