#include "state/row_table.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <stdexcept>

namespace vornel {

std::uint64_t symbol_prefix(std::string_view text) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        bits <<= 8;
        if (i < text.size()) bits |= static_cast<unsigned char>(text[i]);
    }
    return bits;
}

std::uint8_t row_flags(const SymbolRow& row) {
    using C = RowColumns;
    std::uint8_t flags = 0;
    if (row.last > 0.0) flags |= C::kPriced;
    if (row.chg) flags |= C::kHasChg | (*row.chg > 0.0 ? C::kUp : 0) | (*row.chg < 0.0 ? C::kDown : 0);
    if (row.hodc != 0) flags |= C::kHod;
    return flags;
}

namespace {

// The number of the row's sector for the row that had `old_id`: unchanged without a
// lookup when the text is the same, as it mostly is when a symbol's row is replaced.
std::uint32_t sector_for(SectorNames& names, std::uint32_t old_id, const std::optional<std::string>& sector) {
    if (old_id != kNoSector && sector && names.text(old_id) == *sector) return old_id;
    const std::uint32_t id = names.acquire(sector);
    names.release(old_id);
    return id;
}

}  // namespace

RowTable::RowTable(std::initializer_list<value_type> rows) { *this = rows; }

RowTable& RowTable::operator=(std::initializer_list<value_type> rows) {
    clear();
    reserve(rows.size());
    for (const value_type& entry : rows) insert_or_assign(entry.first, entry.second);
    return *this;
}

void RowTable::clear() {
    RowTable empty;
    swap(empty);
}

void RowTable::swap(RowTable& other) noexcept {
    using std::swap;
    swap(chunks_, other.chunks_);
    swap(size_, other.size_);
    swap(reserved_, other.reserved_);
    swap(index_, other.index_);
    swap(columns_, other.columns_);
    swap(written_, other.written_);
}

void RowTable::reserve(std::size_t count) {
    if (count <= reserved_) return;
    reserved_ = count;
    index_.reserve(count);
    RowColumns& c = columns_;
    c.flags.reserve(count);
    for (auto* column : {&c.chg, &c.gap, &c.dvol}) column->reserve(count);
    for (auto* column : {&c.vol, &c.tc, &c.vpm}) column->reserve(count);
    for (auto* column : {&c.hodc, &c.sector}) column->reserve(count);
    c.sym_prefix.reserve(count);
    chunks_.reserve((count + kChunkMask) >> kChunkShift);
}

std::uint32_t RowTable::slot_of(std::string_view sym, std::uint32_t hash) const {
    return index_.find(sym, hash, [this](std::uint32_t slot) -> std::string_view { return row(slot).sym; });
}

std::uint32_t RowTable::slot_of(std::string_view sym) const { return slot_of(sym, SlotIndex::hash(sym)); }

std::uint32_t RowTable::add(SymbolRow&& row, std::uint32_t hash) {
    const auto slot = static_cast<std::uint32_t>(size_);
    if (chunks_.empty() || chunks_.back().size() == kChunkRows) {
        chunks_.emplace_back();
        // The rows reserved for, else room that grows by doubling, up to one chunk.
        const std::size_t wanted = reserved_ > size_ ? reserved_ - size_ : 16;
        chunks_.back().reserve(std::min(kChunkRows, wanted));
    }
    std::vector<SymbolRow>& chunk = chunks_.back();
    if (chunk.size() == chunk.capacity()) chunk.reserve(std::min(kChunkRows, 2 * chunk.capacity()));
    chunk.push_back(std::move(row));
    ++size_;
    index_.insert(hash, slot);

    RowColumns& c = columns_;
    c.flags.push_back(0);
    c.chg.push_back(0.0);
    c.gap.push_back(0.0);
    c.dvol.push_back(0.0);
    c.vol.push_back(0);
    c.tc.push_back(0);
    c.vpm.push_back(0);
    c.hodc.push_back(0);
    c.sector.push_back(kNoSector);
    c.sym_prefix.push_back(0);
    read_into_columns(slot);
    return slot;
}

void RowTable::read_into_columns(std::size_t slot) const {
    const SymbolRow& r = row(slot);
    RowColumns& c = columns_;
    c.flags[slot] = row_flags(r);
    c.chg[slot] = r.chg.value_or(0.0);
    c.gap[slot] = r.gap.value_or(0.0);
    c.dvol[slot] = r.dvol;
    c.vol[slot] = r.vol;
    c.tc[slot] = r.tc;
    c.vpm[slot] = r.vpm;
    c.hodc[slot] = r.hodc;
    c.sector[slot] = sector_for(c.sectors, c.sector[slot], r.sector);
    c.sym_prefix[slot] = symbol_prefix(r.sym);
}

void RowTable::store(SymbolRow& row, std::uint32_t hash) {
    const std::uint32_t slot = slot_of(row.sym, hash);
    if (slot == SlotIndex::kNone) {
        add(std::move(row), hash);
        return;
    }
    std::swap(this->row(slot), row);
    read_into_columns(slot);
}

void RowTable::store(SymbolRow row) { store(row, SlotIndex::hash(row.sym)); }

void RowTable::store_all(std::vector<SymbolRow>& rows) {
    // Rows are stored in blocks. Before a block is stored, the index entries and then
    // the stored rows it will touch are read in tight loops of independent loads, so
    // their cache and TLB misses overlap instead of following one another; a software
    // prefetch alone is not enough here, as it may be dropped on a TLB miss.
    constexpr std::size_t kBlock = 16;
    const std::size_t n = rows.size();
    std::array<std::uint32_t, kBlock> hashes{};
    std::array<std::uint32_t, kBlock> slots{};
    for (std::size_t begin = 0; begin < n; begin += kBlock) {
        const std::size_t count = std::min(kBlock, n - begin);
        for (std::size_t j = 0; j < count; ++j) hashes[j] = SlotIndex::hash(rows[begin + j].sym);
        for (std::size_t j = 0; j < count; ++j) slots[j] = index_.first_with_hash(hashes[j]);
        std::size_t touched = 0;
        for (std::size_t j = 0; j < count; ++j) {
            if (slots[j] == SlotIndex::kNone) continue;
            const SymbolRow& stored = row(slots[j]);
            touched += stored.sym.size() + columns_.sector[slots[j]];
            const auto* bytes = reinterpret_cast<const char*>(&stored);
            for (std::size_t offset = 64; offset < sizeof(SymbolRow); offset += 64) __builtin_prefetch(bytes + offset);
        }
        asm volatile("" : : "r"(touched));  // keeps the loads above
        for (std::size_t j = 0; j < count; ++j) store(rows[begin + j], hashes[j]);
    }
}

const RowColumns& RowTable::columns() const {
    for (const std::uint32_t slot : written_) {
        assert(slot_of(row(slot).sym) == slot && "a row written in place keeps its symbol");
        read_into_columns(slot);
    }
    return columns_;
}

RowTable::const_iterator RowTable::find(std::string_view sym) const {
    const std::uint32_t slot = slot_of(sym);
    return slot == SlotIndex::kNone ? end() : const_iterator(this, slot);
}

const SymbolRow& RowTable::at(std::string_view sym) const {
    const std::uint32_t slot = slot_of(sym);
    if (slot == SlotIndex::kNone) throw std::out_of_range("no row for the symbol");
    return row(slot);
}

SymbolRow& RowTable::written(std::uint32_t slot) {
    const auto pos = std::lower_bound(written_.begin(), written_.end(), slot);
    if (pos == written_.end() || *pos != slot) written_.insert(pos, slot);
    return row(slot);
}

SymbolRow& RowTable::at(std::string_view sym) {
    const std::uint32_t slot = slot_of(sym);
    if (slot == SlotIndex::kNone) throw std::out_of_range("no row for the symbol");
    return written(slot);
}

SymbolRow& RowTable::operator[](std::string_view sym) {
    const std::uint32_t hash = SlotIndex::hash(sym);
    std::uint32_t slot = slot_of(sym, hash);
    if (slot == SlotIndex::kNone) slot = add(SymbolRow{.sym = std::string(sym)}, hash);
    return written(slot);
}

std::pair<RowTable::const_iterator, bool> RowTable::insert_or_assign(const std::string& key, SymbolRow row) {
    assert(key == row.sym && "a row is stored under its own symbol");
    const std::size_t before = size_;
    store(std::move(row));
    return {find(key), size_ != before};
}

std::pair<RowTable::const_iterator, bool> RowTable::emplace(const std::string& key, SymbolRow row) {
    assert(key == row.sym && "a row is stored under its own symbol");
    if (const auto found = find(key); found != end()) return {found, false};
    add(std::move(row), SlotIndex::hash(key));
    return {find(key), true};
}

bool operator==(const RowTable& a, const RowTable& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t slot = 0; slot < a.size(); ++slot) {
        const SymbolRow& row = a.row(slot);
        const std::uint32_t other = b.slot_of(row.sym);
        if (other == SlotIndex::kNone || !(b.row(other) == row)) return false;
    }
    return true;
}

}  // namespace vornel
