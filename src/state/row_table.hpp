#pragma once
// The latest row of every symbol, laid out for passes over the whole market.
//
// Each row has a slot: the rows themselves sit in contiguous chunks (no node per row),
// an index leads from symbol to slot, and the values that filters, sorts and the summary
// read sit in one column per value, so a pass over every symbol reads a few dense arrays
// instead of chasing a pointer per row. Sector texts are stored once in the columns'
// sector table and the columns refer to them by number.
//
// The interface is that of a map from symbol to row (the key of a row is its `sym`);
// iteration goes through the slots in order, which is the order rows were first stored.
// `store` is how rows change. The writable accessors (operator[], at, insert_or_assign,
// emplace) hand out a row to fill in place; the table re-reads such rows into its columns
// at every later read of the columns, so a row written through them is seen by every
// pass. A row written that way keeps its symbol: the symbol is the row's key.
// Row addresses stay valid until the table is cleared, replaced or destroyed, or a row
// is added; callers use them only under the App lock.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/rows.hpp"
#include "state/sector_names.hpp"
#include "state/slot_index.hpp"

namespace vornel {

// What filters, sorts and the summary read of each row, by slot. The tests that
// filters and counts make are answered by bits, so most passes read one byte a row
// besides the value they rank by.
struct RowColumns {
    static constexpr std::uint8_t kPriced = 1;   // last > 0
    static constexpr std::uint8_t kHasChg = 2;   // chg present
    static constexpr std::uint8_t kUp = 4;       // chg present and > 0
    static constexpr std::uint8_t kDown = 8;     // chg present and < 0
    static constexpr std::uint8_t kHod = 16;     // hodc != 0

    std::vector<std::uint8_t> flags;
    std::vector<double> chg;  // 0.0 when absent
    std::vector<double> gap;  // 0.0 when absent
    std::vector<double> dvol;
    std::vector<std::int64_t> vol;
    std::vector<std::int64_t> tc;
    std::vector<std::int64_t> vpm;
    std::vector<std::uint32_t> hodc;
    std::vector<std::uint32_t> sector;      // number in `sectors`, kNoSector when absent
    std::vector<std::uint64_t> sym_prefix;  // symbol_prefix(sym)
    SectorNames sectors;
};

// The flags of a row.
std::uint8_t row_flags(const SymbolRow& row);

// The first eight bytes of a text, big-endian, zero-padded: their order as unsigned
// numbers is the byte-wise order of the texts, up to texts that share those bytes.
std::uint64_t symbol_prefix(std::string_view text);

class RowTable {
public:
    using key_type = std::string;
    using mapped_type = SymbolRow;
    using value_type = std::pair<const std::string, SymbolRow>;
    using size_type = std::size_t;

    // Iterates the rows in slot order as (symbol, row) pairs of references.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RowTable::value_type;
        using reference = std::pair<const std::string&, const SymbolRow&>;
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
    RowTable(std::initializer_list<value_type> rows);
    RowTable& operator=(std::initializer_list<value_type> rows);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Room for `count` rows without growing.
    void reserve(std::size_t count);
    void swap(RowTable& other) noexcept;

    // Stores `row` under its symbol: it replaces the stored row of that symbol whole,
    // or is added in a new slot.
    void store(SymbolRow row);
    // Stores each of `rows` in order, as store does. A replaced row is handed back in
    // the place of the row that replaced it, so the caller can free it after releasing
    // the lock. The memory the rows will touch is read ahead in blocks, so the cache
    // misses of a large update overlap instead of following one another.
    void store_all(std::vector<SymbolRow>& rows);

    // The slot of `sym`, or SlotIndex::kNone.
    std::uint32_t slot_of(std::string_view sym) const;
    const SymbolRow& row(std::size_t slot) const { return chunks_[slot >> kChunkShift][slot & kChunkMask]; }
    // The columns, with every row written in place read into them.
    const RowColumns& columns() const;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_iterator find(std::string_view sym) const;
    std::size_t count(std::string_view sym) const { return slot_of(sym) == SlotIndex::kNone ? 0 : 1; }
    const SymbolRow& at(std::string_view sym) const;

    // Writable accessors for filling rows in place (see the class comment). `key` is the
    // row's symbol.
    SymbolRow& at(std::string_view sym);
    SymbolRow& operator[](std::string_view sym);
    std::pair<const_iterator, bool> insert_or_assign(const std::string& key, SymbolRow row);
    std::pair<const_iterator, bool> emplace(const std::string& key, SymbolRow row);

    // Same symbols with equal rows; the slot order does not matter.
    friend bool operator==(const RowTable& a, const RowTable& b);

private:
    static constexpr std::size_t kChunkShift = 12;  // 4096 rows, about 1 MB, per chunk
    static constexpr std::size_t kChunkRows = std::size_t{1} << kChunkShift;
    static constexpr std::size_t kChunkMask = kChunkRows - 1;

    SymbolRow& row(std::size_t slot) { return chunks_[slot >> kChunkShift][slot & kChunkMask]; }
    std::uint32_t slot_of(std::string_view sym, std::uint32_t hash) const;
    // Stores `row` whose symbol has this hash; a replaced row is swapped into `row`.
    void store(SymbolRow& row, std::uint32_t hash);
    // Adds `row` in a new slot; its symbol is not stored yet.
    std::uint32_t add(SymbolRow&& row, std::uint32_t hash);
    // Writes the columns of `slot` from its row.
    void read_into_columns(std::size_t slot) const;
    SymbolRow& written(std::uint32_t slot);

    std::vector<std::vector<SymbolRow>> chunks_;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
    SlotIndex index_;
    // Derived from the rows; refreshed for the rows handed out for writing, under the
    // same lock as every other access.
    mutable RowColumns columns_;
    std::vector<std::uint32_t> written_;  // sorted slots handed out for writing
};

inline void swap(RowTable& a, RowTable& b) noexcept { a.swap(b); }

}  // namespace vornel
